// Test entry: every test binary runs under the namespace harness. GUI kinds get a QApplication
// on the offscreen platform unless the harness chose another (Xvfb); the others get a
// QCoreApplication and are built without the GUI modules, so that they load no display
// platform at all.
#include <gtest/gtest.h>

#include <QCoreApplication>
#if TELVIO_TEST_GUI
#include <QApplication>
#include <cstdlib>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing runs no test: without an application object, discovering the GUI kinds' tests
  // (ctest does it for every kind, whatever the label filter) never starts a display
  // connection, whose threads a sanitizer build may report.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
#if TELVIO_TEST_GUI
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
