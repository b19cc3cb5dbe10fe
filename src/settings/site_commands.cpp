#include "settings/site_commands.h"

#include <algorithm>

#include "platform/shell_open.h"
#include "platform/url.h"
#include "settings/site_import.h"

namespace rs {

namespace {

// Row numbers in column 1 are 1-based decimal ("%i").
std::string RowNumber(int index) {
  return std::to_string(index + 1);
}

}  // namespace

void NewSite(SiteList& list, SiteListView& view) {
  const int row = list.AppendRow(kNewSiteAddress, "", SiteFingerprint{}, RowNumber(list.RowCount()));
  view.StartAddressEdit(row, kEmptyEditAddress);
}

void EditSite(SiteList& /*list*/, SiteListView& view) {
  const std::vector<int> selected = view.SelectedRows();
  if (selected.empty()) return;
  view.StartAddressEdit(*std::min_element(selected.begin(), selected.end()), "");
}

void OnSiteLabelEdited(SiteList& list, int row, const std::string& newText) {
  // A row that went away during the edit is left alone.
  list.EditAddress(row, [&](const std::string& oldAddress) {
    return !newText.empty() ? newText : !oldAddress.empty() ? oldAddress : std::string(kEmptyEditAddress);
  });
}

EditedAddress TakeEditedAddress(const std::string& typed) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string_view text = typed;
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  const auto webScheme = [](std::string_view address) -> size_t {
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
      if (address.size() >= scheme.size() &&
          std::equal(scheme.begin(), scheme.end(), address.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
          }))
        return scheme.size();
    }
    return 0;
  };
  // The pasted address wins over the scheme that was there before it.
  while (const size_t first = webScheme(text)) {
    if (webScheme(text.substr(first)) == 0) break;
    text.remove_prefix(first);
  }
  std::string address(text);
  if (address.find("://") == std::string::npos) address = kEmptyEditAddress + address;
  // What import and drop would not take either.
  std::string problem = AddressProblem(address);
  if (problem.empty() && !IsImportableAddress(address)) problem = "the address holds a control character";
  if (!problem.empty()) return {{}, std::move(problem)};
  return {std::move(address), {}};
}

std::string AddressRefusedMessage(const std::string& typed, const std::string& refusal) {
  return "This address cannot be checked:\n" + typed + "\n(" + refusal +
         ").\n\nType a web address that begins with http:// or https://, such as http://www.example.com/.";
}

void DeleteSites(SiteList& list, SiteListView& view) {
  list.DeleteRows(view.SelectedRows());
}

void ClearStatus(SiteList& list) {
  list.ClearStatuses();
}

void OpenSitesInBrowser(SiteList& list, SiteListView& view, MessageBoxes& boxes) {
  std::vector<int> selected = view.SelectedRows();
  std::sort(selected.begin(), selected.end());
  std::vector<std::string> failed;
  for (int row : selected) {
    std::string address = list.CellText(row, kColumnAddress);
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

void SetImportedFilters(SiteList& list, const ImportCounts& counts) {
  if (counts.addedFilters.size() != counts.added.size()) return;
  for (size_t i = 0; i < counts.added.size(); ++i) {
    const SiteFilters& brought = counts.addedFilters[i];
    if (brought.Empty()) continue;
    // An added address had no row before, so its rows are the added ones.
    for (const int row : list.RowsOf(counts.added[i]))
      list.SetFilters(row, {brought.only, brought.ignore, brought.ignoreLines});
  }
}

}  // namespace rs
