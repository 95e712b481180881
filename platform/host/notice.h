// One-line notices on stderr: how the host side tells the user of what the
// program cannot (a line lost and back, a setting a device does not take).
// The program's own output goes to stdout.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace host {

// Prints "serterm: " and the formatted text as one line on stderr.
[[gnu::format(printf, 1, 2)]] inline void notice(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  fprintf(stderr, "serterm: %s\n", text);
}

// "NAME: line is back", with how many bytes sent while it was gone were lost.
inline void notice_line_back(const char* name, size_t lost) {
  if (lost == 0) {
    notice("%s: line is back", name);
  } else {
    notice("%s: line is back; %zu %s sent while it was gone %s lost", name, lost,
           lost == 1 ? "byte" : "bytes", lost == 1 ? "was" : "were");
  }
}

}  // namespace host
