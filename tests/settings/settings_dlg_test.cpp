/*
 * Drives the settings dialog as a user would, with key presses and mouse clicks, and checks what
 * ends up in the settings record, the store, the autostart entry, the keyring and the mail server.
 * One test compares the layout with a table of controls. The parameterised runs send a table of
 * scripts through EditSettings, which blocks in the modal dialog, so a timer starts the script
 * from inside it. The remaining tests show a CSettingsDlg directly and look at the record between
 * steps. Message boxes go to a RecordingBoxes object, whose onShow hook captures the state at the
 * moment a box appears.
 */
#include "settings/settings_dlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/site_list.h"
#include "obey_file_modes.h"
#include "platform/autostart.h"
#include "platform/registry_store.h"
#include "qt_test_app.h"
#include "recording_boxes.h"
#include "scripted_smtp_server.h"
#include "settings/edit_settings.h"
#include "temp_folder.h"

namespace rs {
namespace {

namespace fs = std::filesystem;

using test::App;

// The dialog's controls in their order, which is also the tab order; the
// mail's security and login follow the sender, and the reference hosts come
// last, above the two buttons.
struct DialogControl {
  int id;  // -1 for a label
  const char* className;
  const char* caption;
  bool hidden;
};

// The layout test matches this table with the dialog's child widgets by position, so adding or
// moving a control means changing the same row here. Labels carry no id and are told apart by
// place, class and caption.
const DialogControl kControls[] = {
    {1, "QPushButton", "OK", false},
    {2, "QPushButton", "Cancel", false},
    {1011, "QLineEdit", "", false},
    {1012, "QComboBox", "", false},
    {1024, "QCheckBox", "Run whenever the desktop starts up", false},
    {1025, "QCheckBox", "Sound alarm if a server is down", true},
    {1027, "QCheckBox", "Check sites for changes", false},
    {1028, "QCheckBox", "Sound alarm if any site changed", true},
    {-1, "QLabel", "Check every", false},
    {1026, "QKeySequenceEdit", "", true},
    {1030, "QCheckBox", "Send email if server is down", false},
    {-1, "QLabel", "SMTP server", false},
    {1033, "QLineEdit", "", false},
    {-1, "QLabel", "Receiver email", false},
    {1034, "QLineEdit", "", false},
    {-1, "QLabel", "Sender email", false},
    {1035, "QLineEdit", "", false},
    {-1, "QLabel", "Security", false},
    {1039, "QComboBox", "", false},
    {-1, "QLabel", "User name", false},
    {1040, "QLineEdit", "", false},
    {-1, "QLabel", "Password", false},
    {1041, "QLineEdit", "", false},
    {-1, "QLabel", "", false},
    {1042, "QPushButton", "Send Test Mail", false},
    {-1, "QLabel", "Connect mode", false},
    {1036, "QComboBox", "", false},
    {-1, "QLabel", "Reference hosts", false},
    {1037, "QLineEdit", "", false},
    {1038, "QLineEdit", "", false},
    {-1, "QLabel", "Always-reachable hosts that confirm an outage; empty: built-in", false},
    {-1, "QLabel", "Check at most", false},
    {1043, "QLineEdit", "", false},
    {-1, "QLabel", "sites at once", false},
};

// Check boxes and push buttons both count as QAbstractButton. Fields and lists fall through to an
// empty string, which matches the empty captions in the table.
QString Caption(QWidget* widget) {
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  return {};
}

// A widget without the controlId property gives -1, the same value the table uses for labels.
int ControlId(QWidget* widget) {
  const QVariant id = widget->property("controlId");
  return id.isValid() ? id.toInt() : -1;
}

TEST(SettingsFormTest, EveryControlInItsOrderWholeAndClearOfTheOthers) {
  App();
  MonitorSettings settings;
  test::RecordingBoxes boxes;
  CSettingsDlg dialog(settings, boxes);
  dialog.show();

  EXPECT_EQ(dialog.windowTitle(), "Settings");
  EXPECT_EQ(ControlId(dialog.focusWidget()), 1011) << "the dialog opens on its first field";
  EXPECT_TRUE(dialog.isModal());
  // Equal minimum and maximum sizes mean the user cannot resize the dialog, so everything has to
  // fit at the size it opens with.
  EXPECT_EQ(dialog.minimumSize(), dialog.size());
  EXPECT_EQ(dialog.maximumSize(), dialog.size());
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(dialog.font().family(), "MS Sans Serif");
  EXPECT_LE(dialog.font().pointSizeF(), 8.0);
  EXPECT_GE(dialog.font().pointSizeF(), 6.0);

  // Every control in its order; each one shown lies inside the dialog, clear
  // of every other one shown (a drop-down list as it stands closed), and
  // its caption is whole whatever font the desktop gives.
  std::vector<QWidget*> controls;
  // Qt lists children in the order they were added, and raising or lowering a widget changes that
  // order. Children that are not widgets are skipped.
  for (QObject* child : dialog.children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) controls.push_back(widget);
  }
  // This has to stop the test, because the loop below uses the same index for both lists and would
  // read past the table if the dialog had more widgets.
  ASSERT_EQ(controls.size(), std::size(kControls));
  std::vector<QWidget*> shown;
  for (size_t i = 0; i < controls.size(); ++i) {
    const DialogControl& expected = kControls[i];
    QWidget* control = controls[i];
    SCOPED_TRACE(expected.caption + std::string(" ") + std::to_string(expected.id));
    EXPECT_EQ(ControlId(control), expected.id);
    EXPECT_STREQ(control->metaObject()->className(), expected.className);
    EXPECT_EQ(Caption(control), expected.caption);
    // A widget inside a window that is not shown is invisible without being hidden itself.
    // Checking both tells a control hidden on purpose from one that merely has not appeared.
    EXPECT_EQ(control->isHidden(), expected.hidden);
    EXPECT_EQ(control->isVisible(), !expected.hidden);
    if (expected.id > 0) {
      EXPECT_EQ(dialog.Control(expected.id), control);
    }
    // Hidden controls take no part in the geometry checks and are not added to shown, so they may
    // lie under other controls.
    if (expected.hidden) continue;
    EXPECT_TRUE(dialog.rect().contains(control->geometry())) << "outside the dialog";
    // shown holds just the earlier visible controls, so a pair is compared once, when its later
    // member is reached.
    for (QWidget* other : shown) {
      EXPECT_FALSE(control->geometry().intersects(other->geometry()))
          << "overlaps the control captioned \"" << Caption(other).toStdString() << "\" (id "
          << ControlId(other) << ")";
    }
    shown.push_back(control);
    if (!Caption(control).isEmpty()) {
      // A push button's size hint includes the frame and margins around its text, so only the text
      // width is required to fit. Labels and check boxes must have their full hint, which for a
      // check box includes the box itself.
      const int needed = qobject_cast<QPushButton*>(control)
                             ? control->fontMetrics().horizontalAdvance(Caption(control))
                             : control->sizeHint().width();
      EXPECT_LE(needed, control->width());
    }
    // A line of text is as tall as its font gives at the least.
    if (qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control)) {
      EXPECT_GE(control->height(), control->fontMetrics().height());
    }
  }

  // The items of the two lists, in order.
  const auto items = [&](int id) {
    auto* list = qobject_cast<QComboBox*>(dialog.Control(id));
    QStringList texts;
    // If the id is missing or is not a list, the loop ends at once and the empty result fails the
    // comparison instead of crashing.
    for (int i = 0; list && i < list->count(); ++i) texts << list->itemText(i);
    return texts;
  };
  EXPECT_EQ(items(kIdUpdateMetric), (QStringList{"seconds", "minutes", "hours"}));
  EXPECT_EQ(items(kIdDialupMode), (QStringList{"Normal", "Passive"}));
  EXPECT_EQ(items(kIdSmtpSecurity), (QStringList{"None", "STARTTLS", "TLS"}));
  EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.Control(kIdSmtpPassword))->echoMode(), QLineEdit::Password);

  // The tab order is the controls' order; the hidden controls are not in it.
  std::vector<int> tabOrder;
  // The expected tab order differs from kControls in two places: 1036 follows 1027, and the
  // buttons 1 and 2 come at the end rather than the start.
  QWidget* start = dialog.Control(1011);
  QWidget* widget = start;
  do {
    // The focus chain runs through the whole window, including widgets nested inside a control, so
    // only direct children that take Tab and are visible count.
    if (widget->parentWidget() == &dialog && (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible())
      tabOrder.push_back(ControlId(widget));
    // The chain is a ring, so the walk is over when it is back at its start. The limit of 100
    // collected ids ends a walk that keeps meeting controls without getting there.
    widget = widget->nextInFocusChain();
  } while (widget != start && tabOrder.size() < 100);
  // As the eye reads the dialog: from the top, each row from the left.
  EXPECT_EQ(tabOrder, (std::vector<int>{1011, 1012, 1024, 1027, 1036, 1030, 1033, 1034, 1035, 1039, 1040, 1041,
                                        1042, 1037, 1038, 1043, 1, 2}));

  auto* ok = qobject_cast<QPushButton*>(dialog.Control(kIdSettingsOk));
  ASSERT_NE(ok, nullptr);
  // The default button is the one that Enter presses from a text field.
  EXPECT_TRUE(ok->isDefault());
}

// The settings fields a dialog run sets and checks.
struct Fields {
  // These defaults are the starting point of the dialog cases. The mail texts differ from those of
  // a fresh record, whose server is empty, so a run that stores nothing is noticed. A new field
  // also has to go into Put, Take and the output operator.
  int32_t interval = 10;
  std::string unit = "minutes";
  int32_t autorun = 0;
  int32_t alarmDown = 0;
  int32_t alarmChanged = 0;
  int32_t checkForChanges = 0;
  int32_t sendEmail = 0;
  std::string smtpServer = "smtp.example.net";
  std::string emailAddress = "admin@example.net";
  std::string senderEmail = "monitor@example.net";
  int32_t dialupMode = 0;
  std::string referenceHost1;
  std::string referenceHost2;
  // The defaulted comparison covers all members, so an added field is compared without further
  // work.
  friend bool operator==(const Fields&, const Fields&) = default;
};

// GoogleTest prints both sides of a failed comparison through this operator; the quotes make
// blanks and empty texts visible.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << "{interval " << f.interval << " \"" << f.unit << "\", autorun " << f.autorun << ", alarms "
             << f.alarmDown << " " << f.alarmChanged << ", changes " << f.checkForChanges << ", email "
             << f.sendEmail << " \"" << f.smtpServer << "\" \"" << f.emailAddress << "\" \"" << f.senderEmail
             << "\", dialup " << f.dialupMode << ", references \"" << f.referenceHost1 << "\" \""
             << f.referenceHost2 << "\"}";
}

void Put(const Fields& f, MonitorSettings& s) {
  s.UpdateInterval = f.interval;
  s.UpdateMetric.Set(f.unit);
  s.Autorun = f.autorun;
  s.AlarmIfServerIsDown = f.alarmDown;
  s.AlarmIfServerChanged = f.alarmChanged;
  s.CheckForChanges = f.checkForChanges;
  s.SendEmail = f.sendEmail;
  s.SmtpServer.Set(f.smtpServer);
  s.EmailAddress.Set(f.emailAddress);
  s.SenderEmail.Set(f.senderEmail);
  s.DialupMode = f.dialupMode;
  s.ReferenceHost1.Set(f.referenceHost1);
  s.ReferenceHost2.Set(f.referenceHost2);
}

// The values are matched to Fields by position. Many neighbours share a type, so swapping two of
// them would still compile and mix up the results.
Fields Take(const MonitorSettings& s) {
  return {s.UpdateInterval.load(),
          s.UpdateMetric.Get(),
          s.Autorun.load(),
          s.AlarmIfServerIsDown.load(),
          s.AlarmIfServerChanged.load(),
          s.CheckForChanges.load(),
          s.SendEmail.load(),
          s.SmtpServer.Get(),
          s.EmailAddress.Get(),
          s.SenderEmail.Get(),
          s.DialupMode.load(),
          s.ReferenceHost1.Get(),
          s.ReferenceHost2.Get()};
}

// What the user does, through the controls.
void ClickBox(CSettingsDlg& dialog, int id) {
  // An ASSERT in a helper leaves the helper alone; the script that called it goes on with its next
  // step.
  auto* box = qobject_cast<QCheckBox*>(dialog.Control(id));
  ASSERT_NE(box, nullptr);
  // On the box itself, which is the same for any caption width.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Select all and Delete clear the old text before typing, so an empty text leaves the field empty.
// Real key events are used so that the dialog reacts as it does to a user, which setting the text
// directly would not ensure.
void Type(CSettingsDlg& dialog, int id, const QString& text) {
  auto* edit = qobject_cast<QLineEdit*>(dialog.Control(id));
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// On a closed list, Down and Up move the selection by one item: a single Down takes the connect
// mode from index 0, Normal, to index 1, Passive.
void Key(CSettingsDlg& dialog, int id, Qt::Key key) {
  QWidget* control = dialog.Control(id);
  ASSERT_NE(control, nullptr);
  QTest::keyClick(control, key);
}

// The click is delivered before this returns, so callers can look at the record and the recorded
// boxes on the next line.
void Press(CSettingsDlg& dialog, int id) {
  auto* button = qobject_cast<QPushButton*>(dialog.Control(id));
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

// Its signature is that of a case's script, so the table can name it directly where OK is all the
// user does. Cancel is used the same way.
void Ok(CSettingsDlg& dialog) {
  Press(dialog, kIdSettingsOk);
}

// OK with the interval typed: the dialog stays open with the text selected
// in the focused field.
void ExpectRefused(CSettingsDlg& dialog, int id, const char* text) {
  // The dialog must be open already, and it stays open, so several refused texts can be tried in a
  // row.
  Type(dialog, id, text);
  Ok(dialog);
  EXPECT_TRUE(dialog.isVisible()) << text;
  auto* edit = qobject_cast<QLineEdit*>(dialog.Control(id));
  EXPECT_EQ(dialog.focusWidget(), edit) << text;
  // The whole text is compared as typed, blanks included: a refused " -1 " must come back as " -1
  // ", selected so that the next key replaces it.
  EXPECT_EQ(edit->selectedText(), text);
  EXPECT_EQ(edit->text(), text);
}
void ExpectIntervalRefused(CSettingsDlg& dialog, const char* text) {
  ExpectRefused(dialog, kIdUpdateInterval, text);
}
void Cancel(CSettingsDlg& dialog) {
  Press(dialog, kIdSettingsCancel);
}

// A missing list gives a text that no item has, so the caller's comparison fails instead of
// following a null pointer.
QString ListText(CSettingsDlg& dialog, int id) {
  auto* list = qobject_cast<QComboBox*>(dialog.Control(id));
  return list ? list->currentText() : QStringLiteral("<no list>");
}

// The value -1 is none of Qt's three states, so a missing box cannot pass for an unchecked one.
Qt::CheckState BoxState(CSettingsDlg& dialog, int id) {
  auto* box = qobject_cast<QCheckBox*>(dialog.Control(id));
  return box ? box->checkState() : Qt::CheckState(-1);
}

// What stands in the way of the autostart entry.
enum class Obstacle { None, ReadOnlyFolder, FileForFolder };

// The path has a blank in it, and an Exec line splits its arguments at blanks that are not quoted.
constexpr const char* kProgram = "/opt/new place/ridge-sentinel";
// This entry names another program, so an entry left as it was can be told from one rewritten for
// kProgram.
constexpr const char* kStaleEntry =
    "[Desktop Entry]\nType=Application\nName=Ridge Sentinel\nExec=/old/ridge-sentinel boot\n";

struct DialogCase {
  const char* name;
  Fields before;
  std::optional<std::string> entryBefore;  // the file's text before the run
  std::function<void(CSettingsDlg&)> script;
  // Expected both in the record and in the store, after Cancel as well as after OK.
  Fields after;
  bool entryAfter;  // the entry runs kProgram afterwards; otherwise it is gone
  // The texts of all boxes in the order shown; an empty list means that no box may appear.
  std::vector<std::string> messages;
  Obstacle obstacle = Obstacle::None;
};

// GoogleTest uses this to print the case as its name.
std::ostream& operator<<(std::ostream& out, const DialogCase& c) {
  return out << c.name;
}

// Applies the change to fresh defaults, so a case spells out just the fields that matter to it.
Fields With(std::function<void(Fields&)> change) {
  Fields fields;
  change(fields);
  return fields;
}

// A file that cannot be opened gives an empty string, so a missing entry shows up as a text
// mismatch.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SettingsDialogRunTest : public ::testing::TestWithParam<DialogCase> {
 protected:
  // Qt widgets need an application object, so this comes before any test body creates a dialog.
  SettingsDialogRunTest() { App(); }

  fs::path AutostartFolder() const { return m_folder / "config" / "autostart"; }
  fs::path Entry() const { return AutostartFolder() / kAutostartFileName; }

  // Loads into a fresh record, so the result shows what was written to the store and owes nothing
  // to the record in memory. The site list is required by the call and dropped.
  Fields Stored() {
    MonitorSettings loaded;
    SiteList table;
    LoadSettings(m_store, loaded, table);
    return Take(loaded);
  }

  // The order of these two members matters: the store's path is built from the folder, and members
  // are destroyed in reverse, so the store goes before the folder does.
  test::TempFolder m_folder;
  RegistryStore m_store{m_folder / "registry.db"};
};

// Prepares the record, store and entry, lets EditSettings run with the script played inside its
// modal dialog, then compares everything with the case. GoogleTest builds a new fixture for each
// case, so no folder or store is shared.
TEST_P(SettingsDialogRunTest, Run) {
  const DialogCase& c = GetParam();
  MonitorSettings settings;
  Put(c.before, settings);
  settings.ProgramPath.Set(kProgram);
  // The store holds the defaults, so every field the run stores shows.
  SaveSettings(m_store, MonitorSettings{});

  // Creates the config folder but not autostart inside it. A case without an entry or obstacle
  // therefore also shows that the run can make that folder itself.
  ASSERT_TRUE(fs::create_directories(AutostartFolder().parent_path()));
  // entryBefore is looked at only without an obstacle. Mode 0500 lets the owner list and enter the
  // folder but not create files in it; a plain file under the folder's name keeps the folder from
  // being made at all.
  switch (c.obstacle) {
    case Obstacle::None:
      if (c.entryBefore) {
        ASSERT_TRUE(fs::create_directories(AutostartFolder()));
        std::ofstream(Entry(), std::ios::binary) << *c.entryBefore;
      }
      break;
    case Obstacle::ReadOnlyFolder:
      ASSERT_TRUE(fs::create_directories(AutostartFolder()));
      ASSERT_EQ(::chmod(AutostartFolder().c_str(), 0500), 0);
      break;
    case Obstacle::FileForFolder: std::ofstream(AutostartFolder()) << "not a folder"; break;
  }

  // At each message box: what the store and the entry hold at that moment.
  struct Seen {
    std::string text;
    MessageIcon icon;
    Fields stored;
    bool entry;
  };
  std::vector<Seen> seen;
  test::RecordingBoxes boxes;
  boxes.onShow = [&] {
    // The box being shown is already the last one in the list. The store is read now, not after
    // the run, so the order of storing and showing can be checked later.
    seen.push_back({boxes.shown.back().text, boxes.shown.back().icon, Stored(), fs::exists(Entry())});
  };

  bool scripted = false;
  // The timer is set before EditSettings blocks and fires once the dialog's own event loop runs.
  // The flag records that the script was reached, since a failed ASSERT leaves the lambda and not
  // the test.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<CSettingsDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "the settings dialog is not the modal window";
    scripted = true;
    c.script(*dialog);
  });
  // Should a script leave the dialog open, the run still ends.
  QTimer guard;
  // After ten seconds the open dialog is rejected, so EditSettings returns and the case fails
  // instead of hanging the whole test program.
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      ADD_FAILURE() << "the dialog was still open";
      dialog->reject();
    }
  });
  guard.start(10000);

  XdgAutostart autostart(Entry());
  {
    // Lasts just for the run. A process that may ignore file modes, as root may, would write into
    // the 0500 folder anyway and make that case meaningless, so the test stops if this is not
    // active.
    const test::ObeyFileModes obey;
    ASSERT_TRUE(obey.active());
    EditSettings(nullptr, settings, m_store, autostart, boxes);
  }
  if (c.obstacle == Obstacle::ReadOnlyFolder) ::chmod(AutostartFolder().c_str(), 0700);
  EXPECT_TRUE(scripted);

  // OK writes into the record; whatever the result, the record is stored.
  EXPECT_EQ(Take(settings), c.after);
  EXPECT_EQ(Stored(), c.after);
  // The dialog has no field for the program path, so the run has to leave it alone.
  EXPECT_EQ(settings.ProgramPath.Get(), kProgram);

  if (c.entryAfter) {
    // The whole text is compared, so a stale entry that was merely kept fails here.
    EXPECT_EQ(ReadFile(Entry()), *AutostartEntryText(kProgram));
  } else {
    // Where a plain file stands in the folder's place, the entry's path leads through that file,
    // and exists reports false for this without throwing.
    EXPECT_FALSE(fs::exists(Entry()));
  }
  // Nothing half-written is left beside the entry.
  if (fs::is_directory(AutostartFolder())) {
    for (const auto& file : fs::directory_iterator(AutostartFolder()))
      EXPECT_EQ(file.path().filename(), kAutostartFileName) << "left over: " << file.path();
  }

  std::vector<std::string> texts;
  for (const Seen& message : seen) texts.push_back(message.text);
  EXPECT_EQ(texts, c.messages);
  for (const Seen& message : seen) {
    // Only the two refused-interval texts warn; the restart message is plain information.
    EXPECT_EQ(message.icon, message.text == kIntervalRefused || message.text == kIntervalNegative
                                ? MessageIcon::Warning
                                : MessageIcon::Information);
    if (message.text != kConnectModeRestart) continue;
    // The entry and the store are done before the restart message.
    EXPECT_EQ(message.stored, c.after);
    EXPECT_EQ(message.entry, c.entryAfter);
  }
}

// Each case gives the state before, the script, and the state and messages after. An entry is
// expected for an autorun of exactly 1: a value of 2 stays in the record but removes the entry.
const std::vector<DialogCase> kDialogCases = {
    {"CancelStillRewritesTheEntryAndStores",
     With([](Fields& f) { f.autorun = 1; }),
     kStaleEntry,
     [](CSettingsDlg& d) {
       // None of these four changes may get past Cancel. The stale entry is still rewritten for
       // kProgram, because the record's autorun is 1.
       Type(d, kIdUpdateInterval, "99");
       ClickBox(d, kIdCheckForChanges);
       Type(d, kIdSmtpServer, "other.example.net");
       Key(d, kIdDialupMode, Qt::Key_Down);
       Cancel(d);
     },
     With([](Fields& f) { f.autorun = 1; }),
     true,
     {}},
    {"EscapeIsCancelAndRemovesAStaleEntry",
     Fields{},
     kStaleEntry,
     [](CSettingsDlg& d) {
       // The tick is dropped with Escape, autorun stays 0, and the stale entry is removed to match
       // it.
       ClickBox(d, kIdAutorun);
       QTest::keyClick(&d, Qt::Key_Escape);
     },
     Fields{},
     false,
     {}},
    {"TurningTheStartAtLogonOn",
     Fields{},
     std::nullopt,
     [](CSettingsDlg& d) {
       EXPECT_EQ(BoxState(d, kIdAutorun), Qt::Unchecked);
       ClickBox(d, kIdAutorun);
       Ok(d);
     },
     With([](Fields& f) { f.autorun = 1; }),
     true,
     {}},
    {"TurningTheStartAtLogonOff",
     With([](Fields& f) { f.autorun = 1; }),
     kStaleEntry,
     [](CSettingsDlg& d) {
       EXPECT_EQ(BoxState(d, kIdAutorun), Qt::Checked);
       ClickBox(d, kIdAutorun);
       Ok(d);
     },
     Fields{},
     false,
     {}},
    {"ConnectModeChangedOnce",
     Fields{},
     std::nullopt,
     [](CSettingsDlg& d) {
       EXPECT_EQ(ListText(d, kIdDialupMode), "Normal");
       Key(d, kIdDialupMode, Qt::Key_Down);
       EXPECT_EQ(ListText(d, kIdDialupMode), "Passive");
       Ok(d);
     },
     With([](Fields& f) { f.dialupMode = 1; }),
     false,
     {kConnectModeRestart}},
    {"ConnectModeChangedAndBack",
     Fields{},
     std::nullopt,
     [](CSettingsDlg& d) {
       // The index goes 0, 1, 0, so at OK the mode equals the one the dialog opened with and no
       // restart message is due.
       Key(d, kIdDialupMode, Qt::Key_Down);
       Key(d, kIdDialupMode, Qt::Key_Up);
       Ok(d);
     },
     Fields{},
     false,
     {}},
    {"ConnectModeChangedThenCancelled",
     Fields{},
     std::nullopt,
     [](CSettingsDlg& d) {
       Key(d, kIdDialupMode, Qt::Key_Down);
       Cancel(d);
     },
     Fields{},
     false,
     {}},
    {"UnknownUnitShownAndStoredAsHours",
     With([](Fields& f) { f.unit = "fortnights"; }),
     std::nullopt,
     [](CSettingsDlg& d) {
       // The unit is not in the list, so the dialog shows hours, and a plain OK then stores what
       // was shown.
       EXPECT_EQ(ListText(d, kIdUpdateMetric), "hours");
       Ok(d);
     },
     With([](Fields& f) { f.unit = "hours"; }),
     false,
     {}},
    {"UnitChosenFromTheList",
     With([](Fields& f) { f.unit = "seconds"; }),
     std::nullopt,
     [](CSettingsDlg& d) {
       EXPECT_EQ(ListText(d, kIdUpdateMetric), "seconds");
       // One step down from seconds is minutes, the default unit of Fields, which is why the
       // expected result is a plain Fields.
       Key(d, kIdUpdateMetric, Qt::Key_Down);
       Ok(d);
     },
     Fields{},
     false,
     {}},
    {"FlagsOutsideTheRangeResetEvenOnCancel",
     With([](Fields& f) {
       // The values 5, -1, 7 and 3 all lie outside 0 to 2 and become 0, though the user cancels.
       // With autorun at 0 the entry goes too.
       f.checkForChanges = 5;
       f.sendEmail = -1;
       f.alarmDown = 7;
       f.autorun = 3;
     }),
     kStaleEntry,
     [](CSettingsDlg& d) {
       EXPECT_EQ(BoxState(d, kIdCheckForChanges), Qt::Unchecked);
       EXPECT_EQ(BoxState(d, kIdSendEmail), Qt::Unchecked);
       Cancel(d);
     },
     Fields{},
     false,
     {}},
    {"FlagOfTwoShowsTheThirdStateAndIsStoredAsOn",
     With([](Fields& f) {
       // The record and Qt number the states differently: 1 is on and 2 the third state in the
       // record, while Qt has 1 for partially checked and 2 for checked. A flag can therefore not
       // be cast straight to a check state.
       f.checkForChanges = 2;
       f.sendEmail = 2;
     }),
     std::nullopt,
     [](CSettingsDlg& d) {
       EXPECT_EQ(BoxState(d, kIdCheckForChanges), Qt::PartiallyChecked);
       // Two clicks lead from the third state through on to off, so sendEmail is stored as 0. The
       // untouched checkForChanges goes from 2 to 1 with OK.
       ClickBox(d, kIdSendEmail);
       EXPECT_EQ(BoxState(d, kIdSendEmail), Qt::Checked);
       ClickBox(d, kIdSendEmail);
       EXPECT_EQ(BoxState(d, kIdSendEmail), Qt::Unchecked);
       Ok(d);
     },
     With([](Fields& f) { f.checkForChanges = 1; }),
     false,
     {}},
    {"AutorunOfTwoIsNoEntry",
     With([](Fields& f) { f.autorun = 2; }),
     kStaleEntry,
     Cancel,
     With([](Fields& f) { f.autorun = 2; }),
     false,
     {}},
    {"DialupModeOutOfRangeShowsNoItemAndStoresMinusOne",
     With([](Fields& f) { f.dialupMode = 7; }),
     std::nullopt,
     [](CSettingsDlg& d) {
       auto* list = qobject_cast<QComboBox*>(d.Control(kIdDialupMode));
       ASSERT_NE(list, nullptr);
       // An index of -1 means that nothing is selected. OK stores that -1, and since it differs
       // from the 7 at the start, the restart message appears although the user changed nothing.
       EXPECT_EQ(list->currentIndex(), -1);
       EXPECT_EQ(list->currentText(), "");
       Ok(d);
     },
     With([](Fields& f) { f.dialupMode = -1; }),
     false,
     {kConnectModeRestart}},
    {"HiddenAlarmValuesSurvive",
     With([](Fields& f) {
       // The two alarm boxes are hidden, so the user cannot set them; OK has to write back the
       // values they were loaded with.
       f.alarmDown = 1;
       f.alarmChanged = 1;
     }),
     std::nullopt,
     Ok,
     With([](Fields& f) {
       f.alarmDown = 1;
       f.alarmChanged = 1;
     }),
     false,
     {}},
    {"IntervalAndMailTextsAsTyped",
     Fields{},
     std::nullopt,
     [](CSettingsDlg& d) {
       // Blanks around the number are ignored and 7 is stored, but the mail texts keep their
       // blanks and capitals, and an empty sender is accepted.
       Type(d, kIdUpdateInterval, " 7 ");
       Type(d, kIdSmtpServer, "  Mail.Example.NET ");
       Type(d, kIdEmailAddress, "a@example.net;b@example.net");
       Type(d, kIdSenderEmail, "");
       ClickBox(d, kIdSendEmail);
       Ok(d);
     },
     With([](Fields& f) {
       f.interval = 7;
       f.smtpServer = "  Mail.Example.NET ";
       f.emailAddress = "a@example.net;b@example.net";
       f.senderEmail = "";
       f.sendEmail = 1;
     }),
     false,
     {}},
    {"ReferenceHostsShownAndStoredWithoutSurroundingBlanks",
     With([](Fields& f) { f.referenceHost2 = "gateway.intranet"; }),
     std::nullopt,
     [](CSettingsDlg& d) {
       auto* second = qobject_cast<QLineEdit*>(d.Control(kIdReferenceHost2));
       ASSERT_NE(second, nullptr);
       EXPECT_EQ(second->text(), "gateway.intranet");
       // Unlike the mail texts, the hosts are trimmed: the first loses a blank at each end but
       // keeps its port, and the second, nothing but blanks, becomes empty.
       Type(d, kIdReferenceHost1, " intranet.example:8080 ");
       Type(d, kIdReferenceHost2, "  ");
       Ok(d);
     },
     With([](Fields& f) { f.referenceHost1 = "intranet.example:8080"; }),
     false,
     {}},
    {"ReferenceHostsKeptOnCancel",
     With([](Fields& f) {
       f.referenceHost1 = "one.intranet";
       f.referenceHost2 = "two.intranet";
     }),
     std::nullopt,
     [](CSettingsDlg& d) {
       Type(d, kIdReferenceHost1, "other.intranet");
       Cancel(d);
     },
     With([](Fields& f) {
       f.referenceHost1 = "one.intranet";
       f.referenceHost2 = "two.intranet";
     }),
     false,
     {}},
    {"RefusedIntervalKeepsTheDialogOpenAndWritesNothing", Fields{}, std::nullopt,
     [](CSettingsDlg& d) {
       Type(d, kIdSmtpServer, "other.example.net");
       ClickBox(d, kIdCheckForChanges);
       // Five refusals give the five messages expected below. A signed zero is refused while a
       // plain 0 is accepted in the next case. The server and tick entered before survive the
       // refusals and are stored by the final OK.
       for (const char* refused : {"ten", "10 min", "", "-0", "+0"}) ExpectIntervalRefused(d, refused);
       Type(d, kIdUpdateInterval, " 7 ");
       Ok(d);
     },
     With([](Fields& f) {
       f.interval = 7;
       f.smtpServer = "other.example.net";
       f.checkForChanges = 1;
     }),
     false, std::vector<std::string>(5, kIntervalRefused)},
    // A negative interval would wrap to a wait of weeks: refused with a
    // message of its own, like a text that is no number.
    {"NegativeIntervalIsRefused", Fields{}, std::nullopt,
     [](CSettingsDlg& d) {
       // The last text is one below the smallest 32-bit value, -2147483648, and still gets the
       // message for negative numbers. Afterwards 0 is accepted and stored.
       for (const char* refused : {"-5", " -1 ", "-2147483649"}) ExpectIntervalRefused(d, refused);
       Type(d, kIdUpdateInterval, "0");
       Ok(d);
     },
     With([](Fields& f) { f.interval = 0; }), false, std::vector<std::string>(3, kIntervalNegative)},
    {"RefusedIntervalThenCancel",
     Fields{},
     std::nullopt,
     [](CSettingsDlg& d) {
       Type(d, kIdUpdateInterval, "ten");
       Ok(d);
       Cancel(d);
     },
     Fields{},
     false,
     {kIntervalRefused}},
    {"IntervalLimits",
     Fields{},
     std::nullopt,
     [](CSettingsDlg& d) {
       // One more than the largest 32-bit value is not refused but stored as 2147483647.
       Type(d, kIdUpdateInterval, "2147483648");
       Ok(d);
     },
     With([](Fields& f) { f.interval = 2147483647; }),
     false,
     {}},
    {"UnwritableAutostartFolderStillStores",
     Fields{},
     std::nullopt,
     [](CSettingsDlg& d) {
       // The entry cannot be written, yet autorun is stored as 1 and no message is shown.
       ClickBox(d, kIdAutorun);
       Ok(d);
     },
     With([](Fields& f) { f.autorun = 1; }),
     false,
     {},
     Obstacle::ReadOnlyFolder},
    {"AutostartFolderThatCannotBeMadeStillStores",
     Fields{},
     std::nullopt,
     [](CSettingsDlg& d) {
       ClickBox(d, kIdAutorun);
       Ok(d);
     },
     With([](Fields& f) { f.autorun = 1; }),
     false,
     {},
     Obstacle::FileForFolder},
};

INSTANTIATE_TEST_SUITE_P(EditSettings, SettingsDialogRunTest, ::testing::ValuesIn(kDialogCases),
                         [](const ::testing::TestParamInfo<DialogCase>& info) {
                           // The name becomes part of the test's name, so GoogleTest needs it to
                           // be unique and made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// The checks at once: a whole number from 1 to 64, shown as the record
// holds it; anything else keeps the dialog open and writes nothing.
TEST(SettingsDialogTest, ChecksAtOnceTakeAWholeNumberFrom1To64) {
  App();
  MonitorSettings settings;
  settings.ParallelChecks = 5;
  test::RecordingBoxes boxes;
  CSettingsDlg dialog(settings, boxes);
  dialog.show();
  EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.Control(kIdParallelChecks))->text(), "5");
  // A valid change in another field shows that a refusal holds back the whole record: the server
  // must still be empty after the six refusals.
  Type(dialog, kIdSmtpServer, "after.example.net");
  // 0 and 65 lie just outside the range. The last text is refused here, whereas the interval field
  // cuts the same number down to its limit.
  const char* const refused[] = {"0", "65", "-3", "", "many", "2147483648"};
  for (const char* text : refused) ExpectRefused(dialog, kIdParallelChecks, text);
  ASSERT_EQ(boxes.shown.size(), std::size(refused));
  for (const auto& shown : boxes.shown) {
    EXPECT_EQ(shown.text, kParallelRefused);
    EXPECT_EQ(shown.icon, MessageIcon::Warning);
  }
  EXPECT_EQ(settings.ParallelChecks.load(), 5);
  EXPECT_EQ(settings.SmtpServer.Get(), "");
  // Both ends of the range are accepted, 64 with blanks around it. The first OK also brings in the
  // server typed earlier.
  for (const auto& [typed, stored] : {std::pair{" 64 ", 64}, std::pair{"1", 1}}) {
    Type(dialog, kIdParallelChecks, typed);
    Ok(dialog);
    EXPECT_EQ(settings.ParallelChecks.load(), stored);
    EXPECT_EQ(settings.SmtpServer.Get(), "after.example.net");
    // OK has closed the dialog, so it is shown again for the next value.
    dialog.show();
  }
}

// Messages of the refused interval are shown while the dialog is open, with
// the record untouched at that moment.
TEST(SettingsDialogTest, RefusalMessageComesBeforeAnythingIsWritten) {
  App();
  MonitorSettings settings;
  settings.SmtpServer.Set("before.example.net");
  test::RecordingBoxes boxes;
  CSettingsDlg dialog(settings, boxes);
  dialog.show();
  bool openDuringMessage = false;
  // These checks run while the box is up. Looking at the record after the click alone could not
  // tell a late write from an early one.
  boxes.onShow = [&] {
    openDuringMessage = dialog.isVisible();
    EXPECT_EQ(settings.SmtpServer.Get(), "before.example.net");
    EXPECT_EQ(settings.UpdateInterval.load(), 10);
  };
  Type(dialog, kIdSmtpServer, "after.example.net");
  Type(dialog, kIdUpdateInterval, "x");
  Ok(dialog);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, kIntervalRefused);
  EXPECT_EQ(boxes.shown[0].buttons, MessageButtons::Ok);
  EXPECT_TRUE(openDuringMessage);
  // A result of 0 is also what a rejected dialog has, so the visibility check that follows is what
  // shows that it did not close.
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_TRUE(dialog.isVisible());
}

// A keyring of the test's own: what it holds, what was stored, and whether
// it runs at all.
class FakeKeyring final : public PasswordKeyring {
 public:
  // Each call is noted before anything else, also when the keyring is not running, so tests can
  // count how often the dialog asks. An unknown pair of server and user gives a default Lookup.
  Lookup Find(const std::string& server, const std::string& user) override {
    finds.push_back(server + "|" + user);
    if (!running) return {Lookup::Kind::Unavailable, {}, "no service here"};
    const auto found = held.find(server + "|" + user);
    if (found == held.end()) return {};
    return {Lookup::Kind::Found, found->second, {}};
  }
  // An existing password for the same pair is replaced. When not running, nothing is kept and the
  // reason is handed back; the dialog adds it to its message.
  bool Store(const std::string& server, const std::string& user, const std::string& password,
             std::string& reason) override {
    if (!running) {
      reason = "no service here";
      return false;
    }
    held[server + "|" + user] = password;
    return true;
  }

  bool running = true;
  std::map<std::string, std::string> held;
  std::vector<std::string> finds;
};

class SettingsMailLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // The port is there on purpose: the keyring is expected to be asked for smtp.x.test without
    // it.
    m_settings.SmtpServer.Set("smtp.x.test:587");
    // Security 1 is the second list item, STARTTLS; the tests step to its neighbours with one key
    // press.
    m_settings.SmtpSecurity.store(1);
    m_settings.SmtpUser.Set("ann@x.test");
    m_settings.EmailAddress.Set("bob@x.test");
    m_settings.SenderEmail.Set("sentinel@x.test");
  }
  QLineEdit* Edit(CSettingsDlg& dialog, int id) { return qobject_cast<QLineEdit*>(dialog.Control(id)); }
  // The note is a label without a controlId, so it is found by its object name. The fallback text
  // keeps a missing note from passing for an empty one.
  QString Note(CSettingsDlg& dialog) {
    for (QObject* child : dialog.children()) {
      if (child->objectName() == "passwordNote") return qobject_cast<QLabel*>(child)->text();
    }
    return "<no note>";
  }

  MonitorSettings m_settings;
  test::RecordingBoxes m_boxes;
  FakeKeyring m_keyring;
};

// The password is never filled in nor stored in the record: it is shown as
// set when the keyring holds one, and a typed one goes to the keyring for
// the host without its port and the user.
TEST_F(SettingsMailLoginTest, PasswordGoesToTheKeyringOnly) {
  m_keyring.held["smtp.x.test|ann@x.test"] = "old secret";
  CSettingsDlg dialog(m_settings, m_boxes, nullptr, &m_keyring);
  dialog.show();
  EXPECT_EQ(ListText(dialog, kIdSmtpSecurity), "STARTTLS");
  EXPECT_EQ(Edit(dialog, kIdSmtpUser)->text(), "ann@x.test");
  EXPECT_EQ(Edit(dialog, kIdSmtpPassword)->text(), "");
  EXPECT_EQ(Note(dialog), kPasswordStored);
  // Opening the dialog with a server and user set asks the keyring exactly once.
  EXPECT_EQ(m_keyring.finds, std::vector<std::string>{"smtp.x.test|ann@x.test"});

  // One step down from STARTTLS is TLS, stored as 2.
  Key(dialog, kIdSmtpSecurity, Qt::Key_Down);
  Type(dialog, kIdSmtpUser, "carl@x.test");
  Type(dialog, kIdSmtpPassword, "new secret");
  Ok(dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(m_settings.SmtpSecurity.load(), 2);
  EXPECT_EQ(m_settings.SmtpUser.Get(), "carl@x.test");
  EXPECT_EQ(m_keyring.held.at("smtp.x.test|carl@x.test"), "new secret");
  // The new password belongs to the new user, so the entry of the former user has to stay
  // untouched.
  EXPECT_EQ(m_keyring.held.at("smtp.x.test|ann@x.test"), "old secret");
  EXPECT_TRUE(m_boxes.shown.empty());

  // Left empty, the stored password stays as it is; Cancel stores nothing.
  CSettingsDlg again(m_settings, m_boxes, nullptr, &m_keyring);
  again.show();
  // The password field opens empty, so an OK without typing must not replace the stored password
  // with an empty one.
  Ok(again);
  EXPECT_EQ(m_keyring.held.at("smtp.x.test|carl@x.test"), "new secret");
  CSettingsDlg cancelled(m_settings, m_boxes, nullptr, &m_keyring);
  cancelled.show();
  Type(cancelled, kIdSmtpPassword, "never");
  Cancel(cancelled);
  EXPECT_EQ(m_keyring.held.at("smtp.x.test|carl@x.test"), "new secret");
}

TEST_F(SettingsMailLoginTest, WithoutAKeyringTheDialogSaysSoAndStoresNothing) {
  m_keyring.running = false;
  // Without a user the keyring is asked only once a password is typed.
  m_settings.SmtpUser.Set("");
  CSettingsDlg first(m_settings, m_boxes, nullptr, &m_keyring);
  first.show();
  EXPECT_EQ(Note(first), "");
  EXPECT_TRUE(m_keyring.finds.empty());
  Type(first, kIdSmtpUser, "ann@x.test");
  // Neither the typed user nor the second character of the password causes another lookup, and the
  // one made already has the complete user name.
  Type(first, kIdSmtpPassword, "se");
  EXPECT_EQ(Note(first), kNoKeyring);
  EXPECT_EQ(m_keyring.finds, std::vector<std::string>{"smtp.x.test|ann@x.test"}) << "asked once";
  Cancel(first);

  // With a user in the record the dialog asks on opening, so the note is there before anything is
  // typed.
  m_settings.SmtpUser.Set("ann@x.test");
  CSettingsDlg dialog(m_settings, m_boxes, nullptr, &m_keyring);
  dialog.show();
  EXPECT_EQ(Note(dialog), kNoKeyring);
  Type(dialog, kIdSmtpPassword, "secret");
  Ok(dialog);
  EXPECT_TRUE(m_keyring.held.empty());
  ASSERT_EQ(m_boxes.shown.size(), 1u);
  EXPECT_EQ(m_boxes.shown[0].text, std::string(kPasswordNotStored) + "no service here");
  EXPECT_EQ(m_settings.SmtpUser.Get(), "ann@x.test") << "the other fields are stored all the same";
}

// "Send Test Mail" takes the fields as they stand, before OK, and shows how
// it went; the record is not touched.
TEST_F(SettingsMailLoginTest, SendTestMailUsesTheFieldsAsTheyStand) {
  using test::AwaitData;
  using test::AwaitLine;
  using test::Say;
  // One list of steps per connection. The first accepts a whole mail: greeting, hello, sender,
  // receiver, data, message and quit. The second turns the sender down with a 550 and expects the
  // client to quit in good order.
  test::ScriptedSmtpServer server({
      {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(), Say("250 ok\r\n"), AwaitLine(),
       Say("250 ok\r\n"), AwaitLine(), Say("354 go\r\n"), AwaitData(), Say("250 queued\r\n"), AwaitLine(),
       Say("221 bye\r\n")},
      {Say("220 ready\r\n"), AwaitLine(), Say("250 hello\r\n"), AwaitLine(),
       Say("550 5.7.1 sender refused\r\n"), AwaitLine(), Say("221 bye\r\n")},
  });
  // The server has to be running before its port is typed into the dialog.
  ASSERT_TRUE(server.Start());
  CSettingsDlg dialog(m_settings, m_boxes, nullptr, &m_keyring);
  dialog.show();
  Type(dialog, kIdSmtpServer, "127.0.0.1:" + QString::number(server.port()));
  Key(dialog, kIdSmtpSecurity, Qt::Key_Up);  // None
  // The script has no steps for a login, so the user is emptied.
  Type(dialog, kIdSmtpUser, "");
  Type(dialog, kIdEmailAddress, "carl@x.test");
  // The first press is finished when the second begins, so the two sends meet the two scripted
  // connections in order.
  Press(dialog, kIdSendTestMail);
  Press(dialog, kIdSendTestMail);
  ASSERT_EQ(m_boxes.shown.size(), 2u);
  EXPECT_EQ(m_boxes.shown[0].text, kTestMailSent);
  EXPECT_EQ(m_boxes.shown[1].text,
            "Failed to send email\n\nSMTP server error\n\nThe server said: 550 5.7.1 sender refused");
  EXPECT_EQ(m_boxes.shown[1].icon, MessageIcon::Error);
  // One text per connection with what the client sent. The receiver found in it is the one typed
  // in the dialog, not the one in the record.
  const std::vector<std::string> received = server.Finish();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_NE(received[0].find("RCPT TO: <carl@x.test>\r\n"), std::string::npos) << received[0];
  EXPECT_NE(received[0].find("Subject: Ridge Sentinel test mail\r\n"), std::string::npos) << received[0];
  EXPECT_EQ(m_settings.SmtpServer.Get(), "smtp.x.test:587") << "nothing written before OK";
  EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace rs
