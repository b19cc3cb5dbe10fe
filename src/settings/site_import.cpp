#include "settings/site_import.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "platform/error_text.h"
#include "platform/file_write.h"
#include "platform/utf8.h"

namespace rs {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// A file larger than this is no list of addresses.
constexpr off_t kLongestListFile = off_t{64} * 1024 * 1024;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != prefix[i]) return false;
  return true;
}

std::string_view WithoutBom(std::string_view content) {
  if (content.substr(0, kUtf8Bom.size()) == kUtf8Bom) content.remove_prefix(kUtf8Bom.size());
  return content;
}

// Calls `line` for each line, without its line end.
template <typename F>
void ForEachLine(std::string_view content, F&& line) {
  while (!content.empty()) {
    const size_t end = content.find('\n');
    line(content.substr(0, end));
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// One entry of a list: a web address is kept, anything else counted.
void Take(std::string_view entry, AddressListEntries& entries) {
  const std::string address = StoredAddress(Trim(entry));
  if (IsImportableAddress(address)) {
    entries.addresses.push_back(address);
  } else {
    ++entries.notWeb;
  }
}

void ParseLines(std::string_view content, AddressListEntries& entries) {
  ForEachLine(content, [&](std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() == '#') return;
    Take(line, entries);
  });
}

// The value of a YAML line "url: VALUE" or "- url: VALUE"; nothing for any
// other line.
std::optional<std::string> YamlUrl(std::string_view line) {
  line = Trim(line);
  if (!line.empty() && line.front() == '-') {
    line.remove_prefix(1);
    if (!line.empty() && !IsSpace(line.front())) return std::nullopt;
    line = Trim(line);
  }
  if (line.substr(0, 3) != "url") return std::nullopt;
  line.remove_prefix(3);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty() || line.front() != ':') return std::nullopt;
  line = Trim(line.substr(1));
  std::string value;
  if (!line.empty() && line.front() == '"') {
    for (size_t i = 1; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') return value;
      if (c != '\\' || i + 1 >= line.size()) {
        value += c;
        continue;
      }
      const char escaped = line[++i];
      switch (escaped) {
        case 't': value += '\t'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 'u':
        case 'x': {
          const size_t digits = escaped == 'u' ? 4 : 2;
          uint32_t code = 0;
          size_t k = 0;
          for (; k < digits && i + 1 + k < line.size(); ++k) {
            const char h = Lower(line[i + 1 + k]);
            if (h >= '0' && h <= '9') {
              code = code * 16 + static_cast<uint32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              code = code * 16 + static_cast<uint32_t>(h - 'a' + 10);
            } else {
              break;
            }
          }
          if (k != digits) return std::string();  // a broken escape: no address
          AppendUtf8(value, code);
          i += digits;
          break;
        }
        default: value += escaped; break;  // \" \\ \/ and the like
      }
    }
    return std::string();  // unclosed: no address
  }
  if (!line.empty() && line.front() == '\'') {
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] != '\'') {
        value += line[i];
        continue;
      }
      if (i + 1 < line.size() && line[i + 1] == '\'') {
        value += '\'';
        ++i;
        continue;
      }
      return value;
    }
    return std::string();
  }
  // A plain value ends where a comment begins.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && i > 0 && IsSpace(line[i - 1])) {
      line = line.substr(0, i);
      break;
    }
  }
  return std::string(Trim(line));
}

void ParseYaml(std::string_view content, AddressListEntries& entries) {
  ForEachLine(content, [&](std::string_view line) {
    if (const std::optional<std::string> url = YamlUrl(line)) Take(*url, entries);
  });
}

// Decodes the character references of an attribute value; an unknown or
// broken one stays as it is.
std::string DecodeEntities(std::string_view value) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    const size_t semicolon = value[i] == '&' ? value.find(';', i) : std::string_view::npos;
    if (semicolon == std::string_view::npos || semicolon - i > 10) {
      out += value[i++];
      continue;
    }
    const std::string_view name = value.substr(i + 1, semicolon - i - 1);
    bool decoded = false;
    if (name.size() >= 2 && name.front() == '#') {
      const bool hex = Lower(name[1]) == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t code = 0;
      bool ok = !digits.empty();
      for (const char d : digits) {
        const char h = Lower(d);
        uint32_t digit = 0;
        if (h >= '0' && h <= '9') {
          digit = static_cast<uint32_t>(h - '0');
        } else if (hex && h >= 'a' && h <= 'f') {
          digit = static_cast<uint32_t>(h - 'a' + 10);
        } else {
          ok = false;
          break;
        }
        code = code * (hex ? 16u : 10u) + digit;
        if (code > 0x10FFFF) ok = false;
      }
      if (ok && code != 0 && !(code >= 0xD800 && code <= 0xDFFF)) {
        AppendUtf8(out, code);
        decoded = true;
      }
    } else {
      for (const auto& [entity, c] : kNamed) {
        if (name.size() == entity.size() && StartsWithNoCase(name, entity)) {
          out += c;
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) {
      out += value.substr(i, semicolon - i + 1);
    }
    i = semicolon + 1;
  }
  return out;
}

// The HREF of every <A> tag, in the document's order.
void ParseBookmarks(std::string_view html, AddressListEntries& entries) {
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      const size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) return;
      i = end + 3;
      continue;
    }
    ++i;
    if (i + 1 >= html.size() || Lower(html[i]) != 'a' || !IsSpace(html[i + 1])) continue;
    ++i;
    // The attributes, up to the tag's end.
    while (i < html.size() && html[i] != '>') {
      while (i < html.size() && IsSpace(html[i])) ++i;
      const size_t nameStart = i;
      while (i < html.size() && !IsSpace(html[i]) && html[i] != '=' && html[i] != '>') ++i;
      const std::string_view name = html.substr(nameStart, i - nameStart);
      while (i < html.size() && IsSpace(html[i])) ++i;
      if (i >= html.size() || html[i] != '=') {
        if (name.empty() && i < html.size() && html[i] != '>') ++i;
        continue;
      }
      ++i;
      while (i < html.size() && IsSpace(html[i])) ++i;
      std::string_view value;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i];
        const size_t end = html.find(quote, i + 1);
        if (end == std::string_view::npos) return;
        value = html.substr(i + 1, end - i - 1);
        i = end + 1;
      } else {
        const size_t start = i;
        while (i < html.size() && !IsSpace(html[i]) && html[i] != '>') ++i;
        value = html.substr(start, i - start);
      }
      if (name.size() == 4 && StartsWithNoCase(name, "href")) Take(DecodeEntities(value), entries);
    }
  }
}

}  // namespace

AddressListFormat RecogniseAddressList(std::string_view content) {
  content = Trim(WithoutBom(content));
  // A bookmark file is HTML: it opens with its document type or a tag.
  if (!content.empty() && content.front() == '<') return AddressListFormat::Bookmarks;
  // A list of addresses with one line that looks like "url: ..." is still a
  // list: read as YAML, its other addresses would be passed over unseen.
  bool urlKey = false;
  bool bareAddress = false;
  ForEachLine(content, [&](std::string_view line) {
    if (!urlKey && YamlUrl(line)) urlKey = true;
    if (!bareAddress && IsImportableAddress(Trim(line))) bareAddress = true;
  });
  return urlKey && !bareAddress ? AddressListFormat::Yaml : AddressListFormat::PlainText;
}

AddressListEntries ParseAddressList(std::string_view content) {
  content = WithoutBom(content);
  AddressListEntries entries;
  entries.format = RecogniseAddressList(content);
  switch (entries.format) {
    case AddressListFormat::PlainText: ParseLines(content, entries); break;
    case AddressListFormat::Bookmarks: ParseBookmarks(content, entries); break;
    case AddressListFormat::Yaml: ParseYaml(content, entries); break;
  }
  return entries;
}

AddressListEntries ParseDroppedText(std::string_view text) {
  AddressListEntries entries;
  ParseLines(WithoutBom(text), entries);
  return entries;
}

bool IsImportableAddress(std::string_view address) {
  size_t rest = 0;
  if (StartsWithNoCase(address, "http://")) {
    rest = 7;
  } else if (StartsWithNoCase(address, "https://")) {
    rest = 8;
  } else {
    return false;
  }
  if (address.size() <= rest) return false;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::string StoredAddress(std::string_view address) {
  if (IsUtf8(address)) return std::string(address);
  std::string out;
  for (const char c : address) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

ImportCounts AddNewSites(SiteList& list, const std::vector<std::string>& addresses) {
  ImportCounts counts;
  std::unordered_set<std::string> seen;
  int rows = list.RowCount();
  for (const std::string& address : addresses) {
    if (rows >= kMostSites) {
      // Past the bound nothing more is remembered, so that a huge file
      // costs no memory beyond the rows taken.
      if (seen.count(address) != 0 || !list.RowsOf(address).empty()) {
        ++counts.alreadyListed;
      } else {
        ++counts.leftOut;
      }
      continue;
    }
    if (!seen.insert(address).second || !list.RowsOf(address).empty()) {
      ++counts.alreadyListed;
      continue;
    }
    ++rows;
    counts.added.push_back(address);
  }
  // One operation for them all: the view takes one notice, however many.
  list.AppendNew(counts.added);
  return counts;
}

std::string ImportOutcomeText(const ImportCounts& counts) {
  std::string text =
      std::to_string(counts.addedCount()) + " added, " + std::to_string(counts.skipped()) + " skipped";
  std::string kinds;
  if (counts.alreadyListed > 0) kinds = std::to_string(counts.alreadyListed) + " already in the list";
  if (counts.notWeb > 0) {
    if (!kinds.empty()) kinds += ", ";
    kinds += std::to_string(counts.notWeb) + " not an http or https address";
  }
  if (counts.leftOut > 0) {
    if (!kinds.empty()) kinds += ", ";
    kinds += std::to_string(counts.leftOut) + " left out: the list holds at most " +
             std::to_string(kMostSites) + " sites";
  }
  if (!kinds.empty()) text += " (" + kinds + ")";
  return text;
}

std::string AddressListText(const std::vector<SiteListRow>& rows) {
  std::string text;
  for (const SiteListRow& row : rows) text += row.address + "\n";
  return text;
}

bool ReadListFile(const std::filesystem::path& file, std::string& content, std::string& error,
                  bool streamsToo) {
  const bool standardInput = streamsToo && file == "-";
  // O_NONBLOCK: a FIFO at the name must not hold the open.
  const int fd = standardInput ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = SystemErrorText(errno);
    return false;
  }
  const auto fail = [&](std::string why) {
    error = std::move(why);
    if (!standardInput) ::close(fd);
    return false;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(SystemErrorText(errno));
  const bool stream = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
  if (!S_ISREG(st.st_mode) && !(streamsToo && stream)) return fail("not a plain file");
  if (st.st_size > kLongestListFile) return fail("too large for a list of addresses");
  if (stream && !standardInput) {
    // A FIFO opened before its writer reads as empty: wait for the writer,
    // then read as a stream does.
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0)
      if (errno != EINTR) return fail(SystemErrorText(errno));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(SystemErrorText(errno));
  }
  std::string read;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(SystemErrorText(errno));
    if (got == 0) break;
    read.append(buffer, static_cast<size_t>(got));
    if (read.size() > static_cast<size_t>(kLongestListFile)) return fail("too large for a list of addresses");
  }
  if (!standardInput) ::close(fd);
  content = std::move(read);
  return true;
}

namespace {

// The file a chain of links ends at (the name itself when it is no link);
// a dangling link names the file to create.
std::filesystem::path FollowLinks(std::filesystem::path file) {
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) break;
    const std::filesystem::path target = std::filesystem::read_symlink(file, ec);
    if (ec) break;
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  return file;
}

}  // namespace

bool WriteListFile(const std::filesystem::path& given, std::string_view content, std::string& error,
                   bool streamsToo) {
  if (streamsToo && given == "-") {
    if (WriteAll(STDOUT_FILENO, content)) return true;
    error = SystemErrorText(errno);
    return false;
  }
  const std::filesystem::path file = FollowLinks(given);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    // A pipe or a device takes the text as it is: replacing it would put a
    // plain file in its place.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    bool ok = fd >= 0 && WriteAll(fd, content);
    if (!ok) error = SystemErrorText(errno);
    if (fd >= 0 && ::close(fd) != 0 && ok) {
      ok = false;
      error = SystemErrorText(errno);
    }
    return ok;
  }
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = SystemErrorText(errno);
    return false;
  }
  // The temporary file is the user's alone (0600), and so is the list.
  bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
  if (!ok) error = SystemErrorText(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = SystemErrorText(errno);
  }
  if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    error = SystemErrorText(errno);
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace rs
