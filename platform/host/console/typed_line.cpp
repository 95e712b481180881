#include "platform/host/console/typed_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/console/line_editor.h"

namespace host {

namespace {

// The stream's state, its cookie: there is one stdin, and it lives as long.
struct typed_line {
  pc::machine* keyboard = nullptr;
  std::function<void(bool)> reading;
  std::string unread;  // the part of a line that did not fit the stream's buffer
};
typed_line line_input;

void echo(const std::string& text) {
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

// Reads and edits one line. Returns 1 with the line (ending in '\n'), 0 at
// the end of input, -1 when cancelled.
int edit_line(typed_line& input, std::string& line) {
  line_editor editor({.line_feed_ends = true, .ctrl_d_ends = true}, echo);
  editor.start();
  if (input.reading) input.reading(true);
  int got = -1;
  for (;;) {
    uint16_t word;
    if (!input.keyboard->wait_key(word)) {
      line = editor.text();
      // A last line without a line end still counts.
      if (!input.keyboard->stop_requested()) got = line.empty() ? 0 : 1;
      break;
    }
    line_editor::result r = editor.feed(word);
    if (r == line_editor::result::more) continue;
    if (r == line_editor::result::done) {
      line = editor.text() + '\n';
      got = 1;
    } else if (r == line_editor::result::ended) {
      got = 0;
    }
    break;
  }
  if (input.reading) input.reading(false);
  return got;
}

ssize_t read_console_line(void* cookie, char* buffer, size_t size) {
  auto* input = static_cast<typed_line*>(cookie);
  std::string& unread = input->unread;
  if (unread.empty()) {
    std::string line;
    int got = edit_line(*input, line);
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

void install_typed_line_input(pc::machine& m, std::function<void(bool reading)> reading) {
  cookie_io_functions_t functions{read_console_line, nullptr, nullptr, nullptr};
  line_input.keyboard = &m;
  line_input.reading = std::move(reading);
  if (FILE* typed = fopencookie(&line_input, "r", functions)) stdin = typed;
}

}  // namespace host
