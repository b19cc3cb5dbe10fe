#include "ui/application.h"

#include <cstdio>

namespace rs {

int RunApplication(int, char**) {
  std::fputs("ridge-sentinel: the main window is not built yet\n", stderr);
  return 1;
}

}  // namespace rs
