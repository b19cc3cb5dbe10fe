/*
 * Builds the history dialog of one address and keeps it current. Refresh(), run by the
 * constructor, the timer and a change of the chart span, takes the time once, brings m_records and
 * m_summaries up to date and derives both strips, the shares and the chart from them. The widgets
 * keep the slots last handed to them and work out their geometry from these and their current
 * size, so painting and hovering need no new read. Without a source there is no timer and
 * Refresh() returns at once.
 */
#include "ui/history_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace rs {
namespace {

constexpr int64_t kHourSeconds = 3600;
constexpr int64_t kDaySeconds = 86400;
constexpr int kHourSlots = 24;
constexpr int kDaySlots = 30;
constexpr int kSlotGap = 2;

// The chart's spans: the selector's text, the stretch of each point and
// their count.
struct ChartSpan {
  const char* text;
  int64_t slotSeconds;
  int count;
};
// 96 stretches of 15 minutes make 24 hours, 168 of an hour 7 days and 180 of 4 hours 30 days. The
// selector is filled in this order and Refresh() uses its index here, clamped to 0..2, so a
// further row needs that limit raised too.
constexpr ChartSpan kChartSpans[] = {
    {"24 hours", int64_t{15} * 60, 96},
    {"7 days", kHourSeconds, 168},
    {"30 days", 4 * kHourSeconds, 180},
};

QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The C locale gives English day and month names whatever the system's language; the time itself
// is in the local zone.
QString LocalText(int64_t seconds, const char* format) {
  return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(seconds), QString::fromLatin1(format));
}

// The local hours: the last one holds `now`.
std::vector<int64_t> HourBounds(int64_t now) {
  const QDateTime local = QDateTime::fromSecsSinceEpoch(now);
  const QTime time = local.time();
  // Taking off the local minutes and seconds, not a remainder of the epoch time, also suits zones
  // that are half an hour off: at 14:25:10 it takes off 1510 seconds, and the end passed on is
  // 15:00:00.
  const int64_t hourStart = now - int64_t{time.minute()} * 60 - time.second();
  return EvenBounds(hourStart + kHourSeconds, kHourSeconds, kHourSlots);
}

// The local days from midnight to midnight, today last; a day with a
// change of the clocks is an hour shorter or longer.
std::vector<int64_t> DayBounds(int64_t now) {
  const QDate today = QDateTime::fromSecsSinceEpoch(now).date();
  std::vector<int64_t> bounds;
  // Runs from 29 down to -1, which gives 31 bounds for 30 days; the last is tomorrow's midnight
  // and closes today. Each midnight is worked out from its date, as steps of 86400 seconds would
  // drift by an hour after a change of the clocks.
  for (int i = kDaySlots - 1; i >= -1; --i)
    bounds.push_back(today.addDays(-i).startOfDay().toSecsSinceEpoch());
  return bounds;
}

QString OutcomeText(const HistorySlot& slot) {
  switch (slot.worst) {
    case CheckOutcome::Good: return QStringLiteral("OK");
    case CheckOutcome::Changed: return QStringLiteral("CHANGED");
    case CheckOutcome::Failed: return QStringLiteral("failed");
    case CheckOutcome::None: break;
  }
  // None also covers a slot that has checks but no outcome to show, so the count tells the two
  // cases apart.
  return slot.checks == 0 ? QStringLiteral("no check") : QStringLiteral("no result");
}

// A share of 99.96 becomes floor(999.6) / 10 = 99.9, where plain rounding would show 100.0.
QString PercentText(const GoodShare& share) {
  const std::optional<double> percent = share.Percent();
  if (!percent) return QStringLiteral("no checks");
  // Rounded down, so that 100 % means that every check was good.
  return QString::number(std::floor(*percent * 10) / 10, 'f', 1) + QStringLiteral(" %");
}

QString MsText(int ms) {
  if (ms < 1000) return QStringLiteral("%1 ms").arg(ms);
  // Whole seconds go without a decimal: 2000 gives "2 s" and 1500 gives "1.5 s".
  return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', ms % 1000 == 0 ? 0 : 1);
}

// The smallest of 1, 2, 5 times a power of ten at or above `ms`, from 100.
int ScaleTop(int ms) {
  // Tries 100, 200, 500, 1000, 2000 and so on: 0 gives 100 and 730 gives 1000. The test on decade
  // ends the search at 1,000,000,000 at the latest, since the next multiplication by ten would
  // overflow an int.
  for (int decade = 100;; decade *= 10) {
    for (const int step : {1, 2, 5}) {
      if (step * decade >= ms || decade > 100'000'000) return step * decade;
    }
  }
}

}  // namespace

OutcomeStrip::OutcomeStrip(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QColor OutcomeStrip::Colour(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::Good: return QColor(0x3c, 0xb3, 0x4a);
    case CheckOutcome::Changed: return QColor(0xf0, 0xa2, 0x02);
    case CheckOutcome::Failed: return QColor(0xd9, 0x32, 0x2b);
    case CheckOutcome::None: break;
  }
  return QColor(0xc8, 0xc8, 0xc8);
}

QSize OutcomeStrip::sizeHint() const {
  return {480, 28};
}

void OutcomeStrip::SetSlots(std::vector<HistorySlot> shown) {
  m_slots = std::move(shown);
  update();
}

QRect OutcomeStrip::SlotRect(int index) const {
  const int count = static_cast<int>(m_slots.size());
  if (index < 0 || index >= count) return {};
  // Multiplying before dividing spreads the leftover pixels over the slots. At a width of 480 with
  // 24 slots, slot 1 runs from 20 to 40 - 2 = 38 and slot 2 starts at 40.
  const int left = index * width() / count;
  const int right = (index + 1) * width() / count - kSlotGap;
  // Both corners belong to a QRect, hence height() - 1 and a visible gap of one pixel, not two.
  // The max keeps a slot one pixel wide when the strip is too narrow for the gap.
  return QRect(QPoint(left, 0), QPoint(std::max(left, right), height() - 1));
}

int OutcomeStrip::SlotAt(QPoint at) const {
  // Asks SlotRect() itself, so hovering hits exactly what is painted; a point in a gap belongs to
  // no slot.
  for (int i = 0; i < static_cast<int>(m_slots.size()); ++i) {
    if (SlotRect(i).contains(at)) return i;
  }
  return -1;
}

QString OutcomeStrip::SlotText(int index) const {
  if (index < 0 || index >= static_cast<int>(m_slots.size())) return {};
  const HistorySlot& slot = m_slots[static_cast<std::size_t>(index)];
  QString text = m_kind == Kind::Days ? LocalText(slot.from, "ddd d MMM")
                                      : LocalText(slot.from, "ddd d MMM HH:mm") + QStringLiteral("\u2013") +
                                            LocalText(slot.to, "HH:mm");
  text += QStringLiteral(": ") + OutcomeText(slot);
  if (slot.checks == 0) return text;
  text += slot.checks == 1 ? QStringLiteral(" \u2014 1 check: ")
                           : QStringLiteral(" \u2014 %1 checks: ").arg(slot.checks);
  QStringList counts;
  // The status goes in after the count: a later arg() call would take a "%1" inside text already
  // inserted for a place to fill.
  for (const StatusCount& counted : slot.statuses)
    counts << QStringLiteral("%1 %2")
                  .arg(counted.count)
                  .arg(counted.status.empty() ? QStringLiteral("no result") : Utf8(counted.status));
  text += counts.join(QStringLiteral(", "));
  // Why each check of the slot ended as it did, where it said so.
  if (slot.earlierNotes > 0)
    text += slot.earlierNotes == 1 ? QStringLiteral("\n\u2026 1 earlier check")
                                   : QStringLiteral("\n\u2026 %1 earlier checks").arg(slot.earlierNotes);
  for (const CheckNote& note : slot.notes) {
    text += QStringLiteral("\n") + LocalText(note.at, "HH:mm:ss") + QStringLiteral(" ") +
            (note.status.empty() ? QStringLiteral("no result") : Utf8(note.status)) + QStringLiteral(": ") +
            Utf8(note.detail);
  }
  return text;
}

void OutcomeStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (int i = 0; i < static_cast<int>(m_slots.size()); ++i)
    painter.fillRect(SlotRect(i), Colour(m_slots[static_cast<std::size_t>(i)].worst));
}

bool OutcomeStrip::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const int index = SlotAt(help->pos());
  if (index < 0) {
    // Over a gap the tip of the slot just left must go, as no new text replaces it.
    QToolTip::hideText();
    event->ignore();
  } else {
    // Given the slot's rectangle, Qt hides the tip once the pointer leaves it, so the next slot
    // gets a text of its own.
    QToolTip::showText(help->globalPos(), SlotText(index), this, SlotRect(index));
  }
  return true;
}

FetchTimeChart::FetchTimeChart(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize FetchTimeChart::sizeHint() const {
  return {480, 180};
}

void FetchTimeChart::SetSlots(std::vector<FetchTimeSlot> shown) {
  m_slots = std::move(shown);
  update();
}

// Shared by paintEvent() and ScaleLabels(), so the labels reported are those painted. Without
// checks it stops after the plot, which the frame and the message still need, and leaves the
// labels empty.
FetchTimeChart::Geometry FetchTimeChart::Layout() const {
  Geometry geometry;
  const QFontMetrics metrics = fontMetrics();
  int longest = 0;
  for (const FetchTimeSlot& slot : m_slots) longest = std::max(longest, slot.maxMs);
  // At least 100 even when no time was recorded, so the divisions by the top never meet a zero.
  geometry.top = ScaleTop(longest);
  geometry.any =
      std::any_of(m_slots.begin(), m_slots.end(), [](const FetchTimeSlot& slot) { return slot.checks > 0; });
  // The scale is as wide as its widest label at the font in use ("100 ms"
  // is wider than "0.5 s"), so that none is cut at a larger font.
  int labelWidth = metrics.horizontalAdvance(QStringLiteral("00.0 s"));
  const int values[] = {0, geometry.top / 2, geometry.top};
  if (geometry.any) {
    for (const int ms : values) labelWidth = std::max(labelWidth, metrics.horizontalAdvance(MsText(ms)));
  }
  // The half line above the plot makes room for the highest label, which is centred on the plot's
  // top edge; the line below holds the start time and "now".
  geometry.plot = rect().adjusted(labelWidth + 10, metrics.height() / 2 + 2, -8, -metrics.height() - 4);
  if (!geometry.any) return geometry;
  for (const int ms : values) {
    // Widget coordinates grow downwards, so times are taken off the bottom: with a bottom of 159,
    // a height of 150 and a top of 500, 250 ms lies at 159 - 75 = 84. The product is 64 bits wide
    // because a long time multiplied by the height can exceed an int.
    const int y =
        geometry.plot.bottom() - static_cast<int>(int64_t{ms} * geometry.plot.height() / geometry.top);
    geometry.labels.push_back(
        {MsText(ms), QRect(0, y - metrics.height() / 2, geometry.plot.left() - 6, metrics.height())});
  }
  return geometry;
}

std::vector<FetchTimeChart::Label> FetchTimeChart::ScaleLabels() const {
  return Layout().labels;
}

void FetchTimeChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Base));
  const QFontMetrics metrics = fontMetrics();
  const Geometry geometry = Layout();
  const QRect plot = geometry.plot;
  const QColor textColour = palette().color(QPalette::Text);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(plot.adjusted(0, 0, -1, -1));
  if (!geometry.any) {
    painter.setPen(textColour);
    painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No checks in this span."));
    return;
  }
  // From here on at least one slot has checks, so m_slots is not empty: front() is valid and
  // count, a divisor below, is not zero.
  const int top = geometry.top;
  // Must stay the same formula as in Layout(), or the bars and the line no longer match the
  // labels.
  const auto y = [&](int ms) { return plot.bottom() - static_cast<int>(int64_t{ms} * plot.height() / top); };
  painter.setPen(textColour);
  for (const Label& label : geometry.labels)
    painter.drawText(label.rect, Qt::AlignRight | Qt::AlignVCenter, label.text);
  const QRect below(plot.left(), plot.bottom() + 2, plot.width(), metrics.height() + 2);
  painter.drawText(below, Qt::AlignLeft | Qt::AlignTop, LocalText(m_slots.front().from, "d MMM HH:mm"));
  painter.drawText(below, Qt::AlignRight | Qt::AlignTop, QStringLiteral("now"));

  const int count = static_cast<int>(m_slots.size());
  // left(count) is the end of the plot, so left(i + 1) also works for the last slot. In a plot 400
  // wide with 96 slots, slot 1 covers offsets 4 to 7 and slot 5 covers 20 to 24.
  const auto left = [&](int i) { return plot.left() + i * plot.width() / count; };
  // The bars are painted inside the loop, while the line and the dots are only collected there and
  // painted after it, so that no later bar covers them.
  QPainterPath means;
  std::vector<QPointF> points;
  bool drawing = false;
  for (int i = 0; i < count; ++i) {
    const FetchTimeSlot& slot = m_slots[static_cast<std::size_t>(i)];
    const std::optional<int> mean = slot.MeanMs();
    if (!mean) {
      drawing = false;
      continue;
    }
    painter.fillRect(
        QRect(QPoint(left(i), y(slot.maxMs)), QPoint(std::max(left(i), left(i + 1) - 1), plot.bottom())),
        QColor(0xcf, 0xe0, 0xf5));
    const QPointF point((left(i) + left(i + 1)) / 2.0, y(*mean));
    points.push_back(point);
    // Stretches without checks break the line.
    if (drawing) {
      means.lineTo(point);
    } else {
      means.moveTo(point);
    }
    drawing = true;
  }
  const QColor meanColour(0x1f, 0x5f, 0xa8);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(meanColour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(means);
  painter.setPen(Qt::NoPen);
  painter.setBrush(meanColour);
  // A stretch with checks between two without adds only a moveTo() to the path, which draws
  // nothing; its dot is what shows it.
  for (const QPointF& point : points) painter.drawEllipse(point, 2.5, 2.5);
}

// Keeps the source as a pointer and the clock as a reference and uses both at each refresh, so
// they must outlive the window. The source may be null.
HistoryWindow::HistoryWindow(HistorySource* source, Clock& clock, const std::string& address, QWidget* parent,
                             int refreshMs)
    : QDialog(parent), m_source(source), m_clock(clock), m_address(address) {
  setWindowTitle(QStringLiteral("History \u2013 ") + Utf8(address));
  auto* layout = new QVBoxLayout(this);
  auto* header = new QLabel(Utf8(address), this);
  header->setObjectName(QStringLiteral("historyHeader"));
  // Keeps Qt from reading markup into an address.
  header->setTextFormat(Qt::PlainText);
  header->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(header);

  m_notice = new QLabel(QStringLiteral("No history is kept."), this);
  m_notice->setObjectName(QStringLiteral("historyNotice"));
  layout->addWidget(m_notice);

  auto* body = new QWidget(this);
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->addWidget(new QLabel(QStringLiteral("Last 24 hours"), body));
  m_hours = new OutcomeStrip(OutcomeStrip::Kind::Hours, body);
  m_hours->setObjectName(QStringLiteral("historyHours"));
  bodyLayout->addWidget(m_hours);
  bodyLayout->addWidget(new QLabel(QStringLiteral("Last 30 days"), body));
  m_days = new OutcomeStrip(OutcomeStrip::Kind::Days, body);
  m_days->setObjectName(QStringLiteral("historyDays"));
  bodyLayout->addWidget(m_days);
  m_shares = new QLabel(body);
  m_shares->setObjectName(QStringLiteral("historyShares"));
  bodyLayout->addWidget(m_shares);

  auto* spanRow = new QHBoxLayout;
  spanRow->addWidget(new QLabel(QStringLiteral("Fetch time over the last"), body));
  m_chartSpan = new QComboBox(body);
  m_chartSpan->setObjectName(QStringLiteral("historyChartSpan"));
  for (const ChartSpan& span : kChartSpans) m_chartSpan->addItem(QString::fromLatin1(span.text));
  spanRow->addWidget(m_chartSpan);
  spanRow->addStretch(1);
  bodyLayout->addLayout(spanRow);
  m_chart = new FetchTimeChart(body);
  m_chart->setObjectName(QStringLiteral("historyChart"));
  // The strips have a fixed height, so the stretch gives the chart whatever height the window
  // gains.
  bodyLayout->addWidget(m_chart, 1);
  layout->addWidget(body, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("closeButton"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(640, 460);

  // Checked only after every widget has been made, so the accessors return valid pointers without
  // a source too; m_timer alone stays null.
  if (!m_source) {
    body->hide();
    return;
  }
  m_notice->hide();
  // Connected after the entries were added: the first addItem() changes the current index and
  // would otherwise start a refresh from the half-built window.
  connect(m_chartSpan, &QComboBox::currentIndexChanged, this, &HistoryWindow::Refresh);
  m_timer = new QTimer(this);
  m_timer->setObjectName(QStringLiteral("historyRefreshTimer"));
  connect(m_timer, &QTimer::timeout, this, &HistoryWindow::Refresh);
  m_timer->start(refreshMs);
  Refresh();
}

void HistoryWindow::Refresh() {
  if (!m_source) return;
  const int64_t now = m_clock.NowSeconds();
  const std::vector<int64_t> hours = HourBounds(now);
  const std::vector<int64_t> days = DayBounds(now);
  // Takes the earlier start of the two. At noon the rolling 30 days begin about twelve hours
  // before the day strip's first midnight; late in the evening, with an hour added by a change of
  // the clocks in between, that midnight can come first.
  const int64_t since = std::min(days.front(), now - 30 * kDaySeconds + 1);
  ReadRecords(now, since);
  const std::vector<HistoryRecord>& records = m_records;
  const std::vector<HourSummary>& summaries = m_summaries;
  m_hours->SetSlots(BucketRecords(records, hours, summaries));
  m_days->SetSlots(BucketRecords(records, days, summaries));
  m_shares->setText(QStringLiteral("Good checks: 24 hours %1, 7 days %2, 30 days %3")
                        .arg(PercentText(ShareOfGoodChecks(records, now, kDaySeconds, summaries)),
                             PercentText(ShareOfGoodChecks(records, now, 7 * kDaySeconds, summaries)),
                             PercentText(ShareOfGoodChecks(records, now, 30 * kDaySeconds, summaries))));
  const ChartSpan& span = kChartSpans[std::clamp(m_chartSpan->currentIndex(), 0, 2)];
  m_chart->SetSlots(FetchTimes(records, EvenBounds(now + 1, span.slotSeconds, span.count), summaries));
}

void HistoryWindow::ReadRecords(int64_t now, int64_t since) {
  // A site checked every second has millions of records in 30 days, so
  // between full reads only what came after the newest record held is read.
  // The log appends in time order; a full read now and then (and whenever
  // the clock went back) takes in what a clock set back wrote before it.
  // Records dated after now, written before the clock went back, are left
  // out until their time comes: held, they would be the newest and hide
  // every later check from the reads between.
  // Only the last day is read record by record (its strip and chart show
  // each check); the hours before it come summed up, from the full read.
  const auto dropLater = [&] {
    // Searched from the end, as the later records are a short tail. base() points just past the
    // last record to keep; when every record is later it is begin(), all go, and the next refresh
    // reads in full.
    const auto later = std::find_if(m_records.rbegin(), m_records.rend(),
                                    [now](const HistoryRecord& record) { return record.at <= now; });
    m_records.erase(later.base(), m_records.end());
  };
  // The empty case must stay among these: the partial read below calls back(), which needs a
  // record. With a refresh every 5 seconds, the 60 seconds make about every twelfth read a full
  // one.
  const bool full = m_records.empty() || now < m_lastRead || now - m_lastFullRead >= kFullReadSeconds;
  m_lastRead = now;
  if (full) {
    // Moved back to a whole hour because the summaries come by the hour: at 14:25 UTC the single
    // records start at 14:00 the day before, and that same hour is the limit passed to
    // ReadHours(), so that no check is counted in both.
    const int64_t rawFrom = std::max(since, HourOf(now - kDaySeconds) * kHourSeconds);
    m_records = m_source->Read(m_address, rawFrom);
    m_summaries = m_source->ReadHours(m_address, HourOf(since), HourOf(rawFrom));
    // An hour cut by the start of the span is left out whole.
    std::erase_if(m_summaries, [since](const HourSummary& hour) { return hour.hour * kHourSeconds < since; });
    // Partial reads leave this and m_summaries alone: the records from rawFrom on stay held, so
    // the border between the two does not move until the next full read.
    m_lastFullRead = now;
    dropLater();
    return;
  }
  const int64_t newest = m_records.back().at;
  std::size_t held = 0;
  // A second can hold several checks, and more may have been logged in it since the last read.
  // With two held at second 100 and three read from 100 on, two are skipped and the third is
  // added.
  for (auto it = m_records.rbegin(); it != m_records.rend() && it->at == newest; ++it) ++held;
  std::vector<HistoryRecord> fresh = m_source->Read(m_address, newest);
  // The read starts with the records of that second already held.
  std::size_t skip = 0;
  while (skip < fresh.size() && skip < held && fresh[skip].at == newest) ++skip;
  m_records.insert(m_records.end(),
                   std::make_move_iterator(fresh.begin() + static_cast<std::ptrdiff_t>(skip)),
                   std::make_move_iterator(fresh.end()));
  dropLater();
  const auto kept = std::find_if(m_records.begin(), m_records.end(),
                                 [since](const HistoryRecord& record) { return record.at >= since; });
  m_records.erase(m_records.begin(), kept);
}

HistoryWindow* ShowHistoryWindow(HistorySource* source, Clock& clock, const std::string& address,
                                 QWidget* parent) {
  HistoryWindow* window = nullptr;
  if (parent) {
    // An open window keeps the source and clock it was made with; those passed now are not used.
    // Without a parent there is nothing to search, so each call makes a new window.
    for (HistoryWindow* open : parent->findChildren<HistoryWindow*>(Qt::FindDirectChildrenOnly)) {
      if (open->address() == address) window = open;
    }
  }
  if (!window) {
    window = new HistoryWindow(source, clock, address, parent);
    // Set here and not in the constructor, so a window made directly remains its maker's to
    // delete.
    window->setAttribute(Qt::WA_DeleteOnClose);
  }
  // Serves a new window and one found open alike; raise() and activateWindow() bring the latter
  // out from behind others and give it the focus.
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace rs
