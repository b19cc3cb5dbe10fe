#pragma once

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/message_box.h"
#include "platform/private_temp_dir.h"

namespace rs {

// The file that the help page and (until the advert keeps a redirect file
// of its own) the redirect page are written to, inside the program's
// private temporary folder.
inline constexpr std::string_view kHelpPageFileName = "temp_ruvavud_help.html";
// The resale-rights page's own file beside it, so that opening one page
// never overwrites the other before a slow browser has read it.
inline constexpr std::string_view kDistributePageFileName = "temp_ruvavud_distribute.html";

inline constexpr std::string_view kWriteFailedMessage = "Failed to write file %s";
inline constexpr std::string_view kBrowserRefusedMessage =
    "Unable to activate your Internet browser\n\nPlease activate your browser and enter the address:\n\n%s";

// Puts `values` in place of the template's "%s", one after the other from the
// start; a "%s" without a value stays, a value without a "%s" is dropped.
// Templates are never handed to printf, so a '%' in a value or elsewhere in
// the template is just a character.
std::string FillTemplate(std::string_view pageTemplate, std::initializer_list<std::string_view> values);

// Every occurrence of `from` replaced by `to` (an empty `from` changes nothing).
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// One placeholder and what takes its place.
struct Placeholder {
  std::string_view name;
  std::string_view value;
};

// The text with every occurrence of each placeholder replaced by its value,
// in one pass and in time linear in the text and the result: what a value
// brings in is not looked at again, so a value that carries placeholders
// cannot multiply the page.
std::string FillPlaceholders(std::string_view text, std::initializer_list<Placeholder> placeholders);

// A modal box with the error icon and an OK button showing `format` with
// `argument` in place of its "%s".
void ShowErrorMessage(MessageBoxes& boxes, std::string_view format, std::string_view argument);

// Creates (or truncates) the file and writes the bytes in one piece. The file
// is opened without following a link at its name and must be a regular file.
// On any failure shows "Failed to write file %s" with the path and answers
// false. Safe on any thread when `boxes` is.
bool WriteWholeFile(const std::string& path, const void* bytes, std::size_t count, MessageBoxes& boxes);
bool WriteWholeFile(const std::string& path, std::string_view text, MessageBoxes& boxes);

// Writes the file `name` into the private folder as it stands at this moment
// (PrivateTempDir::WriteFile) and sets `path` to the file written, which is
// the path to hand on: a path kept from an earlier write may lie in a folder
// that has gone and been taken by someone else since. On failure shows
// "Failed to write file %s" with the path, or, without a folder, with the
// name and why no folder could be made; `path` is then left as it was.
bool WritePageFile(PrivateTempDir& tempDir, std::string_view name, const void* bytes, std::size_t count,
                   MessageBoxes& boxes, std::string& path);
bool WritePageFile(PrivateTempDir& tempDir, std::string_view name, std::string_view text, MessageBoxes& boxes,
                   std::string& path);

// The text from the last '.' to the end, the '.' included, in lower case; the
// whole text in lower case when it holds no '.'.
std::string FileExtension(std::string_view pathOrUrl);

// `"`, `'`, `<`, `>` and `&` as character references.
std::string EscapeHtml(std::string_view text);

// True when the text begins with the scheme http or https (letter case
// ignored), the only ones a redirect page may lead to.
bool IsWebAddress(std::string_view target);

// The redirect page for the target: refresh at once, and a link for a browser
// that does not follow it. The target is escaped for HTML in both places.
std::string RedirectPage(std::string_view target);

// Asks the desktop to open a file or an address with its default handler.
// When it refuses and `showError` is set, shows "Unable to activate your
// Internet browser..." with the target. True when the desktop accepted.
bool OpenInBrowser(const std::string& target, bool showError, MessageBoxes& boxes);

// Writes the redirect page for `target` into the private folder under the
// file name of `path` (kHelpPageFileName when `path` is empty), sets `path` in
// place to the file written (the caller keeps it for later calls) and opens
// that file. A target that is neither empty nor an http or https
// address gets no page: it is refused like an address the desktop will not
// open. True when the page was written and opened.
bool OpenViaRedirect(const std::string& target, bool showError, std::string& path, MessageBoxes& boxes,
                     PrivateTempDir& tempDir);

// A path text that the UI thread and the check cycle may both read and set.
class SharedPath {
 public:
  std::string Get() const;
  void Set(std::string path);

 private:
  mutable std::mutex m_mutex;
  std::string m_path;
};

// The redirect page's path, program-wide: set by the first redirect (to the
// shared page file) unless the advert has pointed it at its own file before.
SharedPath& RedirectPagePath();

// Deletes the file at `path` when the path is not empty and the file lies in
// the private folder as it stands now; a missing file is no error.
void DeletePageFile(const std::string& path, PrivateTempDir& tempDir);

}  // namespace rs
