#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "engine/site_text_filter.h"
#include "pagetext/page_filter.h"

namespace rs {

// The filter record of the page filter for a row's texts.
SiteFilters ToSiteFilters(const SiteFilterTexts& texts);

// The words a row's status tip shows for a filter set aside at a read: one
// that cannot be used leaves the whole page to the check; one that the page
// made too costly leaves the others' work.
enum class SetAside { WholePage, OnThisPage };
std::string SetAsideNote(const FilterProblem& problem, SetAside how);

// The check's reading of filtered pages: each row's filters compiled once and
// kept while rows carry them, applied at every read. Safe to call from several
// threads at once.
class FilteredPageReader final : public SiteTextFilter {
 public:
  Outcome Filter(std::string_view body, const SiteFilterTexts& filters) const override;

  // The compiled filters, or why they cannot be used.
  struct Compiled {
    std::optional<CompiledFilters> filters;
    FilterProblem problem;
  };
  std::shared_ptr<const Compiled> Compile(const SiteFilterTexts& filters) const;

 private:
  // More sets of filters than rows will ever carry at once: past it the
  // cache starts afresh rather than growing with every edit.
  static constexpr size_t kMostKept = 4096;
  using Key = std::tuple<std::string, std::string, std::string>;

  mutable std::mutex m_mutex;
  mutable std::map<Key, std::shared_ptr<const Compiled>> m_compiled;
};

}  // namespace rs
