// The command line: every option's edges and forms, as a table.
#include "platform/host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::parsed;

// Checks how the command line is turned into an options object, and the exact words of each
// refusal. The tables pair an argument list with the outcome expected of it; the other tests parse
// a list and then read the fields it set. Both go through one helper that builds an argv the way
// main receives it. Some tests also set values by bare key name, as a profile does, and expect the
// same fields to change. A text expected of a case is compared only when the outcome is a refusal
// or a run; for help, version and list the outcome alone counts.
struct parse_case {
  std::vector<std::string> args;
  parsed result;
  std::string problem_or_line;  // the problem for `bad`, else the LINE
};

// Takes the arguments by value because the option parser wants writable char pointers: they point
// into this copy, and the caller's table stays as it was. The pointers end with the call. Nothing
// in out or problem is reset here, so a caller that passes the same objects twice sees the second
// parse laid over the first.
parsed parse(std::vector<std::string> args, host::options& out, std::string& problem) {
  // The program's name goes in before any pointer is taken. Inserting at the front moves the
  // strings along, and a pointer taken earlier could then be left on the wrong text.
  args.insert(args.begin(), "serterm");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // As in main, argv ends with a null pointer that argc does not count: for -b 50 L, args holds 4
  // strings and argv 5 pointers.
  argv.push_back(nullptr);
  return host::parse_options(static_cast<int>(args.size()), argv.data(), out, problem);
}

// Each case parsed on its own: what it gives, and what it says or names.
void expect_parsed(const parse_case& c) {
  // The arguments joined by spaces serve only as a label, since a failure in a loop over a table
  // would not otherwise say which case it was.
  std::string joined;
  for (const std::string& a : c.args) joined += a + " ";
  host::options out;
  std::string problem;
  parsed result = parse(c.args, out, problem);
  // The problem is shown too, so a line that should have run but was refused gives its reason.
  // This is an EXPECT, so the cases after a failure are still tried.
  EXPECT_EQ(result, c.result) << joined << problem;
  // The branch goes by the outcome the table expects, not by the one that came.
  if (c.result == parsed::bad) {
    EXPECT_EQ(problem, c.problem_or_line) << joined;
  } else if (c.result == parsed::run) {
    EXPECT_EQ(out.line, c.problem_or_line) << joined;
  }
}

TEST(options, take_what_the_manual_says_and_name_what_they_refuse) {
  // Some cases fix rules rather than values. A LINE may be left out, and is then empty
  // (--quiet-time 5.). A bad option is refused even after --help, so the scan does not stop there,
  // while -h followed by -V gives help. An abbreviation must fit one option only: --bau is taken,
  // but --lower fits both --lower-dtr and --lower-rts. A refusal names the option as it was typed,
  // -b or --baud, and an abbreviated one in full is not tested here.
  const parse_case cases[] = {
      // The documented edges, and one past each.
      {{"-b", "50", "L"}, parsed::run, "L"},
      {{"-b", "4000000", "L"}, parsed::run, "L"},
      {{"-b", "49"}, parsed::bad, "-b '49': not a rate from 50 to 4000000 baud"},
      {{"--baud", "4000001"}, parsed::bad, "--baud '4000001': not a rate from 50 to 4000000 baud"},
      {{"--quiet-time", "1", "L"}, parsed::run, "L"},
      {{"--quiet-time=1000", "L"}, parsed::run, "L"},
      {{"--quiet-time", "0.99"}, parsed::bad, "--quiet-time '0.99': not a time from 1 to 1000 ms"},
      {{"--quiet-time", "1000.5"},
       parsed::bad,
       "--quiet-time '1000.5': not a time from 1 to 1000 ms"},
      // Numbers only as the manual writes them.
      {{"-b", "+9600"}, parsed::bad, "-b '+9600': not a rate from 50 to 4000000 baud"},
      {{"-b", "9600.0"}, parsed::bad, "-b '9600.0': not a rate from 50 to 4000000 baud"},
      {{"-b", " 9600"}, parsed::bad, "-b ' 9600': not a rate from 50 to 4000000 baud"},
      {{"--quiet-time", "20ms"}, parsed::bad, "--quiet-time '20ms': not a time from 1 to 1000 ms"},
      {{"--quiet-time", "0x10"}, parsed::bad, "--quiet-time '0x10': not a time from 1 to 1000 ms"},
      {{"--quiet-time", "0x1p3"},
       parsed::bad,
       "--quiet-time '0x1p3': not a time from 1 to 1000 ms"},
      {{"--quiet-time", "1e2"}, parsed::bad, "--quiet-time '1e2': not a time from 1 to 1000 ms"},
      {{"--quiet-time", "."}, parsed::bad, "--quiet-time '.': not a time from 1 to 1000 ms"},
      {{"--quiet-time", "5."}, parsed::run, ""},
      // Forms: attached values, abbreviations, the end of the options.
      {{"-b115200", "L"}, parsed::run, "L"},
      {{"--bau", "300", "L"}, parsed::run, "L"},
      {{"--bauds", "300"}, parsed::bad, "unknown option '--bauds'"},
      {{"-z"}, parsed::bad, "unknown option '-z'"},
      {{"-b"}, parsed::bad, "-b needs a RATE in baud"},
      {{"--baud"}, parsed::bad, "--baud needs a RATE in baud"},
      {{"L", "--quiet-time"}, parsed::bad, "--quiet-time needs a time in milliseconds"},
      {{"--", "-b"}, parsed::run, "-b"},
      {{"L", "-b", "300"}, parsed::run, "L"},
      {{"L", "M"}, parsed::bad, "only one LINE, please"},
      {{"--help", "--bogus"}, parsed::bad, "unknown option '--bogus'"},
      {{"-b", "300", "--version"}, parsed::version, ""},
      {{"-l"}, parsed::list, ""},
      {{"-h", "-V"}, parsed::help, ""},
      // The session's views and maps.
      {{"-qet", "--hex", "--imap", "crlf,delbs", "--omap=lfcrlf", "L"}, parsed::run, "L"},
      {{"--imap", "crlf,cr2lf"},
       parsed::bad,
       "--imap 'crlf,cr2lf': no map 'cr2lf' (crlf, crcrlf, igncr, lfcr, lfcrlf, ignlf, bsdel, "
       "delbs, comma separated)"},
      {{"--omap", ""}, parsed::run, ""},
      {{"--omap"}, parsed::bad, "--omap needs a LIST of maps"},
      {{"--he"}, parsed::bad, "ambiguous option '--he'"},  // --help or --hex
      // The keyboard.
      {{"--keys", "vt", "--input-mode=hex", "L"}, parsed::run, "L"},
      {{"--keys", "VT"},
       parsed::bad,
       "--keys 'VT': not pc (the program's keys) or vt (sent as the terminal gives them)"},
      {{"--input-mode", "lines"}, parsed::bad, "--input-mode 'lines': not normal, line or hex"},
      {{"--keys"}, parsed::bad, "--keys needs a MODE (pc or vt)"},
      // The box, the taps, the scripts.
      {{"--lower-dtr", "--lower-rts", "--log", "a.log", "--trace=t", "-x", "1.5", "L"},
       parsed::run,
       "L"},
      {{"--log", ""}, parsed::bad, "--log '': no file named"},
      {{"-x", "0"}, parsed::bad, "-x '0': not a time from 1 to 86400000 ms"},
      {{"--exit-after=86400001"},
       parsed::bad,
       "--exit-after '86400001': not a time from 1 to 86400000 ms"},
      {{"--lower"}, parsed::bad, "ambiguous option '--lower'"},
      // Stamps, the log's, colour, alerts.
      {{"--timestamp-format", "24hour"},
       parsed::bad,
       "--timestamp-format '24hour': not one of time, time-start, time-delta, iso8601, epoch"},
      {{"--log-directory", ""}, parsed::bad, "--log-directory '': no directory named"},
      {{"--log-strip", "--log-append", "--log", "a.log", "L"}, parsed::run, "L"},
      {{"--emap", "crlf,x"},
       parsed::bad,
       "--emap 'crlf,x': no map 'x' (crlf, crcrlf, igncr, lfcr, lfcrlf, ignlf, bsdel, delbs, "
       "comma separated)"},
      {{"-c", "256"}, parsed::bad, "-c '256': not a colour from 0 to 255, bold or none"},
      {{"--color", "red"}, parsed::bad, "--color 'red': not a colour from 0 to 255, bold or none"},
      {{"-c"}, parsed::bad, "-c needs a colour"},
      {{"--alert", "flash"}, parsed::bad, "--alert 'flash': not one of none, bell, blink"},
  };
  for (const parse_case& c : cases) expect_parsed(c);
}

TEST(options, set_the_views_and_maps) {
  host::options out;
  std::string problem;
  // The rest of the test reads what this parse set, so a refusal ends it here. The -et also shows
  // that two flags can share one dash.
  ASSERT_EQ(parse({"-et", "--hex", "--imap", "crlf", "--omap", "delbs,igncr", "-q"}, out, problem),
            parsed::run)
      << problem;
  EXPECT_TRUE(out.echo && out.timestamps && out.hex && out.quiet);
  // Each map is one bit, numbered by its place in the list that the refusals print: crlf is first,
  // so bit 0, which is 1.
  EXPECT_EQ(out.imap, 1u);
  // In that list delbs is eighth and igncr third, so bits 7 and 2: 128 + 4 = 132. The order they
  // are typed in makes no difference to the mask.
  EXPECT_EQ(out.omap, (1u << 7) | (1u << 2));
}

TEST(options, set_the_keyboard) {
  host::options out;
  std::string problem;
  // The defaults are read before anything is parsed; after the parse below they could no longer be
  // told from values that were set.
  EXPECT_EQ(out.keys, host::key_mode::pc);
  EXPECT_EQ(out.input, host::input_mode::normal);
  ASSERT_EQ(parse({"--keys", "vt", "--input-mode", "line"}, out, problem), parsed::run);
  EXPECT_EQ(out.keys, host::key_mode::vt);
  EXPECT_EQ(out.input, host::input_mode::line);
  // The key is the long option's name without its dashes. Both calls work on the object the
  // command line has just filled, so they also show that a later setting replaces an earlier one.
  ASSERT_TRUE(host::set_option(out, "input-mode", "hex", problem)) << problem;
  ASSERT_TRUE(host::set_option(out, "keys", "pc", problem)) << problem;
  EXPECT_EQ(out.input, host::input_mode::hex);
  EXPECT_EQ(out.keys, host::key_mode::pc);
}

TEST(options, set_the_stamps_the_log_the_echo_map_the_colour_and_the_alert) {
  // The expected colour is the parameter text of a terminal's SGR sequence: a number n becomes
  // 38;5;n, from the 256-colour palette, and bold becomes 1. Colour 0 is a real colour and gives
  // 38;5;0, unlike none, which gives an empty text. The last case gives the option twice, and the
  // later one wins.
  const struct {
    std::vector<std::string> args;
    std::string color;
  } colours[] = {{{"-c", "208"}, "38;5;208"},
                 {{"--color=0"}, "38;5;0"},
                 {{"--color", "bold"}, "1"},
                 {{"-c", "bold", "-c", "none"}, ""}};
  for (const auto& c : colours) {
    // A new object for each case, so that no colour is left over from the case before.
    host::options out;
    std::string problem;
    ASSERT_EQ(parse(c.args, out, problem), parsed::run) << problem;
    EXPECT_EQ(out.color, c.color) << c.args[1];
  }
  host::options out;
  std::string problem;
  // The echo map can be absent, which is not the same as an empty map: it has no value until the
  // option is given.
  EXPECT_FALSE(out.emap.has_value());
  ASSERT_EQ(parse({"--timestamp-format", "iso8601", "--emap", "crlf", "--log-directory", "logs",
                   "--log-strip", "--alert", "blink"},
                  out, problem),
            parsed::run)
      << problem;
  EXPECT_EQ(out.timestamp_format, host::stamp_format::iso8601);
  // An absent value never equals a number, so this checks both that the map is there and that it
  // is crlf alone, bit 0.
  EXPECT_EQ(out.emap, 1u);
  EXPECT_EQ(out.log_directory, "logs");
  EXPECT_TRUE(out.log_strip);
  EXPECT_EQ(out.alert, host::alert_kind::blink);
  // The same as a profile's keys.
  host::options keyed;
  // Flags need a value when set by key, here yes and on, where the command line takes them bare.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"timestamp-format", "epoch"},
                                                        {"emap", ""},
                                                        {"color", "12"},
                                                        {"alert", "bell"},
                                                        {"log-strip", "yes"},
                                                        {"log-append", "on"},
                                                        {"log-directory", "/tmp"}}) {
    EXPECT_TRUE(host::set_option(keyed, key, value, problem)) << key << ": " << problem;
  }
  EXPECT_EQ(keyed.timestamp_format, host::stamp_format::epoch);
  // An empty list still counts as given: the map is present and holds 0, no bits, instead of
  // staying absent.
  EXPECT_EQ(keyed.emap, 0u);
  EXPECT_EQ(keyed.color, "38;5;12");
  EXPECT_EQ(keyed.alert, host::alert_kind::bell);
  EXPECT_TRUE(keyed.log_strip && keyed.log_append);
}

TEST(options, set_the_speed_and_the_pace) {
  host::options out;
  std::string problem;
  ASSERT_EQ(parse({"-b", "115200", "--quiet-time", "2.048"}, out, problem), parsed::run);
  EXPECT_EQ(out.baud, 115200u);
  // The time is given in milliseconds but kept as a 1,024th of it: 2.048 ms is 2,048,000 ns, and
  // divided by 1,024 that is 2,000 ns. A change to that divisor shows up here.
  EXPECT_EQ(out.poll_time, std::chrono::nanoseconds(2000));
}

// The sends, the command on the line and the shared socket: each value's
// edges, and what each refusal says.
TEST(options, for_the_sends_and_the_lines_sharers_take_and_refuse_values) {
  // The texts are C++ literals, so a doubled backslash is the single one a user types. For ls
  // $(pwd) the refusal is the one about $(...), though the bracket is also among the characters of
  // the other message. Octal 400 is 256, one more than a byte holds. A delay of 0 is allowed but a
  // prompt timeout of 0 is not, and the -1 after --output-line-delay is taken as its value, not as
  // an option. An IPv6 address needs brackets to keep its colons apart from the port's.
  const parse_case cases[] = {
      {{"--exec", "sz -vv 'a file'", "L"}, parsed::run, "L"},
      {{"--exec", ""}, parsed::bad, "--exec '': no command given"},
      {{"--exec", "ls $(pwd)"},
       parsed::bad,
       "--exec 'ls $(pwd)': no $(...) or `...` here (sh -c '...' runs a shell)"},
      {{"--exec", "cat | wc"},
       parsed::bad,
       "--exec 'cat | wc': no | & ; < > ( ) { } or line end here (sh -c '...' runs a shell)"},
      {{"--exec", "echo 'open"}, parsed::bad, "--exec 'echo 'open': a quote is not closed"},
      {{"--prompt", "\\n$ ", "L"}, parsed::run, "L"},
      {{"--prompt", ""}, parsed::bad, "--prompt '': an empty prompt"},
      {{"--prompt", "a\\q"},
       parsed::bad,
       "--prompt 'a\\q': no escape '\\q' (\\n \\r \\t \\e \\a \\b \\f \\v \\\\ \\NNN \\xHH)"},
      {{"--prompt", "a\\"},
       parsed::bad,
       "--prompt 'a\\': a \\ at the end (\\n \\r \\t \\e \\a \\b \\f \\v \\\\ \\NNN \\xHH)"},
      {{"--prompt", "\\400"}, parsed::bad, "--prompt '\\400': an octal escape past \\377"},
      {{"--prompt-timeout", "1", "L"}, parsed::run, "L"},
      {{"--prompt-timeout", "0"},
       parsed::bad,
       "--prompt-timeout '0': not a time from 1 to 86400000 ms"},
      {{"-o", "0", "-O", "10000", "L"}, parsed::run, "L"},
      {{"-o", "10000.5"}, parsed::bad, "-o '10000.5': not a time from 0 to 10000 ms"},
      {{"--output-line-delay", "-1"},
       parsed::bad,
       "--output-line-delay '-1': not a time from 0 to 10000 ms"},
      {{"-O"}, parsed::bad, "-O needs a time in milliseconds"},
      {{"--socket", "unix:/tmp/s", "L"}, parsed::run, "L"},
      {{"--socket", "inet:4000", "--no-zmodem-auto", "L"}, parsed::run, "L"},
      {{"--socket", "inet:[::1]:4000", "L"}, parsed::run, "L"},
      {{"--socket", "unix:"}, parsed::bad, "--socket 'unix:': no path after unix:"},
      {{"--socket", "tcp:4000"},
       parsed::bad,
       "--socket 'tcp:4000': not unix:PATH, inet:PORT or inet:ADDRESS:PORT"},
      {{"--socket", "inet:0"},
       parsed::bad,
       "--socket 'inet:0': not inet:PORT or inet:ADDRESS:PORT with a PORT from 1 to 65535"},
      {{"--socket", "inet:localhost:65536"},
       parsed::bad,
       "--socket 'inet:localhost:65536': not inet:PORT or inet:ADDRESS:PORT with a PORT from 1 "
       "to 65535"},
      {{"--socket", "inet::80"},
       parsed::bad,
       "--socket 'inet::80': not inet:PORT or inet:ADDRESS:PORT with a PORT from 1 to 65535"},
      {{"--zmodem-auto", "--no-zmodem-auto", "L"}, parsed::run, "L"},
  };
  for (const parse_case& c : cases) expect_parsed(c);
}

TEST(options, set_the_sends_and_the_socket) {
  host::options out;
  std::string problem;
  ASSERT_EQ(parse({"--prompt", "\\x3e\\040\\e\\\\", "-o", "2.5", "-O", "40", "--socket",
                   "inet:0.0.0.0:23", "--prompt-timeout", "500"},
                  out, problem),
            parsed::run)
      << problem;
  // Four escapes make four bytes: hex 3e is >, octal 040 is 32, a space, then come ESC and one
  // backslash.
  EXPECT_EQ(out.prompt, "> \x1b\\");
  // A fraction of a millisecond is kept: 2.5 ms is 2,500 µs.
  EXPECT_EQ(out.output_delay, std::chrono::microseconds(2500));
  EXPECT_EQ(out.output_line_delay, std::chrono::milliseconds(40));
  EXPECT_EQ(out.prompt_timeout, std::chrono::milliseconds(500));
  EXPECT_EQ(out.socket_address, "0.0.0.0");
  EXPECT_EQ(out.socket_port, 23);
  ASSERT_EQ(parse({"--socket", "inet:4000"}, out, problem), parsed::run);
  EXPECT_EQ(out.socket_address, "127.0.0.1");  // this machine only, unless asked
  EXPECT_FALSE(out.zmodem_auto);               // the program sees the far end's bytes unless asked
  ASSERT_EQ(parse({"--zmodem-auto"}, out, problem), parsed::run);
  EXPECT_TRUE(out.zmodem_auto);
  for (const char* off : {"false", "no", "off", "0"}) {
    host::options o;
    // Set to true first, because false is the default and a call that did nothing would otherwise
    // pass.
    o.zmodem_auto = true;
    EXPECT_TRUE(host::set_option(o, "zmodem-auto", off, problem)) << problem;
    EXPECT_FALSE(o.zmodem_auto);
  }
  EXPECT_FALSE(host::set_option(out, "zmodem-auto", "maybe", problem));
  // Set by key, the refusal names the bare key, with no dashes before it.
  EXPECT_EQ(problem, "zmodem-auto 'maybe': not one of true, false, yes, no, on, off, 1, 0");
}

// The wire's frame and flow, each value the manual names and every kind of bad one.
TEST(options, set_the_frame_and_flow_on_the_wire) {
  using pc::parity;
  using pc::stop_bits;
  // An empty place in wire stands for an option that was not given, so each case also checks that
  // setting one part of the frame leaves the others alone. For flow, nullopt means not given,
  // which differs from none asked for by name. Short options take their value attached, as in -d6.
  const struct {
    std::vector<std::string> args;
    host::wire_frame wire;
    std::optional<host::flow> flow;
  } good[] = {
      {{}, {}, std::nullopt},  // nothing held: the UART's frame
      {{"-d", "7", "-p", "even"}, {7, parity::even, {}}, std::nullopt},
      {{"--databits=5", "--stopbits", "2"}, {5, {}, stop_bits::two}, std::nullopt},
      {{"-d6", "-pnone", "-s1", "-fhard"}, {6, parity::none, stop_bits::one}, host::flow::hard},
      {{"--parity", "odd", "--flow", "soft"}, {{}, parity::odd, {}}, host::flow::soft},
      {{"-p", "mark", "-f", "none"}, {{}, parity::mark, {}}, host::flow::none},
      {{"--par", "space", "--databits", "8"}, {8, parity::space, {}}, std::nullopt},
  };
  for (const auto& c : good) {
    host::options out;
    std::string problem;
    ASSERT_EQ(parse(c.args, out, problem), parsed::run) << problem;
    EXPECT_EQ(out.wire.data_bits, c.wire.data_bits);
    EXPECT_EQ(out.wire.parity, c.wire.parity);
    EXPECT_EQ(out.wire.stop_bits, c.wire.stop_bits);
    EXPECT_EQ(out.flow, c.flow);
  }
  // Values are matched as whole words, not read as numbers or shortened: 07 is not 7, e is not
  // even, and EVEN fails on its case. A wrong value and a missing one get different messages, and
  // both name the option in the form that was typed.
  const parse_case bad[] = {
      {{"-d", "4"}, parsed::bad, "-d '4': not one of 5, 6, 7, 8"},
      {{"--databits", "9"}, parsed::bad, "--databits '9': not one of 5, 6, 7, 8"},
      {{"-d", "07"}, parsed::bad, "-d '07': not one of 5, 6, 7, 8"},
      {{"-d"}, parsed::bad, "-d needs 5, 6, 7 or 8 data bits"},
      {{"-p", "e"}, parsed::bad, "-p 'e': not one of none, odd, even, mark, space"},
      {{"--parity", "EVEN"},
       parsed::bad,
       "--parity 'EVEN': not one of none, odd, even, mark, space"},
      {{"--parity"}, parsed::bad, "--parity needs none, odd, even, mark or space"},
      {{"-s", "1.5"}, parsed::bad, "-s '1.5': not one of 1, 2"},
      {{"--stopbits", "0"}, parsed::bad, "--stopbits '0': not one of 1, 2"},
      {{"-s"}, parsed::bad, "-s needs 1 or 2 stop bits"},
      {{"-f", "rtscts"}, parsed::bad, "-f 'rtscts': not one of none, hard, soft"},
      {{"--flow", ""}, parsed::bad, "--flow '': not one of none, hard, soft"},
      {{"--flow"}, parsed::bad, "--flow needs none, hard or soft"},
      {{"--auto-connect", "newest"},
       parsed::bad,
       "--auto-connect 'newest': not one of latest, new"},
      {{"--auto-connect"}, parsed::bad, "--auto-connect needs latest or new"},
  };
  for (const parse_case& c : bad) {
    host::options out;
    std::string problem;
    EXPECT_EQ(parse(c.args, out, problem), parsed::bad) << c.args[0];
    EXPECT_EQ(problem, c.problem_or_line);
  }
}

}  // namespace
