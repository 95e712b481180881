#include "platform/host/profiles.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

constexpr const char* default_section = "default";
constexpr const char* whitespace = " \t\r\f\v";

std::string trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(whitespace);
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(whitespace) - start + 1);
}

config_section& section_named(config_file& config, const std::string& name) {
  for (config_section& s : config.sections) {
    if (s.name == name) return s;
  }
  return config.sections.emplace_back(config_section{name, {}});
}

// The file as inih reads it, one line a call, through next_line below.
struct reading {
  std::vector<std::string> lines;  // the file's, without their line ends
  size_t next = 0;                 // lines handed to inih so far
  config_file& config;
  int problem_line = 0;  // the first line found wrong here, and why
  std::string problem;
};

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
    if (!name.empty()) section_named(r.config, name);
  }
  memcpy(buffer, line.c_str(), line.size());
  buffer[line.size()] = '\n';
  buffer[line.size() + 1] = '\0';
  return buffer;
}

int take_setting(void* user, const char* section, const char* name, const char* value) {
  reading& r = *static_cast<reading*>(user);
  std::string why;
  options scratch;  // each value is checked as it is read
  std::string in = trimmed(section);
  if (in.empty()) {
    why = "key '" + std::string(name) + "' is in no [section]";
  } else if (set_option(scratch, name, value, why)) {
    section_named(r.config, in).settings.push_back({name, value, static_cast<int>(r.next)});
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
std::string no_profile(const config_file& config, const std::string& name) {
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
  // `serterm ttyUSB0` for /dev/ttyUSB0, as some tools take it.
  struct stat st;
  if (stat(("/dev/" + name).c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    said += "; a device is named by its path: /dev/" + name;
  }
  return said;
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
                    std::string& problem) {
  const std::string given = out.line;
  options run;
  if (const config_section* defaults = config.section(default_section)) {
    if (!apply_section(config, *defaults, run, problem)) return false;
  }
  if (names_profile(given)) {
    const config_section* profile = given == default_section ? nullptr : config.section(given);
    if (!profile) {
      problem = no_profile(config, given);
      return false;
    }
    run.line.clear();  // [default]'s line is not the profile's
    if (!apply_section(config, *profile, run, problem)) return false;
    if (run.line.empty()) {
      problem = "profile '" + given + "' names no line: add one to [" + given + "] in " +
                config.path + ", as line = /dev/ttyUSB0";
      return false;
    }
  }
  const std::string profile_line = run.line;
  if (parse_options(argc, argv, run, problem) != parsed::run) return false;
  if (names_profile(given)) run.line = profile_line;
  out = run;
  return true;
}

bool apply_profiles(const std::string& path, int argc, char* argv[], options& out,
                    std::string& problem) {
  config_file config;
  return read_config(path, config, problem) && apply_profiles(config, argc, argv, out, problem);
}

}  // namespace host
