/*
 * Connects, sends and receives over a non-blocking descriptor, turning each would-block answer
 * into a wait that keeps the message pump running. Connect() gets an address list, from a numeric
 * conversion or a detached worker, and tries the entries in turn. It shares WaitFor() with Send()
 * and Receive(); each call fixes one deadline at its start and hands it to its waits. Create()
 * comes first and also clears an earlier cancel.
 */
#include "platform/tcp_socket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace rs {
namespace {

// Short enough that the window never feels stuck, long enough not to spin.
constexpr int64_t kSliceMs = 50;

int64_t NowMs() {
  return SteadyMs();
}

// getaddrinfo() has no time-out and may wait on DNS for long, so a name is
// resolved on a worker thread. The job is shared, so that a caller who gives
// up (time-out, quit) can leave the worker to finish and free it alone.
struct ResolveJob {
  // Guards the two fields below until the job is finished; after that the worker writes no more,
  // and Connect() walks the list without the lock.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  addrinfo* result = nullptr;

  // Runs for whichever holder lets go last, so the list lives as long as Connect() walks it and is
  // freed even when the caller left early.
  ~ResolveJob() {
    if (result != nullptr) freeaddrinfo(result);
  }
};

addrinfo StreamHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  return hints;
}

// Dotted and colon addresses need no lookup and are converted at once.
addrinfo* ResolveNumeric(const std::string& host, const std::string& service) {
  const addrinfo hints = StreamHints(AI_NUMERICHOST | AI_NUMERICSERV);
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0) return nullptr;
  return result;
}

std::shared_ptr<ResolveJob> StartResolve(const std::string& host, const std::string& service) {
  auto job = std::make_shared<ResolveJob>();
  try {
    // The thread keeps its own copies of the strings, since once detached it may outlive the
    // caller's.
    std::thread([job, host, service] {
      const addrinfo hints = StreamHints(AI_NUMERICSERV);
      addrinfo* result = nullptr;
      if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0) result = nullptr;
      std::lock_guard lock(job->mutex);
      job->result = result;
      job->finished = true;
      job->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return job;
}

}  // namespace

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TcpSocket::TcpSocket(MessagePump& pump) : m_pump(pump) {}

TcpSocket::~TcpSocket() {
  Close();
}

bool TcpSocket::Create() {
  // A cancel is forgotten here and not in Reopen(), which Connect() also calls between addresses.
  m_cancelled = false;
  return Reopen(AF_INET);
}

bool TcpSocket::Reopen(int family) {
  Close();
  m_fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  m_family = family;
  m_fresh = m_fd >= 0;
  return m_fd >= 0;
}

void TcpSocket::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  m_fresh = false;
}

// Readiness is looked at before the deadline, so a deadline already past still gets one poll
// without waiting. With 120 ms left and nothing arriving, the slices are about 50, 50 and 20 ms,
// with the pump run after each.
TcpSocket::WaitResult TcpSocket::WaitFor(short events, int64_t deadlineMs) {
  m_timedOut = false;
  for (;;) {
    const int64_t slice = std::clamp<int64_t>(deadlineMs - NowMs(), 0, kSliceMs);
    pollfd entry{m_fd, events, 0};
    const int n = poll(&entry, 1, static_cast<int>(slice));
    // An error or hang-up counts as ready: the call that follows reports it.
    if (n > 0) return WaitResult::Ready;
    // A signal that interrupts poll() counts as an empty slice, not as a failure.
    if (n < 0 && errno != EINTR) return WaitResult::Failed;
    if (!m_pump.PumpMessages()) {
      m_cancelled = true;
      return WaitResult::Cancelled;
    }
    if (NowMs() >= deadlineMs) {
      m_timedOut = true;
      return WaitResult::TimedOut;
    }
  }
}

bool TcpSocket::Connect(const std::string& host, int port, uint32_t timeoutMs) {
  if (host.empty() || port <= 0 || port > 65535) return false;
  const int64_t deadline = NowMs() + timeoutMs;
  const std::string service = std::to_string(port);

  std::shared_ptr<ResolveJob> job = std::make_shared<ResolveJob>();
  job->result = ResolveNumeric(host, service);
  if (job->result == nullptr) {
    job = StartResolve(host, service);
    if (job == nullptr) return false;
    std::unique_lock lock(job->mutex);
    while (!job->finished) {
      job->done.wait_for(lock, std::chrono::milliseconds(kSliceMs));
      if (job->finished) break;
      // The pump runs unlocked, so that the worker can store its result meanwhile instead of
      // blocking on the mutex.
      lock.unlock();
      if (!m_pump.PumpMessages()) {
        m_cancelled = true;
        return false;
      }
      if (NowMs() >= deadline) return false;
      lock.lock();
    }
  }

  for (const addrinfo* address = job->result; address != nullptr; address = address->ai_next) {
    // The descriptor from Create() is IPv4 and serves a first address of that family; an IPv6
    // address or a second try needs a new one. A family that cannot be opened is passed over.
    if (!(m_fd >= 0 && m_fresh && m_family == address->ai_family) && !Reopen(address->ai_family)) continue;
    m_fresh = false;
    if (connect(m_fd, address->ai_addr, address->ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS) continue;
    const WaitResult waited = WaitFor(POLLOUT, deadline);
    // The whole list shares one deadline, so a time-out ends the search, while a refusal only
    // moves it on.
    if (waited == WaitResult::TimedOut || waited == WaitResult::Cancelled) return false;
    if (waited != WaitResult::Ready) continue;
    // Writable means only that the attempt has ended; SO_ERROR tells how, with 0 for connected.
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return true;
  }
  return false;
}

bool TcpSocket::Send(std::string_view data, uint32_t timeoutMs) {
  if (m_fd < 0) return false;
  const int64_t deadline = NowMs() + timeoutMs;
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that has gone must give EPIPE, not end the process.
    const ssize_t sent = send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      // A partial send drops what was taken: of 1000 bytes with 600 accepted, the next round
      // offers the last 400.
      data.remove_prefix(static_cast<size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(POLLOUT, deadline) != WaitResult::Ready) return false;
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

long TcpSocket::Receive(char* buffer, size_t size, uint32_t timeoutMs) {
  if (m_fd < 0 || size == 0) return -1;
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (WaitFor(POLLIN, deadline) != WaitResult::Ready) return -1;
    const ssize_t received = recv(m_fd, buffer, size, 0);
    if (received >= 0) return static_cast<long>(received);
    // poll() can report data that recv() then does not find; that waits again under the same
    // deadline.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
}

std::string LocalHostName() {
  char name[80] = {};
  // A longer name fails with ENAMETOOLONG but leaves its first bytes behind.
  if (gethostname(name, sizeof(name) - 1) != 0 && errno != ENAMETOOLONG) return {};
  name[sizeof(name) - 1] = '\0';
  return name;
}

}  // namespace rs
