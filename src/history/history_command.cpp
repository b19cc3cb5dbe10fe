/*
 * Turns the recorded checks into CSV text for the `--history` command line. Control runs from
 * HandleHistoryOption, which judges the arguments, through RunHistoryCommand, which reads the
 * records, to HistoryCsv, which formats them. Text and error line travel back as strings, so
 * printing happens only at the outer end.
 */
#include "history/history_command.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "history/history_reader.h"
#include "platform/command_output.h"
#include "platform/user_folders.h"

namespace rs {
namespace {

// Quotes only when needed: `a,"b"` becomes `"a,""b"""`, while `OK 10:00:00` stays bare.
void AppendField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string HistoryTimeText(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // Fails when the year overflows tm_year; the plain number then keeps the column filled.
  if (!::gmtime_r(&when, &utc)) return std::to_string(seconds);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string HistoryCsv(const std::vector<HistoryRecord>& records) {
  std::string out = "address,time,status,http,ms,detail\r\n";
  for (const HistoryRecord& record : records) {
    AppendField(out, record.address);
    out += ',';
    out += HistoryTimeText(record.at);
    out += ',';
    AppendField(out, record.status);
    // Time and numbers skip AppendField, since they cannot hold a comma, quote or line break.
    out += ',' + std::to_string(record.http) + ',' + std::to_string(record.ms) + ',';
    AppendField(out, record.detail);
    out += "\r\n";
  }
  return out;
}

int RunHistoryCommand(const std::filesystem::path& stateHome, const std::string& address, std::string& out,
                      std::string& err) {
  HistoryReader reader(stateHome);
  std::string why;
  const auto records = reader.ReadChecked(address, INT64_MIN, why);
  if (!records) {
    err = "ridge-sentinel: the history cannot be read (" + why + ")\n";
    return 1;
  }
  out = HistoryCsv(*records);
  return 0;
}

std::optional<int> HandleHistoryOption(int argc, char** argv) {
  // argc is tested first because argv[1] is null when no argument was given.
  if (argc < 2 || std::string_view(argv[1]) != "--history") return std::nullopt;
  if (argc > 3) {
    std::fputs("Usage: ridge-sentinel --history [ADDRESS]\n", stderr);
    return 1;
  }
  std::string out;
  std::string err;
  // Without an ADDRESS the empty string asks for every site.
  const int code = RunHistoryCommand(UserStateHome(), argc == 3 ? argv[2] : std::string(), out, err);
  return FinishCommandOutput(out, err, code, "the history");
}

}  // namespace rs
