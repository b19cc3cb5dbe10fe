// The advert panel with the adverts that froze the window: the time from
// handing the panel the page to the page laid out and drawn, on the UI
// thread, offscreen. Each should take at most 100 ms.
//
//   advert_panel_bench
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "promo/advert_page.h"
#include "ui/browser_ctrl.h"

namespace {

// The limit is inclusive; the message printed for a slow case spells out the same figure, so
// change both together.
constexpr double kAllowedMs = 100;

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt picks its platform plugin while this object is built, so the variable must be set before
  // it.
  QApplication app(argc, argv);
  // mkdtemp overwrites the six X's in place, which needs a writable array.
  char folderTemplate[] = "/tmp/rs-advert-bench-XXXXXX";
  if (!::mkdtemp(folderTemplate)) return 1;
  const std::filesystem::path folder = folderTemplate;
  const std::string fifo = (folder / "fifo").string();
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so a panel
  // that opened it would hang.
  if (::mkfifo(fifo.c_str(), 0600) != 0) return 1;

  struct Case {
    const char* name;
    std::string title;
    std::string text;
  };
  // The nested case comes to 52 * 15 + 1 = 781 characters of markup.
  const std::vector<Case> cases = {
      {"FIFO as a bare image path", "Hostile", "<img src='" + fifo + "'>"},
      {"/dev/stdin as a bare image path", "Hostile", "<img src='/dev/stdin'>"},
      {"tables nested 52 deep", "Hostile", Repeat("<table><tr><td>", 52) + "x"},
      {"715 text and 715 link placeholders", Repeat(std::string(rs::kAdvertTextPlaceholder), 715),
       Repeat(std::string(rs::kAdvertLinkPlaceholder), 715)},
  };
  bool allWithin = true;
  for (const Case& c : cases) {
    const std::string page = (folder / "RidgeSentinel_advert.html").string();
    const auto start = std::chrono::steady_clock::now();
    // The temporary stream closes at the end of this statement, so the page is complete on disk
    // before the browser loads it.
    std::ofstream(page) << rs::ComposeAdvertPage(c.title, c.text, "http://shop.example/", false);
    rs::CAdvertTextBrowser browser;
    browser.resize(600, 450);
    browser.SetServedFiles(page, (folder / "RidgeSentinel_advertimg.jpg").string());
    browser.setSource(QUrl::fromLocalFile(QString::fromStdString(page)));
    // Grabbing renders the widget into a pixmap without showing it, which forces layout and
    // painting inside the timed span.
    const bool drawn = !browser.grab().isNull();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const bool within = drawn && ms <= kAllowedMs;
    // A miss doesn't end the loop, so the remaining cases still get their figures.
    allWithin = allWithin && within;
    std::printf("%-38s %8.1f ms  page %6zu bytes  %s\n", c.name, ms,
                static_cast<size_t>(std::filesystem::file_size(page)), within ? "ok" : "OVER 100 ms");
  }
  std::filesystem::remove_all(folder);
  return allWithin ? 0 : 1;
}
