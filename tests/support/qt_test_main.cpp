// The main of the Qt tests run offscreen: one application for the whole
// binary, made before any test and never destroyed, since the widgets of
// every test live in it.
#include <gtest/gtest.h>

#include "qt_test_app.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no application, nor the display it opens; CTest
  // lists them without the tests' environment.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  static int appArgc = 1;
  static char name[] = "qt_test";
  static char* appArgv[] = {name, nullptr};
  const rs::test::ApplicationMaker maker = rs::test::TestApplicationMaker();
  if (maker) {
    maker(appArgc, appArgv);
  } else {
    new QApplication(appArgc, appArgv);
  }
  return RUN_ALL_TESTS();
}
