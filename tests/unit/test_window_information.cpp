// telvio --help and --version: they print and exit without a display, as telvio-cli's do.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/DevSim.h"

namespace {

using namespace std::chrono_literals;

TEST(WindowInformation, HelpAndVersionPrintAndExitWithoutADisplay) {
  // No display of any kind: the window could not open, and must not be asked to.
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    unsetenv(variable);
  }
  const std::string telvio = TELVIO_BIN_DIR "/telvio";
  const struct {
    std::vector<std::string> args;
    const char* starts;
  } cases[] = {
      {{"--version"}, "telvio " TELVIO_VERSION "\n"},
      {{"-V"}, "telvio " TELVIO_VERSION "\n"},
      {{"--help"}, "Usage: telvio [-Soft]\n"},
      {{"-h"}, "Usage: telvio [-Soft]\n"},
  };
  for (const auto& c : cases) {
    const auto run = testsupport::RunProgramToEnd(telvio, c.args, 20s);
    EXPECT_EQ(run.exitCode, 0) << c.args[0] << ": " << run.err;
    EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << c.args[0] << ": " << run.out;
    EXPECT_EQ(run.err, "") << c.args[0];
  }
  // Anything else opens the window, which without a display fails instead of printing help.
  const auto window = testsupport::RunProgramToEnd(telvio, {"--help", "--version"}, 20s);
  EXPECT_NE(window.exitCode, 0);
  EXPECT_EQ(window.out.find("Usage:"), std::string::npos);
}

}  // namespace
