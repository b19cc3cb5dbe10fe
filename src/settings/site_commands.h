#pragma once

#include <string>
#include <vector>

#include "engine/site_list.h"
#include "platform/message_box.h"
#include "settings/site_import.h"

namespace rs {

// What the site commands need of the list view besides the table itself.
class SiteListView {
 public:
  virtual ~SiteListView() = default;
  // Indexes of the selected rows, ascending.
  virtual std::vector<int> SelectedRows() = 0;
  // Gives the list the keyboard focus and starts the in-place edit of the
  // row's address; a non-empty initial text replaces the edit box's text.
  virtual void StartAddressEdit(int row, const std::string& initialText) = 0;
  // Hands an address to the desktop's default handler; false when the
  // handler could not be started.
  virtual bool OpenAddress(const std::string& address) = 0;
};

inline constexpr const char* kNewSiteAddress = "no url";
inline constexpr const char* kEmptyEditAddress = "http://";

void NewSite(SiteList& list, SiteListView& view);
void EditSite(SiteList& list, SiteListView& view);
// The end of an in-place edit of the row's address; newText is empty when the
// edit delivered no text.
void OnSiteLabelEdited(SiteList& list, int row, const std::string& newText);
// What the address editor (New, Edit, the in-place edit) makes of a text
// typed or pasted into it: a whole address pasted behind the pre-filled
// "http://" ("http://https://host/") becomes the pasted address, one without
// a scheme gets "http://", and what then is no http or https address with a
// host is refused, with the reason in `refusal`.
struct EditedAddress {
  std::string address;
  std::string refusal;  // empty: the address is taken
};
EditedAddress TakeEditedAddress(const std::string& typed);
// The box of a refused address.
std::string AddressRefusedMessage(const std::string& typed, const std::string& refusal);

void DeleteSites(SiteList& list, SiteListView& view);
void ClearStatus(SiteList& list);
// Opens every selected address that begins with a scheme (others are
// skipped without a word); when the desktop's handler cannot be started, one
// error box names the addresses it could not open.
void OpenSitesInBrowser(SiteList& list, SiteListView& view, MessageBoxes& boxes);
// Gives the rows an import added the filters their list brought; rows
// without any are left as they are.
void SetImportedFilters(SiteList& list, const ImportCounts& counts);
// The text of that box.
std::string OpenFailedMessage(const std::vector<std::string>& addresses);

}  // namespace rs
