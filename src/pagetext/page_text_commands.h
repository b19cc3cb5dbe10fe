#pragma once

#include <string>
#include <string_view>

#include "engine/site_list.h"
#include "pagetext/page_text_store.h"
#include "settings/site_commands.h"

namespace rs {

// The site commands that touch a row's kept texts, each doing the command
// itself and then what it means for the texts.

// Clear Status: the text after each cleared change becomes its base.
void ClearStatusRebasingTexts(SiteList& table, PageTextStore& store);
// The end of an address edit: an address that changed drops the texts kept
// for the old one.
void OnSiteLabelEditedDroppingTexts(SiteList& table, PageTextStore& store, int row,
                                    const std::string& newText);
// Delete: the texts of the deleted addresses go with the rows, unless
// another row still carries the address.
void DeleteSitesDroppingTexts(SiteList& table, SiteListView& view, PageTextStore& store);
// The check cycle's keepPage hook: keeps the read's text unless no row
// carries the address any more once it is written.
void KeepPageOfListedSite(const SiteList& table, PageTextStore& store, const std::string& address,
                          const SiteFingerprint& fingerprint, std::string_view body,
                          std::string_view contentType, bool confirmedChange);

}  // namespace rs
