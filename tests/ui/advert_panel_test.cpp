#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fake_xdg_open.h"
#include "internet_test_env.h"
#include "maker_server.h"
#include "platform/registry_store.h"
#include "promo/advert_cache.h"
#include "promo/advert_page.h"
#include "promo/page_files.h"
#include "raw_tcp_server.h"
#include "recording_boxes.h"
#include "temp_folder.h"
#include "test_clock.h"
#include "ui/browser_ctrl.h"
#include "ui/monitor_dlg.h"
#include "window_test_support.h"

namespace rs {
namespace {

using test::ImageBytes;
using test::MakerRecord;

// Dispatches events until the condition holds or the time is up.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Notices a reader opening a FIFO and lets it go on (an open for reading
// waits for a writer), so that a reader that should not be there is seen
// rather than hung for good.
class FifoWatch {
 public:
  explicit FifoWatch(std::string path) : m_path(std::move(path)) {
    m_thread = std::thread([this] {
      while (!m_stop.load()) {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          m_opened = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~FifoWatch() { Stop(); }
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;

  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  bool opened() const { return m_opened.load(); }

 private:
  std::string m_path;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_opened{false};
  std::thread m_thread;
};

// Standard input as a pipe that holds an image and no writer: a reader
// gets the image and its end at once, and what it took is missing from the
// pipe afterwards. The test's own standard input comes back at the end.
class ImageOnStandardInput {
 public:
  explicit ImageOnStandardInput(const QByteArray& image) : m_size(static_cast<int>(image.size())) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    m_saved = ::dup(STDIN_FILENO);
    m_ok = ::write(ends[1], image.data(), static_cast<size_t>(image.size())) == image.size() &&
           ::dup2(ends[0], STDIN_FILENO) == STDIN_FILENO;
    ::close(ends[0]);
    ::close(ends[1]);
  }
  ~ImageOnStandardInput() {
    if (m_saved < 0) return;
    ::dup2(m_saved, STDIN_FILENO);
    ::close(m_saved);
  }
  ImageOnStandardInput(const ImageOnStandardInput&) = delete;
  ImageOnStandardInput& operator=(const ImageOnStandardInput&) = delete;

  bool ok() const { return m_ok; }
  bool untouched() const {
    int left = -1;
    return ::ioctl(STDIN_FILENO, FIONREAD, &left) == 0 && left == m_size;
  }

 private:
  int m_size;
  int m_saved = -1;
  bool m_ok = false;
};

QByteArray PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Images a page names beyond its own, as bare paths, file: addresses and
// names relative to the page: the panel's browser answers each with a blank
// picture of its own and never opens the name, so a FIFO cannot hold the
// window, standard input is not read and no other picture is shown.
TEST(AdvertTextBrowser, ImagesBeyondThePanelAreNeverOpened) {
  test::TheTestApp();
  test::TempFolder root;
  const std::filesystem::path panel = root / "panel";
  const std::filesystem::path outside = root / "outside";
  std::filesystem::create_directories(panel);
  std::filesystem::create_directories(outside);
  const std::string fifo = (outside / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  QImage tall(40, 2000, QImage::Format_RGB32);
  tall.fill(Qt::red);
  const std::string picture = (outside / "tall.png").string();
  ASSERT_TRUE(tall.save(QString::fromStdString(picture)));

  enum class Target { Fifo, StandardInput, Picture };
  struct Case {
    const char* name;
    Target target;
    std::string src;
  };
  const std::vector<Case> cases = {
      {"FIFO, bare path", Target::Fifo, fifo},
      {"FIFO, file: address", Target::Fifo, "file://" + fifo},
      {"FIFO, relative name", Target::Fifo, "../outside/fifo"},
      {"standard input, bare path", Target::StandardInput, "/dev/stdin"},
      {"standard input, file: address", Target::StandardInput, "file:///dev/stdin"},
      {"standard input, relative name", Target::StandardInput, "../../../../../../../../../../dev/stdin"},
      {"picture, bare path", Target::Picture, picture},
      {"picture, file: address", Target::Picture, "file://" + picture},
      {"picture, relative name", Target::Picture, "../outside/tall.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = (panel / "RidgeSentinel_advert.html").string();
    std::ofstream(page) << "<p>Hostile</p><img src='" << c.src << "'>";
    FifoWatch watch(fifo);
    ImageOnStandardInput input(PngBytes(tall));
    ASSERT_TRUE(input.ok());
    CAdvertTextBrowser browser;
    browser.resize(400, 300);
    browser.SetServedFiles(page, (panel / "RidgeSentinel_advertimg.jpg").string());
    browser.setSource(QUrl::fromLocalFile(QString::fromStdString(page)));
    // Lays the page out and draws it, which loads its images.
    EXPECT_FALSE(browser.grab().isNull());
    EXPECT_NE(browser.toPlainText().toStdString().find("Hostile"), std::string::npos);
    EXPECT_LT(browser.document()->size().height(), 1000) << "no tall picture in the page";
    watch.Stop();
    EXPECT_FALSE(watch.opened()) << "the FIFO was opened";
    EXPECT_TRUE(input.untouched()) << "standard input was read";
  }
}

class AdvertPanelWindowTest : public ::testing::Test {
 protected:
  AdvertPanelWindowTest() {
    test::TheTestApp();
    RedirectPagePath().Set({});
  }
  ~AdvertPanelWindowTest() override {
    m_window.reset();
    RedirectPagePath().Set({});
  }

  void SetUp() override {
    ASSERT_TRUE(m_maker.Start());
    test::SeedStore(StorePath(), {});
  }

  std::filesystem::path StorePath() const { return m_store / "registry.db"; }
  std::string Folder() const { return (m_runtime / "ridge-sentinel").string(); }
  std::string FilePath(std::string_view name) const { return Folder() + "/" + std::string(name); }

  // The window started, not yet shown; its check cycle parked in its first
  // pause unless `runCycle`.
  CMonitorDlg& Started(std::vector<std::string> arguments = {"ridge-sentinel"}, bool runCycle = false,
                       bool showAdvert = true) {
    MonitorDlgEnvironment env;
    env.storePath = StorePath();
    env.stateHome = std::filesystem::path(env.storePath).parent_path() / "state";
    env.arguments = std::move(arguments);
    env.programPath = "/opt/ridge/bin/ridge-sentinel";
    env.boxes = &m_boxes;
    env.net.clock = &m_clock;
    env.net.connectTimeoutSeconds = 5;
    env.net.stallTimeoutSeconds = 5;
    env.net.referenceHost1 = env.net.referenceHost2 = "127.0.0.1:1";
    env.exitClock = &RealClock();
    env.tempDir = &m_dir;
    env.makerSite = m_makerSite.empty() ? m_maker.BaseUrl() : m_makerSite;
    env.clubSite = "http://club.example";
    env.loadBranding = [](BrandingBlock& branding) {
      branding = BrandingBlock{};
      branding.productTitle = "Acme Watch";
      branding.resellerLink = "http://reseller.example/";
      return BrandingStatus::Ok;
    };
    m_window = test::WindowProgram(std::move(env));
    if (runCycle) {
      // Passes run back to back in virtual time; a short real pause at each
      // step keeps the loop from spinning.
      m_clock.SetOnPause([](uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    } else {
      test::ParkUntilStop(m_clock, m_window->state().stopRequested);
    }
    m_window->settings().ShowAdvert = showAdvert ? 1 : 0;
    EXPECT_TRUE(m_window->StartUp().proceed);
    return *m_window;
  }

  QTextBrowser& Browser() const { return *static_cast<QTextBrowser*>(m_window->Control(kIdBrowser)); }
  std::string ShownText() const { return Browser().toPlainText().toStdString(); }

  std::vector<std::string> AdvertFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("RidgeSentinel_", 0) == 0) names.push_back(name);
    }
    return names;
  }

  test::TempFolder m_runtime;
  test::TempFolder m_store;
  PrivateTempDir m_dir{TempDirPlaces{m_runtime.path().string(), "", ::geteuid()}};
  test::RecordingBoxes m_boxes = test::ApplicationCaptionedBoxes();
  test::TestClock m_clock{20000 * 86400 + 3600};
  test::MakerServer m_maker;
  // The maker's site when not m_maker.
  std::string m_makerSite;
  test::WindowProgram m_window;
};

TEST_F(AdvertPanelWindowTest, FirstShowingShowsTheInitialisingPageThenTheAdvertWithItsImage) {
  m_maker.PutFile("/img/a.jpg", std::string(reinterpret_cast<const char*>(BuiltInAdvertImage().data()),
                                            BuiltInAdvertImage().size()));
  m_maker.SetRecord(MakerRecord("Spring Offer", "<B>Half price</B> today", "http://shop.example/",
                                m_maker.BaseUrl() + "/img/a.jpg"),
                    800);
  CMonitorDlg& dlg = Started();
  std::string duringDownload;
  // Runs in the events the download pumps.
  QTimer::singleShot(400, &dlg, [&] { duringDownload = ShownText(); });
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return !dlg.state().firstAdvertLoadPending.load(); }));
  EXPECT_NE(duringDownload.find("Initialising - Please Wait"), std::string::npos) << duringDownload;
  EXPECT_NE(ShownText().find("Spring Offer"), std::string::npos) << ShownText();
  EXPECT_NE(ShownText().find("Half price today"), std::string::npos);
  // The image beside the page is what the panel loads, and it decodes (the
  // built-in JPEG served as the advert's image).
  const QVariant image = Browser().document()->resource(
      QTextDocument::ImageResource,
      QUrl::fromLocalFile(QString::fromStdString(FilePath(kAdvertImageFileName))));
  // The panel keeps an image it has decoded as a QImage.
  QImage decoded = image.value<QImage>();
  if (decoded.isNull()) decoded.loadFromData(image.toByteArray());
  EXPECT_FALSE(decoded.isNull());
  EXPECT_EQ(decoded.size(), QSize(320, 140));
  const auto requests = m_maker.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].userAgent, "Acme Watch");
  EXPECT_EQ(requests[0].query, "1");
  EXPECT_EQ(dlg.advert()->AdvertLink(), "http://shop.example/");
  EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(AdvertPanelWindowTest, ARemoteImageInTheRecordIsNotFetched) {
  test::MakerServer thirdParty;
  ASSERT_TRUE(thirdParty.Start());
  m_maker.SetRecord(MakerRecord("Look",
                                "<IMG SRC='" + thirdParty.BaseUrl() + "/spy.jpg'> and <IMG SRC='" +
                                    thirdParty.BaseUrl() + "/spy2.png'>",
                                "http://shop.example/", ""));
  CMonitorDlg& dlg = Started();
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return !dlg.state().firstAdvertLoadPending.load(); }));
  PumpUntil([] { return false; }, 500);
  EXPECT_NE(ShownText().find("Look"), std::string::npos);
  EXPECT_EQ(thirdParty.RequestCount(), 0u);
}

TEST_F(AdvertPanelWindowTest, LocalFilesThatTheAdvertNamesAreNeverRead) {
  // A FIFO would hold the window in its open for good, /dev/zero would fill
  // the memory, and any other file would be read; the page names them as
  // images and as a style sheet.
  const std::string fifo = (m_runtime.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string other = (m_runtime.path() / "other.png").string();
  QImage tall(40, 2000, QImage::Format_RGB32);
  tall.fill(Qt::red);
  ASSERT_TRUE(tall.save(QString::fromStdString(other)));
  m_maker.SetRecord(MakerRecord(
      "Hostile",
      "<LINK rel=stylesheet type='text/css' href='file://" + fifo + "'><IMG SRC='file://" + fifo +
          "'><IMG SRC='file:///dev/zero'><IMG SRC='file://" + other + "'><IMG SRC='../other.png'>",
      "http://shop.example/", ""));
  FifoWatch watch(fifo);
  CMonitorDlg& dlg = Started();
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return ShownText().find("Hostile") != std::string::npos; }));
  // Lays the page out and draws it, which loads its images.
  EXPECT_FALSE(Browser().grab().isNull());
  EXPECT_LT(Browser().document()->size().height(), 1000) << "the tall image is not in the page";
  watch.Stop();
  EXPECT_FALSE(watch.opened()) << "the FIFO was opened";
  const QVariant image = Browser().document()->resource(QTextDocument::ImageResource,
                                                        QUrl::fromLocalFile(QString::fromStdString(other)));
  // The panel's own blank picture stands in for it.
  EXPECT_EQ(image.value<QImage>().size(), QSize(1, 1));
  EXPECT_TRUE(image.toByteArray().isEmpty());
}

TEST_F(AdvertPanelWindowTest, WithTheAdvertOffNoAdvertFileIsEverWrittenAndNothingFetched) {
  m_maker.SetRecord(MakerRecord("T", "X", "L", ""));
  CMonitorDlg& dlg = Started({"ridge-sentinel"}, true, false);
  dlg.show();
  PumpUntil([] { return false; }, 300);
  dlg.showMinimized();
  dlg.showNormal();
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(dlg.Control(kIdSiteList)->isVisibleTo(&dlg));
  EXPECT_FALSE(dlg.Control(kIdBrowser)->isVisibleTo(&dlg));
  EXPECT_TRUE(AdvertFiles().empty());
  dlg.OnSessionEnd();
  EXPECT_TRUE(dlg.exitPathDone());
  EXPECT_TRUE(AdvertFiles().empty());
  EXPECT_EQ(m_maker.RequestCount(), 0u);
}

TEST_F(AdvertPanelWindowTest, TheThreeFilesAreGoneAfterTheExit) {
  m_maker.PutFile("/img/a.jpg", ImageBytes(3000));
  m_maker.SetRecord(MakerRecord("T", "X", "http://shop.example/", m_maker.BaseUrl() + "/img/a.jpg"));
  CMonitorDlg& dlg = Started();
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return !dlg.state().firstAdvertLoadPending.load(); }));
  std::ofstream(FilePath(kAdvertRedirectFileName)) << "redirect";
  EXPECT_EQ(AdvertFiles().size(), 3u);
  dlg.OnSessionEnd();
  ASSERT_TRUE(dlg.exitPathDone());
  EXPECT_TRUE(AdvertFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(Folder())) << "the emptied folder goes too";
}

TEST_F(AdvertPanelWindowTest, ClosingTheWindowWhileADownloadPumpsEventsEndsSafely) {
  // The maker answers only after the exit is over.
  m_maker.SetRecord(MakerRecord("T", "X", "L", ""));
  m_maker.HoldRecord();
  CMonitorDlg& dlg = Started();
  QTimer::singleShot(300, &dlg, [&] { dlg.close(); });
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return dlg.exitPathDone() && !dlg.state().firstAdvertLoadPending.load(); }));
  EXPECT_EQ(m_maker.InFlight(), 1) << "the download was waited for, not given up";
  m_maker.ReleaseRecord();
  EXPECT_TRUE(AdvertFiles().empty());
  EXPECT_EQ(dlg.advert()->advertPagePath(), "");
  // Nothing was cached from a download that never ended.
  RegistryStore store(StorePath());
  EXPECT_FALSE(store.ReadText(kAdvertCacheKey, "M1-V2"));
}

TEST_F(AdvertPanelWindowTest, AtLogonTheCheckCycleFetchesTheAdvertAfterItsPass) {
  m_maker.SetRecord(MakerRecord("From the cycle", "X", "http://shop.example/", ""));
  CMonitorDlg& dlg = Started({"ridge-sentinel", "boot"}, true);
  EXPECT_FALSE(dlg.state().firstAdvertLoadPending.load());
  const std::string page = FilePath(kAdvertPageFileName);
  ASSERT_TRUE(PumpUntil([&] {
    std::ifstream in(page);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("From the cycle") != std::string::npos;
  }));
  EXPECT_EQ(m_maker.Requests()[0].userAgent, "Acme Watch");
  // Shown when the window is restored.
  dlg.show();
  dlg.showMinimized();
  dlg.showNormal();
  ASSERT_TRUE(PumpUntil([&] { return ShownText().find("From the cycle") != std::string::npos; }));
  dlg.OnSessionEnd();
  EXPECT_TRUE(dlg.exitPathDone());
  EXPECT_TRUE(AdvertFiles().empty());
}

TEST_F(AdvertPanelWindowTest, AfterAFailedDownloadTheCheckCycleAsksAgainOnlyAnHourLater) {
  // The maker's site hangs up on every request.
  test::RawTcpServer broken(test::AnswerThen("", test::AfterAnswer::HangUp));
  ASSERT_TRUE(broken.Start());
  m_makerSite = broken.BaseUrl();
  // The cycle runs its passes, ten minutes apart, up to this time and holds
  // there until the exit.
  const int64_t until = m_clock.NowMs() + 7000 * 1000;
  CMonitorDlg& dlg = Started({"ridge-sentinel", "boot"}, true);
  m_clock.SetOnPause([&](uint32_t) {
    while (m_clock.NowMs() >= until && !dlg.state().stopRequested.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(PumpUntil([&] { return m_clock.NowMs() >= until; }, 60000));
  // After the first pass (two minutes after the start) and after the first
  // pass an hour later; not after the ten passes in between.
  EXPECT_EQ(broken.connections(), 2);
  dlg.OnSessionEnd();
  EXPECT_TRUE(dlg.exitPathDone());
}

// The check cycle's passes while the maker's site drips the record, and how
// the download ends: the answer completes, or the program exits during it.
struct DrippingCase {
  const char* name;
  bool answerCompletes;
};

class AdvertPanelDrippingTest : public AdvertPanelWindowTest,
                                public ::testing::WithParamInterface<DrippingCase> {};

TEST_P(AdvertPanelDrippingTest, TheCheckCyclesPassesGoOnWhileTheAdvertDownloads) {
  const DrippingCase& c = GetParam();
  // Long enough that the drip lasts beyond the test.
  test::DrippingMakerServer maker(
      MakerRecord("Dripped offer", std::string(1000, 'x'), "http://shop.example/", ""));
  ASSERT_TRUE(maker.Start());
  m_makerSite = maker.BaseUrl();
  test::StoreSeed seed;
  seed.updateInterval = 5;
  seed.updateMetric = "seconds";
  test::SeedStore(StorePath(), seed);
  // At logon, so that the cycle's refresh is the one that downloads.
  CMonitorDlg& dlg = Started({"ridge-sentinel", "boot"}, true);
  // Each interval wait of a pass is two pauses of 3 s; counted while the
  // record drips.
  std::atomic<int> waitsWhileDripping{0};
  m_clock.SetOnPause([&](uint32_t ms) {
    if (ms == 3000 && maker.dripping()) ++waitsWhileDripping;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  const bool passesWentOn = PumpUntil([&] { return waitsWhileDripping.load() >= 10; }, 8000);
  EXPECT_TRUE(passesWentOn) << "passes held by the download: " << waitsWhileDripping.load() / 2;
  EXPECT_TRUE(maker.dripping());
  // Meanwhile the page is left as it was and nothing is cached.
  const auto pageHasTheRecord = [page = FilePath(kAdvertPageFileName)] {
    std::ifstream in(page);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("Dripped offer") != std::string::npos;
  };
  EXPECT_FALSE(pageHasTheRecord());
  EXPECT_FALSE(RegistryStore(StorePath()).ReadText(kAdvertCacheKey, "M1-V2"));

  if (c.answerCompletes) {
    maker.Finish();
    // A later pass takes the record: cached and shown.
    EXPECT_TRUE(PumpUntil(pageHasTheRecord));
    EXPECT_EQ(RegistryStore(StorePath()).ReadText(kAdvertCacheKey, "M1-V2"),
              std::optional<std::string>("Dripped offer"));
    dlg.show();
    dlg.showMinimized();
    dlg.showNormal();
    EXPECT_TRUE(PumpUntil([&] { return ShownText().find("Dripped offer") != std::string::npos; }));
    // The passes while it dripped started no second download.
    EXPECT_EQ(maker.connections(), 1);
    dlg.OnSessionEnd();
    EXPECT_TRUE(dlg.exitPathDone());
  } else {
    dlg.OnSessionEnd();
    EXPECT_TRUE(dlg.exitPathDone());
    // The exit gave the download up: the transfer ends, nothing is cached.
    EXPECT_TRUE(PumpUntil([&] { return maker.abandoned(); }, 5000));
    maker.Finish();
    m_window.reset();
    EXPECT_FALSE(RegistryStore(StorePath()).ReadText(kAdvertCacheKey, "M1-V2"));
    EXPECT_FALSE(RegistryStore(StorePath()).ReadDword(kAdvertCacheKey, "M1-V1"));
    EXPECT_TRUE(AdvertFiles().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, AdvertPanelDrippingTest,
                         ::testing::Values(DrippingCase{"AnswerCompletes", true},
                                           DrippingCase{"ExitDuringTheDownload", false}),
                         [](const ::testing::TestParamInfo<DrippingCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(AdvertPanelWindowTest, ALinkClickedInThePanelOpensInTheUsersBrowserAndThePanelStays) {
  test::FakeXdgOpen xdgOpen;
  m_maker.SetRecord(MakerRecord("T", "<A href='HTG_QJADVERT_LINK'>go</A>", "http://shop.example/x", ""));
  CMonitorDlg& dlg = Started();
  dlg.show();
  ASSERT_TRUE(PumpUntil([&] { return !dlg.state().firstAdvertLoadPending.load(); }));
  const QUrl shown = Browser().source();
  for (const char* target :
       {"http://shop.example/x", "https://shop.example/y", "file:///etc/passwd", "javascript:alert(1)"})
    emit Browser().anchorClicked(QUrl(QString::fromLatin1(target)));
  ASSERT_TRUE(PumpUntil([&] { return xdgOpen.opened().size() >= 2; }));
  PumpUntil([] { return false; }, 300);
  const auto opened = xdgOpen.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].target, "http://shop.example/x");
  EXPECT_EQ(opened[1].target, "https://shop.example/y");
  EXPECT_EQ(Browser().source(), shown);
  EXPECT_TRUE(dlg.Control(kIdBrowser)->isVisibleTo(&dlg));
}

TEST_F(AdvertPanelWindowTest, PageTextIsSizedAsInAWebBrowser) {
  CMonitorDlg& dlg = Started();
  // The dialog's own font is small; the page's sizes count from medium text.
  Browser().setHtml(QStringLiteral("<FONT size=2>small</FONT><FONT size=3>medium</FONT>"));
  QTextCursor cursor(Browser().document());
  cursor.movePosition(QTextCursor::NextCharacter);
  EXPECT_NEAR(cursor.charFormat().font().pointSizeF(), 10, 0.5) << "size=2";
  cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 6);
  EXPECT_NEAR(cursor.charFormat().font().pointSizeF(), 12, 0.5) << "size=3";
  EXPECT_LT(dlg.font().pointSizeF(), 10);
}

}  // namespace
}  // namespace rs
