#include "settings/settings_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <atomic>
#include <optional>
#include <utility>

#include "alerts/test_mail.h"
#include "settings/caption_fit.h"
#include "settings/dialog_controls.h"
#include "settings/interval_text.h"
#include "ui_settings_dialog.h"

namespace rs {

namespace {

// The units in the order of their list items.
constexpr std::array<const char*, 3> kUnits = {"seconds", "minutes", "hours"};

// Item of the unit list for a stored unit: any text but the first two
// counts as hours.
int UnitItem(const std::string& unit) {
  if (unit == kUnits[0]) return 0;
  if (unit == kUnits[1]) return 1;
  return 2;
}

void FillCheck(QCheckBox& box, std::atomic<int32_t>& field) {
  int32_t value = field.load();
  if (value < 0 || value > 2) {
    value = 0;
    field.store(0);
  }
  // A stored 2 shows as the third state until the user clicks the box,
  // which then becomes a plain on/off box again.
  box.setTristate(value == 2);
  box.setCheckState(value == 0 ? Qt::Unchecked : value == 1 ? Qt::Checked : Qt::PartiallyChecked);
}

// Only 0 and 1 are ever written; a third state left alone counts as on,
// which is what the stored 2 meant.
int32_t ReadCheck(const QCheckBox& box) {
  return box.checkState() == Qt::Unchecked ? 0 : 1;
}

}  // namespace

// Keeps the window's events flowing while the test mail waits; gives up once
// the dialog has closed or the application quits.
class DialogPump final : public MessagePump {
 public:
  explicit DialogPump(const QWidget& dialog) : m_dialog(dialog) {}
  bool PumpMessages() override {
    if (QCoreApplication::closingDown()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return m_dialog.isVisible();
  }

 private:
  const QWidget& m_dialog;
};

CSettingsDlg::CSettingsDlg(MonitorSettings& settings, MessageBoxes& boxes, QWidget* parent,
                           PasswordKeyring* keyring)
    : QDialog(parent),
      m_settings(settings),
      m_boxes(boxes),
      m_keyring(keyring != nullptr ? *keyring : SecretServiceKeyring()),
      m_ui(std::make_unique<Ui::CSettingsDlg>()) {
  // The template's list items come with the form, before the exchange.
  m_ui->setupUi(this);
  // A fixed-size modal pop-up with title bar and system menu.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(size());
  setSizeGripEnabled(false);
  setModal(true);
  FitFontToCaptions(*this);

  for (QCheckBox* box : {m_ui->autorunCheck, m_ui->alarmDownCheck, m_ui->alarmChangedCheck,
                         m_ui->checkChangesCheck, m_ui->sendEmailCheck}) {
    connect(box, &QCheckBox::clicked, box, [box] { box->setTristate(false); });
  }
  connect(m_ui->okButton, &QPushButton::clicked, this, &CSettingsDlg::accept);
  connect(m_ui->cancelButton, &QPushButton::clicked, this, &CSettingsDlg::reject);
  connect(m_ui->testMailButton, &QPushButton::clicked, this, &CSettingsDlg::SendTestMail);
  // Whether a keyring runs is told where the password is typed.
  connect(m_ui->passwordEdit, &QLineEdit::textEdited, this, [this] {
    if (!m_keyringAsked) ShowPasswordState();
  });

  OnInitDialog();
  // The form lists OK and Cancel first; the keys go as the eye does, and the
  // dialog opens on its first field.
  if (QWidget* first = SetVisualTabOrder(*this)) first->setFocus(Qt::OtherFocusReason);
}

CSettingsDlg::~CSettingsDlg() = default;

QWidget* CSettingsDlg::Control(int id) const {
  return FindControl(*this, id);
}

void CSettingsDlg::OnInitDialog() {
  DoDataExchange(false);
  m_ui->unitList->setCurrentIndex(UnitItem(m_settings.UpdateMetric.Get()));
  ShowPasswordState();
  // The keyboard focus is left to the toolkit: the first control of the
  // tab order, the OK button.
}

void CSettingsDlg::ShowPasswordState() {
  // No user, no login: the keyring is not asked until a password is typed.
  const std::string user = m_ui->userEdit->text().toStdString();
  if (user.empty() && m_ui->passwordEdit->text().isEmpty()) return;
  m_keyringAsked = true;
  const PasswordKeyring::Lookup found =
      m_keyring.Find(SplitSmtpServer(m_ui->smtpServerEdit->text().toStdString()).host, user);
  if (found.kind == PasswordKeyring::Lookup::Kind::Found) {
    m_ui->passwordEdit->setPlaceholderText(QStringLiteral("(stored)"));
    m_ui->passwordNote->setText(kPasswordStored);
  } else if (found.kind == PasswordKeyring::Lookup::Kind::Unavailable) {
    m_ui->passwordNote->setText(kNoKeyring);
  }
}

void CSettingsDlg::accept() {
  if (!DoDataExchange(true)) return;
  const std::string password = m_ui->passwordEdit->text().toStdString();
  const std::string user = m_settings.SmtpUser.Get();
  std::string reason;
  if (!password.empty() && !user.empty() &&
      !m_keyring.Store(SplitSmtpServer(m_settings.SmtpServer.Get()).host, user, password, reason)) {
    m_boxes.Show(kPasswordNotStored + reason, MessageButtons::Ok, MessageIcon::Warning);
  }
  QDialog::accept();
}

void CSettingsDlg::SendTestMail() {
  const Ui::CSettingsDlg& ui = *m_ui;
  MonitorSettings fields;
  fields.SmtpServer.Set(ui.smtpServerEdit->text().toStdString());
  fields.SmtpSecurity.store(ui.securityList->currentIndex());
  fields.SmtpUser.Set(ui.userEdit->text().toStdString());
  fields.EmailAddress.Set(ui.receiverEdit->text().toStdString());
  fields.SenderEmail.Set(ui.senderEdit->text().toStdString());
  DialogPump pump(*this);
  SmtpContext context;
  context.pump = &pump;
  m_ui->testMailButton->setEnabled(false);
  const MailOutcome outcome =
      rs::SendTestMail(fields, ui.passwordEdit->text().toStdString(), m_keyring, context);
  if (outcome.cancelled) return;
  m_ui->testMailButton->setEnabled(true);
  if (outcome.sent) {
    m_boxes.Show(kTestMailSent, MessageButtons::Ok, MessageIcon::Information);
  } else {
    m_boxes.Show("Failed to send email\n\n" + outcome.error, MessageButtons::Ok, MessageIcon::Error);
  }
}

bool CSettingsDlg::DoDataExchange(bool saving) {
  Ui::CSettingsDlg& ui = *m_ui;
  MonitorSettings& s = m_settings;

  // intervalEdit and parallelEdit: the interval and the checks at once, the
  // fields that can refuse, so both are checked before anything is written.
  if (saving) {
    const auto refuse = [&](QLineEdit& edit, const char* text) {
      m_boxes.Show(text, MessageButtons::Ok, MessageIcon::Warning);
      edit.setFocus(Qt::OtherFocusReason);
      edit.selectAll();
      return false;
    };
    const std::optional<int32_t> interval = ParseIntervalText(ui.intervalEdit->text().toStdString());
    // A negative interval would wrap to a wait of weeks.
    if (!interval || *interval < 0)
      return refuse(*ui.intervalEdit, interval ? kIntervalNegative : kIntervalRefused);
    const std::optional<int32_t> parallel = ParseIntervalText(ui.parallelEdit->text().toStdString());
    if (!parallel || *parallel < 1 || *parallel > kMaxParallelChecks)
      return refuse(*ui.parallelEdit, kParallelRefused);
    s.UpdateInterval.store(*interval);
    s.ParallelChecks.store(*parallel);
  } else {
    ui.intervalEdit->setText(QString::number(s.UpdateInterval.load()));
    ui.parallelEdit->setText(QString::number(UsableParallelChecks(s.ParallelChecks.load())));
  }

  // unitList: the unit. Filling a drop-down list by its text shows nothing; the
  // item is selected by the unit rule afterwards.
  if (saving) s.UpdateMetric.Set(ui.unitList->currentText().toStdString());

  // The flags' check boxes.
  const std::pair<QCheckBox*, std::atomic<int32_t>*> flags[] = {
      {ui.autorunCheck, &s.Autorun},
      {ui.alarmDownCheck, &s.AlarmIfServerIsDown},
      {ui.alarmChangedCheck, &s.AlarmIfServerChanged},
      {ui.checkChangesCheck, &s.CheckForChanges},
      {ui.sendEmailCheck, &s.SendEmail},
  };
  for (const auto& [box, field] : flags) {
    if (saving) {
      field->store(ReadCheck(*box));
    } else {
      FillCheck(*box, *field);
    }
  }

  // smtpServerEdit, receiverEdit, senderEdit: the mail texts, exactly as typed.
  const std::pair<QLineEdit*, SettingText*> texts[] = {
      {ui.smtpServerEdit, &s.SmtpServer},
      {ui.receiverEdit, &s.EmailAddress},
      {ui.senderEdit, &s.SenderEmail},
  };
  for (const auto& [edit, field] : texts) {
    if (saving) {
      field->Set(edit->text().toStdString());
    } else {
      edit->setText(QString::fromStdString(field->Get()));
    }
  }

  // securityList, userEdit: the security as an index (another stored value shows
  // "None"), the user name as typed. The password is never filled in: it
  // stays in the keyring.
  if (saving) {
    s.SmtpSecurity.store(ui.securityList->currentIndex());
    s.SmtpUser.Set(ui.userEdit->text().toStdString());
  } else {
    const int32_t security = s.SmtpSecurity.load();
    ui.securityList->setCurrentIndex(security >= 0 && security < ui.securityList->count() ? security : 0);
    ui.userEdit->setText(QString::fromStdString(s.SmtpUser.Get()));
  }

  // connectModeList: the connect mode as an index; -1 when no item is selected.
  if (saving) {
    s.DialupMode.store(ui.connectModeList->currentIndex());
  } else {
    const int32_t mode = s.DialupMode.load();
    ui.connectModeList->setCurrentIndex(mode >= 0 && mode < ui.connectModeList->count() ? mode : -1);
  }

  // referenceHost1Edit, referenceHost2Edit: the reference hosts; blanks around a name are no part of it,
  // and a box left blank is the built-in host.
  const std::pair<QLineEdit*, SettingText*> hosts[] = {
      {ui.referenceHost1Edit, &s.ReferenceHost1},
      {ui.referenceHost2Edit, &s.ReferenceHost2},
  };
  for (const auto& [edit, field] : hosts) {
    if (saving) {
      field->Set(edit->text().trimmed().toStdString());
    } else {
      edit->setText(QString::fromStdString(field->Get()));
    }
  }
  return true;
}

}  // namespace rs
