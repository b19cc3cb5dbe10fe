/*
 * Holds the monitored rows in a vector, finds them by address through a hash index, and tells an
 * observer what changed. A changing operation takes m_mutex, edits the rows, collects Notices,
 * releases the lock and only then calls Send. The index maps an address hash to row ids rather
 * than positions, so inserting or erasing rows does not invalidate its entries; IndexOfId turns an
 * id back into a position. That search relies on ids growing in table order, which appending keeps
 * and PutBack restores by giving out new ids. A row's address and its index entry must change
 * together under the lock.
 */
#include "engine/site_list.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace rs {

namespace {

// Indexes count from 0 and shown numbers from 1: index 0 gives "1".
std::string RowNumber(size_t index) {
  return std::to_string(index + 1);
}

}  // namespace

// Gathers an operation's changes while the list is locked, for Send to replay afterwards. The
// order is kept because each notice's indexes refer to the table as the notices before it left it.
struct SiteList::Notices {
  enum class Kind { Inserted, Removed, Changed };
  struct Notice {
    Kind kind;
    int first;
    int last;  // inclusive
    int column;
  };
  std::vector<Notice> list;

  void Inserted(int first, int count) {
    // An empty range gives no notice. Otherwise last is inclusive: first 5 and count 3 give 5 to
    // 7.
    if (count > 0) list.push_back({Kind::Inserted, first, first + count - 1, 0});
  }
  void Removed(int first, int count) {
    if (count > 0) list.push_back({Kind::Removed, first, first + count - 1, 0});
  }
  // Neighbouring rows of one column run together into one notice.
  void Changed(int row, int column) {
    // Only the latest notice can grow, and only upwards. Rows 4, 5, 6 of one column become one
    // notice 4 to 6, while 6, 5, 4 or a notice of another column in between stay separate.
    if (!list.empty()) {
      Notice& back = list.back();
      if (back.kind == Kind::Changed && back.column == column && back.last + 1 == row) {
        back.last = row;
        return;
      }
    }
    list.push_back({Kind::Changed, row, row, column});
  }
};

const std::string* SiteList::Field(const Row& row, int column) {
  switch (column) {
    case kColumnAddress: return &row.address;
    case kColumnNumber: return &row.number;
    case kColumnStatus: return &row.status;
    default: return nullptr;
  }
}

size_t SiteList::Hash(const std::string& address) {
  return std::hash<std::string_view>{}(address);
}

// The binary search needs m_rows in ascending id order. An id that is no longer in the table gives
// -1.
int SiteList::IndexOfId(uint64_t id) const {
  const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), id,
                                   [](const Row& row, uint64_t value) { return row.id < value; });
  if (it == m_rows.end() || it->id != id) return -1;
  return static_cast<int>(it - m_rows.begin());
}

// The caller holds m_mutex. The hash narrows the search to candidate ids; the address comparison
// then drops other addresses that share the hash.
std::vector<int> SiteList::RowsOfLocked(const std::string& address) const {
  std::vector<int> rows;
  const auto [first, last] = m_index.equal_range(Hash(address));
  for (auto it = first; it != last; ++it) {
    const int row = IndexOfId(it->second);
    if (row >= 0 && m_rows[static_cast<size_t>(row)].address == address) rows.push_back(row);
  }
  // The multimap hands out ids in no set order. Sorting gives table order, which also lets
  // Notices::Changed merge neighbouring rows.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The row needs its final address and id before this call, since the entry is made from both.
void SiteList::Index(const Row& row) {
  m_index.emplace(Hash(row.address), row.id);
}

// Looks under the hash of the address the row has now, so it must run before that address is
// changed or moved away. The id picks the right entry when several rows carry the same address.
void SiteList::Unindex(const Row& row) {
  const auto [first, last] = m_index.equal_range(Hash(row.address));
  for (auto it = first; it != last; ++it) {
    if (it->second == row.id) {
      m_index.erase(it);
      return;
    }
  }
}

// Called without m_mutex, so the observer can read the list from inside a notice. The shared lock
// lasts through the calls, which makes SetObserver and RemoveObserver wait for notices under way;
// for the same reason an observer must not call either from within a notice.
void SiteList::Send(const Notices& notices) {
  if (notices.list.empty()) return;
  std::shared_lock lock(m_observerMutex);
  if (!m_observer) return;
  for (const Notices::Notice& notice : notices.list) {
    switch (notice.kind) {
      case Notices::Kind::Inserted:
        m_observer->RowsInserted(notice.first, notice.last - notice.first + 1);
        break;
      case Notices::Kind::Removed:
        m_observer->RowsRemoved(notice.first, notice.last - notice.first + 1);
        break;
      case Notices::Kind::Changed: m_observer->CellsChanged(notice.first, notice.last, notice.column); break;
    }
  }
}

void SiteList::SetObserver(SiteListObserver* observer) {
  std::unique_lock lock(m_observerMutex);
  m_observer = observer;
}

void SiteList::RemoveObserver(SiteListObserver* observer) {
  std::unique_lock lock(m_observerMutex);
  // An observer that has already been replaced does not clear its successor.
  if (m_observer == observer) m_observer = nullptr;
}

int SiteList::RowCount() {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_rows.size());
}

SiteRow SiteList::ReadRow(int row) {
  std::lock_guard lock(m_mutex);
  if (!Has(row)) return {};
  const Row& r = m_rows[static_cast<size_t>(row)];
  return {r.address, r.status, r.fingerprint, r.filters, r.pinnedCertificate};
}

bool SiteList::SetStatus(int row, const std::string& expectedAddress, const std::string& status) {
  Notices notices;
  {
    std::lock_guard lock(m_mutex);
    if (!Has(row)) return false;
    Row& r = m_rows[static_cast<size_t>(row)];
    // A check's result can arrive after the row has shifted or been edited; a different address
    // means it belongs to another site.
    if (r.address != expectedAddress) return false;
    // An unchanged text still answers true but sends no notice.
    if (r.status != status) {
      r.status = status;
      notices.Changed(row, kColumnStatus);
    }
  }
  Send(notices);
  return true;
}

// The rule runs with m_mutex held, so it must not call back into this list. No value from it means
// the row is left alone.
int SiteList::RewriteStatuses(const std::string& address, const StatusRule& rule) {
  Notices notices;
  int written = 0;
  {
    std::lock_guard lock(m_mutex);
    for (const int row : RowsOfLocked(address)) {
      Row& r = m_rows[static_cast<size_t>(row)];
      std::optional<std::string> next = rule(r.status);
      if (!next) continue;
      // Counted even when the new text equals the old one; only the notice is left out in that
      // case.
      ++written;
      if (r.status == *next) continue;
      r.status = std::move(*next);
      notices.Changed(row, kColumnStatus);
    }
  }
  Send(notices);
  return written;
}

// The caller holds m_mutex and reports the insertion itself, so that a bulk append can send one
// notice for the whole range.
void SiteList::AppendLocked(const std::string& address, const std::string& status,
                            const SiteFingerprint& fingerprint, const std::string& number,
                            const SiteFilterTexts& filters) {
  Row row;
  row.id = m_nextId++;
  row.address = address;
  row.number = number;
  row.status = status;
  row.fingerprint = std::make_shared<FingerprintCell>(fingerprint);
  row.filters = filters;
  // Indexed before the move below, which would leave the local row without its address.
  Index(row);
  m_rows.push_back(std::move(row));
}

int SiteList::AppendRow(const std::string& address, const std::string& status,
                        const SiteFingerprint& fingerprint, const std::string& number) {
  Notices notices;
  int index = 0;
  {
    std::lock_guard lock(m_mutex);
    // Taken under the same lock as the append, so no other thread can add a row in between and
    // make the answer wrong.
    index = static_cast<int>(m_rows.size());
    AppendLocked(address, status, fingerprint, number);
    notices.Inserted(index, 1);
  }
  Send(notices);
  return index;
}

void SiteList::Load(const std::vector<SiteListRow>& rows) {
  Notices notices;
  {
    std::lock_guard lock(m_mutex);
    // The new rows follow those already present: loading 3 rows into a list of 10 gives one notice
    // for 10 to 12. Their number texts start out empty.
    const int first = static_cast<int>(m_rows.size());
    m_rows.reserve(m_rows.size() + rows.size());
    for (const SiteListRow& row : rows) {
      AppendLocked(row.address, row.status, row.fingerprint, {}, row.filters);
      m_rows.back().pinnedCertificate = row.pinnedCertificate;
    }
    notices.Inserted(first, static_cast<int>(rows.size()));
  }
  Send(notices);
}

void SiteList::AppendNew(const std::vector<std::string>& addresses) {
  Notices notices;
  {
    std::lock_guard lock(m_mutex);
    const size_t first = m_rows.size();
    m_rows.reserve(first + addresses.size());
    // The size is read before each append, so in a list of 10 rows the first new one is numbered
    // "11".
    for (const std::string& address : addresses) AppendLocked(address, "", {}, RowNumber(m_rows.size()));
    notices.Inserted(static_cast<int>(first), static_cast<int>(addresses.size()));
  }
  Send(notices);
}

bool SiteList::DeleteRow(int row) {
  Notices notices;
  {
    std::lock_guard lock(m_mutex);
    if (!Has(row)) return false;
    // The record goes with the row; a check holding it keeps its own reference.
    Unindex(m_rows[static_cast<size_t>(row)]);
    // Later rows move down by one, but their ids and index entries stay valid. Their number texts
    // are left as they were, unlike in TakeRows.
    m_rows.erase(m_rows.begin() + row);
    notices.Removed(row, 1);
  }
  Send(notices);
  return true;
}

void SiteList::DeleteRows(std::vector<int> rows) {
  TakeRows(std::move(rows));
}

SiteList::TakenRows SiteList::TakeRows(std::vector<int> rows) {
  // Highest first, so that each index still names its row when it goes.
  std::sort(rows.begin(), rows.end(), std::greater<>());
  // Without this, a repeated index such as 5, 5 would remove row 5 and then the row that slid into
  // its place.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  Notices notices;
  TakenRows taken;
  {
    std::lock_guard lock(m_mutex);
    for (const int row : rows) {
      if (!Has(row)) continue;
      Row& r = m_rows[static_cast<size_t>(row)];
      // Must come before the move below, which empties the address that Unindex hashes.
      Unindex(r);
      taken.emplace_back(row, std::move(r));
      m_rows.erase(m_rows.begin() + row);
      // Taking rows 2 and 5 reports 5 first and then 2, each index being right for the table at
      // that point.
      notices.Removed(row, 1);
    }
    RenumberLocked(notices);
  }
  Send(notices);
  // Back to lowest first, the order PutBack relies on.
  std::reverse(taken.begin(), taken.end());
  return taken;
}

void SiteList::PutBack(TakenRows&& rows) {
  Notices notices;
  {
    std::lock_guard lock(m_mutex);
    // Going from the lowest index up, each row lands where it was: with 2 and 5 taken, putting 2
    // back first makes index 5 right again. An index outside the table is clamped to its start or
    // end.
    for (auto& [index, row] : rows) {
      const size_t at = std::min(static_cast<size_t>(std::max(index, 0)), m_rows.size());
      m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
      notices.Inserted(static_cast<int>(at), 1);
    }
    // Ids must grow in table order again: every row gets a new one.
    m_index.clear();
    // Numbering goes on from m_nextId instead of starting over, so an id is never used twice. The
    // index was emptied because its entries name the old ids.
    for (Row& row : m_rows) {
      row.id = m_nextId++;
      Index(row);
    }
    RenumberLocked(notices);
  }
  Send(notices);
}

// The caller holds m_mutex. Only rows whose text differs are rewritten and reported: after row 2
// of five rows numbered 1 to 5 is taken, rows 2 and 3 change to "3" and "4" and share one notice.
void SiteList::RenumberLocked(Notices& notices) {
  for (size_t i = 0; i < m_rows.size(); ++i) {
    std::string number = RowNumber(i);
    if (m_rows[i].number == number) continue;
    m_rows[i].number = std::move(number);
    notices.Changed(static_cast<int>(i), kColumnNumber);
  }
}

bool SiteList::SetDetail(int row, const std::string& expectedAddress, const std::string& detail) {
  Notices notices;
  {
    std::lock_guard lock(m_mutex);
    if (!Has(row)) return false;
    Row& r = m_rows[static_cast<size_t>(row)];
    if (r.address != expectedAddress) return false;
    if (r.detail != detail) {
      r.detail = detail;
      // The view shows it with the status.
      notices.Changed(row, kColumnStatus);
    }
  }
  Send(notices);
  return true;
}

// The callback sees the current address under the lock, so no other edit can come between reading
// and writing it. It must not call back into this list.
bool SiteList::EditAddress(int row, const std::function<std::string(const std::string& current)>& next) {
  Notices notices;
  {
    std::lock_guard lock(m_mutex);
    if (!Has(row)) return false;
    Row& r = m_rows[static_cast<size_t>(row)];
    std::string address = next(r.address);
    // The same bytes count as success and leave status, detail and fingerprint untouched.
    if (address == r.address) return true;
    // The entry is removed under the old address and added under the new one. The id stays, so the
    // row keeps its place in the id order.
    Unindex(r);
    r.address = std::move(address);
    Index(r);
    notices.Changed(row, kColumnAddress);
    // Any other address, letter case included, is a new site to the check:
    // it starts from nothing instead of comparing with the old page.
    if (!r.status.empty() || !r.detail.empty()) {
      r.status.clear();
      r.detail.clear();
      notices.Changed(row, kColumnStatus);
    }
    // The record is emptied in place rather than replaced, so a holder of the same reference sees
    // the reset too.
    r.fingerprint->Set(SiteFingerprint{});
  }
  Send(notices);
  return true;
}

bool SiteList::SetFilterNote(int row, const std::string& expectedAddress,
                             const SiteFilterTexts& expectedFilters, const std::string& note) {
  Notices notices;
  {
    std::lock_guard lock(m_mutex);
    if (!Has(row)) return false;
    Row& r = m_rows[static_cast<size_t>(row)];
    // A note about filters the row no longer has would name the wrong ones.
    if (r.address != expectedAddress || r.filters != expectedFilters) return false;
    if (r.filterNote != note) {
      r.filterNote = note;
      notices.Changed(row, kColumnStatus);
    }
  }
  Send(notices);
  return true;
}

std::string SiteList::PinnedCertificate(int row) const {
  std::lock_guard lock(m_mutex);
  if (!Has(row)) return {};
  return m_rows[static_cast<size_t>(row)].pinnedCertificate;
}

// Unlike the setters for displayed text, this sends no notice and leaves status and fingerprint
// alone.
bool SiteList::SetPinnedCertificate(int row, const std::string& fingerprint) {
  std::lock_guard lock(m_mutex);
  if (!Has(row)) return false;
  m_rows[static_cast<size_t>(row)].pinnedCertificate = fingerprint;
  return true;
}

SiteFilterTexts SiteList::Filters(int row) const {
  std::lock_guard lock(m_mutex);
  if (!Has(row)) return {};
  return m_rows[static_cast<size_t>(row)].filters;
}

bool SiteList::HasFilters(int row) const {
  std::lock_guard lock(m_mutex);
  return Has(row) && !m_rows[static_cast<size_t>(row)].filters.Empty();
}

bool SiteList::SetFilters(int row, const SiteFilterTexts& filters) {
  Notices notices;
  {
    std::lock_guard lock(m_mutex);
    if (!Has(row)) return false;
    Row& r = m_rows[static_cast<size_t>(row)];
    // Equal filters must stop here, or saving them unchanged would throw away the row's status and
    // fingerprint.
    if (r.filters == filters) return true;
    r.filters = filters;
    // The address cell shows whether the row has filters.
    notices.Changed(row, kColumnAddress);
    if (!r.status.empty() || !r.filterNote.empty()) {
      r.status.clear();
      r.filterNote.clear();
      notices.Changed(row, kColumnStatus);
    }
    // The old fingerprint was taken over other text: comparing with it would
    // read as a change.
    r.fingerprint->Set(SiteFingerprint{});
  }
  Send(notices);
  return true;
}

std::string SiteList::FilterNote(int row) const {
  std::lock_guard lock(m_mutex);
  if (!Has(row)) return {};
  return m_rows[static_cast<size_t>(row)].filterNote;
}

// Addresses are added to what the caller's vector already holds, one per cleared row, so an
// address carried by two such rows appears twice. Quiet rows keep their detail as well.
int SiteList::ClearStatuses(std::vector<std::string>* cleared) {
  Notices notices;
  int count = 0;
  {
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_rows.size(); ++i) {
      if (IsQuietStatus(m_rows[i].status)) continue;
      m_rows[i].status.clear();
      m_rows[i].detail.clear();
      if (cleared) cleared->push_back(m_rows[i].address);
      notices.Changed(static_cast<int>(i), kColumnStatus);
      ++count;
    }
  }
  Send(notices);
  return count;
}

// The fingerprint's value is read out of each row's record, so the result does not share records
// with the live rows.
std::vector<SiteListRow> SiteList::ReadAll() const {
  std::lock_guard lock(m_mutex);
  std::vector<SiteListRow> rows;
  rows.reserve(m_rows.size());
  for (const Row& row : m_rows)
    rows.push_back({row.address, row.status, row.fingerprint->Get(), row.filters, row.pinnedCertificate});
  return rows;
}

std::string SiteList::CellText(int row, int column) const {
  std::lock_guard lock(m_mutex);
  if (!Has(row)) return {};
  const std::string* field = Field(m_rows[static_cast<size_t>(row)], column);
  return field ? *field : std::string();
}

std::string SiteList::Detail(int row) const {
  std::lock_guard lock(m_mutex);
  return Has(row) ? m_rows[static_cast<size_t>(row)].detail : std::string();
}

// Writes just the one cell: a new address here keeps the row's status and fingerprint, where
// EditAddress would reset them.
bool SiteList::SetCellText(int row, int column, const std::string& text) {
  Notices notices;
  {
    std::lock_guard lock(m_mutex);
    if (!Has(row)) return false;
    Row& r = m_rows[static_cast<size_t>(row)];
    if (!Field(r, column)) return false;
    // Field gives read-only access, so the writable cell is chosen here. The check above has ruled
    // out unknown columns, which leaves status as the last case.
    std::string* field = column == kColumnAddress  ? &r.address
                         : column == kColumnNumber ? &r.number
                                                   : &r.status;
    if (*field == text) return true;
    // The index entry has to go while the old address is still in the row, and is made again once
    // the new text is in.
    if (column == kColumnAddress) Unindex(r);
    *field = text;
    if (column == kColumnAddress) Index(r);
    notices.Changed(row, column);
  }
  Send(notices);
  return true;
}

// The indexes hold for the moment of the call; a later insert or delete can shift them.
std::vector<int> SiteList::RowsOf(const std::string& address) const {
  std::lock_guard lock(m_mutex);
  return RowsOfLocked(address);
}

}  // namespace rs
