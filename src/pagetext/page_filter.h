#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rs {

// A row's three filter texts as the store keeps them ("Only", "Ignore",
// "IgnoreLines"). Only: selectors, one a line, whose parts alone are read
// (empty: the whole page). Ignore: selectors, one a line, whose parts are
// left out. IgnoreLines: regular expressions (PCRE2), one a line; a line of
// the page's text that any of them matches is left out. A selector starting
// with "/" or "(" is XPath 1.0, any other is CSS.
struct SiteFilters {
  std::string only;
  std::string ignore;
  std::string ignoreLines;

  // No expression at all: the row is read as a whole page.
  bool Empty() const;
  friend bool operator==(const SiteFilters&, const SiteFilters&) = default;
};

// An expression that cannot be used: the expression as written and why.
struct FilterProblem {
  std::string expression;
  std::string reason;
  friend bool operator==(const FilterProblem&, const FilterProblem&) = default;
};

// Whether one selector (CSS or XPath) can be used; the reason when not.
std::optional<FilterProblem> CheckSelector(std::string_view selector);
// Whether one line pattern (PCRE2) can be used; the reason when not.
std::optional<FilterProblem> CheckLinePattern(std::string_view pattern);

// A row's filters made ready to apply: compiled once, applied at every read.
// Immutable once made, so copies share the compiled state and one value may
// be applied from several threads at once.
class CompiledFilters {
 public:
  // Nothing (and the first expression that cannot be used, in the order
  // Only, Ignore, IgnoreLines, in `problem` when given) when some expression
  // cannot be used.
  static std::optional<CompiledFilters> Compile(const SiteFilters& filters, FilterProblem* problem);

  struct Result {
    std::string text;      // the page's text as the filters leave it
    int partsWatched = 0;  // parts that Only selected (0 without Only)
    int partsLeftOut = 0;  // parts that Ignore took away
    int linesLeftOut = 0;  // lines that IgnoreLines took away
    // The first expression that this page made too costly (XPath's step
    // limit, PCRE2's match limit) and why; it selected, left out or dropped
    // nothing from there on.
    std::optional<FilterProblem> setAside;
  };
  // The page text (PageText) of what the selectors leave of an HTML body,
  // less the lines that a pattern matches. A body that is no HTML has no
  // parts: its text is only filtered line by line.
  Result Apply(std::string_view body) const;

  CompiledFilters(const CompiledFilters&) = default;
  CompiledFilters(CompiledFilters&&) noexcept = default;
  CompiledFilters& operator=(const CompiledFilters&) = default;
  CompiledFilters& operator=(CompiledFilters&&) noexcept = default;
  ~CompiledFilters();

 private:
  struct State;
  explicit CompiledFilters(std::shared_ptr<const State> state);
  std::shared_ptr<const State> m_state;
};

}  // namespace rs
