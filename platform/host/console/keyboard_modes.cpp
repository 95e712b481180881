#include "platform/host/console/keyboard_modes.h"

namespace host {

namespace {

// The program's keys that open its file-name prompts: Up and Down arrows.
constexpr uint16_t capture_key = 0x4800, send_key = 0x5000;

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool parse_key_mode(const std::string& word, key_mode& out) {
  if (word == "pc") return out = key_mode::pc, true;
  if (word == "vt") return out = key_mode::vt, true;
  return false;
}

bool parse_input_mode(const std::string& word, input_mode& out) {
  if (word == "normal") return out = input_mode::normal, true;
  if (word == "line") return out = input_mode::line, true;
  if (word == "hex") return out = input_mode::hex, true;
  return false;
}

const char* input_mode_name(input_mode m) {
  switch (m) {
    case input_mode::line:
      return "line";
    case input_mode::hex:
      return "hex";
    case input_mode::normal:
      break;
  }
  return "normal";
}

keyboard_modes::keyboard_modes(outlets o)
    : out_(std::move(o)),
      line_({.line_feed_ends = true, .editing = true, .longest = longest_line},
            [this](const std::string& text) { out_.show(text); }) {
  line_.start();
}

void keyboard_modes::set_input(input_mode m) {
  if (input_ == input_mode::line) {
    line_.wipe();  // a line not sent is dropped
    line_.start();
  }
  if (high_nibble_ >= 0) {
    high_nibble_ = -1;  // half a byte is no byte
    out_.bell();
  }
  input_ = m;
}

// The program's prompt is open, or a key that opens it waits in its queue:
// what is typed meanwhile is the file name, as the program's keys always were.
bool keyboard_modes::keys_are_programs() {
  if (program_reading_) return true;
  if (prompt_key_given_ && !out_.program_keys_waiting()) prompt_key_given_ = false;
  return prompt_key_given_;
}

bool keyboard_modes::take(uint16_t word, const std::string& bytes) {
  if (keys_are_programs()) return false;
  uint8_t c = static_cast<uint8_t>(word & 0xFF);
  switch (input_) {
    case input_mode::line:
      if (word != 0) line_key(word);
      return true;
    case input_mode::hex:
      if (c == ctrl_c) {
        send("\x03");
      } else if (word != 0) {
        hex_key(c);
      }
      return true;
    case input_mode::normal:
      break;
  }
  if (keys_ == key_mode::vt) {
    send(bytes.empty() && c ? std::string(1, static_cast<char>(c)) : bytes);
    return true;
  }
  if (c == ctrl_c) {  // past whatever waits for the program, as the far end's stop key
    send("\x03");
    return true;
  }
  return false;
}

bool keyboard_modes::take_literal(uint16_t word, const std::string& bytes) {
  if (keys_are_programs() || (keys_ == key_mode::pc && input_ == input_mode::normal)) return false;
  send(bytes.empty() ? std::string(1, static_cast<char>(word & 0xFF)) : bytes);
  return true;
}

void keyboard_modes::given_to_program(uint16_t word) {
  if (word == capture_key || word == send_key) prompt_key_given_ = true;
}

void keyboard_modes::program_reading(bool on) {
  program_reading_ = on;
  if (!on) prompt_key_given_ = false;
}

void keyboard_modes::send(const std::string& bytes) {
  if (bytes.empty()) return;
  bool sent = out_.send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!sent && !dropping_) out_.bell();
  dropping_ = !sent;
}

void keyboard_modes::line_key(uint16_t word) {
  switch (line_.feed(word)) {
    case line_editor::result::more:
      return;
    case line_editor::result::done: {
      // Off the screen: what goes out shows as the far end (or -e) echoes it.
      std::string sent = line_.text() + static_cast<char>(line_.ended_by());
      line_.wipe();
      send(sent);
      break;
    }
    case line_editor::result::cancelled:
    case line_editor::result::ended:
      line_.wipe();
      send("\x03");
      break;
  }
  line_.start();
}

void keyboard_modes::hex_key(uint8_t c) {
  if (c == ' ') return;
  int v = hex_value(c);
  if (v < 0) return out_.bell();
  if (high_nibble_ < 0) {
    high_nibble_ = v;
    return;
  }
  std::string byte(1, static_cast<char>(high_nibble_ << 4 | v));
  high_nibble_ = -1;
  send(byte);
}

}  // namespace host
