// Reports sent to a real SMTP server (Debian's aiosmtpd) on 127.0.0.1 port
// 25, the port the program always uses; the mail it received is read back
// with Python's email package.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "alerts/down_report.h"
#include "machine_wide_lock.h"
#include "mail_test_support.h"
#include "temp_folder.h"

namespace rs {
namespace {

namespace fs = std::filesystem;

// name -> values in the order the sink wrote them
using Fields = std::map<std::string, std::vector<std::string>>;
using Values = std::vector<std::string>;

Fields ReadFields(const fs::path& file) {
  Fields fields;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) fields[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  return fields;
}

class DownReportEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_port25.held()) << "another run kept 127.0.0.1 port 25 for a minute";
    ASSERT_FALSE(m_dir.path().empty());
    // The system's own interpreter: the one Debian's aiosmtpd belongs to.
    const std::string command = std::string(RS_SYSTEM_PYTHON) + " '" + RS_SMTP_SINK + "' '" +
                                Output().string() + "' '" + Stop().string() + "'";
    m_sink = popen(command.c_str(), "r");
    ASSERT_NE(m_sink, nullptr);
    char first[256] = {};
    const bool gotLine = std::fgets(first, sizeof(first), m_sink) != nullptr;
    const std::string status = gotLine ? first : "";
    if (status.rfind("SKIP", 0) == 0) GTEST_SKIP() << status;
    ASSERT_EQ(status, "READY\n") << "the SMTP sink did not start";

    m_settings.SmtpServer.Set("127.0.0.1");
    m_settings.EmailAddress.Set("alice@example.test;Bob Stone <bob@example.test>");
    m_settings.SenderEmail.Set("sentinel@example.test");
    m_context.timeouts = {10'000, 10'000, 10'000, 10'000, 10'000, 10'000, 10'000, 10'000, 10'000};
  }

  void TearDown() override {
    if (m_sink == nullptr) return;
    std::ofstream(Stop()).put('\n');
    EXPECT_EQ(pclose(m_sink), 0);
  }

  // Sends the report for the list; what the sink read from it once it has.
  Fields Send(const std::string& mailDownList) {
    const MailOutcome outcome = SendDownReport(m_settings, mailDownList, "Ridge Sentinel", m_context);
    EXPECT_TRUE(outcome.sent) << outcome.error;
    return ReadFields(Output());
  }

  fs::path Output() const { return m_dir / "received.tsv"; }
  fs::path Stop() const { return m_dir / "stop"; }

  test::ScopedTimeZone m_zone{"UTC0"};

 private:
  // Port 25 is one for the whole machine: another build's run may want it too.
  test::MachineWideLock m_port25{fs::temp_directory_path() / "ridge-sentinel-127.0.0.1-port-25.lock"};
  test::TempFolder m_dir;
  FILE* m_sink = nullptr;
  MonitorSettings m_settings;
  SmtpContext m_context;
};

TEST_F(DownReportEndToEnd, ThreeHostsReachARealServer) {
  const int64_t before = std::time(nullptr);
  Fields fields = Send("www.alpha.test\n\nwww.beta.test\n\nwww.gamma.test");
  const int64_t after = std::time(nullptr);

  EXPECT_EQ(fields["envelope-from"], Values{"sentinel@example.test"});
  EXPECT_EQ(fields["envelope-to"], (Values{"alice@example.test", "bob@example.test"}));
  EXPECT_EQ(fields["header-from"], Values{"sentinel@example.test"});
  EXPECT_EQ(fields["to-address"], (Values{"alice@example.test", "bob@example.test"}));
  EXPECT_EQ(fields["header-subject"], Values{"Your Web Server Is Down"});
  EXPECT_EQ(fields["header-x-mailer"], Values{"<RS Mail>"});
  ASSERT_EQ(fields["date-epoch"].size(), 1u);
  const int64_t dated = std::stoll("0" + fields["date-epoch"][0]);
  EXPECT_GE(dated, before);
  EXPECT_LE(dated, after);
  ASSERT_EQ(fields["header-date"].size(), 1u);
  EXPECT_EQ(fields["header-date"][0], FormatMailDate(dated));
  // Ten lines as composed; then the CR LF added to the body ends an empty
  // line, and the end marker's own CR LF one more.
  EXPECT_EQ(fields["body-line"], (Values{"This is an automated message from Ridge Sentinel", "",
                                         "The following web servers are down", "", "www.alpha.test", "",
                                         "www.beta.test", "", "www.gamma.test", "", "", ""}));
  // The body's line feeds arrived as CR LF.
  EXPECT_EQ(fields["bare-lf"], Values{"0"});
  EXPECT_EQ(fields["bare-cr"], Values{"0"});
}

// The longest list the check cycle hands over: as one line the body would be
// past the 1000-octet limit, which the server enforces.
TEST_F(DownReportEndToEnd, TheLongestListIsAccepted) {
  std::string list;
  Values hosts;
  for (int i = 0; list.size() + 24 <= 999; ++i) {
    hosts.push_back("www.host" + std::to_string(1000 + i) + ".example.test");
    list += (list.empty() ? "" : "\n\n") + hosts.back();
  }
  ASSERT_GT(list.size(), 950u);

  Fields fields = Send(list);

  Values expected = {"This is an automated message from Ridge Sentinel", "",
                     "The following web servers are down", ""};
  for (const std::string& host : hosts) expected.insert(expected.end(), {host, ""});
  expected.insert(expected.end(), {"", ""});
  EXPECT_EQ(fields["body-line"], expected);
  EXPECT_EQ(fields["bare-lf"], Values{"0"});
}

}  // namespace
}  // namespace rs
