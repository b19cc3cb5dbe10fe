/*
 * Fills text templates, writes the resulting pages to files and hands them to the desktop to open.
 * A redirect runs through most of it: the target's scheme is checked, the target is escaped and
 * put into the template, the page is written to the private folder, and the path of that write is
 * what gets opened. Failures are reported through the message boxes passed in. The redirect page's
 * path is shared between threads behind a mutex.
 */
#include "promo/page_files.h"

#include <fcntl.h>

#include <vector>

#include "platform/shell_open.h"

namespace rs {

namespace {

// Both "%s" take the same address, which RedirectPage therefore passes twice; the second sits
// inside a quoted attribute, so the address must be escaped.
constexpr std::string_view kRedirectPageTemplate =
    "<HTML><HEAD><TITLE>Redirect</TITLE>\n"
    "<META HTTP-EQUIV=\"refresh\" CONTENT=\"0; URL=%s\">\n"
    "</HEAD><BODY><br><br><br><center>If you are not redirected automatically, please "
    "<a href=\"%s\" style=\"color:#000000\">click here</a>"
    "</center></BODY></HTML>";

// Touches A to Z alone, so the result does not depend on the locale and bytes of UTF-8 text pass
// unchanged.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(text[i]) != prefix[i]) return false;
  return true;
}

// The last name of a path: the file a kept path names.
std::string_view FileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string FillTemplate(std::string_view pageTemplate, std::initializer_list<std::string_view> values) {
  std::string page;
  page.reserve(pageTemplate.size());
  std::size_t from = 0;
  // "a %s b %s" with the one value "1" gives "a 1 b %s": the loop ends and the rest of the
  // template is appended as it is.
  for (std::string_view value : values) {
    const std::size_t at = pageTemplate.find("%s", from);
    if (at == std::string_view::npos) break;
    page.append(pageTemplate, from, at - from);
    page.append(value);
    // Goes on after the "%s" in the template, not in the page, so a "%s" brought in by a value is
    // not filled.
    from = at + 2;
  }
  page.append(pageTemplate, from);
  return page;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty() || text.find(from) == std::string::npos) return text;
  return FillPlaceholders(text, {{from, to}});
}

std::string FillPlaceholders(std::string_view text, std::initializer_list<Placeholder> placeholders) {
  // Where each placeholder occurs next; looked up again only once passed.
  std::vector<std::size_t> next;
  next.reserve(placeholders.size());
  // An empty name is marked as not found. find would match it at each position without moving `at`
  // on, and the loop below would not end.
  for (const Placeholder& placeholder : placeholders)
    next.push_back(placeholder.name.empty() ? std::string_view::npos : text.find(placeholder.name));
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    std::size_t first = 0;
    // The strict comparison lets the placeholder listed first win a tie: with "AB" listed before
    // "A", both found at one place, "AB" is replaced.
    for (std::size_t i = 1; i < next.size(); ++i) {
      if (next[i] < next[first]) first = i;
    }
    if (next.empty() || next[first] == std::string_view::npos) break;
    const Placeholder& found = placeholders.begin()[first];
    out.append(text.substr(at, next[first] - at));
    out.append(found.value);
    // Moves past the name in the source text. With A to "B" and B to "1", "xAyB" becomes "xBy1":
    // the B that came from a value stays.
    at = next[first] + found.name.size();
    // Placeholders that overlapped the one replaced are looked for after it.
    for (std::size_t i = 0; i < next.size(); ++i) {
      if (next[i] != std::string_view::npos && next[i] < at)
        next[i] = text.find(placeholders.begin()[i].name, at);
    }
  }
  out.append(text.substr(at));
  return out;
}

void ShowErrorMessage(MessageBoxes& boxes, std::string_view format, std::string_view argument) {
  boxes.Show(FillTemplate(format, {argument}), MessageButtons::Ok, MessageIcon::Error);
}

bool WriteWholeFile(const std::string& path, const void* bytes, std::size_t count, MessageBoxes& boxes) {
  // AT_FDCWD makes a relative path count from the current directory.
  const bool ok = WriteWholeFileAt(AT_FDCWD, path, bytes, count);
  if (!ok) ShowErrorMessage(boxes, kWriteFailedMessage, path);
  return ok;
}

bool WriteWholeFile(const std::string& path, std::string_view text, MessageBoxes& boxes) {
  return WriteWholeFile(path, text.data(), text.size(), boxes);
}

// `path` changes only on success. An empty path in the result marks the case without a file name
// to show, so the message then joins the page's name and the problem text.
bool WritePageFile(PrivateTempDir& tempDir, std::string_view name, const void* bytes, std::size_t count,
                   MessageBoxes& boxes, std::string& path) {
  TempFileWrite written = tempDir.WriteFile(name, bytes, count);
  if (written.ok) {
    path = std::move(written.path);
    return true;
  }
  if (written.path.empty()) {
    ShowErrorMessage(boxes, kWriteFailedMessage, std::string(name) + ": " + written.problem);
  } else {
    ShowErrorMessage(boxes, kWriteFailedMessage, written.path);
  }
  return false;
}

bool WritePageFile(PrivateTempDir& tempDir, std::string_view name, std::string_view text, MessageBoxes& boxes,
                   std::string& path) {
  return WritePageFile(tempDir, name, text.data(), text.size(), boxes, path);
}

std::string FileExtension(std::string_view pathOrUrl) {
  const std::size_t dot = pathOrUrl.rfind('.');
  std::string extension(dot == std::string_view::npos ? pathOrUrl : pathOrUrl.substr(dot));
  for (char& c : extension) c = LowerAscii(c);
  return extension;
}

std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // One pass over the source, so the ampersands of the references written here are not escaped
  // again.
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

bool IsWebAddress(std::string_view target) {
  return StartsWithNoCase(target, "http:") || StartsWithNoCase(target, "https:");
}

std::string RedirectPage(std::string_view target) {
  const std::string escaped = EscapeHtml(target);
  return FillTemplate(kRedirectPageTemplate, {escaped, escaped});
}

bool OpenInBrowser(const std::string& target, bool showError, MessageBoxes& boxes) {
  if (OpenInDesktop(target)) return true;
  if (showError) ShowErrorMessage(boxes, kBrowserRefusedMessage, target);
  return false;
}

bool OpenViaRedirect(const std::string& target, bool showError, std::string& path, MessageBoxes& boxes,
                     PrivateTempDir& tempDir) {
  // Opened as a local file, a page leading to another scheme (javascript:,
  // file:, data:) would act with a local file's rights.
  if (!target.empty() && !IsWebAddress(target)) {
    if (showError) ShowErrorMessage(boxes, kBrowserRefusedMessage, target);
    return false;
  }
  // Keeps just the file name, as the folder is chosen anew by the write. It is a copy, because
  // FileName returns a view into `path`, which the write replaces.
  const std::string name(path.empty() ? kHelpPageFileName : FileName(path));
  // A failed write is shown by WritePageFile whatever `showError` says.
  if (!WritePageFile(tempDir, name, RedirectPage(target), boxes, path)) return false;
  if (OpenInDesktop(path)) return true;
  if (showError) ShowErrorMessage(boxes, kBrowserRefusedMessage, target);
  return false;
}

// Returns a copy, so the caller uses the text without holding the lock. A Get followed by a Set is
// two separate steps, and another thread may set the path in between.
std::string SharedPath::Get() const {
  std::lock_guard lock(m_mutex);
  return m_path;
}

void SharedPath::Set(std::string path) {
  std::lock_guard lock(m_mutex);
  m_path = std::move(path);
}

SharedPath& RedirectPagePath() {
  static SharedPath path;
  return path;
}

void DeletePageFile(const std::string& path, PrivateTempDir& tempDir) {
  if (!path.empty()) tempDir.RemoveFile(path);
}

}  // namespace rs
