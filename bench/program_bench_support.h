#pragma once

// What the benchmarks of the whole program share: a store of its own with
// the terms accepted and the given number of sites.
#include <filesystem>
#include <string>

#include "engine/site_list.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"

namespace rs::bench {

// Writes the store that the program finds at RegistryStore::DefaultPath()
// under the current $HOME/$XDG_CONFIG_HOME.
inline void SeedProgramStore(int sites) {
  const std::filesystem::path file = RegistryStore::DefaultPath();
  std::filesystem::create_directories(file.parent_path());
  RegistryStore store(file);
  MonitorSettings settings;
  settings.ReadTerms = 1;
  SaveSettings(store, settings);
  SiteList table;
  for (int i = 0; i < sites; ++i)
    table.AppendRow("http://127.0.0.1:1/watched/page" + std::to_string(i) + ".html", "",
                    {static_cast<uint32_t>(i) + 1, 2, 3, 4});
  SaveSites(store, table);
}

}  // namespace rs::bench
