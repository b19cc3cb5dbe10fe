#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/message_pump.h"

namespace rs {

// A TCP stream socket for the UI thread whose waits never freeze the window:
// the descriptor is non-blocking and every wait (name resolution, connect,
// send, receive) polls in short slices and runs the message pump between
// them. When the pump answers false (the application is quitting) the wait
// gives up as a failure and Cancelled() turns true.
class TcpSocket {
 public:
  explicit TcpSocket(MessagePump& pump);
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Opens a fresh stream descriptor (closing any earlier one).
  bool Create();
  // Resolves host (a name or a dotted address) and connects to the first of
  // its addresses that answers, all within timeoutMs. False on failure, time-
  // out or cancel; the descriptor then stays open until Close().
  bool Connect(const std::string& host, int port, uint32_t timeoutMs);
  // Hands every byte to the network, waiting while the send buffer is full.
  bool Send(std::string_view data, uint32_t timeoutMs);
  // One receive of at most size bytes once some are there: the count, 0 when
  // the peer has closed the connection, -1 on an error, a time-out or a cancel.
  long Receive(char* buffer, size_t size, uint32_t timeoutMs);
  void Close();

  bool IsOpen() const { return m_fd >= 0; }
  // True once a wait gave up because the pump answered false.
  bool Cancelled() const { return m_cancelled; }
  // Whether the latest wait ended because its time ran out (rather than an
  // error or a cancel), so that a failure can say which.
  bool TimedOut() const { return m_timedOut; }

  // For a layer on top (TLS) that reads and writes the descriptor itself
  // and waits through the same pump.
  int Descriptor() const { return m_fd; }
  enum class WaitResult { Ready, TimedOut, Cancelled, Failed };
  // Waits until poll() reports one of the events, pumping between slices;
  // the deadline is on SteadyMs().
  WaitResult WaitFor(short events, int64_t deadlineMs);

 private:
  bool Reopen(int family);

  MessagePump& m_pump;
  int m_fd = -1;
  int m_family = 0;
  // A descriptor on which connect was tried cannot be used for another try.
  bool m_fresh = false;
  bool m_cancelled = false;
  bool m_timedOut = false;
};

// Milliseconds of the steady clock, the time base of WaitFor.
int64_t SteadyMs();

// The computer's own host name as the socket layer reports it, at most 79
// characters (read into an 80-byte buffer); empty when it cannot be read.
std::string LocalHostName();

}  // namespace rs
