/*
 * Makes the text of a page's last kept change and runs the command that prints it.
 * RunChangesCommand reads the kept pages, has them compared, and strips control characters from
 * what it hands back; it fills `out` or `err` and leaves the printing to its caller.
 */
#include "pagetext/changes_report.h"

#include <ctime>
#include <string_view>

#include "pagetext/line_diff.h"

namespace rs {

std::string ReadTimeText(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  // A time that has no calendar form is shown as the plain number of seconds.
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

std::string WithoutControlCharacters(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) continue;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // Steps over the second byte as well; left in, it would be a stray continuation byte.
      ++i;
      continue;
    }
    kept += text[i];
  }
  return kept;
}

int RunChangesCommand(const std::string& address, bool listed, PageTextStore& store, std::string& out,
                      std::string& err) {
  // Only for the messages; the store is asked with the address as given.
  const std::string shown = WithoutControlCharacters(address);
  if (!listed) {
    err = "No row has the address " + shown + ".\n";
    return 1;
  }
  const std::optional<KeptPages> pages = store.Read(address);
  std::optional<std::string> diff = pages ? ChangeAsUnifiedDiff(*pages) : std::nullopt;
  // Reached both when nothing is kept for the address and when the kept pages hold no change.
  if (!diff) {
    err = "No change of " + shown + " is kept.\n";
    return 1;
  }
  // An empty diff is still a change, unlike no diff at all, hence the exit code 0.
  if (diff->empty()) {
    err = std::string(kMarkupOnlyChange) + "\n";
    return 0;
  }
  out = WithoutControlCharacters(*diff);
  return 0;
}

}  // namespace rs
