#include "pagetext/page_text_commands.h"

#include <vector>

namespace rs {
namespace {

// Two rows of one address share its texts.
bool AddressInTable(SiteList& table, const std::string& address) {
  const int count = table.RowCount();
  for (int row = 0; row < count; ++row) {
    if (table.CellText(row, kColumnAddress) == address) return true;
  }
  return false;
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

}  // namespace rs
