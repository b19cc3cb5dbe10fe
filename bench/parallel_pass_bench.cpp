// What checking rows at once buys, on pages from servers on loopback:
//  - 240 sites on 120 hosts, each answering after 300 ms: the full pass with
//    16 checks at once, against 240 x 0.3 s / 16 (allowed: 1.3 times that);
//  - 40 sites, the first on a host that takes the connection and never
//    answers: when the other 39 have their status, from the pass's start
//    (allowed: 3 s), and how long a stop then takes to end the cycle with
//    the silent transfer in flight (allowed: 1 s).
// The servers' threads are this process's; only wall time is measured.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/check_cycle.h"
#include "engine/site_list.h"
#include "pass_bench_support.h"
#include "platform/internet_client.h"

namespace {

using rs::bench::Seconds;
using rs::bench::SteadyClock;

constexpr int kChecksAtOnce = 16;
constexpr int kHosts = 120;
// Also sizes each server's thread pool, so raising it keeps a host able to answer all its sites at
// the same time.
constexpr int kSitesPerHost = 2;
constexpr auto kAnswerAfter = std::chrono::milliseconds(300);
constexpr double kAllowedPassRatio = 1.3;
// Counts the silent site too, so 39 answering hosts are started beside it.
constexpr int kSilentListSites = 40;
constexpr double kAllowedOthersSeconds = 3;
constexpr double kAllowedStopSeconds = 1;

// Serves the steady page on one loopback address, after a delay.
class SlowHost {
 public:
  SlowHost(const std::string& host, const std::string& page, std::chrono::milliseconds delay) {
    // A handler sleeps on its pool thread, so the pool needs a thread for each site of the host:
    // with 2 sites it gets 3, and neither page waits for the other's 300 ms.
    m_server.new_task_queue = [] { return new httplib::ThreadPool(kSitesPerHost + 1); };
    // The page is held by reference, so the string must outlive the host; main declares it ahead
    // of both host lists.
    m_server.Get(R"(/page/\d+)", [&page, delay](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(delay);
      res.set_content(page, "text/html");
    });
    // Binding here, before the thread exists, makes port() final once the constructor returns. A
    // failed bind leaves no positive port and starts no thread.
    m_port = m_server.bind_to_any_port(host);
    // The thread keeps this object's address, so a host must stay where it was built; the lists
    // hold hosts through unique_ptr for that reason.
    if (m_port > 0) m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~SlowHost() {
    // Stopping makes listen_after_bind return, which lets the join finish. After a failed bind
    // there is no thread to join.
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
  }
  int port() const { return m_port; }
  bool running() const { return m_server.is_running(); }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
};

// A port whose connections the kernel completes and nobody ever reads.
class SilentHost {
 public:
  SilentHost() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one, and getsockname below reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.250", &address.sin_addr);
    socklen_t length = sizeof address;
    // The steps run in order and stop at the first failure, which leaves m_port at 0 for the
    // caller to notice; the destructor still closes the socket if it was opened.
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_fd, 16) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    m_port = ntohs(address.sin_port);
  }
  ~SilentHost() {
    if (m_fd >= 0) close(m_fd);
  }
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

bool WaitRunning(const std::vector<std::unique_ptr<SlowHost>>& hosts) {
  for (const auto& host : hosts) {
    // Tested before the wait, because a host that failed to bind has no listening thread and would
    // never be running.
    if (host->port() <= 0) return false;
    while (!host->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int OkRows(rs::SiteList& table, int from = 0) {
  int ok = 0;
  // The comparison covers the trailing space too, so an empty status or a bare "OK" does not
  // count. Starting at row 1 leaves out the silent site.
  for (int row = from; row < table.RowCount(); ++row) ok += table.ReadRow(row).status.compare(0, 3, "OK ") == 0;
  return ok;
}

}  // namespace

int main() {
  rs::InitInternet();
  const std::string page = rs::bench::SteadyPage();
  bool within = true;

  {
    // Declared before the table, context and cycle, so the servers are still up while those are
    // destroyed.
    std::vector<std::unique_ptr<SlowHost>> hosts;
    for (int i = 0; i < kHosts; ++i)
      hosts.push_back(std::make_unique<SlowHost>("127.0.1." + std::to_string(1 + i), page, kAnswerAfter));
    if (!WaitRunning(hosts)) {
      std::fprintf(stderr, "parallel_pass_bench: cannot bind the hosts on 127.0.1.0/24\n");
      return 1;
    }
    rs::SiteList table;
    for (int i = 0; i < kHosts; ++i) {
      for (int site = 0; site < kSitesPerHost; ++site)
        table.AppendRow("http://127.0.1." + std::to_string(1 + i) + ":" + std::to_string(hosts[static_cast<size_t>(i)]->port()) +
                            "/page/" + std::to_string(site),
                        "", {});
    }
    rs::bench::PassContext context;
    context.settings.ParallelChecks = kChecksAtOnce;
    const auto cycle = context.Cycle(table);
    const auto start = SteadyClock::now();
    cycle->Run();
    // Ends at the cycle's first pause, not at Run's return, so winding the cycle down is not
    // charged to the pass.
    const double seconds = Seconds(context.clock.end() - start).count();
    const int rows = kHosts * kSitesPerHost;
    // 240 rows x 0.3 s / 16 = 4.5 s, so the pass may take up to 5.85 s.
    const double ideal = rows * Seconds(kAnswerAfter).count() / kChecksAtOnce;
    std::printf(
        "%d sites on %d hosts answering after %.1f s, %d checks at once: pass %.2f s, %.2f times %d x %.1f s / "
        "%d = %.2f s (allowed %.2f); %d of %d rows OK\n",
        rows, kHosts, Seconds(kAnswerAfter).count(), kChecksAtOnce, seconds, seconds / ideal, rows,
        Seconds(kAnswerAfter).count(), kChecksAtOnce, ideal, kAllowedPassRatio, OkRows(table), rows);
    std::fflush(stdout);
    // The row count matters as much as the time: a pass whose fetches failed quickly would
    // otherwise look fast.
    within = within && seconds / ideal <= kAllowedPassRatio && OkRows(table) == rows;
  }

  {
    SilentHost silent;
    std::vector<std::unique_ptr<SlowHost>> hosts;
    for (int i = 0; i < kSilentListSites - 1; ++i)
      hosts.push_back(std::make_unique<SlowHost>("127.0.2." + std::to_string(1 + i), page,
                                                 std::chrono::milliseconds(0)));
    if (silent.port() <= 0 || !WaitRunning(hosts)) {
      std::fprintf(stderr, "parallel_pass_bench: cannot bind the hosts on 127.0.2.0/24\n");
      return 1;
    }
    rs::SiteList table;
    // The silent site has to be row 0: the counts from row 1 and the in-flight test below rely on
    // it.
    table.AppendRow("http://127.0.0.250:" + std::to_string(silent.port()) + "/page/0", "", {});
    for (int i = 0; i < kSilentListSites - 1; ++i)
      table.AppendRow("http://127.0.2." + std::to_string(1 + i) + ":" + std::to_string(hosts[static_cast<size_t>(i)]->port()) +
                          "/page/0",
                      "", {});
    rs::bench::PassContext context;
    context.settings.ParallelChecks = kChecksAtOnce;
    const auto cycle = context.Cycle(table);
    const auto start = SteadyClock::now();
    // Unlike Run above, the pass goes on while this thread polls the table.
    cycle->Start();
    // The other rows' statuses, looked at every millisecond.
    const auto giveUp = start + std::chrono::seconds(20);
    // The 20 s limit keeps a stuck pass from hanging the benchmark; reaching it gives a time far
    // above the allowed 3 s, so the result is a failure.
    while (OkRows(table, 1) < kSilentListSites - 1 && SteadyClock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double others = Seconds(SteadyClock::now() - start).count();
    // Read before the stop is requested, since afterwards the cycle may finish. A status still
    // empty means the silent row has no result yet; without that, the stop time would not show how
    // a pending transfer is ended.
    const bool silentInFlight = table.ReadRow(0).status.empty() && !context.state.checkerFinished;
    const auto stopAt = SteadyClock::now();
    context.state.RequestStop();
    // Bounded like the wait above: a cycle that ignores the stop yields about 20 s and fails the 1
    // s allowance.
    while (!context.state.checkerFinished && SteadyClock::now() < stopAt + std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double stop = Seconds(SteadyClock::now() - stopAt).count();
    std::printf(
        "%d sites, the first on a host that never answers: the other %d had their status after %.3f s "
        "(allowed %.0f s); a stop then ended the cycle in %.3f s (allowed %.0f s)%s\n",
        kSilentListSites, OkRows(table, 1), others, kAllowedOthersSeconds, stop, kAllowedStopSeconds,
        silentInFlight ? ", the silent transfer in flight" : "; the silent row was no longer in flight");
    // The other rows are counted again after the stop, so all 39 must still read OK once the cycle
    // has ended.
    within = within && others <= kAllowedOthersSeconds && stop <= kAllowedStopSeconds &&
             OkRows(table, 1) == kSilentListSites - 1 && silentInFlight;
  }
  return within ? 0 : 1;
}
