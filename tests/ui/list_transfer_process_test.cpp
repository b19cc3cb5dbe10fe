// `--import FILE` and `--export FILE` as whole processes: into the store when
// no copy runs, through the running copy's socket when one does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include "child_process.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"
#include "temp_folder.h"
#include "ui/single_instance.h"
#include "window_test_support.h"

namespace rs {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr auto kBound = 30s;
constexpr const char* kKept = "http://127.0.0.1:1/kept";

class ListTransferProcessTest : public ::testing::Test {
 protected:
  // The program's own store under the test's home.
  std::filesystem::path StorePath() const { return m_folder / "config" / "OrchardGateworks" / "registry.db"; }
  ChildProcess::EnvChanges Env() const { return test::OffscreenDesktopEnv(m_folder.path()); }

  std::filesystem::path WriteFile(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = m_folder / name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

  // Runs the program with the words; its exit code, with its output.
  ChildProcess& Run(const std::vector<std::string>& words, const std::string& program = RS_PROGRAM) {
    m_commands.push_back(std::make_unique<ChildProcess>());
    ChildProcess& child = *m_commands.back();
    EXPECT_TRUE(child.Start(program, words, Env()));
    EXPECT_TRUE(child.Wait(kBound)) << child.Describe();
    return child;
  }

  // A copy that runs on the store, its check cycle parked.
  void StartCopy(ChildProcess& copy) {
    ASSERT_TRUE(copy.Start(RS_WINDOW_HOST, {StorePath().string(), "--park-cycle"}, Env()));
    ASSERT_TRUE(copy.WaitForOutput("running", kBound)) << copy.Describe();
  }

  static void StopCopy(ChildProcess& copy) {
    ASSERT_TRUE(copy.Signal(SIGTERM));
    ASSERT_TRUE(copy.Wait(kBound)) << copy.Describe();
    EXPECT_TRUE(copy.ExitedWith(0)) << copy.Describe();
  }

  std::vector<std::string> StoredAddresses() const {
    std::vector<std::string> addresses;
    for (const test::SeedSite& site : test::ReadStore(StorePath()).sites) addresses.push_back(site.address);
    return addresses;
  }

  test::TempFolder m_folder;
  std::vector<std::unique_ptr<ChildProcess>> m_commands;
};

struct FormatCase {
  const char* name;
  std::string content;
};

// Each holds, in this order: the kept row, a new address, a link that is no
// web address, another new address and a repeat of the first new one.
const FormatCase kFormats[] = {
    {"plain text",
     "# sites\nhttp://127.0.0.1:1/kept\nhttps://127.0.0.1:1/new?a=1&b=2\n\nfile:///etc/passwd\n"
     "http://127.0.0.1:1/caf\xC3\xA9\nhttps://127.0.0.1:1/new?a=1&b=2\n"},
    {"bookmarks",
     "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n"
     "<DT><A HREF=\"http://127.0.0.1:1/kept\" ADD_DATE=\"1\">Kept</A>\n"
     "<DT><A HREF=\"https://127.0.0.1:1/new?a=1&amp;b=2\">New</A>\n"
     "<DT><A HREF=\"place:sort=8\">Recent</A>\n"
     "<DT><A HREF=\"http://127.0.0.1:1/caf&#233;\">Caf&eacute;</A>\n"
     "<DT><A HREF=\"https://127.0.0.1:1/new?a=1&#38;b=2\">Again</A>\n</DL><p>\n"},
    {"yaml",
     "sites:\n  - url: http://127.0.0.1:1/kept\n    name: kept\n  - url: "
     "\"https://127.0.0.1:1/new?a=1&b=2\"\n"
     "  - url: ftp://127.0.0.1:1/\n  - url: 'http://127.0.0.1:1/caf\xC3\xA9'\n"
     "  - url: https://127.0.0.1:1/new?a=1&b=2  # again\n"},
};

const std::vector<std::string> kAfterImport = {kKept, "https://127.0.0.1:1/new?a=1&b=2",
                                               "http://127.0.0.1:1/caf\xC3\xA9"};
constexpr const char* kOutcome = "2 added, 3 skipped (2 already in the list, 1 not an http or https address)";

TEST_F(ListTransferProcessTest, EachFormatIsImportedIntoTheStoreOrIntoTheRunningCopy) {
  for (const bool copyRuns : {false, true}) {
    for (const FormatCase& format : kFormats) {
      SCOPED_TRACE(std::string(format.name) + (copyRuns ? ", copy running" : ", no copy"));
      test::SeedStore(StorePath(), {.sites = {{kKept, "CHANGED", {1, 2, 3, 4}}}});
      const std::filesystem::path file = WriteFile("list", format.content);
      ChildProcess copy;
      if (copyRuns) StartCopy(copy);

      ChildProcess& import = Run({"--import", file.string()});
      EXPECT_TRUE(import.ExitedWith(0)) << import.Describe();
      EXPECT_NE(import.out().find(kOutcome), std::string::npos) << import.Describe();

      if (copyRuns) {
        // In its list at once, reported as added, and stored by the copy
        // before it answers: a copy killed from here on keeps the import.
        EXPECT_TRUE(copy.WaitForOutput("rows added: 2", kBound)) << copy.Describe();
        EXPECT_EQ(StoredAddresses(), kAfterImport) << "the import waits for the exit save";
        StopCopy(copy);
      }
      EXPECT_EQ(StoredAddresses(), kAfterImport);
      const test::StoredState stored = test::ReadStore(StorePath());
      EXPECT_EQ(stored.sites[0].status, "CHANGED");
      EXPECT_EQ(stored.sites[0].fingerprint, (SiteFingerprint{1, 2, 3, 4}));
      EXPECT_EQ(stored.sites[1].status, "");
    }
  }
}

// With no copy running, another monitor's jobs bring their filters into the
// stored rows.
TEST_F(ListTransferProcessTest, AnImportIntoTheStoreKeepsTheJobsFilters) {
  test::SeedStore(StorePath(), {.sites = {{kKept, "CHANGED", {1, 2, 3, 4}}}});
  const std::filesystem::path file =
      WriteFile("jobs.yaml",
                "url: http://127.0.0.1:1/a\nfilter:\n  - css: \"#main\"\n  - grepi: '^Updated'\n"
                "---\nurl: http://127.0.0.1:1/b\n");
  ChildProcess& import = Run({"--import", file.string()});
  EXPECT_TRUE(import.ExitedWith(0)) << import.Describe();
  RegistryStore store(StorePath());
  MonitorSettings settings;
  SiteList sites;
  LoadSettings(store, settings, sites);
  ASSERT_EQ(sites.RowCount(), 3);
  EXPECT_TRUE(sites.Filters(0).Empty());
  EXPECT_EQ(sites.Filters(1), (SiteFilterTexts{"#main", "", "^Updated"}));
  EXPECT_TRUE(sites.Filters(2).Empty());
}

TEST_F(ListTransferProcessTest, ExportThenImportGivesTheSameList) {
  // Many rows, more than one read of the copy's socket takes.
  std::string many;
  std::vector<std::string> expected = {kKept, "https://127.0.0.1:1/\xC3\xBC?x=1&y=2"};
  for (int i = 0; i < 1500; ++i) expected.push_back("http://127.0.0.1:1/page/" + std::to_string(i));
  for (size_t i = 1; i < expected.size(); ++i) many += expected[i] + "\n";
  const std::filesystem::path list = WriteFile("many.txt", many);
  test::SeedStore(StorePath(), {.sites = {{kKept, "", {}}}});

  // Into the running copy and out of it again, before it has saved them.
  ChildProcess copy;
  StartCopy(copy);
  ChildProcess& import = Run({"--import", list.string()});
  EXPECT_TRUE(import.ExitedWith(0)) << import.Describe();
  EXPECT_NE(import.out().find("1501 added, 0 skipped"), std::string::npos) << import.Describe();
  const std::filesystem::path fromCopy = m_folder / "from-copy.txt";
  ChildProcess& exportFromCopy = Run({"--export", fromCopy.string()});
  EXPECT_TRUE(exportFromCopy.ExitedWith(0)) << exportFromCopy.Describe();
  EXPECT_NE(exportFromCopy.out().find("1502 addresses written"), std::string::npos)
      << exportFromCopy.Describe();
  StopCopy(copy);

  // From the store, with no copy running: the same file.
  const std::filesystem::path fromStore = m_folder / "from-store.txt";
  ChildProcess& exportFromStore = Run({"--export", fromStore.string()});
  EXPECT_TRUE(exportFromStore.ExitedWith(0)) << exportFromStore.Describe();
  const auto bytes = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(fromCopy), bytes(fromStore));

  // Into an empty store: the same list.
  std::filesystem::remove_all(m_folder / "config");
  ChildProcess& again = Run({"--import", fromStore.string()});
  EXPECT_TRUE(again.ExitedWith(0)) << again.Describe();
  EXPECT_EQ(StoredAddresses(), expected);
}

TEST_F(ListTransferProcessTest, AFileThatCannotBeReadChangesNothing) {
  for (const bool copyRuns : {false, true}) {
    SCOPED_TRACE(copyRuns ? "copy running" : "no copy");
    test::SeedStore(StorePath(), {.sites = {{kKept, "CHANGED", {}}}});
    ChildProcess copy;
    if (copyRuns) StartCopy(copy);
    for (const std::filesystem::path& file : {m_folder / "missing.txt", m_folder.path()}) {
      ChildProcess& import = Run({"--import", file.string()});
      EXPECT_TRUE(import.ExitedWith(1)) << import.Describe();
      EXPECT_EQ(import.err().find('\n'), import.err().size() - 1) << "one line: " << import.err();
      EXPECT_NE(import.err().find(file.string()), std::string::npos) << import.err();
      EXPECT_TRUE(import.out().empty()) << import.out();
    }
    if (copyRuns) {
      StopCopy(copy);
      EXPECT_EQ(copy.out().find("rows added"), std::string::npos) << copy.Describe();
    }
    EXPECT_EQ(StoredAddresses(), std::vector<std::string>{kKept});
  }
}

std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The export writes through what stands at the name as other tools do: the
// standard output for "-", a FIFO as it is, a link's file replaced whole.
TEST_F(ListTransferProcessTest, AnExportWritesThroughLinksPipesAndTheStandardOutput) {
  test::SeedStore(StorePath(), {.sites = {{kKept, "", {}}, {"https://127.0.0.1:1/two", "", {}}}});
  const std::string list = std::string(kKept) + "\nhttps://127.0.0.1:1/two\n";
  namespace fs = std::filesystem;

  ChildProcess& toStdout = Run({"--export", "-"});
  EXPECT_TRUE(toStdout.ExitedWith(0)) << toStdout.Describe();
  EXPECT_EQ(toStdout.out(), list) << "only the list goes to the standard output";
  EXPECT_NE(toStdout.err().find("2 addresses written"), std::string::npos) << toStdout.Describe();

  // A link to a file and a link to nothing yet: the link stays, its file
  // takes the list.
  const fs::path real = WriteFile("real.txt", "old\n");
  for (const char* target : {"real.txt", "created.txt"}) {
    SCOPED_TRACE(target);
    const fs::path link = m_folder / (std::string("link-to-") + target);
    fs::create_symlink(target, link);
    ChildProcess& toLink = Run({"--export", link.string()});
    EXPECT_TRUE(toLink.ExitedWith(0)) << toLink.Describe();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(FileBytes(m_folder / target), list);
  }

  const fs::path fifo = m_folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string readBack;
  std::thread reader([&] { readBack = FileBytes(fifo); });
  ChildProcess& toFifo = Run({"--export", fifo.string()});
  reader.join();
  EXPECT_TRUE(toFifo.ExitedWith(0)) << toFifo.Describe();
  EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO was replaced";
  EXPECT_EQ(readBack, list);
}

// Before the first save there is no list: the export says so, writes an
// empty file and makes no store.
TEST_F(ListTransferProcessTest, AnExportWithNoStoreYetMakesNone) {
  const std::filesystem::path file = m_folder / "list.txt";
  ChildProcess& exported = Run({"--export", file.string()});
  EXPECT_TRUE(exported.ExitedWith(0)) << exported.Describe();
  EXPECT_NE(exported.out().find("no site list yet"), std::string::npos) << exported.Describe();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(FileBytes(file), "");
  EXPECT_FALSE(std::filesystem::exists(StorePath().parent_path())) << "a store was made";
}

// "-" is the standard input, and a pipe or a FIFO is read to its end.
TEST_F(ListTransferProcessTest, AnImportReadsTheStandardInputAndPipes) {
  const std::filesystem::path file = WriteFile("list", kFormats[0].content);
  const std::string program = RS_PROGRAM;
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      {"standard input", "exec \"$0\" --import - < \"$1\""},
      {"pipe", "cat \"$1\" | \"$0\" --import -"},
      {"process substitution",
       "mkfifo \"$1.fifo\" && (cat \"$1\" > \"$1.fifo\" &) && exec \"$0\" --import \"$1.fifo\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file.string() + ".fifo");
    test::SeedStore(StorePath(), {.sites = {{kKept, "CHANGED", {1, 2, 3, 4}}}});
    ChildProcess& import = Run({"-c", c.script, program, file.string()}, "/bin/sh");
    EXPECT_TRUE(import.ExitedWith(0)) << import.Describe();
    EXPECT_NE(import.out().find(kOutcome), std::string::npos) << import.Describe();
    EXPECT_EQ(StoredAddresses(), kAfterImport);
  }
}

// A store folder that others may write to may hold another user's store:
// neither --import nor --export reads or writes it, and each says why.
TEST_F(ListTransferProcessTest, AStoreFolderOthersMayWriteToIsNeitherReadNorWritten) {
  test::SeedStore(StorePath(), {.sites = {{kKept, "CHANGED", {}}}});
  const std::filesystem::path folder = StorePath().parent_path();
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::filesystem::path list = WriteFile("list.txt", "https://127.0.0.1:1/new\n");
  const std::filesystem::path out = m_folder / "out.txt";
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--import", list.string()},
                                                std::vector<std::string>{"--export", out.string()}}) {
    SCOPED_TRACE(words[0]);
    ChildProcess& command = Run(words);
    EXPECT_TRUE(command.ExitedWith(1)) << command.Describe();
    EXPECT_NE(command.err().find("the store's folder " + folder.string() +
                                 " cannot be used (other users can write to it (mode 0777))"),
              std::string::npos)
        << command.Describe();
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_EQ(StoredAddresses(), std::vector<std::string>{kKept});
}

// Whatever a client sends on the socket, the running copy makes rows of web
// addresses only, kept as the list keeps typed text.
// A long import into the store goes after the rows the store's list holds,
// in several transactions: a gap the load closed in the stored list is
// closed in the store first, so no new row lands on a stored one.
TEST_F(ListTransferProcessTest, ALongImportIntoTheStoreGoesAfterTheStoredRows) {
  test::SeedStore(StorePath(), {.sites = {{kKept, "CHANGED", {1, 2, 3, 4}},
                                          {"http://127.0.0.1:1/gone", "", {}},
                                          {"http://127.0.0.1:1/third", "CHANGED", {5, 6, 7, 8}}}});
  {
    RegistryStore store(StorePath());
    ASSERT_TRUE(store.DeleteValue(std::string(kRegistryRoot) + "\\Site1", "URL"));
  }
  constexpr int kNew = 4'500;
  std::string addresses;
  for (int i = 0; i < kNew; ++i) addresses += "http://127.0.0.1:1/n" + std::to_string(i) + "\n";
  ChildProcess& import = Run({"--import", WriteFile("long.txt", addresses).string()});
  EXPECT_TRUE(import.ExitedWith(0)) << import.Describe();
  EXPECT_NE(import.out().find(": 4500 added, 0 skipped"), std::string::npos) << import.Describe();
  const test::StoredState stored = test::ReadStore(StorePath());
  ASSERT_EQ(stored.sites.size(), static_cast<size_t>(kNew + 2));
  EXPECT_EQ(stored.sites[0].address, kKept);
  EXPECT_EQ(stored.sites[0].fingerprint, (SiteFingerprint{1, 2, 3, 4}));
  EXPECT_EQ(stored.sites[1].address, "http://127.0.0.1:1/third");
  EXPECT_EQ(stored.sites[1].status, "CHANGED");
  EXPECT_EQ(stored.sites[1].fingerprint, (SiteFingerprint{5, 6, 7, 8}));
  for (int i = 0; i < kNew; ++i) {
    const test::SeedSite& site = stored.sites[static_cast<size_t>(i + 2)];
    ASSERT_EQ(site.address, "http://127.0.0.1:1/n" + std::to_string(i));
    EXPECT_EQ(site.fingerprint, SiteFingerprint{});
  }
}

// SIGTERM while the running copy stores a long import: the copy gives the
// import up and ends soon; the sender, told to try again, finds no copy
// running and imports into the store itself, so nothing of the file is lost
// and its outcome reads as that of any import. (Had the copy stored it
// before the signal, the sender has its answer; the outcome is the same.)
TEST_F(ListTransferProcessTest, SigtermWhileTheCopyStoresALongImportLosesNothing) {
  test::SeedStore(StorePath(), {.sites = {{kKept, "CHANGED", {1, 2, 3, 4}}}});
  std::string addresses;
  for (int i = 0; i < 200'000; ++i) addresses += "http://127.0.0.1:1/p" + std::to_string(i) + "\n";
  const std::filesystem::path file = WriteFile("long.txt", addresses);
  ChildProcess copy;
  StartCopy(copy);
  ChildProcess import;
  ASSERT_TRUE(import.Start(RS_PROGRAM, {"--import", file.string()}, Env()));
  ASSERT_TRUE(copy.WaitForOutput("storing import: 99999", kBound)) << copy.Describe();
  const auto ended = copy.TimeToEnd(SIGTERM, kBound);
  ASSERT_TRUE(ended) << copy.Describe();
  const std::chrono::duration<double> took = *ended;
  std::printf("exit after SIGTERM while the copy stored 99,999 imported rows: %.3f s\n", took.count());
  EXPECT_LT(took, test::kPromptEnd) << "the exit waited for the import's save";
  EXPECT_TRUE(copy.ExitedWith(0)) << copy.Describe();

  ASSERT_TRUE(import.Wait(kBound)) << import.Describe();
  EXPECT_TRUE(import.ExitedWith(0)) << import.Describe();
  EXPECT_NE(import.out().find(
                ": 99999 added, 100001 skipped (100001 left out: the list holds at most 100000 sites)"),
            std::string::npos)
      << import.Describe();
  const test::StoredState stored = test::ReadStore(StorePath());
  ASSERT_EQ(stored.sites.size(), 100'000u);
  EXPECT_EQ(stored.sites.front().address, kKept);
  EXPECT_EQ(stored.sites.front().status, "CHANGED");
  EXPECT_EQ(stored.sites[1].address, "http://127.0.0.1:1/p0");
  EXPECT_EQ(stored.sites.back().address, "http://127.0.0.1:1/p99998");
}

TEST_F(ListTransferProcessTest, TheRunningCopyTakesOnlyWebAddressesWhateverItIsSent) {
  test::SeedStore(StorePath(), {.sites = {{kKept, "", {}}}});
  ChildProcess copy;
  StartCopy(copy);
  ListImportAnswer answer;
  ASSERT_EQ(
      SingleInstance::SendImport(SingleInstance::SocketPath(StorePath()),
                                 {"file:///etc/passwd", "javascript:alert(1)", "http://127.0.0.1:1/\xE9",
                                  kKept, "-http://x/", "https://127.0.0.1:1/ok"},
                                 answer),
      PeerRequest::Done);
  EXPECT_EQ(answer.added, 2);
  EXPECT_EQ(answer.alreadyListed, 1);
  StopCopy(copy);
  EXPECT_EQ(StoredAddresses(),
            (std::vector<std::string>{kKept, "http://127.0.0.1:1/\xC3\xA9", "https://127.0.0.1:1/ok"}));
}

}  // namespace
}  // namespace rs
