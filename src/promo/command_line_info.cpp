/*
 * Answers "--version" and "--help" on the console and tells the caller whether to go on with a
 * normal start. The first argument is turned into an option, the branding is loaded only if there
 * is one, and the text is then printed to streams passed in, with the exit code as the result.
 */
#include "promo/command_line_info.h"

#include <cstring>
#include <iostream>

#include "rs/config.h"

namespace rs {

// Compares the whole of argv[1], letter case included. An option in a later place, or another one
// from the help text such as "--import", gives None.
InfoOption FindInfoOption(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr) return InfoOption::None;
  if (std::strcmp(argv[1], "--version") == 0) return InfoOption::Version;
  if (std::strcmp(argv[1], "--help") == 0) return InfoOption::Help;
  return InfoOption::None;
}

int PrintInfo(InfoOption option, const BrandingBlock& branding, BrandingStatus status, std::ostream& out,
              std::ostream& err) {
  switch (option) {
    case InfoOption::None: return 0;
    case InfoOption::Version:
      // Tested before anything goes to `out`, so a damaged block leaves standard output empty and
      // the exit code is 1.
      if (status == BrandingStatus::Damaged) {
        err << BrandingDamageMessage() << "\n";
        return 1;
      }
      // Widened before the subtraction so that an id near the bottom of its range cannot overflow;
      // 100001 prints 1.
      out << branding.productTitle << " " << RS_VERSION << "\n"
          << "Reseller number: " << static_cast<long long>(branding.resellerId) - 100000 << "\n";
      return 0;
    // Help works with a damaged block too, since LoadBrandingFrom fills in a title even then.
    case InfoOption::Help:
      out << branding.productTitle << " " << RS_VERSION << ", a website monitor.\n"
          << "It keeps a list of web addresses, checks every page at the interval you choose and shows\n"
             "beside each address whether the page was read, changed or is missing, or whether its\n"
             "server is down. Left running in the notification area, it tells you when a server goes\n"
             "down or a page changes.\n"
             "\n"
             "Usage: ridge-sentinel [boot]\n"
             "  boot        the start at logon: the first check waits two minutes and the window\n"
             "              hides into the notification area after twenty seconds\n"
             "  --test-mail send a test mail with the stored mail settings and print \"sent\" or\n"
             "              the reason on standard error\n"
             "  --version   print the product title, the version and the reseller number\n"
             "  --help      print this text\n"
             "  --changes ADDRESS\n"
             "              print the last change of the site's page as a unified diff\n"
             "  --import FILE\n"
             "              add the web addresses of a text file (one a line), a browser's\n"
             "              bookmark file or a YAML list of url: entries, and print how many\n"
             "              were added and skipped (into the running copy when one runs);\n"
             "              - reads standard input\n"
             "  --export FILE\n"
             "              write every address of the list to the file, one a line;\n"
             "              - writes standard output\n"
             "  --history [ADDRESS]\n"
             "              print the history of the checks, of every site or of one, as CSV\n"
             "  --test-filter ADDRESS\n"
             "              read the site's page once and print its text as the row's filters\n"
             "              leave it\n";
      return 0;
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return 0;
}

std::optional<int> HandleInfoOptions(int argc, char** argv) {
  const InfoOption option = FindInfoOption(argc, argv);
  // An empty optional means a normal start, which differs from 0, the exit code of a successful
  // print. The shared record is left untouched on this path.
  if (option == InfoOption::None) return std::nullopt;
  BrandingBlock& branding = TheBranding();
  const BrandingStatus status = LoadBranding(branding);
  return PrintInfo(option, branding, status, std::cout, std::cerr);
}

}  // namespace rs
