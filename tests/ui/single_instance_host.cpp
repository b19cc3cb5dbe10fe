// The single-copy guard of a running copy, as a process of its own: it prints
// "listening" once it answers later starts and "forward" each time one asks
// it to come forward. Started while such a copy runs, it is the later start:
// it asks that copy forward and ends with 0. Options: --idle-ms N (the idle limit of a connection),
// --spare-fds N (lowers the open-file limit to N descriptors beyond those
// open once it listens), --import-bytes N (the limit of one import),
// --take-rows 1 (answers imports, printing "import: ADDRESS" for each address,
// as all added, and exports with two addresses; without it both answer busy).
#include <dirent.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/single_instance.h"

namespace {

// New descriptors take the lowest free numbers, so a limit of this count
// plus n leaves n of them (one inherited at a high number keeps working).
int OpenDescriptors() {
  int count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) count += entry->d_name[0] != '.';
    ::closedir(fds);
  }
  return count - 1;  // the folder's own
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  rs::InstancePeerLimits limits;
  int spareFds = -1;
  bool takeRows = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--idle-ms") == 0) limits.idleMs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--spare-fds") == 0) spareFds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--import-bytes") == 0) limits.longestImportBytes = std::atoll(argv[i + 1]);
    if (std::strcmp(argv[i], "--take-rows") == 0) takeRows = std::atoi(argv[i + 1]) != 0;
  }
  char* qtArgv[] = {argv[0], nullptr};
  int qtArgc = 1;
  QCoreApplication app(qtArgc, qtArgv);
  rs::SingleInstance instance(argv[1], nullptr, limits);
  // A later start has asked the running copy to come forward by now.
  if (instance.claim() == rs::SingleInstance::Claim::Other) return 0;
  if (instance.claim() != rs::SingleInstance::Claim::First) return 3;
  QObject::connect(&instance, &rs::SingleInstance::activationRequested, [] {
    std::puts("forward");
    std::fflush(stdout);
  });
  if (takeRows) {
    instance.SetListHandlers(
        [](const std::vector<std::string>& addresses, const rs::SingleInstance::ImportReply& reply) {
          for (const std::string& address : addresses) std::printf("import: %s\n", address.c_str());
          std::fflush(stdout);
          reply(rs::ListImportAnswer{static_cast<int>(addresses.size()), 0});
        },
        [] {
          return std::optional<std::vector<std::string>>({"http://a.example/", "https://b.example/"});
        });
  }
  if (spareFds >= 0) {
    const auto most = static_cast<rlim_t>(OpenDescriptors() + spareFds);
    const rlimit limit{most, most};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 4;
  }
  std::puts("listening");
  std::fflush(stdout);
  return app.exec();
}
