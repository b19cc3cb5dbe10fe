// The single-copy guard against clients that misbehave on its socket: the
// running copy must stay reachable for later starts, with bounded memory and
// descriptors.
#include "ui/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "child_process.h"
#include "temp_folder.h"

namespace rs {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr auto kBound = 20s;

// A raw client connection to the guard's socket.
class Client {
 public:
  explicit Client(const std::filesystem::path& socket) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~Client() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return m_fd >= 0; }
  int fd() const { return m_fd; }

  // Sends the chunk again and again until `limit` bytes are sent, the other
  // end closes the connection or the bound runs out; answers what was sent.
  size_t SendUpTo(const std::string& chunk, size_t limit) const {
    size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (sent < limit && std::chrono::steady_clock::now() < end) {
      pollfd wait{m_fd, POLLOUT, 0};
      if (::poll(&wait, 1, 100) <= 0) continue;
      const ssize_t wrote = ::send(m_fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (wrote < 0 && errno != EAGAIN) break;  // closed by the copy
      if (wrote > 0) sent += static_cast<size_t>(wrote);
    }
    return sent;
  }

  // True when the other end closed the connection within the time.
  bool ClosedWithin(std::chrono::milliseconds time) const {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      pollfd wait{m_fd, POLLIN, 0};
      if (::poll(&wait, 1, 50) > 0) {
        char byte;
        const ssize_t got = ::recv(m_fd, &byte, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
      }
    }
    return false;
  }

 private:
  int m_fd = -1;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::filesystem::path StorePath() const { return m_folder / "registry.db"; }
  std::filesystem::path Socket() const { return SingleInstance::SocketPath(StorePath()); }

  bool StartCopy(ChildProcess& copy, const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {StorePath().string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return copy.Start(RS_SINGLE_INSTANCE_HOST, arguments, test::OffscreenDesktopEnv(m_folder.path()));
  }

  // A later start brings the running copy forward, once more than before.
  void ExpectALaterStartForwards(ChildProcess& running, int before) {
    ChildProcess later;
    ASSERT_TRUE(StartCopy(later));
    ASSERT_TRUE(later.Wait(kBound)) << later.Describe();
    EXPECT_TRUE(later.ExitedWith(0)) << later.Describe();
    EXPECT_EQ(later.err().find("another copy already runs"), std::string::npos) << later.Describe();
    const std::string expected = [before] {
      std::string text;
      for (int i = 0; i <= before; ++i) text += "forward\n";
      return text;
    }();
    EXPECT_TRUE(running.WaitForOutput(expected, kBound)) << running.Describe();
  }

  test::TempFolder m_folder;
};

TEST_F(SingleInstanceTest, AMessageWithoutALineEndIsCutOff) {
  ChildProcess running;
  ASSERT_TRUE(StartCopy(running));
  ASSERT_TRUE(running.WaitForOutput("listening", kBound)) << running.Describe();
  Client flood(Socket());
  ASSERT_TRUE(flood.connected());
  // 1 MiB without a newline: the copy must end the connection rather than
  // keep what it is sent; the writes then fail or stall in the socket.
  const std::string chunk(64 * 1024, 'x');
  const size_t sent = flood.SendUpTo(chunk, 1024 * 1024);
  EXPECT_TRUE(flood.ClosedWithin(kBound));
  EXPECT_LT(sent, 1024u * 1024u) << "the copy took the whole megabyte";
  ExpectALaterStartForwards(running, 0);
}

TEST_F(SingleInstanceTest, AnIdleConnectionIsEnded) {
  ChildProcess running;
  ASSERT_TRUE(StartCopy(running, {"--idle-ms", "300"}));
  ASSERT_TRUE(running.WaitForOutput("listening", kBound)) << running.Describe();
  Client idle(Socket());
  ASSERT_TRUE(idle.connected());
  EXPECT_TRUE(idle.ClosedWithin(kBound));
  // A connection that keeps talking within the limit is served.
  Client talking(Socket());
  ASSERT_TRUE(talking.connected());
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(::send(talking.fd(), "forward\n", 8, MSG_NOSIGNAL), 8);
  }
  EXPECT_TRUE(running.WaitForOutput("forward\nforward\nforward\n", kBound)) << running.Describe();
}

TEST_F(SingleInstanceTest, RunningOutOfDescriptorsKeepsTheSocket) {
  ChildProcess running;
  ASSERT_TRUE(StartCopy(running, {"--spare-fds", "8", "--idle-ms", "1000"}));
  ASSERT_TRUE(running.WaitForOutput("listening", kBound)) << running.Describe();
  {
    // Many more connections than the copy has descriptors for.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 40; ++i) {
      clients.push_back(std::make_unique<Client>(Socket()));
      ASSERT_TRUE(clients.back()->connected()) << i;
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(std::filesystem::exists(Socket()));
  }
  EXPECT_TRUE(std::filesystem::exists(Socket()));
  ExpectALaterStartForwards(running, 0);
}

// Imports and exports of later starts: answered by a copy that takes rows,
// "busy" from one that does not, and an import beyond its limit is cut off
// while the copy stays reachable.
TEST_F(SingleInstanceTest, ImportsAndExportsAreAnsweredWithinTheirLimits) {
  ChildProcess busy;
  ASSERT_TRUE(StartCopy(busy));
  ASSERT_TRUE(busy.WaitForOutput("listening", kBound)) << busy.Describe();
  ListImportAnswer answer;
  std::vector<std::string> addresses;
  EXPECT_EQ(SingleInstance::SendImport(Socket(), {"http://a.example/"}, answer), PeerRequest::Busy);
  EXPECT_EQ(SingleInstance::RequestExport(Socket(), addresses), PeerRequest::Busy);
  EXPECT_EQ(busy.out().find("import:"), std::string::npos) << busy.Describe();
  ExpectALaterStartForwards(busy, 0);
  ASSERT_TRUE(busy.Signal(SIGTERM));
  ASSERT_TRUE(busy.Wait(kBound));

  ChildProcess running;
  ASSERT_TRUE(StartCopy(running, {"--take-rows", "1", "--import-bytes", "100000"}));
  ASSERT_TRUE(running.WaitForOutput("listening", kBound)) << running.Describe();
  // Lines that could not be told apart from the protocol's are not sent.
  ASSERT_EQ(SingleInstance::SendImport(Socket(),
                                       {"http://a.example/", "", "http://x/\nforward", "https://b/"}, answer),
            PeerRequest::Done);
  EXPECT_EQ(answer.added, 2);
  EXPECT_TRUE(running.WaitForOutput("import: http://a.example/\nimport: https://b/\n", kBound))
      << running.Describe();
  ASSERT_EQ(SingleInstance::RequestExport(Socket(), addresses), PeerRequest::Done);
  EXPECT_EQ(addresses, (std::vector<std::string>{"http://a.example/", "https://b.example/"}));

  // An address longer than a message of the protocol is still within the
  // limit of an import.
  const std::string longAddress = "http://long.example/" + std::string(20000, 'a');
  ASSERT_EQ(SingleInstance::SendImport(Socket(), {longAddress, "https://c/"}, answer), PeerRequest::Done);
  EXPECT_EQ(answer.added, 2);
  EXPECT_TRUE(running.WaitForOutput("import: " + longAddress + "\nimport: https://c/\n", kBound))
      << running.Describe();

  // 1 MiB of addresses against a limit of 100 kB: the connection ends and
  // nothing of it is imported.
  Client flood(Socket());
  ASSERT_TRUE(flood.connected());
  ASSERT_EQ(::send(flood.fd(), "import\n", 7, MSG_NOSIGNAL), 7);
  const std::string chunk = [] {
    std::string lines;
    while (lines.size() < 64 * 1024) lines += "http://flood.example/" + std::to_string(lines.size()) + "\n";
    return lines;
  }();
  const size_t sent = flood.SendUpTo(chunk, 1024 * 1024);
  EXPECT_TRUE(flood.ClosedWithin(kBound));
  EXPECT_LT(sent, 1024u * 1024u) << "the copy took the whole megabyte";
  EXPECT_EQ(running.out().find("flood"), std::string::npos);
  ExpectALaterStartForwards(running, 0);
}

// With a long store path the socket goes into $XDG_RUNTIME_DIR, but only
// while that folder is the user's alone.
TEST(SingleInstanceSocket, TheRuntimeFolderHoldsTheSocketOnlyWhileItIsTheUsersAlone) {
  test::TempFolder root;
  const std::filesystem::path store = root / std::string(120, 's') / "registry.db";
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedValue = saved ? saved : "";
  struct Case {
    const char* name;
    mode_t mode;
    bool givenAway;
    bool used;
  };
  const Case cases[] = {
      {"the user's alone", 0700, false, true},
      {"writable by everyone", 0777, false, false},
      {"writable by the group", 0770, false, false},
      {"another user's", 0700, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder runtime;
    ASSERT_EQ(::chmod(runtime.path().c_str(), c.mode), 0);
    if (c.givenAway && ::chown(runtime.path().c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) != 0) {
      std::printf("%s: cannot be planted here, left out\n", c.name);
      continue;
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::filesystem::path socket = SingleInstance::SocketPath(store);
    EXPECT_EQ(!socket.empty() && socket.parent_path() == runtime.path(), c.used) << socket;
    ::chown(runtime.path().c_str(), ::geteuid(), static_cast<gid_t>(-1));
  }
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// A process of another user that put its own socket in the copy's place:
// it answers every request at once, and nobody believes it.
class OtherUsersSocket {
 public:
  explicit OtherUsersSocket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    int ready[2];
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::pipe(ready) != 0)
      return;
    m_pid = ::fork();
    if (m_pid != 0) {
      ::close(fd);
      ::close(ready[1]);
      // Connections are taken once it listens.
      char byte = 0;
      if (m_pid < 0 || ::read(ready[0], &byte, 1) != 1) m_pid = -1;
      ::close(ready[0]);
      return;
    }
    // The peer's credentials are those of the process that listens.
    if (::setuid(::geteuid() + 4242) != 0 || ::listen(fd, 4) != 0 || ::write(ready[1], "l", 1) != 1)
      ::_exit(1);
    for (;;) {
      const int peer = ::accept(fd, nullptr, nullptr);
      if (peer < 0) ::_exit(1);
      char request[64] = {};
      if (::recv(peer, request, sizeof request - 1, 0) <= 0) ::_exit(1);
      const char* answer = request[0] == 'i' ? "imported 7 0\n" : "addresses 1\nhttp://planted.example/\n";
      if (::send(peer, answer, std::strlen(answer), MSG_NOSIGNAL) < 0) ::_exit(1);
      ::close(peer);
    }
  }
  ~OtherUsersSocket() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  OtherUsersSocket(const OtherUsersSocket&) = delete;
  OtherUsersSocket& operator=(const OtherUsersSocket&) = delete;

  bool started() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

TEST(SingleInstanceSocket, AnAnswerFromAnotherUsersSocketIsNotTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged test can run a process as another user";
  test::TempFolder folder;
  const std::filesystem::path socket = folder / "planted.socket";
  OtherUsersSocket planted(socket);
  ASSERT_TRUE(planted.started());
  ListImportAnswer answer;
  EXPECT_EQ(SingleInstance::SendImport(socket, {"http://mine.example/"}, answer), PeerRequest::NoCopy);
  EXPECT_EQ(answer.added, 0);
  std::vector<std::string> addresses;
  EXPECT_EQ(SingleInstance::RequestExport(socket, addresses), PeerRequest::NoCopy);
  EXPECT_TRUE(addresses.empty());
}

}  // namespace
}  // namespace rs
