// Outside text in an error line: cut at 64 bytes, never inside a character; control
// characters as '?'.
#include <gtest/gtest.h>

#include <string>

#include "core/text/Printable.h"

namespace {

TEST(Printable, ControlCharactersAndLengthCut) {
  const std::string ab64(64, 'a');
  const std::string e3 = "\xE2\x82\xAC";  // one three-byte character
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"10.0.0.1", "10.0.0.1"},
      {std::string("a\x1b[2J\nb\x7f\t", 9), "a?[2J?b??"},
      {std::string("a\0b", 3), "a?b"},
      {ab64 + "b", ab64},
      {std::string(62, 'a') + e3, std::string(62, 'a')},  // not the first two bytes of it
      {std::string(61, 'a') + e3 + "b", std::string(61, 'a') + e3},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // bytes above 0x7F stay
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.in;
}

}  // namespace
