#include "platform/host/base/notice.h"

#include <utility>

namespace host {

namespace {

std::function<void(const std::string&)>& notice_route() {
  static std::function<void(const std::string&)> route;
  return route;
}

std::string& notice_sgr() {
  static std::string sgr;
  return sgr;
}

}  // namespace

void colour_notices(std::string sgr) {
  notice_sgr() = std::move(sgr);
}

void emit_notice(const std::string& text) {
  std::string line = "serterm: " + printable(text);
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
