/*
 * Opening a line takes two steps: the name is checked as text alone, then handed to the opener for
 * its scheme. line_name_usable touches no device and no network, so a mistyped name can be refused
 * before anything is opened. open_line runs the same check first and relies on it afterwards,
 * taking the name apart again without testing the pieces. A name that fails the check is a usage
 * error, while a null line from an opener becomes unavailable or, for a replay, possibly
 * not_a_trace.
 */
#include "platform/host/lines/line_open.h"

#include "platform/host/lines/loopback.h"
#include "platform/host/lines/replay.h"
#include "platform/host/lines/rfc2217_line.h"
#include "platform/host/lines/serial_device.h"
#include "platform/host/lines/tcp_line.h"

namespace host {

namespace {

// HOST:PORT, with [v6-address]:PORT.
bool split_host_port(const std::string& where, std::string& host_name, std::string& port) {
  // The last colon parts host from port, so the colons of a bracketed address stay with the host:
  // [::1]:2217 gives ::1 and 2217.
  size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == where.size()) return false;
  host_name = where.substr(0, colon);
  port = where.substr(colon + 1);
  if (host_name.front() == '[' && host_name.back() == ']') {
    host_name = host_name.substr(1, host_name.size() - 2);
  }
  // Brackets with nothing in them pass the colon test, and are refused here.
  return !host_name.empty();
}

// A port as users write it for these lines: a number from 1 to 65535, in
// digits only (a service name, a sign or a space is no port).
bool is_port(const std::string& port) {
  if (port.empty()) return false;
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Tested at each digit so that a long run cannot overflow: value is at most 655359 when it
    // gets here.
    if (value > 65535) return false;
  }
  return value >= 1;
}

}  // namespace

bool line_name_usable(const std::string& name, std::string& why) {
  size_t scheme_end = name.find("://");
  if (scheme_end == std::string::npos) return true;  // a device path: only opening tells
  std::string scheme = name.substr(0, scheme_end);
  std::string where = name.substr(scheme_end + 3);
  std::string host_name, port;
  if (scheme == "loop") {
    if (where.empty()) return true;
    why = name + ": loop:// takes nothing after it";
    return false;
  }
  if (scheme == "replay") {
    if (!where.empty()) return true;
    why = name + ": expected replay://TRACE, a file --trace wrote";
    return false;
  }
  if (scheme != "socket" && scheme != "rfc2217") {
    why = name +
          ": unknown kind of line (use a device path, loop://, socket://HOST:PORT, "
          "rfc2217://HOST:PORT or replay://TRACE)";
    return false;
  }
  // Only socket and rfc2217 get this far, and both take the same HOST:PORT.
  if (!split_host_port(where, host_name, port)) {
    why = name + ": expected " + scheme + "://HOST:PORT";
    return false;
  }
  if (!is_port(port)) {
    why = name + ": the port must be a number from 1 to 65535";
    return false;
  }
  return true;
}

std::unique_ptr<host_line> open_line(const std::string& name, line_error& kind, std::string& error,
                                     const notice_sink& tell, double replay_speed) {
  kind = line_error::none;
  if (!line_name_usable(name, error)) {
    kind = line_error::usage;
    return nullptr;
  }
  std::unique_ptr<host_line> l;
  size_t scheme_end = name.find("://");
  if (scheme_end == std::string::npos) {
    l = open_serial_device(name, error, host_roots{}, tell);
  } else {
    std::string scheme = name.substr(0, scheme_end);
    std::string host_name, port;
    if (scheme == "loop") {
      l = open_loopback(error);
      if (!l) kind = line_error::unavailable;
      return l;
    }
    if (scheme == "replay") {
      bool not_a_trace = false;
      l = open_replay(name.substr(scheme_end + 3), replay_speed, error, not_a_trace, tell);
      if (!l) kind = not_a_trace ? line_error::not_a_trace : line_error::unavailable;
      return l;
    }
    // The result needs no test: line_name_usable has already accepted this same split.
    split_host_port(name.substr(scheme_end + 3), host_name, port);
    l = scheme == "socket" ? open_tcp_line(host_name, port, error, tell)
                           : open_rfc2217_line(host_name, port, error, tell);
  }
  if (!l) kind = line_error::unavailable;
  return l;
}

}  // namespace host
