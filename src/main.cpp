/*
 * Tries the command-line options one after another and starts the application only when none of
 * them takes the command line. Each handler answers with an exit code when the command line was
 * its own, and the first to do so ends the program.
 */
#include <cstring>
#include <iostream>

#include "alerts/test_mail.h"
#include "commands/filter_test_command.h"
#include "history/history_command.h"
#include "commands/changes_command.h"
#include "platform/internet_client.h"
#include "promo/command_line_info.h"
#include "ui/application.h"
#include "ui/list_transfer.h"

int main(int argc, char** argv) {
  // The test is whether there is a code, not its value, so an exit code of 0 ends the program too.
  if (const auto code = rs::HandleInfoOptions(argc, argv)) return *code;
  if (const auto code = rs::HandleChangesOption(argc, argv)) return *code;
  if (const auto code = rs::HandleListTransferOptions(argc, argv)) return *code;
  if (const auto code = rs::HandleHistoryOption(argc, argv)) return *code;
  if (const auto code = rs::HandleTestFilterOption(argc, argv)) return *code;
  // No window and no single-copy guard: it only reads the store.
  if (argc == 2 && std::strcmp(argv[1], rs::kTestMailOption) == 0)
    return rs::RunTestMailCommand(rs::SecretServiceKeyring(), std::cerr);
  // Before any thread starts.
  rs::InitInternet();
  return rs::RunApplication(argc, argv);
}
