/*
 * Shows what a stored row's filters leave of its page, from one fresh read. HandleTestFilterOption
 * recognises the command line and opens the store, RunTestFilterCommand looks up the row, and
 * ReadFilteredPage compiles the filters, fetches and applies them. Past the usage check, text and
 * error line gather in two strings that go to FinishCommandOutput together with the exit code.
 */
#include "commands/filter_test_command.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "engine/fetch.h"
#include "engine/site_list.h"
#include "pagetext/filtered_page_reader.h"
#include "platform/command_output.h"
#include "platform/internet_client.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"

namespace rs {

namespace {

constexpr const char* kPrefix = "ridge-sentinel: ";

// Replaces whatever err held and answers the exit code, so a caller can return the call itself.
// The line comes without its newline.
int Fail(std::string& err, const std::string& line) {
  err = kPrefix + line + "\n";
  return 1;
}

}  // namespace

FilteredPage ReadFilteredPage(const NetContext& net, const std::string& address,
                              const SiteFilterTexts& filters) {
  FilteredPage page;
  FilterProblem problem;
  const std::optional<CompiledFilters> compiled = CompiledFilters::Compile(ToSiteFilters(filters), &problem);
  if (!compiled) {
    page.error = "the filter \"" + problem.expression + "\" cannot be used (" + problem.reason + ")";
    return page;
  }
  // The page as a check reads it, the body's own checks included.
  SiteFingerprint none;
  ReadPage body;
  FetchTiming timing;
  if (FetchPage(net, address, none, false, &body, &timing) == FetchFailed) {
    // The most specific cause wins: with no reason and a status of 404 the answer is "HTTP 404",
    // with a status of 0 it is "no usable page".
    const std::string answer = !timing.reason.empty() ? timing.reason
                               : timing.http          ? "HTTP " + std::to_string(timing.http)
                                                      : "no usable page";
    page.error = "the page of " + address + " could not be read (" + answer + ")";
    return page;
  }
  CompiledFilters::Result result = compiled->Apply(body.Bytes());
  page.read = true;
  page.text = std::move(result.text);
  page.partsLeftOut = result.partsLeftOut;
  page.linesLeftOut = result.linesLeftOut;
  if (result.setAside) page.setAside = SetAsideNote(*result.setAside, SetAside::OnThisPage);
  return page;
}

int RunTestFilterCommand(RegistryStore& store, const NetContext& net, const std::string& address,
                         std::string& out, std::string& err) {
  MonitorSettings settings;
  SiteList list;
  const StoreLoadResult loaded = LoadSettings(store, settings, list);
  if (loaded.kind == StoreLoadResult::Kind::Unreadable)
    return Fail(err, "the store cannot be read (" + loaded.reason + ")");
  const std::vector<int> rows = list.RowsOf(address);
  if (rows.empty()) return Fail(err, "no row has the address " + address);

  // Rows can share an address while having different filters; the first one's are used. The check
  // above makes front() valid.
  FilteredPage page = ReadFilteredPage(net, address, list.Filters(rows.front()));
  if (!page.read) return Fail(err, page.error);
  out = std::move(page.text);
  // Text "abc" goes out as "abc\n", while an empty result stays empty and still counts as success.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return 0;
}

std::optional<int> HandleTestFilterOption(int argc, char** argv) {
  // The count is tested first, since argv[1] may be read only when it is there.
  if (argc < 2 || std::string_view(argv[1]) != kTestFilterOption) return std::nullopt;
  if (argc != 3) {
    std::fputs("Usage: ridge-sentinel --test-filter ADDRESS\n", stderr);
    return 1;
  }
  std::string out;
  std::string err;
  const std::filesystem::path file = RegistryStore::DefaultPath();
  // With an error code passed, exists answers false instead of throwing, so a path that cannot be
  // examined counts as no store.
  std::error_code error;
  // Opening would make a store where there is none; none has no rows.
  if (file.empty() || !std::filesystem::exists(file, error)) {
    const int code = Fail(err, std::string("no row has the address ") + argv[2]);
    return FinishCommandOutput(out, err, code, "the page's text");
  }
  InitInternet();
  RegistryStore store(file);
  const int code = RunTestFilterCommand(store, NetContext{}, argv[2], out, err);
  return FinishCommandOutput(out, err, code, "the page's text");
}

}  // namespace rs
