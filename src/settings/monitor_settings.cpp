#include "settings/monitor_settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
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
constexpr std::array<StoredSetting, 17> kStoredSettings = {{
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
    {"ReferenceHost1", &MonitorSettings::ReferenceHost1},
    {"ReferenceHost2", &MonitorSettings::ReferenceHost2},
    {"SmtpSecurity", &MonitorSettings::SmtpSecurity},
    {"SmtpUser", &MonitorSettings::SmtpUser},
    {"ParallelChecks", &MonitorSettings::ParallelChecks},
}};

// The save order differs from the load order in one place: "Autorun" is
// written before "UpdateMetric".
constexpr std::array<size_t, kStoredSettings.size()> kSaveOrder = {0, 1,  2,  3,  4,  5,  7,  6, 8,
                                                                   9, 10, 11, 12, 13, 14, 15, 16};

constexpr const char* kNumSites = "NumSites";
// The window's placement, kept apart from the settings the dialog edits: it
// is written at the exit, not by the dialog.
constexpr std::array<const char*, 4> kPlacementNames = {"WindowWidth", "WindowHeight", "WindowX", "WindowY"};
constexpr std::array<const char*, 4> kFingerprintNames = {"C1", "C2", "C3", "C4"};
constexpr const char* kPinnedCertificate = "PinnedCertificate";

// A row's filter texts and the values that keep them; an empty text is
// stored as no value at all, so a row without filters is stored as before.
using FilterField = std::string SiteFilterTexts::*;
struct StoredFilter {
  const char* name;
  FilterField field;
};
constexpr std::array<StoredFilter, 3> kStoredFilters = {{
    {"Only", &SiteFilterTexts::only},
    {"Ignore", &SiteFilterTexts::ignore},
    {"IgnoreLines", &SiteFilterTexts::ignoreLines},
}};

template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
// Clang before 17 does not deduce the arguments of an aggregate by itself.
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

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

bool SaveRow(RegistryStore& store, int position, const SiteListRow& row) {
  const std::string key = SiteKey(position);
  if (!store.WriteText(key, "URL", row.address) || !store.WriteText(key, "Status", row.status)) return false;
  const SiteFingerprint& fingerprint = row.fingerprint;
  const std::array<uint32_t, 4> values = {fingerprint.C1, fingerprint.C2, fingerprint.C3, fingerprint.C4};
  for (size_t i = 0; i < values.size(); ++i) {
    if (!store.WriteDword(key, kFingerprintNames[i], values[i])) return false;
  }
  for (const StoredFilter& filter : kStoredFilters) {
    const std::string& text = row.filters.*filter.field;
    // The key may hold the filters of a row that stood here before.
    if (!(text.empty() ? store.DeleteValue(key, filter.name) : store.WriteText(key, filter.name, text)))
      return false;
  }
  // Likewise the certificate the row trusts: a row that trusts none is
  // stored as before.
  const std::string& pin = row.pinnedCertificate;
  return pin.empty() ? store.DeleteValue(key, kPinnedCertificate)
                     : store.WriteText(key, kPinnedCertificate, pin);
}

// The position of a site key's name, as "Site%d" writes it ("Site" in any
// letter case, as keys compare, then the number without sign or leading
// zero); none for any other name.
std::optional<int32_t> SitePosition(std::string_view name) {
  constexpr std::string_view kSite = "site";
  if (name.size() <= kSite.size()) return std::nullopt;
  for (size_t i = 0; i < kSite.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kSite[i]) return std::nullopt;
  }
  const std::string_view digits = name.substr(kSite.size());
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  int32_t position = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
  if (error != std::errc() || end != digits.data() + digits.size() || position < 0) return std::nullopt;
  return position;
}

// "NumSites" as the load takes it: 0 when missing. A value that is not a
// non-negative dword (a hand edit, a text) says nothing about the list, so
// every stored site counts, as for a count beyond the keys; taking it as 0
// would show an empty list, which the exit save would then store.
int32_t StoredSiteCount(RegistryStore& store, const std::string& settingsKey) {
  const std::optional<uint32_t> stored = store.ReadDword(settingsKey, kNumSites);
  if (stored && *stored <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    return static_cast<int32_t>(*stored);
  if (!stored && !store.HasValue(settingsKey, kNumSites)) return 0;
  return std::numeric_limits<int32_t>::max();
}

// The positions below `count` whose "Site%d" key exists, in order: the
// positions the load reads. Found from the keys that exist, so that a huge
// "NumSites" costs no more than the list it stands for.
std::optional<std::vector<int32_t>> StoredPositions(RegistryStore& store, int32_t count) {
  std::vector<int32_t> positions;
  if (count <= 0) return positions;
  const std::optional<std::vector<std::string>> names = store.SubKeys(kRegistryRoot);
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    if (const std::optional<int32_t> position = SitePosition(name); position && *position < count) {
      positions.push_back(*position);
    }
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

// A position whose stored content this run does not know.
constexpr uint64_t kUnknownRow = 0;

// What SaveRow stores of a row, as one number.
uint64_t StoredFormDigest(const SiteListRow& row) {
  uint64_t digest = 0;
  const auto add = [&digest](std::string_view part) {
    const uint64_t hash = std::hash<std::string_view>{}(part) + part.size();
    digest ^= hash + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2);
  };
  add(row.address);
  add(row.status);
  const std::array<uint32_t, 4> values = {row.fingerprint.C1, row.fingerprint.C2, row.fingerprint.C3,
                                          row.fingerprint.C4};
  add({reinterpret_cast<const char*>(values.data()), sizeof values});
  for (const StoredFilter& filter : kStoredFilters) add(row.filters.*filter.field);
  add(row.pinnedCertificate);
  return digest == kUnknownRow ? 1 : digest;
}

// One stored site as the load read it; with `digest`, the row's. A row
// that keeps its loaded form is not written again, so the status it was
// last stored with stays in its key until the row changes: only a
// confirmed change is read back, and such a status starts afresh.
void LoadRow(RegistryStore& store, int position, std::vector<SiteListRow>& sites, uint64_t* digest) {
  const std::string key = SiteKey(position);
  std::string address = store.ReadText(key, "URL").value_or("");
  if (address.empty()) return;
  // Only a confirmed change survives a restart; every other status starts afresh.
  std::string status = store.ReadText(key, "Status").value_or("") == kStatusChanged ? kStatusChanged : "";
  std::array<uint32_t, 4> values{};
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = store.ReadDword(key, kFingerprintNames[i]).value_or(0);
  SiteFilterTexts filters;
  for (const StoredFilter& filter : kStoredFilters)
    filters.*filter.field = store.ReadText(key, filter.name).value_or("");
  sites.push_back({std::move(address),
                   std::move(status),
                   {values[0], values[1], values[2], values[3]},
                   std::move(filters),
                   store.ReadText(key, kPinnedCertificate).value_or("")});
  if (digest != nullptr) *digest = StoredFormDigest(sites.back());
}

StoreSaveResult Refused(const RegistryStore& store) {
  return {StoreSaveResult::Kind::Refused, store.path(), {}};
}

StoreSaveResult SaveOutcome(const RegistryStore& store, bool saved) {
  if (saved) return {StoreSaveResult::Kind::Saved, store.path(), {}};
  return {StoreSaveResult::Kind::Failed, store.path(), store.LastError()};
}

}  // namespace

StoreLoadResult LoadSettings(RegistryStore& store, MonitorSettings& settings, SiteList& list,
                             StoredSiteImage* image) {
  StoreLoadResult result;
  result.file = store.path();
  const StoreOpenStatus& opened = store.openStatus();
  auto unreadable = [&](std::string reason) {
    // Whatever this run would save could only replace the stored list and
    // settings with defaults and whatever the user adds.
    store.RefuseWrites();
    result.kind = StoreLoadResult::Kind::Unreadable;
    result.reason = std::move(reason);
    return result;
  };
  if (opened.kind == StoreOpenStatus::Kind::Unreadable) return unreadable(opened.reason);
  if (opened.kind == StoreOpenStatus::Kind::Replaced) {
    result.kind = StoreLoadResult::Kind::Replaced;
    result.movedAside = opened.movedAside;
  }

  // Read first and applied only when all of it could be read: a read that
  // fails half-way must not look like a shorter list or a default setting.
  const std::string key = SettingsKey();
  std::array<std::variant<int32_t, std::string>, kStoredSettings.size()> values;
  std::vector<SiteListRow> sites;
  std::vector<uint64_t> digests;
  std::optional<uint32_t> storedCount;
  // One snapshot: the list loads as one save left it, and quickly.
  const bool read = store.Snapshot([&] {
    const int32_t numSites = StoredSiteCount(store, key);
    storedCount = store.ReadDword(key, kNumSites);
    for (size_t i = 0; i < kStoredSettings.size(); ++i) {
      const StoredSetting& setting = kStoredSettings[i];
      std::visit(Overloaded{
                     [&](NumberField field) {
                       const auto stored = store.ReadDword(key, setting.name);
                       values[i] = stored ? static_cast<int32_t>(*stored) : (Defaults().*field).load();
                     },
                     [&](TextField field) {
                       auto stored = store.ReadText(key, setting.name);
                       values[i] = stored ? std::move(*stored) : (Defaults().*field).Get();
                     },
                 },
                 setting.field);
    }
    const std::optional<std::vector<int32_t>> positions = StoredPositions(store, numSites);
    if (!positions) return false;
    for (const int32_t position : *positions) {
      uint64_t digest = kUnknownRow;
      LoadRow(store, position, sites, image != nullptr ? &digest : nullptr);
      // A key without an address is no row, and stays unknown.
      if (digest == kUnknownRow) continue;
      digests.resize(static_cast<size_t>(position) + 1, kUnknownRow);
      digests.back() = digest;
    }
    return true;
  });
  if (!read) return unreadable(store.LastError());

  for (size_t i = 0; i < kStoredSettings.size(); ++i) {
    std::visit(
        Overloaded{
            [&](NumberField field) { (settings.*field).store(std::get<int32_t>(values[i])); },
            [&](TextField field) { (settings.*field).Set(std::move(std::get<std::string>(values[i]))); },
        },
        kStoredSettings[i].field);
  }
  // Only a hand edit stores a negative interval; it would wrap to a wait of
  // weeks.
  if (settings.UpdateInterval.load() < 0) settings.UpdateInterval.store(0);
  settings.ParallelChecks.store(UsableParallelChecks(settings.ParallelChecks.load()));
  list.Load(sites);
  if (image != nullptr) {
    const std::lock_guard lock(image->m_saving);
    image->m_digests = std::move(digests);
    image->m_count = storedCount;
  }
  return result;
}

StoreSaveResult SaveSettings(RegistryStore& store, const MonitorSettings& settings) {
  if (!store.AcceptsWrites()) return Refused(store);
  const std::string key = SettingsKey();
  // One transaction: a save is never left half done, and costs one sync.
  const bool saved = store.Transaction([&] {
    bool written = true;
    for (size_t index : kSaveOrder) {
      const StoredSetting& setting = kStoredSettings[index];
      written &= std::visit(
          Overloaded{
              [&](NumberField field) {
                return store.WriteDword(key, setting.name, static_cast<uint32_t>((settings.*field).load()));
              },
              [&](TextField field) { return store.WriteText(key, setting.name, (settings.*field).Get()); },
          },
          setting.field);
    }
    return written;
  });
  return SaveOutcome(store, saved);
}

std::optional<WindowPlacement> LoadWindowPlacement(RegistryStore& store) {
  const std::string key = SettingsKey();
  std::array<int32_t, kPlacementNames.size()> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    const std::optional<uint32_t> stored = store.ReadDword(key, kPlacementNames[i]);
    if (!stored) return std::nullopt;
    values[i] = static_cast<int32_t>(*stored);
  }
  if (values[0] <= 0 || values[1] <= 0) return std::nullopt;
  return WindowPlacement{values[0], values[1], values[2], values[3]};
}

StoreSaveResult SaveWindowPlacement(RegistryStore& store, const WindowPlacement& placement) {
  if (!store.AcceptsWrites()) return Refused(store);
  const std::string key = SettingsKey();
  const std::array<int32_t, kPlacementNames.size()> values = {placement.width, placement.height, placement.x,
                                                              placement.y};
  const bool saved = store.Transaction([&] {
    for (size_t i = 0; i < values.size(); ++i) {
      if (!store.WriteDword(key, kPlacementNames[i], static_cast<uint32_t>(values[i]))) return false;
    }
    return true;
  });
  return SaveOutcome(store, saved);
}

StoreSaveResult SaveSites(RegistryStore& store, SiteList& list, StoredSiteImage* image,
                          const std::atomic<bool>* abandon) {
  if (!store.AcceptsWrites()) return Refused(store);
  std::unique_lock<std::mutex> saving;
  if (image != nullptr) saving = std::unique_lock(image->m_saving);
  const auto abandoned = [abandon] { return abandon != nullptr && abandon->load(); };
  if (abandoned()) return {StoreSaveResult::Kind::Failed, store.path(), "the save was abandoned"};
  // Every row as it stands at one moment, read before the store is locked,
  // so that the write lock is held for the writes alone.
  const std::vector<SiteListRow> rows = list.ReadAll();
  const int count = static_cast<int>(rows.size());
  std::vector<uint64_t> digests;
  if (image != nullptr) {
    digests.reserve(rows.size());
    for (const SiteListRow& row : rows) digests.push_back(StoredFormDigest(row));
  }
  const auto known = [&](size_t position) {
    return image != nullptr && position < image->m_digests.size() &&
           image->m_digests[position] == digests[position];
  };
  if (image != nullptr && image->m_count == static_cast<uint32_t>(count)) {
    // Nothing to write: no transaction, so not even another program's
    // lock on the store holds the save up.
    size_t position = 0;
    while (position < rows.size() && known(position)) ++position;
    if (position == rows.size()) return SaveOutcome(store, true);
  }
  // All or nothing: should any value fail to be written, the previous list
  // stays whole rather than mixing with part of the new one.
  store.AbandonThisThreadsWritesWhen(abandon);
  const bool saved = store.Transaction([&] {
    for (int i = 0; i < count; ++i) {
      const auto position = static_cast<size_t>(i);
      if (known(position)) continue;
      if (abandoned() || !SaveRow(store, i, rows[position])) return false;
    }
    if (image != nullptr && image->m_count == static_cast<uint32_t>(count)) return true;
    return store.WriteDword(SettingsKey(), kNumSites, static_cast<uint32_t>(count));
  });
  store.AbandonThisThreadsWritesWhen(nullptr);
  if (saved && image != nullptr) {
    // Positions past the list keep what they held.
    if (image->m_digests.size() < digests.size()) image->m_digests.resize(digests.size(), kUnknownRow);
    std::copy(digests.begin(), digests.end(), image->m_digests.begin());
    image->m_count = static_cast<uint32_t>(count);
  }
  return SaveOutcome(store, saved);
}

StoreSaveResult AppendSites(RegistryStore& store, int first, int count,
                            const std::function<SiteListRow(int)>& rowAt, int& stored) {
  stored = 0;
  if (!store.AcceptsWrites()) return Refused(store);
  // Rows a transaction: enough for few commits, little for the cache. The
  // keys are new, so a read of every stored value would only cost memory.
  constexpr int kRowsPerTransaction = 2000;
  store.LookUpOneByOneInThisThread(true);
  const auto ending = [&store](StoreSaveResult result) {
    store.LookUpOneByOneInThisThread(false);
    return result;
  };
  while (stored < count) {
    const int end = std::min(count, stored + kRowsPerTransaction);
    const bool saved = store.Transaction([&] {
      for (int i = stored; i < end; ++i) {
        if (!SaveRow(store, first + i, rowAt(i))) return false;
      }
      return store.WriteDword(SettingsKey(), kNumSites, static_cast<uint32_t>(first + end));
    });
    if (!saved) return ending(SaveOutcome(store, false));
    stored = end;
    store.ReleaseMemory();
  }
  return ending(SaveOutcome(store, true));
}

}  // namespace rs
