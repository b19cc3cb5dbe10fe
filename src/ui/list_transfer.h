#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace rs {

// `--import FILE`: adds the file's new web addresses after the rows of the
// store's list. When a copy of the program runs on the store, it takes them
// into its list and stores them before it answers (a copy that ends first
// answers "try again", and the rows then go to the store from here);
// otherwise they are written to the store under the single-copy guard. The outcome on `out` and 0, or one
// line on `err` and 1 (a file that cannot be read changes nothing).
int RunImportCommand(const std::filesystem::path& storeFile, const std::filesystem::path& file,
                     std::string& out, std::string& err);
// `--export FILE`: every address of the list (the running copy's when one
// runs), one a line, written whole.
int RunExportCommand(const std::filesystem::path& storeFile, const std::filesystem::path& file,
                     std::string& out, std::string& err);

// Handles `--import FILE` and `--export FILE` as the first arguments with the
// user's store, printing as above; nothing for any other command line. Needs
// no display.
std::optional<int> HandleListTransferOptions(int argc, char** argv);

}  // namespace rs
