#include "settings/monitor_settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <variant>
#include <vector>

#include "platform/registry_store.h"

namespace rs {

namespace {

using NumberField = std::atomic<int32_t> MonitorSettings::*;
using TextField = SettingText MonitorSettings::*;

// One stored setting: its value name and the field it fills. The kind
// follows from the field (numbers as 32-bit integers, texts as strings) and
// the default is the field's value in a freshly constructed record, so the
// name, kind and default of every value are known in this one place.
struct StoredSetting {
  const char* name;
  std::variant<NumberField, TextField> field;
};

// In the order in which they are loaded.
constexpr std::array<StoredSetting, 12> kStoredSettings = {{
    {"UpdateInterval", &MonitorSettings::UpdateInterval},
    {"AlarmIfServerIsDown", &MonitorSettings::AlarmIfServerIsDown},
    {"AlarmIfServerChanged", &MonitorSettings::AlarmIfServerChanged},
    {"CheckForChanges", &MonitorSettings::CheckForChanges},
    {"DialupMode", &MonitorSettings::DialupMode},
    {"ReadTerms", &MonitorSettings::ReadTerms},
    {"UpdateMetric", &MonitorSettings::UpdateMetric},
    {"Autorun", &MonitorSettings::Autorun},
    {"SendEmail", &MonitorSettings::SendEmail},
    {"SmtpServer", &MonitorSettings::SmtpServer},
    {"EmailAddress", &MonitorSettings::EmailAddress},
    {"SenderEmail", &MonitorSettings::SenderEmail},
}};

// The save order differs from the load order in one place: "Autorun" is
// written before "UpdateMetric".
constexpr std::array<size_t, kStoredSettings.size()> kSaveOrder = {0, 1, 2, 3, 4, 5, 7, 6, 8, 9, 10, 11};

constexpr const char* kNumSites = "NumSites";
constexpr std::array<const char*, 4> kFingerprintNames = {"C1", "C2", "C3", "C4"};

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

const MonitorSettings& Defaults() {
  static const MonitorSettings defaults;
  return defaults;
}

std::string SettingsKey() {
  return std::string(kRegistryRoot) + "\\Settings";
}

std::string SiteKey(int position) {
  char number[16];
  const auto end = std::to_chars(number, number + sizeof number, position).ptr;
  std::string key = kRegistryRoot;
  key += "\\Site";
  key.append(number, end);
  return key;
}

// One row as the save took it; no fingerprint when the row was deleted
// between the count and its read.
struct SavedRow {
  std::string address;
  std::string status;
  std::optional<SiteFingerprint> fingerprint;
};

SavedRow TakeRow(SiteTable& table, int row) {
  SiteRow read = table.ReadRow(row);
  SavedRow saved{std::move(read.address), std::move(read.status), std::nullopt};
  if (read.fingerprint) saved.fingerprint = read.fingerprint->Get();
  return saved;
}

bool SaveRow(RegistryStore& store, int position, const SavedRow& row) {
  const std::string key = SiteKey(position);
  if (!store.WriteText(key, "URL", row.address) || !store.WriteText(key, "Status", row.status)) return false;
  if (!row.fingerprint) return true;
  const SiteFingerprint& fingerprint = *row.fingerprint;
  const std::array<uint32_t, 4> values = {fingerprint.C1, fingerprint.C2, fingerprint.C3, fingerprint.C4};
  for (size_t i = 0; i < values.size(); ++i) {
    if (!store.WriteDword(key, kFingerprintNames[i], values[i])) return false;
  }
  return true;
}

void LoadRow(RegistryStore& store, int position, SiteTable& table) {
  const std::string key = SiteKey(position);
  const std::string address = store.ReadText(key, "URL").value_or("");
  if (address.empty()) return;
  // Only a confirmed change survives a restart; every other status starts afresh.
  const std::string status =
      store.ReadText(key, "Status").value_or("") == kStatusChanged ? kStatusChanged : "";
  std::array<uint32_t, 4> values{};
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = store.ReadDword(key, kFingerprintNames[i]).value_or(0);
  table.AppendRow(address, status, {values[0], values[1], values[2], values[3]});
}

}  // namespace

void LoadSettings(RegistryStore& store, MonitorSettings& settings, SiteTable& table) {
  const std::string key = SettingsKey();
  // One snapshot: the list loads as one save left it, and quickly.
  store.Snapshot([&] {
    const int32_t numSites = static_cast<int32_t>(store.ReadDword(key, kNumSites).value_or(0));
    for (const StoredSetting& setting : kStoredSettings) {
      std::visit(
          Overloaded{
              [&](NumberField field) {
                const auto stored = store.ReadDword(key, setting.name);
                (settings.*field).store(stored ? static_cast<int32_t>(*stored) : (Defaults().*field).load());
              },
              [&](TextField field) {
                auto stored = store.ReadText(key, setting.name);
                (settings.*field).Set(stored ? std::move(*stored) : (Defaults().*field).Get());
              },
          },
          setting.field);
    }
    for (int position = 0; position < numSites; ++position) LoadRow(store, position, table);
    return true;
  });
}

void SaveSettings(RegistryStore& store, const MonitorSettings& settings) {
  const std::string key = SettingsKey();
  // One transaction: a save is never left half done, and costs one sync.
  store.Transaction([&] {
    for (size_t index : kSaveOrder) {
      const StoredSetting& setting = kStoredSettings[index];
      std::visit(Overloaded{
                     [&](NumberField field) {
                       store.WriteDword(key, setting.name, static_cast<uint32_t>((settings.*field).load()));
                     },
                     [&](TextField field) { store.WriteText(key, setting.name, (settings.*field).Get()); },
                 },
                 setting.field);
    }
    return true;
  });
}

void SaveSites(RegistryStore& store, SiteTable& table) {
  // Every row is read before the store is locked: on the check cycle a read
  // waits for the UI thread, which must not be waiting for the store's
  // write lock at that moment.
  const int count = table.RowCount();
  std::vector<SavedRow> rows;
  rows.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) rows.push_back(TakeRow(table, i));
  // All or nothing: should any value fail to be written, the previous list
  // stays whole rather than mixing with part of the new one.
  store.Transaction([&] {
    for (int i = 0; i < count; ++i) {
      if (!SaveRow(store, i, rows[static_cast<size_t>(i)])) return false;
    }
    return store.WriteDword(SettingsKey(), kNumSites, static_cast<uint32_t>(count));
  });
}

}  // namespace rs
