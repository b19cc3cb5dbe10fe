#include "pagetext/page_filter.h"

#include "pagetext/page_text.h"

namespace rs {

struct CompiledFilters::State {};

bool SiteFilters::Empty() const {
  return only.empty() && ignore.empty() && ignoreLines.empty();
}

std::optional<FilterProblem> CheckSelector(std::string_view /*selector*/) {
  return std::nullopt;
}

std::optional<FilterProblem> CheckLinePattern(std::string_view /*pattern*/) {
  return std::nullopt;
}

CompiledFilters::CompiledFilters(std::shared_ptr<const State> state) : m_state(std::move(state)) {}
CompiledFilters::~CompiledFilters() = default;

std::optional<CompiledFilters> CompiledFilters::Compile(const SiteFilters& /*filters*/, FilterProblem* /*problem*/) {
  return CompiledFilters(std::make_shared<const State>());
}

CompiledFilters::Result CompiledFilters::Apply(std::string_view body) const {
  Result result;
  result.text = PageText(body);
  return result;
}

}  // namespace rs
