/*
 * Finds, checks, rewrites and describes the values embedded in a built program's image, working on
 * the file's bytes in memory. The arguments become a BrandRequest, ApplyBrand checks it and writes
 * it at the places the marker searches find, and DescribeBrand reads the same places back. Two
 * option tables tie each option to its request member, its caption and its place in the block, so
 * parsing, checking, writing and describing agree. Disk access stays apart in ReadWholeFile and
 * ReplaceFileKeepingMode. Failures come back as false with a sentence in `error`.
 */
#include "brand_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include "promo/brand_layout.h"

namespace rs {
namespace {

// The smallest reseller id whose reseller number (id - 100000) still fits.
constexpr int64_t kLowestResellerId = static_cast<int64_t>(INT32_MIN) + 100000;

// Gives the offsets in ascending order, which LocateBlock needs to measure the distance between
// the first hit and the second.
std::vector<size_t> FindAll(const std::vector<unsigned char>& bytes, std::string_view marker) {
  std::vector<size_t> found;
  const std::boyer_moore_horspool_searcher searcher(marker.begin(), marker.end());
  auto from = bytes.begin();
  while (true) {
    const auto at = std::search(from, bytes.end(), searcher);
    if (at == bytes.end()) break;
    found.push_back(static_cast<size_t>(at - bytes.begin()));
    // Resumes one byte after the start of the hit, not after its end, so overlapping hits count
    // too: "aa" in "aaa" is found at 0 and 1.
    from = at + 1;
  }
  return found;
}

// Nothing is escaped: a quote inside the text appears as it is.
std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Pads to eight digits, so 42 gives "0x0000002a"; with the terminator that takes 11 of the 16
// bytes.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// from_chars stops at the first character that does not fit, so the end pointer is compared as
// well: "12x" yields 12 but is refused. A leading space or '+' and a number such as 2147483648
// fail too.
bool ParseInt32(std::string_view text, int32_t& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty();
}

// One text of the block. The member pointer lets a loop reach the right field of whatever request
// it is given, as `request.*option.member`.
struct TextOption {
  const char* name;
  const char* caption;
  std::optional<std::string> BrandRequest::*member;
  BlockField field;
};

// The order here is the order of checks, report lines and description lines. A new row also needs
// its member in WritesBlock and a line in BrandUsage, which list the fields by hand.
const TextOption kTextOptions[] = {
    {"--title", "product title", &BrandRequest::productTitle, kBlockTitleField},
    {"--name", "reseller name", &BrandRequest::resellerName, kBlockNameField},
    {"--link", "reseller link", &BrandRequest::resellerLink, kBlockLinkField},
    {"--long-title", "long product title", &BrandRequest::longTitle, kBlockLongTitleField},
};

// One id of the block; an offset is enough, as each id is stored as a 32-bit little-endian word.
struct IdOption {
  const char* name;
  const char* caption;
  std::optional<int32_t> BrandRequest::*member;
  size_t offset;
};

const IdOption kIdOptions[] = {
    {"--reseller-id", "reseller id", &BrandRequest::resellerId, kBlockResellerIdOffset},
    {"--second-id", "second id", &BrandRequest::secondId, kBlockSecondIdOffset},
    {"--third-id", "third id", &BrandRequest::thirdId, kBlockThirdIdOffset},
};

// The first control character (below 32, or 127) in text; npos when none.
size_t FindControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Without the cast, a platform with signed char would see bytes from 128 up as negative, hence
    // below 32, and refuse UTF-8 letters such as "é".
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 32 || byte == 127) return i;
  }
  return std::string::npos;
}

// Looks at the request alone, not at the file, and stops at the first fault. An unset field is
// skipped, while an empty text counts as given and passes, which later blanks its field.
bool CheckRequest(const BrandRequest& request, std::string& error) {
  for (const TextOption& option : kTextOptions) {
    const auto& text = request.*option.member;
    if (!text) continue;
    // The texts reach window titles, pages and the mail report, where a
    // line break or another control character would change what follows.
    if (const size_t at = FindControl(*text); at != std::string::npos) {
      // The position is told counting from 1: a line feed after "ab" is at index 2 and reported as
      // 0x0a at position 3.
      char code[8];
      std::snprintf(code, sizeof code, "0x%02x", static_cast<unsigned char>((*text)[at]));
      error = std::string("the ") + option.caption + " holds a control character (" + code + " at position " +
              std::to_string(at + 1) + "); its texts take no control characters";
      return false;
    }
    // Equal size is refused as well, because one byte must stay for the terminating zero: a field
    // of 60 takes 59. The size counts bytes, so a UTF-8 letter of two bytes counts twice.
    if (text->size() >= option.field.size) {
      error = std::string("the ") + option.caption + " is " + std::to_string(text->size()) +
              " characters long; its field holds at most " + std::to_string(option.field.size - 1);
      return false;
    }
  }
  // The limit is -2147383648: less 100000 it gives exactly -2147483648, and one lower would
  // overflow. No upper limit is needed, since the subtraction only lowers the value.
  if (request.resellerId && *request.resellerId < kLowestResellerId) {
    error = "the reseller id must be at least " + std::to_string(kLowestResellerId) +
            ", so that the reseller number (id - 100000) fits in 32 bits";
    return false;
  }
  if (request.viralFormat) {
    if (!IsViralFormatValid(*request.viralFormat)) {
      error = "the viral link format must hold exactly one \"%d\" and no other '%'";
      return false;
    }
    if (request.viralFormat->size() >= kViralFormatRoom) {
      error = "the viral link format is " + std::to_string(request.viralFormat->size()) +
              " characters long; its slot holds at most " + std::to_string(kViralFormatRoom - 1);
      return false;
    }
  }
  return true;
}

// Clears the whole field first, which supplies the terminator and removes the old tail; otherwise
// "Acme" over "Northwind" would read "Acmehwind". The length is not checked here: CheckRequest
// must have passed, or the copy would run past the field.
void WriteText(unsigned char* block, BlockField field, const std::string& text) {
  std::fill_n(block + field.offset, field.size, 0);
  std::copy(text.begin(), text.end(), block + field.offset);
}

}  // namespace

// Asks whether a field is given, not what it holds, so an id of 0 or an empty text counts. The
// viral format is left out because it has a slot of its own, outside the block's flag and check
// word.
bool BrandRequest::WritesBlock() const {
  return resellerId || secondId || thirdId || productTitle || resellerName || resellerLink || longTitle;
}

// The lengths are plain text, not derived from the field sizes, so a change of a field's size has
// to be repeated here.
std::string BrandUsage() {
  return "Usage: rs-brand [options] FILE\n"
         "Writes reseller values into the branding block of a built ridge-sentinel.\n"
         "  --reseller-id N    reseller id (the reseller number is N - 100000)\n"
         "  --second-id N      second id\n"
         "  --third-id N       third id\n"
         "  --title TEXT       product title (at most 59 characters)\n"
         "  --name TEXT        reseller name (at most 99 characters)\n"
         "  --link URL         reseller link (at most 795 characters)\n"
         "  --long-title TEXT  long product title (at most 99 characters)\n"
         "  --viral-format URL viral link format with exactly one %d (at most 199 characters)\n"
         "  --show             print what FILE carries now, change nothing\n"
         "  --help, --version  print this text, or the version, and exit\n"
         "Texts take no control characters (bytes below 32, or 127).\n"
         "Fields not given keep what the file carries. Any block field brands the file: the\n"
         "unbranded flag is cleared and the check word written.\n";
}

// Starts from an empty command, so nothing of an earlier parse remains. When an option is
// repeated, the last value wins.
bool ParseBrandCommand(int argc, const char* const* argv, BrandCommand& command, std::string& error) {
  command = BrandCommand{};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      // Returns at once, so help needs no FILE and the arguments after it are not looked at.
      command.help = true;
      return true;
    }
    if (arg == "--show") {
      command.show = true;
      continue;
    }
    if (arg.starts_with("--")) {
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return false;
      }
      // The next argument is taken as it stands, even with leading dashes: that lets "--second-id
      // -5" work, and "--title --show" sets the title to "--show".
      const std::string value = argv[++i];
      const auto text = std::find_if(std::begin(kTextOptions), std::end(kTextOptions),
                                     [&](const TextOption& o) { return arg == o.name; });
      const auto id = std::find_if(std::begin(kIdOptions), std::end(kIdOptions),
                                   [&](const IdOption& o) { return arg == o.name; });
      if (text != std::end(kTextOptions)) {
        command.request.*text->member = value;
      } else if (id != std::end(kIdOptions)) {
        int32_t number = 0;
        if (!ParseInt32(value, number)) {
          error = std::string(arg) + " takes a whole number from -2147483648 to 2147483647, not \"" + value +
                  "\"";
          return false;
        }
        command.request.*id->member = number;
      } else if (arg == "--viral-format") {
        command.request.viralFormat = value;
      } else {
        error = "unknown option " + std::string(arg);
        return false;
      }
      continue;
    }
    // An argument without two leading dashes is the FILE; a name already stored marks that one was
    // given.
    if (!command.file.empty()) {
      error = "only one FILE can be branded at a time";
      return false;
    }
    command.file = arg;
  }
  if (command.file.empty()) {
    error = "no FILE given";
    return false;
  }
  // From here on a command must do exactly one thing: show or write.
  const bool writes = command.request.WritesBlock() || command.request.viralFormat;
  if (command.show && writes) {
    error = "--show changes nothing and takes no value to write";
    return false;
  }
  if (!command.show && !writes) {
    error = "nothing to write: give a field to write, or --show";
    return false;
  }
  return true;
}

// A whole block contains the marker twice at a fixed distance, so two hits are the normal case.
// `offset` is set only on success.
bool LocateBlock(const std::vector<unsigned char>& bytes, size_t& offset, std::string& error) {
  const std::vector<size_t> found = FindAll(bytes, BlockMarker());
  if (found.empty()) {
    error = "no branding block: the file does not carry the block marker";
    return false;
  }
  // With the first hit at 4096 the second must be at 5156, which is 1060 further on. Two hits at
  // another distance, or three and more, leave it open which block is meant.
  if (found.size() > 2 || (found.size() == 2 && found[1] != found[0] + kBlockSecondMarkerOffset)) {
    error = "the block marker occurs " + std::to_string(found.size()) +
            " times; a program file carries exactly one branding block";
    return false;
  }
  // A single hit means the second copy is missing; with both copies present, the rest of the block
  // may still run past the end of the file.
  if (found.size() == 1 || found[0] + kBlockSize > bytes.size()) {
    error = "the branding block at offset " + std::to_string(found[0]) + " is incomplete";
    return false;
  }
  offset = found[0];
  return true;
}

// Unlike the block, the slot has a single marker, so a second hit is already an error.
bool LocateViralSlot(const std::vector<unsigned char>& bytes, size_t& offset, std::string& error) {
  const std::vector<size_t> found = FindAll(bytes, ViralMarker());
  if (found.empty()) {
    error = "no viral link slot: the file does not carry the viral marker";
    return false;
  }
  if (found.size() > 1) {
    error = "the viral marker occurs " + std::to_string(found.size()) +
            " times; a program file carries exactly one viral link slot";
    return false;
  }
  if (found[0] + kViralSlotSize > bytes.size()) {
    error = "the viral link slot at offset " + std::to_string(found[0]) + " is incomplete";
    return false;
  }
  offset = found[0];
  return true;
}

bool ApplyBrand(std::vector<unsigned char>& bytes, const BrandRequest& request, std::string& report,
                std::string& error) {
  if (!CheckRequest(request, error)) return false;
  size_t blockAt = 0;
  size_t slotAt = 0;
  // Both places are located before either is written; otherwise a missing slot would be noticed
  // with the block already changed. Only what the request needs is searched for, so a file without
  // a slot can still take block fields.
  if (request.WritesBlock() && !LocateBlock(bytes, blockAt, error)) return false;
  if (request.viralFormat && !LocateViralSlot(bytes, slotAt, error)) return false;

  report.clear();
  if (request.WritesBlock()) {
    unsigned char* block = bytes.data() + blockAt;
    for (const IdOption& option : kIdOptions) {
      const auto& id = request.*option.member;
      if (!id) continue;
      // The cast keeps the bit pattern, so -1 is stored as four 0xff bytes and DescribeBrand's
      // cast back yields -1 again.
      WriteLe32(block + option.offset, static_cast<uint32_t>(*id));
      report += std::string("wrote ") + option.caption + ": " + std::to_string(*id) + "\n";
    }
    for (const TextOption& option : kTextOptions) {
      const auto& text = request.*option.member;
      if (!text) continue;
      WriteText(block, option.field, *text);
      report += std::string("wrote ") + option.caption + ": " + Quoted(*text) + "\n";
    }
    // The check word is computed from the block itself, so this comes after the fields and the
    // flag are written; a later change could leave a word that does not hold.
    WriteLe32(block + kBlockFlagOffset, 0);
    const uint32_t check = BlockCheckWord(block);
    WriteLe32(block + kBlockCheckOffset, check);
    report += "cleared the unbranded flag\nwrote check word: " + Hex(check) + "\n";
  }
  if (request.viralFormat) {
    WriteText(bytes.data() + slotAt, BlockField{kViralFormatOffset, kViralFormatRoom}, *request.viralFormat);
    report += "wrote viral link format: " + Quoted(*request.viralFormat) + "\n";
  }
  return true;
}

// A missing block is a failure, but a missing viral slot only becomes a line of the description.
bool DescribeBrand(const std::vector<unsigned char>& bytes, std::string& description, std::string& error) {
  size_t blockAt = 0;
  if (!LocateBlock(bytes, blockAt, error)) return false;
  const unsigned char* block = bytes.data() + blockAt;
  const uint32_t flag = ReadLe32(block + kBlockFlagOffset);
  description = "branding block at offset " + std::to_string(blockAt) + "\n";
  description += "unbranded flag: " + std::to_string(flag) +
                 (flag != 0 ? " (unbranded: the built-in values apply)\n" : " (branded)\n");
  for (const IdOption& option : kIdOptions) {
    description += std::string(option.caption) + ": " +
                   std::to_string(static_cast<int32_t>(ReadLe32(block + option.offset))) + "\n";
  }
  for (const TextOption& option : kTextOptions) {
    description += std::string(option.caption) + ": " + Quoted(FieldText(block, option.field)) + "\n";
  }
  const uint32_t check = ReadLe32(block + kBlockCheckOffset);
  description += "check word: " + Hex(check);
  if (BlockCheckHolds(block)) {
    description += " (holds)\n";
  } else {
    // A check word that does not hold matters only when the flag is 0, as an unbranded program
    // uses its built-in values.
    description += flag != 0 ? " (not needed while unbranded)\n"
                             : " (does NOT hold: the program will refuse to start)\n";
  }
  size_t slotAt = 0;
  // Kept apart from `error`, because the description still succeeds without a slot.
  std::string slotError;
  if (LocateViralSlot(bytes, slotAt, slotError)) {
    description +=
        "viral link format: " +
        Quoted(FieldText(bytes.data() + slotAt, BlockField{kViralFormatOffset, kViralFormatRoom})) + "\n";
  } else {
    description += slotError + "\n";
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes.clear();
  unsigned char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  // fread answers 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before the file is closed. An empty file is a success with no bytes.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

bool ReplaceFileKeepingMode(const std::string& path, const std::vector<unsigned char>& bytes,
                            std::string& error) {
  struct stat original {};
  if (::stat(path.c_str(), &original) != 0) {
    error = "cannot stat " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::filesystem::path target(path);
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a
  // literal + a temporary string.
  std::string name = ".";
  // For "/opt/app" the template is "/opt/.app.rs-brand-XXXXXX". The file lies in the target's
  // folder because rename cannot cross file systems.
  name += target.filename().string();
  name += ".rs-brand-XXXXXX";
  std::string temp = (target.parent_path() / name).string();
  // mkstemp replaces the six X in place, so from here on `temp` holds the real name that the
  // messages, unlink and rename use.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = "cannot create a temporary file next to " + path + ": " + std::strerror(errno);
    return false;
  }
  const auto fail = [&](const std::string& what) {
    // The message is built before close and unlink, which may change errno. This helper is only
    // for steps where `fd` is still open.
    error = what + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  };
  size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than asked: after 100 of 250 the next round offers the remaining
    // 150. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + temp);
    written += static_cast<size_t>(n);
  }
  // mkstemp creates the file for its owner only and not executable, so without this the program
  // could no longer be run. The mask drops the file type: 0100755 becomes 0755.
  if (::fchmod(fd, original.st_mode & 07777) != 0) return fail("cannot set the mode of " + temp);
  // Flushed before the rename, so that after a crash the name does not lead to contents that had
  // not reached the disk.
  if (::fsync(fd) != 0) return fail("cannot flush " + temp);
  // `fail` is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    error = "cannot close " + temp + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  // The one step that touches the original: whoever opens the path gets the whole old file or the
  // whole new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace rs
