// What the dynamic loader loads for each program: the command-line programs start without the
// widget, GUI and X libraries, which only the window needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/DevSim.h"

namespace {

using namespace std::chrono_literals;

// The libraries `ldd` lists for a program, every one that the loader would map.
std::string LoadedLibraries(const std::string& program) {
  const testsupport::ProgramRun run =
      testsupport::RunProgramToEnd("/usr/bin/ldd", {TELVIO_BIN_DIR "/" + program}, 30s);
  EXPECT_EQ(run.exitCode, 0) << program << ": " << run.err;
  EXPECT_NE(run.out.find("libc.so"), std::string::npos) << program << ":\n" << run.out;
  return run.out;
}

const std::vector<std::string> kWindowOnly = {"libQt6Widgets.so", "libQt6Gui.so", "libxcb.so"};

TEST(LinkedLibraries, CommandLineProgramsLoadNothingOfTheWindow) {
  for (const std::string program : {"telvio-cli", "telvio-devsim"}) {
    const std::string libraries = LoadedLibraries(program);
    for (const std::string& library : kWindowOnly) {
      EXPECT_EQ(libraries.find(library), std::string::npos)
          << program << " loads " << library << ":\n" << libraries;
    }
  }
}

// The same check sees them where they are.
TEST(LinkedLibraries, TheWindowLoadsThem) {
  const std::string libraries = LoadedLibraries("telvio");
  for (const std::string& library : kWindowOnly) {
    EXPECT_NE(libraries.find(library), std::string::npos) << library << ":\n" << libraries;
  }
}

}  // namespace
