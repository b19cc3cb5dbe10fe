/*
 * Runs the site list commands against a real SiteList and a fake view, then compares the whole
 * result with what is expected. A table of cases gives the starting rows, the selection, the
 * action and the outcome. One parameterised body builds the list, runs the action and compares
 * rows, started edits and opened addresses, so an unwanted side effect fails a case as surely as a
 * missing one. Two separate tests cover what the table has no column for: which fingerprint record
 * a row holds, and the contents of the error box.
 */
#include "settings/site_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/site_list.h"
#include "recording_boxes.h"

namespace rs {
namespace {

// The list view as the commands see it: a selection to hand out, and a record
// of the edits started and the addresses opened.
class FakeView final : public SiteListView {
 public:
  // Compared by value, so a case can list the edits it expects; row counts from 0.
  struct Edit {
    int row;
    std::string initialText;
    friend bool operator==(const Edit&, const Edit&) = default;
  };

  // Hands the rows out in the order the test stored them, sorted or not, so putting them in table
  // order is left to the command.
  std::vector<int> SelectedRows() override { return selected; }
  // Only records the request. Typed text comes from the test itself, which calls OnSiteLabelEdited
  // afterwards.
  void StartAddressEdit(int row, const std::string& initialText) override {
    edits.push_back({row, initialText});
  }
  // The address is recorded even when the call reports failure, so a test sees every attempt and
  // not only the successful ones.
  bool OpenAddress(const std::string& address) override {
    opened.push_back(address);
    return !handlerMissing;
  }

  std::vector<int> selected;
  std::vector<Edit> edits;
  std::vector<std::string> opened;
  bool handlerMissing = false;
};

// A snapshot of one table row that holds the fingerprint's value, not a reference to its record,
// so it stays unchanged while the table goes on changing.
struct Row {
  std::string address;
  std::string number;
  std::string status;
  SiteFingerprint fingerprint;
  friend bool operator==(const Row&, const Row&) = default;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const Row& row, std::ostream* os) {
  *os << "{\"" << row.address << "\", \"" << row.number << "\", \"" << row.status << "\", {"
      << row.fingerprint.C1 << "," << row.fingerprint.C2 << "," << row.fingerprint.C3 << ","
      << row.fingerprint.C4 << "}}";
}

void PrintTo(const FakeView::Edit& edit, std::ostream* os) {
  *os << "{" << edit.row << ", \"" << edit.initialText << "\"}";
}

std::vector<Row> Rows(SiteList& table) {
  std::vector<Row> rows;
  for (int i = 0; i < table.RowCount(); ++i) {
    const SiteRow row = table.ReadRow(i);
    // Get() takes the fingerprint's value, so two rows compare equal when their numbers match,
    // even if their records differ.
    rows.push_back({row.address, table.CellText(i, kColumnNumber), row.status, row.fingerprint->Get()});
  }
  return rows;
}

// Four different non-zero values, so a reset, lost or swapped component shows up in the
// comparison.
constexpr SiteFingerprint kPrint{11, 22, 33, 44};

struct Case {
  const char* name;
  std::vector<Row> start;  // column 1 of a starting row is written only when not empty
  // Rows counted from 0, passed on in the order written: DeleteEverything gives {1, 0}.
  std::vector<int> selected;
  // NewSite, EditSite and DeleteSites fit this signature as they are; the other commands are
  // wrapped by the helpers below.
  std::function<void(SiteList&, SiteListView&)> act;
  std::vector<Row> expect;
  std::vector<FakeView::Edit> edits;
  std::vector<std::string> opened;
};

// Web Browser with a handler that starts: no box.
void OpenSelected(SiteList& table, SiteListView& view) {
  // A case has no field for message boxes, so the check that none appeared is made here, right
  // after the command.
  test::RecordingBoxes boxes;
  OpenSitesInBrowser(table, view, boxes);
  EXPECT_TRUE(boxes.shown.empty());
}

std::function<void(SiteList&, SiteListView&)> Edited(int row, std::string text) {
  // Row and text are captured by value because the function is stored in kCases and runs long
  // after this call has returned.
  return [row, text](SiteList& table, SiteListView&) { OnSiteLabelEdited(table, row, text); };
}

std::function<void(SiteList&, SiteListView&)> NewThenEdited(std::string text) {
  return [text](SiteList& table, SiteListView& view) {
    // NewSite must come first: it appends the row, which makes RowCount() - 1 the index of the row
    // being edited.
    NewSite(table, view);
    OnSiteLabelEdited(table, table.RowCount() - 1, text);
  };
}

// The number is left blank so that a case shows whether a command numbers the rows: NewSite leaves
// these blank, while DeleteSites fills in 1 and 2.
const Row kA{"http://a.test/", "", "CHANGED", kPrint};
const Row kB{"http://b.test/", "", "OK 10:11:12", kPrint};

// Only the last begins with a scheme.
const std::vector<Row> kSchemeRows = {
    {"-x", "", "", {}},         {"--manual", "", "", {}},        {"no url", "", "", {}},
    {"www.a.test", "", "", {}}, {" http://a.test/", "", "", {}}, {"1http://a.test/", "", "", {}},
    {"", "", "", {}},           {"a+b-c.d:x", "", "", {}},
};

// Each status before Clear Status and what it leaves of it.
Case ClearStatusCase() {
  // The last entries mark the boundary: "OK" stays with or without a time, while "O" and the
  // lower-case "ok 12:00:00" are cleared.
  const std::pair<const char*, const char*> statuses[] = {
      {"CHANGED", ""},
      {"SERVER DOWN", ""},
      {"WAS DOWN", ""},
      {"Page Not Found", ""},
      {"No Connection", ""},
      {"OK 23:59:59", "OK 23:59:59"},
      {"OK", "OK"},
      {"", ""},
      {"O", ""},
      {"ok 12:00:00", ""},
  };
  Case c{"ClearStatus", {}, {}, [](SiteList& table, SiteListView&) { ClearStatus(table); }, {}, {}, {}};
  for (const auto& [before, after] : statuses) {
    // Built from the size before the push, giving s0, s1 and so on, so a failure shows which
    // status was involved.
    const std::string address = "s" + std::to_string(c.start.size());
    c.start.push_back({address, "", before, kPrint});
    c.expect.push_back({address, "", after, kPrint});
  }
  return c;
}

// Has to follow kA, kB and kSchemeRows, since objects in one source file are initialised in order
// of definition and these are copied in here. For example, deleting rows 0, 2 and 4 of five leaves
// r1 and r3, renumbered 1 and 2 with status and fingerprint intact.
const std::vector<Case> kCases = {
    {"NewOnEmptyList", {}, {}, NewSite, {{"no url", "1", "", {}}}, {{0, "http://"}}, {}},
    {"NewAfterLoadedRowsNumbersOnlyTheNewRow",
     {kA, kB},
     {},
     NewSite,
     {kA, kB, {"no url", "3", "", {}}},
     {{2, "http://"}},
     {}},
    {"NewThenTypedAddress",
     {},
     {},
     NewThenEdited("http://site.test/page"),
     {{"http://site.test/page", "1", "", {}}},
     {{0, "http://"}},
     {}},
    {"EnterOnUntouchedHttp",
     {},
     {},
     NewThenEdited("http://"),
     {{"http://", "1", "", {}}},
     {{0, "http://"}},
     {}},
    {"EmptiedEditOfNewRowLeavesNoUrl",
     {},
     {},
     NewThenEdited(""),
     {{"no url", "1", "", {}}},
     {{0, "http://"}},
     {}},
    {"EmptiedEditKeepsAddressStatusAndFingerprint", {kA}, {}, Edited(0, ""), {kA}, {}, {}},
    {"EmptiedEditOfEmptyAddressGivesHttp",
     {{"", "", "No Connection", kPrint}},
     {},
     Edited(0, ""),
     {{"http://", "", "", {}}},
     {},
     {}},
    {"SameAddressKeepsStatusAndFingerprint", {kA, kB}, {}, Edited(0, "http://a.test/"), {kA, kB}, {}, {}},
    {"ChangedLetterCaseResetsStatusAndFingerprint",
     {kA, kB},
     {},
     Edited(0, "http://A.test/"),
     {{"http://A.test/", "", "", {}}, kB},
     {},
     {}},
    {"AddressKeptExactlyAsTyped",
     {kA},
     {},
     Edited(0, " www.a .test "),
     {{" www.a .test ", "", "", {}}},
     {},
     {}},
    {"EditOfMissingRowChangesNothing", {kA}, {}, Edited(1, "http://x.test/"), {kA}, {}, {}},
    {"EditSiteStartsOnLowestSelectedRow",
     {kA, kB, kA, kB},
     {1, 3},
     EditSite,
     {kA, kB, kA, kB},
     {{1, ""}},
     {}},
    {"EditSiteWithoutSelectionDoesNothing", {kA}, {}, EditSite, {kA}, {}, {}},
    {"DeleteThreeOfFiveAndRenumber",
     {{"r0", "1", "", {}},
      {"r1", "2", "CHANGED", kPrint},
      {"r2", "3", "", {}},
      {"r3", "4", "", kPrint},
      {"r4", "5", "", {}}},
     {0, 2, 4},
     DeleteSites,
     {{"r1", "1", "CHANGED", kPrint}, {"r3", "2", "", kPrint}},
     {},
     {}},
    {"DeleteWithNothingSelectedStillRenumbers",
     {kA, kB},
     {},
     DeleteSites,
     {{kA.address, "1", kA.status, kPrint}, {kB.address, "2", kB.status, kPrint}},
     {},
     {}},
    {"DeleteEverything", {kA, kB}, {1, 0}, DeleteSites, {}, {}, {}},
    ClearStatusCase(),
    {"WebBrowserOpensEverySelectedRowInOrder",
     {{"http://a/?x=1&y=$(id)", "", "", {}},
      kB,
      {"ftp://c/has space", "", "", {}},
      {"HTTPS://D/", "", "", {}}},
     {0, 2, 3},
     OpenSelected,
     {{"http://a/?x=1&y=$(id)", "", "", {}},
      kB,
      {"ftp://c/has space", "", "", {}},
      {"HTTPS://D/", "", "", {}}},
     {},
     {"http://a/?x=1&y=$(id)", "ftp://c/has space", "HTTPS://D/"}},
    // What does not begin with a scheme is no address to the desktop, and
    // xdg-open would take a leading "-" for one of its options.
    {"WebBrowserSkipsWhatHasNoScheme",
     kSchemeRows,
     {0, 1, 2, 3, 4, 5, 6, 7},
     OpenSelected,
     kSchemeRows,
     {},
     {"a+b-c.d:x"}},
    {"WebBrowserWithoutSelectionOpensNothing", {kA}, {}, OpenSelected, {kA}, {}, {}},
};

// Prints just the name, since GoogleTest would otherwise show the raw bytes of the case in its
// reports.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class SiteCommandsTest : public testing::TestWithParam<Case> {};

TEST_P(SiteCommandsTest, GivesTheExpectedRows) {
  const Case& c = GetParam();
  SiteList table;
  for (const Row& row : c.start) {
    const int index = table.AppendRow(row.address, row.status, row.fingerprint);
    if (!row.number.empty()) table.SetCellText(index, kColumnNumber, row.number);
  }
  FakeView view;
  view.selected = c.selected;

  c.act(table, view);

  EXPECT_EQ(Rows(table), c.expect);
  EXPECT_EQ(view.edits, c.edits);
  EXPECT_EQ(view.opened, c.opened);
}

// The name becomes part of the test's name, so each must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SiteCommandsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The check cycle may hold the record while the user edits: the reset must
// reach that record, not a fresh one, or the check would write an old page's
// fingerprint back under the new address.
TEST(SiteCommands, AddressChangeZeroesTheAttachedRecordInPlace) {
  SiteList table;
  table.AppendRow("http://a.test/", "CHANGED", kPrint);
  // Taken before the edit, in the way a running check would hold it.
  const FingerprintRef held = table.ReadRow(0).fingerprint;

  OnSiteLabelEdited(table, 0, "http://b.test/");

  // Both checks are needed: the first shows that the held record was cleared, the second that the
  // row still uses that record and was not given another.
  EXPECT_TRUE(held->Get().IsEmpty());
  EXPECT_EQ(table.ReadRow(0).fingerprint, held);
}

// Without a handler nothing would happen on the screen: one error box names
// every address that could not be opened, in table order.
TEST(SiteCommands, WebBrowserWithoutAHandlerSaysSoNamingTheAddresses) {
  SiteList table;
  for (const char* address : {"http://a.test/", "http://b.test/", "http://c.test/"})
    table.AppendRow(address, "", {});
  FakeView view;
  // Out of order on purpose, and without row 1: the addresses must still come as a then c, and b
  // must appear nowhere.
  view.selected = {2, 0};
  view.handlerMissing = true;
  test::RecordingBoxes boxes;

  OpenSitesInBrowser(table, view, boxes);

  // The second address is tried although the first one failed.
  EXPECT_EQ(view.opened, (std::vector<std::string>{"http://a.test/", "http://c.test/"}));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, OpenFailedMessage({"http://a.test/", "http://c.test/"}));
  EXPECT_EQ(boxes.shown[0].icon, MessageIcon::Error);
  EXPECT_EQ(boxes.shown[0].buttons, MessageButtons::Ok);
  const std::string& text = boxes.shown[0].text;
  // The expected text above comes from OpenFailedMessage itself, so this checks the layout
  // independently: each address on its own line, with CR LF line ends.
  EXPECT_NE(text.find("\r\nhttp://a.test/\r\nhttp://c.test/\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("b.test"), std::string::npos);
}

}  // namespace
}  // namespace rs
