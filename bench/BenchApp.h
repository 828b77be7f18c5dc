// The one Qt application of a widget benchmark, on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise.
#pragma once

#include <QApplication>

#include <cstdlib>

namespace Bench {

inline QApplication& App() {
  static int Argc = 1;
  static char Name[] = "bench";
  static char* Argv[] = {Name, nullptr};
  static QApplication* Instance = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(Argc, Argv);
  }();
  return *Instance;
}

}  // namespace Bench
