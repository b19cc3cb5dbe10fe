#include "pagetext/page_text_commands.h"

#include <vector>

namespace rs {
namespace {

// Two rows of one address share its texts.
bool AddressInTable(const SiteList& table, const std::string& address) {
  return !table.RowsOf(address).empty();
}

}  // namespace

void ClearStatusRebasingTexts(SiteList& table, PageTextStore& store) {
  std::vector<std::string> cleared;
  const int count = table.RowCount();
  for (int row = 0; row < count; ++row) {
    if (!IsQuietStatus(table.CellText(row, kColumnStatus)))
      cleared.push_back(table.CellText(row, kColumnAddress));
  }
  ClearStatus(table);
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

}  // namespace rs
