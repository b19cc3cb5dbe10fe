#include "ui/site_list_model.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace rs {

namespace {

constexpr int kColumnCount = 3;

const char* const kTitles[kColumnCount] = {"Web Address", "#", "Status"};

}  // namespace

SiteListModel::SiteListModel(QObject* parent) : QAbstractTableModel(parent) {}

int SiteListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : Count();
}

int SiteListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QString SiteListModel::DisplayText(const std::string& bytes) {
  const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  // Bytes that are not UTF-8 decode with replacement characters, which would
  // hide what is stored: each byte is then shown as the character of its value.
  if (text.contains(QChar::ReplacementCharacter) && text.toUtf8() != QByteArray::fromStdString(bytes))
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return text;
}

QVariant SiteListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !Has(index.row())) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  const std::string* field = Field(m_rows[static_cast<size_t>(index.row())], index.column());
  return field ? QVariant(DisplayText(*field)) : QVariant();
}

QVariant SiteListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kTitles[section]);
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  return {};
}

Qt::ItemFlags SiteListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

std::string* SiteListModel::Field(Row& row, int column) {
  switch (column) {
    case kColumnAddress: return &row.address;
    case kColumnNumber: return &row.number;
    case kColumnStatus: return &row.status;
    default: return nullptr;
  }
}

const std::string* SiteListModel::Field(const Row& row, int column) const {
  return const_cast<SiteListModel*>(this)->Field(const_cast<Row&>(row), column);
}

std::string SiteListModel::Cell(int row, int column) const {
  if (!Has(row)) return {};
  const std::string* field = Field(m_rows[static_cast<size_t>(row)], column);
  return field ? *field : std::string();
}

bool SiteListModel::SetCell(int row, int column, std::string text) {
  if (!Has(row)) return false;
  Row& target = m_rows[static_cast<size_t>(row)];
  std::string* field = Field(target, column);
  if (!field) return false;
  if (*field == text) return true;
  if (column == kColumnAddress) {
    Unindex(target);
    m_index.emplace(Hash(text), target.id);
  }
  {
    std::lock_guard lock(m_rowsLock);
    *field = std::move(text);
  }
  const QModelIndex cell = index(row, column);
  emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

SiteRow SiteListModel::Read(int row) const {
  if (!Has(row)) return {};
  const Row& source = m_rows[static_cast<size_t>(row)];
  return SiteRow{source.address, source.status, source.fingerprint};
}

int SiteListModel::SharedCount() const {
  std::lock_guard lock(m_rowsLock);
  return Count();
}

SiteRow SiteListModel::SharedRead(int row) const {
  std::lock_guard lock(m_rowsLock);
  return Read(row);
}

int SiteListModel::Append(std::string address, std::string status, const SiteFingerprint& fingerprint) {
  const int row = Count();
  beginInsertRows({}, row, row);
  Row added;
  added.id = m_nextId++;
  added.address = std::move(address);
  added.status = std::move(status);
  added.fingerprint = std::make_shared<FingerprintCell>(fingerprint);
  m_index.emplace(Hash(added.address), added.id);
  {
    std::lock_guard lock(m_rowsLock);
    m_rows.push_back(std::move(added));
  }
  endInsertRows();
  return row;
}

bool SiteListModel::Remove(int row) {
  if (!Has(row)) return false;
  beginRemoveRows({}, row, row);
  // The record goes with the row; a check holding it keeps its own reference.
  Unindex(m_rows[static_cast<size_t>(row)]);
  {
    std::lock_guard lock(m_rowsLock);
    m_rows.erase(m_rows.begin() + row);
  }
  endRemoveRows();
  return true;
}

std::vector<int> SiteListModel::RowsOf(const std::string& address) const {
  std::vector<int> rows;
  const auto [first, last] = m_index.equal_range(Hash(address));
  for (auto it = first; it != last; ++it) {
    const int row = IndexOfId(it->second);
    if (row >= 0 && m_rows[static_cast<size_t>(row)].address == address) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

size_t SiteListModel::Hash(const std::string& address) {
  return std::hash<std::string_view>{}(address);
}

int SiteListModel::IndexOfId(uint64_t id) const {
  const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), id,
                                   [](const Row& row, uint64_t value) { return row.id < value; });
  if (it == m_rows.end() || it->id != id) return -1;
  return static_cast<int>(it - m_rows.begin());
}

void SiteListModel::Unindex(const Row& row) {
  const auto [first, last] = m_index.equal_range(Hash(row.address));
  for (auto it = first; it != last; ++it) {
    if (it->second == row.id) {
      m_index.erase(it);
      return;
    }
  }
}

}  // namespace rs
