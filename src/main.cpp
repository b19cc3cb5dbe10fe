#include "platform/internet_client.h"
#include "promo/command_line_info.h"
#include "ui/application.h"

int main(int argc, char** argv) {
  if (const auto code = rs::HandleInfoOptions(argc, argv)) return *code;
  // Before any thread starts.
  rs::InitInternet();
  return rs::RunApplication(argc, argv);
}
