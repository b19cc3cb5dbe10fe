#include "ui/monitor_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QWindow>
#include <algorithm>

#include "engine/check_cycle.h"
#include "engine/transitions.h"
#include "pagetext/page_text_commands.h"
#include "platform/autostart.h"
#include "platform/registry_store.h"
#include "platform/shell_open.h"
#include "promo/advert_page.h"
#include "promo/page_files.h"
#include "settings/caption_fit.h"
#include "settings/dialog_controls.h"
#include "settings/edit_settings.h"
#include "settings/site_commands.h"
#include "ui/advert_controller.h"
#include "ui/browser_ctrl.h"
#include "ui/changes_window.h"
#include "ui/command_line.h"
#include "ui/escape_filter.h"
#include "ui/history_window.h"
#include "ui/list_drawing.h"
#include "ui/monitor_program.h"
#include "ui/promo_controller.h"
#include "ui/qt_message_boxes.h"
#include "ui/row_menu.h"
#include "ui/site_list_ctrl.h"
#include "ui/store_reports.h"
#include "ui/terms_of_use.h"
#include "ui/window_alerts.h"
#include "ui_main_dialog.h"

namespace rs {

namespace {

constexpr const char* kWindowIcon = ":/icons/128.png";

}  // namespace

// The window's boxes, which answer at once without showing once the
// start-up has been abandoned: nobody is there to answer them.
class CMonitorDlg::StartUpBoxes final : public MessageBoxes {
 public:
  StartUpBoxes(MessageBoxes& boxes, const bool& abandoned) : m_boxes(boxes), m_abandoned(abandoned) {}

  MessageAnswer Show(const std::string& text, MessageButtons buttons, MessageIcon icon,
                     MessageAnswer defaultAnswer) override {
    if (m_abandoned) return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    return m_boxes.Show(text, buttons, icon, defaultAnswer);
  }

 private:
  MessageBoxes& m_boxes;
  const bool& m_abandoned;
};

AlertSink& CMonitorDlg::alertSink() {
  return *m_alerts;
}

CMonitorDlg::CMonitorDlg(ProgramKey, MonitorProgram& program, QWidget* parent)
    : QDialog(parent),
      m_program(program),
      m_settings(m_program.settings),
      m_state(m_program.state),
      m_sites(m_program.sites),
      m_store(m_program.store),
      m_pageTexts(*m_program.pageTexts),
      m_deleteUndo(m_sites, m_pageTexts),
      m_cycle(m_program.cycle),
      m_reportSender(m_program.reportSender),
      m_exit(m_program.exit),
      m_env(m_program.env),
      m_ui(std::make_unique<Ui::CMonitorDlg>()),
      m_views(*this, m_settings),
      m_alerts(std::make_unique<WindowAlerts>()) {
  // Connected before the site list exists, so that at the end of the event
  // loop the exit path runs while the list still serves the check cycle.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &CMonitorDlg::OnSessionEnd);

  m_ui->setupUi(this);
  m_ui->siteList->Attach(m_sites);
  // A fixed-size application window with a minimise box and no maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(size());
  setSizeGripEnabled(false);
  FitFontToCaptions(*this, CClientEdgeButton::kEdgeWidth);

  if (m_env.boxes) {
    m_boxes = m_env.boxes;
  } else {
    m_ownBoxes = std::make_unique<QtMessageBoxes>();
    m_boxes = m_ownBoxes.get();
  }
  m_startUpBoxes = std::make_unique<StartUpBoxes>(*m_boxes, m_startUpAbandoned);
  m_boxes = m_startUpBoxes.get();
  m_storeReports = std::make_unique<StoreReports>(*m_boxes);

  for (const int id : kButtonIds) {
    if (auto* button = qobject_cast<QPushButton*>(Control(id))) {
      button->setAutoDefault(false);
      button->setDefault(false);
    }
  }

  WireTray();
  const auto makeTimer = [this](const char* name) -> std::unique_ptr<StepTimer> {
    if (m_env.makeStepTimer) return m_env.makeStepTimer(name);
    return std::make_unique<QtStepTimer>(*this, name);
  };
  BootSequence::Steps boot;
  // About 2 seconds after a start at logon: minimised on the task bar.
  boot.minimise = [this] {
    m_bKeepOnTaskBar = true;
    showMinimized();
  };
  // About 20 seconds after it: into the tray.
  boot.hide = [this] {
    m_bKeepOnTaskBar = false;
    m_trayControl->HideIntoTray();
  };
  m_boot = std::make_unique<BootSequence>(makeTimer("bootMinimizeTimer"), makeTimer("bootHideTimer"),
                                          std::move(boot));

  m_escapeFilter = std::make_unique<EscapeFilter>(*this);

  WireCommands();
  WireRowMenu();
  WireListTransfer();
  WirePromoCommands();
}

CMonitorDlg::~CMonitorDlg() {
  m_escapeFilter.reset();
  // The view lets go of the list before the list goes.
  m_ui->siteList->Detach();
}

QWidget* CMonitorDlg::Control(int id) const {
  return FindControl(*this, id);
}

CSiteListCtrl& CMonitorDlg::siteList() const {
  return *m_ui->siteList;
}

void CMonitorDlg::WireCommands() {
  CSiteListCtrl* list = m_ui->siteList;
  SiteList* sites = &m_sites;
  connect(m_ui->newButton, &QPushButton::clicked, this, [sites, list] { NewSite(*sites, *list); });
  connect(m_ui->editButton, &QPushButton::clicked, this, [sites, list] { EditSite(*sites, *list); });
  PageTextStore* texts = &m_pageTexts;
  DeleteUndo* undo = &m_deleteUndo;
  connect(m_ui->deleteButton, &QPushButton::clicked, this, [undo, list] { undo->DeleteSelected(*list); });
  connect(m_ui->clearStatusButton, &QPushButton::clicked, this,
          [sites, texts] { ClearStatusRebasingTexts(*sites, *texts); });
  connect(m_ui->webBrowserButton, &QPushButton::clicked, this,
          [this, sites, list] { OpenSitesInBrowser(*sites, *list, *m_boxes); });
  connect(list, &CSiteListCtrl::insertKeyPressed, this, [sites, list] { NewSite(*sites, *list); });
  connect(list, &CSiteListCtrl::deleteKeyPressed, this, [undo, list] { undo->DeleteSelected(*list); });
  auto* undoKey = new QShortcut(QKeySequence::Undo, this);
  connect(undoKey, &QShortcut::activated, this, [undo] { undo->Undo(); });
  connect(list, &CSiteListCtrl::addressEdited, this, [this, sites, texts](int row, const QByteArray& text) {
    const std::string before = sites->CellText(row, kColumnAddress);
    OnSiteLabelEditedDroppingTexts(*sites, *texts, row, text.toStdString());
    // A new site shows its status within seconds, not at the next interval.
    if (std::string after = sites->CellText(row, kColumnAddress); after != before)
      CheckNow({std::move(after)});
  });
  auto* checkNowKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(checkNowKey, &QShortcut::activated, this, &CMonitorDlg::CheckNowSelected);
  connect(list, &QAbstractItemView::doubleClicked, this, [this, sites](const QModelIndex& index) {
    const std::string address = sites->CellText(index.row(), kColumnAddress);
    if (sites->CellText(index.row(), kColumnStatus) == kStatusChanged) {
      ShowChanges(address);
    } else {
      ShowHistory(address);
    }
  });
  connect(m_ui->noThanksButton, &QPushButton::clicked, this, &CMonitorDlg::ShowSiteListMode);
  connect(m_ui->hideButton, &QPushButton::clicked, this, &CMonitorDlg::MinimizeWindow);
  connect(m_ui->settingsButton, &QPushButton::clicked, this, [this] {
    if (!m_store) return;
    XdgAutostart autostart(m_env.autostartEntry);
    m_storeReports->ReportSave(EditSettings(this, m_settings, *m_store, autostart, *m_boxes));
  });
}

void CMonitorDlg::CheckNow(const std::vector<std::string>& addresses) {
  m_state.checkRequests.Add(addresses);
}

void CMonitorDlg::CheckNowSelected() {
  std::vector<std::string> addresses;
  for (const int row : m_ui->siteList->SelectedRows())
    addresses.push_back(m_sites.CellText(row, kColumnAddress));
  CheckNow(addresses);
}

void CMonitorDlg::ShowChanges(const std::string& address) {
  ShowChangesWindow(
      m_pageTexts, address,
      [this](const std::string& site) {
        // As "Web Browser" does: an address without a scheme is no address.
        if (HasScheme(site)) OpenInBrowser(site, true, *m_boxes);
      },
      this);
}

void CMonitorDlg::ShowHistory(const std::string& address) {
  ShowHistoryWindow(m_env.history, *m_env.net.clock, address, this);
}

StartUpResult CMonitorDlg::StartUp() {
  return m_program.StartUp();
}

void CMonitorDlg::ShowProductTitle(const std::string& productTitle) {
  const QString title = QString::fromStdString(productTitle);
  setWindowTitle(title);
  // Message-box captions follow the application's name from now on.
  QCoreApplication::setApplicationName(title);
}

void CMonitorDlg::SetUpViews(const std::string& productTitle) {
  setWindowIcon(QIcon(QString::fromLatin1(kWindowIcon)));
  m_trayControl->SetUp(productTitle);

  CSiteListCtrl& list = siteList();
  list.SetUp();
  list.setUpdatesEnabled(false);
}

void CMonitorDlg::ShowFirstView() {
  siteList().setUpdatesEnabled(true);

  // The white background of the window and its controls.
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
  setAutoFillBackground(true);

  if (m_state.bootStart.load()) {
    m_state.firstAdvertLoadPending = false;
    ShowSiteListMode();
    m_boot->Start();
  } else {
    ShowAdvertMode();
  }
}

CheckCycleHooks CMonitorDlg::CycleHooks() {
  CheckCycleHooks hooks;
  hooks.saveSites = [this] {
    StoreSaveResult saved = SaveSites(*m_store, m_sites);
    m_store->ReleaseMemory();
    if (saved.kind != StoreSaveResult::Kind::Failed) return;
    // The report is the UI thread's, and never reaches a closed window.
    QMetaObject::invokeMethod(
        this, [this, saved = std::move(saved)] { m_storeReports->ReportSave(saved); }, Qt::QueuedConnection);
  };
  hooks.requestMailReport = [this] { PostMailReportRequest(); };
  hooks.refreshAdvert = [this] { RefreshAdvertFromCheckCycle(); };
  hooks.keepPage = [undo = &m_deleteUndo, texts = &m_pageTexts](const std::string& address,
                                                                const SiteFingerprint& fingerprint,
                                                                std::string_view body, bool confirmedChange) {
    KeepPageOfListedSite(*undo, *texts, address, fingerprint, body, confirmedChange);
  };
  return hooks;
}

void CMonitorDlg::PostMailReportRequest() {
  // Queued with the window as context: it runs on the UI thread, never
  // after the window is gone.
  QMetaObject::invokeMethod(this, &CMonitorDlg::OnMailReportRequest, Qt::QueuedConnection);
}

void CMonitorDlg::SetDownReportHandler(std::function<void()> handler) {
  m_downReportHandler = std::move(handler);
}

void CMonitorDlg::OnMailReportRequest() {
  if (m_downReportHandler) {
    m_downReportHandler();
  } else if (m_reportSender) {
    m_reportSender->OnReportRequest();
  }
}

void CMonitorDlg::ShowAdvertMode() {
  m_views.ShowAdvertMode();
}

void CMonitorDlg::ShowSiteListMode() {
  m_views.ShowSiteListMode();
}

void CMonitorDlg::WireExitSteps(ExitSteps& steps) {
  steps.beginQuitting = [this] {
    m_pump.SetQuitting();
    // A report request still queued, or posted from here on, sends nothing.
    if (m_reportSender) m_reportSender->StopReports();
  };
  steps.minimise = [this] { MinimizeWindow(); };
  steps.saveSites = [this] {
    // A store locked by another program fails the save soon, told as any
    // failed save, instead of holding the exit for SQLite's whole wait.
    if (m_store) m_store->LimitThisThreadsWaits(kExitSaveWaitMs);
    m_storeReports->ReportSave(SaveSites(*m_store, m_sites));
  };
  steps.deleteFiles.emplace_back([this] {
    if (m_advert) m_advert->DeleteFiles();
  });
  steps.deleteFiles.emplace_back([this] { pages().DeletePageFiles(); });
  // No delete can be undone after the exit: their texts go now.
  steps.deleteFiles.emplace_back([this] { m_deleteUndo.DropAll(); });
  steps.removeTempFolder = [this] { pages().RemoveTempFolder(); };
  steps.stopBlinking = [this] { m_alerts->SignalAlertEvent(AlertEvent::StopFlashEvent); };
  steps.removeTrayIcon = [this] {
    if (TrayAlerts* icon = tray()) icon->SetTrayIcon(TrayOp::Remove);
  };
  steps.blinkThreadEnded = [this] { return !tray() || tray()->FlashThreadEnded(); };
  steps.end = [this] { QDialog::done(QDialog::Rejected); };
}

void CMonitorDlg::BringForward() {
  if (!m_shownBefore || m_exit->started()) return;
  // As the tray's own "Show" does, from the tray, the task bar or behind
  // other windows.
  RestoreFromTray();
  emit broughtForward();
}

void CMonitorDlg::AbandonStartUp() {
  if (m_startUpAbandoned) return;
  m_startUpAbandoned = true;
  if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
}

void CMonitorDlg::OnClose() {
  m_exit->Run(true);
}

void CMonitorDlg::OnSessionEnd() {
  m_storeReports->UseConsole();
  m_exit->Run(false);
}

void CMonitorDlg::reject() {
  OnClose();
}

void CMonitorDlg::accept() {
  // No OK: Enter does nothing.
}

void CMonitorDlg::closeEvent(QCloseEvent* event) {
  if (m_exit->started()) {
    event->accept();
    return;
  }
  event->ignore();
  OnClose();
}

void CMonitorDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter: event->accept(); return;
    default: QDialog::keyPressEvent(event);
  }
}

void CMonitorDlg::showEvent(QShowEvent* event) {
  const bool firstShowing = !m_shownBefore && !event->spontaneous();
  m_alerts->SetVisible(true);
  // The window system's own notices (a map after an iconify) are handled
  // as the restore they come with.
  if (!event->spontaneous()) {
    m_trayControl->LeaveTray();
    if (!m_shownBefore) {
      // The first showing keeps the view that the start-up chose. Its build
      // of the advert page (a download, perhaps) starts once the window is
      // on the screen.
      m_shownBefore = true;
      QTimer::singleShot(0, this, [this] { ShowAdvertInBrowser(); });
    } else {
      ShowAdvertMode();
      ShowAdvertInBrowser();
    }
  }
  QDialog::showEvent(event);
  // Later showings are placed knowing the frame.
  if (firstShowing) KeepFrameOnScreen();
}

void CMonitorDlg::KeepFrameOnScreen() {
  QWindow* window = windowHandle();
  QScreen* shownOn = screen();
  if (window == nullptr || shownOn == nullptr) return;
  // The dialog's own placement puts the window, not its frame, at the place
  // it chose, and the frame is not known before the first showing: on a
  // screen smaller than the window the title bar ended above the screen.
  // The frame is placed instead; what fits stays inside the available area,
  // and where it cannot fit the title bar and its close box win.
  const QRect area = shownOn->availableGeometry();
  const QRect frame = geometry().marginsAdded(window->frameMargins());
  QPoint place = frame.topLeft();
  place.setX(std::max(std::min(place.x(), area.x() + area.width() - frame.width()), area.x()));
  place.setY(std::max(std::min(place.y(), area.y() + area.height() - frame.height()), area.y()));
  window->setFramePosition(place);
}

void CMonitorDlg::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  m_alerts->SetVisible(isVisible());
}

void CMonitorDlg::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool wasMinimized = change->oldState().testFlag(Qt::WindowMinimized);
    const bool minimized = windowState().testFlag(Qt::WindowMinimized);
    if (minimized && !wasMinimized) {
      if (!m_bKeepOnTaskBar) m_trayControl->HideIntoTray();
    } else if (wasMinimized && !minimized) {
      if (tray() && tray()->MinimizedWithoutTray()) m_trayControl->LeaveTray();
      ShowAdvertMode();
      ShowAdvertInBrowser();
    }
  }
  QDialog::changeEvent(event);
}

}  // namespace rs
