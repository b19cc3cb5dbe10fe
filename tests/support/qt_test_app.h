#pragma once

#include <QApplication>
#include <QCoreApplication>

namespace rs::test {

// How the shared test main of the Qt tests makes the binary's one
// application; a binary that needs an application class of its own sets it
// during static initialisation. A plain QApplication when none is set.
using ApplicationMaker = QApplication* (*)(int& argc, char** argv);
inline ApplicationMaker& TestApplicationMaker() {
  static ApplicationMaker maker = nullptr;
  return maker;
}

// The one application of the test binary, made before the first test.
inline QApplication& App() {
  return *static_cast<QApplication*>(QCoreApplication::instance());
}

}  // namespace rs::test
