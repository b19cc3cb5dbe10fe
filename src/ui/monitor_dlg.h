#pragma once

#include <QDialog>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "alerts/down_report.h"
#include "alerts/smtp_mailer.h"
#include "alerts/tray_alerts.h"
#include "commands/page_text_commands.h"
#include "engine/alert_sink.h"
#include "engine/check_cycle.h"
#include "engine/engine_state.h"
#include "engine/net_context.h"
#include "engine/site_list.h"
#include "history/history_record.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "promo/advert_download.h"
#include "promo/branding.h"
#include "promo/pages.h"
#include "rs/config.h"
#include "settings/monitor_settings.h"
#include "settings/site_import.h"
#include "ui/boot_sequence.h"
#include "ui/exit_path.h"
#include "ui/program_window.h"
#include "ui/qt_message_pump.h"
#include "ui/terms_of_use.h"
#include "ui/tray_controller.h"
#include "ui/view_switch.h"

class QMenu;

namespace Ui {
class CMonitorDlg;
}

namespace rs {

class AdvertController;
class PromoController;
class AdvertPanel;
class CBrowserCtrl;
class CheckCycle;
class CSiteListCtrl;
class EscapeFilter;
struct MonitorProgram;
class PageTextStore;
class RegistryStore;
class RowMenu;
class AnchoredLayout;
class CSitePropertiesDlg;
class SingleInstance;
struct ListImportAnswer;
class StoreReports;

// The window's controls, by the ids the form gives them.
inline constexpr int kIdSiteList = 1000;
inline constexpr int kIdNew = 1006;
inline constexpr int kIdDelete = 1009;
inline constexpr int kIdEdit = 1010;
inline constexpr int kIdSettings = 1011;
inline constexpr int kIdClearStatus = 1012;
inline constexpr int kIdHideToTray = 1013;
inline constexpr int kIdWebBrowser = 1015;
inline constexpr int kIdHelp = 1016;
inline constexpr int kIdBrowser = 1031;
inline constexpr int kIdNoThanks = 1032;
inline constexpr int kIdShowDetails = 1033;
inline constexpr int kIdOwnAds = 1034;
inline constexpr int kIdFreeGift = 1035;
inline constexpr int kIdDistribute = 1036;
inline constexpr int kIdFreeGiftLeft = 1037;

// The window's buttons.
inline constexpr int kButtonIds[] = {kIdNew,         kIdEdit,       kIdDelete,   kIdDistribute,  kIdHelp,
                                     kIdClearStatus, kIdWebBrowser, kIdSettings, kIdShowDetails, kIdNoThanks,
                                     kIdFreeGift,    kIdHideToTray, kIdOwnAds,   kIdFreeGiftLeft};

// Everything the main window takes from outside, so that tests can run it
// in-process against a temporary store, a test clock and loopback hosts.
struct MonitorDlgEnvironment {
  std::filesystem::path storePath;
  // The command line's words as the process got them.
  std::vector<std::string> arguments;
  // The program's absolute path, from the executable itself.
  std::string programPath;
  MessageBoxes* boxes = nullptr;  // the Qt message boxes when null
  // The start-at-logon entry the settings dialog keeps; none when empty.
  std::filesystem::path autostartEntry;
  // Pauses of the exit path's wait.
  Clock* exitClock = &RealClock();
  // The check cycle's clock, time-outs and reference hosts.
  NetContext net;
  std::function<BrandingStatus(BrandingBlock&)> loadBranding = LoadBranding;
  // How the check cycle's thread is made; the standard thread when empty.
  CheckCycle::ThreadLauncher launchCheckCycle;
  // The mail report's server port and time-outs (tests shorten them).
  int smtpPort = kSmtpPort;
  SmtpTimeouts smtpTimeouts;
  // The report's date and the pauses before it is tried again.
  Clock* mailClock = &RealClock();
  // Where the help and promotion pages are written; the program's private
  // temporary folder when null.
  PrivateTempDir* tempDir = nullptr;
  // The viral link format with one "%d"; the executable's own when empty.
  std::string viralLinkFormat;
  // The notification area and the desktop's notification service (the Qt
  // tray and the session bus when null), whether the desktop offers a
  // notification area (asked at every hide when empty), the blink thread's
  // clock, and the popup menus' tracking (the tray's and the rows'; QMenu::exec
  // when empty; answers the chosen command, 0 for none).
  TrayShell* trayShell = nullptr;
  DesktopNotifier* notifier = nullptr;
  std::function<bool()> trayAvailable;
  Clock* flashClock = &RealClock();
  std::function<int(QMenu&, QPoint)> trackMenu;
  // Runs a row's properties dialog and answers its result; exec() when
  // empty.
  std::function<int(CSitePropertiesDlg&)> runProperties;
  // The maker's site (the advert record) and the club site (the built-in
  // advert's link): scheme and host, no trailing slash.
  std::string makerSite = RS_MAKER_SITE;
  std::string clubSite = RS_CLUB_SITE;
  // The timers of the start-at-logon steps ("bootMinimizeTimer",
  // "bootHideTimer"); the window's own QTimers when empty.
  std::function<std::unique_ptr<StepTimer>(const char* name)> makeStepTimer;
  // The user's cache folder, where the page texts are kept; UserCacheHome()
  // when empty.
  std::filesystem::path cacheHome;
  // The checks' history that the "History" window reads; none is kept when
  // null.
  HistorySource* history = nullptr;
  // The user's state folder, where the history of the checks is kept;
  // UserStateHome() when empty.
  std::filesystem::path stateHome;
};

// How the start-up sequence ended.
struct StartUpResult {
  bool proceed = false;  // the window runs
  int exitCode = 0;      // when it does not: the process ends with this
};

// The main window: site list, buttons, browser control. It wires the views
// of the program's start-up sequence; its close handling is the exit path.
class CMonitorDlg final : public QDialog, public ProgramWindow {
  Q_OBJECT

 public:
  // Only the program makes its window, so the window never outlives the
  // program's parts it shows nor ends before those that call back into it.
  class ProgramKey {
    ProgramKey() = default;
    friend struct MonitorProgram;
  };
  // Over the program's parts and its environment.
  CMonitorDlg(ProgramKey, MonitorProgram& program, QWidget* parent = nullptr);
  ~CMonitorDlg() override;

  // The program's start-up sequence (MonitorProgram::StartUp).
  StartUpResult StartUp();

  // The window's steps of the start-up, in the order it takes them: the
  // product title of the window and of every later message box; the icon,
  // the tray and the list, left unpainted while the load fills it; the
  // advert panel over the store; the white background and the first view
  // (the site list with the start at logon's steps, or the advert).
  void ShowProductTitle(const std::string& productTitle);
  void SetUpViews(const std::string& productTitle);
  void WireAdvert();
  void ShowFirstView();
  // Whether the start-up was abandoned (AbandonStartUp).
  bool startUpAbandoned() const { return m_startUpAbandoned; }
  // The load and save reports of the store, in boxes or on the console.
  StoreReports& storeReports() { return *m_storeReports; }

  // The two views (ViewSwitch).
  void ShowAdvertMode();
  void ShowSiteListMode();

  // The two steps of a start at logon.
  BootSequence& bootSequence() { return *m_boot; }
  // The check cycle's mail notification, on the UI thread.
  void OnMailReportRequest();
  // The user's close request: the exit path with its question.
  void OnClose();
  // The end of the desktop session, SIGTERM or SIGINT: the exit path without
  // its question. Does nothing once the exit path has run.
  void OnSessionEnd();

  // A termination signal or the end of the session during the start-up:
  // the box open now and every later one of the start-up answer No (or just
  // close) at once, and the start-up ends without saving anything.
  void AbandonStartUp();

  // Another start on the same store: the window comes forward, restored
  // from wherever it was minimised or hidden. Nothing before the window's
  // first showing or once the exit has begun.
  void BringForward();
  const std::filesystem::path& storePath() const { return m_env.storePath; }

  // Thread-safe: hands the check cycle's report request to the UI thread as
  // a queued call.
  void PostMailReportRequest();
  // Replaces what the report request runs on the UI thread (by default
  // the server-down report).
  void SetDownReportHandler(std::function<void()> handler);

  // Minimises the window ("Hide to Tray", the exit path): into the
  // notification area unless a start at logon keeps it on the task bar.
  void MinimizeWindow();
  // The tray icon's mouse actions; the icon's left click is Qt's trigger.
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  // A click on the icon's balloon: the window comes forward with the row
  // of the site the latest notice told of, and a change's "Changes" window.
  void OnTrayNoticeClicked();
  void RestoreFromTray();
  void OnTrayMenu();
  // Null before the start-up has created the blink events.
  TrayAlerts* tray() const;
  // What the engine's status transitions call.
  AlertSink& alertSink() override;

  // A control of the window by its id; null for an unknown id.
  QWidget* Control(int id) const;
  CSiteListCtrl& siteList() const;
  // The program's site list, which the list control shows.
  SiteList& sites() { return m_sites; }
  // Opens the "Changes" window of the site.
  void ShowChanges(const std::string& address);
  // Opens the "History" window of the site.
  void ShowHistory(const std::string& address);
  // Opens the row's properties; their OK gives the row the filters and
  // saves the list, so that the stored row is the one shown.
  void ShowProperties(int row);

  // The site rows' context menu.
  RowMenu& rowMenu() const;
  // The texts kept of the sites' pages.
  PageTextStore& pageTexts() { return m_pageTexts; }

  // The check cycle checks the rows that carry these addresses at the next
  // step of its interval wait, then waits on as before; an empty list means
  // every row. Rows are named by address because indexes do not last.
  void CheckNow(const std::vector<std::string>& addresses);

  MonitorSettings& settings() { return m_settings; }

  // Import and export of the site list ("Import...", "Export..."): a file
  // dialog, then the ...From / ...To part with a box of the outcome.
  void ImportList();
  void ExportList();
  void ImportListFrom(const std::string& file);
  void ExportListTo(const std::string& file);
  // Adds the new ones of the addresses as rows (`--import` of another start,
  // a drop, "Import..."); nothing while the window takes no rows (before the
  // start-up is over, or once the exit has begun).
  std::optional<ImportCounts> AddAddresses(const std::vector<std::string>& addresses);
  // The same for a list read from a file: the rows take the filters it
  // brings, and the counts what reading it counted.
  std::optional<ImportCounts> AddListEntries(const AddressListEntries& entries);
  // Every address of the list, for `--export` of another start.
  std::optional<std::vector<std::string>> AddressesForExport();
  // Links dropped on the site list: one address a line.
  void OnLinksDropped(const QByteArray& text);
  // Answers the imports and exports of later starts on the store.
  void ServeListRequests(SingleInstance& instance);
  // An import of another start: its new rows are added at once and stored
  // on a thread of their own, so that neither the window nor a termination
  // signal waits for the save of a long list; the sender is answered once
  // they are stored. One at a time: meanwhile another is asked to try again.
  void ImportForAnotherStart(const std::vector<std::string>& sent,
                             std::function<void(std::optional<ListImportAnswer>)> reply);

 signals:
  // The window came forward for another start on its store.
  void broughtForward();
  // Rows were added by an import or a drop (see RowsAdded).
  void rowsAdded(int count);
  // The rows of another start's import are being stored.
  void importStoring(int count);

 public:
  EngineState& state() { return m_state; }
  MessageBoxes& boxes() override { return *m_boxes; }
  MessagePump& pump() override { return m_pump; }
  void ShowMailFailure(const std::string& reason) override;
  RegistryStore* store() const { return m_store.get(); }
  bool exitPathDone() const { return m_exit->done(); }
  bool keepOnTaskBar() const { return m_bKeepOnTaskBar; }
  PromoPages& pages();
  // Null until the start-up has opened the store.
  AdvertPanel* advert() const;
  CBrowserCtrl* browserCtrl() const;

 public slots:
  void reject() override;
  void accept() override;
  // F5: Check Now for the selected rows, or for every row when none is
  // selected.
  void CheckNowSelected();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  class WindowAlerts;
  class StartUpBoxes;

  // Every row added by an import or a drop is reported here, in order,
  // once it is stored.
  void RowsAdded(const std::vector<std::string>& addresses);
  // The exit: an import of another start still being stored is given up,
  // its rows leave the list and its sender is asked to try again (it then
  // finds no copy running and imports into the store itself).
  void AbandonImportSave();
  void WireListTransfer();
  CheckCycleHooks CycleHooks() override;
  void WireExitSteps(ExitSteps& steps) override;
  void WireCommands();
  void WireRowMenu();
  void WirePromoCommands();
  // The link of the advert shown now; empty while there is none.
  std::string CurrentAdvertLink() const;
  void WireTray();
  // A click on a notice that told of the site at this address.
  void ShowNoticedSite(const std::string& lead, const std::string& site);
  // The restore or show of the window: the advert page is shown (and built
  // at the first call of the run).
  void ShowAdvertInBrowser();
  // After each pass of the check cycle, on its thread.
  void RefreshAdvertFromCheckCycle();
  // Puts the window's frame inside the available area of the screen
  // nearest to it.
  void KeepFrameOnScreen();
  // The size and place the last run left, before the first showing.
  void RestorePlacement();
  // Takes the window's size and place while it is shown as a normal window.
  void NotePlacement();

  // The program's parts.
  MonitorProgram& m_program;
  MonitorSettings& m_settings;
  EngineState& m_state;
  SiteList& m_sites;
  std::unique_ptr<RegistryStore>& m_store;
  StoredSiteImage& m_storedSites;
  // An import of another start on its way into the store.
  struct ImportSave {
    ImportCounts counts;
    std::function<void(std::optional<ListImportAnswer>)> reply;
    std::atomic<bool> abandon{false};
    StoreSaveResult saved;
    std::thread thread;
  };
  std::unique_ptr<ImportSave> m_importSave;
  PageTextStore& m_pageTexts;
  // The deletes that can be undone; the check cycle's keepPage reads it.
  DeleteUndo m_deleteUndo;
  std::unique_ptr<CheckCycle>& m_cycle;
  std::unique_ptr<DownReportSender>& m_reportSender;
  std::unique_ptr<ExitPath>& m_exit;

  MonitorDlgEnvironment& m_env;
  std::unique_ptr<Ui::CMonitorDlg> m_ui;
  ViewSwitch m_views;
  MessageBoxes* m_boxes = nullptr;
  std::unique_ptr<MessageBoxes> m_ownBoxes;
  bool m_startUpAbandoned = false;
  std::unique_ptr<StartUpBoxes> m_startUpBoxes;
  QtMessagePump m_pump;
  std::unique_ptr<WindowAlerts> m_alerts;
  // The icon, the blink thread and the notices, once the start-up has set
  // them up.
  std::unique_ptr<TrayController> m_trayControl;
  std::unique_ptr<RowMenu> m_rowMenu;

  std::unique_ptr<StoreReports> m_storeReports;
  std::function<void()> m_downReportHandler;
  // Help, resale-rights and promotion pages, with the file they share.
  std::unique_ptr<PromoController> m_promo;
  // The advert panel; its message boxes may be asked for on the check cycle.
  std::unique_ptr<AdvertController> m_advert;

  bool m_bKeepOnTaskBar = false;
  std::unique_ptr<BootSequence> m_boot;

  bool m_shownBefore = false;
  // The form's controls follow the window's size.
  std::unique_ptr<AnchoredLayout> m_layout;
  // The size and place to keep for the next run, once known.
  std::optional<WindowPlacement> m_placement;
  // Escape is discarded for the window and every control in it.
  std::unique_ptr<EscapeFilter> m_escapeFilter;
};

}  // namespace rs
