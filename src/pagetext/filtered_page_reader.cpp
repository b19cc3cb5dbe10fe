#include "pagetext/filtered_page_reader.h"

#include <utility>

namespace rs {

SiteFilters ToSiteFilters(const SiteFilterTexts& texts) {
  return {texts.only, texts.ignore, texts.ignoreLines};
}

std::string SetAsideNote(const FilterProblem& problem, SetAside how) {
  return "Filter \"" + problem.expression + "\" set aside (" + problem.reason +
         (how == SetAside::WholePage ? "): the whole page is checked" : "): the other filters are applied");
}

std::shared_ptr<const FilteredPageReader::Compiled> FilteredPageReader::Compile(
    const SiteFilterTexts& filters) const {
  Key key{filters.only, filters.ignore, filters.ignoreLines};
  {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_compiled.find(key); it != m_compiled.end()) return it->second;
  }
  // Compiled outside the lock: another row's read need not wait for it.
  auto compiled = std::make_shared<Compiled>();
  compiled->filters = CompiledFilters::Compile(ToSiteFilters(filters), &compiled->problem);
  std::lock_guard lock(m_mutex);
  if (m_compiled.size() >= kMostKept) m_compiled.clear();
  return m_compiled.try_emplace(std::move(key), std::move(compiled)).first->second;
}

SiteTextFilter::Outcome FilteredPageReader::Filter(std::string_view body,
                                                   const SiteFilterTexts& filters) const {
  const std::shared_ptr<const Compiled> compiled = Compile(filters);
  Outcome outcome;
  if (!compiled->filters) {
    outcome.setAside = SetAsideNote(compiled->problem, SetAside::WholePage);
    return outcome;
  }
  CompiledFilters::Result result = compiled->filters->Apply(body);
  outcome.used = true;
  outcome.text = std::move(result.text);
  // An expression this page made too costly did nothing from there on; the
  // text is the others' work, and the row says which one was set aside.
  if (result.setAside) outcome.setAside = SetAsideNote(*result.setAside, SetAside::OnThisPage);
  return outcome;
}

}  // namespace rs
