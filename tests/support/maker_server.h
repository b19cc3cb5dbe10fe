#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "raw_tcp_server.h"

namespace rs::test {

// The maker's web site on loopback: the advert record at
// "/qj/vpagetad.php?m=<n>" and any images the test puts up. Every request
// is kept, with its user agent.
class MakerServer {
 public:
  struct Request {
    std::string path;
    std::string query;  // the "m" parameter
    std::string userAgent;
    std::string pragma;
    std::string cacheControl;
  };

  MakerServer() {
    m_http.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::string body;
      int delayMs = 0;
      const int atOnce = ++m_inFlight;
      for (int most = m_mostAtOnce.load();
           atOnce > most && !m_mostAtOnce.compare_exchange_weak(most, atOnce);) {
      }
      {
        std::lock_guard lock(m_mutex);
        m_requests.push_back({request.path, request.get_param_value("m"),
                              request.get_header_value("User-Agent"), request.get_header_value("Pragma"),
                              request.get_header_value("Cache-Control")});
        if (request.path == "/qj/vpagetad.php") {
          if (m_onRecord) m_onRecord();
          body = m_record;
          delayMs = m_recordDelayMs;
        } else {
          for (const File& file : m_files) {
            if (file.path != request.path) continue;
            body = file.bytes;
            delayMs = file.delayMs;
          }
        }
      }
      if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      if (request.path == "/qj/vpagetad.php") {
        std::unique_lock hold(m_holdMutex);
        m_released.wait(hold, [this] { return !m_holding; });
      }
      response.set_content(body, "application/octet-stream");
      --m_inFlight;
    });
  }

  ~MakerServer() { ReleaseRecord(); }
  MakerServer(const MakerServer&) = delete;
  MakerServer& operator=(const MakerServer&) = delete;

  bool Start() { return m_http.Start(); }
  std::string BaseUrl() const { return m_http.BaseUrl(); }

  // From now on the record is answered only after ReleaseRecord (or the
  // server's end), however long that takes.
  void HoldRecord() {
    std::lock_guard hold(m_holdMutex);
    m_holding = true;
  }
  void ReleaseRecord() {
    {
      std::lock_guard hold(m_holdMutex);
      m_holding = false;
    }
    m_released.notify_all();
  }
  // Requests whose answer has not been sent yet.
  int InFlight() const { return m_inFlight.load(); }

  void SetRecord(std::string record, int delayMs = 0) {
    std::lock_guard lock(m_mutex);
    m_record = std::move(record);
    m_recordDelayMs = delayMs;
  }
  // Runs in the server's thread at every record request.
  void SetOnRecord(std::function<void()> onRecord) {
    std::lock_guard lock(m_mutex);
    m_onRecord = std::move(onRecord);
  }
  // Answered after delayMs.
  void PutFile(const std::string& path, std::string bytes, int delayMs = 0) {
    std::lock_guard lock(m_mutex);
    m_files.push_back({path, std::move(bytes), delayMs});
  }
  std::vector<Request> Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  // The most requests that were being answered at the same time.
  int MostAtOnce() const { return m_mostAtOnce.load(); }
  size_t RequestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
  }

 private:
  struct File {
    std::string path;
    std::string bytes;
    int delayMs = 0;
  };

  mutable std::mutex m_mutex;
  std::vector<Request> m_requests;
  std::string m_record;
  int m_recordDelayMs = 0;
  std::function<void()> m_onRecord;
  std::mutex m_holdMutex;
  std::condition_variable m_released;
  bool m_holding = false;
  std::atomic<int> m_inFlight{0};
  std::atomic<int> m_mostAtOnce{0};
  std::vector<File> m_files;
  LoopbackHttpServer m_http;
};

// A maker's site that answers the record request with its headers at once
// and then drips the body a byte every 100 ms, as a hostile or broken site
// does; the last byte comes only when the test finishes the answer. A
// dripping answer passes a stall time-out for good. Bounded: it gives up
// after 30 s, and when the client hangs up.
class DrippingMakerServer {
 public:
  explicit DrippingMakerServer(std::string record)
      : m_record(std::move(record)), m_server([this](RawTcpServer& server, int fd) { Serve(server, fd); }) {}

  bool Start() { return m_server.Start(); }
  std::string BaseUrl() const { return m_server.BaseUrl(); }
  int connections() const { return m_server.connections(); }
  // The answer has begun and is not over.
  bool dripping() const { return m_dripping.load(); }
  // The client hung up before the answer was complete.
  bool abandoned() const { return m_abandoned.load(); }
  // Sends the rest of the answer.
  void Finish() { m_finish = true; }

 private:
  void Serve(RawTcpServer& server, int fd) {
    if (server.ReadRequest(fd).empty()) return;
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(m_record.size()) +
        "\r\nConnection: close\r\n\r\n";
    if (!RawTcpServer::SendAll(fd, head)) return;
    m_dripping = true;
    size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_finish.load() && !server.stopping() && std::chrono::steady_clock::now() < deadline) {
      if (sent + 1 < m_record.size() && RawTcpServer::SendAll(fd, m_record.substr(sent, 1))) ++sent;
      if (server.WaitForPeerClose(fd, 100)) {
        m_abandoned = true;
        break;
      }
    }
    if (m_finish.load() && !m_abandoned.load()) RawTcpServer::SendAll(fd, m_record.substr(sent));
    m_dripping = false;
  }

  const std::string m_record;
  std::atomic<bool> m_finish{false};
  std::atomic<bool> m_dripping{false};
  std::atomic<bool> m_abandoned{false};
  RawTcpServer m_server;
};

// A record of the maker's kind: title, text, link, image address, five more
// lines, and the mark.
inline std::string MakerRecord(const std::string& title, const std::string& text, const std::string& link,
                               const std::string& imageUrl, const std::string& line9 = "") {
  return title + "\r\n" + text + "\r\n" + link + "\r\n" + imageUrl + "\r\nfive\r\n\r\n\r\n\r\n" + line9 +
         "\r\nRECORD FOR ID 1\r\n";
}

// Bytes of a given length that stand for an image.
inline std::string ImageBytes(size_t size, char seed = 'a') {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 23);
  return bytes;
}

}  // namespace rs::test
