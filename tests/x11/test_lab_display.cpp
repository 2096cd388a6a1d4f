// The window of a program started in telvio-lab shows on the display of the desktop that
// started the lab: the private X server's socket file crosses into the lab's namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/DevSim.h"

namespace {

using namespace std::chrono_literals;

TEST(LabDisplay, TheWindowStartedInTheLabShowsOnTheCallersDisplay) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  // telvio is left running on purpose: the lab ends it with itself.
  const std::string script =
      "\"$0\" & until xwininfo -name Telvio >/dev/null 2>&1; do kill -0 $! || exit 9; "
      "sleep 0.1; done; echo shown";
  const auto run = testsupport::RunProgramToEnd(
      TELVIO_BIN_DIR "/telvio-lab",
      {"--count", "1", "--", "/bin/sh", "-c", script, TELVIO_BIN_DIR "/telvio"}, 90s);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "shown\n") << run.err;
}

}  // namespace
