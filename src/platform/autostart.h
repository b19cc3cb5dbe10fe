#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rs {

// The start at logon: one per-user entry that runs the program with the
// word boot when the user's desktop session starts.
class Autostart {
 public:
  virtual ~Autostart() = default;
  // Creates or replaces the entry so that it runs `programPath` with the
  // argument "boot". False when it could not be written; an earlier entry
  // then stays as it was.
  virtual bool Enable(const std::string& programPath) = 0;
  // Removes the entry; its absence is no error.
  virtual bool Disable() = 0;
};

inline constexpr const char* kAutostartFileName = "ridge-sentinel.desktop";
inline constexpr const char* kBootArgument = "boot";

// One argument as the Exec key of a desktop entry holds it: double-quoted,
// with `"`, `` ` ``, `$` and `\` escaped inside the quotes, `%` doubled, and
// then escaped as every string value of the file is (so a backslash of the
// argument is written as four). Empty when the argument cannot be written
// into a desktop entry at all: not UTF-8, or holding a control character
// other than tab, line feed and carriage return.
std::optional<std::string> ExecArgument(std::string_view argument);

// The whole desktop entry that starts `programPath` with "boot", with the
// path as its TryExec so that a desktop skips the entry once the program is
// gone; empty when the path cannot be written into one (see ExecArgument) or
// is empty.
std::optional<std::string> AutostartEntryText(std::string_view programPath);

// The XDG autostart entry, $XDG_CONFIG_HOME/autostart/ridge-sentinel.desktop.
class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(std::filesystem::path entryFile);

  // The entry in the user's configuration folder (~/.config when
  // $XDG_CONFIG_HOME is unset); empty when no home folder can be found.
  static std::filesystem::path DefaultEntryPath();

  // Written whole or not at all: into a temporary file in the same folder,
  // which then replaces the entry. The folder is made when missing.
  bool Enable(const std::string& programPath) override;
  bool Disable() override;

  const std::filesystem::path& entryFile() const { return m_entryFile; }

 private:
  std::filesystem::path m_entryFile;
};

}  // namespace rs
