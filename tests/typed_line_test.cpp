// Editing a line typed at the console (the program's line input and the
// menu's prompts share it).
#include "platform/host/console/line_editor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(typed_line, backspace_takes_the_last_character_with_all_of_its_bytes) {
  const struct {
    std::string typed, left;
  } cases[] = {
      {"", ""},
      {"a", ""},
      {"ab", "a"},
      {"a\xc3\xa9", "a"},        // é: two bytes
      {"a\xe2\x82\xac", "a"},    // €: three
      {"\xf0\x9f\x98\x80", ""},  // an emoji: four
      {"\xc3\xa9\xc3\xa9", "\xc3\xa9"},
      {"a\x80\x80", ""},  // stray continuation bytes go with the byte before them
  };
  for (const auto& c : cases) {
    std::string line = c.typed;
    host::erase_last_character(line);
    EXPECT_EQ(line, c.left) << c.typed;
  }
}

}  // namespace
