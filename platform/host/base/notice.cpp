#include "platform/host/base/notice.h"

#include <utility>

namespace host {

namespace {

std::function<void(const std::string&)>& notice_route() {
  static std::function<void(const std::string&)> route;
  return route;
}

}  // namespace

void emit_notice(const std::string& text) {
  std::string line = "serterm: " + printable(text);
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
