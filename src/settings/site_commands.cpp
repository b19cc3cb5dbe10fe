#include "settings/site_commands.h"

#include <algorithm>
#include <functional>

#include "platform/shell_open.h"

namespace rs {

namespace {

// Row numbers in column 1 are 1-based decimal ("%i").
std::string RowNumber(int index) {
  return std::to_string(index + 1);
}

}  // namespace

void NewSite(SiteTable& table, SiteListView& view) {
  const std::string number = RowNumber(table.RowCount());
  const int row = table.AppendRow(kNewSiteAddress, "", SiteFingerprint{});
  if (row < 0) return;
  table.SetCellText(row, kColumnNumber, number);
  table.SetCellText(row, kColumnStatus, "");
  view.StartAddressEdit(row, kEmptyEditAddress);
}

void EditSite(SiteTable& /*table*/, SiteListView& view) {
  const std::vector<int> selected = view.SelectedRows();
  if (selected.empty()) return;
  view.StartAddressEdit(*std::min_element(selected.begin(), selected.end()), "");
}

void OnSiteLabelEdited(SiteTable& table, int row, const std::string& newText) {
  const SiteRow current = table.ReadRow(row);
  if (!current.Exists()) return;  // the row went away during the edit
  const std::string& oldAddress = current.address;
  const std::string address = !newText.empty()      ? newText
                              : !oldAddress.empty() ? oldAddress
                                                    : std::string(kEmptyEditAddress);
  table.SetCellText(row, kColumnAddress, address);
  // Any other address, letter case included, is a new site to the check: it
  // starts from nothing instead of comparing with the old page.
  if (address != oldAddress) {
    table.SetCellText(row, kColumnStatus, "");
    current.fingerprint->Set(SiteFingerprint{});
  }
}

void DeleteSites(SiteTable& table, SiteListView& view) {
  std::vector<int> selected = view.SelectedRows();
  // Highest first, so that each index still names its row when it goes.
  std::sort(selected.begin(), selected.end(), std::greater<>());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  for (int row : selected) table.DeleteRow(row);
  RenumberRows(table);
}

void RenumberRows(SiteTable& table) {
  const int count = table.RowCount();
  for (int row = 0; row < count; ++row) table.SetCellText(row, kColumnNumber, RowNumber(row));
}

void ClearStatus(SiteTable& table) {
  const int count = table.RowCount();
  for (int row = 0; row < count; ++row) {
    if (!IsQuietStatus(table.CellText(row, kColumnStatus))) table.SetCellText(row, kColumnStatus, "");
  }
}

void OpenSitesInBrowser(SiteTable& table, SiteListView& view, MessageBoxes& boxes) {
  std::vector<int> selected = view.SelectedRows();
  std::sort(selected.begin(), selected.end());
  std::vector<std::string> failed;
  for (int row : selected) {
    std::string address = table.CellText(row, kColumnAddress);
    // Without a scheme the desktop cannot open it as an address, and one
    // that begins with "-" would reach xdg-open as an option: skipped, as
    // silently as the desktop fails on a malformed address.
    if (!HasScheme(address)) continue;
    if (!view.OpenAddress(address)) failed.push_back(std::move(address));
  }
  // Without a handler nothing at all would happen on the screen.
  if (!failed.empty()) boxes.Show(OpenFailedMessage(failed), MessageButtons::Ok, MessageIcon::Error);
}

std::string OpenFailedMessage(const std::vector<std::string>& addresses) {
  std::string text = "The web browser could not be started for:\r\n";
  for (const std::string& address : addresses) text += "\r\n" + address;
  text +=
      "\r\n\r\nNo program to open web addresses could be started (xdg-open, from the xdg-utils package, "
      "was not found).";
  return text;
}

}  // namespace rs
