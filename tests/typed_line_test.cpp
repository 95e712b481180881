// Editing a line typed at the console (the program's line input and the
// menu's prompts share it).
#include "platform/host/console/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/console/key_decoder.h"

namespace {

// Each case is one call on its own string. A byte of the form 10xxxxxx belongs to the byte before
// it, so one erase cuts back to the first byte that is not of that form: from a\xe2\x82\xac it
// takes three bytes and leaves a. An empty line must come back empty.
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

namespace {

// A terminal's line as the editor's output leaves it: Backspace moves left,
// a character takes its column (a UTF-8 character one column).
class screen_line {
 public:
  // Backspace only moves the column and leaves the cell as it is, so a removed character stays
  // visible until something is written over it. After ab, Backspace and X the cells read aX; after
  // ab and Backspace alone they still read ab.
  void show(const std::string& text) {
    for (char ch : text) {
      auto b = static_cast<uint8_t>(ch);
      if (b == '\b') {
        if (column_ > 0) --column_;
      } else if ((b & 0xC0) == 0x80 && column_ > 0) {
        // A continuation byte joins the cell just left of the column and does not move it: e2
        // opens a cell, 82 and ac are added to it, and the whole € takes one column.
        cells_[column_ - 1] += ch;
      } else {
        // The column is at most the number of cells, since it moves right only past a cell that
        // exists, so one new cell is enough.
        if (column_ == cells_.size()) cells_.emplace_back();
        cells_[column_++] = std::string(1, ch);
      }
    }
  }
  std::string text() const {
    std::string all;
    for (const std::string& c : cells_) all += c;
    // Cells blanked by an erase count as nothing, so trailing spaces are cut. With no other
    // character find_last_not_of gives npos, npos + 1 wraps to 0 and the result is empty. A case
    // whose line ends in a typed space would not match the editor's text.
    return all.substr(0, all.find_last_not_of(' ') + 1);
  }
  void clear() { cells_.clear(), column_ = 0; }

 private:
  std::vector<std::string> cells_;
  size_t column_ = 0;
};

std::vector<uint16_t> keystrokes(const std::string& typed) {
  host::key_decoder d;
  pc::clock::time_point t{};
  d.feed(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), t);
  // Moves the decoder's time on by esc_timeout so that an Esc with nothing after it, as in a\033,
  // comes out as a key; all the bytes were fed at the one instant t.
  d.expire(t + host::key_decoder::esc_timeout);
  std::vector<uint16_t> words;
  for (uint16_t w; d.pop(w);) words.push_back(w);
  return words;
}

const std::string left = "\033[D", right = "\033[C", up = "\033[A", down = "\033[B",
                  home = "\033[H", end = "\033[F", del = "\033[3~";
using rules = host::line_editor::rules;
const rules line_mode{.line_feed_ends = true, .editing = true};
const rules file_name{.line_feed_ends = true, .ctrl_d_ends = true};
const rules console_prompt{.esc_cancels = true};

// Each line's end: "=text" for a line entered, "cancelled", "ended".
TEST(line_editor, edits_and_walks_the_lines_as_each_use_asks) {
  const struct {
    const char* what;
    rules r;
    std::string typed;
    std::vector<std::string> ends;
  } cases[] = {
      {"typed", line_mode, "abc\r", {"=abc"}},
      {"insert after Left", line_mode, "abc" + left + left + "X\r", {"=aXbc"}},
      {"Home and End", line_mode, "abc" + home + "X" + end + "Y\r", {"=XabcY"}},
      {"Backspace mid-line", line_mode, "abc" + left + "\x7f\r", {"=ac"}},
      {"Delete", line_mode, "abc" + left + left + del + "\r", {"=ac"}},
      {"Delete at the end", line_mode, "ab" + del + "\r", {"=ab"}},
      {"Ctrl+U takes what is before the cursor", line_mode, "abc" + left + "\x15\r", {"=c"}},
      {"Left at the start, Right at the end",
       line_mode,
       "a" + left + left + "X" + right + right + "Y\r",
       {"=XaY"}},
      {"a UTF-8 character is one",
       line_mode,
       "h\xc3\xa9llo" + left + left + left + "\x7f\r",
       {"=hllo"}},
      {"UTF-8 inserted mid-line",
       line_mode,
       "ab" + left + "\xe2\x82\xac" + left + "_\r",
       {"=a_\xe2\x82\xac"
        "b"}},
      {"Ctrl+J ends too", line_mode, "ab\n", {"=ab"}},
      {"Ctrl+C", line_mode, "ab\x03", {"cancelled"}},
      {"Up walks back, and no further than the first",
       line_mode,
       "one\rtwo\r" + up + up + up + "\r",
       {"=one", "=two", "=one"}},
      {"Down comes back to the line being typed",
       line_mode,
       "one\rdr" + up + down + "aft\r",
       {"=one", "=draft"}},
      {"a line walked to is edited",
       line_mode,
       "one\r" + up + "s\r" + up + up + "\r",
       {"=one", "=ones", "=one"}},
      {"the same line twice, and an empty one, are kept once",
       line_mode,
       "a\ra\r\r" + up + up + "\r",
       {"=a", "=a", "=", "=a"}},
      {"a longer line walked to a shorter",
       line_mode,
       "x\rlonger\r" + up + up + "\r",
       {"=x", "=longer", "=x"}},
      // The program's file-name input and the console's prompts: no cursor keys.
      {"file name: arrows are no text", file_name, "ab" + left + up + "c\r", {"=abc"}},
      {"file name: Ctrl+D on an empty line ends the input", file_name, "\x04", {"ended"}},
      {"file name: Ctrl+D within a line is nothing",
       file_name,
       "a\x04"
       "b\n",
       {"=ab"}},
      {"file name: Esc is no text", file_name, "a\033\r", {"=a"}},
      {"prompt: Esc cancels", console_prompt, "a\033", {"cancelled"}},
      {"prompt: Ctrl+J is nothing", console_prompt, "a\nb\r", {"=ab"}},
      {"prompt: Backspace past the start",
       console_prompt,
       "a\x7f\x7f"
       "b\r",
       {"=b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_line screen;
    // One editor serves all the lines of a case, since Up must find the lines entered before. It
    // writes through a reference to screen, which is declared first and so outlives it.
    host::line_editor editor(c.r, [&](const std::string& text) { screen.show(text); });
    editor.start();
    std::vector<std::string> ends;
    for (uint16_t w : keystrokes(c.typed)) {
      switch (editor.feed(w)) {
        case host::line_editor::result::more:
          // Checked after each key that leaves the line open, so a redraw that goes wrong midway
          // fails at that key even if the text entered in the end is right.
          EXPECT_EQ(screen.text(), editor.text()) << std::hex << w;
          continue;
        case host::line_editor::result::done:
          ends.push_back("=" + editor.text());
          break;
        case host::line_editor::result::cancelled:
          ends.push_back("cancelled");
          break;
        case host::line_editor::result::ended:
          ends.push_back("ended");
          break;
      }
      // The screen is emptied together with the new start, or the next comparison would still see
      // the old line's cells. The finished text had to be read before this.
      screen.clear();
      editor.start();
    }
    EXPECT_EQ(ends, c.ends);
  }
}

}  // namespace
