// `--history [ADDRESS]`: the records as CSV, whole.
#include "history/history_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "history/history_log.h"
#include "temp_folder.h"
#include "test_clock.h"

namespace rs {
namespace {

using test::TempFolder;

// 2026-12-18T20:50:05Z
constexpr int64_t kAt = 1797627005;

// What one run of the command gave. The code starts at -1, which no test here expects, and the two
// streams are kept apart so that a failure can be shown to print nothing on stdout.
struct Printed {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the command in this process. `home` is the folder that holds ridge-sentinel, not that
// folder itself, and an empty address selects the records of every address.
Printed Print(const std::filesystem::path& home, const std::string& address) {
  Printed printed;
  printed.code = RunHistoryCommand(home, address, printed.out, printed.err);
  return printed;
}

// Printed while the log that wrote them still runs, as beside a running copy.
TEST(HistoryCommand, PrintsTheRecordsAsCsvWithQuotesWhereNeeded) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  test::TestClock clock(kAt);
  HistoryLog log(folder.path(), clock, {});
  log.Append({"https://a.example/", kAt, "OK 20:50:05", 200, 31, {}});
  log.Append({"https://b.example/?q=1,2", kAt + 1, "", 0, 5004, {}});
  log.Append({"https://a.example/", kAt + 60, "SERVER DOWN", 0, 2000, {}});
  log.Append({"https://c.example/\"x\"", kAt + 3600, "line one\nline two", 503, 7, {}});
  // The log stays open during the reads below, so its destructor cannot be what writes the records
  // out: they have to be in the file before Print looks.
  log.Flush();

  const Printed all = Print(folder.path(), "");
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(all.err, "");
  // Rows end in CRLF, but the line break inside the quoted status stays a bare \n. A comma, a
  // quote or a line break gets a field quoted, with inner quotes doubled; the empty status is left
  // bare between its commas.
  EXPECT_EQ(all.out,
            "address,time,status,http,ms\r\n"
            "https://a.example/,2026-12-18T20:50:05Z,OK 20:50:05,200,31\r\n"
            "\"https://b.example/?q=1,2\",2026-12-18T20:50:06Z,,0,5004\r\n"
            "https://a.example/,2026-12-18T20:51:05Z,SERVER DOWN,0,2000\r\n"
            "\"https://c.example/\"\"x\"\"\",2026-12-18T21:50:05Z,\"line one\nline two\",503,7\r\n");

  const Printed one = Print(folder.path(), "https://a.example/");
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.out,
            "address,time,status,http,ms\r\n"
            "https://a.example/,2026-12-18T20:50:05Z,OK 20:50:05,200,31\r\n"
            "https://a.example/,2026-12-18T20:51:05Z,SERVER DOWN,0,2000\r\n");
  // An address without records is no error: the header still comes out.
  EXPECT_EQ(Print(folder.path(), "https://none.example/").out, "address,time,status,http,ms\r\n");
}

TEST(HistoryCommand, NoHistoryYetIsTheHeaderAloneAndAnUnreadableOneALineOnStderr) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // First a home that does not exist, then one without ridge-sentinel in it. This has to run
  // before that folder is made below.
  for (const auto& home : {folder / "absent", folder.path()}) {
    const Printed missing = Print(home, "");
    EXPECT_EQ(missing.code, 0);
    EXPECT_EQ(missing.out, "address,time,status,http,ms\r\n");
    EXPECT_EQ(missing.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "absent")) << "reading made the folder";

  std::filesystem::create_directory(folder / "ridge-sentinel");
  std::filesystem::permissions(folder / "ridge-sentinel", std::filesystem::perms::owner_all);
  // The temporary stream closes at the end of this statement, so all 8192 bytes are in the file
  // before it is read. They lack SQLite's header, hence "file is not a database".
  std::ofstream(folder / "ridge-sentinel" / "history.db") << std::string(8192, 'z');
  const Printed unreadable = Print(folder.path(), "");
  EXPECT_EQ(unreadable.code, 1);
  // Not even the header is printed, which tells this case from an empty history.
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.err, "ridge-sentinel: the history cannot be read (file is not a database)\n");
}

}  // namespace
}  // namespace rs
