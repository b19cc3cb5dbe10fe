#include "ui/monitor_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QWindow>
#include <algorithm>

#include "alerts/qt_tray_shell.h"
#include "commands/page_text_commands.h"
#include "engine/check_cycle.h"
#include "engine/transitions.h"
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
#include "ui/anchored_layout.h"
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
#include "ui/site_properties_dlg.h"
#include "ui/store_reports.h"
#include "ui/terms_of_use.h"
#include "ui/window_alerts.h"
#include "ui_main_dialog.h"

namespace rs {

namespace {

// The frame of the common window managers adds up to 40 pixels to the height.
constexpr QSize kMinimumWindowSize(675, 480);

// The available area of the screen nearest to the frame: the one it overlaps
// most, else the one closest to it.
QRect NearestArea(const QRect& frame) {
  QRect best;
  long long bestOverlap = -1;
  long long bestDistance = 0;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    const QRect common = area.intersected(frame);
    const long long overlap = common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
    const QPoint centre = frame.center();
    const long long dx = std::max({area.left() - centre.x(), 0, centre.x() - area.right()});
    const long long dy = std::max({area.top() - centre.y(), 0, centre.y() - area.bottom()});
    const long long distance = dx * dx + dy * dy;
    if (overlap > bestOverlap || (overlap == 0 && bestOverlap == 0 && distance < bestDistance)) {
      best = area;
      bestOverlap = overlap;
      bestDistance = distance;
    }
  }
  return best;
}

// Where the frame goes so that what fits stays inside the area; where it
// cannot fit, its top left corner (the title bar and the close box) wins.
QPoint PlaceInside(const QRect& frame, const QRect& area) {
  return {std::max(std::min(frame.x(), area.x() + area.width() - frame.width()), area.x()),
          std::max(std::min(frame.y(), area.y() + area.height() - frame.height()), area.y())};
}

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
      m_storedSites(m_program.storedSites),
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
  // An application window that the user may resize and maximise. The form's
  // layout is the layout at the form's size; the list and the advert grow
  // with the window and the buttons keep to their edges. The smallest size
  // still fits, frame included, on a screen of 1024 x 540 logical pixels.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  m_layout = std::make_unique<AnchoredLayout>(*this);
  setMinimumSize(kMinimumWindowSize);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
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
  // Reached without the exit path (its owner ends it): the import's save
  // ends, and its sender is not answered.
  if (m_importSave) {
    m_importSave->abandon = true;
    m_importSave->thread.join();
  }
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
  connect(list, &CSiteListCtrl::addressEdited, this,
          [this, sites, texts, list](int row, const QByteArray& text) {
            const std::string before = sites->CellText(row, kColumnAddress);
            std::string typed = text.toStdString();
            // A text the user typed or pasted is taken as import takes an address;
            // one it cannot check is refused, and the edit goes on with it.
            if (!typed.empty() && typed != before) {
              EditedAddress edited = TakeEditedAddress(typed);
              if (!edited.refusal.empty()) {
                m_boxes->Show(AddressRefusedMessage(typed, edited.refusal), MessageButtons::Ok,
                              MessageIcon::Warning);
                // Once the edit has ended, which it does after this signal.
                QTimer::singleShot(0, list, [list, row, typed] { list->StartAddressEdit(row, typed); });
                return;
              }
              typed = std::move(edited.address);
            }
            OnSiteLabelEditedDroppingTexts(*sites, *texts, row, typed);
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

void CMonitorDlg::ShowProperties(int row) {
  if (row < 0 || row >= m_sites.RowCount()) return;
  const std::string address = m_sites.CellText(row, kColumnAddress);
  const NetContext net = m_env.net;
  CSitePropertiesDlg dialog(
      address, m_sites.Filters(row),
      [net](const std::string& page, const SiteFilterTexts& filters, const std::atomic<bool>& cancel) {
        NetContext reading = net;
        reading.cancel = &cancel;
        reading.stopEvent = nullptr;
        return ReadFilteredPage(reading, page, filters);
      },
      this);
  dialog.ShowCertificate(m_sites.PinnedCertificate(row), [net](const std::string& page, std::string* failure,
                                                               const std::atomic<bool>& cancel) {
    InternetLimits limits = net.Limits();
    limits.cancel = &cancel;
    limits.budget = nullptr;
    return ReadPresentedCertificate(page, limits, failure);
  });
  const int result = m_env.runProperties ? m_env.runProperties(dialog) : dialog.exec();
  if (result != QDialog::Accepted) return;
  // Only while the row still carries the address: the list may have moved
  // while the dialog was open.
  if (m_sites.CellText(row, kColumnAddress) != address) return;
  const std::string pinned = dialog.pinnedCertificate();
  bool changed = m_sites.PinnedCertificate(row) != pinned && m_sites.SetPinnedCertificate(row, pinned);
  const SiteFilterTexts filters = dialog.filters();
  if (m_sites.Filters(row) != filters)
    changed = SetFiltersRebasingTexts(m_sites, m_pageTexts, row, address, filters) || changed;
  if (changed && m_store) m_storeReports->ReportSave(SaveSites(*m_store, m_sites, &m_storedSites));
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
  setWindowIcon(ProgramIcon());
  m_trayControl->SetUp(productTitle);

  CSiteListCtrl& list = siteList();
  list.SetUp();
  list.setUpdatesEnabled(false);
}

void CMonitorDlg::ShowFirstView() {
  siteList().setUpdatesEnabled(true);
  RestorePlacement();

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
    StoreSaveResult saved = SaveSites(*m_store, m_sites, &m_storedSites);
    m_store->ReleaseMemory();
    if (saved.kind != StoreSaveResult::Kind::Failed) return;
    // The report is the UI thread's, and never reaches a closed window.
    QMetaObject::invokeMethod(
        this, [this, saved = std::move(saved)] { m_storeReports->ReportSave(saved); }, Qt::QueuedConnection);
  };
  hooks.requestMailReport = [this] { PostMailReportRequest(); };
  hooks.refreshAdvert = [this] { RefreshAdvertFromCheckCycle(); };
  hooks.keepPage = [undo = &m_deleteUndo, texts = &m_pageTexts](
                       const std::string& address, const SiteFingerprint& fingerprint, std::string_view body,
                       std::string_view contentType, bool confirmedChange) {
    KeepPageOfListedSite(*undo, *texts, address, fingerprint, body, contentType, confirmedChange);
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

void CMonitorDlg::ShowMailFailure(const std::string& reason) {
  // Shown as a notice, never a box: nobody may have to answer before the
  // next report can go, and the window may sit in the tray for days.
  QMetaObject::invokeMethod(
      this, [this, reason] { m_alerts->ShowNoticeWherever(kLeadMailFailed, reason, kMailNoticeSeconds); },
      Qt::QueuedConnection);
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
    AbandonImportSave();
    // A report request still queued, or posted from here on, sends nothing.
    if (m_reportSender) m_reportSender->StopReports();
  };
  steps.minimise = [this] { MinimizeWindow(); };
  steps.saveSites = [this] {
    // A store locked by another program fails the save soon, told as any
    // failed save, instead of holding the exit for SQLite's whole wait.
    if (m_store) m_store->LimitThisThreadsWaits(kExitSaveWaitMs);
    m_storeReports->ReportSave(SaveSites(*m_store, m_sites, &m_storedSites));
    if (m_placement) m_storeReports->ReportSave(SaveWindowPlacement(*m_store, *m_placement));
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
  const QRect frame = geometry().marginsAdded(window->frameMargins());
  QRect area = NearestArea(frame);
  if (area.isEmpty()) area = shownOn->availableGeometry();
  window->setFramePosition(PlaceInside(frame, area));
}

void CMonitorDlg::RestorePlacement() {
  if (!m_store) return;
  const std::optional<WindowPlacement> placement = LoadWindowPlacement(*m_store);
  if (!placement) return;
  resize(std::max(placement->width, kMinimumWindowSize.width()),
         std::max(placement->height, kMinimumWindowSize.height()));
  // The frame's place, on the nearest screen should the one it stood on be
  // gone: the window manager is asked for a place on a screen.
  QRect frame(placement->x, placement->y, width(), height());
  if (const QRect area = NearestArea(frame); !area.isEmpty()) frame.moveTopLeft(PlaceInside(frame, area));
  move(frame.topLeft());
  m_placement = placement;
}

void CMonitorDlg::NotePlacement() {
  if (!isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
    return;
  const QRect frame = frameGeometry();
  m_placement = WindowPlacement{width(), height(), frame.x(), frame.y()};
}

void CMonitorDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (m_layout) m_layout->Apply();
  NotePlacement();
}

void CMonitorDlg::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  NotePlacement();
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
