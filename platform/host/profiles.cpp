#include "platform/host/profiles.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/host/lines/line_open.h"

namespace host {

namespace {

constexpr const char* default_section = "default";
constexpr const char* whitespace = " \t\r\f\v";

std::string trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(whitespace);
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(whitespace) - start + 1);
}

// The file as inih reads it, one line a call, through next_line below.
struct reading {
  std::vector<std::string> lines;  // the file's, without their line ends
  size_t next = 0;                 // lines handed to inih so far
  config_file& config;
  int problem_line = 0;  // the first line found wrong here, and why
  std::string problem;
  // Where each section is in config.sections: a file of many sections is
  // read in a time that grows with it, not with its square.
  std::unordered_map<std::string, size_t> where = {};
};

config_section& section_named(reading& r, const std::string& name) {
  auto [at, added] = r.where.try_emplace(name, r.config.sections.size());
  if (added) r.config.sections.push_back(config_section{name, {}});
  return r.config.sections[at->second];
}

void found_problem(reading& r, const std::string& why) {
  r.problem_line = static_cast<int>(r.next);
  r.problem = why;
}

// Hands inih the next line with its indentation taken off. Debian's inih
// is built with multi-line values on (INI_ALLOW_MULTILINE, as Python's
// configparser): an indented line is taken as more of the value of the key
// before. A profile's keys take one value each and people indent them
// under their [section]; without its indentation every line is what it
// says, whatever inih's build. (Debian's also has the setting as a variable,
// ini_allow_multiline, which other builds do not.) Stops at the first
// problem: inih reads on after one (INI_STOP_ON_FIRST_ERROR is off), and
// only the first is told.
char* next_line(char* buffer, int size, void* stream) {
  reading& r = *static_cast<reading*>(stream);
  if (r.problem_line || r.next == r.lines.size()) return nullptr;
  std::string line = trimmed(r.lines[r.next++]);
  // inih reads a line as a C string: what follows a NUL would be dropped
  // unseen.
  if (line.find('\0') != std::string::npos) {
    found_problem(r, "a NUL byte in the line");
    return nullptr;
  }
  // inih's line buffer has a fixed size (200 bytes in Debian's build); a
  // longer line would be cut, its rest read as a line of its own.
  if (line.size() + 2 > static_cast<size_t>(size)) {
    found_problem(r, "a line longer than " + std::to_string(size - 2) + " characters");
    return nullptr;
  }
  // inih calls its handler only for keys: an empty [section] is known by
  // its header alone.
  if (line[0] == '[' && line.find(']') != std::string::npos) {
    std::string name = trimmed(line.substr(1, line.find(']') - 1));
    if (!name.empty()) section_named(r, name);
  }
  memcpy(buffer, line.c_str(), line.size());
  buffer[line.size()] = '\n';
  buffer[line.size() + 1] = '\0';
  return buffer;
}

// A profile's line is a device path or one of the line URLs, never a name
// of its own: without a '/' it would be opened as a file in whatever
// directory serterm runs in.
bool line_value_usable(const char* name, const char* value, std::string& why) {
  if (strcmp(name, "line") != 0) return true;
  if (!names_profile(value)) return line_name_usable(value, why);
  why = std::string("line '") + value +
        "': not a device path or a line URL (as /dev/ttyUSB0 or socket://HOST:PORT)";
  return false;
}

int take_setting(void* user, const char* section, const char* name, const char* value) {
  reading& r = *static_cast<reading*>(user);
  std::string why;
  options scratch;  // each value is checked as it is read
  std::string in = trimmed(section);
  if (in.empty()) {
    why = "key '" + std::string(name) + "' is in no [section]";
  } else if (set_option(scratch, name, value, why) && line_value_usable(name, value, why)) {
    section_named(r, in).settings.push_back({name, value, static_cast<int>(r.next)});
    return 1;
  }
  found_problem(r, why);
  return 0;
}

// What inih found wrong on its own: a line it cannot read.
std::string unreadable(const std::string& line) {
  if (line[0] == '[') return "a [section] without its ']'";
  return "neither a [section] nor a key = value";
}

bool read_whole(const std::string& path, config_file& out, std::string& text,
                std::string& problem) {
  // Non-blocking, so that a FIFO there does not hold the start up.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;  // no file: no profiles
    problem = path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    problem = path + ": not a file";
    return false;
  }
  out.found = true;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      problem = path + ": " + strerror(errno);
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool apply_section(const config_file& config, const config_section& section, options& out,
                   std::string& problem) {
  for (const config_setting& s : section.settings) {
    std::string why;
    if (!set_option(out, s.name, s.value, why)) {
      problem = config.path + ":" + std::to_string(s.line_number) + ": " + why;
      return false;
    }
  }
  return true;
}

// Why `name` is not a profile of `config`, and what is.
std::string no_profile(const config_file& config, const std::string& name,
                       const host_roots& roots) {
  std::string said = "no profile '" + name + "'";
  if (config.path.empty()) {
    said += " (no config file: neither XDG_CONFIG_HOME nor HOME is set)";
  } else if (!config.found) {
    said += " in " + config.path + " (no such file)";
  } else {
    std::string known;
    for (const std::string& p : config.profile_names()) known += (known.empty() ? "" : ", ") + p;
    said +=
        " in " + config.path + " (" + (known.empty() ? "no profiles" : "profiles: " + known) + ")";
  }
  // The other way to name a line: a serial port's name under /dev.
  const std::string device = roots.dev + "/" + name;
  struct stat st;
  said += stat(device.c_str(), &st) == 0 ? ", and " + device + " is no serial port"
                                         : ", and there is no " + device;
  return said;
}

// `serterm ttyUSB0`, with no profile of that name, for /dev/ttyUSB0 when a
// serial port stands behind it, as some tools take it.
bool names_serial_port(const host_roots& roots, const std::string& name) {
  tty_identity tty;
  struct stat st;
  return read_tty_identity(roots, name, tty) && tty.serial_port &&
         stat((roots.dev + "/" + name).c_str(), &st) == 0;
}

}  // namespace

const config_section* config_file::section(const std::string& name) const {
  for (const config_section& s : sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::vector<std::string> config_file::profile_names() const {
  std::vector<std::string> names;
  for (const config_section& s : sections) {
    if (s.name != default_section && names_profile(s.name)) names.push_back(s.name);
  }
  return names;
}

std::string config_path(const char* xdg_config_home, const char* home) {
  if (xdg_config_home && xdg_config_home[0] == '/') {
    return std::string(xdg_config_home) + "/serterm/config";
  }
  if (home && *home) return std::string(home) + "/.config/serterm/config";
  return "";
}

std::string config_path() {
  return config_path(getenv("XDG_CONFIG_HOME"), getenv("HOME"));
}

bool read_config(const std::string& path, config_file& out, std::string& problem) {
  out = config_file{};
  out.path = path;
  std::string text;
  if (path.empty()) return true;
  if (!read_whole(path, out, text, problem)) return false;
  reading r{lines_of(text), 0, out, 0, {}};
  int first_error = ini_parse_stream(next_line, &r, take_setting, &r);
  // inih answers with the first line it found wrong, its own or the
  // handler's: one before the handler's is one inih could not read.
  if (first_error > 0 && (r.problem_line == 0 || first_error < r.problem_line)) {
    r.problem_line = first_error;
    r.problem = unreadable(trimmed(r.lines[static_cast<size_t>(first_error) - 1]));
  } else if (first_error < 0 && r.problem_line == 0) {
    r.problem = "cannot be read";  // inih's -2: out of memory
  }
  if (r.problem.empty()) return true;
  problem = path + (r.problem_line ? ":" + std::to_string(r.problem_line) : "") + ": " + r.problem;
  return false;
}

bool names_profile(const std::string& line) {
  return !line.empty() && line.find('/') == std::string::npos;
}

bool apply_profiles(const config_file& config, int argc, char* argv[], options& out,
                    std::string& problem, const host_roots& roots) {
  const std::string given = out.line;
  options run;
  if (const config_section* defaults = config.section(default_section)) {
    if (!apply_section(config, *defaults, run, problem)) return false;
  }
  const config_section* profile = nullptr;
  std::string device;
  if (names_profile(given)) {
    profile = given == default_section ? nullptr : config.section(given);
    if (!profile && names_serial_port(roots, given)) device = roots.dev + "/" + given;
    if (!profile && device.empty()) {
      problem = no_profile(config, given, roots);
      return false;
    }
  }
  if (profile) {
    run.line.clear();  // [default]'s line is not the profile's
    if (!apply_section(config, *profile, run, problem)) return false;
    if (run.line.empty()) {
      problem = "profile '" + given + "' names no line: add one to [" + given + "] in " +
                config.path + ", as line = /dev/ttyUSB0";
      return false;
    }
  }
  const std::string profile_line = profile ? run.line : device;
  if (parse_options(argc, argv, run, problem) != parsed::run) return false;
  if (names_profile(given)) run.line = profile_line;
  out = run;
  return true;
}

bool apply_profiles(const std::string& path, int argc, char* argv[], options& out,
                    std::string& problem, const host_roots& roots) {
  config_file config;
  return read_config(path, config, problem) &&
         apply_profiles(config, argc, argv, out, problem, roots);
}

}  // namespace host
