// A process whose check cycle is stuck in a fetch from a server that accepts
// and never answers, ended the way the main window ends it after its exit
// wait. Mode "keep": the cycle object stays alive; mode "destroy": it is
// destroyed while its thread still runs. Either way the process prints one
// line without flushing it and then ends through EndProcessNow(7).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "engine/check_cycle.h"
#include "engine/memory_site_table.h"
#include "platform/internet_client.h"
#include "settings/monitor_settings.h"

namespace {

class NoBoxes final : public rs::MessageBoxes {
 public:
  rs::MessageAnswer Show(const std::string&, rs::MessageButtons, rs::MessageIcon,
                         rs::MessageAnswer) override {
    return rs::MessageAnswer::Ok;
  }
};

// Listens on a free loopback port and never accepts: the kernel completes
// the connection, the request goes out and no answer ever comes.
int ListenSilently(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "keep";
  rs::InitInternet();
  int port = 0;
  const int listener = ListenSilently(port);
  if (listener < 0) return 2;

  rs::MemorySiteTable table;
  table.AppendRow("http://127.0.0.1:" + std::to_string(port) + "/", "", {});
  rs::EngineState state;
  rs::MonitorSettings settings;
  settings.ShowAdvert = 0;
  rs::NullAlertSink alerts;
  NoBoxes boxes;
  rs::NetContext net;
  net.connectTimeoutSeconds = 60;
  net.stallTimeoutSeconds = 60;
  net.referenceHost1 = "127.0.0.1";
  net.referenceHost2 = "127.0.0.1";

  auto cycle =
      std::make_unique<rs::CheckCycle>(table, state, settings, alerts, boxes, net, rs::CheckCycleHooks{});
  cycle->Start();

  // The fetch has connected once the connection waits in the accept queue.
  pollfd pending{listener, POLLIN, 0};
  if (poll(&pending, 1, 10000) != 1) return 3;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  state.stopRequested = true;
  for (int i = 0; i < 20 && !state.checkerFinished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (state.checkerFinished) return 4;  // the fetch was not stuck after all

  if (mode == "destroy") cycle.reset();
  std::printf("cycle still running\n");
  rs::EndProcessNow(7);
}
