#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"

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
      response.set_content(body, "application/octet-stream");
      --m_inFlight;
    });
  }

  bool Start() { return m_http.Start(); }
  std::string BaseUrl() const { return m_http.BaseUrl(); }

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
  std::atomic<int> m_inFlight{0};
  std::atomic<int> m_mostAtOnce{0};
  std::vector<File> m_files;
  LoopbackHttpServer m_http;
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
