#include "pagetext/changes_report.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "pagetext/line_diff.h"
#include "platform/command_output.h"
#include "platform/user_folders.h"

namespace rs {

std::string ReadTimeText(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!::localtime_r(&when, &local)) return std::to_string(seconds);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::optional<std::string> ChangeAsUnifiedDiff(const KeptPages& pages) {
  if (!pages.changed) return std::nullopt;
  const LineDiff diff = DiffLines(pages.base.text, pages.changed->text);
  return UnifiedDiff(diff, pages.address + " " + ReadTimeText(pages.base.readSeconds),
                     pages.address + " " + ReadTimeText(pages.changed->readSeconds));
}

int RunChangesCommand(const std::string& address, PageTextStore& store, std::string& out, std::string& err) {
  const std::optional<KeptPages> pages = store.Read(address);
  std::optional<std::string> diff = pages ? ChangeAsUnifiedDiff(*pages) : std::nullopt;
  if (!diff) {
    err = "No change of " + address + " is kept.\n";
    return 1;
  }
  out = std::move(*diff);
  return 0;
}

std::optional<int> HandleChangesOption(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "--changes") return std::nullopt;
  if (argc != 3) {
    std::fputs("Usage: ridge-sentinel --changes ADDRESS\n", stderr);
    return 1;
  }
  PageTextStore store(UserCacheHome(), RealClock());
  std::string out;
  std::string err;
  const int code = RunChangesCommand(argv[2], store, out, err);
  return FinishCommandOutput(out, err, code, "the change");
}

}  // namespace rs
