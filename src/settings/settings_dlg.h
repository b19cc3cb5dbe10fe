#pragma once

#include <QDialog>
#include <memory>

#include "platform/keyring.h"
#include "platform/message_box.h"
#include "settings/monitor_settings.h"

namespace Ui {
class CSettingsDlg;
}

class QCheckBox;

namespace rs {

// The settings dialog and its controls; the ids are those of the dialog's form.
inline constexpr int kIdSettingsOk = 1;
inline constexpr int kIdSettingsCancel = 2;
inline constexpr int kIdUpdateInterval = 1011;
inline constexpr int kIdUpdateMetric = 1012;
inline constexpr int kIdAutorun = 1024;
inline constexpr int kIdCheckForChanges = 1027;
inline constexpr int kIdSendEmail = 1030;
inline constexpr int kIdSmtpServer = 1033;
inline constexpr int kIdEmailAddress = 1034;
inline constexpr int kIdSenderEmail = 1035;
inline constexpr int kIdDialupMode = 1036;
inline constexpr int kIdReferenceHost1 = 1037;
inline constexpr int kIdReferenceHost2 = 1038;
inline constexpr int kIdSmtpSecurity = 1039;
inline constexpr int kIdSmtpUser = 1040;
inline constexpr int kIdSmtpPassword = 1041;
inline constexpr int kIdSendTestMail = 1042;
inline constexpr int kIdParallelChecks = 1043;

inline constexpr const char* kPasswordStored = "A password is stored in the keyring; type one to replace it";
inline constexpr const char* kTestMailSent = "Test mail sent";
inline constexpr const char* kPasswordNotStored = "The mail password was not stored:\n\n";

inline constexpr const char* kIntervalRefused = "Please enter an integer.";
inline constexpr const char* kIntervalNegative =
    "The check interval cannot be negative. Please enter 0 or a larger whole number.";
inline constexpr const char* kParallelRefused =
    "Please enter a whole number from 1 to 64 for the sites checked at once.";

// The settings dialog. It keeps nothing of its own: its controls are filled
// from the record when it opens, and OK writes them straight back into it.
class CSettingsDlg final : public QDialog {
  Q_OBJECT

 public:
  // Fills the controls from the record; flags outside 0 to 2 are set to 0
  // in the record itself on the way. The mail password goes to `keyring`,
  // the desktop's Secret Service unless one is given.
  CSettingsDlg(MonitorSettings& settings, MessageBoxes& boxes, QWidget* parent = nullptr,
               PasswordKeyring* keyring = nullptr);
  ~CSettingsDlg() override;

  // A control of the template by its id; null for an unknown id.
  QWidget* Control(int id) const;

 public slots:
  // Reads every control back into the record, unless the interval is
  // refused: then nothing is written and the dialog stays open. A typed
  // password goes to the keyring for the server's host and the user.
  void accept() override;

  // "Send Test Mail": the test mail with the mail fields as they stand,
  // the typed password or else the keyring's; the outcome in a box. The
  // window's events flow while it is sent.
  void SendTestMail();

 private:
  // Both directions of the exchange, field by field in the template's
  // order. Reading answers false, having written nothing, when the interval
  // is refused.
  bool DoDataExchange(bool saving);
  void OnInitDialog();
  // What the keyring holds for the server and user in the fields, or that
  // none runs.
  void ShowPasswordState();

  MonitorSettings& m_settings;
  MessageBoxes& m_boxes;
  PasswordKeyring& m_keyring;
  bool m_keyringAsked = false;
  std::unique_ptr<Ui::CSettingsDlg> m_ui;
};

}  // namespace rs
