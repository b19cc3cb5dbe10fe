#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rs {

enum class DiffLineKind { Same, Removed, Added };

struct DiffLine {
  DiffLineKind kind = DiffLineKind::Same;
  std::string_view text;  // into the texts given to DiffLines
  // The last line of its text, which ends without a line break. Such a
  // line differs from the same words with a line break after them.
  bool noLineEnd = false;
};

// A run of changes with its context. Line numbers are 1-based; a count of
// 0 gives the line before, as unified diffs do.
struct DiffHunk {
  std::size_t oldStart = 0;
  std::size_t oldCount = 0;
  std::size_t newStart = 0;
  std::size_t newCount = 0;
  std::vector<DiffLine> lines;
};

struct LineDiff {
  std::vector<DiffHunk> hunks;
  std::size_t oldLines = 0;
  std::size_t newLines = 0;
};

// The lines of a text; a last line without "\n" is a line too.
std::vector<std::string_view> SplitLines(std::string_view text);

// A shortest line diff of the two texts (the O(NP) algorithm of libdtl on
// the lines between the common head and tail), as hunks with `context`
// unchanged lines around each run of changes; runs closer than twice that
// share a hunk. The hunks point into the texts, which must outlive them.
LineDiff DiffLines(std::string_view before, std::string_view after, std::size_t context = 3);

// The unified form: "--- oldLabel", "+++ newLabel", then each hunk with its
// "@@ -a,b +c,d @@" line, and "\\ No newline at end of file" after a last
// line without a line break, as GNU diff writes it, so that patch gives the
// later text byte for byte. Empty when the texts are the same.
std::string UnifiedDiff(const LineDiff& diff, std::string_view oldLabel, std::string_view newLabel);

// Unchanged lines that no hunk shows: before hunk `index`, or after the
// last one for index == hunks.size().
std::size_t FoldedLinesBefore(const LineDiff& diff, std::size_t index);

}  // namespace rs
