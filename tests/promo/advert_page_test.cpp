#include "promo/advert_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "internet_test_env.h"
#include "maker_server.h"
#include "platform/registry_store.h"
#include "promo/advert_cache.h"
#include "promo/advert_record.h"
#include "promo/page_files.h"
#include "raw_tcp_server.h"
#include "recording_boxes.h"
#include "temp_folder.h"
#include "test_clock.h"

namespace rs {
namespace {

using test::ImageBytes;
using test::MakerRecord;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keeps every address it is sent to and the page file's text at that moment.
class RecordingBrowser final : public AdvertBrowser {
 public:
  void Navigate(const std::string& url) override {
    urls.push_back(url);
    pages.push_back(url.rfind("file://", 0) == 0 ? ReadFile(url.substr(7)) : std::string());
  }
  std::vector<std::string> urls;
  std::vector<std::string> pages;
};

std::string ExpectedPage(const std::string& title, const std::string& image, const std::string& text) {
  std::string page = AdvertPageTemplate();
  page = ReplaceAll(page, "HTG_QJADVERT_TITLE", title);
  page = ReplaceAll(page, "HTG_QJADVERT_TEXT", text);
  return ReplaceAll(page, "HTG_QJADVERT_IMAGE", image);
}

constexpr int64_t kDay = 86400;
constexpr int64_t kStart = 20000 * kDay + 3600;  // 01:00 UTC

class AdvertPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    Reopen();
  }

  // A fresh run on the same store: the program-wide values start again.
  void Reopen() { Reopen(TempDirPlaces{runtime.path().string(), "", getuid()}); }
  void Reopen(const TempDirPlaces& places) {
    panel.reset();
    tempDir = std::make_unique<PrivateTempDir>(places);
    AdvertPanelContext context;
    context.store = &store;
    context.clock = &clock;
    context.boxes = &boxes;
    context.tempDir = tempDir.get();
    context.source.makerSite = makerSite.empty() ? server.BaseUrl() : makerSite;
    context.source.userAgent = "Acme Watch";
    context.source.limits.connectTimeoutSeconds = 5;
    context.source.limits.stallTimeoutSeconds = 5;
    if (overallTimeoutSeconds != 0) context.source.limits.overallTimeoutSeconds = overallTimeoutSeconds;
    context.clubSite = "http://club.example";
    context.isOnline = [this] { return online; };
    panel = std::make_unique<AdvertPanel>(std::move(context));
    firstLoadPending = true;
  }

  void ShowFirst() {
    panel->ShowAdvertInBrowser(1, browser, "http://reseller.example/", firstLoadPending, {});
  }

  std::string Page() const { return ReadFile(panel->advertPagePath()); }

  test::TempFolder home;
  test::TempFolder runtime;
  RegistryStore store{home / "registry.db"};
  test::TestClock clock{kStart};
  test::RecordingBoxes boxes;
  test::MakerServer server;
  std::unique_ptr<PrivateTempDir> tempDir;
  std::unique_ptr<AdvertPanel> panel;
  RecordingBrowser browser;
  std::atomic<bool> firstLoadPending{true};
  bool online = true;
  // The download's time limit when not 0.
  int overallTimeoutSeconds = 0;
  // The maker's site when not `server`.
  std::string makerSite;
};

// Polls until the condition holds, at most timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  for (int waited = 0; !condition(); waited += 10) {
    if (waited >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(AdvertPanelTest, TemplateAndTextsAreExact) {
  const std::string page = AdvertPageTemplate();
  EXPECT_EQ(page.find("<FONT face=Verdana><P align=center> <TABLE cellSpacing=0"), 0u);
  EXPECT_NE(page.find("<TABLE style=\"WIDTH: 517px; HEIGHT: 22px\" cellSpacing=0 cellPadding=0 align=center "
                      "border=0 removeborder>"),
            std::string::npos);
  const size_t title = page.find("HTG_QJADVERT_TITLE");
  const size_t image = page.find("HTG_QJADVERT_IMAGE");
  const size_t text = page.find("HTG_QJADVERT_TEXT");
  EXPECT_LT(title, image);
  EXPECT_LT(image, text);
  EXPECT_EQ(page.find("HTG_QJADVERT_LINK"), std::string::npos);
  EXPECT_EQ(page.rfind("</TABLE></P></FONT>"), page.size() - 19);
  EXPECT_EQ(BuiltInAdvertLink("", "http://club.example", 3), "http://club.example/bronze/3.html");
  EXPECT_EQ(BuiltInAdvertLink("http://r.example/", "http://club.example", 3), "http://r.example/");
  const std::span<const uint8_t> jpeg = BuiltInAdvertImage();
  ASSERT_GT(jpeg.size(), 1000u);
  EXPECT_LT(jpeg.size(), kAdvertMaxBytes);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
}

TEST_F(AdvertPanelTest, FirstRunShowsTheInitialisingPageThenTheDownloadedAdvert) {
  const std::string image = ImageBytes(4500);
  server.PutFile("/img/a.jpg", image);
  server.SetRecord(MakerRecord("Big <I>Sale</I>", "Click <A href='HTG_QJADVERT_LINK'>here</A>",
                               "http://shop.example/", server.BaseUrl() + "/img/a.jpg"));
  ShowFirst();
  EXPECT_FALSE(firstLoadPending.load());
  ASSERT_EQ(browser.urls.size(), 2u);
  EXPECT_EQ(browser.pages[0], kInitialisingPage);
  EXPECT_EQ(browser.urls[0], "file://" + panel->advertPagePath());
  EXPECT_EQ(browser.urls[1], browser.urls[0]);
  // The record's markup comes in as the panel writes it: names in lower
  // case, values in double quotes.
  EXPECT_EQ(browser.pages[1], ExpectedPage("Big <i>Sale</i>", "<BR><IMG SRC='RidgeSentinel_advertimg.jpg'>",
                                           "Click <a href=\"http://shop.example/\">here</a>"));
  EXPECT_EQ(ReadFile(panel->advertImagePath()), image);
  // The files lie side by side in the private folder.
  EXPECT_EQ(panel->advertPagePath(), tempDir->FilePath("RidgeSentinel_advert.html"));
  EXPECT_EQ(panel->advertImagePath(), tempDir->FilePath("RidgeSentinel_advertimg.jpg"));
  EXPECT_EQ(panel->redirectPagePath(), tempDir->FilePath("RidgeSentinel_redirect.html"));
  EXPECT_EQ(panel->AdvertLink(), "http://shop.example/");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].userAgent, "Acme Watch");
  EXPECT_EQ(requests[1].path, "/img/a.jpg");
  EXPECT_EQ(requests[1].userAgent, "Acme Watch");
  EXPECT_EQ(store.ReadDword(kAdvertCacheKey, "M1-V1"), static_cast<uint32_t>(kStart));
  EXPECT_TRUE(boxes.shown.empty());

  // Later showings only show the file again.
  panel->ShowAdvertInBrowser(1, browser, "http://reseller.example/", firstLoadPending, {});
  EXPECT_EQ(browser.urls.size(), 3u);
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(AdvertPanelTest, ASecondStartOnTheSameUtcDaySendsNoRequest) {
  server.SetRecord(MakerRecord("Cached title", "X", "http://shop.example/", ""));
  ShowFirst();
  ASSERT_EQ(server.RequestCount(), 1u);

  clock.Advance((kDay - 3600 - 1) * 1000);  // 23:59:59 of the same day
  Reopen();
  browser.urls.clear();
  browser.pages.clear();
  server.SetRecord(MakerRecord("New title", "X", "http://shop.example/", ""));
  ShowFirst();
  EXPECT_EQ(server.RequestCount(), 1u);
  ASSERT_EQ(browser.urls.size(), 1u);  // no initialising page
  EXPECT_EQ(browser.pages[0], ExpectedPage("Cached title", "", "X"));

  // A second later it is the next day.
  clock.Advance(1000);
  EXPECT_TRUE(panel->RefreshAdvertPage(1, nullptr, "", true, {}));
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(Page(), ExpectedPage("New title", "", "X"));
}

TEST_F(AdvertPanelTest, ForceDownloadsAgainAndIsReset) {
  server.SetRecord(MakerRecord("One", "X", "http://shop.example/", ""));
  ShowFirst();
  ASSERT_TRUE(store.WriteDword(kAdvertCacheKey, "Force", 1));
  server.SetRecord(MakerRecord("Two", "X", "http://shop.example/", ""));
  EXPECT_TRUE(panel->RefreshAdvertPage(1, nullptr, "", true, {}));
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(store.ReadDword(kAdvertCacheKey, "Force"), 0u);
  EXPECT_EQ(Page(), ExpectedPage("Two", "", "X"));
  // Reset: the same day brings no third request.
  EXPECT_FALSE(panel->RefreshAdvertPage(1, nullptr, "", true, {}));
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST_F(AdvertPanelTest, ARecordWithAnEmptyLinkShowsTheBuiltInAdvert) {
  server.PutFile("/img/a.jpg", ImageBytes(4500));
  server.SetRecord(MakerRecord("Title", "Text", "", server.BaseUrl() + "/img/a.jpg"));
  ShowFirst();
  EXPECT_EQ(Page(), ExpectedPage("Get Your FREE Gift", "<BR><IMG SRC='RidgeSentinel_advertimg.jpg'>",
                                 std::string(kBuiltInAdvertText)));
  const std::span<const uint8_t> builtIn = BuiltInAdvertImage();
  EXPECT_EQ(ReadFile(panel->advertImagePath()), std::string(builtIn.begin(), builtIn.end()));
}

TEST_F(AdvertPanelTest, ARecordWhosePageWouldOutgrowThePanelShowsTheBuiltInAdvert) {
  // Each of the text's links takes the record's long link.
  const std::string link = "http://shop.example/" + std::string(200, 'l');
  std::string text;
  for (int i = 0; i < 400; ++i) text += "<a href='HTG_QJADVERT_LINK'>x</a>";
  server.SetRecord(MakerRecord("Title", text, link, ""));
  ShowFirst();
  EXPECT_EQ(Page(), ExpectedPage("Get Your FREE Gift", "<BR><IMG SRC='RidgeSentinel_advertimg.jpg'>",
                                 std::string(kBuiltInAdvertText)));
}

TEST_F(AdvertPanelTest, UnreachableMakerLeavesTheCacheAsItWas) {
  server.SetRecord(MakerRecord("Cached", "X", "http://shop.example/", ""));
  ShowFirst();
  ASSERT_TRUE(store.WriteDword(kAdvertCacheKey, "Force", 1));
  // The next run finds no server.
  const int unused = test::UnusedLoopbackPort();
  panel.reset();
  AdvertPanelContext context;
  context.store = &store;
  context.clock = &clock;
  context.boxes = &boxes;
  context.tempDir = tempDir.get();
  context.source.makerSite = "http://127.0.0.1:" + std::to_string(unused);
  context.source.limits.connectTimeoutSeconds = 5;
  panel = std::make_unique<AdvertPanel>(std::move(context));
  firstLoadPending = true;
  ShowFirst();
  EXPECT_EQ(Page(), ExpectedPage("Cached", "", "X"));
  EXPECT_EQ(store.ReadDword(kAdvertCacheKey, "Force"), 1u);
  EXPECT_EQ(store.ReadDword(kAdvertCacheKey, "M1-V1"), static_cast<uint32_t>(kStart));
  EXPECT_EQ(store.ReadText(kAdvertCacheKey, "M1-V2"), "Cached");
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(AdvertPanelTest, OfflineOrRefreshNotAllowedBuildsFromTheCacheOrTheBuiltInAdvert) {
  online = false;
  ShowFirst();
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(Page(), ExpectedPage("Get Your FREE Gift", "<BR><IMG SRC='RidgeSentinel_advertimg.jpg'>",
                                 std::string(kBuiltInAdvertText)));
  // The built-in title and text carry no link placeholder, so the link goes nowhere.
  online = true;
  Reopen();
  firstLoadPending = false;  // a start at logon
  ShowFirst();
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(AdvertPanelTest, WithoutABrowserAFailedRefreshLeavesThePageAlone) {
  server.SetRecord("no record here");
  EXPECT_FALSE(panel->RefreshAdvertPage(1, nullptr, "", true, {}));
  EXPECT_EQ(Page(), "<missing>");
  EXPECT_TRUE(browser.urls.empty());
}

TEST_F(AdvertPanelTest, NegativeResellerNumberBecomesOne) {
  server.SetRecord(MakerRecord("T", "X", "L", ""));
  EXPECT_TRUE(panel->RefreshAdvertPage(-5, nullptr, "", true, {}));
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].query, "1");
  EXPECT_TRUE(store.ReadText(kAdvertCacheKey, "M1-V2"));
}

TEST_F(AdvertPanelTest, DeleteAdvertFilesRemovesTheThreeFilesAndWritesNoMore) {
  server.PutFile("/img/a.jpg", ImageBytes(4500));
  server.SetRecord(MakerRecord("T", "X", "L", server.BaseUrl() + "/img/a.jpg"));
  ShowFirst();
  const std::string page = panel->advertPagePath(), image = panel->advertImagePath(),
                    redirect = panel->redirectPagePath();
  std::ofstream(redirect) << "redirect";
  panel->DeleteAdvertFiles();
  for (const std::string& path : {page, image, redirect}) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(panel->advertPagePath(), "");
  EXPECT_EQ(panel->redirectPagePath(), "");
  clock.Advance(kDay * 1000);
  EXPECT_FALSE(panel->RefreshAdvertPage(1, nullptr, "", true, {}));
  panel->ShowAdvertInBrowser(1, browser, "", firstLoadPending, {});
  EXPECT_FALSE(std::filesystem::exists(page));
  // Deleting twice, or with nothing written, is no error.
  panel->DeleteAdvertFiles();
}

TEST_F(AdvertPanelTest, AnImageThatCannotBeWrittenLeavesThePreviousPage) {
  server.PutFile("/img/a.jpg", ImageBytes(4500));
  server.SetRecord(MakerRecord("One", "X", "L", ""));
  ShowFirst();
  const std::string before = Page();
  // A folder where the image file should be: the write fails.
  const std::string imagePath = tempDir->FilePath(kAdvertImageFileName);
  std::filesystem::create_directory(imagePath);
  ASSERT_TRUE(store.WriteDword(kAdvertCacheKey, "Force", 1));
  server.SetRecord(MakerRecord("Two", "X", "L", server.BaseUrl() + "/img/a.jpg"));
  EXPECT_FALSE(panel->RefreshAdvertPage(1, nullptr, "", true, {}));
  EXPECT_EQ(Page(), before);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Failed to write file " + imagePath);
  std::filesystem::remove(imagePath);
}

TEST_F(AdvertPanelTest, AFolderTakenOverWhileRunningIsNeitherWrittenNorShown) {
  server.SetRecord(MakerRecord("Ours", "X", "http://shop.example/", ""));
  ShowFirst();
  const std::filesystem::path folder = runtime / "ridge-sentinel";
  ASSERT_EQ(panel->advertPagePath(), (folder / kAdvertPageFileName).string());
  // A cleaner of old files deletes the folder; another user takes its name
  // and puts a page of theirs where ours was.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0777);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
  const std::string theirs = (folder / kAdvertPageFileName).string();
  std::ofstream(theirs) << "their page";

  // Shown again, the panel shows our page, written again in a folder of ours.
  browser.urls.clear();
  browser.pages.clear();
  panel->ShowAdvertInBrowser(1, browser, "", firstLoadPending, {});
  ASSERT_EQ(browser.urls.size(), 1u);
  EXPECT_NE(browser.urls[0], "file://" + theirs);
  EXPECT_EQ(browser.pages[0], ExpectedPage("Ours", "", "X"));
  EXPECT_EQ(browser.urls[0], "file://" + panel->advertPagePath());

  // The check cycle's build of the next day goes there too.
  clock.Advance(kDay * 1000);
  server.PutFile("/img/a.jpg", ImageBytes(4500));
  server.SetRecord(MakerRecord("Next", "X", "http://shop.example/", server.BaseUrl() + "/img/a.jpg"));
  ASSERT_TRUE(panel->RefreshAdvertPage(1, nullptr, "", true, {}));
  EXPECT_EQ(Page(), ExpectedPage("Next", "<BR><IMG SRC='RidgeSentinel_advertimg.jpg'>", "X"));
  EXPECT_EQ(std::filesystem::path(panel->advertImagePath()).parent_path(),
            std::filesystem::path(panel->advertPagePath()).parent_path());

  // Their folder holds their page alone, also after the exit's removals.
  panel->DeleteAdvertFiles();
  EXPECT_EQ(ReadFile(theirs), "their page");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
            1);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(AdvertPanelTest, WithoutAPrivateFolderTheMessageNamesTheFolderAndWhy) {
  // $TMPDIR names a plain file, and no folder made elsewhere is the user's.
  const std::filesystem::path notAFolder = home / "not-a-folder";
  std::ofstream(notAFolder) << "x";
  Reopen(TempDirPlaces{"", notAFolder.string(), getuid() + 1});
  server.SetRecord(MakerRecord("T", "X", "L", ""));
  ShowFirst();
  ASSERT_FALSE(boxes.shown.empty());
  for (const auto& shown : boxes.shown) {
    EXPECT_EQ(shown.text.rfind("Failed to write file RidgeSentinel_", 0), 0u) << shown.text;
    EXPECT_NE(shown.text.find(notAFolder.string() + "/ridge-sentinel-XXXXXX (Not a directory)"),
              std::string::npos)
        << shown.text;
  }
  EXPECT_TRUE(browser.urls.empty());
}

TEST_F(AdvertPanelTest, TheExitDuringADownloadsPumpRemovesTheFilesWhenTheBuildEnds) {
  server.SetRecord(MakerRecord("T", "X", "L", ""), 600);
  // The pump stands for the window's events: the close arrives during it.
  class ClosingPump final : public MessagePump {
   public:
    explicit ClosingPump(AdvertPanel& panel) : m_panel(panel) {}
    bool PumpMessages() override {
      if (!m_closed) {
        m_closed = true;
        m_pagePath = m_panel.advertPagePath();
        m_panel.DeleteAdvertFiles();
      }
      return false;
    }
    std::string m_pagePath;

   private:
    AdvertPanel& m_panel;
    bool m_closed = false;
  } pump(*panel);
  DownloadWait wait;
  wait.pump = &pump;
  panel->ShowAdvertInBrowser(1, browser, "", firstLoadPending, wait);
  ASSERT_FALSE(pump.m_pagePath.empty());
  EXPECT_FALSE(std::filesystem::exists(pump.m_pagePath));
  EXPECT_EQ(panel->advertPagePath(), "");
  EXPECT_FALSE(store.ReadText(kAdvertCacheKey, "M1-V2"));
}

TEST_F(AdvertPanelTest, BuildsOfTwoThreadsNeverOverlap) {
  server.SetRecord(MakerRecord("T", "X", "L", ""), 300);
  // Every refresh is due: each is for a reseller number of its own. The
  // server is slow, so without the lock the downloads would overlap.
  auto run = [&](int first) {
    for (int n = first; n < first + 6; n += 2) {
      DownloadWait wait;
      wait.giveUp = [] { return false; };
      EXPECT_TRUE(panel->RefreshAdvertPage(n, nullptr, "", true, wait));
    }
  };
  std::thread a(run, 1), b(run, 2);
  a.join();
  b.join();
  EXPECT_EQ(Page(), ExpectedPage("T", "", "X"));
  // The server saw the record requests one after another.
  EXPECT_EQ(server.RequestCount(), 6u);
  EXPECT_EQ(server.MostAtOnce(), 1);
}

TEST_F(AdvertPanelTest, ACachedImageWithAMissingChunkShowsTheAdvertWithoutItsImage) {
  AdvertState cached;
  cached.title = "Cached";
  cached.text = "X";
  cached.link = "http://shop.example/";
  cached.imageUrl = "http://img.example/a.jpg";
  cached.hasAdvertImage = true;
  cached.advertImage.assign(4500, 7);
  SaveAdvertCache(store, 1, cached, kStart);
  ASSERT_TRUE(store.DeleteValue(kAdvertCacheKey, "M1-IMG01"));
  ShowFirst();  // the same day: from the cache
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(Page(), ExpectedPage("Cached", "", "X"));
  EXPECT_EQ(ReadFile(panel->advertImagePath()), "<missing>");
}

TEST_F(AdvertPanelTest, TheUiThreadKeepsPumpingWhileTheCheckCyclesBuildHoldsTheLock) {
  server.SetRecord(MakerRecord("T", "X", "L", ""), 700);
  std::thread cycle([&] {
    DownloadWait wait;
    wait.giveUp = [] { return false; };
    panel->RefreshAdvertPage(1, nullptr, "", true, wait);
  });
  // Wait until the cycle's download is under way, then build on "the UI thread".
  for (int i = 0; i < 400 && server.RequestCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.RequestCount(), 1u);
  class CountingPump final : public MessagePump {
   public:
    bool PumpMessages() override {
      ++calls;
      return true;
    }
    int calls = 0;
  } pump;
  DownloadWait wait;
  wait.pump = &pump;
  panel->ShowAdvertInBrowser(1, browser, "", firstLoadPending, wait);
  cycle.join();
  EXPECT_GE(pump.calls, 5) << "the wait for the other build dispatches events";
  // The cycle's advert is shown; the UI's build found it downloaded today.
  EXPECT_EQ(server.RequestCount(), 1u);
  ASSERT_FALSE(browser.pages.empty());
  EXPECT_EQ(browser.pages.back(), ExpectedPage("T", "", "X"));
}

TEST_F(AdvertPanelTest, AFailedDownloadIsTriedAgainOnlyAfterAnHour) {
  // A maker's site slower than the download's time limit, as one that drips
  // its answer is.
  overallTimeoutSeconds = 1;
  Reopen();
  server.SetRecord(MakerRecord("T", "X", "http://shop.example/", ""), 1500);
  EXPECT_FALSE(panel->RefreshAdvertPage(1, nullptr, "", true, {}));
  ASSERT_EQ(server.RequestCount(), 1u);

  // The site is well again, but the passes of the next hour do not ask it.
  server.SetRecord(MakerRecord("Back", "X", "http://shop.example/", ""));
  for (const int64_t seconds : {5, 60, 3500}) {
    clock.Advance(seconds * 1000);
    EXPECT_FALSE(panel->RefreshAdvertPage(1, nullptr, "", true, {})) << clock.NowMs();
  }
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(Page(), "<missing>");

  clock.Advance(40 * 1000);
  EXPECT_TRUE(panel->RefreshAdvertPage(1, nullptr, "", true, {}));
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(Page(), ExpectedPage("Back", "", "X"));
}

TEST_F(AdvertPanelTest, AStopDuringTheImageDownloadCachesNothing) {
  // The image arrives only after the stop; the record at once.
  server.PutFile("/img/a.jpg", ImageBytes(3000), 1500);
  server.SetRecord(MakerRecord("T", "X", "http://shop.example/", server.BaseUrl() + "/img/a.jpg"));
  DownloadWait stopping;
  stopping.giveUp = [&] { return server.RequestCount() >= 2; };
  EXPECT_FALSE(panel->RefreshAdvertPage(1, nullptr, "", true, stopping));
  ASSERT_EQ(server.RequestCount(), 2u);
  EXPECT_FALSE(store.ReadText(kAdvertCacheKey, "M1-V2"));
  EXPECT_FALSE(store.ReadText(kAdvertCacheKey, "M1-V5"));
  EXPECT_FALSE(store.ReadDword(kAdvertCacheKey, "M1-V1"));

  // The next try, an hour on, fetches the image with the record.
  clock.Advance(kAdvertRetryAfterFailureSeconds * 1000);
  EXPECT_TRUE(panel->RefreshAdvertPage(1, nullptr, "", true, {}));
  EXPECT_EQ(server.RequestCount(), 4u);
  EXPECT_EQ(store.ReadDword(kAdvertCacheKey, "M1-V6"), 1u);
  EXPECT_EQ(store.ReadDword(kAdvertCacheKey, "M1-IMGSZ"), 3000u);
}

// The maker's site drips the record: the check cycle's refresh starts the
// download and returns, and a later one takes the record.
class AdvertPanelDrippingTest : public AdvertPanelTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(maker.Start());
    makerSite = maker.BaseUrl();
    AdvertPanelTest::SetUp();
  }

 public:
  using AdvertPanelTest::panel;
  // The check cycle's refresh after a pass of 6 seconds.
  bool NextPass() {
    clock.Advance(6000);
    DownloadWait wait;
    wait.giveUp = [this] { return stop.load(); };
    return panel->RefreshAdvertPageInBackground(1, "", wait);
  }

  test::DrippingMakerServer maker{MakerRecord("Later", std::string(1000, 'x'), "http://shop.example/", "")};
  std::atomic<bool> stop{false};
};

TEST_F(AdvertPanelDrippingTest, TheCheckCyclesRefreshLeavesTheDownloadInTheBackgroundAndALaterOneTakesIt) {
  EXPECT_FALSE(NextPass());
  ASSERT_TRUE(WaitUntil([&] { return maker.dripping(); }));
  // Passes while it drips: each returns with the page as it was, and none
  // asks the maker again.
  for (int pass = 0; pass < 5; ++pass) EXPECT_FALSE(NextPass());
  EXPECT_TRUE(maker.dripping());
  EXPECT_EQ(Page(), "<missing>");
  EXPECT_FALSE(store.ReadText(kAdvertCacheKey, "M1-V2"));

  maker.Finish();
  ASSERT_TRUE(WaitUntil([&] { return NextPass(); }));
  EXPECT_EQ(Page(), ExpectedPage("Later", "", std::string(1000, 'x')));
  EXPECT_EQ(store.ReadText(kAdvertCacheKey, "M1-V2"), std::optional<std::string>("Later"));
  EXPECT_EQ(store.ReadDword(kAdvertCacheKey, "M1-V1"), static_cast<uint32_t>(clock.NowSeconds()));
  EXPECT_EQ(panel->AdvertLink(), "http://shop.example/");
  // Once a day: the next passes leave the page alone.
  EXPECT_FALSE(NextPass());
  EXPECT_EQ(maker.connections(), 1);
}

// What gives a download in the background up: the check cycle's stop, the
// exit's removal of the files, the end of the panel.
struct GiveUpCase {
  const char* name;
  std::function<void(AdvertPanelDrippingTest&)> giveUp;
};

class AdvertPanelGiveUpTest : public AdvertPanelDrippingTest,
                              public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(AdvertPanelGiveUpTest, AGivenUpDownloadEndsItsTransferAndCachesNothing) {
  EXPECT_FALSE(NextPass());
  ASSERT_TRUE(WaitUntil([&] { return maker.dripping(); }));
  GetParam().giveUp(*this);
  // The worker hangs up on the maker (for the panel's end, before the
  // panel is gone).
  EXPECT_TRUE(WaitUntil([&] { return maker.abandoned(); }, 3000));
  maker.Finish();
  if (panel) {
    for (int pass = 0; pass < 3; ++pass) EXPECT_FALSE(NextPass());
  }
  EXPECT_FALSE(store.ReadText(kAdvertCacheKey, "M1-V2"));
  EXPECT_FALSE(store.ReadDword(kAdvertCacheKey, "M1-V1"));
  EXPECT_EQ(maker.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AdvertPanelGiveUpTest,
    ::testing::Values(GiveUpCase{"Stop",
                                 [](AdvertPanelDrippingTest& test) {
                                   test.stop = true;
                                   EXPECT_FALSE(test.NextPass());
                                 }},
                      GiveUpCase{"Exit",
                                 [](AdvertPanelDrippingTest& test) { test.panel->DeleteAdvertFiles(); }},
                      GiveUpCase{"PanelEnds",
                                 [](AdvertPanelDrippingTest& test) {
                                   test.panel.reset();
                                   // The worker had ended: the maker sees the hang-up at once.
                                   EXPECT_TRUE(WaitUntil([&] { return test.maker.abandoned(); }, 1000));
                                 }}),
    [](const ::testing::TestParamInfo<GiveUpCase>& info) { return std::string(info.param.name); });

TEST_F(AdvertPanelDrippingTest, TheUiThreadsFirstBuildWaitsForTheDownloadInTheBackground) {
  EXPECT_FALSE(NextPass());
  ASSERT_TRUE(WaitUntil([&] { return maker.dripping(); }));
  // The window is shown now: the UI thread waits for the download with its
  // events flowing; the check cycle's refresh meanwhile does not wait for it.
  std::thread cycle;
  std::atomic<bool> cycleReturned{false};
  class Pump final : public MessagePump {
   public:
    explicit Pump(std::function<void(int)> onPump) : m_onPump(std::move(onPump)) {}
    bool PumpMessages() override {
      m_onPump(++m_calls);
      return true;
    }

   private:
    std::function<void(int)> m_onPump;
    int m_calls = 0;
  } pump([&](int calls) {
    if (calls == 2)
      cycle = std::thread([&] {
        EXPECT_FALSE(NextPass());
        cycleReturned = true;
      });
    if (calls == 15) maker.Finish();
  });
  DownloadWait wait;
  wait.pump = &pump;
  panel->ShowAdvertInBrowser(1, browser, "", firstLoadPending, wait);
  const bool returnedDuringTheDownload = cycleReturned.load();
  cycle.join();
  EXPECT_TRUE(returnedDuringTheDownload);
  ASSERT_EQ(browser.pages.size(), 2u);
  EXPECT_EQ(browser.pages[0], kInitialisingPage);
  EXPECT_EQ(browser.pages[1], ExpectedPage("Later", "", std::string(1000, 'x')));
  EXPECT_EQ(store.ReadText(kAdvertCacheKey, "M1-V2"), std::optional<std::string>("Later"));
  EXPECT_EQ(maker.connections(), 1);
}

}  // namespace
}  // namespace rs
