// The main window's import and export of the site list, and the links
// dropped on it.

#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <atomic>
#include <thread>

#include "ui/monitor_dlg.h"
#include "ui/single_instance.h"
#include "ui/site_list_ctrl.h"
#include "ui/store_reports.h"
#include "ui_main_dialog.h"

namespace rs {

namespace {

constexpr const char* kListFileFilter = "Address lists (*.txt *.html *.htm *.yaml *.yml);;All files (*)";

std::string FileName(const QString& chosen) {
  return QFile::encodeName(chosen).toStdString();
}

}  // namespace

void CMonitorDlg::WireListTransfer() {
  connect(m_ui->siteList, &CSiteListCtrl::linksDropped, this, &CMonitorDlg::OnLinksDropped);
}

void CMonitorDlg::RowsAdded(const std::vector<std::string>& addresses) {
  // Every row that an import or a drop added comes through here, and is
  // checked at the cycle's next step as a row the user adds.
  CheckNow(addresses);
  emit rowsAdded(static_cast<int>(addresses.size()));
}

std::optional<ImportCounts> CMonitorDlg::AddAddresses(const std::vector<std::string>& addresses) {
  // Before the start-up has loaded the list, rows would be lost to the
  // load; once the exit has saved it, to the end of the run.
  if (!m_exit->enabled() || m_exit->started()) return std::nullopt;
  ImportCounts counts = AddNewSites(m_sites, addresses);
  if (!counts.added.empty()) {
    // Stored at once: the exit then has only what changed since to write,
    // however long the list that came.
    if (m_store) m_storeReports->ReportSave(SaveSites(*m_store, m_sites, &m_storedSites));
    RowsAdded(counts.added);
  }
  return counts;
}

std::optional<ImportCounts> CMonitorDlg::AddListEntries(const AddressListEntries& entries) {
  if (!m_exit->enabled() || m_exit->started()) return std::nullopt;
  ImportCounts counts = AddNewSites(m_sites, entries);
  // Before the rows are asked for, so that their first read is filtered.
  SetImportedFilters(m_sites, counts);
  if (!counts.added.empty()) {
    if (m_store) m_storeReports->ReportSave(SaveSites(*m_store, m_sites, &m_storedSites));
    RowsAdded(counts.added);
  }
  return counts;
}

std::optional<std::vector<std::string>> CMonitorDlg::AddressesForExport() {
  if (!m_exit->enabled() || m_exit->started()) return std::nullopt;
  std::vector<std::string> addresses;
  for (SiteListRow& row : m_sites.ReadAll()) addresses.push_back(std::move(row.address));
  return addresses;
}

void CMonitorDlg::ImportForAnotherStart(const std::vector<std::string>& sent,
                                        SingleInstance::ImportReply reply) {
  if (m_importSave || !m_exit->enabled() || m_exit->started()) {
    reply(std::nullopt);
    return;
  }
  // Whatever a client sends, only web addresses become rows.
  std::vector<std::string> addresses;
  for (const std::string& address : sent)
    if (IsImportableAddress(StoredAddress(address))) addresses.push_back(StoredAddress(address));
  ImportCounts counts = AddNewSites(m_sites, addresses);
  if (counts.added.empty() || !m_store) {
    if (!counts.added.empty()) RowsAdded(counts.added);
    reply(ListImportAnswer{counts.addedCount(), counts.alreadyListed});
    return;
  }
  auto save = std::make_unique<ImportSave>();
  save->counts = std::move(counts);
  save->reply = std::move(reply);
  ImportSave* saving = save.get();
  save->thread = std::thread([this, saving] {
    saving->saved = SaveSites(*m_store, m_sites, &m_storedSites, &saving->abandon);
    QMetaObject::invokeMethod(
        this,
        [this, saving] {
          // The exit may have dealt with it already.
          if (m_importSave.get() != saving) return;
          const std::unique_ptr<ImportSave> done = std::move(m_importSave);
          done->thread.join();
          m_storeReports->ReportSave(done->saved);
          // A save that failed leaves the rows to the next one, as for
          // every other change of the list.
          RowsAdded(done->counts.added);
          done->reply(ListImportAnswer{done->counts.addedCount(), done->counts.alreadyListed});
        },
        Qt::QueuedConnection);
  });
  m_importSave = std::move(save);
  emit importStoring(saving->counts.addedCount());
}

void CMonitorDlg::AbandonImportSave() {
  if (!m_importSave) return;
  const std::unique_ptr<ImportSave> save = std::move(m_importSave);
  save->abandon = true;
  save->thread.join();
  if (save->saved.kind == StoreSaveResult::Kind::Saved) {
    save->reply(ListImportAnswer{save->counts.addedCount(), save->counts.alreadyListed});
    return;
  }
  std::vector<int> rows;
  for (const std::string& address : save->counts.added)
    for (const int row : m_sites.RowsOf(address)) rows.push_back(row);
  m_sites.DeleteRows(std::move(rows));
  save->reply(std::nullopt);
}

void CMonitorDlg::ServeListRequests(SingleInstance& instance) {
  instance.SetListHandlers(
      [this](const std::vector<std::string>& sent, SingleInstance::ImportReply reply) {
        ImportForAnotherStart(sent, std::move(reply));
      },
      [this] { return AddressesForExport(); });
}

void CMonitorDlg::OnLinksDropped(const QByteArray& text) {
  const AddressListEntries entries =
      ParseDroppedText(std::string_view(text.constData(), static_cast<size_t>(text.size())));
  std::optional<ImportCounts> counts = AddAddresses(entries.addresses);
  if (!counts) return;
  counts->notWeb = entries.notWeb;
  // Shown once the drop is over: the source of the drag waits for its end.
  QTimer::singleShot(0, this, [this, message = "Dropped links: " + ImportOutcomeText(*counts)] {
    m_boxes->Show(message, MessageButtons::Ok, MessageIcon::Information);
  });
}

void CMonitorDlg::ImportList() {
  const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Import Site List"), QString(),
                                                      QString::fromLatin1(kListFileFilter));
  if (!chosen.isEmpty()) ImportListFrom(FileName(chosen));
}

void CMonitorDlg::ExportList() {
  const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Export Site List"), QString(),
                                                      QString::fromLatin1(kListFileFilter));
  if (!chosen.isEmpty()) ExportListTo(FileName(chosen));
}

void CMonitorDlg::ImportListFrom(const std::string& file) {
  std::string content;
  std::string error;
  if (!ReadListFile(file, content, error)) {
    m_boxes->Show("The list cannot be read from " + file + ":\n" + error + "\n\nThe site list is unchanged.",
                  MessageButtons::Ok, MessageIcon::Error);
    return;
  }
  const AddressListEntries entries = ParseAddressList(content);
  const std::optional<ImportCounts> counts = AddListEntries(entries);
  if (!counts) return;
  m_boxes->Show("Imported from " + file + ":\n" + ImportOutcomeText(*counts), MessageButtons::Ok,
                MessageIcon::Information);
}

void CMonitorDlg::ExportListTo(const std::string& file) {
  const std::vector<SiteListRow> rows = m_sites.ReadAll();
  std::string error;
  if (!WriteListFile(file, AddressListText(rows), error)) {
    m_boxes->Show("The list cannot be written to " + file + ":\n" + error, MessageButtons::Ok,
                  MessageIcon::Error);
    return;
  }
  m_boxes->Show(
      std::to_string(rows.size()) + (rows.size() == 1 ? " address" : " addresses") + " written to " + file,
      MessageButtons::Ok, MessageIcon::Information);
}

}  // namespace rs
