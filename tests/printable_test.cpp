// Text from elsewhere, shown on the user's terminal: never obeyed.
#include "platform/host/base/printable.h"

#include "platform/host/base/notice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Multi-byte text is kept only when it is well-formed UTF-8 and no control character. Cut,
// overlong and surrogate sequences are escaped byte by byte.
TEST(printable, escapes_what_a_terminal_would_act_on_and_keeps_the_rest) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"ModemManager", "ModemManager"},
      {"\x1b]52;c;aGk=\x07", "\\x1b]52;c;aGk=\\x07"},             // a clipboard write
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},  // a title, a clear
      {"tab\tnl\ncr\rdel\x7f", "tab\\x09nl\\x0acr\\x0ddel\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\xc2\\x9b31m"},  // CSI as UTF-8 U+009B
      {"lone \x9b and \xff", "lone \\x9b and \\xff"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8c"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"back\\slash", "back\\slash"},
      {std::string("nul\0here", 8), "nul\\x00here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::printable(c.text), c.shown) << c.shown;
    // The escaped form must pass through unchanged, so text may go through printable twice. This
    // is why a backslash is not escaped itself: otherwise \x1b would turn into \\x1b on the second
    // pass.
    EXPECT_EQ(host::printable(c.shown), c.shown) << "escaped twice: " << c.shown;
  }
}

// A notice kept within a width: broken between words, what follows the
// first line indented; a word longer than a line broken where it ends, and
// never inside a character.
TEST(fit_to_width, breaks_between_words_and_a_long_word_where_the_line_ends) {
  const struct {
    std::string line;
    size_t width;
    std::string fitted;
  } cases[] = {
      {"serterm: short", 80, "serterm: short"},
      {"serterm: short", 0, "serterm: short"},  // any width
      {"serterm: exactly", 16, "serterm: exactly"},
      {"serterm: one two three four five six", 24, "serterm: one two three\n  four five six"},
      {"serterm: one two  three", 21, "serterm: one two\n  three"},  // spaces at the break go
      {"serterm: /a/very/long/path/with/no/space/in/it", 24,
       "serterm:\n  /a/very/long/path/with\n  /no/space/in/it"},
      {"serterm: \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 11,
       "serterm:\n\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
      {"ab cd", 2, "ab\ncd"},  // too narrow to indent
      {"abcde", 2, "ab\ncd\ne"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::fit_to_width(c.line, c.width), c.fitted) << c.line << " in " << c.width;
  }
}

}  // namespace
