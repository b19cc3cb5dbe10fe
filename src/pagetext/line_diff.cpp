#include "pagetext/line_diff.h"

#include <algorithm>
#include <dtl/dtl.hpp>
#include <unordered_map>

namespace rs {
namespace {

// One step of the edit script over the whole texts.
struct Step {
  DiffLineKind kind;
  std::size_t oldIndex;  // 0-based; the line the step reads or stands before
  std::size_t newIndex;
};

// The edit script: the common head and tail as they are, the middle from
// libdtl on line numbers (equal lines share a number), with each run of
// changes put as its removals and then its additions.
// A line of a text as the diff compares it.
struct Line {
  std::string_view text;
  bool noLineEnd = false;
  friend bool operator==(const Line&, const Line&) = default;
};

std::vector<Line> LinesOf(std::string_view text) {
  std::vector<Line> lines;
  for (const std::string_view line : SplitLines(text)) lines.push_back({line, false});
  if (!lines.empty() && text.back() != '\n') lines.back().noLineEnd = true;
  return lines;
}

std::vector<Step> EditScript(const std::vector<Line>& a, const std::vector<Line>& b) {
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }

  // A last line without its line break is a line of its own.
  std::unordered_map<std::string_view, int> ids;
  std::unordered_map<std::string_view, int> unendedIds;
  const auto idOf = [&](const Line& line) {
    const int next = static_cast<int>(ids.size() + unendedIds.size());
    return (line.noLineEnd ? unendedIds : ids).emplace(line.text, next).first->second;
  };
  std::vector<int> left;
  std::vector<int> right;
  for (std::size_t i = head; i < a.size() - tail; ++i) left.push_back(idOf(a[i]));
  for (std::size_t j = head; j < b.size() - tail; ++j) right.push_back(idOf(b[j]));

  std::vector<Step> steps;
  steps.reserve(a.size() + b.size() - head - tail);
  for (std::size_t i = 0; i < head; ++i) steps.push_back({DiffLineKind::Same, i, i});
  std::size_t i = head;
  std::size_t j = head;
  std::vector<Step> removed;
  std::vector<Step> added;
  const auto flush = [&] {
    steps.insert(steps.end(), removed.begin(), removed.end());
    steps.insert(steps.end(), added.begin(), added.end());
    removed.clear();
    added.clear();
  };
  if (!left.empty() || !right.empty()) {
    dtl::Diff<int, std::vector<int>> diff(left, right);
    diff.compose();
    for (const auto& element : diff.getSes().getSequence()) {
      switch (element.second.type) {
        case dtl::SES_DELETE: removed.push_back({DiffLineKind::Removed, i++, j}); break;
        case dtl::SES_ADD: added.push_back({DiffLineKind::Added, i, j++}); break;
        default:
          flush();
          steps.push_back({DiffLineKind::Same, i++, j++});
          break;
      }
    }
    flush();
  }
  for (std::size_t k = 0; k < tail; ++k) steps.push_back({DiffLineKind::Same, i++, j++});
  return steps;
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

LineDiff DiffLines(std::string_view before, std::string_view after, std::size_t context) {
  const std::vector<Line> a = LinesOf(before);
  const std::vector<Line> b = LinesOf(after);
  LineDiff diff;
  diff.oldLines = a.size();
  diff.newLines = b.size();
  const std::vector<Step> steps = EditScript(a, b);

  // Old and new lines that the steps before `counted` read.
  std::size_t counted = 0;
  std::size_t oldRead = 0;
  std::size_t newRead = 0;
  std::size_t at = 0;
  while (at < steps.size()) {
    // The next change, and the hunk from `context` steps before it.
    while (at < steps.size() && steps[at].kind == DiffLineKind::Same) ++at;
    if (at == steps.size()) break;
    // The previous hunk ended more than 2 * context unchanged lines before
    // this change, so the two never overlap.
    const std::size_t start = at >= context ? at - context : 0;
    // The end: past the last change followed by more than 2 * context
    // unchanged steps (or the end of the texts), plus `context` of them.
    std::size_t end = at;
    std::size_t sameRun = 0;
    for (std::size_t k = at; k < steps.size(); ++k) {
      if (steps[k].kind == DiffLineKind::Same) {
        if (++sameRun > 2 * context) break;
      } else {
        sameRun = 0;
        end = k + 1;
      }
    }
    const std::size_t stop = std::min(steps.size(), end + context);

    for (; counted < start; ++counted) {
      if (steps[counted].kind != DiffLineKind::Added) ++oldRead;
      if (steps[counted].kind != DiffLineKind::Removed) ++newRead;
    }
    DiffHunk hunk;
    hunk.oldStart = oldRead + 1;
    hunk.newStart = newRead + 1;
    for (std::size_t k = start; k < stop; ++k) {
      const Step& step = steps[k];
      const Line& line = step.kind == DiffLineKind::Added ? b[step.newIndex] : a[step.oldIndex];
      hunk.lines.push_back({step.kind, line.text, line.noLineEnd});
      if (step.kind != DiffLineKind::Added) ++hunk.oldCount;
      if (step.kind != DiffLineKind::Removed) ++hunk.newCount;
    }
    // As unified diffs count it: an empty side names the line before.
    if (hunk.oldCount == 0) --hunk.oldStart;
    if (hunk.newCount == 0) --hunk.newStart;
    diff.hunks.push_back(std::move(hunk));
    at = stop;
  }
  return diff;
}

std::size_t FoldedLinesBefore(const LineDiff& diff, std::size_t index) {
  // The first old line after hunk `index - 1` (1-based), and the first one
  // of hunk `index`.
  std::size_t shownEnd = 1;
  if (index > 0) {
    const DiffHunk& last = diff.hunks[index - 1];
    shownEnd = (last.oldCount == 0 ? last.oldStart + 1 : last.oldStart) + last.oldCount;
  }
  std::size_t nextStart = diff.oldLines + 1;
  if (index < diff.hunks.size()) {
    const DiffHunk& next = diff.hunks[index];
    nextStart = next.oldCount == 0 ? next.oldStart + 1 : next.oldStart;
  }
  return nextStart > shownEnd ? nextStart - shownEnd : 0;
}

std::string UnifiedDiff(const LineDiff& diff, std::string_view oldLabel, std::string_view newLabel) {
  if (diff.hunks.empty()) return {};
  std::string out;
  out.append("--- ").append(oldLabel).append("\n+++ ").append(newLabel).append("\n");
  const auto range = [](std::size_t start, std::size_t count) {
    return count == 1 ? std::to_string(start) : std::to_string(start) + ',' + std::to_string(count);
  };
  for (const DiffHunk& hunk : diff.hunks) {
    out +=
        "@@ -" + range(hunk.oldStart, hunk.oldCount) + " +" + range(hunk.newStart, hunk.newCount) + " @@\n";
    for (const DiffLine& line : hunk.lines) {
      out += line.kind == DiffLineKind::Same ? ' ' : line.kind == DiffLineKind::Removed ? '-' : '+';
      out.append(line.text);
      out += '\n';
      if (line.noLineEnd) out += "\\ No newline at end of file\n";
    }
  }
  return out;
}

}  // namespace rs
