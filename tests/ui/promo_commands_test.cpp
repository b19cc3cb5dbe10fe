/*
 * Clicks the main window's help, distribute and promotion buttons and checks the HTML pages handed
 * to the browser, which FakeXdgOpen replaces. Each test calls Started() first: it seeds a store,
 * builds the window on fakes and temporary folders, and shows it. Results are then read from the
 * recorded openings, the recorded message boxes and the files on disk. The redirect page's path
 * lives outside the fixture, so the fixture clears it before and after each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPushButton>
#include <filesystem>
#include <memory>

#include "fake_xdg_open.h"
#include "promo/page_files.h"
#include "promo/pages.h"
#include "recording_boxes.h"
#include "rs/config.h"
#include "temp_folder.h"
#include "ui/monitor_dlg.h"
#include "window_test_support.h"

namespace rs {
namespace {

namespace fs = std::filesystem;
using test::FakeXdgOpen;

// The "&" makes the escaped and the raw link differ, which the help page check depends on.
constexpr const char* kTrackingLink = "http://club.example/url2/?r=54321&u=http://acme.example/";
constexpr const char* kRefused =
    "Unable to activate your Internet browser\n\nPlease activate your browser and enter the address:\n\n";

// The main window with a private folder and a browser of the test's own.
class PromoCommandsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so m_runtime and m_tmp must stay declared above m_dir,
  // which takes their paths here.
  PromoCommandsTest() : m_dir(TempDirPlaces{m_runtime.path().string(), m_tmp.path().string(), ::geteuid()}) {
    test::TheTestApp();
    RedirectPagePath().Set({});
  }
  ~PromoCommandsTest() override {
    // The window holds pointers to the boxes, the clock and the temp folder, so it goes while they
    // still exist, and before the path is cleared for the next test.
    m_window.reset();
    RedirectPagePath().Set({});
  }

  // Must run before Click() or Shows(), which dereference m_window. The reference it returns is
  // valid only as long as the fixture keeps the window.
  CMonitorDlg& Started() {
    test::SeedStore(m_store / "registry.db", {});
    MonitorDlgEnvironment env;
    env.storePath = m_store / "registry.db";
    env.stateHome = m_store / "state";
    env.arguments = {"ridge-sentinel"};
    env.programPath = "/opt/ridge/bin/ridge-sentinel";
    env.boxes = &m_boxes;
    env.net.clock = &m_clock;
    env.net.referenceHost1 = "ref-one.example";
    env.net.referenceHost2 = "ref-two.example";
    env.tempDir = &m_dir;
    env.makerSite = "http://127.0.0.1:1";  // refuses at once
    env.viralLinkFormat = "http://club.example/viral/%d.html";
    env.loadBranding = [](BrandingBlock& branding) {
      branding = BrandingBlock{};
      branding.resellerId = 154321;
      branding.resellerName = "Acme";
      branding.resellerLink = kTrackingLink;
      branding.productTitle = "Ridge Sentinel";
      return BrandingStatus::Ok;
    };
    m_window = test::WindowProgram(std::move(env));
    // Needs the stop flag of a built window, hence after construction; StartUp() follows with the
    // clock already parked.
    test::ParkUntilStop(m_clock, m_window->state().stopRequested);
    EXPECT_TRUE(m_window->StartUp().proceed);
    m_window->show();
    return *m_window;
  }

  // The cast is unchecked, so the id must belong to a push button.
  void Click(int id) { static_cast<QPushButton*>(m_window->Control(id))->click(); }
  bool Shows(int id) const { return m_window->Control(id)->isVisibleTo(m_window.get()); }
  std::string Folder() const { return (m_runtime / "ridge-sentinel").string(); }
  // The help page and the redirect page share this file, each replacing the other, so tests
  // compare the contents recorded at the opening.
  std::string PagePath() const { return Folder() + "/temp_ruvavud_help.html"; }

  test::TempFolder m_runtime;
  test::TempFolder m_tmp;
  test::TempFolder m_store;
  PrivateTempDir m_dir;
  test::RecordingBoxes m_boxes = test::ApplicationCaptionedBoxes();
  test::TestClock m_clock;
  FakeXdgOpen m_xdgOpen;
  test::WindowProgram m_window;
};

TEST_F(PromoCommandsTest, HelpAndDistributeOpenTheirPagesInTheBrowser) {
  CMonitorDlg& dlg = Started();
  Click(kIdShowDetails);  // to the site list, where the two buttons are
  Click(kIdHelp);
  Click(kIdDistribute);
  // Three openings: the details click opens its redirect page as [0], help is [1] and distribute
  // is [2].
  const auto opened = m_xdgOpen.opened();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[1].target, PagePath());
  EXPECT_NE(opened[1].contents.find("<title>Ridge Sentinel</title>"), std::string::npos);
  // The link's "&" is written as the attribute value's "&amp;".
  EXPECT_NE(opened[1].contents.find("<a href=\"" + EscapeHtml(kTrackingLink) + "\">Acme</a>"),
            std::string::npos);
  EXPECT_NE(opened[1].contents.find("ref-one.example and ref-two.example"), std::string::npos);
  const std::string distributePath =
      PagePath().substr(0, PagePath().rfind('/')) + "/temp_ruvavud_distribute.html";
  EXPECT_EQ(opened[2].target, distributePath);
  EXPECT_NE(
      opened[2].contents.find(std::string("<a href='") + RS_SALES_SITE + "/dl/RidgeSentinelMiniSite.html'>"),
      std::string::npos);
  EXPECT_EQ(FakeXdgOpen::Read(distributePath), opened[2].contents);
  EXPECT_EQ(FakeXdgOpen::Read(PagePath()), opened[1].contents);
  EXPECT_EQ(dlg.pages().helpPagePath(), PagePath());
  EXPECT_TRUE(m_boxes.shown.empty());
}

// Each promotion button: the site list is shown before the page opens, and
// the redirect page leads to the button's target.
TEST_F(PromoCommandsTest, PromotionsSwitchToTheSiteListThenOpenTheirTargets) {
  struct Case {
    int id;
    std::string target;
  };
  // The own-ads link carries 54321 although the branding sets the reseller id 154321: the id does
  // not go into "%d" as it stands.
  const Case cases[] = {
      {kIdShowDetails, kTrackingLink},
      {kIdOwnAds, "http://club.example/viral/54321.html"},
      {kIdFreeGift, kTrackingLink},
      {kIdFreeGiftLeft, kTrackingLink},
  };
  CMonitorDlg& dlg = Started();
  for (const Case& c : cases) {
    // The previous case left the site list showing, so the advert is brought back for the switch
    // to be seen again.
    dlg.ShowAdvertMode();
    ASSERT_TRUE(Shows(kIdBrowser)) << c.id;
    const std::size_t before = m_xdgOpen.opened().size();
    Click(c.id);
    EXPECT_TRUE(Shows(kIdSiteList)) << c.id;
    EXPECT_FALSE(Shows(kIdBrowser)) << c.id;
    const auto opened = m_xdgOpen.opened();
    ASSERT_EQ(opened.size(), before + 1) << c.id;
    EXPECT_EQ(opened.back().target, PagePath()) << c.id;
    EXPECT_EQ(opened.back().contents, RedirectPage(c.target)) << c.id;
  }
  EXPECT_EQ(RedirectPagePath().Get(), PagePath());

  // A refusal names the target; by then the advert panel has gone.
  m_xdgOpen.SetExitStatus(4);
  dlg.ShowAdvertMode();
  bool listShownAtTheMessage = false;
  // Sampled while the box is being shown; a check after the click could not tell which came first.
  m_boxes.onShow = [&] { listShownAtTheMessage = Shows(kIdSiteList); };
  Click(kIdFreeGift);
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text, std::string(kRefused) + kTrackingLink);
  EXPECT_EQ(m_boxes.shown[0].caption, "Ridge Sentinel");
  EXPECT_TRUE(listShownAtTheMessage);
}

TEST_F(PromoCommandsTest, ExitDeletesThePagesAndTheFolder) {
  CMonitorDlg& dlg = Started();
  Click(kIdFreeGift);
  Click(kIdHelp);
  // Without this, the later check that the page is gone would also pass if it had never been
  // written.
  ASSERT_TRUE(fs::exists(PagePath()));
  dlg.OnSessionEnd();
  EXPECT_TRUE(dlg.exitPathDone());
  EXPECT_FALSE(fs::exists(PagePath()));
  EXPECT_FALSE(fs::exists(Folder()));
  EXPECT_EQ(RedirectPagePath().Get(), "");
}

TEST_F(PromoCommandsTest, ExitWithoutPagesLeavesNoFolder) {
  CMonitorDlg& dlg = Started();
  dlg.OnSessionEnd();
  EXPECT_FALSE(fs::exists(Folder()));
  EXPECT_TRUE(m_xdgOpen.opened().empty());
}

}  // namespace
}  // namespace rs
