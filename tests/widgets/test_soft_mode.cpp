// The application object's one command-line switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/app/CommandLine.h"

namespace {

TEST(SoftMode, OnlyTheExactSingleArgument) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    bool soft;
  };
  const std::vector<Case> cases = {
      {{}, false},          {{"-Soft"}, true},    {{"-soft"}, false},  {{"-SOFT"}, false},
      {{"/Soft"}, false},   {{"-Soft "}, false},  {{" -Soft"}, false}, {{"-Soft", "x"}, false},
      {{"-Soft x"}, false}, {{"-Softer"}, false}, {{""}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"telvio"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string("[") + a + "]";
    EXPECT_EQ(ReadSoftMode(static_cast<int>(argv.size()), argv.data()), c.soft) << shown;
  }
}

TEST(SoftMode, NoProgramNameIsOff) {
  EXPECT_FALSE(ReadSoftMode(0, nullptr));
  const char* argv[] = {"telvio", nullptr};
  EXPECT_FALSE(ReadSoftMode(2, argv));
}

}  // namespace
