// Links dropped on the site list, and the window's import and export of the
// list after the file dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <set>

#include "engine/check_requests.h"
#include "platform/private_temp_dir.h"
#include "temp_folder.h"
#include "ui/site_list_ctrl.h"
#include "window_test_support.h"

namespace rs {
namespace {

using test::SeedStore;

constexpr const char* kKept = "http://127.0.0.1:1/kept";

class ListTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TheTestApp();
    SeedStore(StorePath(), {.sites = {{kKept, "CHANGED", {1, 2, 3, 4}}}});
    MonitorDlgEnvironment env = test::InProcessWindowEnv(StorePath(), m_clock);
    env.boxes = &m_boxes;
    env.cacheHome = m_folder / "cache";
    // The advert's maker refuses at once; its files go to a folder of the test's own.
    env.makerSite = "http://127.0.0.1:1";
    env.tempDir = &m_tempDir;
    m_dlg = test::WindowProgram(std::move(env));
    test::ParkUntilStop(m_clock, m_dlg->state().stopRequested);
    ASSERT_TRUE(m_dlg->StartUp().proceed);
    m_dlg->ShowSiteListMode();
    m_boxes.Reset();
  }

  void TearDown() override {
    m_dlg->OnSessionEnd();
    m_dlg.reset();
  }

  std::filesystem::path StorePath() const { return m_folder / "registry.db"; }

  std::vector<std::string> Addresses() const {
    std::vector<std::string> addresses;
    for (const SiteListRow& row : m_dlg->sites().ReadAll()) addresses.push_back(row.address);
    return addresses;
  }

  // Drops the data in the middle of the list, as a drag from elsewhere ends.
  void Drop(QMimeData& data) {
    QWidget* viewport = m_dlg->siteList().viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
  }

  test::TempFolder m_folder;
  test::TempFolder m_runtime;
  PrivateTempDir m_tempDir{TempDirPlaces{m_runtime.path().string(), "", ::geteuid()}};
  test::TestClock m_clock;
  test::RecordingBoxes m_boxes;
  test::WindowProgram m_dlg;
};

TEST_F(ListTransferTest, DroppedLinksBecomeNewRowsWithoutDuplicatesOrOtherSchemes) {
  struct Case {
    const char* name;
    const char* type;
    QByteArray data;
  };
  // From a browser (uri-list with a comment line) and as plain text.
  const Case cases[] = {
      {"uri-list", "text/uri-list",
       "# dragged\r\nhttp://127.0.0.1:1/kept\r\nhttps://127.0.0.1:1/new\r\nfile:///home/me/notes.txt\r\n"
       "https://127.0.0.1:1/new\r\n"},
      {"plain text", "text/plain",
       "http://127.0.0.1:1/kept\nhttps://127.0.0.1:1/new\nfile:///home/me/notes.txt\nhttps://127.0.0.1:1/"
       "new\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_dlg->sites().DeleteRows({1});
    m_boxes.Reset();
    QSignalSpy added(m_dlg.get(), &CMonitorDlg::rowsAdded);
    QMimeData data;
    data.setData(QString::fromLatin1(c.type), c.data);
    Drop(data);

    EXPECT_EQ(Addresses(), (std::vector<std::string>{kKept, "https://127.0.0.1:1/new"}));
    EXPECT_EQ(m_dlg->sites().CellText(0, kColumnStatus), "CHANGED");
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0).toInt(), 1);
    // The new row is checked at the cycle's next step, as an added row is.
    const CheckRequests::Asked asked = m_dlg->state().checkRequests.Take();
    EXPECT_FALSE(asked.everyRow);
    EXPECT_EQ(asked.addresses, (std::set<std::string>{"https://127.0.0.1:1/new"}));
    // The message comes once the drop is over.
    EXPECT_TRUE(m_boxes.shown.empty());
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes.shown.size(), size_t{1}, 5000);
    EXPECT_EQ(m_boxes.shown[0].text,
              "Dropped links: 1 added, 3 skipped (2 already in the list, 1 not an http or https address)");
  }

  // Files from a file manager alone: no row, and the message says so.
  m_boxes.Reset();
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/me/a.txt"))});
  Drop(files);
  EXPECT_EQ(Addresses().size(), 2u);
  QTRY_COMPARE_WITH_TIMEOUT(m_boxes.shown.size(), size_t{1}, 5000);
  EXPECT_EQ(m_boxes.shown[0].text, "Dropped links: 0 added, 1 skipped (1 not an http or https address)");
}

TEST_F(ListTransferTest, ExportedListImportsAsTheSameAndAnUnreadableFileChangesNothing) {
  m_dlg->AddAddresses({"https://127.0.0.1:1/b", "http://127.0.0.1:1/\xC3\xA9"});
  const std::vector<std::string> before = Addresses();
  const std::string file = (m_folder / "list.txt").string();
  m_dlg->ExportListTo(file);
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text, "3 addresses written to " + file);

  // Into an emptied list: the same rows in the same order.
  m_dlg->sites().DeleteRows({0, 1, 2});
  m_boxes.Reset();
  m_dlg->ImportListFrom(file);
  EXPECT_EQ(Addresses(), before);
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text, "Imported from " + file + ":\n3 added, 0 skipped");

  m_boxes.Reset();
  QSignalSpy added(m_dlg.get(), &CMonitorDlg::rowsAdded);
  const std::string missing = (m_folder / "missing.txt").string();
  m_dlg->ImportListFrom(missing);
  EXPECT_EQ(Addresses(), before);
  EXPECT_EQ(added.count(), 0);
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].icon, MessageIcon::Error);
  EXPECT_EQ(m_boxes.shown[0].text.rfind("The list cannot be read from " + missing + ":\n", 0), 0u)
      << m_boxes.shown[0].text;
}

// Another monitor's jobs bring their filters along: the rows they add carry
// them, and a row already listed keeps its own.
TEST_F(ListTransferTest, AnImportedJobsFiltersComeWithItsRow) {
  const std::string file = (m_folder / "jobs.yaml").string();
  {
    std::ofstream out(file);
    out << "name: A\nurl: http://127.0.0.1:1/a\nfilter:\n  - css: \"#main\"\n  - grepi: '^Updated'\n"
           "---\nurl: http://127.0.0.1:1/b\n"
           "---\nurl: "
        << kKept << "\nfilter: css:p,html2text\n";
  }
  m_dlg->ImportListFrom(file);
  ASSERT_EQ(Addresses(), (std::vector<std::string>{kKept, "http://127.0.0.1:1/a", "http://127.0.0.1:1/b"}));
  EXPECT_TRUE(m_dlg->sites().Filters(0).Empty());
  EXPECT_EQ(m_dlg->sites().Filters(1), (SiteFilterTexts{"#main", "", "^Updated"}));
  EXPECT_TRUE(m_dlg->sites().Filters(2).Empty());
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text, "Imported from " + file + ":\n2 added, 1 skipped (1 already in the list)");
}

}  // namespace
}  // namespace rs
