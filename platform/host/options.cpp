/*
 * Turns the command line and the keys of a profile into one options struct. Both ways go through
 * the specs table: parse_options builds getopt_long's tables from it and hands each value to the
 * row's setter, while set_option finds the row by its long name and calls the same setter, so a
 * value is held to the same rules in either place. A setter returns true once it has stored the
 * value, or false with the reason in `why`, which the caller puts behind the option's name and the
 * value given.
 */
#include "platform/host/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/base/byte_maps.h"
#include "platform/host/base/shell_words.h"

namespace host {

namespace {

// A number as the manual writes them: digits, with a decimal point in
// `decimals` (no sign, no exponent, no hex, no unit).
bool number(const char* text, bool decimals, double& value) {
  // `digit` refuses an empty text and a lone point, which strtod would turn into 0. Both "5." and
  // ".5" pass when decimals are allowed.
  bool digit = false, point = false;
  for (const char* c = text; *c; ++c) {
    if (*c >= '0' && *c <= '9') {
      digit = true;
    } else if (*c == '.' && decimals && !point) {
      point = true;
    } else {
      // Leading blanks stop here as well, which strtod would skip. As no sign gets through, the
      // value is never negative, and set_color relies on that by testing the upper bound alone.
      return false;
    }
  }
  if (!digit) return false;
  // strtod leaves errno alone on success, so an old error has to be cleared first. A run of digits
  // too long for a double comes back as infinity with ERANGE and is refused.
  errno = 0;
  value = strtod(text, nullptr);
  return errno == 0 && std::isfinite(value);
}

}  // namespace

// Outside the unnamed namespace, so other sources can link to it. Both bounds are inclusive, and
// `rate` is written only on success. The cast is exact, as the text held digits only and a double
// holds every whole number of this size.
bool rate_value(const char* text, uint32_t& rate) {
  double value = 0;
  if (!number(text, false, value) || value < lowest_baud || value > highest_baud) return false;
  rate = static_cast<uint32_t>(value);
  return true;
}

namespace {

bool set_baud(options& o, const char* value, std::string& why) {
  // The comma operator stores the message and then yields false, a form many setters here share.
  // The two limits are spelled out in the text, so a change to lowest_baud or highest_baud has to
  // be made here and in help_text as well.
  if (!rate_value(value, o.baud)) return why = "not a rate from 50 to 4000000 baud", false;
  return true;
}

// `value` as one of `names`, its index in `found`.
template <size_t n>
bool one_of(const char* value, const char* const (&names)[n], size_t& found, std::string& why) {
  // The match is exact and case-sensitive: "Odd" is refused where "odd" is known. On a miss
  // `found` keeps the caller's value and `why` lists all the names, as in "not one of 1, 2".
  for (size_t i = 0; i < n; ++i) {
    if (strcmp(value, names[i]) == 0) return found = i, true;
  }
  why = "not one of";
  for (size_t i = 0; i < n; ++i) why += std::string(i ? ", " : " ") + names[i];
  return false;
}

bool set_databits(options& o, const char* value, std::string& why) {
  static const char* const names[] = {"5", "6", "7", "8"};
  size_t i = 0;
  if (!one_of(value, names, i, why)) return false;
  // The position gives the number: "7" is at index 2, and 5 + 2 = 7. The names must therefore stay
  // consecutive and start at 5.
  o.wire.data_bits = static_cast<uint8_t>(5 + i);
  return true;
}

bool set_parity(options& o, const char* value, std::string& why) {
  static const char* const names[] = {"none", "odd", "even", "mark",
                                      "space"};  // pc::parity's order
  size_t i = 0;
  if (!one_of(value, names, i, why)) return false;
  // The index is cast straight to the enum, so a name inserted or moved on one side alone would
  // select another parity without any error.
  o.wire.parity = static_cast<pc::parity>(i);
  return true;
}

bool set_stopbits(options& o, const char* value, std::string& why) {
  static const char* const names[] = {"1", "2"};
  size_t i = 0;
  if (!one_of(value, names, i, why)) return false;
  o.wire.stop_bits = i ? pc::stop_bits::two : pc::stop_bits::one;
  return true;
}

bool set_auto_connect(options& o, const char* value, std::string& why) {
  static const char* const names[] = {"latest", "new"};  // host::auto_connect's order
  size_t i = 0;
  if (!one_of(value, names, i, why)) return false;
  // A cast by position as in set_parity: "new", at index 1, becomes the enumerator whose value is
  // 1.
  o.auto_connect = static_cast<host::auto_connect>(i);
  return true;
}

bool set_flow(options& o, const char* value, std::string& why) {
  static const char* const names[] = {"none", "hard", "soft"};  // host::flow's order
  size_t i = 0;
  if (!one_of(value, names, i, why)) return false;
  o.flow = static_cast<host::flow>(i);
  return true;
}

bool set_quiet_time(options& o, const char* value, std::string& why) {
  double ms = 0;
  if (!number(value, true, ms) || ms < shortest_quiet_ms || ms > longest_quiet_ms) {
    why = "not a time from 1 to 1000 ms";
    return false;
  }
  // What is stored is one poll's share of the quiet time, in nanoseconds: 20.48 ms is 20,480,000
  // ns, then divided by the number of polls. Rounding comes last, so each poll is off by half a
  // nanosecond at most.
  o.poll_time = std::chrono::nanoseconds(std::llround(ms * 1e6 / pc::polls_per_quiet_time));
  return true;
}

bool set_log(options& o, const char* value, std::string& why) {
  // getopt_long accepts an empty argument, as in `--log=`, and a profile's value may be empty too,
  // so the setter itself has to refuse it. The other setters that take a file or directory do the
  // same.
  if (!*value) return why = "no file named", false;
  o.log = value;
  return true;
}

bool set_trace(options& o, const char* value, std::string& why) {
  if (!*value) return why = "no file named", false;
  o.trace = value;
  return true;
}

bool set_vcd(options& o, const char* value, std::string& why) {
  if (!*value) return why = "no file named", false;
  o.vcd = value;
  return true;
}

bool set_replay_speed(options& o, const char* value, std::string& why) {
  double speed = 0;
  // The lower bound shuts out 0, so a factor stored here can be divided by. Values below 1 are
  // allowed and slow the replay down.
  if (!number(value, true, speed) || speed < 0.001 || speed > 1'000'000) {
    why = "not a factor from 0.001 to 1000000";
    return false;
  }
  o.replay_speed = speed;
  return true;
}

bool set_exit_after(options& o, const char* value, std::string& why) {
  double ms = 0;
  if (!number(value, true, ms) || ms < 1 || ms > 86'400'000) {
    why = "not a time from 1 to 86400000 ms";
    return false;
  }
  // 1.5 ms is stored as 1,500,000 ns. The largest value let through, one day, is 8.64e13 ns and
  // fits 64 bits with plenty to spare.
  o.exit_after = std::chrono::nanoseconds(std::llround(ms * 1e6));
  return true;
}

bool set_line(options& o, const char* value, std::string&) {
  // Any text is taken, even an empty one, and no reason is ever given. Only a profile's key comes
  // this way; on the command line LINE is an operand, which parse_options stores itself.
  o.line = value;
  return true;
}

bool set_maps(unsigned& maps, const char* value, std::string& why) {
  std::string bad;
  if (parse_maps(value, maps, bad)) return true;
  std::string known = map_names(~0u);  // every map's name
  // Puts a space after each comma, so "crlf,igncr" reads "crlf, igncr". The step of 2 takes the
  // search past both the comma and the space just inserted.
  for (size_t comma = 0; (comma = known.find(',', comma)) != std::string::npos; comma += 2) {
    known.insert(comma + 1, " ");
  }
  why = "no map '" + bad + "' (" + known + ", comma separated)";
  return false;
}
bool set_emap(options& o, const char* value, std::string& why) {
  // Parsed from 0 into a local and assigned whole, so a refused list leaves o.emap as it was and a
  // later list replaces an earlier one. imap and omap differ: they hand parse_maps the option
  // itself, with whatever bits it holds.
  unsigned maps = 0;
  if (!set_maps(maps, value, why)) return false;
  o.emap = maps;
  return true;
}
bool set_imap(options& o, const char* value, std::string& why) {
  return set_maps(o.imap, value, why);
}
bool set_omap(options& o, const char* value, std::string& why) {
  return set_maps(o.omap, value, why);
}

bool set_exec(options& o, const char* value, std::string& why) {
  // The split is a check only: it catches text that shell_words refuses and a command with no
  // words in it, such as one of blanks. The words are then dropped and the text is stored as
  // given.
  std::vector<std::string> words;
  if (!shell_words(value, words, why)) return false;
  if (words.empty()) return why = "no command given", false;
  o.exec = value;
  return true;
}

// The terminating NUL gives -1 like any other character that is no hex digit, which lets c_escapes
// look one character ahead without a length check.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A string with C's escapes: \n \r \t \e \a \b \f \v \\ \' \" \?, \NNN
// in octal and \xHH in hex.
bool c_escapes(const char* text, std::string& out, std::string& why) {
  out.clear();
  for (const char* c = text; *c; ++c) {
    if (*c != '\\') {
      out += *c;
      continue;
    }
    ++c;
    // Pairs of an escape's letter and the byte it stands for, searched as one string. Only a hit
    // at an even offset is a letter: 'n' is found at 0 and found[1] is the newline. A backslash
    // before a real newline hits offset 1 and is refused as no escape.
    static const char named[] = "n\nr\rt\te\033a\ab\bf\fv\v\\\\\'\'\"\"??";
    // strchr also finds the NUL that closes `named`, and at an even offset, so the end of the text
    // has to be ruled out before the search.
    const char* found = *c ? strchr(named, *c) : nullptr;
    if (found && (found - named) % 2 == 0) {
      out += found[1];
    } else if (*c >= '0' && *c <= '7') {
      int value = 0;
      // Takes one to three digits and stops one past the last, hence the step back below for the
      // loop's own ++c. "\101" gives 64 + 1 = 65, an 'A'; "\400" gives 256, which no byte holds,
      // and is refused.
      for (int i = 0; i < 3 && *c >= '0' && *c <= '7'; ++i, ++c) value = value * 8 + (*c - '0');
      --c;
      if (value > 0xFF) return why = "an octal escape past \\377", false;
      out += static_cast<char>(value);
    } else if (*c == 'x' && hex_value(c[1]) >= 0) {
      // Two hex digits at most are taken, so "\x1b5" is the byte 1B followed by a plain '5', where
      // a C compiler would read on. An x without a digit behind it falls to the error below.
      int value = hex_value(*++c);
      if (hex_value(c[1]) >= 0) value = value * 16 + hex_value(*++c);
      out += static_cast<char>(value);
    } else {
      // After a backslash that ends the text, `c` stands on the NUL. Returning at once matters
      // there, as the loop's ++c would step beyond the string.
      why = *c ? std::string("no escape '\\") + *c + "'" : "a \\ at the end";
      why += " (\\n \\r \\t \\e \\a \\b \\f \\v \\\\ \\NNN \\xHH)";
      return false;
    }
  }
  return true;
}

bool set_prompt(options& o, const char* value, std::string& why) {
  // Decoded straight into o.prompt, so a refused value has already replaced the former prompt with
  // the part before the bad escape. A caller has to take false as the end of these options.
  if (!c_escapes(value, o.prompt, why)) return false;
  // Emptiness goes by length: "\0" decodes to a single NUL byte and is a valid prompt.
  if (o.prompt.empty()) return why = "an empty prompt", false;
  return true;
}

bool milliseconds(const char* value, double lowest, double highest, pc::clock::duration& out,
                  std::string& why) {
  double ms = 0;
  if (!number(value, true, ms) || ms < lowest || ms > highest) {
    // The bounds go through long because std::to_string of a double would print "10000.000000".
    // They must be whole numbers for the message to be true.
    why = "not a time from " + std::to_string(static_cast<long>(lowest)) + " to " +
          std::to_string(static_cast<long>(highest)) + " ms";
    return false;
  }
  // chrono converts implicitly only where nothing is lost, so this line stops compiling if
  // pc::clock is given whole ticks coarser than a nanosecond.
  out = std::chrono::nanoseconds(std::llround(ms * 1e6));
  return true;
}

bool set_prompt_timeout(options& o, const char* value, std::string& why) {
  return milliseconds(value, 1, 86'400'000, o.prompt_timeout, why);
}
bool set_output_delay(options& o, const char* value, std::string& why) {
  // 0 is accepted here and for the line delay, unlike for the prompt timeout, so that no delay can
  // be asked for explicitly.
  return milliseconds(value, 0, 10'000, o.output_delay, why);
}
bool set_output_line_delay(options& o, const char* value, std::string& why) {
  return milliseconds(value, 0, 10'000, o.output_line_delay, why);
}

bool port_number(const std::string& text, uint16_t& port) {
  double value = 0;
  // An empty text, such as the port in "inet:host:", has no digit and fails in number(). 65535 is
  // the most a uint16_t holds, so the cast below cannot wrap; `port` is untouched on failure.
  if (!number(text.c_str(), false, value) || value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// unix:PATH, inet:PORT (on 127.0.0.1) or inet:ADDRESS:PORT ([::1]:PORT
// for an IPv6 address).
bool set_socket(options& o, const char* value, std::string& why) {
  std::string where = value;
  // All three fields are cleared first, so a second WHERE replaces the first entirely and a path
  // and an address are never both set.
  o.socket_path.clear();
  o.socket_address.clear();
  o.socket_port = 0;
  if (where.rfind("unix:", 0) == 0) {
    o.socket_path = where.substr(5);
    if (o.socket_path.empty()) return why = "no path after unix:", false;
    // On Linux sun_path has 108 bytes, one of which goes to the closing NUL: a path of 107 bytes
    // passes, one of 108 does not.
    if (o.socket_path.size() >= 108) return why = "a path longer than a socket's 107 bytes", false;
    return true;
  }
  if (where.rfind("inet:", 0) == 0) {
    std::string rest = where.substr(5);
    // The last colon parts address and port, since an IPv6 address has colons of its own:
    // "[::1]:7000" gives "[::1]" and "7000". Without a colon, colon + 1 below wraps from npos to
    // 0, so the whole of "7000" is read as the port.
    size_t colon = rest.rfind(':');
    std::string address = colon == std::string::npos ? "127.0.0.1" : rest.substr(0, colon);
    // The brackets are notation only, and the address is stored as "::1". The length test keeps
    // front() and back() off an empty string; "[]" becomes empty here and is refused next.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
    }
    if (address.empty() || !port_number(rest.substr(colon + 1), o.socket_port)) {
      o.socket_port = 0;
      return why = "not inet:PORT or inet:ADDRESS:PORT with a PORT from 1 to 65535", false;
    }
    o.socket_address = address;
    return true;
  }
  why = "not unix:PATH, inet:PORT or inet:ADDRESS:PORT";
  return false;
}

bool set_timestamp_format(options& o, const char* value, std::string& why) {
  if (parse_stamp_format(value, o.timestamp_format)) return true;
  // parse_stamp_format answers only yes or no, so the names are written out here; a format added
  // there has to be added to this text by hand. set_alert, set_keys and set_input_mode have the
  // same duty.
  why = "not one of time, time-start, time-delta, iso8601, epoch";
  return false;
}

bool set_log_directory(options& o, const char* value, std::string& why) {
  if (!*value) return why = "no directory named", false;
  o.log_directory = value;
  return true;
}

bool set_color(options& o, const char* value, std::string& why) {
  double n = 0;
  if (strcmp(value, "none") == 0) {
    // The setting is the parameter part of a terminal's SGR colour sequence: empty for no colour,
    // "1" for bold, "38;5;N" for a colour of the 256-colour palette. Colour 0 is therefore
    // "38;5;0" and not the same as none.
    o.color.clear();
  } else if (strcmp(value, "bold") == 0) {
    o.color = "1";
  } else if (number(value, false, n) && n <= 255) {
    o.color = "38;5;" + std::to_string(static_cast<int>(n));
  } else {
    why = "not a colour from 0 to 255, bold or none";
    return false;
  }
  return true;
}

bool set_alert(options& o, const char* value, std::string& why) {
  if (parse_alert(value, o.alert)) return true;
  why = "not one of none, bell, blink";
  return false;
}

bool set_keys(options& o, const char* value, std::string& why) {
  if (parse_key_mode(value, o.keys)) return true;
  why = "not pc (the program's keys) or vt (sent as the terminal gives them)";
  return false;
}

bool set_input_mode(options& o, const char* value, std::string& why) {
  if (parse_input_mode(value, o.input)) return true;
  why = "not normal, line or hex";
  return false;
}

// A switch's value in a profile: on or off in the words people use.
bool switch_value(const char* value, bool& on) {
  static const char* const yes[] = {"true", "yes", "on", "1"};
  static const char* const no[] = {"false", "no", "off", "0"};
  // `on` is only ever raised, so the caller must pass it in as false, or any word would count as
  // yes. The result tells whether the word was known and `on` what it meant: "off" returns true
  // and leaves `on` false.
  for (const char* word : yes) on = on || strcmp(value, word) == 0;
  if (on) return true;
  for (const char* word : no) {
    if (strcmp(value, word) == 0) return true;
  }
  return false;
}

// What the program does instead of running, for --help, --version and --list.
enum action : int { act_help = 1, act_version, act_list };

// One option, as a command-line switch and as a profile key. Each row fills exactly one of `set`,
// `flag` and `act`. parse_options tests act, then flag, and then calls set without a check, so a
// row with none of the three would call through a null pointer.
struct option_spec {
  const char* long_name;
  char short_name;         // 0: none
  const char* value_name;  // nullptr: a switch
  // Worded to follow "needs", as in "--baud needs a RATE in baud".
  const char* needs;       // what a missing value is said to be
  bool (*set)(options&, const char* value, std::string& why);
  // Points to a member rather than an object, so one assignment in each parser serves every
  // switch, whichever options struct is being filled.
  bool options::*flag;   // a switch's setting
  // The enumerators start at 1, so the {} in a row gives 0 and tests as no action.
  action act;            // or 0
  bool on_command_line;  // false: a profile's key only
};

// Rows can be moved or added freely, as the codes are worked out from this table on each use. Long
// names and short letters must each stay unique: set_option and spec_of_code take the first row
// that fits and would never reach a second.
const option_spec specs[] = {
    {"baud", 'b', "RATE", "a RATE in baud", set_baud, nullptr, {}, true},
    {"quiet-time", 0, "MS", "a time in milliseconds", set_quiet_time, nullptr, {}, true},
    {"databits", 'd', "BITS", "5, 6, 7 or 8 data bits", set_databits, nullptr, {}, true},
    {"parity", 'p', "PARITY", "none, odd, even, mark or space", set_parity, nullptr, {}, true},
    {"stopbits", 's', "BITS", "1 or 2 stop bits", set_stopbits, nullptr, {}, true},
    {"flow", 'f', "FLOW", "none, hard or soft", set_flow, nullptr, {}, true},
    {"auto-connect", 0, "WHICH", "latest or new", set_auto_connect, nullptr, {}, true},
    {"echo", 'e', nullptr, nullptr, nullptr, &options::echo, {}, true},
    {"timestamps", 't', nullptr, nullptr, nullptr, &options::timestamps, {}, true},
    {"timestamp-format", 0, "FORMAT", "a FORMAT", set_timestamp_format, nullptr, {}, true},
    {"hex", 0, nullptr, nullptr, nullptr, &options::hex, {}, true},
    {"imap", 0, "LIST", "a LIST of maps", set_imap, nullptr, {}, true},
    {"omap", 0, "LIST", "a LIST of maps", set_omap, nullptr, {}, true},
    {"emap", 0, "LIST", "a LIST of maps", set_emap, nullptr, {}, true},
    {"keys", 0, "MODE", "a MODE (pc or vt)", set_keys, nullptr, {}, true},
    {"input-mode", 0, "MODE", "a MODE (normal, line or hex)", set_input_mode, nullptr, {}, true},
    {"quiet", 'q', nullptr, nullptr, nullptr, &options::quiet, {}, true},
    {"lower-dtr", 0, nullptr, nullptr, nullptr, &options::lower_dtr, {}, true},
    {"lower-rts", 0, nullptr, nullptr, nullptr, &options::lower_rts, {}, true},
    {"log", 0, "FILE", "a FILE", set_log, nullptr, {}, true},
    {"log-directory", 0, "DIR", "a DIR", set_log_directory, nullptr, {}, true},
    {"log-strip", 0, nullptr, nullptr, nullptr, &options::log_strip, {}, true},
    {"log-append", 0, nullptr, nullptr, nullptr, &options::log_append, {}, true},
    {"trace", 0, "FILE", "a FILE", set_trace, nullptr, {}, true},
    {"vcd", 0, "FILE", "a FILE", set_vcd, nullptr, {}, true},
    {"replay-speed", 0, "N", "a factor N", set_replay_speed, nullptr, {}, true},
    {"color", 'c', "N", "a colour", set_color, nullptr, {}, true},
    {"alert", 0, "KIND", "none, bell or blink", set_alert, nullptr, {}, true},
    {"exit-after", 'x', "MS", "a time in milliseconds", set_exit_after, nullptr, {}, true},
    {"list", 'l', nullptr, nullptr, nullptr, nullptr, act_list, true},
    {"help", 'h', nullptr, nullptr, nullptr, nullptr, act_help, true},
    {"version", 'V', nullptr, nullptr, nullptr, nullptr, act_version, true},
    {"line", 0, "LINE", "a LINE", set_line, nullptr, {}, false},
    {"exec", 0, "CMD", "a command", set_exec, nullptr, {}, true},
    {"prompt", 0, "STR", "the far end's prompt", set_prompt, nullptr, {}, true},
    {"prompt-timeout", 0, "MS", "a time in milliseconds", set_prompt_timeout, nullptr, {}, true},
    {"output-delay", 'o', "MS", "a time in milliseconds", set_output_delay, nullptr, {}, true},
    {"output-line-delay",
     'O',
     "MS",
     "a time in milliseconds",
     set_output_line_delay,
     nullptr,
     {},
     true},
    {"socket",
     0,
     "WHERE",
     "unix:PATH, inet:PORT or inet:ADDRESS:PORT",
     set_socket,
     nullptr,
     {},
     true},
    {"zmodem-auto", 0, nullptr, nullptr, nullptr, &options::zmodem_auto, {}, true},
    {"no-zmodem-auto", 0, nullptr, nullptr, nullptr, &options::no_zmodem_auto, {}, true},
};

// getopt_long's code for an option without a short name.
int code_of(size_t index) {
  // Short letters are ASCII, so codes from 256 up cannot meet them, nor the '?' and ':' that
  // getopt_long returns for errors. "baud" has the code 'b', while "quiet-time", at index 1, has
  // 257.
  const option_spec& s = specs[index];
  return s.short_name ? s.short_name : 256 + static_cast<int>(index);
}

const option_spec* spec_of_code(int code) {
  for (size_t i = 0; i < std::size(specs); ++i) {
    if (specs[i].on_command_line && code_of(i) == code) return &specs[i];
  }
  return nullptr;
}

// The long options that `typed` (--word, before any '=') abbreviates.
size_t long_matches(const char* typed) {
  // `typed` must begin with two dashes, which are skipped unseen. getopt_long answers '?' both for
  // an unknown word and for an ambiguous one, and this count is what tells them apart.
  std::string word = typed + 2;
  word = word.substr(0, word.find('='));
  size_t matches = 0;
  for (const option_spec& s : specs) {
    if (!s.on_command_line) continue;
    // A full name wins over the longer names that begin with it, as in getopt_long: "--log" gives
    // 1, while "--log-" fits log-directory, log-strip and log-append and gives 3.
    if (word == s.long_name) return 1;
    if (strncmp(s.long_name, word.c_str(), word.size()) == 0) ++matches;
  }
  return matches;
}

}  // namespace

// Settings go into `out` as they are met, so a later option overrides an earlier one, and on
// parsed::bad the options before the bad one are already applied. `problem` is written only
// together with parsed::bad.
parsed parse_options(int argc, char* argv[], options& out, std::string& problem) {
  std::string short_options = ":";  // a missing value is ':', not '?'
  std::vector<option> long_options;
  for (size_t i = 0; i < std::size(specs); ++i) {
    const option_spec& s = specs[i];
    if (!s.on_command_line) continue;
    if (s.short_name) {
      short_options += s.short_name;
      // A colon behind a letter tells getopt that the option needs a value: "b:" for baud, a bare
      // "e" for echo.
      if (s.value_name) short_options += ':';
    }
    // With the third field null, getopt_long returns the code instead of storing it, so --baud and
    // -b come back as the same 'b' and need no separate handling.
    long_options.push_back(
        {s.long_name, s.value_name ? required_argument : no_argument, nullptr, code_of(i)});
  }
  // getopt_long gets no length and finds the end of the table by this row of zeros.
  long_options.push_back({nullptr, 0, nullptr, 0});

  // Keeps getopt_long from printing messages of its own; `problem` carries the text instead.
  opterr = 0;
  optind = 0;  // a fresh scan, also for a second call
  parsed result = parsed::run;
  for (;;) {
    // Set anew on each turn because getopt_long writes it only for a long option. It tells further
    // down whether the option was given as --baud or as -b.
    int long_index = -1;
    int code = getopt_long(argc, argv, short_options.c_str(), long_options.data(), &long_index);
    if (code == -1) break;
    const char* typed = argv[optind - 1];
    if (code == '?' || code == ':') {
      // optopt is 0 for a long option that is unknown or ambiguous, and otherwise the option's
      // code, 256 or more where it has no short letter. The test for "--" catches long options
      // that do have a letter, such as --baud at the end without its value.
      bool is_long = optopt == 0 || optopt >= 256 || strncmp(typed, "--", 2) == 0;
      std::string name = is_long ? std::string(typed).substr(0, std::string(typed).find('='))
                                 : std::string("-") + static_cast<char>(optopt);
      if (code == ':') {
        const option_spec* s = spec_of_code(optopt);
        problem = name + " needs " + (s && s->needs ? s->needs : "a value");
      } else if (is_long && long_matches(typed) > 1) {
        problem = "ambiguous option '" + name + "'";
      } else {
        problem = "unknown option '" + name + "'";
      }
      return parsed::bad;
    }
    const option_spec* s = spec_of_code(code);
    if (!s) continue;
    if (s->act) {
      // The first of --help, --version and --list wins; the rest is still read.
      if (result == parsed::run) {
        result = s->act == act_help      ? parsed::help
                 : s->act == act_version ? parsed::version
                                         : parsed::list;
      }
      continue;
    }
    if (s->flag) {
      // A switch given here can only be turned on, so undoing zmodem-auto from the command line
      // takes the separate switch no-zmodem-auto.
      out.*(s->flag) = true;
      continue;
    }
    // Rebuilt from the table, so an abbreviation is reported in full: `--bau x` is answered with
    // "--baud 'x': not a rate from 50 to 4000000 baud".
    std::string name =
        long_index >= 0 ? std::string("--") + s->long_name : std::string("-") + s->short_name;
    std::string why;
    // optarg is not null here: each row with a setter also has a value_name, and for those
    // getopt_long has already demanded a value.
    if (!s->set(out, optarg, why)) {
      problem = name + " '" + optarg + "': " + why;
      return parsed::bad;
    }
  }
  // Comes before the operands are counted, so --help with two LINEs still gives the help. A bad
  // option has returned parsed::bad by now, even one that followed --help.
  if (result != parsed::run) return result;
  // By default getopt_long moves the operands to the end of argv, so LINE may stand before,
  // between or after the options. What remains from optind on is the operands alone.
  if (argc - optind > 1) {
    problem = "only one LINE, please";
    return parsed::bad;
  }
  // Without an operand, out.line keeps what it held on entry. The text is not checked here.
  if (optind < argc) out.line = argv[optind];
  return parsed::run;
}

// Takes exact long names only, no abbreviations and no short letters. Rows with an action are
// passed over, so a key "help" is unknown, while "line" is found here though the command line does
// not have it.
bool set_option(options& out, const std::string& name, const std::string& value,
                std::string& problem) {
  for (const option_spec& s : specs) {
    if (name != s.long_name || s.act) continue;
    if (s.flag) {
      bool on = false;
      if (switch_value(value.c_str(), on)) {
        // Off is stored as well as on, so `echo` with the value "no" clears a switch that an
        // earlier call had set.
        out.*(s.flag) = on;
        return true;
      }
      problem = name + " '" + value + "': not one of true, false, yes, no, on, off, 1, 0";
      return false;
    }
    std::string why;
    if (s.set(out, value.c_str(), why)) return true;
    problem = name + " '" + value + "': " + why;
    return false;
  }
  problem = "unknown key '" + name + "'";
  return false;
}

const char* usage_text() {
  return "usage: serterm [OPTIONS] [LINE | PROFILE]\n"
         "       serterm --list | --help | --version\n";
}

std::string help_text() {
  // Written by hand and not built from specs: a new row needs its entry here, and the ranges and
  // defaults repeat those in the code. A doubled backslash prints as one, so the prompt's example
  // appears as '\n$ '.
  return "serterm: a serial-line terminal. What you type goes out on LINE, one byte a\n"
         "key; what comes in is shown as it arrives.\n"
         "\n"
         "Options:\n"
         "  -b, --baud RATE      the line's speed, 50 to 4000000 baud (default 9600);\n"
         "                       serterm -b 115200 /dev/ttyUSB0\n"
         "  --quiet-time MS      how long the line must be quiet before a paced send's\n"
         "                       next byte, 1 to 1000 ms (default 20.48); a faster PC:\n"
         "                       serterm --quiet-time 5 /dev/ttyUSB0\n"
         "  -d, --databits BITS  data bits on the wire: 5, 6, 7 or 8\n"
         "  -p, --parity PARITY  parity on the wire: none, odd, even, mark or space\n"
         "  -s, --stopbits BITS  stop bits on the wire: 1 or 2\n"
         "                       (default: what the program sets, 8N1); a 7E1\n"
         "                       instrument: serterm -d 7 -p even /dev/ttyUSB0\n"
         "  -f, --flow FLOW      flow control: none, hard (RTS/CTS) or soft (XON/XOFF)\n"
         "  --auto-connect WHICH with no LINE: the serial port that appeared last\n"
         "                       (latest), or the next one plugged in (new); when it\n"
         "                       goes, the newest present again, or the next\n"
         "  -e, --echo           show what goes out on the line too (local echo)\n"
         "  -t, --timestamps     start each line shown (and logged) with a stamp\n"
         "  --timestamp-format FORMAT\n"
         "                       the stamp: time (of day, the default), time-start,\n"
         "                       time-delta (since the line before), iso8601, epoch\n"
         "  --hex                show each byte as two hex digits, 16 a line\n"
         "  --imap LIST          map what is shown of received bytes: crlf, crcrlf,\n"
         "                       igncr, lfcr, lfcrlf, ignlf, bsdel, delbs, comma\n"
         "                       separated; serterm --imap lfcrlf /dev/ttyUSB0\n"
         "  --omap LIST          map what goes out on the wire, with the same names\n"
         "  --emap LIST          map what the local echo shows, with the same names\n"
         "  --keys pc|vt         pc: the keys of the program below (default); vt: every\n"
         "                       key goes out as the terminal sends it, arrows and all,\n"
         "                       for a shell or a boot monitor (Ctrl+T k switches)\n"
         "  --input-mode MODE    normal; line: edit a line here (arrows, history) and\n"
         "                       send it on Enter; hex: type hex digits, two a byte\n"
         "                       (Ctrl+T i cycles)\n"
         "  -q, --quiet          no first line, no notices of toggles\n"
         "  --lower-dtr          hold DTR low from the open on (boards that reset on it)\n"
         "  --lower-rts          hold RTS low from the open on\n"
         "  --log FILE           append every byte received from the line to FILE\n"
         "                       (Ctrl+T l stops and starts it)\n"
         "  --log-directory DIR  where Ctrl+T l puts a log named by the line and the\n"
         "                       time (default the current directory)\n"
         "  --log-strip          log text only: no escape sequences, no control\n"
         "                       characters but CR, LF and TAB\n"
         "  --log-append         append to the log (what it always does)\n"
         "  --trace FILE         write a trace of the line to FILE: both ways, line\n"
         "                       errors, settings, events, with the model's time\n"
         "  --vcd FILE           draw the line to FILE as waveforms (VCD): TX, RX, DTR,\n"
         "                       RTS, CTS, DSR, DCD, RI, the interrupt and its handler\n"
         "  --replay-speed N     play a replay:// trace N times faster (default 1)\n"
         "  -c, --color N        serterm's notices and menu in colour N (0-255), bold\n"
         "                       or none (the default; none too with NO_COLOR set)\n"
         "  --alert KIND         at a line lost and back: none, bell or blink\n"
         "  -x, --exit-after MS  end once neither line nor keyboard has had a byte for\n"
         "                       MS ms: serterm -x 500 /dev/ttyUSB0 < /dev/null > log\n"
         "  --exec CMD           run CMD on the line once it is open: its input what\n"
         "                       the line brings, its output sent; serterm ends with\n"
         "                       its status. Split as a shell would, run without one:\n"
         "                       serterm --exec 'sz -vv fw.bin' /dev/ttyUSB0\n"
         "  --prompt STR         the far end's prompt, with C escapes ('\\n$ '), that\n"
         "                       Ctrl+T a waits for after each line it sends (default:\n"
         "                       the line quiet for the quiet time)\n"
         "  --prompt-timeout MS  how long Ctrl+T a waits for it (default 10000)\n"
         "  -o, --output-delay MS\n"
         "                       wait MS ms after each byte sent for the user: Ctrl+T a,\n"
         "                       vt keys, line or hex input, socket clients\n"
         "  -O, --output-line-delay MS\n"
         "                       and MS ms more after each line end of them\n"
         "  --socket WHERE       share the line: unix:PATH, inet:PORT (on 127.0.0.1) or\n"
         "                       inet:ADDRESS:PORT; each client gets what the line\n"
         "                       brings, and what it sends goes out on the line\n"
         "  --zmodem-auto        a far end's ZMODEM send starts the receive by itself\n"
         "  --no-zmodem-auto     and not, over a profile's zmodem-auto\n"
         "  -l, --list           show the serial ports of this machine, and exit\n"
         "  -h, --help           show this help, and exit\n"
         "  -V, --version        show the version, and exit\n"
         "\n"
         "LINE (default /dev/ttyS1, 8 data bits, no parity, 1 stop bit):\n"
         "  /dev/ttyUSB0, /dev/ttyS0, ...   a serial device, held for serterm alone\n"
         "  loop://                         a loopback plug: what is sent comes back\n"
         "  socket://HOST:PORT              raw TCP\n"
         "  rfc2217://HOST:PORT             a port server speaking Telnet COM-PORT-OPTION\n"
         "  replay://TRACE                  a --trace file played back as the far end;\n"
         "                                  with -x, exit 0 if what was sent matched it\n"
         "  PROFILE                         a name without a slash: that [section] of\n"
         "                                  ~/.config/serterm/config, its line and its\n"
         "                                  settings; [default] there applies to every run\n"
         "\n"
         "Keys:\n"
         "  Up arrow     capture: asks for a file name, then saves what is received\n"
         "  Down arrow   send: asks for a file name, then sends the file a byte at a\n"
         "               time, each once the line has been quiet for about 20 ms\n"
         "  Esc          ends the capture\n"
         "  Left arrow   quit (keys are read when the line pauses)\n"

         "  Ctrl+]       ends serterm at once, even while the line is busy\n"
         "  Ctrl+T       the menu, served at once: Ctrl+T ? lists it (echo, views,\n"
         "               break, DTR and RTS, modem lines, ZMODEM/YMODEM/XMODEM, ...)\n"
         "  other keys   go out on the line: the character, or the PC scan code of a\n"
         "               key without one (Right arrow sends 0x4D)\n"
         "Ctrl+C goes out at once, past the keys queued for the program; at a\n"
         "file-name prompt it cancels. With --keys vt every key goes out as typed;\n"
         "Ctrl+T u, n and w are the Up arrow, the Down arrow and Esc; Ctrl+T q quits.\n"
         "\n"
         "Exit status: 0 on quit, 1 if LINE cannot be opened, 2 on a usage error or a\n"
         "mistake in the config file, 128+N when ended by signal N. See serterm(1) for\n"
         "more.\n";
}

}  // namespace host
