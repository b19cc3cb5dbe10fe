// A row's properties dialog: the expressions it refuses, and the preview
// of the page it reads against pages on loopback.
#include "ui/site_properties_dlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "http_server.h"
#include "qt_test_app.h"
#include "ui/site_list_model.h"

namespace rs {
namespace {

using test::LoopbackHttpServer;

// The reader the window gives the dialog: the page as a check reads it.
CSitePropertiesDlg::PageReader LoopbackReader() {
  return [](const std::string& address, const SiteFilterTexts& filters, const std::atomic<bool>& cancel) {
    NetContext net;
    net.connectTimeoutSeconds = 5;
    net.stallTimeoutSeconds = 30;
    net.cancel = &cancel;
    return ReadFilteredPage(net, address, filters);
  };
}

TEST(SitePropertiesDlg, AnExpressionThatCannotBeUsedIsShownUnderItsFieldAndRefusesOk) {
  struct Case {
    int field;
    const char* expression;
  };
  const Case cases[] = {{0, "div["}, {0, "p:hover"}, {1, "//div[@id="}, {1, "#main\n>>"}, {2, "(unclosed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    CSitePropertiesDlg dialog("http://127.0.0.1:1/", {"#main", "", ""}, LoopbackReader());
    EXPECT_TRUE(dialog.okButton().isEnabled());
    dialog.field(c.field).setPlainText(QString::fromUtf8(c.expression));
    EXPECT_FALSE(dialog.okButton().isEnabled());
    for (int field = 0; field < 3; ++field)
      EXPECT_EQ(dialog.error(field).text().isEmpty(), field != c.field) << field;
    EXPECT_TRUE(dialog.error(c.field).text().startsWith(QStringLiteral("\"")))
        << dialog.error(c.field).text().toStdString();
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // Mended, OK is there again.
    dialog.field(c.field).setPlainText(QStringLiteral(""));
    EXPECT_TRUE(dialog.okButton().isEnabled());
    EXPECT_TRUE(dialog.error(c.field).text().isEmpty());
  }
}

TEST(SitePropertiesDlg, TheFiltersAsTypedComeBackWholeAndFromTheRow) {
  const SiteFilterTexts filters{"#main", ".advert\n#clock", "^Updated\n\\d+ visitors"};
  CSitePropertiesDlg dialog("http://127.0.0.1:1/", filters, LoopbackReader());
  EXPECT_EQ(dialog.filters(), filters);
  dialog.field(1).setPlainText(QStringLiteral(".advert"));
  EXPECT_EQ(dialog.filters(), (SiteFilterTexts{"#main", ".advert", "^Updated\n\\d+ visitors"}));
}

constexpr const char* kPage =
    "<html><body><div id=\"clock\">12:00:07</div>"
    "<div id=\"main\"><p>Apples 3</p><div class=\"advert\">Buy now</div><p>Updated 2 minutes ago</p>"
    "<p>Pears 4</p></div></body></html>";

TEST(SitePropertiesDlg, PreviewShowsTheTextTheTypedFiltersLeaveOrWhyNone) {
  LoopbackHttpServer server;
  server.server().Get("/page", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kPage, "text/html");
  });
  server.server().Get("/gone", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("gone", "text/plain");
  });
  ASSERT_TRUE(server.Start());

  struct Case {
    std::string path;
    SiteFilterTexts filters;
    std::string text;
    std::string summary;
  };
  const Case cases[] = {
      {"/page", {"#main", ".advert", "^Updated"}, "Apples 3\nPears 4", "1 part and 1 line left out"},
      {"/page",
       {},
       "12:00:07\nApples 3\nBuy now\nUpdated 2 minutes ago\nPears 4",
       "0 parts and 0 lines left out"},
      {"/gone",
       {"#main", "", ""},
       "",
       "the page of " + server.BaseUrl() + "/gone could not be read (HTTP 404 Not Found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.summary);
    // The row's stored filters are empty; the preview takes what is typed.
    CSitePropertiesDlg dialog(server.BaseUrl() + c.path, {}, LoopbackReader());
    dialog.field(0).setPlainText(QString::fromStdString(c.filters.only));
    dialog.field(1).setPlainText(QString::fromStdString(c.filters.ignore));
    dialog.field(2).setPlainText(QString::fromStdString(c.filters.ignoreLines));
    QSignalSpy shown(&dialog, &CSitePropertiesDlg::previewShown);
    QTest::mouseClick(&dialog.previewButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.previewButton().isEnabled()) << "one read at a time";
    ASSERT_TRUE(shown.wait(20000));
    EXPECT_EQ(dialog.previewText().toPlainText().trimmed().toStdString(), c.text);
    EXPECT_EQ(dialog.previewSummary().text().toStdString(), c.summary);
    EXPECT_TRUE(dialog.previewButton().isEnabled());
  }
}

// A page that never comes: closing the dialog ends its read, and nothing of
// it reaches a dialog that is gone.
TEST(SitePropertiesDlg, ClosingTheDialogEndsAPreviewStillReading) {
  LoopbackHttpServer server;
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool released = false;
  bool answered = false;
  server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex);
    asked = true;
    changed.notify_all();
    // Bounded, so that a read that is never ended still lets the server go.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    answered = true;
    response.set_content("late", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  {
    auto dialog =
        std::make_unique<CSitePropertiesDlg>(server.BaseUrl() + "/slow", SiteFilterTexts{}, LoopbackReader());
    QTest::mouseClick(&dialog->previewButton(), Qt::LeftButton);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return asked; }));
    lock.unlock();
    dialog.reset();
  }
  {
    // The dialog went while the server still held its answer back.
    std::lock_guard lock(mutex);
    EXPECT_FALSE(answered);
  }
  // Events posted by the read, if any, find no dialog.
  QCoreApplication::processEvents();
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
}

// The status cell's tip names the filter set aside at the row's last read.
TEST(SiteListModelTips, TheStatusTipSaysWhichFilterWasSetAside) {
  SiteList sites;
  const SiteFilterTexts filters{"div[", "", ""};
  sites.Load({{"http://127.0.0.1:1/a", "", {}, filters}, {"http://127.0.0.1:1/b", "", {}}});
  SiteListModel model(sites);
  const auto tip = [&](int row, int column) { return model.index(row, column).data(Qt::ToolTipRole); };
  EXPECT_FALSE(tip(0, kColumnStatus).isValid());
  sites.SetFilterNote(0, "http://127.0.0.1:1/a", filters, "Filter \"div[\" set aside (why)");
  EXPECT_EQ(tip(0, kColumnStatus).toString().toStdString(), "Filter \"div[\" set aside (why)");
  EXPECT_FALSE(tip(0, kColumnAddress).isValid());
  EXPECT_FALSE(tip(1, kColumnStatus).isValid());
}

// "Trust this site's certificate": the certificate the site presents now,
// read off the UI thread, and what the row is to trust as the box is ticked.
TEST(SitePropertiesDlg, TheSitesCertificateIsShownAndTrustedWhileTheBoxIsTicked) {
  PresentedCertificate presented;
  presented.subject = "/CN=intranet.example";
  presented.issuer = "/CN=intranet.example";
  presented.validFrom = "Dec 19 00:00:00 2026 GMT";
  presented.validUntil = "Dec 21 00:00:00 2026 GMT";
  presented.sha256 = "AB:CD";
  const auto reader = [&](const std::string& address, std::string* failure, const std::atomic<bool>&) {
    if (address.find("nobody") != std::string::npos) {
      *failure = "connection refused";
      return std::optional<PresentedCertificate>();
    }
    return std::optional<PresentedCertificate>(presented);
  };
  struct Case {
    const char* address;
    std::string pinned;
    bool enabled;          // once the certificate is read
    const char* shows;     // a part of what the dialog says
    std::string ticked;    // what a ticked box trusts
  };
  const Case cases[] = {
      {"https://intranet.example/", "", true, "SHA-256: AB:CD", "AB:CD"},
      {"https://intranet.example/", "EF:01", true, "not the certificate the row trusts (SHA-256: EF:01)", "AB:CD"},
      {"https://nobody.example/", "", false, "no certificate now (connection refused)", ""},
      {"https://nobody.example/", "EF:01", true, "no certificate now (connection refused)", "EF:01"},
      {"http://intranet.example/", "", false, "Only an https address has a certificate.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.pinned);
    CSitePropertiesDlg dialog(c.address, {}, LoopbackReader());
    QSignalSpy shown(&dialog, &CSitePropertiesDlg::certificateShown);
    dialog.ShowCertificate(c.pinned, reader);
    ASSERT_TRUE(shown.count() > 0 || shown.wait(10'000));
    EXPECT_EQ(dialog.trustCheck().isChecked(), !c.pinned.empty());
    EXPECT_EQ(dialog.trustCheck().isEnabled(), c.enabled);
    EXPECT_TRUE(dialog.certificateText().text().contains(QString::fromUtf8(c.shows)))
        << dialog.certificateText().text().toStdString();
    EXPECT_EQ(dialog.pinnedCertificate(), c.pinned.empty() ? "" : c.ticked);
    dialog.trustCheck().setChecked(true);
    EXPECT_EQ(dialog.pinnedCertificate(), c.ticked);
    dialog.trustCheck().setChecked(false);
    EXPECT_EQ(dialog.pinnedCertificate(), "");
  }
}

}  // namespace
}  // namespace rs
