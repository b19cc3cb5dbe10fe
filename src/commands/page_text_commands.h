#pragma once

#include <deque>
#include <mutex>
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
// Properties: other filters start the row over (SiteList::SetFilters); a
// change it showed is gone with its status, so the text after it becomes
// the base, as Clear Status makes it. False when the row no longer carries
// the address.
bool SetFiltersRebasingTexts(SiteList& table, PageTextStore& store, int row, const std::string& address,
                             const SiteFilterTexts& filters);
// The check cycle's keepPage hook: keeps the read's text unless no row
// carries the address any more once it is written.
void KeepPageOfListedSite(const SiteList& table, PageTextStore& store, const std::string& address,
                          const SiteFingerprint& fingerprint, std::string_view body,
                          std::string_view contentType, bool confirmedChange);

// Delete with an undo: the last kDepth deletes can be undone, each putting
// its rows back in their places whole (status, fingerprint and all). The
// texts of a deleted address are dropped only when the undo is no longer
// possible: its delete falls off the end, or the owner ends (DropAll).
// Delete and Undo on the window's thread; Listed from any thread.
class DeleteUndo {
 public:
  static constexpr size_t kDepth = 10;

  DeleteUndo(SiteList& table, PageTextStore& store);
  DeleteUndo(const DeleteUndo&) = delete;
  DeleteUndo& operator=(const DeleteUndo&) = delete;
  ~DeleteUndo();

  // Deletes the view's selected rows; nothing is kept for an empty selection.
  void DeleteSelected(SiteListView& view);
  // Puts the rows of the last delete back; false when there is none.
  bool Undo();
  bool CanUndo() const;
  // Forgets every delete, dropping the texts of the addresses that no row
  // carries.
  void DropAll();
  // Whether a row carries the address or an undo could bring one back.
  bool Listed(const std::string& address) const;

 private:
  void DropTextsOf(const SiteList::TakenRows& rows);
  bool ListedLocked(const std::string& address) const;

  SiteList& m_table;
  PageTextStore& m_store;
  mutable std::mutex m_mutex;
  std::deque<SiteList::TakenRows> m_deletes;
};

// keepPage with an undo of deletes: a deleted row that can come back keeps
// its texts.
void KeepPageOfListedSite(const DeleteUndo& undo, PageTextStore& store, const std::string& address,
                          const SiteFingerprint& fingerprint, std::string_view body,
                          std::string_view contentType, bool confirmedChange);

}  // namespace rs
