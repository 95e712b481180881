// The command line: every option's edges and forms, as a table.
#include "platform/host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::parsed;

struct parse_case {
  std::vector<std::string> args;
  parsed result;
  std::string problem_or_line;  // the problem for `bad`, else the LINE
};

parsed parse(std::vector<std::string> args, host::options& out, std::string& problem) {
  args.insert(args.begin(), "serterm");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return host::parse_options(static_cast<int>(args.size()), argv.data(), out, problem);
}

TEST(options, take_what_the_manual_says_and_name_what_they_refuse) {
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
  };
  for (const parse_case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    host::options out;
    std::string problem;
    parsed result = parse(c.args, out, problem);
    EXPECT_EQ(result, c.result) << joined << problem;
    if (c.result == parsed::bad) {
      EXPECT_EQ(problem, c.problem_or_line) << joined;
    } else if (c.result == parsed::run) {
      EXPECT_EQ(out.line, c.problem_or_line) << joined;
    }
  }
}

TEST(options, set_the_views_and_maps) {
  host::options out;
  std::string problem;
  ASSERT_EQ(parse({"-et", "--hex", "--imap", "crlf", "--omap", "delbs,igncr", "-q"}, out, problem),
            parsed::run)
      << problem;
  EXPECT_TRUE(out.echo && out.timestamps && out.hex && out.quiet);
  EXPECT_EQ(out.imap, 1u);
  EXPECT_EQ(out.omap, (1u << 7) | (1u << 2));
}

TEST(options, set_the_keyboard) {
  host::options out;
  std::string problem;
  EXPECT_EQ(out.keys, host::key_mode::pc);
  EXPECT_EQ(out.input, host::input_mode::normal);
  ASSERT_EQ(parse({"--keys", "vt", "--input-mode", "line"}, out, problem), parsed::run);
  EXPECT_EQ(out.keys, host::key_mode::vt);
  EXPECT_EQ(out.input, host::input_mode::line);
  ASSERT_TRUE(host::set_option(out, "input-mode", "hex", problem)) << problem;
  ASSERT_TRUE(host::set_option(out, "keys", "pc", problem)) << problem;
  EXPECT_EQ(out.input, host::input_mode::hex);
  EXPECT_EQ(out.keys, host::key_mode::pc);
}

TEST(options, set_the_speed_and_the_pace) {
  host::options out;
  std::string problem;
  ASSERT_EQ(parse({"-b", "115200", "--quiet-time", "2.048"}, out, problem), parsed::run);
  EXPECT_EQ(out.baud, 115200u);
  EXPECT_EQ(out.poll_time, std::chrono::nanoseconds(2000));
}

}  // namespace
