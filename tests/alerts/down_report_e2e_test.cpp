// A report sent to a real SMTP server (Debian's aiosmtpd) on 127.0.0.1 port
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

namespace rs {
namespace {

namespace fs = std::filesystem;

// name -> values in the order the sink wrote them
using Fields = std::map<std::string, std::vector<std::string>>;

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

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "rs-mail-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!m_path.empty()) fs::remove_all(m_path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

TEST(DownReportEndToEnd, ThreeHostsReachARealServer) {
  // Port 25 is one for the whole machine: another build's run may want it too.
  const test::MachineWideLock port25(fs::temp_directory_path() / "ridge-sentinel-127.0.0.1-port-25.lock");
  ASSERT_TRUE(port25.held()) << "another run kept 127.0.0.1 port 25 for a minute";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path output = dir.path() / "received.tsv";
  const fs::path stop = dir.path() / "stop";
  // The system's own interpreter: the one Debian's aiosmtpd belongs to.
  const std::string command = std::string(RS_SYSTEM_PYTHON) + " '" + RS_SMTP_SINK + "' '" + output.string() +
                              "' '" + stop.string() + "'";
  FILE* sink = popen(command.c_str(), "r");
  ASSERT_NE(sink, nullptr);
  char first[256] = {};
  const bool gotLine = std::fgets(first, sizeof(first), sink) != nullptr;
  const std::string status = gotLine ? first : "";
  if (status.rfind("SKIP", 0) == 0) {
    pclose(sink);
    GTEST_SKIP() << status;
  }
  ASSERT_EQ(status, "READY\n") << "the SMTP sink did not start";

  test::ScopedTimeZone zone("UTC0");
  MonitorSettings settings;
  settings.SmtpServer.Set("127.0.0.1");
  settings.EmailAddress.Set("alice@example.test;Bob Stone <bob@example.test>");
  settings.SenderEmail.Set("sentinel@example.test");
  test::RecordingBoxes boxes;
  SmtpContext context;
  context.timeouts = {10'000, 10'000, 10'000, 10'000, 10'000, 10'000, 10'000, 10'000, 10'000};

  const int64_t before = std::time(nullptr);
  const bool sent = SendDownReport(settings, "www.alpha.test\n\nwww.beta.test\n\nwww.gamma.test",
                                   "Ridge Sentinel", boxes, context);
  const int64_t after = std::time(nullptr);
  std::ofstream(stop).put('\n');
  EXPECT_EQ(pclose(sink), 0);

  ASSERT_TRUE(sent) << (boxes.shown.empty() ? "" : boxes.shown[0].text);
  EXPECT_TRUE(boxes.shown.empty());
  Fields fields = ReadFields(output);
  using Values = std::vector<std::string>;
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
}

}  // namespace
}  // namespace rs
