// The real program against pages served on loopback: it checks them with its
// check cycle, is ended by SIGTERM, and leaves the statuses the pages deserve
// in the store.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <mutex>

#include "child_process.h"
#include "http_server.h"
#include "machine_wide_lock.h"
#include "temp_folder.h"
#include "window_test_support.h"

namespace rs {
namespace {

using namespace std::chrono_literals;

// Every failing page's host must answer the probe on port 80, or the program
// would go on to its reference hosts, which are public sites in this build.
constexpr const char* kHost = "127.0.0.83";
constexpr int kPort = 80;

constexpr const char* kGoodPage = "<html><head><title>Fine</title></head><body>steady</body></html>";

struct Page {
  const char* path;
  int code;
  const char* body;
  const char* seededStatus;
  const char* expectedStatus;  // nullptr: the "OK" form
};

TEST(EndToEndTest, StatusesInTheStoreAreTheOnesThePagesDeserve) {
  const std::vector<Page> pages = {
      {"/good", 200, kGoodPage, "", nullptr},
      {"/missing", 404, "<html><head><TITLE>404 Not Found</title></head></html>", "", "Page Not Found"},
      // An error answer is no page, whatever its body.
      {"/server-error", 500, "<html><body>Internal error, with a body</body></html>", "", "Page Not Found"},
      {"/empty", 200, "", "OK 07:00:00", "Page Not Found"},
      // A restart keeps only a change; an outage of the last run is forgotten.
      {"/down-last-run", 200, kGoodPage, "SERVER DOWN", nullptr},
      {"/changed", 200, kGoodPage, "CHANGED", "CHANGED"},
  };

  // Another build's run of this test at the same time would share the address.
  const test::MachineWideLock port80{std::filesystem::temp_directory_path() /
                                     "ridge-sentinel-127.0.0.83-port-80.lock"};
  ASSERT_TRUE(port80.held()) << "another run kept " << kHost << ":" << kPort << " for a minute";

  std::mutex mutex;
  std::map<std::string, int> requests;
  test::LoopbackHttpServer server;
  for (const Page& page : pages) {
    server.server().Get(page.path, [&, page](const httplib::Request&, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        ++requests[page.path];
      }
      response.status = page.code;
      response.set_content(page.body, "text/html");
    });
  }
  server.server().Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("root", "text/plain");
  });
  if (!server.Start(kHost, kPort)) GTEST_SKIP() << "cannot listen on " << kHost << ":" << kPort;

  test::TempFolder home;
  const std::filesystem::path config = home / "config";
  const std::filesystem::path store = config / "OrchardGateworks" / "registry.db";
  test::StoreSeed seed{.readTerms = 1, .updateInterval = 1, .updateMetric = "seconds", .sites = {}};
  for (const Page& page : pages)
    seed.sites.push_back({"http://" + std::string(kHost) + page.path, page.seededStatus, {}});
  test::SeedStore(store, seed);

  test::ChildProcess program;
  ASSERT_TRUE(program.Start(RS_PROGRAM, {}, test::OffscreenDesktopEnv(home.path())));

  // The first page read a second time means the first pass is complete.
  const auto end = std::chrono::steady_clock::now() + 60s;
  bool secondPass = false;
  while (!secondPass && std::chrono::steady_clock::now() < end && !program.Wait(50ms)) {
    std::lock_guard lock(mutex);
    secondPass = requests["/good"] >= 2;
  }
  ASSERT_TRUE(secondPass) << program.Describe();

  ASSERT_TRUE(program.Signal(SIGTERM));
  ASSERT_TRUE(program.Wait(30s)) << program.Describe();
  EXPECT_TRUE(program.ExitedWith(0)) << program.Describe();
  server.Stop();

  const test::StoredState stored = test::ReadStore(store);
  ASSERT_EQ(stored.sites.size(), pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const Page& page = pages[i];
    const test::SeedSite& site = stored.sites[i];
    SCOPED_TRACE(page.path);
    EXPECT_EQ(site.address, "http://" + std::string(kHost) + page.path);
    if (page.expectedStatus) {
      EXPECT_EQ(site.status, page.expectedStatus);
    } else {
      EXPECT_EQ(site.status.rfind("OK ", 0), 0u) << site.status;
      EXPECT_EQ(site.status.size(), std::string("OK 00:00:00").size()) << site.status;
    }
  }
  EXPECT_EQ(stored.sites[0].fingerprint.C1, std::string(kGoodPage).size())
      << "the page's fingerprint is kept";
  EXPECT_TRUE(stored.sites[3].fingerprint.IsEmpty()) << "an empty page gives no fingerprint";
}

}  // namespace
}  // namespace rs
