#include "commands/changes_command.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/site_list.h"
#include "pagetext/changes_report.h"
#include "platform/command_output.h"
#include "platform/registry_store.h"
#include "platform/user_folders.h"
#include "settings/monitor_settings.h"

namespace rs {
namespace {

// Whether a row of the stored list carries the address. No store yet means
// no rows; one that cannot be read says nothing against the address, and
// the kept texts decide alone.
bool StoredListCarries(const std::string& address) {
  const std::filesystem::path file = RegistryStore::DefaultPath();
  std::error_code error;
  if (file.empty() || !std::filesystem::exists(file, error)) return false;
  RegistryStore store(file);
  MonitorSettings settings;
  SiteList sites;
  const StoreLoadResult loaded = LoadSettings(store, settings, sites);
  if (loaded.kind != StoreLoadResult::Kind::Loaded) return true;
  return !sites.RowsOf(address).empty();
}

}  // namespace

std::optional<int> HandleChangesOption(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "--changes") return std::nullopt;
  if (argc != 3) {
    std::fputs("Usage: ridge-sentinel --changes ADDRESS\n", stderr);
    return 1;
  }
  const std::string address = argv[2];
  PageTextStore store(UserCacheHome(), RealClock());
  std::string out;
  std::string err;
  const int code = RunChangesCommand(address, StoredListCarries(address), store, out, err);
  return FinishCommandOutput(out, err, code, "the change");
}

}  // namespace rs
