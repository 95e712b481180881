// One-line notices on stderr, the only channel the host side speaks on.
#pragma once

#include <cstdarg>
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

}  // namespace host
