#include "ui/application.h"

#include <QMessageLogContext>
#include <QSessionManager>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <vector>

#include "engine/check_cycle.h"
#include "platform/autostart.h"
#include "platform/registry_store.h"
#include "ui/single_instance.h"
#include "ui/termination_signals.h"

static void InitResourcesOutsideNamespace() {
  Q_INIT_RESOURCE(ridge_sentinel);
}

namespace rs {

namespace {

constexpr const char* kProgramName = "ridge-sentinel";

// The program never writes its environment, so reading it is safe on any thread.
const char* Variable(const char* name) {
  return std::getenv(name);  // NOLINT(concurrency-mt-unsafe): never written by the program
}

bool IsSet(const char* name) {
  const char* value = Variable(name);
  return value && *value;
}

// Qt's own messages while it connects to the display. A failure there is a
// fatal message followed by an abort; it is turned into one clear line and
// exit code 1 instead, and what Qt said before it is dropped.
std::vector<std::string>& StartUpMessages() {
  static std::vector<std::string> messages;
  return messages;
}

void StartUpMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    std::string where;
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"})
      if (IsSet(name)) where += std::string(" ") + name + "=" + Variable(name);
    std::fprintf(stderr, "%s: cannot open the display (%s); start it in a desktop session\n", kProgramName,
                 where.empty() ? "none set" : where.c_str() + 1);
    std::fflush(stderr);
    std::_Exit(1);
  }
  StartUpMessages().push_back(qFormatLogMessage(type, context, message).toStdString());
}

void ReportStrayException(const char* what) {
  std::fprintf(stderr, "%s: an unexpected error was caught and the action abandoned: %s\n", kProgramName,
               what ? what : "unknown exception");
  std::fflush(stderr);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i)
    if (argv[i]) words.emplace_back(argv[i]);
  return words;
}

}  // namespace

void InitUiResources() {
  static const bool done = [] {
    InitResourcesOutsideNamespace();
    return true;
  }();
  (void)done;
}

std::optional<std::string> MissingDisplayMessage() {
  if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return std::nullopt;
  return std::string(kProgramName) +
         ": no display: neither DISPLAY nor WAYLAND_DISPLAY is set; start it in a desktop session";
}

std::string ExecutablePath(const char* fallback) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && !self.empty()) return self.string();
  if (!fallback || !*fallback) return {};
  const std::filesystem::path absolute = std::filesystem::absolute(fallback, error);
  return error ? std::string(fallback) : absolute.lexically_normal().string();
}

CMonitorApp::CMonitorApp(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Ridge Sentinel"));
  setOrganizationName(QStringLiteral("OrchardGateworks"));
  // Minimised or hidden, the window is still the running program; it ends
  // only with the main dialog.
  setQuitOnLastWindowClosed(false);
  InitUiResources();
}

bool CMonitorApp::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ReportStrayException(error.what());
  } catch (...) {
    ReportStrayException(nullptr);
  }
  return false;
}

int CMonitorApp::Run(MonitorProgram& program) {
  CMonitorDlg& dlg = *program.window;
  // One copy per store: a second start brings the running copy forward and
  // ends before it touches the store.
  SingleInstance instance(dlg.storePath());
  if (instance.claim() == SingleInstance::Claim::Other) return 0;
  connect(&instance, &SingleInstance::activationRequested, &dlg, &CMonitorDlg::BringForward);
  dlg.ServeListRequests(instance);

  bool running = false;
  bool terminationPending = false;

  // A termination signal or the end of the session: the exit path once the
  // window runs. During the start-up nobody is there to answer its boxes:
  // the one open now and every later one answer No, and the program ends
  // without saving. A request that comes between the boxes waits for the
  // window, whose exit path then runs.
  const auto endRequested = [&] {
    if (running) {
      dlg.OnSessionEnd();
      return;
    }
    terminationPending = true;
    dlg.AbandonStartUp();
  };
  TerminationSignals terminations;
  connect(&terminations, &TerminationSignals::terminationRequested, &dlg, [&](int) { endRequested(); });
  connect(this, &QGuiApplication::commitDataRequest, &dlg, [&](QSessionManager&) { endRequested(); });

  if (instance.claim() == SingleInstance::Claim::Refused) {
    // Without the guard a second copy could run on the store, and the later
    // exit would write over the other's changes.
    const bool folder = !instance.refusedFolder().empty();
    std::fprintf(stderr, "%s: the %s %s cannot be %s (%s); not starting\n", kProgramName,
                 folder ? "store's folder" : "lock",
                 folder ? instance.refusedFolder().c_str() : instance.lockPath().c_str(),
                 folder ? "used" : "taken", instance.refusal().c_str());
    std::fflush(stderr);
    dlg.boxes().Show(folder ? StoreFolderRefusedMessage(instance.refusedFolder(), instance.refusal())
                            : GuardRefusedMessage(instance.lockPath(), instance.refusal()),
                     MessageButtons::Ok, MessageIcon::Error);
    return 1;
  }

  const StartUpResult start = program.StartUp();
  if (!start.proceed) return start.exitCode;

  // exit() rather than quit(): quit() would first ask the windows to close.
  // Only while the loop runs: an exit path that the end of the loop itself
  // ran (aboutToQuit comes after the loop) would otherwise leave a request
  // to end the next event loop at once, every later modal dialog included.
  connect(&dlg, &QDialog::finished, this, [] {
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
  });
  running = true;
  dlg.show();
  if (terminationPending) QTimer::singleShot(0, &dlg, &CMonitorDlg::OnSessionEnd);
  exec();

  // A check cycle still inside a network operation must not meet the
  // destruction of what it uses: the process ends here and now.
  if (!program.state.checkerFinished.load()) EndProcessNow(0);
  return 0;
}

int RunApplication(int argc, char** argv) {
  if (const auto message = MissingDisplayMessage()) {
    std::fprintf(stderr, "%s\n", message->c_str());
    return 1;
  }
  // Before anything else, so that a signal during the start-up waits in the
  // pipe instead of killing the process half-way.
  TerminationSignals::Install();

  MonitorDlgEnvironment env;
  env.arguments = Arguments(argc, argv);
  env.programPath = ExecutablePath(argc > 0 ? argv[0] : nullptr);
  env.storePath = RegistryStore::DefaultPath();
  env.autostartEntry = XdgAutostart::DefaultEntryPath();

  try {
    const QtMessageHandler previous = qInstallMessageHandler(StartUpMessageHandler);
    CMonitorApp app(argc, argv);
    qInstallMessageHandler(previous);
    for (const std::string& line : StartUpMessages()) std::fprintf(stderr, "%s\n", line.c_str());
    StartUpMessages().clear();
    MonitorProgram program(std::move(env));
    return app.Run(program);
  } catch (const std::exception& error) {
    ReportStrayException(error.what());
  } catch (...) {
    ReportStrayException(nullptr);
  }
  EndProcessNow(1);
}

}  // namespace rs
