// What the dynamic loader loads for each program: the command-line programs and the core's own
// tests start without the widget, GUI, X and secret-store libraries, which only the window needs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/DevSim.h"

namespace {

using namespace std::chrono_literals;

// The libraries `ldd` lists for a program, every one that the loader would map.
std::string LoadedLibraries(const std::string& path) {
  const testsupport::ProgramRun run = testsupport::RunProgramToEnd("/usr/bin/ldd", {path}, 30s);
  EXPECT_EQ(run.exitCode, 0) << path << ": " << run.err;
  EXPECT_NE(run.out.find("libc.so"), std::string::npos) << path << ":\n" << run.out;
  return run.out;
}

const std::vector<std::string> kWindowOnly = {"libQt6Widgets.so", "libQt6Gui.so", "libxcb.so",
                                              "libsecret-1.so"};

TEST(LinkedLibraries, CommandLineProgramsLoadNothingOfTheWindow) {
  for (const std::string program : {"telvio-cli", "telvio-devsim"}) {
    const std::string libraries = LoadedLibraries(TELVIO_BIN_DIR "/" + program);
    for (const std::string& library : kWindowOnly) {
      EXPECT_EQ(libraries.find(library), std::string::npos)
          << program << " loads " << library << ":\n" << libraries;
    }
  }
}

// The same check sees them where they are.
TEST(LinkedLibraries, TheWindowLoadsThem) {
  const std::string libraries = LoadedLibraries(TELVIO_BIN_DIR "/telvio");
  for (const std::string& library : kWindowOnly) {
    EXPECT_NE(libraries.find(library), std::string::npos) << library << ":\n" << libraries;
  }
}

// This binary tests the core alone: it links nothing of the window, and running it maps no
// GUI library and no display platform plugin (Qt keeps those in plugins/platforms/).
TEST(LinkedLibraries, CoreTestsLoadNothingOfTheWindowAndNoDisplayPlatform) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string libraries = LoadedLibraries(self);
  for (const std::string& library : kWindowOnly) {
    EXPECT_EQ(libraries.find(library), std::string::npos)
        << self << " links " << library << ":\n" << libraries;
  }

  std::ifstream in("/proc/self/maps");
  std::stringstream text;
  text << in.rdbuf();
  const std::string maps = text.str();
  ASSERT_NE(maps.find("libQt6Core.so"), std::string::npos) << "unreadable maps:\n" << maps;
  for (const std::string& library : kWindowOnly) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;
  }
  EXPECT_EQ(maps.find("/platforms/"), std::string::npos) << "a platform plugin is mapped:\n"
                                                         << maps;
  ASSERT_NE(QCoreApplication::instance(), nullptr);
  EXPECT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
}

}  // namespace
