/*
 * Lets mail tests talk to a real SMTP server that runs as a child process. SetUp creates a CA and
 * certificates in a temporary folder and points SSL_CERT_FILE at that CA, so that OpenSSL's
 * default lookup in this process can find it. Test and server share files in the folder: one
 * carries what the server received, the other asks it to stop.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"

namespace rs::test {

// A test CA and server certificates made with openssl, and Debian's aiosmtpd
// serving STARTTLS, TLS or neither on a free port of 127.0.0.1.
class TlsMailFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    ASSERT_TRUE(
        Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 "
            "-subj '/CN=Ridge Test CA'"));
    ASSERT_TRUE(
        Run("openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
            "-subj '/CN=localhost'"));
    // The certificates differ in one trait each: "expired" ended a day ago, and "other" is in date
    // but names a different host.
    ASSERT_TRUE(MakeCertificate("good", "DNS:localhost,IP:127.0.0.1", "30"));
    ASSERT_TRUE(MakeCertificate("expired", "DNS:localhost,IP:127.0.0.1", "-1"));
    ASSERT_TRUE(MakeCertificate("other", "DNS:other.test", "30"));
    m_oldCertFile = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
    setenv("SSL_CERT_FILE", (m_dir / "ca.crt").c_str(), 1);
  }

  void TearDown() override {
    StopServer();
    if (m_oldCertFile.empty()) {
      unsetenv("SSL_CERT_FILE");
    } else {
      setenv("SSL_CERT_FILE", m_oldCertFile.c_str(), 1);
    }
  }

  // mode: "starttls", "tls" or "plain"; answers the port, 0 when it did not start.
  int StartServer(const std::string& mode, const std::string& certificate) {
    StopServer();
    // Removed only after the old server has ended, or it could write them again. Left in place,
    // they would mix old fields into Received() and show the new server a stop request.
    std::filesystem::remove(Output());
    std::filesystem::remove(Stop());
    m_server = std::make_unique<ChildProcess>();
    const bool started =
        m_server->Start(RS_SYSTEM_PYTHON,
                        {"-W", "ignore", RS_SMTP_TLS_SERVER, mode, (m_dir / (certificate + ".crt")).string(),
                         (m_dir / "server.key").string(), Output().string(), Stop().string()},
                        {});
    if (!started || !m_server->WaitForOutput("\n", std::chrono::seconds(20))) return 0;
    const std::string& out = m_server->out();
    // Searching backwards from position 0 tests for a prefix; the port follows its six characters,
    // so "READY 2525" gives 2525.
    if (out.rfind("READY ", 0) != 0) return 0;
    return std::atoi(out.c_str() + 6);
  }

  // Does nothing without a server, so StartServer and TearDown can call it at any time.
  void StopServer() {
    if (!m_server) return;
    std::ofstream(Stop()).put('\n');
    m_server->Wait(std::chrono::seconds(10));
    m_server.reset();
  }

  // name -> values in the order the server wrote them
  std::map<std::string, std::vector<std::string>> Received() const {
    std::map<std::string, std::vector<std::string>> fields;
    std::ifstream in(Output());
    std::string line;
    while (std::getline(in, line)) {
      // Splitting at the first tab lets a value contain further tabs.
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) fields[line.substr(0, tab)].push_back(line.substr(tab + 1));
    }
    return fields;
  }

  std::filesystem::path Output() const { return m_dir / "received.tsv"; }
  std::filesystem::path Stop() const { return m_dir / "stop"; }
  const std::filesystem::path& Dir() const { return m_dir.path(); }

  static constexpr const char* kUser = "ann@x.test";
  static constexpr const char* kPassword = "right horse";

 private:
  bool Run(const std::string& command) {
    return std::system(("cd '" + m_dir.path().string() + "' && " + command + " >/dev/null 2>&1").c_str()) ==
           0;
  }
  // Needs the CA files and server.csr from SetUp. That one request serves all the certificates, so
  // server.key fits each of them. The temporary stream closes at the end of its statement, before
  // openssl reads the file.
  bool MakeCertificate(const std::string& name, const std::string& names, const std::string& days) {
    std::ofstream(m_dir / (name + ".ext")) << "subjectAltName=" << names << "\n";
    return Run("openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out " + name +
               ".crt -days " + days + " -extfile " + name + ".ext");
  }

  TempFolder m_dir;
  std::string m_oldCertFile;
  std::unique_ptr<ChildProcess> m_server;
};

}  // namespace rs::test
