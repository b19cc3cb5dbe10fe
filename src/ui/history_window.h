#pragma once

#include <QDialog>
#include <QWidget>
#include <string>
#include <vector>

#include "history/history_record.h"
#include "history/history_view.h"
#include "platform/clock.h"

class QComboBox;
class QLabel;
class QTimer;

namespace rs {

// A row of slots, each filled with the colour of its worst outcome; hovering
// one names its time and what its checks found.
class OutcomeStrip final : public QWidget {
  Q_OBJECT

 public:
  // Day slots name their dates only; hour slots their times.
  enum class Kind { Hours, Days };

  explicit OutcomeStrip(Kind kind, QWidget* parent = nullptr);

  void SetSlots(std::vector<HistorySlot> shown);
  const std::vector<HistorySlot>& shownSlots() const { return m_slots; }
  // Where slot `index` is painted; -1 outside every slot.
  QRect SlotRect(int index) const;
  int SlotAt(QPoint at) const;
  // The hover text of slot `index`.
  QString SlotText(int index) const;

  static QColor Colour(CheckOutcome outcome);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  Kind m_kind;
  std::vector<HistorySlot> m_slots;
};

// The fetch times over a span: the mean of each stretch as a line, the
// longest as a bar behind it.
class FetchTimeChart final : public QWidget {
  Q_OBJECT

 public:
  explicit FetchTimeChart(QWidget* parent = nullptr);

  // A label of the time scale where it is painted.
  struct Label {
    QString text;
    QRect rect;
  };

  void SetSlots(std::vector<FetchTimeSlot> shown);
  const std::vector<FetchTimeSlot>& shownSlots() const { return m_slots; }
  // The labels of the scale at the current size and font; none without checks.
  std::vector<Label> ScaleLabels() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Geometry {
    QRect plot;
    int top = 0;  // the scale's top in milliseconds
    bool any = false;
    std::vector<Label> labels;
  };
  Geometry Layout() const;

  std::vector<FetchTimeSlot> m_slots;
};

// The "History" window of one site: its last 24 hours and 30 days as strips
// of outcomes, the shares of good checks and a chart of the fetch times. It
// reads the records again every few seconds while it is open. Without a
// source it says that no history is kept.
class HistoryWindow final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 5000;
  // How often every record of the 30 days is read again, in seconds of the
  // clock; the refreshes between read only the new ones.
  static constexpr int64_t kFullReadSeconds = 60;

  HistoryWindow(HistorySource* source, Clock& clock, const std::string& address, QWidget* parent = nullptr,
                int refreshMs = kRefreshMs);

  const std::string& address() const { return m_address; }
  OutcomeStrip* hoursStrip() const { return m_hours; }
  OutcomeStrip* daysStrip() const { return m_days; }
  QLabel* shares() const { return m_shares; }
  QComboBox* chartSpan() const { return m_chartSpan; }
  FetchTimeChart* chart() const { return m_chart; }
  QLabel* notice() const { return m_notice; }

 public slots:
  // Reads the records again and shows them.
  void Refresh();

 private:
  // The records since `since`, oldest first, into m_records.
  void ReadRecords(int64_t now, int64_t since);

  HistorySource* m_source;
  Clock& m_clock;
  std::string m_address;
  QLabel* m_notice = nullptr;
  OutcomeStrip* m_hours = nullptr;
  OutcomeStrip* m_days = nullptr;
  QLabel* m_shares = nullptr;
  QComboBox* m_chartSpan = nullptr;
  FetchTimeChart* m_chart = nullptr;
  QTimer* m_timer = nullptr;
  std::vector<HistoryRecord> m_records;
  std::vector<HourSummary> m_summaries;  // the hours before those of m_records
  int64_t m_lastRead = 0;
  int64_t m_lastFullRead = 0;
};

// Opens the site's window on top of `parent`, or brings forward the one
// already open for it; it deletes itself when closed.
HistoryWindow* ShowHistoryWindow(HistorySource* source, Clock& clock, const std::string& address,
                                 QWidget* parent);

}  // namespace rs
