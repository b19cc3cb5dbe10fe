/*
 * Runs the properties dialog of one row: it checks the three filter fields on every change and
 * lets OK through only when all can be used. The preview and the certificate are each read on a
 * thread of their own, with its own cancel flag. Those threads touch no widgets: they work on
 * copies of the address and filters and post their result to the UI thread, where ShowPreview() or
 * ShowPresented() joins the thread and fills in the window. The caller takes the outcome from
 * filters() and pinnedCertificate().
 */
#include "ui/site_properties_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <optional>

#include "pagetext/page_filter.h"
#include "ui/site_list_model.h"
#include "ui_site_properties_dialog.h"

namespace rs {

namespace {

std::string Bytes(const QPlainTextEdit& edit) {
  return edit.toPlainText().toStdString();
}

// The first expression of a field, one a line, that cannot be used.
std::optional<FilterProblem> FirstProblem(
    const std::string& text, std::optional<FilterProblem> (*check)(std::string_view expression)) {
  size_t start = 0;
  // The bound includes text.size(), so an empty text or the empty line after a final "\n" is still
  // a valid, empty view. For ".a\n\n[b" the lines start at 0, 3 and 4; the last ends at 6, which
  // sets start to 7 and ends the loop. Blank lines are skipped, not checked.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) {
      if (std::optional<FilterProblem> problem = check(line)) return problem;
    }
    start = end + 1;
  }
  return std::nullopt;
}

QString PartsText(int count, const char* one, const char* many) {
  return QString::number(count) + QLatin1Char(' ') + QString::fromLatin1(count == 1 ? one : many);
}

}  // namespace

// With 1 part and 3 lines left out this gives "1 part and 3 lines left out", followed by "; " and
// the set-aside note if there is one. A page that could not be read gives only its error.
QString PreviewSummaryText(const FilteredPage& page) {
  if (!page.read) return QString::fromStdString(page.error);
  QString summary = PartsText(page.partsLeftOut, "part", "parts") + QStringLiteral(" and ") +
                    PartsText(page.linesLeftOut, "line", "lines") + QStringLiteral(" left out");
  if (!page.setAside.empty()) summary += QStringLiteral("; ") + QString::fromStdString(page.setAside);
  return summary;
}

CSitePropertiesDlg::CSitePropertiesDlg(const std::string& address, const SiteFilterTexts& filters,
                                       PageReader reader, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::CSitePropertiesDlg>()),
      m_address(address),
      m_reader(std::move(reader)) {
  m_ui->setupUi(this);
  m_ui->addressEdit->setText(SiteListModel::DisplayText(address));
  m_ui->onlyEdit->setPlainText(QString::fromStdString(filters.only));
  m_ui->ignoreEdit->setPlainText(QString::fromStdString(filters.ignore));
  m_ui->ignoreLinesEdit->setPlainText(QString::fromStdString(filters.ignoreLines));
  // Connected after the fields are filled, so the initial texts do not each trigger a check; the
  // Validate() at the end of the constructor covers them all at once and sets the first state of
  // the OK button.
  for (int which = 0; which < 3; ++which)
    connect(&field(which), &QPlainTextEdit::textChanged, this, [this] { Validate(); });
  connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &CSitePropertiesDlg::accept);
  connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &CSitePropertiesDlg::reject);
  connect(m_ui->previewButton, &QPushButton::clicked, this, &CSitePropertiesDlg::StartPreview);
  Validate();
}

// Both threads use this object's members, the cancel flags among them, and destroying a
// std::thread that is still joinable ends the program. So each is cancelled and joined here,
// before any member goes.
CSitePropertiesDlg::~CSitePropertiesDlg() {
  EndPreviewThread();
  if (m_certificateRead.joinable()) {
    m_certificateCancel = true;
    m_certificateRead.join();
  }
}

// Meant to be called with no certificate read outstanding, since assigning to a std::thread that
// is still joinable ends the program.
void CSitePropertiesDlg::ShowCertificate(const std::string& pinned, CertificateReader reader) {
  m_pinned = pinned;
  m_ui->trustCheck->setChecked(!pinned.empty());
  const bool https = m_address.compare(0, 8, "https://") == 0 || m_address.compare(0, 8, "HTTPS://") == 0;
  if (!https || !reader) {
    // A row that trusts one keeps the box, so that it can let go of it.
    m_ui->trustCheck->setEnabled(!pinned.empty());
    m_ui->certificateText->setText(QStringLiteral("Only an https address has a certificate."));
    emit certificateShown();
    return;
  }
  // Until the read is over there is no new certificate to trust, so the box can be used only to
  // let go of the pinned one.
  m_ui->trustCheck->setEnabled(!pinned.empty());
  m_ui->certificateText->setText(QStringLiteral("Reading the certificate the site presents\u2026"));
  // Joined before the window goes, as the preview's thread is.
  m_certificateRead = std::thread([this, address = m_address, reader = std::move(reader)] {
    std::string failure;
    std::optional<PresentedCertificate> presented = reader(address, &failure, m_certificateCancel);
    QMetaObject::invokeMethod(
        this,
        [this, presented = std::move(presented), failure = std::move(failure)] {
          ShowPresented(presented, failure);
        },
        Qt::QueuedConnection);
  });
}

void CSitePropertiesDlg::ShowPresented(const std::optional<PresentedCertificate>& presented,
                                       const std::string& failure) {
  // The worker posts this call as its last step, so the join waits only for it to return. It also
  // leaves the destructor nothing to wait for.
  if (m_certificateRead.joinable()) m_certificateRead.join();
  m_presented = presented;
  if (!presented) {
    m_ui->certificateText->setText(QStringLiteral("The site presents no certificate now (") +
                                   QString::fromStdString(failure) + QStringLiteral(")."));
  } else {
    QString text = QStringLiteral("Subject: ") + QString::fromStdString(presented->subject) +
                   QStringLiteral("\nIssuer: ") + QString::fromStdString(presented->issuer) +
                   QStringLiteral("\nValid from ") + QString::fromStdString(presented->validFrom) +
                   QStringLiteral(" until ") + QString::fromStdString(presented->validUntil) +
                   QStringLiteral("\nSHA-256: ") + QString::fromStdString(presented->sha256);
    // Both sides are normalised, so a mere difference in notation does not bring up the warning.
    if (!m_pinned.empty() && NormalisedFingerprint(m_pinned) != NormalisedFingerprint(presented->sha256))
      text += QStringLiteral("\nThis is not the certificate the row trusts (SHA-256: ") +
              QString::fromStdString(m_pinned) + QStringLiteral("); OK with the box ticked trusts this one.");
    m_ui->certificateText->setText(text);
  }
  // The box needs something to act on: a certificate just presented, or a pinned one to let go of.
  // If the read failed and nothing was pinned, it stays disabled and unticked, and
  // pinnedCertificate() returns an empty string.
  m_ui->trustCheck->setEnabled(presented.has_value() || !m_pinned.empty());
  emit certificateShown();
}

std::string CSitePropertiesDlg::pinnedCertificate() const {
  if (!m_ui->trustCheck->isChecked()) return {};
  // A presented certificate wins over the pinned one, so accepting with the box ticked replaces an
  // older fingerprint. While the read is running or after it failed, m_presented is empty and the
  // old fingerprint is kept.
  return m_presented ? m_presented->sha256 : m_pinned;
}

QCheckBox& CSitePropertiesDlg::trustCheck() const {
  return *m_ui->trustCheck;
}

QLabel& CSitePropertiesDlg::certificateText() const {
  return *m_ui->certificateText;
}

void CSitePropertiesDlg::EndPreviewThread() {
  if (!m_preview.joinable()) return;
  m_cancel = true;
  m_preview.join();
  // Reset only after the join, when no worker can still be reading the flag; left set, it would
  // cancel the next preview from its start.
  m_cancel = false;
}

SiteFilterTexts CSitePropertiesDlg::filters() const {
  return {Bytes(*m_ui->onlyEdit), Bytes(*m_ui->ignoreEdit), Bytes(*m_ui->ignoreLinesEdit)};
}

QPlainTextEdit& CSitePropertiesDlg::field(int which) const {
  return which == 0 ? *m_ui->onlyEdit : which == 1 ? *m_ui->ignoreEdit : *m_ui->ignoreLinesEdit;
}

QLabel& CSitePropertiesDlg::error(int which) const {
  return which == 0 ? *m_ui->onlyError : which == 1 ? *m_ui->ignoreError : *m_ui->ignoreLinesError;
}

QPushButton& CSitePropertiesDlg::okButton() const {
  return *m_ui->buttonBox->button(QDialogButtonBox::Ok);
}

QPushButton& CSitePropertiesDlg::previewButton() const {
  return *m_ui->previewButton;
}

QPlainTextEdit& CSitePropertiesDlg::previewText() const {
  return *m_ui->previewText;
}

QLabel& CSitePropertiesDlg::previewSummary() const {
  return *m_ui->previewSummary;
}

bool CSitePropertiesDlg::Validate() {
  const SiteFilterTexts typed = filters();
  // The order must match field() and error(), as the index picks the label: 0 and 1 hold
  // selectors, 2 holds line patterns.
  const std::optional<FilterProblem> problems[] = {
      FirstProblem(typed.only, &CheckSelector),
      FirstProblem(typed.ignore, &CheckSelector),
      FirstProblem(typed.ignoreLines, &CheckLinePattern),
  };
  bool usable = true;
  for (int which = 0; which < 3; ++which) {
    const std::optional<FilterProblem>& problem = problems[which];
    // No early exit: each label has to be updated, so that a mended field loses its message even
    // while another field still has a problem.
    usable &= !problem;
    error(which).setText(
        problem ? QString::fromStdString("\"" + problem->expression + "\": " + problem->reason) : QString());
    error(which).setVisible(problem.has_value());
  }
  okButton().setEnabled(usable);
  return usable;
}

void CSitePropertiesDlg::accept() {
  // Enter reaches here past a disabled OK button too.
  if (Validate()) QDialog::accept();
}

// m_preview stays joinable until ShowPreview() joins it, so a second start during a read does
// nothing. The filters are read from the widgets here, on the UI thread, when the lambda is built;
// typing during the read does not affect the running preview. They are passed on as typed, whether
// or not Validate() accepts them.
void CSitePropertiesDlg::StartPreview() {
  if (!m_reader || m_preview.joinable()) return;
  m_ui->previewButton->setEnabled(false);
  m_ui->previewSummary->setText(QStringLiteral("Reading the page\u2026"));
  // The thread is joined before the window goes, so the posted result never
  // outlives it; a result posted to a window being destroyed is dropped.
  m_preview = std::thread([this, address = m_address, typed = filters(), reader = m_reader] {
    FilteredPage page = reader(address, typed, m_cancel);
    QMetaObject::invokeMethod(
        this, [this, page = std::move(page)] { ShowPreview(page); }, Qt::QueuedConnection);
  });
}

void CSitePropertiesDlg::ShowPreview(const FilteredPage& page) {
  // Joined before the button is enabled again, because StartPreview() refuses to run while
  // m_preview is joinable.
  if (m_preview.joinable()) m_preview.join();
  m_ui->previewButton->setEnabled(true);
  // A failed read clears the text of an earlier preview, so that it does not stand beside the new
  // error in the summary.
  m_ui->previewText->setPlainText(page.read ? QString::fromStdString(page.text) : QString());
  m_ui->previewSummary->setText(PreviewSummaryText(page));
  emit previewShown();
}

}  // namespace rs
