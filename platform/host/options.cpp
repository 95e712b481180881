#include "platform/host/options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

bool whole_number(const char* text, uint64_t& value) {
  if (!*text || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno || *end) return false;
  value = v;
  return true;
}

bool decimal(const char* text, double& value) {
  if (!*text || !(std::isdigit(static_cast<unsigned char>(*text)) || *text == '.')) return false;
  errno = 0;
  char* end = nullptr;
  double v = strtod(text, &end);
  if (errno || *end || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// The value of an option: "--baud=9600", "-b9600", or the next argument.
bool option_value(const char* arg, const char* long_name, const char* short_name, int argc,
                  char* argv[], int& i, const char*& value, bool& missing) {
  size_t long_len = strlen(long_name);
  if (!strncmp(arg, long_name, long_len) && (arg[long_len] == '=' || arg[long_len] == '\0')) {
    if (arg[long_len] == '=') {
      value = arg + long_len + 1;
      return true;
    }
  } else if (short_name && !strncmp(arg, short_name, 2)) {
    if (arg[2]) {
      value = arg + 2;
      return true;
    }
  } else {
    return false;
  }
  missing = i + 1 >= argc;
  value = missing ? nullptr : argv[++i];
  return true;
}

}  // namespace

parsed parse_options(int argc, char* argv[], options& out, std::string& problem) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_done && arg[0] == '-' && arg[1] != '\0') {
      if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) return parsed::help;
      if (!strcmp(arg, "--version") || !strcmp(arg, "-V")) return parsed::version;
      if (!strcmp(arg, "--list") || !strcmp(arg, "-l")) return parsed::list;
      if (!strcmp(arg, "--")) {
        options_done = true;
        continue;
      }
      const char* value = nullptr;
      bool missing = false;
      if (option_value(arg, "--baud", "-b", argc, argv, i, value, missing)) {
        uint64_t rate = 0;
        if (missing) {
          problem = "-b needs a RATE in baud";
          return parsed::bad;
        }
        if (!whole_number(value, rate) || rate < lowest_baud || rate > highest_baud) {
          problem = std::string("-b '") + value + "': not a rate from 50 to 4000000 baud";
          return parsed::bad;
        }
        out.baud = static_cast<uint32_t>(rate);
        continue;
      }
      if (option_value(arg, "--quiet-time", nullptr, argc, argv, i, value, missing)) {
        double ms = 0;
        if (missing) {
          problem = "--quiet-time needs a time in milliseconds";
          return parsed::bad;
        }
        if (!decimal(value, ms) || ms < shortest_quiet_ms || ms > longest_quiet_ms) {
          problem = std::string("--quiet-time '") + value + "': not a time from 1 to 1000 ms";
          return parsed::bad;
        }
        out.poll_time = std::chrono::nanoseconds(std::llround(ms * 1e6 / pc::polls_per_quiet_time));
        continue;
      }
      problem = std::string("unknown option '") + arg + "'";
      return parsed::bad;
    }
    if (out.line) {
      problem = "only one LINE, please";
      return parsed::bad;
    }
    out.line = arg;
  }
  return parsed::run;
}

}  // namespace host
