// `ridge-sentinel --test-filter ADDRESS` run as a program without a display,
// against pages on loopback and a store with filtered rows.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "child_process.h"
#include "engine/site_list.h"
#include "http_server.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"
#include "temp_folder.h"

namespace rs {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage =
    "<html><head><title>Prices</title></head><body>\n"
    "<div id=\"clock\">12:00:07</div>\n"
    "<div id=\"main\"><h1>Prices</h1><p>Apples 3</p><p>Updated 2 minutes ago</p>"
    "<div class=\"advert\">Buy now</div><p>Pears 4</p></div>\n"
    "</body></html>";

TEST(TestFilterCommand, PrintsTheTextTheRowsFiltersLeaveOrNamesWhatStoppedIt) {
  test::TempFolder home;
  test::LoopbackHttpServer server;
  server.server().Get("/page", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kPage, "text/html");
  });
  server.server().Get("/gone", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("<p>gone</p>", "text/html");
  });
  ASSERT_TRUE(server.Start());
  const std::string page = server.BaseUrl() + "/page";
  const std::string gone = server.BaseUrl() + "/gone";
  // The same page under a second address, read whole.
  const std::string whole = server.BaseUrl() + "/page?whole";
  const std::string broken = server.BaseUrl() + "/page?broken";

  // The store stays open here, as a running copy keeps it.
  RegistryStore store(home / "config" / "OrchardGateworks" / "registry.db");
  SiteList sites;
  sites.Load({
      {page, "", {}, {"#main", ".advert", "^Updated"}},
      {whole, "", {}},
      {gone, "", {}, {"#main", "", ""}},
      {broken, "", {}, {"#main", "div[", ""}},
  });
  ASSERT_EQ(SaveSites(store, sites).kind, StoreSaveResult::Kind::Saved);
  // The terms are read, so that a copy started on the store runs at once.
  MonitorSettings settings;
  settings.ReadTerms = 1;
  ASSERT_EQ(SaveSettings(store, settings).kind, StoreSaveResult::Kind::Saved);

  struct Case {
    std::string address;
    int code;
    std::string out;
    std::string errStart;  // the whole line when errEnd is empty
    std::string errEnd;
  };
  const Case cases[] = {
      {page, 0, "Prices\nApples 3\nPears 4\n", "", ""},
      {whole, 0, "Prices\n12:00:07\nPrices\nApples 3\nUpdated 2 minutes ago\nBuy now\nPears 4\n", "", ""},
      {server.BaseUrl() + "/none", 1, "",
       "ridge-sentinel: no row has the address " + server.BaseUrl() + "/none\n", ""},
      {gone, 1, "", "ridge-sentinel: the page of " + gone + " could not be read (HTTP 404 Not Found)\n", ""},
      {broken, 1, "", "ridge-sentinel: the filter \"div[\" cannot be used (", ")\n"},
  };
  // No display at all, and no proxy between the program and loopback.
  test::ChildProcess::EnvChanges env = test::OffscreenDesktopEnv(home.path());
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env[name] = std::nullopt;
  const auto run = [&](const Case& c) {
    SCOPED_TRACE(c.address);
    test::ChildProcess program;
    ASSERT_TRUE(program.Start(RS_PROGRAM, {"--test-filter", c.address}, env));
    ASSERT_TRUE(program.Wait(20s));
    EXPECT_TRUE(program.ExitedWith(c.code)) << program.Describe();
    EXPECT_EQ(program.out(), c.out);
    if (c.errEnd.empty()) {
      EXPECT_EQ(program.err(), c.errStart);
    } else {
      EXPECT_EQ(program.err().rfind(c.errStart, 0), 0u) << program.err();
      EXPECT_TRUE(program.err().ends_with(c.errEnd)) << program.err();
      EXPECT_EQ(program.err().find('\n'), program.err().size() - 1) << program.err();
    }
  };
  for (const Case& c : cases) run(c);

  // Beside a copy that runs on the store and holds its single-copy lock.
  test::ChildProcess copy;
  ASSERT_TRUE(copy.Start(RS_WINDOW_HOST, {store.path().string(), "--park-cycle"},
                         test::OffscreenDesktopEnv(home.path())));
  ASSERT_TRUE(copy.WaitForOutput("running", 30s)) << copy.Describe();
  run(cases[0]);
  ASSERT_TRUE(copy.Signal(SIGTERM));
  ASSERT_TRUE(copy.Wait(30s)) << copy.Describe();
}

}  // namespace
}  // namespace rs
