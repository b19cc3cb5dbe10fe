#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/history_record.h"

namespace rs {

// A record's time as the history prints it: ISO 8601 in UTC
// ("2026-12-18T20:50:05Z").
std::string HistoryTimeText(int64_t seconds);

// The records as CSV (RFC 4180: CRLF line ends, a field holding a comma, a
// quote or a line break quoted with its quotes doubled), after the header
// line "address,time,status,http,ms,detail".
std::string HistoryCsv(const std::vector<HistoryRecord>& records);

// `--history [ADDRESS]` over the history under `stateHome`: the records of
// every site, or of the one address, on `out` and 0; a history that cannot
// be read gives one line on `err` and 1. No history yet is the header alone.
int RunHistoryCommand(const std::filesystem::path& stateHome, const std::string& address, std::string& out,
                      std::string& err);

// Handles `--history [ADDRESS]` as the first arguments, printing as above
// from the user's state folder, and answers the exit code; nothing for any
// other command line. Needs no display and no lock, and only reads, so it
// works beside a running copy.
std::optional<int> HandleHistoryOption(int argc, char** argv);

}  // namespace rs
