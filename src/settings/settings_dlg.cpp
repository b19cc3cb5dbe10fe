#include "settings/settings_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <atomic>
#include <optional>
#include <utility>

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

CSettingsDlg::CSettingsDlg(MonitorSettings& settings, MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_boxes(boxes), m_ui(std::make_unique<Ui::CSettingsDlg>()) {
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

  OnInitDialog();
}

CSettingsDlg::~CSettingsDlg() = default;

QWidget* CSettingsDlg::Control(int id) const {
  return FindControl(*this, id);
}

void CSettingsDlg::OnInitDialog() {
  DoDataExchange(false);
  m_ui->unitList->setCurrentIndex(UnitItem(m_settings.UpdateMetric.Get()));
  // The keyboard focus is left to the toolkit: the first control of the
  // tab order, the OK button.
}

void CSettingsDlg::accept() {
  if (DoDataExchange(true)) QDialog::accept();
}

bool CSettingsDlg::DoDataExchange(bool saving) {
  Ui::CSettingsDlg& ui = *m_ui;
  MonitorSettings& s = m_settings;

  // 1011: the interval. The only field that can refuse, so it is checked
  // before anything is written.
  if (saving) {
    const std::optional<int32_t> interval = ParseIntervalText(ui.intervalEdit->text().toStdString());
    // A negative interval would wrap to a wait of weeks.
    if (!interval || *interval < 0) {
      m_boxes.Show(interval ? kIntervalNegative : kIntervalRefused, MessageButtons::Ok, MessageIcon::Warning);
      ui.intervalEdit->setFocus(Qt::OtherFocusReason);
      ui.intervalEdit->selectAll();
      return false;
    }
    s.UpdateInterval.store(*interval);
  } else {
    ui.intervalEdit->setText(QString::number(s.UpdateInterval.load()));
  }

  // 1012: the unit. Filling a drop-down list by its text shows nothing; the
  // item is selected by the unit rule afterwards.
  if (saving) s.UpdateMetric.Set(ui.unitList->currentText().toStdString());

  // 1024, 1025, 1028, 1027, 1030: the flags.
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

  // 1033, 1034, 1035: the mail texts, exactly as typed.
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

  // 1036: the connect mode as an index; -1 when no item is selected.
  if (saving) {
    s.DialupMode.store(ui.connectModeList->currentIndex());
  } else {
    const int32_t mode = s.DialupMode.load();
    ui.connectModeList->setCurrentIndex(mode >= 0 && mode < ui.connectModeList->count() ? mode : -1);
  }

  // 1037, 1038: the reference hosts; blanks around a name are no part of it,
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
