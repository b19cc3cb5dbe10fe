#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/site_list.h"
#include "pagetext/page_filter.h"

namespace rs {

// The kinds of address lists that import reads, told apart by their content.
enum class AddressListFormat {
  PlainText,  // one address a line, "#" comments and blank lines skipped (also text/uri-list)
  Bookmarks,  // a browser's bookmark export: HTML with <A HREF="...">
  Yaml,       // another monitor's list of "url:" entries
};

// What a list holds: its web addresses in the file's order (repeats kept),
// as the site list stores them, and how many entries were no web address.
struct AddressListEntries {
  AddressListFormat format = AddressListFormat::PlainText;
  std::vector<std::string> addresses;
  // The filters each address brings, one for each address (empty where the
  // job has none), or none at all when no address brings any; only another
  // monitor's YAML jobs carry filters.
  std::vector<SiteFilters> filters{};
  int notWeb = 0;
  int commandJobs = 0;      // jobs that run a command or a browser, not a read of a page
  int filtersNotTaken = 0;  // filters of a job that have no counterpart here
  // Why the file was not read as it claims to be (YAML that is not well
  // formed), empty when it was; its addresses were then read line by line.
  std::string problem{};
};

AddressListFormat RecogniseAddressList(std::string_view content);
AddressListEntries ParseAddressList(std::string_view content);
// Text dropped on the list (text/uri-list or plain text): one address a line.
AddressListEntries ParseDroppedText(std::string_view text);

// An http or https address (the scheme in any letter case) with something
// after "//", without control characters.
bool IsImportableAddress(std::string_view address);
// The bytes the site list keeps for an address read from a file: its own
// when they are UTF-8, as typed text is kept; otherwise each byte read as
// Latin-1, as the list shows such bytes, in UTF-8.
std::string StoredAddress(std::string_view address);

// The outcome of adding a list's addresses to the site list.
struct ImportCounts {
  std::vector<std::string> added;  // in the order they were appended
  int alreadyListed = 0;           // already a row, or a repeat within the list
  int notWeb = 0;
  int leftOut = 0;  // new, but past the list's bound of kMostSites rows
  int commandJobs = 0;
  int filtersNotTaken = 0;
  std::vector<SiteFilters> addedFilters{};  // the filters of each added address, when the list has any
  std::string problem{};
  int skipped() const { return alreadyListed + notWeb + leftOut + commandJobs; }
  int addedCount() const { return static_cast<int>(added.size()); }
};

// An import or a drop takes the list up to this many rows and no further;
// a stored list is never cut.
inline constexpr int kMostSites = 100'000;

// What an address is compared by when import and drop look for it in the
// list: its scheme and host in lower case, as they name the same site in
// any letter case; the rest (user, port, path, query) as it stands.
std::string ListedAddressKey(std::string_view address);

// Appends each address that no row carries yet (compared by
// ListedAddressKey) after the existing rows, in the given order, as a new
// row (empty status, no fingerprint, the next row number), until the list
// holds kMostSites rows; repeats within `addresses` count once.
ImportCounts AddNewSites(SiteList& list, const std::vector<std::string>& addresses);
// The same for a list read from a file: the counts carry what the reading
// counted (TakeListCounts), and `addedFilters` the filters of each added
// address (a repeat's first filters).
ImportCounts AddNewSites(SiteList& list, const AddressListEntries& entries);
// Picks, one address at a time in the list's order, what AddNewSites adds
// of a list: each address that no row carries yet nor came before, until
// the list would hold kMostSites rows; the list itself is left as it is.
class NewSiteSelector {
 public:
  explicit NewSiteSelector(SiteList& list);
  // With the filters the address's job brings (a repeat's are dropped).
  void Offer(const std::string& address, SiteFilters filters = {});
  // The counts so far: `added` in order, `addedFilters` when any address
  // brought filters. The selector is spent.
  ImportCounts Take();

 private:
  std::unordered_set<std::string> m_seen;
  int m_rows = 0;
  ImportCounts m_counts;
};

// What AddNewSites would add and count, the list left as it is.
ImportCounts SelectNewSites(SiteList& list, const std::vector<std::string>& addresses);
ImportCounts SelectNewSites(SiteList& list, const AddressListEntries& entries);
// Copies what reading the list counted (entries that were no web address,
// command jobs, filters not taken, a problem) into the counts of adding it.
void TakeListCounts(const AddressListEntries& entries, ImportCounts& counts);

// "3 added, 2 skipped (1 already in the list, 1 not an http or https
// address)"; the parentheses only name the kinds that occur. Filters that
// were not taken follow (", 2 filters not taken"), and a file not read as it
// claims to be says why at the end.
std::string ImportOutcomeText(const ImportCounts& counts);

// The export file: every address, one a line.
std::string AddressListText(const std::vector<SiteListRow>& rows);

// A list file being read: opened first, so that a name that cannot be read
// is told before anything else happens, then read once.
class ListFileReader {
 public:
  ListFileReader() = default;
  ~ListFileReader();
  ListFileReader(const ListFileReader&) = delete;
  ListFileReader& operator=(const ListFileReader&) = delete;

  // False with the reason in words when the name cannot be read as a list.
  // With `streamsToo` (the command line), "-" is standard input and a FIFO,
  // a character device or a socket is read to its end.
  bool Open(const std::filesystem::path& file, std::string& error, bool streamsToo = false);
  // The whole file, up to the limit of a list.
  bool ReadAll(std::string& content, std::string& error);
  // Each web address of the list, in the file's order, as ParseAddressList
  // gives them, to `take` with the filters of its job; `counted` takes the
  // format and what else the reading counted (its addresses stay empty). A
  // plain list is read as it comes, holding no more than a line of it.
  using AddressSink = std::function<void(const std::string& address, SiteFilters filters)>;
  bool ReadAddresses(const AddressSink& take, AddressListEntries& counted, std::string& error);

 private:
  bool ReadChunks(std::string& error, const std::function<void(std::string_view)>& chunk);
  int m_fd = -1;
};

// The whole file; false with the reason in words when it cannot be read.
// With `streamsToo` (the command line), "-" is standard input and a FIFO, a
// character device or a socket is read to its end, up to the same limit.
bool ReadListFile(const std::filesystem::path& file, std::string& content, std::string& error,
                  bool streamsToo = false);
// Writes the file whole: a temporary file beside it, flushed to the disk,
// then renamed over it, so that a reader never sees half of it. A link is
// followed and the file it names replaced; a FIFO or a character device is
// written directly. With `streamsToo`, "-" is standard output. False with
// the reason in words.
bool WriteListFile(const std::filesystem::path& file, std::string_view content, std::string& error,
                   bool streamsToo = false);

}  // namespace rs
