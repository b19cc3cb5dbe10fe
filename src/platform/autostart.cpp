#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file_write.h"
#include "platform/user_folders.h"
#include "platform/utf8.h"

namespace rs {

namespace {

// Writes the text into a new file beside `target` and renames it over
// `target`: a reader sees the old entry or the new one, never a part.
bool ReplaceFileWhole(const std::filesystem::path& target, const std::string& text) {
  if (!MakeUserFolders(target.parent_path())) return false;
  // A hidden name that does not end in .desktop, so that no desktop takes
  // a left-over temporary file for an entry.
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a
  // literal + a temporary string.
  std::string name = ".";
  name += target.filename().string();
  name += "-XXXXXX";
  std::string temporary = (target.parent_path() / name).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;

  bool written = ::fchmod(fd, 0644) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return true;
}

// The escapes of a string value of a desktop entry. A blank at either end
// is written as "\s": readers drop blanks around a value.
std::string StringValue(std::string_view text) {
  std::string value;
  value.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    switch (const char c = text[i]) {
      case '\\': value += "\\\\"; break;
      case '\t': value += "\\t"; break;
      case '\n': value += "\\n"; break;
      case '\r': value += "\\r"; break;
      case ' ': value += i == 0 || i + 1 == text.size() ? "\\s" : " "; break;
      default: value += c; break;
    }
  }
  return value;
}

}  // namespace

std::optional<std::string> ExecArgument(std::string_view argument) {
  // Every desktop entry must be UTF-8.
  if (!IsUtf8(argument)) return std::nullopt;
  // First the quoting of the Exec key, then the escapes of a string value,
  // which a reader undoes first.
  std::string quoted = "\"";
  for (const char c : argument) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return StringValue(quoted);
}

std::optional<std::string> AutostartEntryText(std::string_view programPath) {
  if (programPath.empty()) return std::nullopt;
  const std::optional<std::string> program = ExecArgument(programPath);
  if (!program) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n"
         "Name=Ridge Sentinel\n"
         "Comment=Website monitor, started at logon\n"
         "Exec=" +
         *program + " " + kBootArgument +
         "\n"
         // The same program by its plain path: once it is gone (the package
         // removed), the desktop skips the entry instead of failing to start it.
         "TryExec=" +
         StringValue(programPath) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(std::filesystem::path entryFile) : m_entryFile(std::move(entryFile)) {}

std::filesystem::path XdgAutostart::DefaultEntryPath() {
  const std::filesystem::path base = UserConfigHome();
  if (base.empty()) return {};
  return base / "autostart" / kAutostartFileName;
}

bool XdgAutostart::Enable(const std::string& programPath) {
  if (m_entryFile.empty()) return false;
  const std::optional<std::string> text = AutostartEntryText(programPath);
  return text && ReplaceFileWhole(m_entryFile, *text);
}

bool XdgAutostart::Disable() {
  if (m_entryFile.empty()) return false;
  return ::unlink(m_entryFile.c_str()) == 0 || errno == ENOENT;
}

}  // namespace rs
