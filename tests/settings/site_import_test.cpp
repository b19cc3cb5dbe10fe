// Reading address lists of the three kinds, and adding them to the site list.
#include "settings/site_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "temp_folder.h"

namespace rs {
namespace {

struct ListCase {
  const char* name;
  std::string content;
  AddressListFormat format;
  std::vector<std::string> addresses;
  int notWeb;
};

TEST(SiteImportTest, EachKindOfListGivesItsWebAddressesInOrder) {
  const ListCase cases[] = {
      {"plain text",
       "\xEF\xBB\xBF# my sites\r\nhttps://a.example/\r\n\r\n  http://b.example/x?y=1  \n"
       "ftp://c.example/\nHTTPS://D.example/\nhttp://\nmailto:me@example\nhttps://a.example/",
       AddressListFormat::PlainText,
       {"https://a.example/", "http://b.example/x?y=1", "HTTPS://D.example/", "https://a.example/"},
       3},
      {"bookmarks",
       "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<!-- This is an automatically generated file. -->\n"
       "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n"
       "<DL><p>\n  <DT><H3 ADD_DATE=\"1\">Folder</H3>\n  <DL><p>\n"
       "    <DT><A HREF=\"https://a.example/?q=1&amp;r=&#50;&#x33;\" ADD_DATE=\"1\">A &amp; B</A>\n"
       "    <DT><a add_date=1 href='http://b.example/&quot;x&quot;'>B</a>\n"
       "    <DT><A HREF=place:sort=8>Recent</A>\n"
       "    <DT><A HREF=\"javascript:void(0)\">Bookmarklet</A>\n"
       "    <DT><A HREF=\"https://caf&#xE9;.example/&unknown;\">Caf\xC3\xA9</A>\n"
       "  </DL><p>\n</DL><p>\n",
       AddressListFormat::Bookmarks,
       {"https://a.example/?q=1&r=23", "http://b.example/\"x\"", "https://caf\xC3\xA9.example/&unknown;"},
       2},
      {"yaml",
       "# other monitor\nsites:\n  - url: https://a.example/   # first\n    name: A\n"
       "  - url: \"http://b.example/a#frag\"\n  - name: C\n    url: 'https://c.example/it''s'\n"
       "  - url: gopher://d.example/\n  - url: \"https://e.example/\\u00e9\"\n  - urls: https://f.example/\n"
       "checks:\n  interval: 60\n",
       AddressListFormat::Yaml,
       {"https://a.example/", "http://b.example/a#frag", "https://c.example/it's",
        "https://e.example/\xC3\xA9"},
       1},
      {"plain text with a line like YAML's",
       "https://a.example/\nurl: https://b.example/\nhttp://c.example/\n",
       AddressListFormat::PlainText,
       {"https://a.example/", "http://c.example/"},
       1},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecogniseAddressList(c.content), c.format);
    const AddressListEntries entries = ParseAddressList(c.content);
    EXPECT_EQ(entries.format, c.format);
    EXPECT_EQ(entries.addresses, c.addresses);
    EXPECT_EQ(entries.notWeb, c.notWeb);
  }
}

TEST(SiteImportTest, AddressBytesAreKeptAsTheListStoresTypedText) {
  // UTF-8 stays as it is; other bytes are read as Latin-1, as the list shows them.
  EXPECT_EQ(StoredAddress("http://x/\xC3\xA9"), "http://x/\xC3\xA9");
  EXPECT_EQ(StoredAddress("http://x/\xE9"), "http://x/\xC3\xA9");
  EXPECT_FALSE(IsImportableAddress("http://x/\ty"));
  EXPECT_FALSE(IsImportableAddress("https://"));
  EXPECT_TRUE(IsImportableAddress("HtTp://x"));
}

TEST(SiteImportTest, NewAddressesGoAfterTheRowsAndRepeatsAreSkipped) {
  SiteList list;
  list.AppendRow("http://kept.example/", "CHANGED", SiteFingerprint{1, 2, 3, 4});
  const ImportCounts counts = AddNewSites(
      list, {"https://new.example/", "http://kept.example/", "https://new.example/", "http://KEPT.example/"});
  // The host in another letter case is the site already listed.
  EXPECT_EQ(counts.added, (std::vector<std::string>{"https://new.example/"}));
  EXPECT_EQ(counts.alreadyListed, 3);
  const std::vector<SiteListRow> rows = list.ReadAll();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (SiteListRow{"http://kept.example/", "CHANGED", {1, 2, 3, 4}}));
  EXPECT_EQ(rows[1], (SiteListRow{"https://new.example/", "", {}}));
  EXPECT_EQ(list.CellText(1, kColumnNumber), "2");
  EXPECT_EQ(ImportOutcomeText(ImportCounts{{"a", "b"}, 2, 1}),
            "2 added, 3 skipped (2 already in the list, 1 not an http or https address)");
}

// An import takes the list up to its bound and says how many were left
// out; a stored list longer than the bound is never cut.
TEST(SiteImportTest, RowsAreTakenUpToTheBoundAndTheRestAreCounted) {
  const auto address = [](int i) { return "http://127.0.0.1:1/" + std::to_string(i); };
  SiteList list;
  std::vector<SiteListRow> stored;
  for (int i = 0; i < kMostSites - 2; ++i) stored.push_back({address(i), "", {}});
  list.Load(stored);
  const std::vector<std::string> imported = {address(0),     "http://new/1", "http://new/2", "http://new/1",
                                             "http://new/3", address(5),     "http://new/4"};
  const ImportCounts counts = AddNewSites(list, imported);
  EXPECT_EQ(counts.added, (std::vector<std::string>{"http://new/1", "http://new/2"}));
  EXPECT_EQ(counts.alreadyListed, 3);
  EXPECT_EQ(counts.leftOut, 2);
  EXPECT_EQ(list.RowCount(), kMostSites);
  EXPECT_EQ(list.CellText(kMostSites - 1, kColumnNumber), std::to_string(kMostSites));
  EXPECT_EQ(ImportOutcomeText(counts),
            "2 added, 5 skipped (3 already in the list, 2 left out: the list holds at most 100000 sites)");

  // Loaded past the bound: kept whole, and nothing more is taken.
  stored.push_back({"http://stored/1", "", {}});
  stored.push_back({"http://stored/2", "", {}});
  stored.push_back({"http://stored/3", "", {}});
  SiteList longer;
  longer.Load(stored);
  const ImportCounts none = AddNewSites(longer, {"http://new/1", "http://stored/2"});
  EXPECT_TRUE(none.added.empty());
  EXPECT_EQ(none.alreadyListed, 1);
  EXPECT_EQ(none.leftOut, 1);
  EXPECT_EQ(longer.RowCount(), kMostSites + 1);
}

TEST(SiteImportTest, SchemeAndHostInAnyLetterCaseAreTheAddressAlreadyListed) {
  struct Case {
    std::string address;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"http://kept.example/Path?q=A", true},
      {"HTTP://Kept.EXAMPLE/Path?q=A", true},
      {"hTtP://KEPT.example/Path?q=A", true},
      {"https://kept.example/Path?q=A", false},      // another scheme
      {"http://kept.example/path?q=A", false},       // the path's letter case counts
      {"http://kept.example/Path?q=a", false},       // so does the query's
      {"http://kept.example:8080/Path?q=A", false},  // another port
      {"http://User@KEPT.example/Path?q=A", false},  // a user of the site
  };
  for (const Case& c : cases) {
    SiteList list;
    list.AppendRow("http://kept.example/Path?q=A", "", {});
    const ImportCounts counts = AddNewSites(list, {c.address});
    EXPECT_EQ(counts.alreadyListed, c.listed ? 1 : 0) << c.address;
    EXPECT_EQ(list.RowCount(), c.listed ? 1 : 2) << c.address;
  }
  // Within one list too.
  SiteList list;
  EXPECT_EQ(AddNewSites(list, {"http://a.example/x", "HTTP://A.Example/x"}).alreadyListed, 1);
}

// The rows of an import reach the list in one operation: the view gets one
// notice for them, not one a row (a long import held the window, and a
// termination signal, for seconds).
TEST(SiteImportTest, TheImportedRowsComeInOneOperation) {
  struct Inserts final : SiteListObserver {
    void RowsInserted(int first, int count) override { calls.emplace_back(first, count); }
    void RowsRemoved(int, int) override {}
    void CellsChanged(int, int, int) override {}
    std::vector<std::pair<int, int>> calls;
  } observer;
  SiteList list;
  list.AppendRow("http://a/", "", {});
  list.SetObserver(&observer);
  const ImportCounts counts = AddNewSites(list, {"http://b/", "http://a/", "http://c/", "http://d/"});
  list.SetObserver(nullptr);
  EXPECT_EQ(counts.addedCount(), 3);
  EXPECT_EQ(observer.calls, (std::vector<std::pair<int, int>>{{1, 3}}));
  EXPECT_EQ(list.CellText(3, kColumnNumber), "4");
  EXPECT_EQ(list.CellText(3, kColumnStatus), "");
}

TEST(SiteImportTest, AListIsWrittenWholeAndAnUnreadableFileIsAnError) {
  test::TempFolder folder;
  const std::filesystem::path file = folder / "list.txt";
  std::string error;
  ASSERT_TRUE(WriteListFile(file, "old\n", error)) << error;
  ASSERT_TRUE(WriteListFile(file, "http://a/\nhttp://b/\n", error)) << error;
  std::string content;
  ASSERT_TRUE(ReadListFile(file, content, error)) << error;
  EXPECT_EQ(content, "http://a/\nhttp://b/\n");
  // Nothing but the list is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

  for (const std::filesystem::path& bad : {folder / "missing.txt", folder.path()}) {
    SCOPED_TRACE(bad.string());
    error.clear();
    EXPECT_FALSE(ReadListFile(bad, content, error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(WriteListFile(folder / "no-folder" / "list.txt", "x", error));
}

// A list read from its file as it comes gives what parsing the whole file
// gives: the same addresses in order, filters and counts, whatever the
// format, with lines that straddle the reader's blocks, a BOM, line ends of
// either kind and no line end at the close; and a long file whose head holds
// no address alone is still read as the whole file reads.
TEST(SiteImportTest, AListReadAsItComesGivesWhatTheWholeFileGives) {
  std::string longPlain = "\xEF\xBB\xBF# a long list\r\n";
  for (int i = 0; i < 12'000; ++i) {
    longPlain += i % 7 == 0
                     ? "  https://a.example/page" + std::to_string(i) + "?q=\xE9  \r\n"
                     : "http://b" + std::to_string(i % 100) + ".example/" + std::string(i % 13, 'x') + "\n";
    if (i % 1000 == 0) longPlain += "\n# section\nftp://not.web/\n";
  }
  longPlain += "http://last.example/no-line-end";
  std::string lateAddress;
  while (lateAddress.size() < 70'000) lateAddress += "# no address in the head\n  url: indented\n";
  lateAddress += "http://late.example/\n";
  std::string longBookmarks = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
  for (int i = 0; i < 3'000; ++i)
    longBookmarks += "<DT><A HREF=\"http" + std::string(i % 2 == 0 ? "s" : "") + "://c" + std::to_string(i) +
                     ".example/\">C</A>\n" + (i % 9 == 0 ? "<DT><A HREF=\"mailto:x\">M</A>\n" : "");
  std::string longYaml;
  for (int i = 0; i < 3'000; ++i)
    longYaml += "---\nurl: https://y" + std::to_string(i) + ".example/\nfilter: css:#m" +
                std::to_string(i % 3) + "\n";
  const std::vector<std::pair<const char*, std::string>> files = {
      {"a long plain list", longPlain},
      {"an address only past the head", lateAddress},
      {"long YAML with filters", longYaml},
      {"short plain", "https://a.example/\n"},
      {"bookmarks", "<DL><DT><A HREF=\"https://a.example/\">A</A><DT><A HREF=\"place:x\">P</A></DL>"},
      {"long bookmarks", longBookmarks},
      {"empty", ""},
  };
  test::TempFolder folder;
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = folder / "list";
    std::ofstream(file, std::ios::binary) << content;
    const AddressListEntries whole = ParseAddressList(content);
    ListFileReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(file, error)) << error;
    std::vector<std::string> addresses;
    std::vector<SiteFilters> filters;
    AddressListEntries counted;
    ASSERT_TRUE(reader.ReadAddresses(
        [&](const std::string& address, SiteFilters brought) {
          addresses.push_back(address);
          filters.push_back(std::move(brought));
        },
        counted, error))
        << error;
    EXPECT_EQ(counted.format, whole.format);
    EXPECT_EQ(addresses, whole.addresses);
    if (!whole.filters.empty()) {
      EXPECT_EQ(filters, whole.filters);
    }
    EXPECT_EQ(counted.notWeb, whole.notWeb);
    EXPECT_EQ(counted.commandJobs, whole.commandJobs);
    EXPECT_EQ(counted.filtersNotTaken, whole.filtersNotTaken);
    EXPECT_EQ(counted.problem, whole.problem);
    EXPECT_TRUE(counted.addresses.empty());
  }
}

// A browser writes each bookmark as "<DT><A ...>" without an end tag; a
// folder of more than 250 of them lost every one past the parser's depth
// limit. Every link comes, in order, however many a folder holds, with
// folders, descriptions, comments and quoted values that look like tags.
TEST(SiteImportTest, EveryBookmarkOfALongFolderComes) {
  std::string html =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<!-- <DT><A HREF=\"http://comment.example/\"> -->\n"
      "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
  std::vector<std::string> expected;
  for (int i = 0; i < 1'000; ++i) {
    if (i == 500) html += "<DT><H3>Folder</H3>\n<DD>Half way\n<DL><p>\n";
    const std::string address = "https://a.example/" + std::to_string(i);
    html += "<DT><A HREF=\"" + address + "\" ADD_DATE=\"1\" TITLE='x > <dt>'>Page " + std::to_string(i) +
            "</A>\n";
    expected.push_back(address);
    if (i % 100 == 0) html += "<DD>About page " + std::to_string(i) + "\n";
    if (i == 700) html += "</DL><p>\n";
  }
  html +=
      "<DT><A HREF=\"https://b.example/?q=&lt;dt&gt;\">Last</A>\n<DT><A "
      "HREF=\"place:x\">Recent</A>\n</DL><p>\n";
  expected.push_back("https://b.example/?q=<dt>");
  const AddressListEntries entries = ParseAddressList(html);
  EXPECT_EQ(entries.format, AddressListFormat::Bookmarks);
  EXPECT_EQ(entries.addresses, expected);
  EXPECT_EQ(entries.notWeb, 1);
}

// An exported list reads back as it was written, even where one of its
// lines would also parse as YAML; an address indented in a YAML block stays
// YAML's.
TEST(SiteImportTest, AnExportedListReadsBackAsWritten) {
  const std::vector<std::string> addresses = {"https://b.example [css: {url: (u}", "http://a.example/x: y"};
  std::vector<SiteListRow> rows;
  for (const std::string& address : addresses) rows.push_back({address, {}, {}});
  const AddressListEntries again = ParseAddressList(AddressListText(rows));
  EXPECT_EQ(again.format, AddressListFormat::PlainText);
  EXPECT_EQ(again.addresses, addresses);

  const AddressListEntries yaml = ParseAddressList("- url: >-\n    https://b.example/folded\n");
  EXPECT_EQ(yaml.format, AddressListFormat::Yaml);
  EXPECT_EQ(yaml.addresses, std::vector<std::string>{"https://b.example/folded"});
}

// What the hand-made readers missed: YAML's other ways of writing a value,
// and the character references HTML has beyond the five of XML.
TEST(SiteImportTest, YamlAndBookmarksAreReadAsTheirParsersReadThem) {
  const ListCase cases[] = {
      {"yaml in flow style and block scalars",
       "- {name: A, url: \"https://a.example/\"}\n- url: >-\n    https://b.example/\n- url: |\n    "
       "https://c.example/\n- url: &u https://d.example/\n- {url: *u}\n",
       AddressListFormat::Yaml,
       {"https://a.example/", "https://b.example/", "https://c.example/", "https://d.example/",
        "https://d.example/"},
       0},
      {"bookmarks with HTML's named references and attributes over lines",
       "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><A\n  "
       "HREF=\"https://x.example/caf&eacute;?a=1&nbsp;\">X</A>\n"
       "<!-- <A HREF=\"https://hidden.example/\"> -->\n<DT><A "
       "HREF=\"https://y.example/&#39;q&#39;\">Y</A>\n</DL>\n",
       AddressListFormat::Bookmarks,
       {"https://x.example/caf\xC3\xA9?a=1\xC2\xA0", "https://y.example/'q'"},
       0},
      {"bookmarks in Latin-1",
       "<DL><DT><A HREF=\"https://z.example/\xE9t\xE9\">Z</A></DL>",
       AddressListFormat::Bookmarks,
       {"https://z.example/\xC3\xA9t\xC3\xA9"},
       0},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AddressListEntries entries = ParseAddressList(c.content);
    EXPECT_EQ(entries.format, c.format);
    EXPECT_EQ(entries.addresses, c.addresses);
    EXPECT_EQ(entries.notWeb, c.notWeb);
    EXPECT_EQ(entries.problem, "");
  }
}

// A file of another monitor's jobs, one a document: pages with their
// filters, commands and browser jobs skipped, filters without a counterpart
// counted.
TEST(SiteImportTest, UrlwatchJobsBringTheirFilters) {
  const std::string jobs =
      "name: \"A\"\nurl: \"https://a.example/\"\nfilter:\n  - css: \"#main\"\n  - grepi: '^Updated \\d+'\n"
      "---\nname: B\ncommand: \"ls -l\"\n"
      "---\nurl: https://c.example/\nfilter: css:div.x,html2text,strip\n"
      "---\nnavigate: https://d.example/\n"
      "---\nurl: https://e.example/\nfilter:\n  - xpath:\n      path: //div[@id=\"x\"]\n      exclude: "
      "//span\n"
      "  - css:\n      selector: article\n      maxitems: 1\n  - sort\n  - grep: foo\n"
      "---\nshell: \"date\"\n"
      "---\nurl: file:///etc/hosts\nfilter: css:p\n"
      "---\nurl: https://f.example/\nfilter:\n  - css: {selector: main, exclude: .ad}\n  - css: aside\n"
      "  - xpath: 'div[@class]'\n  - grepi: {re: '(?i)^\\s*share'}\n"
      "---\nurl: https://g.example/\nfilter: css:a:hover,grepi:(open,xpath:count(//p)\n"
      "---\nurl: https://h.example/\nfilter:\n  - xpath: 'div[@id=\"k\"]'\n";
  ASSERT_EQ(RecogniseAddressList(jobs), AddressListFormat::Yaml);
  const AddressListEntries entries = ParseAddressList(jobs);
  EXPECT_EQ(entries.addresses,
            (std::vector<std::string>{"https://a.example/", "https://c.example/", "https://e.example/",
                                      "https://f.example/", "https://g.example/", "https://h.example/"}));
  EXPECT_EQ(entries.filters, (std::vector<SiteFilters>{
                                 {"#main", "", "^Updated \\d+"},
                                 {"div.x", "", ""},
                                 {"//div[@id=\"x\"]", "//span", ""},
                                 {"main", ".ad", "(?i)^\\s*share"},
                                 {},
                                 {"(div[@id=\"k\"])", "", ""},
                             }));
  EXPECT_EQ(entries.notWeb, 1);
  EXPECT_EQ(entries.commandJobs, 3);
  // e: css with maxitems, sort, grep; f: a second selector twice; g: all three.
  EXPECT_EQ(entries.filtersNotTaken, 8);
  EXPECT_EQ(entries.problem, "");

  SiteList list;
  list.AppendRow("https://c.example/", "", SiteFingerprint{});
  const ImportCounts counts = AddNewSites(list, entries);
  EXPECT_EQ(counts.added.size(), 5u);
  ASSERT_EQ(counts.addedFilters.size(), 5u);
  EXPECT_EQ(counts.addedFilters[1], (SiteFilters{"//div[@id=\"x\"]", "//span", ""}));
  EXPECT_EQ(ImportOutcomeText(counts),
            "5 added, 5 skipped (1 already in the list, 1 not an http or https address, "
            "3 jobs that run a command or a browser), 8 filters not taken");
}

// YAML that libyaml cannot read still gives every "url:" line's address,
// and the summary says why the filters were left out.
TEST(SiteImportTest, YamlThatIsNotWellFormedIsReadLineByLine) {
  const std::string broken =
      "- url: https://a.example/\n  filter: css:#x\n- url: https://b.example/\n\tname: tab\n"
      "- url: https://c.example/\n";
  const AddressListEntries entries = ParseAddressList(broken);
  EXPECT_EQ(entries.format, AddressListFormat::Yaml);
  EXPECT_EQ(entries.addresses,
            (std::vector<std::string>{"https://a.example/", "https://b.example/", "https://c.example/"}));
  EXPECT_TRUE(entries.filters.empty());
  SiteList list;
  EXPECT_EQ(
      ImportOutcomeText(AddNewSites(list, entries)),
      "3 added, 0 skipped; not well-formed YAML (line 4: found a tab character that violates indentation); "
      "its addresses were read line by line, without filters");
  // Latin-1 bytes are no YAML either, and are kept as the list keeps them.
  EXPECT_EQ(ParseAddressList("- url: https://d.example/\xE9\n").addresses,
            (std::vector<std::string>{"https://d.example/\xC3\xA9"}));
}

}  // namespace
}  // namespace rs
