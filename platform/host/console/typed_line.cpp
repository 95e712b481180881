#include "platform/host/console/typed_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace host {

namespace {

// The stream's state, its cookie: there is one stdin, and it lives as long.
struct typed_line {
  pc::machine* keyboard = nullptr;
  std::string unread;  // the part of a line that did not fit the stream's buffer
};
typed_line line_input;

void echo(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

// Reads and edits one line. Returns 1 with the line (ending in '\n'), 0 at
// the end of input, -1 when cancelled.
int edit_line(pc::machine& keyboard, std::string& line) {
  line.clear();
  for (;;) {
    uint16_t word;
    if (!keyboard.wait_key(word)) {
      if (keyboard.stop_requested()) return -1;
      return line.empty() ? 0 : 1;  // a last line without a line end still counts
    }
    uint8_t c = static_cast<uint8_t>(word & 0xFF);
    switch (c) {
      case 0x0D:
      case 0x0A:
        line += '\n';
        return 1;
      case 0x08:
        if (!line.empty()) {
          erase_last_character(line);
          echo("\b \b");
        }
        break;
      case 0x03:  // Ctrl+C
        return -1;
      case 0x04:  // Ctrl+D
        if (line.empty()) return 0;
        break;
      default:
        if (c >= 0x20 && c != 0x7F) {  // keys without a character, Esc and controls are not text
          line += static_cast<char>(c);
          char text[2] = {static_cast<char>(c), '\0'};
          echo(text);
        }
        break;
    }
  }
}

ssize_t read_console_line(void* cookie, char* buffer, size_t size) {
  auto* input = static_cast<typed_line*>(cookie);
  std::string& unread = input->unread;
  if (unread.empty()) {
    std::string line;
    int got = edit_line(*input->keyboard, line);
    if (got < 0) {
      errno = EINTR;
      return -1;
    }
    if (got == 0) return 0;
    unread = line;
  }
  size_t n = std::min(size, unread.size());
  memcpy(buffer, unread.data(), n);
  unread.erase(0, n);
  return static_cast<ssize_t>(n);
}

}  // namespace

void erase_last_character(std::string& line) {
  while (line.size() > 1 && (static_cast<uint8_t>(line.back()) & 0xC0) == 0x80) line.pop_back();
  if (!line.empty()) line.pop_back();
}

void install_typed_line_input(pc::machine& m) {
  cookie_io_functions_t functions{read_console_line, nullptr, nullptr, nullptr};
  line_input.keyboard = &m;
  if (FILE* typed = fopencookie(&line_input, "r", functions)) stdin = typed;
}

}  // namespace host
