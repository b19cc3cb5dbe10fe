#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rs::test {

// One step of a scripted server's side of a dialogue.
struct ServerStep {
  enum class Kind { Say, Trickle, AwaitLine, AwaitData, Pause, HangUp };
  Kind kind;
  std::string text;  // Say: the bytes, sent as one packet; Trickle: one packet each
  int ms = 0;        // Pause; Trickle: the pause after each byte
};

inline ServerStep Say(std::string text) {
  return {ServerStep::Kind::Say, std::move(text)};
}
// Sends the bytes one at a time, pausing after each.
inline ServerStep Trickle(std::string text, int ms) {
  return {ServerStep::Kind::Trickle, std::move(text), ms};
}
// Waits for the next CR LF from the client.
inline ServerStep AwaitLine() {
  return {ServerStep::Kind::AwaitLine, {}};
}
// Waits for the end of the mail data, CR LF dot CR LF.
inline ServerStep AwaitData() {
  return {ServerStep::Kind::AwaitData, {}};
}
inline ServerStep Pause(int ms) {
  return {ServerStep::Kind::Pause, {}, ms};
}
// Closes the connection at once.
inline ServerStep HangUp() {
  return {ServerStep::Kind::HangUp, {}};
}

using ServerScript = std::vector<ServerStep>;

// A TCP server on 127.0.0.1 (a free port) that plays one script per
// connection, connections one after another, and keeps every byte each client
// sent. After its last step it stays silent and reads on until the client
// closes. Every wait is bounded, so a faulty client cannot hang a test.
class ScriptedSmtpServer {
 public:
  explicit ScriptedSmtpServer(std::vector<ServerScript> scripts);
  ~ScriptedSmtpServer();
  ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
  ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

  bool Start();
  int port() const { return m_port; }

  // What the clients have sent so far, one text per connection accepted.
  std::vector<std::string> Received() const;
  // Waits (bounded) until every script has been played and its client has
  // gone, then answers Received().
  std::vector<std::string> Finish();

 private:
  void Serve();
  void Play(int fd, const ServerScript& script, size_t index);
  // Reads what is there into the transcript; false once the client closed
  // or the wait ran out.
  bool ReadSome(int fd, size_t index, int waitMs);

  std::vector<ServerScript> m_scripts;
  int m_listenFd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_received;
};

}  // namespace rs::test
