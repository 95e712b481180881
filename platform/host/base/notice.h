// One-line notices on stderr: how the host side tells the user of what the
// program cannot (a line lost and back, a setting a device does not take).
// The program's own output goes to stdout.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/host/base/printable.h"

namespace host {

// Where a line's notices go: one line of text each ("NAME: line lost; ...").
using notice_sink = std::function<void(const std::string& text)>;

// Shows "serterm: TEXT", with the control characters of names and texts
// from elsewhere in it escaped: on stderr, or where the notices were routed
// to. On a terminal it is kept within the terminal's width, broken between
// words.
void emit_notice(const std::string& text);
// The columns a notice may take: the width of the terminal stderr is, 80
// when it does not say; 0 (any) when stderr is no terminal, for a script's
// log that greps a notice by its line.
size_t notice_width();
// `line` broken into lines of at most `width` characters (0: any), between
// words where it can, each after the first indented.
std::string fit_to_width(const std::string& line, size_t width);
// Where the notices go from now on (the screen, when it is the terminal
// stderr is: so that they come in order with what the screen shows, on a
// line of their own); an empty route is stderr again.
void route_notices(std::function<void(const std::string& line)> route);

// From now on each notice is shown in the colour of SGR parameters `sgr`
// ("1" bold, "38;5;208" colour 208), reset after it; empty: plain.
void colour_notices(std::string sgr);
// The SGR the notices get of `asked` (--color): none when NO_COLOR is set
// and not empty (`no_color`, nullptr when unset) or the console is no terminal.
inline std::string notice_colour(const std::string& asked, const char* no_color, bool terminal) {
  return no_color && *no_color ? "" : terminal ? asked : "";
}

// The user's. Every line the program opens is handed this one.
inline notice_sink stderr_notices() {
  return [](const std::string& text) { emit_notice(text); };
}

// The text of a notice, formatted as printf does.
[[gnu::format(printf, 1, 2)]] inline std::string notice_text(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// A notice of the host's own (a capture that cannot be written, a full
// keyboard buffer), on stderr as the lines' are.
[[gnu::format(printf, 1, 2)]] inline void notice(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  emit_notice(text);
}

// What a notice that the line is back adds when bytes sent meanwhile were
// lost: "; 95 bytes sent while it was gone were lost", or nothing.
inline std::string lost_words(size_t lost) {
  if (lost == 0) return "";
  return "; " + std::to_string(lost) + (lost == 1 ? " byte" : " bytes") +
         " sent while it was gone " + (lost == 1 ? "was" : "were") + " lost";
}

// "NAME: line is back", with how many bytes sent while it was gone were lost.
inline std::string line_back_text(const std::string& name, size_t lost) {
  return name + ": line is back" + lost_words(lost);
}

}  // namespace host
