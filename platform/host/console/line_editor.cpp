#include "platform/host/console/line_editor.h"

namespace host {

namespace {

constexpr uint8_t enter = 0x0D, line_feed = 0x0A, backspace = 0x08, ctrl_c = 0x03, ctrl_d = 0x04,
                  ctrl_u = 0x15, esc = 0x1B;
// The scan codes of the keys without a character that edit.
constexpr uint8_t up = 0x48, down = 0x50, left = 0x4B, right = 0x4D, home = 0x47, end = 0x4F,
                  del = 0x53;

bool continuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// How many bytes a UTF-8 character that begins with `lead` has; 1 for a byte
// that begins none.
size_t utf8_length(uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// A character is a byte that is no continuation byte and the continuation
// bytes after it (stray ones go with the byte before them), one column wide.
size_t next_character(const std::string& s, size_t at) {
  if (at < s.size()) ++at;
  while (at < s.size() && continuation(static_cast<uint8_t>(s[at]))) ++at;
  return at;
}

size_t previous_character(const std::string& s, size_t at) {
  if (at > 0) --at;
  while (at > 0 && continuation(static_cast<uint8_t>(s[at]))) --at;
  return at;
}

size_t columns(const std::string& s, size_t from, size_t to) {
  size_t n = 0;
  for (size_t at = from; at < to; at = next_character(s, at)) ++n;
  return n;
}

}  // namespace

void erase_last_character(std::string& line) {
  line.erase(previous_character(line, line.size()));
}

void line_editor::start() {
  text_.clear();
  pending_.clear();
  cursor_ = 0;
  walk_ = history_.size();
  draft_.clear();
}

line_editor::result line_editor::feed(uint16_t word) {
  uint8_t c = static_cast<uint8_t>(word & 0xFF);
  uint8_t scan = static_cast<uint8_t>(word >> 8);
  if (c >= 0x80) {
    add_byte(c);
    return result::more;
  }
  insert_pending();  // a character cut short by another key is kept as typed
  if (c == enter || (c == line_feed && rules_.line_feed_ends)) {
    ended_by_ = c;
    if (rules_.editing) remember(text_);
    return result::done;
  }
  if (c == ctrl_c || (c == esc && rules_.esc_cancels)) return result::cancelled;
  if (c == ctrl_d && rules_.ctrl_d_ends && text_.empty()) return result::ended;
  if (c == backspace) {
    if (cursor_ > 0) erase_before_cursor();
    return result::more;
  }
  if (c >= 0x20 && c != 0x7F) {  // Esc, the other controls and DEL are not text
    add_byte(c);
    return result::more;
  }
  if (!rules_.editing) return result::more;
  if (c == ctrl_u) {
    replace_from(0, text_.substr(cursor_), 0);
  } else if (c == 0) {
    switch (scan) {
      case left:
        move_left();
        break;
      case right:
        move_right();
        break;
      case home:
        show_(std::string(columns(text_, 0, cursor_), '\b'));
        cursor_ = 0;
        break;
      case end:
        replace_from(cursor_, text_.substr(cursor_), text_.size() - cursor_);
        break;
      case del:
        erase_at_cursor();
        break;
      case up:
        walk_history(-1);
        break;
      case down:
        walk_history(1);
        break;
      default:
        break;
    }
  }
  return result::more;
}

void line_editor::wipe() {
  pending_.clear();
  replace_from(0, "", 0);
  text_.clear();
}

void line_editor::add_byte(uint8_t b) {
  if (!pending_.empty() && !continuation(b)) insert_pending();
  if (pending_.empty() && rules_.longest && text_.size() + utf8_length(b) > rules_.longest) return;
  pending_ += static_cast<char>(b);
  if (pending_.size() >= utf8_length(static_cast<uint8_t>(pending_[0]))) insert_pending();
}

void line_editor::insert_pending() {
  if (pending_.empty()) return;
  std::string tail = pending_ + text_.substr(cursor_);
  size_t length = pending_.size();
  pending_.clear();
  replace_from(cursor_, tail, length);
}

void line_editor::erase_before_cursor() {
  size_t from = previous_character(text_, cursor_);
  replace_from(from, text_.substr(cursor_), 0);
}

void line_editor::erase_at_cursor() {
  if (cursor_ == text_.size()) return;
  replace_from(cursor_, text_.substr(next_character(text_, cursor_)), 0);
}

void line_editor::move_left() {
  if (cursor_ == 0) return;
  cursor_ = previous_character(text_, cursor_);
  show_("\b");
}

void line_editor::move_right() {
  if (cursor_ == text_.size()) return;
  size_t next = next_character(text_, cursor_);
  show_(text_.substr(cursor_, next - cursor_));
  cursor_ = next;
}

void line_editor::walk_history(int step) {
  if (step < 0 && walk_ == 0) return;
  if (step > 0 && walk_ == history_.size()) return;
  if (walk_ == history_.size()) draft_ = text_;
  walk_ = step < 0 ? walk_ - 1 : walk_ + 1;
  const std::string& shown = walk_ == history_.size() ? draft_ : history_[walk_];
  std::string line = shown;  // draft_ may be what is replaced
  replace_from(0, line, line.size());
}

void line_editor::replace_from(size_t from, const std::string& tail, size_t cursor) {
  // Back to `from`, the new tail over the old, blanks where the old was
  // longer, and back to the new cursor.
  size_t back = columns(text_, from, cursor_);
  size_t old_columns = columns(text_, from, text_.size());
  text_.replace(from, std::string::npos, tail);
  cursor_ = from + cursor;
  size_t new_columns = columns(text_, from, text_.size());
  size_t blanks = old_columns > new_columns ? old_columns - new_columns : 0;
  size_t return_columns = new_columns + blanks - columns(text_, from, cursor_);
  std::string shown(back, '\b');
  shown += tail;
  shown.append(blanks, ' ');
  shown.append(return_columns, '\b');
  if (!shown.empty()) show_(shown);
}

void line_editor::remember(const std::string& line) {
  if (line.empty() || (!history_.empty() && history_.back() == line)) return;
  if (history_.size() == history_size) history_.pop_front();
  history_.push_back(line);
}

}  // namespace host
