// One-line notices on stderr: how the host side tells the user of what the
// program cannot (a line lost and back, a setting a device does not take).
// The program's own output goes to stdout.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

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
// What a notice that the line is back adds when bytes sent meanwhile were
// lost: "; 95 bytes sent while it was gone were lost", or nothing.
inline std::string lost_words(size_t lost) {
  if (lost == 0) return "";
  return "; " + std::to_string(lost) + (lost == 1 ? " byte" : " bytes") +
         " sent while it was gone " + (lost == 1 ? "was" : "were") + " lost";
}

inline void notice_line_back(const char* name, size_t lost) {
  notice("%s: line is back%s", name, lost_words(lost).c_str());
}

}  // namespace host
