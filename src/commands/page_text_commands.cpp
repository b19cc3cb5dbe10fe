#include "commands/page_text_commands.h"

#include <vector>

namespace rs {
namespace {

// Two rows of one address share its texts.
bool AddressInTable(const SiteList& table, const std::string& address) {
  return !table.RowsOf(address).empty();
}

}  // namespace

void ClearStatusRebasingTexts(SiteList& table, PageTextStore& store) {
  // The rows to rebase come from the clear itself: a row the cycle marks
  // meanwhile is either cleared and rebased or left as it is.
  std::vector<std::string> cleared;
  table.ClearStatuses(&cleared);
  for (const std::string& address : cleared) store.Rebase(address);
}

void OnSiteLabelEditedDroppingTexts(SiteList& table, PageTextStore& store, int row,
                                    const std::string& newText) {
  const std::string before = table.CellText(row, kColumnAddress);
  OnSiteLabelEdited(table, row, newText);
  if (table.CellText(row, kColumnAddress) != before && !AddressInTable(table, before)) store.Drop(before);
}

void DeleteSitesDroppingTexts(SiteList& table, SiteListView& view, PageTextStore& store) {
  std::vector<std::string> deleted;
  for (const int row : view.SelectedRows()) deleted.push_back(table.CellText(row, kColumnAddress));
  DeleteSites(table, view);
  // Another row of the same address keeps them.
  const int count = table.RowCount();
  for (int row = 0; row < count; ++row) std::erase(deleted, table.CellText(row, kColumnAddress));
  for (const std::string& address : deleted) store.Drop(address);
}

bool SetFiltersRebasingTexts(SiteList& table, PageTextStore& store, int row, const std::string& address,
                             const SiteFilterTexts& filters) {
  if (table.CellText(row, kColumnAddress) != address) return false;
  const bool changed = table.CellText(row, kColumnStatus) == kStatusChanged;
  if (table.Filters(row) == filters) return true;
  table.SetFilters(row, filters);
  if (changed) store.Rebase(address);
  return true;
}

void KeepPageOfListedSite(const SiteList& table, PageTextStore& store, const std::string& address,
                          const SiteFingerprint& fingerprint, std::string_view body,
                          std::string_view contentType, bool confirmedChange) {
  store.KeepSoon(address, fingerprint, body, confirmedChange, contentType);
  // A row deleted while its page was read had its texts dropped before
  // they were written. Looked at after the keep was queued, no delete is
  // missed: a later one drops them itself, and every drop waits for the
  // queued keeps.
  if (!AddressInTable(table, address)) store.Drop(address);
}

DeleteUndo::DeleteUndo(SiteList& table, PageTextStore& store) : m_table(table), m_store(store) {}

DeleteUndo::~DeleteUndo() {
  DropAll();
}

void DeleteUndo::DeleteSelected(SiteListView& view) {
  std::lock_guard lock(m_mutex);
  SiteList::TakenRows taken = m_table.TakeRows(view.SelectedRows());
  if (taken.empty()) return;
  m_deletes.push_back(std::move(taken));
  if (m_deletes.size() <= kDepth) return;
  const SiteList::TakenRows oldest = std::move(m_deletes.front());
  m_deletes.pop_front();
  DropTextsOf(oldest);
}

bool DeleteUndo::Undo() {
  std::lock_guard lock(m_mutex);
  if (m_deletes.empty()) return false;
  m_table.PutBack(std::move(m_deletes.back()));
  m_deletes.pop_back();
  return true;
}

bool DeleteUndo::CanUndo() const {
  std::lock_guard lock(m_mutex);
  return !m_deletes.empty();
}

void DeleteUndo::DropAll() {
  std::lock_guard lock(m_mutex);
  while (!m_deletes.empty()) {
    const SiteList::TakenRows oldest = std::move(m_deletes.front());
    m_deletes.pop_front();
    DropTextsOf(oldest);
  }
}

bool DeleteUndo::Listed(const std::string& address) const {
  std::lock_guard lock(m_mutex);
  return ListedLocked(address);
}

void DeleteUndo::DropTextsOf(const SiteList::TakenRows& rows) {
  for (const auto& [index, row] : rows)
    if (!ListedLocked(row.address)) m_store.Drop(row.address);
}

bool DeleteUndo::ListedLocked(const std::string& address) const {
  if (AddressInTable(m_table, address)) return true;
  for (const SiteList::TakenRows& taken : m_deletes)
    for (const auto& [index, row] : taken)
      if (row.address == address) return true;
  return false;
}

void KeepPageOfListedSite(const DeleteUndo& undo, PageTextStore& store, const std::string& address,
                          const SiteFingerprint& fingerprint, std::string_view body,
                          std::string_view contentType, bool confirmedChange) {
  store.KeepSoon(address, fingerprint, body, confirmedChange, contentType);
  // Looked at after the keep was queued, under the undo's lock: a delete or
  // an undo happens wholly before or after the look, and every drop waits
  // for the queued keeps.
  if (!undo.Listed(address)) store.Drop(address);
}

}  // namespace rs
