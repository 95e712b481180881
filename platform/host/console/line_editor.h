// The one line editor of the console: a line typed as PC keystroke words,
// shown as it is edited. The program's file-name input, the console's own
// prompts and the line input mode are each this editor with their rules,
// so Backspace and UTF-8 mean the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace host {

class line_editor {
 public:
  enum class result : uint8_t {
    more,       // the line goes on
    done,       // Enter: text() is the line
    cancelled,  // Ctrl+C (or Esc, where the rules say so)
    ended,      // Ctrl+D on an empty line, where the rules say so: no more input
  };
  struct rules {
    bool line_feed_ends = false;  // Ctrl+J ends a line as Enter does
    bool esc_cancels = false;
    bool ctrl_d_ends = false;
    // Left/Right, Home/End, Delete, Ctrl+U (the line before the cursor goes)
    // and Up/Down through the lines ended before.
    bool editing = false;
    size_t longest = 0;  // bytes a line may have; what comes past is dropped (0: no bound)
  };
  // What is to be shown of the edits, in the order made.
  using shower = std::function<void(const std::string&)>;
  // The lines kept for Up and Down; the oldest goes first.
  static constexpr size_t history_size = 256;

  line_editor(rules r, shower show) : rules_(r), show_(std::move(show)) {}

  // A new, empty line.
  void start();
  result feed(uint16_t word);
  const std::string& text() const { return text_; }
  // The character that ended the line: CR, or LF where that ends lines.
  uint8_t ended_by() const { return ended_by_; }
  // Takes the line back off the screen, the cursor where the line began.
  void wipe();

 private:
  void add_byte(uint8_t b);
  void insert_pending();
  void erase_before_cursor();
  void erase_at_cursor();
  void move_left();
  void move_right();
  void walk_history(int step);
  // The edit that replaces text_[from, end) by `tail` with the cursor `cursor`
  // bytes into it, shown from the screen's cursor (at cursor_).
  void replace_from(size_t from, const std::string& tail, size_t cursor);
  void remember(const std::string& line);

  rules rules_;
  shower show_;
  std::string text_;
  size_t cursor_ = 0;    // a byte offset, on a character's first byte
  std::string pending_;  // the first bytes of a UTF-8 character, not yet whole
  uint8_t ended_by_ = '\r';
  std::deque<std::string> history_;
  size_t walk_ = 0;    // which line Up and Down show: history_.size() is the new one
  std::string draft_;  // the new line, while an older one is shown
};

// Backspace at the end of a line: the last character goes, all of its UTF-8
// bytes. Nothing when the line is empty.
void erase_last_character(std::string& line);

}  // namespace host
