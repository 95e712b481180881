// Profiles: named sets of settings in serterm's config file, an INI file
// with a section a profile and the long option names as its keys.
//
//   [default]          applies to every run
//   baud = 115200
//   [board]            `serterm board`: this line, with these settings
//   line = /dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0
//   imap = lfcrlf
//
// A run's options are, each over the one before: the built-in defaults,
// [default], the profile the command line names, the command line.
#pragma once

#include <string>
#include <vector>

#include "platform/host/lines/tty_identity.h"
#include "platform/host/options.h"

namespace host {

struct config_setting {
  std::string name, value;
  int line_number;
};

struct config_section {
  std::string name;
  std::vector<config_setting> settings;  // as they stand in the file
};

struct config_file {
  std::string path;                      // "": there is no place for one (no HOME)
  bool found = false;                    // false: there is no file at `path`
  std::vector<config_section> sections;  // in the order of the file, each name once

  const config_section* section(const std::string& name) const;
  // The sections that are profiles: all but [default], and but those a
  // command line cannot name (with a '/', as a line has).
  std::vector<std::string> profile_names() const;
};

// $XDG_CONFIG_HOME/serterm/config, else $HOME/.config/serterm/config; ""
// when neither is set. An XDG_CONFIG_HOME that is not an absolute path is
// ignored, as the XDG base directory rules ask.
std::string config_path(const char* xdg_config_home, const char* home);
std::string config_path();  // from the environment

// Reads the config file at `path` and checks every key and value in it, of
// every section, so that a mistake shows on the next run whichever profile
// it uses. No file there is a config without sections. False, with
// `problem` as "PATH:LINE: what is wrong", for a line that is neither a
// [section] nor a key = value, a key that is no option, or a bad value.
bool read_config(const std::string& path, config_file& out, std::string& problem);

// A LINE that names a profile rather than a line: no '/' (so no "://"
// either), and not empty.
bool names_profile(const std::string& line);

// `out` holds what parse_options made of argv (parsed::run); on return, the
// options of the run: [default], then the profile that LINE names, then the
// command line again on top, with the profile's line as the LINE. A LINE
// that names no profile but a serial port under /dev (ttyUSB0) is that
// port. False, with `problem` saying why, for a LINE that names neither, or
// a profile that names no line.
bool apply_profiles(const config_file& config, int argc, char* argv[], options& out,
                    std::string& problem, const host_roots& roots = host_roots{});
// The same with the file at `path` read first.
bool apply_profiles(const std::string& path, int argc, char* argv[], options& out,
                    std::string& problem, const host_roots& roots = host_roots{});

}  // namespace host
