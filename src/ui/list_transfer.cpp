/*
 * Runs the import and export of the site list from the command line and turns the result into
 * messages and an exit code. The option handler picks one command, and both go through the same
 * retry loop, which either works on the store under its lock or asks the copy holding that lock
 * over a socket. Each command gives the loop one callback for either case, and the two share their
 * state through captured locals. Messages gather in two strings, which the handler prints at the
 * end.
 */
#include "ui/list_transfer.h"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "engine/site_list.h"
#include "platform/instance_lock.h"
#include "platform/registry_store.h"
#include "settings/monitor_settings.h"
#include "settings/site_import.h"
#include "ui/single_instance.h"

namespace rs {

namespace {

constexpr const char* kProgramName = "ridge-sentinel";
// A copy that is starting or ending takes no rows; it is asked again for
// this long (its exit may wait up to 20 seconds for its check cycle).
constexpr auto kBusyCopyWait = std::chrono::seconds(30);
// Keeps the retry loop from spinning; with a 30-second wait it allows at most about 300 rounds.
constexpr auto kRetryPause = std::chrono::milliseconds(100);

std::string Line(const std::string& text) {
  return std::string(kProgramName) + ": " + text + "\n";
}

// The store's list, read while this process holds the guard.
bool LoadList(RegistryStore& store, SiteList& sites, std::string& err, StoredSiteImage* image = nullptr) {
  // Loaded along with the list and then dropped, as a transfer needs the rows alone.
  MonitorSettings settings;
  const StoreLoadResult loaded = LoadSettings(store, settings, sites, image);
  if (loaded.kind == StoreLoadResult::Kind::Unreadable) {
    err = Line("the site list cannot be read from " + loaded.file.string() + " (" + loaded.reason + ")");
    return false;
  }
  // A replaced list still counts as loaded: the note goes to `err`, yet the command can go on and
  // end with 0.
  if (loaded.kind == StoreLoadResult::Kind::Replaced)
    err =
        Line("the stored list could not be read; the damaged file was kept as " + loaded.movedAside.string());
  return true;
}

// Runs `alone` while this process holds the store's guard, or `withCopy` on
// the socket of the copy that holds it; a busy copy is asked again.
int WithTheStore(const std::filesystem::path& storeFile, std::string& err, const std::function<int()>& alone,
                 const std::function<PeerRequest(const std::filesystem::path& socket)>& withCopy) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyCopyWait;
  while (true) {
    {
      // The lock lives in this inner block, so it is held until `alone` has returned, and is gone
      // before the other copy is asked or the pause begins.
      InstanceLock lock(storeFile);
      switch (lock.state()) {
        case InstanceLock::State::Held: return alone();
        case InstanceLock::State::Failed:
          err = Line(lock.refusedFolder().empty()
                         ? "the lock " + lock.path().string() + " cannot be taken (" + lock.reason() + ")"
                         : "the store's folder " + lock.refusedFolder().string() + " cannot be used (" +
                               lock.reason() + ")");
          return 1;
        case InstanceLock::State::HeldByOther: break;
      }
    }
    const std::filesystem::path socket = SingleInstance::SocketPath(storeFile);
    // An empty socket path counts as a busy copy. Each new round tries the lock first, so if the
    // copy has ended meanwhile, the work moves to `alone`.
    if (!socket.empty() && withCopy(socket) == PeerRequest::Done) return 0;
    // Checked after the attempt, so at least one request is made before giving up.
    if (std::chrono::steady_clock::now() >= deadline) {
      err = Line("another copy runs on " + storeFile.string() + " and does not take the request; try again");
      return 1;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace

int RunImportCommand(const std::filesystem::path& storeFile, const std::filesystem::path& file,
                     std::string& out, std::string& err) {
  ListFileReader reader;
  std::string error;
  // Opened before the lock is tried, so a file that cannot be opened ends the command without
  // touching the store.
  bool unreadable = !reader.Open(file, error, true);
  const auto cannotRead = [&] {
    err = Line("cannot read " + file.string() + ": " + error + "; nothing imported");
    unreadable = true;
    return 1;
  };
  if (unreadable) return cannotRead();
  // The running copy is sent every address, read whole once it is needed;
  // an import into the store reads a plain list as it comes.
  std::optional<AddressListEntries> whole;
  // Keeps the parsed list across rounds: the file is read once, however often a busy copy is
  // asked, and later calls return true at once.
  const auto readWhole = [&] {
    std::string content;
    if (whole || !reader.ReadAll(content, error)) return whole.has_value();
    whole = ParseAddressList(content);
    return true;
  };
  const auto report = [&](const ImportCounts& counts) {
    out = "Imported from " + file.string() + ": " + ImportOutcomeText(counts) + "\n";
  };
  const int code = WithTheStore(
      storeFile, err,
      [&] {
        RegistryStore store(storeFile);
        SiteList sites;
        StoredSiteImage stored;
        if (!LoadList(store, sites, err, &stored)) return 1;
        ImportCounts counts;
        // Set when an earlier round read the file for a running copy that then went away; the
        // reader has been used up by then, so the parsed list is taken instead.
        if (whole) {
          counts = SelectNewSites(sites, *whole);
        } else {
          // Each address is offered to the selector as it is read, so the whole text is never held
          // here; `counted` brings the reader's own counts, which are merged in afterwards.
          NewSiteSelector selector(sites);
          AddressListEntries counted;
          const bool read = reader.ReadAddresses(
              [&selector](const std::string& address, SiteFilters filters) {
                selector.Offer(address, std::move(filters));
              },
              counted, error);
          if (!read) return cannotRead();
          counts = selector.Take();
          TakeListCounts(counted, counts);
        }
        if (!counts.added.empty()) {
          // The stored list as the load read it (which writes nothing unless
          // the load closed gaps in it), then the new rows after it.
          StoreSaveResult saved = SaveSites(store, sites, &stored);
          int appended = 0;
          if (saved.kind == StoreSaveResult::Kind::Saved) {
            // Filters are matched to addresses by position, which holds only when both lists have
            // the same length; otherwise the rows are stored without filters.
            const bool withFilters = counts.addedFilters.size() == counts.added.size();
            // The new rows are not in `sites`, so its row count is where they start: with 5 stored
            // rows and 3 new ones, the call gets 5 and 3, and `i` indexes `counts.added`.
            saved = AppendSites(
                store, sites.RowCount(), counts.addedCount(),
                [&](int i) {
                  const auto at = static_cast<size_t>(i);
                  SiteListRow row{counts.added[at], {}, {}};
                  if (withFilters) {
                    const SiteFilters& brought = counts.addedFilters[at];
                    row.filters = {brought.only, brought.ignore, brought.ignoreLines};
                  }
                  return row;
                },
                appended);
          }
          // Catches a failure of either save. If the first one failed, `appended` is still 0 and
          // the message says nothing was imported. The text is added to `err` so that a note from
          // the load survives.
          if (saved.kind != StoreSaveResult::Kind::Saved) {
            err += Line("the site list cannot be saved to " + saved.file.string() + " (" +
                        (saved.reason.empty() ? std::string("it takes no writes") : saved.reason) + "); " +
                        (appended == 0
                             ? std::string("nothing imported")
                             : std::to_string(appended) + " of the " + std::to_string(counts.addedCount()) +
                                   " new addresses were stored"));
            return 1;
          }
        }
        report(counts);
        return 0;
      },
      [&](const std::filesystem::path& socket) {
        // Done stops the loop, since asking again would not make the file readable; the failure
        // reaches the exit code through `unreadable`.
        if (!readWhole()) {
          cannotRead();
          return PeerRequest::Done;
        }
        ListImportAnswer answer;
        const PeerRequest request = SingleInstance::SendImport(socket, whole->addresses, answer);
        if (request == PeerRequest::Done) {
          ImportCounts counts;
          // The answer carries numbers, not addresses, so blank entries stand in to give the
          // count. With 10 sent, 6 added and 3 already listed, 1 is reported as left out.
          counts.added.resize(static_cast<size_t>(std::max(answer.added, 0)));
          counts.alreadyListed = answer.alreadyListed;
          // What the copy neither added nor found listed was past its bound.
          counts.leftOut = std::max(
              0, static_cast<int>(whole->addresses.size()) - counts.addedCount() - counts.alreadyListed);
          counts.notWeb = whole->notWeb;
          report(counts);
        }
        return request;
      });
  // The loop returns 0 for a finished request even if the file could not be read, so `unreadable`
  // decides first.
  return unreadable ? 1 : code;
}

int RunExportCommand(const std::filesystem::path& storeFile, const std::filesystem::path& file,
                     std::string& out, std::string& err) {
  // The list itself on standard output leaves the words to the error output.
  std::string& said = file == "-" ? err : out;
  // Shared by every path below, so an empty list, the store's rows and a copy's rows are written
  // and reported alike.
  const auto write = [&](const std::vector<SiteListRow>& rows) {
    std::string error;
    if (!WriteListFile(file, AddressListText(rows), error, true)) {
      err = Line("cannot write " + file.string() + ": " + error);
      return 1;
    }
    said += std::to_string(rows.size()) + (rows.size() == 1 ? " address" : " addresses") + " written to " +
            (file == "-" ? std::string("standard output") : file.string()) + "\n";
    return 0;
  };
  // Before the program's first save there is nothing to export, and an
  // export makes no store (nor its folder or guard).
  std::error_code ec;
  // Both files are looked for because a running copy may hold the lock before it has saved a
  // store; its list can then still be asked for.
  const std::filesystem::path lockFile = storeFile.string() + ".lock";
  if (!std::filesystem::exists(storeFile, ec) && !std::filesystem::exists(lockFile, ec)) {
    said += Line("no site list yet");
    return write({});
  }
  // Holds the result of the write, which the socket callback cannot return through the loop.
  int code = 1;
  const int found = WithTheStore(
      storeFile, err,
      [&] {
        // The store went away while the guard was taken.
        if (!std::filesystem::exists(storeFile, ec)) {
          said += Line("no site list yet");
          return code = write({});
        }
        RegistryStore store(storeFile);
        SiteList sites;
        if (!LoadList(store, sites, err)) return 1;
        return code = write(sites.ReadAll());
      },
      [&](const std::filesystem::path& socket) {
        std::vector<std::string> addresses;
        const PeerRequest request = SingleInstance::RequestExport(socket, addresses);
        if (request == PeerRequest::Done) {
          std::vector<SiteListRow> rows;
          rows.reserve(addresses.size());
          // The copy sends addresses alone, so these rows have empty filters.
          for (std::string& address : addresses) rows.push_back({std::move(address), {}, {}});
          code = write(rows);
        }
        return request;
      });
  // If a copy answered but the file could not be written, `found` is 0 and `code` is 1, so the
  // command returns 1.
  return found == 0 ? code : found;
}

// An empty result lets the normal start go on; a number is the exit code. Exactly one file must
// follow the option, so a missing or extra argument prints the usage and gives 1.
std::optional<int> HandleListTransferOptions(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view option = argv[1];
  if (option != "--import" && option != "--export") return std::nullopt;
  if (argc != 3) {
    std::fprintf(stderr, "Usage: %s %s FILE\n", kProgramName, argv[1]);
    return 1;
  }
  std::string out;
  std::string err;
  const std::filesystem::path store = RegistryStore::DefaultPath();
  const int code = option == "--import" ? RunImportCommand(store, argv[2], out, err)
                                        : RunExportCommand(store, argv[2], out, err);
  // Both strings are printed whatever the code, as a successful run may also have a note in `err`.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return code;
}

}  // namespace rs
