// Peak memory of a check pass over one page at the body cap (64 MiB),
// measured in this process: the resident set when idle, then the peak of
// the pass above it, which should stay within 1.1 times the cap. Two pages:
// one that announces its length and one that does not (its buffer grows as
// it arrives) and runs on past the cap. A third one, 1 GiB of HTML, is read
// with "Check sites for changes" on and its text kept as the program keeps
// it, within 1.5 times the cap. Then twenty 50 MiB pages on twenty
// hosts checked at once, whose peak should stay within 1.5 times that of
// one such page: the bodies share one allowance. The server sends from one
// small block, so that the page itself never sits in this process's memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/check_cycle.h"
#include "commands/page_text_commands.h"
#include "engine/site_list.h"
#include "pagetext/page_text_store.h"
#include "platform/internet_client.h"
#include "settings/settings_record.h"

namespace {

constexpr size_t kCap = size_t{64} << 20;
constexpr size_t kGiB = size_t{1} << 30;
constexpr double kAllowedRatio = 1.1;
constexpr double kAllowedTextRatio = 1.5;
constexpr double kAllowedManyRatio = 1.5;

class NoBoxes final : public rs::MessageBoxes {
 public:
  rs::MessageAnswer Show(const std::string&, rs::MessageButtons, rs::MessageIcon,
                         rs::MessageAnswer) override {
    return rs::MessageAnswer::Ok;
  }
};

// Real time, except that the first pause (the interval wait after the pass)
// ends the cycle.
class PassEndClock final : public rs::Clock {
 public:
  explicit PassEndClock(rs::EngineState& state) : m_state(state) {}
  int64_t NowSeconds() override { return rs::RealClock().NowSeconds(); }
  rs::TimeOfDay LocalTimeOfDay() override { return rs::RealClock().LocalTimeOfDay(); }
  void Pause(uint32_t) override { m_state.stopRequested = true; }

 private:
  rs::EngineState& m_state;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts the peak over from the current resident set.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// Serves every connection the same page: `bytes` bytes, announced in a
// Content-Length or ended by closing the connection.
class PageServer {
 public:
  PageServer(size_t bytes, bool announced, const char* host = "127.0.0.1", bool html = false)
      : m_bytes(bytes), m_announced(announced), m_host(host) {
    if (html) {
      // Markup with no text: the parser reads all of it.
      while (m_block.size() < (64 << 10))
        m_block += "<div class=\"item\"><span class=\"name\"></span><img src=\"/i.png\"></div>\n";
      return;
    }
    m_block.assign(64 << 10, 'x');
    for (size_t i = 0; i < m_block.size(); i += 61) m_block[i] = static_cast<char>('a' + i % 26);
  }
  ~PageServer() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
  }

  bool Start() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (m_fd < 0 || inet_pton(AF_INET, m_host.c_str(), &address.sin_addr) != 1 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_fd, 4) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return false;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
    return true;
  }
  std::string Url() const { return "http://" + m_host + ":" + std::to_string(m_port) + "/page"; }

 private:
  void Serve() {
    while (!m_stopping) {
      pollfd entry{m_fd, POLLIN, 0};
      if (poll(&entry, 1, 20) <= 0) continue;
      const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      char request[4096];
      if (recv(client, request, sizeof request, 0) > 0) Answer(client);
      close(client);
    }
  }
  void Answer(int client) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    head += m_announced ? "Content-Length: " + std::to_string(m_bytes) + "\r\n" : "Connection: close\r\n";
    head += "\r\n";
    if (!SendAll(client, head.data(), head.size())) return;
    for (size_t sent = 0; sent < m_bytes;) {
      const size_t piece = std::min(m_block.size(), m_bytes - sent);
      if (!SendAll(client, m_block.data(), piece)) return;  // the client hung up at its cap
      sent += piece;
    }
  }
  static bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  size_t m_bytes;
  bool m_announced;
  std::string m_host;
  std::string m_block;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  int m_fd = -1;
  int m_port = 0;
};

// One pass of the check cycle over a table of the pages, checked at once
// as the settings' default has it; with `texts`, changes are checked and the
// first read's text is kept there. Answers whether every row became "OK"
// with the page read whole up to `bytes` (and its text was kept).
bool OnePass(const std::vector<std::string>& urls, size_t bytes = kCap, const char* texts = nullptr) {
  rs::SiteList table;
  for (const std::string& url : urls) table.AppendRow(url, "", {});
  rs::EngineState state;
  rs::MonitorSettings settings;
  settings.ShowAdvert = 0;
  settings.CheckForChanges = texts ? 1 : 0;
  rs::NullAlertSink alerts;
  NoBoxes boxes;
  PassEndClock clock(state);
  rs::NetContext net;
  net.clock = &clock;
  net.maxBodyBytes = kCap;
  net.referenceHost1 = "127.0.0.1";
  net.referenceHost2 = "127.0.0.1";
  rs::PageTextStore store(texts ? texts : "", clock);
  rs::CheckCycleHooks hooks;
  std::atomic<int> kept{0};
  if (texts) {
    hooks.keepPage = [&](const std::string& address, const rs::SiteFingerprint& fingerprint,
                         std::string_view body, std::string_view contentType, bool confirmedChange) {
      rs::KeepPageOfListedSite(table, store, address, fingerprint, body, contentType, confirmedChange);
      if (store.Read(address).has_value()) ++kept;
    };
  }
  rs::CheckCycle cycle(table, state, settings, alerts, boxes, net, std::move(hooks));
  cycle.Run();
  bool whole = !texts || kept == table.RowCount();
  for (int row = 0; row < table.RowCount(); ++row) {
    whole = whole && table.ReadRow(row).status.compare(0, 3, "OK ") == 0 &&
            table.ReadRow(row).fingerprint->Get().C1 == bytes;
  }
  return whole;
}

// The resident peak of a pass over the pages above the resident set before
// it, in bytes, after a first pass that warms up the libraries, the server
// threads and the allocator; negative when a pass did not read every page.
double PeakAboveIdle(const std::vector<std::string>& urls, size_t bytes) {
  if (!OnePass(urls, bytes)) return -1;
  const long idleKiB = StatusKiB("VmRSS");
  if (!ResetPeak()) return -1;
  const bool ok = OnePass(urls, bytes);
  const long peakKiB = StatusKiB("VmHWM");
  return ok ? static_cast<double>(peakKiB - idleKiB) * 1024.0 : -1;
}

}  // namespace

int main() {
  rs::InitInternet();
  struct Page {
    const char* what;
    size_t bytes;
    bool announced;
    bool html;
    double allowed;
  };
  char folder[] = "/tmp/page-memory-bench-XXXXXX";
  if (!mkdtemp(folder)) {
    std::fprintf(stderr, "page_memory_bench: cannot make a temporary folder\n");
    return 1;
  }
  bool allWithin = true;
  for (const Page& page :
       {Page{"64 MiB page, length announced", kCap, true, false, kAllowedRatio},
        Page{"80 MiB page, length not announced, cut at the cap", kCap + (16 << 20), false, false, kAllowedRatio},
        Page{"1 GiB HTML page, length announced, cut at the cap, its text kept", kGiB, true, true,
             kAllowedTextRatio}}) {
    const char* texts = page.html ? folder : nullptr;
    PageServer server(page.bytes, page.announced, "127.0.0.1", page.html);
    if (!server.Start()) {
      std::fprintf(stderr, "page_memory_bench: cannot serve on 127.0.0.1\n");
      return 1;
    }
    // A first pass warms up the libraries, the server thread and the
    // allocator; the second one is measured.
    if (!OnePass({server.Url()}, kCap, texts)) {
      std::fprintf(stderr, "page_memory_bench: the page was not read whole up to the cap\n");
      return 1;
    }
    const long idleKiB = StatusKiB("VmRSS");
    if (!ResetPeak()) {
      std::fprintf(stderr, "page_memory_bench: cannot reset the peak (/proc/self/clear_refs)\n");
      return 1;
    }
    const bool ok = OnePass({server.Url()}, kCap, texts);
    const long peakKiB = StatusKiB("VmHWM");
    const double aboveIdle = static_cast<double>(peakKiB - idleKiB) * 1024.0;
    const double ratio = aboveIdle / static_cast<double>(kCap);
    allWithin = allWithin && ok && ratio <= page.allowed;
    std::printf(
        "%s: idle %.1f MiB, peak of the pass %.1f MiB, %.1f MiB above idle = %.3f x the cap (allowed "
        "%.1f)%s\n",
        page.what, static_cast<double>(idleKiB) / 1024.0, static_cast<double>(peakKiB) / 1024.0,
        aboveIdle / (1 << 20), ratio, page.allowed, ok ? "" : "; the row did not become OK");
  }

  // Twenty 50 MiB pages on twenty hosts, read at once, share the one
  // allowance of body memory: their peak beside that of one such page.
  constexpr size_t kLargePage = size_t{50} << 20;
  constexpr int kLargePages = 20;
  std::vector<std::unique_ptr<PageServer>> servers;
  std::vector<std::string> urls;
  std::vector<std::string> hosts;
  for (int i = 0; i < kLargePages; ++i) hosts.push_back("127.0.4." + std::to_string(1 + i));
  for (const std::string& host : hosts) {
    auto& server = *servers.emplace_back(std::make_unique<PageServer>(kLargePage, true, host.c_str()));
    if (!server.Start()) {
      std::fprintf(stderr, "page_memory_bench: cannot serve on %s\n", host.c_str());
      return 1;
    }
    urls.push_back(server.Url());
  }
  const double one = PeakAboveIdle({urls.front()}, kLargePage);
  const double twenty = PeakAboveIdle(urls, kLargePage);
  const double ratio = twenty / one;
  const bool read = one > 0 && twenty > 0;
  allWithin = allWithin && read && ratio <= kAllowedManyRatio;
  std::printf(
      "%d pages of 50 MiB on %d hosts, checked at once: peak %.1f MiB above idle, against %.1f MiB for one "
      "such page = %.2f x (allowed %.1f)%s\n",
      kLargePages, kLargePages, twenty / (1 << 20), one / (1 << 20), ratio, kAllowedManyRatio,
      read ? "" : "; a page was not read whole");
  std::filesystem::remove_all(folder);
  return allWithin ? 0 : 1;
}
