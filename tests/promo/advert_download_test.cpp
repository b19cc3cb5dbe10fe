/*
 * Runs the advert download end to end over real HTTP, with a new loopback server started for each
 * test. A test scripts the server's record and image files, calls DownloadAdvert or the
 * lower-level RunDownload and FetchBody, then checks the AdvertState and often the requests the
 * server counted. Several tests first fill the state with an old advert, so that a state left
 * alone can be told from one that was cleared. The last tests cover waiting: pumping events,
 * giving up, time limits, and a stop between the record and its image.
 */
#include "promo/advert_download.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internet_test_env.h"
#include "maker_server.h"
#include "promo/advert_record.h"
#include "raw_tcp_server.h"

namespace rs {
namespace {

using test::ImageBytes;
using test::MakerRecord;

// The two short limits keep a test from hanging on a server that fails to answer. The overall
// limit stays at its default. Tests that need a long silence raise stallTimeoutSeconds themselves.
AdvertSource SourceFor(const test::MakerServer& server) {
  AdvertSource source;
  source.makerSite = server.BaseUrl();
  source.userAgent = "Acme Watch";
  source.limits.connectTimeoutSeconds = 5;
  source.limits.stallTimeoutSeconds = 5;
  return source;
}

class CountingPump final : public MessagePump {
 public:
  // Returns true for the first quitAfter calls and false from then on. With quitAfter 1, the first
  // call returns true and the second false; the default is too large to be reached in a test.
  bool PumpMessages() override {
    ++calls;
    return calls <= quitAfter;
  }
  std::atomic<int> calls{0};
  int quitAfter = 1 << 30;
};

class AdvertDownload : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test goes on with a server that
  // did not start.
  void SetUp() override { ASSERT_TRUE(server.Start()); }
  test::MakerServer server;
  AdvertState state;
};

TEST_F(AdvertDownload, RecordAddressCarriesTheResellerNumber) {
  EXPECT_EQ(AdvertRecordUrl("http://maker.example", 1), "http://maker.example/qj/vpagetad.php?m=1");
  EXPECT_EQ(AdvertRecordUrl("http://maker.example", 4321), "http://maker.example/qj/vpagetad.php?m=4321");
}

TEST_F(AdvertDownload, RequestCarriesTheProductTitleAndAsksPastCaches) {
  server.SetRecord(MakerRecord("T", "X", "L", ""));
  ASSERT_TRUE(DownloadAdvert(SourceFor(server), 7, DownloadWait{}, state));
  const auto requests = server.Requests();
  // Must be an ASSERT: the lines below index requests[0], which does not exist if nothing arrived.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/qj/vpagetad.php");
  // The server reports the bare value of m, not the whole "m=7".
  EXPECT_EQ(requests[0].query, "7");
  EXPECT_EQ(requests[0].userAgent, "Acme Watch");
  EXPECT_EQ(requests[0].pragma, "no-cache");
  EXPECT_EQ(requests[0].cacheControl, "no-cache");
}

TEST_F(AdvertDownload, FillsTheStateFromTheRecordAndFetchesItsImage) {
  const std::string image = ImageBytes(4500);
  server.PutFile("/img/offer.jpg", image);
  const std::string imageUrl = server.BaseUrl() + "/img/offer.jpg";
  server.SetRecord(MakerRecord("Big Sale", "<B>now</B>", "http://shop.example/", imageUrl, "nine"));
  ASSERT_TRUE(DownloadAdvert(SourceFor(server), 1, DownloadWait{}, state));
  EXPECT_EQ(state.title, "Big Sale");
  EXPECT_EQ(state.text, "<B>now</B>");
  EXPECT_EQ(state.link, "http://shop.example/");
  EXPECT_EQ(state.imageUrl, imageUrl);
  EXPECT_EQ(state.line(5), "five");
  EXPECT_EQ(state.line(9), "nine");
  EXPECT_TRUE(state.hasAdvertImage);
  EXPECT_EQ(std::string(state.advertImage.begin(), state.advertImage.end()), image);
}

// The old title and image are planted first, so a download that wrote to the state before finding
// the mark missing would be caught.
TEST_F(AdvertDownload, AnswerWithoutTheMarkChangesNothing) {
  state.title = "cached";
  state.imageUrl = "http://old.example/a.jpg";
  state.advertImage = {1, 2, 3};
  state.hasAdvertImage = true;
  server.SetRecord("Title\r\nText\r\nLink\r\n");
  EXPECT_FALSE(DownloadAdvert(SourceFor(server), 1, DownloadWait{}, state));
  EXPECT_EQ(state.title, "cached");
  EXPECT_EQ(state.advertImage.size(), 3u);
  EXPECT_TRUE(state.hasAdvertImage);
}

TEST_F(AdvertDownload, UnreachableMakerChangesNothing) {
  AdvertSource source = SourceFor(server);
  source.makerSite = "http://127.0.0.1:" + std::to_string(test::UnusedLoopbackPort());
  state.title = "cached";
  EXPECT_FALSE(DownloadAdvert(source, 1, DownloadWait{}, state));
  EXPECT_EQ(state.title, "cached");
}

// One image address and size, with whether the image must end up in the state.
struct ImageCase {
  const char* name;
  std::string path;  // on the server, also the address's end
  size_t size;
  bool kept;
};

class AdvertDownloadImage : public AdvertDownload, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(AdvertDownloadImage, ImageRules) {
  const ImageCase& c = GetParam();
  // Stores the file without its query, so "/a.jpg?x=1" is served from "/a.jpg". That image could
  // be fetched, and the case therefore turns on how the address ends. Without a '?', find returns
  // npos and substr keeps the whole path.
  server.PutFile(c.path.substr(0, c.path.find('?')), ImageBytes(c.size));
  const std::string imageUrl = server.BaseUrl() + c.path;
  server.SetRecord(MakerRecord("T", "X", "L", imageUrl));
  // Three bytes match no case's size, so an old image wrongly left in place shows up in the size
  // check.
  state.advertImage = {9, 9, 9};
  state.hasAdvertImage = true;
  // A rejected image does not make the download fail: the result is true in every case, and the
  // old image goes.
  ASSERT_TRUE(DownloadAdvert(SourceFor(server), 1, DownloadWait{}, state));
  EXPECT_EQ(state.imageUrl, imageUrl);  // whatever became of the image
  EXPECT_EQ(state.hasAdvertImage, c.kept);
  EXPECT_EQ(state.advertImageSize(), c.kept ? c.size : 0u);
}

// The ending must be .jpg in either case, and the size at least 100 bytes and below
// kAdvertMaxBytes. A body of exactly kAdvertMaxBytes is refused because reading stops there: by
// its length it cannot be told from a longer one cut short.
INSTANTIATE_TEST_SUITE_P(
    Rules, AdvertDownloadImage,
    ::testing::Values(ImageCase{"Jpg", "/a.jpg", 5000, true}, ImageCase{"CapitalJpg", "/A.JPG", 5000, true},
                      ImageCase{"Jpeg", "/a.jpeg", 5000, false},
                      ImageCase{"QueryAfterJpg", "/a.jpg?x=1", 5000, false},
                      ImageCase{"Png", "/a.png", 5000, false}, ImageCase{"Exactly100", "/a.jpg", 100, true},
                      ImageCase{"Below100", "/a.jpg", 99, false}, ImageCase{"Empty", "/a.jpg", 0, false},
                      ImageCase{"JustBelowTheLimit", "/a.jpg", kAdvertMaxBytes - 1, true},
                      ImageCase{"AtTheLimit", "/a.jpg", kAdvertMaxBytes, false},
                      ImageCase{"BeyondTheLimit", "/a.jpg", 3 * kAdvertMaxBytes, false}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// The server offers 3000 bytes while the state holds four, so a needless second download would
// change both the image and the request count.
TEST_F(AdvertDownload, UnchangedImageAddressKeepsTheImageWithoutASecondDownload) {
  const std::string imageUrl = server.BaseUrl() + "/img/offer.jpg";
  server.PutFile("/img/offer.jpg", ImageBytes(3000, 'x'));
  server.SetRecord(MakerRecord("New title", "X", "L", imageUrl));
  state.imageUrl = imageUrl;
  state.advertImage = {1, 2, 3, 4};
  state.hasAdvertImage = true;
  ASSERT_TRUE(DownloadAdvert(SourceFor(server), 1, DownloadWait{}, state));
  EXPECT_EQ(state.title, "New title");
  EXPECT_EQ(state.advertImage, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(AdvertDownload, EmptyImageAddressDropsTheOldImage) {
  server.SetRecord(MakerRecord("T", "X", "L", ""));
  state.imageUrl = "http://old.example/a.jpg";
  state.advertImage = {1, 2, 3};
  state.hasAdvertImage = true;
  ASSERT_TRUE(DownloadAdvert(SourceFor(server), 1, DownloadWait{}, state));
  EXPECT_FALSE(state.hasAdvertImage);
  EXPECT_EQ(state.advertImageSize(), 0u);
  EXPECT_EQ(state.imageUrl, "");
  EXPECT_EQ(server.RequestCount(), 1u);
}

// An overlong body is cut at the limit and still returned; it is not treated as a failure.
TEST_F(AdvertDownload, OnlyTheFirst24576BytesAreRead) {
  std::string record = MakerRecord("T", "X", "L", "");
  const std::string body = record + std::string(100000, 'z');
  server.SetRecord(body);
  EXPECT_EQ(FetchBody(server.BaseUrl() + "/qj/vpagetad.php?m=1", "ua", InternetLimits{}),
            body.substr(0, kAdvertMaxBytes));
}

// A refused scheme yields the empty string, which is also what a failed download gives.
TEST_F(AdvertDownload, OnlyHttpAndHttpsAreFetched) {
  EXPECT_EQ(FetchBody("file:///etc/hostname", "ua", InternetLimits{}), "");
  EXPECT_EQ(FetchBody("ftp://127.0.0.1/", "ua", InternetLimits{}), "");
}

TEST_F(AdvertDownload, TheCallerPumpsEvery200MsAndShowsTheWaitCursor) {
  server.SetRecord(MakerRecord("T", "X", "L", ""), 900);
  CountingPump pump;
  std::vector<bool> cursor;
  DownloadWait wait;
  wait.pump = &pump;
  wait.waitCursor = [&](bool on) { cursor.push_back(on); };
  ASSERT_TRUE(DownloadAdvert(SourceFor(server), 1, wait, state));
  // An answer held back for 900 ms spans about four waits of 200 ms; 3 to 6 leaves room for a slow
  // machine.
  EXPECT_GE(pump.calls.load(), 3);
  EXPECT_LE(pump.calls.load(), 6);
  // The record names no image, so there is a single download and one on/off pair.
  EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
}

TEST_F(AdvertDownload, AQuittingPumpGivesTheDownloadUp) {
  // The server stays silent far beyond the test's patience.
  test::RawTcpServer silent(test::AnswerThen("", test::AfterAnswer::Silence));
  ASSERT_TRUE(silent.Start());
  AdvertSource source = SourceFor(server);
  source.makerSite = silent.BaseUrl();
  // With a 60-second stall limit, only the pump's false can end the wait within the 8 seconds
  // checked below.
  source.limits.stallTimeoutSeconds = 60;
  CountingPump pump;
  pump.quitAfter = 1;
  DownloadWait wait;
  wait.pump = &pump;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(DownloadAdvert(source, 1, wait, state));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(AdvertDownload, AStopGivesTheDownloadUpAndSoDoesTheOverallTimeOut) {
  test::RawTcpServer silent(test::AnswerThen("", test::AfterAnswer::Silence));
  ASSERT_TRUE(silent.Start());
  AdvertSource source = SourceFor(server);
  source.makerSite = silent.BaseUrl();
  source.limits.stallTimeoutSeconds = 60;
  std::atomic<bool> stop{false};
  DownloadWait wait;
  wait.giveUp = [&] { return stop.load(); };
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stop = true;
  });
  // No value means given up, whereas an empty string means failed. This has to be an EXPECT: an
  // ASSERT would return before the join and destroy a running thread, which ends the program.
  EXPECT_FALSE(RunDownload(source, silent.BaseUrl() + "/", wait).has_value()) << "given up";
  stopper.join();

  // One second is far below the 60-second stall limit, so the overall limit is what ends this
  // download.
  source.limits.overallTimeoutSeconds = 1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunDownload(source, silent.BaseUrl() + "/", DownloadWait{}), std::optional<std::string>(""))
      << "failed";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST_F(AdvertDownload, AStopDuringTheImageDownloadLeavesTheStateAsItWas) {
  // The image arrives only after the stop; the record at once.
  server.PutFile("/img/new.jpg", ImageBytes(3000), 1500);
  server.SetRecord(MakerRecord("New title", "X", "L", server.BaseUrl() + "/img/new.jpg"));
  state.title = "cached";
  state.imageUrl = "http://old.example/a.jpg";
  state.advertImage = {1, 2, 3};
  state.hasAdvertImage = true;
  DownloadWait wait;
  // Once the record is in, the image download is under way: stop then.
  wait.giveUp = [&] { return server.RequestCount() >= 2; };
  EXPECT_FALSE(DownloadAdvert(SourceFor(server), 1, wait, state));
  EXPECT_EQ(server.RequestCount(), 2u);
  // The record had already arrived with its new title, so the old one here shows that nothing is
  // stored until the image is settled too.
  EXPECT_EQ(state.title, "cached");
  EXPECT_EQ(state.imageUrl, "http://old.example/a.jpg");
  EXPECT_EQ(state.advertImage, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(state.hasAdvertImage);
}

}  // namespace
}  // namespace rs
