/*
 * Checks the message boxes against real QMessageBox windows, then the recording boxes used by
 * window tests, then the message pump. Show() blocks in a modal loop, so each test of a real box
 * first queues a zero-delay timer: it fires inside that loop, copies what it needs and answers the
 * box. Assertions follow once Show() has returned. SetUp() sets the application name before each
 * test because the captions come from it.
 */
#include "ui/qt_message_boxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ui/qt_message_pump.h"
#include "window_test_support.h"

namespace rs {
namespace {

// Copies of the box's properties, taken while it is open, since the box cannot be examined after
// Show() returns.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// `user` runs inside the modal loop and has to dismiss the box, or Show() would not return.
struct BoxCase {
  const char* name;
  MessageButtons buttons;
  MessageIcon icon;
  MessageAnswer defaultAnswer;
  std::function<void(QMessageBox&)> user;  // what the user does with the box
  MessageAnswer expected;
  QMessageBox::Icon expectedIcon;
  QMessageBox::StandardButton expectedDefault;
};

class QtMessageBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TheTestApp();
    // Set again for each test, because the title width test replaces it with a longer name.
    QCoreApplication::setApplicationName(QStringLiteral("Harbor Watch"));
  }
};

TEST_F(QtMessageBoxesTest, RealBoxIsCaptionedAndAnswered) {
  // In the Yes/No cases the default is the opposite of the expected answer, so a Show() that
  // merely returned the default would fail. Escape with default Yes, for instance, must still give
  // No.
  const std::vector<BoxCase> cases = {
      {"yes clicked", MessageButtons::YesNo, MessageIcon::Question, MessageAnswer::No,
       [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }, MessageAnswer::Yes,
       QMessageBox::Question, QMessageBox::No},
      {"no clicked", MessageButtons::YesNo, MessageIcon::Question, MessageAnswer::Yes,
       [](QMessageBox& box) { box.button(QMessageBox::No)->click(); }, MessageAnswer::No,
       QMessageBox::Question, QMessageBox::Yes},
      {"escape", MessageButtons::YesNo, MessageIcon::Warning, MessageAnswer::Yes,
       [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, MessageAnswer::No,
       QMessageBox::Warning, QMessageBox::Yes},
      {"closed", MessageButtons::YesNo, MessageIcon::Question, MessageAnswer::Yes,
       [](QMessageBox& box) { box.reject(); }, MessageAnswer::No, QMessageBox::Question, QMessageBox::Yes},
      {"ok", MessageButtons::Ok, MessageIcon::Error, MessageAnswer::Ok,
       [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); }, MessageAnswer::Ok,
       QMessageBox::Critical, QMessageBox::Ok},
  };
  for (const BoxCase& c : cases) {
    SeenBox seen;
    bool found = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      found = true;
      // defaultButton() gives a button pointer; standardButton() turns it into the enum value that
      // the case table holds.
      seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
              box->standardButton(box->defaultButton())};
      c.user(*box);
    });
    QtMessageBoxes boxes;
    const MessageAnswer answer = boxes.Show("First line\r\nSecond line", c.buttons, c.icon, c.defaultAnswer);
    // Stops here when the timer met no box, as `seen` would then hold only its initial values.
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(answer, c.expected) << c.name;
    EXPECT_EQ(seen.title, QStringLiteral("Harbor Watch")) << c.name;
    EXPECT_EQ(seen.text, QStringLiteral("First line\nSecond line")) << c.name;
    EXPECT_EQ(seen.icon, c.expectedIcon) << c.name;
    EXPECT_EQ(seen.defaultButton, c.expectedDefault) << c.name;
    // The Ok branch is converted explicitly so that both branches have the flags type.
    const QMessageBox::StandardButtons expectedButtons = c.buttons == MessageButtons::YesNo
                                                             ? QMessageBox::Yes | QMessageBox::No
                                                             : QMessageBox::StandardButtons(QMessageBox::Ok);
    EXPECT_EQ(seen.buttons, expectedButtons) << c.name;
  }
}

TEST_F(QtMessageBoxesTest, ABoxWithAShortTextIsWideEnoughForItsWholeTitle) {
  // A long title over the short text "Saved." means that the text alone would not make the box
  // wide enough.
  QCoreApplication::setApplicationName(QStringLiteral("Ridge Sentinel of the Harbour Reseller Network"));
  int width = 0;
  int needed = 0;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // Measured before the click, while the box is still open. If the title needs 300 pixels, the
    // width must be at least 400.
    width = box->width();
    needed = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle());
    box->button(QMessageBox::Ok)->click();
  });
  QtMessageBoxes boxes;
  boxes.Show("Saved.", MessageButtons::Ok, MessageIcon::Information);
  // Zero means that no box was found, and the width comparison would say nothing.
  ASSERT_GT(needed, 0);
  // The title's text and the title bar's buttons beside it.
  EXPECT_GE(width, needed + 100);
}

// The stand-in the window's tests answer through.
TEST_F(QtMessageBoxesTest, RecordedBoxesTakeQueuedAnswersInOrderAndKeepEveryBox) {
  test::RecordingBoxes boxes = test::ApplicationCaptionedBoxes();
  std::vector<std::string> atShow;
  boxes.SetNextAnswer(MessageAnswer::No,
                      [&](const test::RecordingBoxes::Shown& m) { atShow.push_back(m.text); });
  boxes.SetNextAnswer(MessageAnswer::Yes);
  // The queued No wins over the default Yes. Only this first answer carries a callback, so
  // `atShow` ends with "one" alone.
  EXPECT_EQ(boxes.Show("one", MessageButtons::YesNo, MessageIcon::Question, MessageAnswer::Yes),
            MessageAnswer::No);
  EXPECT_EQ(boxes.Show("two", MessageButtons::YesNo, MessageIcon::Question), MessageAnswer::Yes);
  EXPECT_EQ(atShow, std::vector<std::string>{"one"});
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0].caption, "Harbor Watch");
  EXPECT_EQ(boxes.shown[0].defaultAnswer, MessageAnswer::Yes);
  EXPECT_EQ(boxes.shown[1].text, "two");
}

TEST_F(QtMessageBoxesTest, PumpDispatchesUntilQuitting) {
  QtMessagePump pump;
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  EXPECT_TRUE(pump.PumpMessages());
  EXPECT_TRUE(ran);
  pump.SetQuitting();
  bool ranAfter = false;
  QTimer::singleShot(0, [&] { ranAfter = true; });
  // Once quitting, the pump returns false and leaves the queued timer undispatched.
  EXPECT_FALSE(pump.PumpMessages());
  EXPECT_FALSE(ranAfter) << "nothing is dispatched once quitting";
}

}  // namespace
}  // namespace rs
