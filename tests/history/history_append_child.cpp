// Appends records to the history under the given state folder without end,
// until it is killed; each record's fields are derived from its number, so
// that a record cut apart would show. Prints "ready" once the log runs.
#include <time.h>

#include <cstdio>
#include <string>

#include "history/history_log.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  rs::HistoryLog log(argv[1], rs::RealClock(), [](const rs::HistoryNotice& notice) {
    std::fprintf(stderr, "history failed: %s\n", notice.reason.c_str());
  });
  std::puts("ready");
  std::fflush(stdout);
  for (int n = 0;; ++n) {
    rs::HistoryRecord record;
    record.address = "http://site.example/" + std::to_string(n);
    record.at = n;
    record.status = std::string(static_cast<size_t>(n % 97), 'x') + std::to_string(n);
    record.http = n % 600;
    record.ms = n;
    log.Append(std::move(record));
    // Appending far faster than one transaction a second makes batches of
    // many records.
    if (n % 64 == 0) {
      struct timespec pause {
        0, 1000000
      };
      nanosleep(&pause, nullptr);
    }
  }
}
