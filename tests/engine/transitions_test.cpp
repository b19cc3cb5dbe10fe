/*
 * Checks how the outcome of a check rewrites the statuses of an address's rows, and which notices,
 * signals and down list entries go with it. A test fills a SiteList, runs a transition through a
 * TransitionContext that ties the table, engine state, settings, alert sink and clock together,
 * and then reads the results back from those same objects. The matrix of statuses and outcomes
 * runs over two kinds of table, which must agree. Later tests cover an edit between read and
 * write, the limits of the down list, the form of the "OK" time and the signal chosen by
 * ResignalTray.
 */
#include "engine/transitions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/site_list.h"
#include "recording_alert_sink.h"
#include "settings/settings_record.h"
#include "test_clock.h"

namespace rs {
namespace {

using test::RecordingAlertSink;
using Notice = RecordingAlertSink::Notice;

constexpr const char* kAddress = "http://site.example/page";
constexpr const char* kHost = "site.example";
// 1'700'000'000 s after the epoch is 22:13:20 on the test clock.
constexpr const char* kOkNow = "OK 22:13:20";

// The length is bounded by the array, so a list that has lost its terminator still cannot be read
// past its end.
std::string DownListText(const EngineState& state) {
  return std::string(state.downList.data(), strnlen(state.downList.data(), state.downList.size()));
}

void SetDownList(EngineState& state, const std::string& text) {
  // Clearing the whole array removes the previous case's text and leaves a terminator behind the
  // new one. The text must be shorter than the array for that to hold.
  state.downList.fill('\0');
  std::memcpy(state.downList.data(), text.data(), text.size());
}

// Forwards one operation at a time, so that the transitions take the
// default walk of RowCount, ReadRow and SetStatus instead of the memory
// table's single operation.
class OneOperationAtATimeTable : public SiteTable {
 public:
  explicit OneOperationAtATimeTable(SiteList& rows) : m_rows(rows) {}
  int RowCount() override { return m_rows.RowCount(); }
  SiteRow ReadRow(int row) override { return m_rows.ReadRow(row); }
  bool SetStatus(int row, const std::string& expected, const std::string& status) override {
    return m_rows.SetStatus(row, expected, status);
  }

 protected:
  // Only a reference, so the list must outlive this table. Protected, so that a derived table can
  // change the rows behind the engine's back.
  SiteList& m_rows;
};

// Row 0 is edited by the user right after the engine read it, so that the
// engine's SetStatus finds another address there.
class EditedAfterReadTable final : public OneOperationAtATimeTable {
 public:
  using OneOperationAtATimeTable::OneOperationAtATimeTable;
  SiteRow ReadRow(int row) override {
    // The copy is taken before the edit: the caller goes on with the old address while the list
    // already holds the new one.
    SiteRow read = m_rows.ReadRow(row);
    if (row == 0) m_rows.SetCellText(0, kColumnAddress, "http://edited.example/");
    return read;
  }
};

// The rows, and the table the transitions reach them through.
struct Rows {
  // Declared before the walker, which refers to it, and so destroyed after it.
  SiteList list;
  std::unique_ptr<SiteTable> walker;  // none: the list itself
  SiteTable& table() { return walker ? *walker : list; }
};

// Both ways of walking the table must give the same transitions.
struct TableKind {
  const char* name;
  bool oneOperationPerRow;
  // Handed out by pointer so that the list keeps its place in memory: the walker holds a reference
  // to it, which moving the Rows would leave behind.
  std::unique_ptr<Rows> make() const {
    auto rows = std::make_unique<Rows>();
    if (oneOperationPerRow) rows->walker = std::make_unique<OneOperationAtATimeTable>(rows->list);
    return rows;
  }
};

std::vector<TableKind> TableKinds() {
  return {{"site list, one operation per transition", false}, {"one operation per row", true}};
}

// Declared ahead because the fixture's CheckCase names it before its fields are defined.
struct TransitionCase;

class TransitionsTest : public ::testing::Test {
 protected:
  void CheckCase(Rows& rows, const TransitionCase& c);

  // Full mail settings and a hidden window are the state in which a down transition leaves all its
  // traces: notice, signal and down list entry. A test that needs another state changes it or
  // brings its own objects.
  TransitionsTest() {
    settings.SendEmail = 1;
    settings.SmtpServer.Set("mail.example");
    settings.EmailAddress.Set("admin@example.org");
    settings.SenderEmail.Set("monitor@example.org");
    alerts.visible = false;
  }

  SiteList table;
  EngineState state;
  MonitorSettings settings;
  RecordingAlertSink alerts;
  test::TestClock clock;
  // Comes after the objects it ties together, since members are initialized in the order of their
  // declaration.
  TransitionContext ctx{table, state, settings, alerts, clock};
};

// The row that was checked, by its status at the start of the check and the
// outcome of the check, with the window hidden in the tray and mail set up.
enum class Outcome { Ok, Changed, FailedHostAnswers, FailedHostSilent, FailedOutageConfirmed };

// One line of the matrix: the row starts as "before", one check ends in "outcome", and the
// remaining fields are what must be found afterwards.
struct TransitionCase {
  std::string before;
  Outcome outcome;
  std::string after;
  std::vector<Notice> notices;
  std::vector<AlertEvent> signals;
  // Whether the down list must hold exactly kAddress; otherwise it must be empty.
  bool mailEntry;
  int probes;  // probeHost and confirmOutage calls together
};

const Notice kChangedNotice{"Web page was changed:", kAddress, 30, false};
// The detail is the page's full address, even though MarkDown is given the host as well.
const Notice kDownNoticeAddress{"Server is down:", kAddress, 30, true};
constexpr AlertEvent kDown = AlertEvent::DownFlashEvent;
constexpr AlertEvent kChanged = AlertEvent::ChangedFlashEvent;

// Covers seven starting statuses with five outcomes each: 10 cases for the quiet ones, 10 for the
// unreachable ones and 15 for the three held ones, 35 in all.
std::vector<TransitionCase> TransitionCases() {
  std::vector<TransitionCase> cases;
  for (const std::string quiet : {"", "OK 01:02:03"}) {
    cases.push_back({quiet, Outcome::Ok, kOkNow, {}, {}, false, 0});
    cases.push_back({quiet, Outcome::Changed, "CHANGED", {kChangedNotice}, {kChanged}, false, 0});
    // One probe: a host that answers settles the matter, so the outage is not looked into. A
    // silent host costs the second call, whichever way that one turns out.
    cases.push_back({quiet, Outcome::FailedHostAnswers, "Page Not Found", {}, {}, false, 1});
    cases.push_back({quiet, Outcome::FailedHostSilent, "No Connection", {}, {}, false, 2});
    cases.push_back(
        {quiet, Outcome::FailedOutageConfirmed, "SERVER DOWN", {kDownNoticeAddress}, {kDown}, true, 2});
  }
  for (const std::string unreachable : {"Page Not Found", "No Connection"}) {
    cases.push_back({unreachable, Outcome::Ok, kOkNow, {}, {}, false, 0});
    // A changed page does not show on a row that was unreachable: it keeps its text and raises no
    // alert, while a plain Ok clears it.
    cases.push_back({unreachable, Outcome::Changed, unreachable, {}, {}, false, 0});
    // The first failure text stays even when the kind of failure differs: "Page Not Found" does
    // not become "No Connection" on a silent host. The probes still run, because a confirmed
    // outage must turn the row into "SERVER DOWN".
    cases.push_back({unreachable, Outcome::FailedHostAnswers, unreachable, {}, {}, false, 1});
    cases.push_back({unreachable, Outcome::FailedHostSilent, unreachable, {}, {}, false, 2});
    cases.push_back(
        {unreachable, Outcome::FailedOutageConfirmed, "SERVER DOWN", {kDownNoticeAddress}, {kDown}, true, 2});
  }
  // An answer turns "SERVER DOWN" into "WAS DOWN", and further answers leave that standing, so the
  // outage stays visible in the list.
  cases.push_back({"SERVER DOWN", Outcome::Ok, "WAS DOWN", {}, {}, false, 0});
  cases.push_back({"WAS DOWN", Outcome::Ok, "WAS DOWN", {}, {}, false, 0});
  cases.push_back({"CHANGED", Outcome::Ok, "CHANGED", {}, {}, false, 0});
  for (const std::string held : {"SERVER DOWN", "WAS DOWN", "CHANGED"}) {
    cases.push_back({held, Outcome::Changed, held, {}, {}, false, 0});
  }
  // For these three statuses the result is the same for each kind of failure, so no probe may be
  // spent on finding out which it is.
  for (Outcome failure :
       {Outcome::FailedHostAnswers, Outcome::FailedHostSilent, Outcome::FailedOutageConfirmed}) {
    cases.push_back({"SERVER DOWN", failure, "SERVER DOWN", {}, {}, false, 0});
    // Falling back from "WAS DOWN" shows the notice again, but sends no signal and adds no mail
    // entry.
    cases.push_back({"WAS DOWN", failure, "SERVER DOWN", {kDownNoticeAddress}, {}, false, 0});
    cases.push_back({"CHANGED", failure, "CHANGED", {}, {}, false, 0});
  }
  return cases;
}

TEST_F(TransitionsTest, EveryStatusAndOutcomeGivesTheTableResult) {
  for (const TableKind& kind : TableKinds()) {
    for (const TransitionCase& c : TransitionCases()) {
      // The outcome appears as its position in the enum: 0 is Ok, 4 is FailedOutageConfirmed.
      SCOPED_TRACE(std::string(kind.name) + ": before \"" + c.before + "\", outcome " +
                   std::to_string(static_cast<int>(c.outcome)));
      // A fresh table for each case. The temporary pointer lives until the end of this statement,
      // so the rows last through the call.
      CheckCase(*kind.make(), c);
    }
  }
}

// Uses its own engine state and sink in place of the fixture's, so that no down list entry or
// notice carries over from one case to the next. Settings and clock are the shared ones.
void TransitionsTest::CheckCase(Rows& rows, const TransitionCase& c) {
  EngineState engine;
  RecordingAlertSink sink;
  sink.visible = false;
  const TransitionContext context{rows.table(), engine, settings, sink, clock};
  rows.list.AppendRow(kAddress, c.before, {});

  // The three failures look alike to the fetch; what tells them apart is the answers of the two
  // callbacks below.
  const FetchResult result = c.outcome == Outcome::Ok        ? FetchOk
                             : c.outcome == Outcome::Changed ? FetchChanged
                                                             : FetchFailed;
  int probes = 0;
  ApplyCheckResult(
      context, c.before, kAddress, kHost, result,
      [&] {
        ++probes;
        return c.outcome == Outcome::FailedHostAnswers;
      },
      [&] {
        // True here means that the outage is real, the one answer that leads from a quiet or
        // unreachable status to "SERVER DOWN".
        ++probes;
        return c.outcome == Outcome::FailedOutageConfirmed;
      });

  EXPECT_EQ(rows.list.ReadRow(0).status, c.after);
  EXPECT_EQ(sink.Notices(), c.notices);
  EXPECT_EQ(sink.Signals(), c.signals);
  EXPECT_EQ(DownListText(engine), c.mailEntry ? kAddress : "");
  EXPECT_EQ(probes, c.probes);
}

TEST_F(TransitionsTest, DownWhileTheWindowIsShownGivesNoNoticeButAMailEntry) {
  alerts.visible = true;
  table.AppendRow(kAddress, "No Connection", {});
  MarkDown(ctx, kAddress, kHost);
  EXPECT_EQ(table.ReadRow(0).status, "SERVER DOWN");
  EXPECT_TRUE(alerts.Notices().empty());
  EXPECT_TRUE(alerts.Signals().empty());
  EXPECT_EQ(DownListText(state), kAddress);
}

TEST_F(TransitionsTest, AllRowsOfOneAddressChangeTogetherWhereEligible) {
  // Rows 0, 2 and 3 carry the address under test, each with another status; rows 1 and 4 must come
  // through untouched.
  const auto fill = [](Rows& made) {
    SiteList& rows = made.list;
    rows.AppendRow(kAddress, "WAS DOWN", {});
    rows.AppendRow("http://other.example/", "", {});
    rows.AppendRow(kAddress, "", {});
    rows.AppendRow(kAddress, "CHANGED", {});
    rows.AppendRow("HTTP://SITE.EXAMPLE/PAGE", "", {});  // letter case makes it another site
  };
  const auto statuses = [](Rows& made) {
    SiteList& rows = made.list;
    std::vector<std::string> all;
    for (int row = 0; row < rows.RowCount(); ++row) all.push_back(rows.ReadRow(row).status);
    return all;
  };
  using Statuses = std::vector<std::string>;

  for (const TableKind& kind : TableKinds()) {
    SCOPED_TRACE(kind.name);
    RecordingAlertSink sink;
    const auto downAgain = kind.make();
    fill(*downAgain);
    MarkDownAgain({downAgain->table(), state, settings, sink, clock}, kAddress);
    // MarkDownAgain rewrites rows 0, 2 and 3 whatever they hold, "CHANGED" included, and each
    // gives a notice. Keeping a checked "CHANGED" row as it is, as the matrix demands, is
    // therefore not decided here.
    EXPECT_EQ(statuses(*downAgain), (Statuses{"SERVER DOWN", "", "SERVER DOWN", "SERVER DOWN", ""}));
    EXPECT_EQ(sink.Notices(), std::vector<Notice>(3, kDownNoticeAddress));
    EXPECT_TRUE(sink.Signals().empty());
    EXPECT_EQ(DownListText(state), "");

    const auto ok = kind.make();
    fill(*ok);
    MarkOk({ok->table(), state, settings, sink, clock}, kAddress);
    // Of the three rows only row 2 takes the new time: "WAS DOWN" and "CHANGED" hold against an
    // Ok.
    EXPECT_EQ(statuses(*ok), (Statuses{"WAS DOWN", "", kOkNow, "CHANGED", ""}));
  }
}

TEST_F(TransitionsTest, EachChangedRowRaisesItsOwnAlertButAnAddressIsListedOnce) {
  table.AppendRow(kAddress, "", {});
  table.AppendRow(kAddress, "OK 10:00:00", {});
  MarkChanged(ctx, kAddress);
  EXPECT_EQ(alerts.Notices(), std::vector<Notice>(2, kChangedNotice));
  EXPECT_EQ(alerts.Signals(), std::vector<AlertEvent>(2, kChanged));

  // A new table and sink, so that the alerts of the changed rows are not counted among those of
  // the down rows.
  SiteList downTable;
  downTable.AppendRow(kAddress, "", {});
  downTable.AppendRow(kAddress, "No Connection", {});
  RecordingAlertSink downAlerts;
  downAlerts.visible = false;
  MarkDown({downTable, state, settings, downAlerts, clock}, kAddress, kHost);
  EXPECT_EQ(downAlerts.Notices(), std::vector<Notice>(2, kDownNoticeAddress));
  EXPECT_EQ(downAlerts.Signals(), std::vector<AlertEvent>(2, kDown));
  EXPECT_EQ(DownListText(state), kAddress);
}

TEST_F(TransitionsTest, NoAlertWhenTheRowIsEditedBetweenReadAndWrite) {
  SiteList rows;
  EditedAfterReadTable edited(rows);
  rows.AppendRow(kAddress, "", {});
  const TransitionContext editedCtx{edited, state, settings, alerts, clock};
  // The read still shows kAddress, but by the time of the write the row has another address.
  // SetStatus then refuses, and a refused write must raise no alert.
  MarkChanged(editedCtx, kAddress);
  MarkDown(editedCtx, kAddress, kHost);
  EXPECT_EQ(rows.CellText(0, kColumnStatus), "");
  EXPECT_TRUE(alerts.Notices().empty());
  EXPECT_TRUE(alerts.Signals().empty());
  EXPECT_EQ(DownListText(state), "");
}

// "before" is put into the list as raw text, and a single MarkDown for "address" must turn it into
// "after".
struct DownListCase {
  const char* name;
  std::string before;
  std::string address;
  std::string after;
};

// The list names the rows' addresses, so that two ports or schemes of one
// host are told apart, and an entry counts only when it is the whole address.
TEST_F(TransitionsTest, DownListKeepsItsRules) {
  // An address is added only while list length, address length and 6 together stay below 1000.
  // With 990 characters and "abcd" the sum is 1000 and the list stays as it was; with 989 it is
  // 999, and the list grows to 989 + 2 + 4 = 995 characters.
  const std::string filler990(990, 'x');
  const std::string filler989(989, 'x');
  const std::vector<DownListCase> cases = {
      {"first address", "", "http://a.example/", "http://a.example/"},
      {"second address after two line feeds", "http://a.example/", "http://b.example/",
       "http://a.example/\n\nhttp://b.example/"},
      {"same address twice", "http://a.example/\n\nhttp://b.example/", "http://b.example/",
       "http://a.example/\n\nhttp://b.example/"},
      {"another port of a listed host", "http://127.0.0.1:8080/", "http://127.0.0.1:8081/",
       "http://127.0.0.1:8080/\n\nhttp://127.0.0.1:8081/"},
      {"another scheme of a listed host", "http://a.example/", "https://a.example/",
       "http://a.example/\n\nhttps://a.example/"},
      {"the start of a listed address", "http://a.example/page", "http://a.example/",
       "http://a.example/page\n\nhttp://a.example/"},
      {"a listed address inside a longer one", "http://a.example/", "http://a.example/page",
       "http://a.example/\n\nhttp://a.example/page"},
      {"990 + 4 + 6 is not below 1000", filler990, "abcd", filler990},
      {"989 + 4 + 6 is", filler989, "abcd", filler989 + "\n\nabcd"},
  };
  for (const DownListCase& c : cases) {
    SCOPED_TRACE(c.name);
    SiteList rows;
    rows.AppendRow(c.address, "", {});
    // The cases share the fixture's state, so each one has to set the list anew.
    SetDownList(state, c.before);
    MarkDown({rows, state, settings, alerts, clock}, c.address, kHost);
    EXPECT_EQ(rows.ReadRow(0).status, "SERVER DOWN");
    EXPECT_EQ(DownListText(state), c.after);
    // Checked on its own because DownListText would also accept a list that fills the array
    // without a terminator.
    EXPECT_EQ(state.downList.back(), '\0');
  }
}

TEST_F(TransitionsTest, DownListStaysEmptyUnlessMailIsFullyConfigured) {
  // Each entry undoes one setting of an otherwise complete mail setup, so an empty list can be put
  // down to that setting alone.
  const std::vector<std::pair<const char*, std::function<void(MonitorSettings&)>>> gaps = {
      {"SendEmail off", [](MonitorSettings& s) { s.SendEmail = 0; }},
      {"no server", [](MonitorSettings& s) { s.SmtpServer.Set(""); }},
      {"no receiver", [](MonitorSettings& s) { s.EmailAddress.Set(""); }},
      {"no sender", [](MonitorSettings& s) { s.SenderEmail.Set(""); }},
  };
  for (const auto& [name, gap] : gaps) {
    SCOPED_TRACE(name);
    MonitorSettings partial;
    partial.SendEmail = 1;
    partial.SmtpServer.Set("mail.example");
    partial.EmailAddress.Set("admin@example.org");
    partial.SenderEmail.Set("monitor@example.org");
    gap(partial);
    SiteList rows;
    rows.AppendRow(kAddress, "", {});
    EngineState engine;
    MarkDown({rows, engine, partial, alerts, clock}, kAddress, kHost);
    // The gap affects the mail list only; the row goes down all the same.
    EXPECT_EQ(rows.ReadRow(0).status, "SERVER DOWN");
    EXPECT_EQ(DownListText(engine), "");
  }
}

// Each field of the "OK" form has two digits, a leading zero included.
TEST(MarkOkForm, EachFieldHasTwoDigits) {
  struct Case {
    int64_t secondOfDay;
    const char* status;
  };
  // 9 * 3600 + 5 * 60 + 3 = 32703 seconds must give "09:05:03", with zeros filled in, and 86399 is
  // the last second of a day.
  for (const Case c : {Case{0, "OK 00:00:00"}, Case{9 * 3600 + 5 * 60 + 3, "OK 09:05:03"},
                       Case{10 * 3600 + 40 * 60 + 50, "OK 10:40:50"}, Case{86399, "OK 23:59:59"}}) {
    test::TestClock clock(c.secondOfDay);
    SiteList table;
    table.AppendRow(kAddress, "", {});
    EngineState state;
    MonitorSettings settings;
    RecordingAlertSink alerts;
    MarkOk({table, state, settings, alerts, clock}, kAddress);
    EXPECT_EQ(table.ReadRow(0).status, c.status);
  }
}

// The "OK" form on the real clock shows the local time of the zone the user
// set, not the time in UTC. The zone is given as a rule, so no zone files
// are needed: five and a half hours east of UTC.
TEST(MarkOkOnTheRealClock, ShowsTheLocalTimeOfTheSetZone) {
  const char* const before = std::getenv("TZ");
  // Copied at once, since the pointer from getenv may no longer be valid after setenv. Later on
  // "before" only tells whether the variable was set.
  const std::string saved = before ? before : "";
  // In a TZ rule the offset is what must be added to local time to reach UTC, so a zone east of
  // UTC has a minus sign.
  setenv("TZ", "RST-05:30", 1);
  tzset();
  // Works out the expected text without the zone setting under test: it adds 19800 seconds by hand
  // and formats the sum as if it were UTC.
  const auto okAt = [](std::time_t utc) {
    const std::time_t local = utc + 5 * 3600 + 30 * 60;
    std::tm parts{};
    gmtime_r(&local, &parts);
    char text[16];
    std::strftime(text, sizeof text, "OK %H:%M:%S", &parts);
    return std::string(text);
  };
  SiteList table;
  table.AppendRow(kAddress, "", {});
  EngineState state;
  MonitorSettings settings;
  RecordingAlertSink alerts;
  // The second may turn while MarkOk runs, so the time is taken on both sides of the call and
  // either one is accepted.
  const std::time_t start = std::time(nullptr);
  MarkOk({table, state, settings, alerts, RealClock()}, kAddress);
  const std::time_t end = std::time(nullptr);
  const std::string status = table.ReadRow(0).status;
  // An unset TZ and an empty one do not mean the same, so a variable that was not there is removed
  // again. Later tests in this process would otherwise run in the wrong zone.
  if (before) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_TRUE(status == okAt(start) || status == okAt(end)) << status << " at " << okAt(start);
}

TEST(ResignalTray, SignalsTheFirstAlertingStatusInTableOrder) {
  struct Case {
    std::vector<std::string> statuses;
    std::vector<AlertEvent> signals;
  };
  // At most one signal goes out, for the first row that calls for one. In the third case "No
  // Connection" is passed over, "WAS DOWN" counts as down, and the "CHANGED" behind it is no
  // longer looked at.
  const std::vector<Case> cases = {
      {{"OK 10:00:00", "CHANGED", "SERVER DOWN"}, {kChanged}},
      {{"", "SERVER DOWN", "CHANGED"}, {kDown}},
      {{"No Connection", "WAS DOWN", "CHANGED"}, {kDown}},
      {{"", "OK 10:00:00", "Page Not Found", "No Connection"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SiteList rows;
    // Spells out the statuses for a failure message, such as "[][SERVER DOWN][CHANGED]" for the
    // second case.
    std::string trace;
    for (const std::string& status : c.statuses) {
      rows.AppendRow("http://a.example/", status, {});
      trace += "[" + status + "]";
    }
    SCOPED_TRACE(trace);
    RecordingAlertSink sink;
    ResignalTray(rows, sink);
    EXPECT_EQ(sink.Signals(), c.signals);
    // The tray signal is raised again, but the notices are not repeated.
    EXPECT_TRUE(sink.Notices().empty());
  }
}

}  // namespace
}  // namespace rs
