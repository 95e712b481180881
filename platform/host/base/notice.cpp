#include "platform/host/base/notice.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace host {

namespace {

std::function<void(const std::string&)>& notice_route() {
  static std::function<void(const std::string&)> route;
  return route;
}

// A character's first byte: what takes a column (a UTF-8 sequence's
// continuation bytes take none).
bool starts_character(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

std::string& notice_sgr() {
  static std::string sgr;
  return sgr;
}

}  // namespace

size_t notice_width() {
  if (!isatty(STDERR_FILENO)) return 0;
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return 80;
  return ws.ws_col;
}

std::string fit_to_width(const std::string& line, size_t width) {
  // What follows the first line is indented, so that it reads as the same
  // notice; on a terminal too narrow for that, it is not.
  const std::string_view indent = width > 20 ? "  " : "";
  std::string out;
  size_t start = 0;
  while (start < line.size()) {
    const size_t room = out.empty() ? width : width - indent.size();
    // The end of what fits, and the last space before it.
    size_t end = start, columns = 0, space = std::string::npos;
    for (; end < line.size(); ++end) {
      if (!starts_character(line[end])) continue;
      if (columns == room) break;
      if (line[end] == ' ' && end > start) space = end;
      ++columns;
    }
    if (width == 0 || end == line.size()) {
      out += line.substr(start);
      break;
    }
    // A word longer than the line is broken where the line ends.
    const bool at_space = line[end] == ' ';
    if (!at_space && space != std::string::npos) end = space;
    out += line.substr(start, end - start);
    while (out.back() == ' ') out.pop_back();
    start = end;
    while (start < line.size() && line[start] == ' ') ++start;
    if (start < line.size()) {
      out += '\n';
      out += indent;
    }
  }
  return out;
}

void colour_notices(std::string sgr) {
  notice_sgr() = std::move(sgr);
}

void emit_notice(const std::string& text) {
  std::string line = fit_to_width("serterm: " + printable(text), notice_width());
  if (!notice_sgr().empty()) line = "\x1b[" + notice_sgr() + "m" + line + "\x1b[0m";
  if (notice_route()) {
    notice_route()(line);
  } else {
    fprintf(stderr, "%s\n", line.c_str());
  }
}

void route_notices(std::function<void(const std::string& line)> route) {
  notice_route() = std::move(route);
}

}  // namespace host
