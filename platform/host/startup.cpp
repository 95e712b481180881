// Power-on: wires LINE to COM2 of the machine, the console to its keyboard
// and screen, and arranges that every way the program ends leaves the host
// as it was. platform_start below is the whole of it, step by step.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/host/base/notice.h"
#include "platform/host/base/printable.h"
#include "platform/host/base/shell_words.h"
#include "platform/host/chores.h"
#include "platform/host/console/alert.h"
#include "platform/host/console/console_screen.h"
#include "platform/host/console/console_terminal.h"
#include "platform/host/console/menu.h"
#include "platform/host/console/tty_console.h"
#include "platform/host/console/typed_line.h"
#include "platform/host/files.h"
#include "platform/host/lines/auto_connect.h"
#include "platform/host/lines/frame_words.h"
#include "platform/host/lines/line_open.h"
#include "platform/host/lines/port_list.h"
#include "platform/host/lines/replay.h"
#include "platform/host/lines/serial_device.h"
#include "platform/host/options.h"
#include "platform/host/poll_waiter.h"
#include "platform/host/profiles.h"
#include "platform/host/session/program_run.h"
#include "platform/host/session/session.h"
#include "platform/host/session/share.h"
#include "platform/host/session/taps.h"
#include "platform/host/signals.h"
#include "platform/pc/machine.h"
#include "platform/platform.h"
// The one look at the program's memory, as a debugger would take it: the
// receive ring's overflow is a flag of the driver's status word, which no
// port shows, for the statistics of the menu.
#include "serial/com.h"

namespace {

constexpr const char* default_line = "/dev/ttyS1";  // the PC's COM2

// Owned here for the whole run; torn down by the exit handler only.
pc::machine* the_machine;
host::tty_console* the_console;
host::menu_console* the_keys;
host::console_screen* the_screen;
host::poll_waiter* the_waiter;
host::breakout_box* the_line;   // and the line behind it
host::replay_line* the_replay;  // that line, when it plays a trace back
bool replay_judges_exit;        // with -x: its verdict is the exit status
host::session* the_session;
host::taps the_taps;          // plain storage: finished by the exit handler
host::line_alert* the_alert;  // with --alert
host::chore_list the_chores;  // the host's work around the machine's sleeps
host::share the_share;        // plain storage: its socket goes when the process ends
// What serterm ends with when the program is asked to end: 0, or the
// status of --exec's command.
int the_end_status = 0;

// How long what the program wrote last may take to reach a console that
// is slow to take it, when the program ends.
constexpr auto screen_grace = std::chrono::seconds(1);
// The same for what the program sent last and a far end (or a device slower
// than the rate) has not taken yet: a UART would have sent it after the
// program ended.
constexpr auto line_grace = std::chrono::seconds(2);

void usage_error(const char* what) {
  fprintf(stderr, "serterm: %s\n%s", host::printable(what).c_str(), host::usage_text());
  exit(2);
}

// Runs after the program's own exit handlers (which close the port).
void put_host_back() {
  if (the_machine) {
    the_machine->closing(line_grace);
    the_machine->drain_lines();
  }
  if (the_replay) {
    std::string verdict = the_replay->verdict();
    host::emit_notice(verdict);
    the_taps.event(verdict);
  }
  the_taps.event("end");
  if (the_line) the_line->tell_taken();  // the log and the clients get the last run
  if (the_alert) the_alert->finish();
  if (the_screen) the_screen->finish_program_output(screen_grace);
  the_taps.finish();
  // Ends a transfer's program that still runs (SIGTERM, then SIGKILL), as
  // the session's end does, before the line it was handed goes.
  delete the_session;
  the_session = nullptr;
  pc::install(nullptr);
  delete the_line;  // restores the device as it was found
  the_line = nullptr;
  the_replay = nullptr;
  if (the_console) the_console->restore();
}

// A request from outside ends the program as orderly as quitting does, with
// 128 + the signal's number (a console that hung up as SIGHUP would); the
// break key (Ctrl+]) and the end of a console that is not a terminal, with 0.
void end_on_request(pc::stop_reason why) {
  switch (why) {
    case pc::stop_reason::console_hung_up:
      exit(128 + SIGHUP);
    case pc::stop_reason::from_outside:
      exit(128 + host::stop_signal_taken());
    case pc::stop_reason::none:
    case pc::stop_reason::asked:
      break;
  }
  // A replay with -x judges the run; else 0, or --exec's command's status.
  if (replay_judges_exit && !the_replay->matched()) exit(1);
  exit(the_end_status);
}

// A descriptor 0, 1 or 2 that the program was started without would go to
// the first file opened, a line perhaps: notices, the screen or the keys
// would then travel on the line. Each is held by /dev/null instead, as
// careful daemons and shells do.
void fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) _exit(1);  // nowhere to say so, and nothing may be opened
    if (null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

// 2. The command line and the profiles; --help, --version and --list end here.
host::options read_command_line(int argc, char* argv[]) {
  host::options opts;
  std::string problem;
  switch (host::parse_options(argc, argv, opts, problem)) {
    case host::parsed::help:
      fputs(host::usage_text(), stdout);
      fputs("\n", stdout);
      fputs(host::help_text().c_str(), stdout);
      exit(0);
    case host::parsed::version:
      puts("serterm " SERTERM_VERSION);
      exit(0);
    case host::parsed::list: {
      std::string ports, nothing;
      // With --auto-connect latest, the one it would take is marked.
      std::string marked;
      if (opts.auto_connect == host::auto_connect::latest) {
        std::vector<std::string> newest = host::serial_ports_newest_first(host::host_roots{});
        if (!newest.empty()) marked = newest.front();
      }
      int status = host::list_ports(host::host_roots{}, ports, nothing, marked);
      fputs(ports.c_str(), stdout);
      fputs(nothing.c_str(), stderr);
      exit(status);
    }
    case host::parsed::bad:
      usage_error(problem.c_str());
    case host::parsed::run:
      break;
  }
  if (!host::apply_profiles(host::config_path(), argc, argv, opts, problem)) {
    usage_error(problem.c_str());
  }
  if (opts.auto_connect && !opts.line.empty()) {
    usage_error(
        ("--auto-connect takes the place of a LINE, and there is one: " + opts.line).c_str());
  }
  return opts;
}

void fail_start(const std::string& error, int status) {
  fprintf(stderr, "serterm: %s\n", host::printable(error).c_str());
  if (status == 2) fputs(host::usage_text(), stderr);
  exit(status);
}

// 3. The taps' files and the line, behind the breakout box: one that cannot
// be had is an error before the console is touched.
// The line's notices (lost, back, a setting it does not take) are events
// of the trace too.
void line_notice(const std::string& text) {
  host::emit_notice(text);
  the_taps.event(text);
  if (the_alert && host::tells_line_lost_or_back(text)) the_alert->line_changed();
}

// The line's speed and frame at the start: -b's rate (or the PC's 9600),
// 8N1 but for what -d, -p and -s hold on the wire.
pc::frame start_frame(const host::options& opts) {
  pc::frame f;
  if (opts.baud) f.crystal_hz = opts.baud * 16 * host::program_divisor;
  f.data_bits = opts.wire.data_bits.value_or(f.data_bits);
  f.parity = opts.wire.parity.value_or(f.parity);
  if (opts.wire.stop_bits && *opts.wire.stop_bits != pc::stop_bits::one) {
    f.stop_bits = f.data_bits == 5 ? pc::stop_bits::one_and_a_half : pc::stop_bits::two;
  }
  return f;
}

// `opened`: the line --auto-connect opened, or nullptr for LINE.
void open_line_and_taps(const host::options& opts, const std::string& line_name, bool by_default,
                        std::chrono::system_clock::time_point start,
                        std::unique_ptr<host::host_line> opened) {
  if (host::is_the_console(line_name.c_str())) {
    fail_start(line_name + ": that is the terminal serterm runs in, not a line", 1);
  }
  std::string error;
  const host::log_settings log{opts.log,       opts.log_directory,    line_name,
                               opts.log_strip, opts.timestamp_format, start};
  if (!the_taps.open(opts.trace, log, opts.timestamps, error)) fail_start(error, 1);
  const pc::frame at_start = start_frame(opts);
  the_taps.start(line_name, at_start, opts.flow);
  if (!the_taps.open_vcd(opts.vcd, line_name, at_start, error)) fail_start(error, 1);
  const auto tell = line_notice;
  host::line_error kind = host::line_error::none;
  std::unique_ptr<host::host_line> line =
      opened ? std::move(opened) : host::open_line(line_name, kind, error, tell, opts.replay_speed);
  if (kind == host::line_error::not_a_trace) {
    fprintf(stderr, "serterm: %s\n", host::printable(error).c_str());
    exit(2);
  }
  if (!line) {
    // Most machines have no second serial port: say where the real ones are.
    if (by_default) {
      error += "; that is the default LINE: `serterm --list` shows this machine's serial ports";
    }
    fail_start(error, kind == host::line_error::usage ? 2 : 1);
  }
  the_replay = dynamic_cast<host::replay_line*>(line.get());
  replay_judges_exit = the_replay && opts.exit_after;
  the_line = new host::breakout_box(std::move(line));
  the_line->set_omap(opts.omap);
  the_line->set_output_delays(opts.output_delay, opts.output_line_delay);
  // As soon as the line is open: the kernel raised both when it opened it.
  if (opts.lower_dtr) the_line->hold_dtr_low(true);
  if (opts.lower_rts) the_line->hold_rts_low(true);
  the_line->hold_frame(opts.wire);
  if (opts.flow && !the_line->set_flow(*opts.flow)) {
    tell(host::no_hard_flow_text(the_line->line().kind()));
  }
  // What the box holds from the start is a setting of the trace, as the
  // menu's changes are.
  std::string held;
  auto add = [&held](const std::string& part) { held += (held.empty() ? "" : ", ") + part; };
  if (opts.wire.data_bits) add(host::data_bits_words(*opts.wire.data_bits));
  if (opts.wire.parity) add(host::parity_words(*opts.wire.parity));
  if (opts.wire.stop_bits) add(host::stop_bits_words(*opts.wire.stop_bits));
  if (the_line->wire_flow() != host::flow::none) {
    add(host::flow_words(the_line->wire_flow()) + (the_line->flow_by_box() ? " (the box's)" : ""));
  }
  if (!held.empty()) the_taps.setting("box: " + held);
}

// 3b. What shares the line: --exec's command, and the socket. A command
// that cannot be run, or a socket that cannot be had, is an error before
// the console is touched.
std::vector<std::string> check_command(const host::options& opts) {
  std::vector<std::string> argv;
  std::string why;
  if (opts.exec.empty()) return argv;
  if (!host::shell_words(opts.exec, argv, why) || argv.empty()) {
    fail_start("--exec '" + opts.exec + "': " + (why.empty() ? "no command given" : why), 2);
  }
  if (!host::program_run::installed(argv[0])) {
    fail_start("--exec: " + argv[0] + ": no such program, or not one that may be run", 2);
  }
  return argv;
}

void open_share(const host::options& opts) {
  std::string error;
  bool open = opts.socket_path.empty() && !opts.socket_port ? true
              : opts.socket_port
                  ? the_share.listen_tcp(opts.socket_address, opts.socket_port, error)
                  : the_share.listen_unix(opts.socket_path, error);
  if (!open) fail_start("--socket: " + error, 1);
}

// 4. The console: its keys through the menu, its screen through the views.
void open_console(const host::options& opts, std::chrono::system_clock::time_point start) {
  the_console = new host::tty_console(STDIN_FILENO);
  host::on_resume([] { the_console->make_raw(); });
  the_keys = new host::menu_console(*the_console);
  host::colour_notices(host::notice_colour(opts.color, getenv("NO_COLOR"), isatty(STDERR_FILENO)));
  const bool views_on = opts.hex || opts.timestamps || opts.imap;
  the_screen = host::open_screen(views_on).release();
  if (opts.alert != host::alert_kind::none) {
    // On the terminal the screen is, else on the one the notices go to.
    the_alert = new host::line_alert(opts.alert, [](const char* bytes) {
      if (the_screen && isatty(the_screen->fd())) {
        the_screen->control(bytes);
      } else if (isatty(STDERR_FILENO)) {
        (void)!write(STDERR_FILENO, bytes, strlen(bytes));
      }
    });
  }
  if (!the_screen) return;
  host::view_settings& views = the_screen->views().settings();
  views.imap = opts.imap;
  views.hex = opts.hex;
  views.timestamps = opts.timestamps;
  views.stamps = opts.timestamp_format;
  views.emap = opts.emap;
  the_screen->views().set_start(start);
  // The terminal answers a far end's cursor-position query on the keys.
  if (host::terminal_device(STDIN_FILENO) != 0 &&
      host::terminal_device(the_screen->fd()) == host::terminal_device(STDIN_FILENO)) {
    the_screen->on_position_query([] { the_console->expect_position_report(); });
  }
}

// 5. The machine: its pace, COM2 wired to the box, the session and the
// host's work around its sleeps. From here on the stop signals are taken
// only in the machine's sleeps, between the program's instructions.
void build_machine(const host::options& opts, const std::string& line_name,
                   const std::vector<std::string>& exec) {
  pc::machine_settings settings;
  if (opts.baud) settings.crystal_hz = opts.baud * 16 * host::program_divisor;
  settings.poll_time = opts.poll_time;
  if (opts.exit_after) {
    settings.quiet_end = *opts.exit_after;
    settings.end_when_quiet = true;
  }
  // The machine's waits end on the model's time, not up to 50 us after it
  // as Linux lets timers run late by default: a paced send keeps its pace.
  prctl(PR_SET_TIMERSLACK, 1UL);

  the_waiter = new host::poll_waiter(host::stop_signals());
  the_machine =
      new pc::machine({*the_waiter, the_keys, the_screen, end_on_request, &the_chores}, settings);
  the_machine->plug_com2(the_line);
  host::text_send::settings paced;
  paced.prompt = opts.prompt;
  paced.prompt_timeout = opts.prompt_timeout;
  paced.quiet_time = pc::polls_per_quiet_time * opts.poll_time;
  paced.omap = opts.omap;
  the_session =
      new host::session({the_screen, *the_line, *the_keys, *the_machine, line_name, opts.quiet,
                         [] { return (com_state.status & COM_OVERFLOW) != 0; },
                         [](const std::string& text) { the_taps.event(text); },
                         [](const std::string& text) { the_taps.setting(text); }, &the_taps, exec,
                         [](int status) {
                           the_end_status = status;
                           the_machine->request_stop(pc::stop_reason::asked);
                         },
                         paced, opts.zmodem_auto && !opts.no_zmodem_auto});
  if (opts.echo) the_session->set_echo(true, false);
  the_session->set_keys(opts.keys, false);
  the_session->set_input(opts.input, false);
  the_chores.add(&the_session->transfer_chore());
  the_chores.add(&the_session->text_send_chore());
  // A replay holds what the UART sends against the trace's, as the trace saw it.
  if (the_replay) the_taps.on_program_sent([](uint8_t byte) { the_replay->program_sent(byte); });
  the_taps.attach(*the_machine, *the_line);
  if (!the_share.idle()) {
    the_share.attach(*the_line, [](const std::string& text) { the_taps.event(text); });
    the_chores.add(&the_share);
  }
  host::on_program_files([](const std::string& what) { the_taps.event(what); });
  the_chores.add(&host::file_chore());
  if (the_taps.tracing() || the_taps.drawing()) the_chores.add(&the_taps);
  if (the_alert) the_chores.add(the_alert);
  pc::install(the_machine);
  host::on_stop_request([] { the_machine->request_stop(pc::stop_reason::from_outside); });
  atexit(put_host_back);
}

// 6. The C runtime's streams: stdout is the screen, or a file written in
// blocks; stdin is the console's line input.
void install_streams() {
  if (the_screen) {
    the_screen->take_program_output(*the_machine);
    // Notices on the same terminal go with the screen's bytes, in order.
    if (host::terminal_device(STDERR_FILENO) != 0 &&
        host::terminal_device(STDERR_FILENO) == host::terminal_device(the_screen->fd())) {
      host::route_notices([](const std::string& text) { the_screen->say(text); });
    }
  }
  host::install_typed_line_input(*the_machine,
                                 [](bool reading) { the_session->program_reading(reading); });
}

}  // namespace

void platform_start(int argc, char* argv[]) {
  // 1. Before anything is touched that an end must put back: the standard
  // descriptors held, the signals' handlers. Until the machine runs, a stop
  // signal (Ctrl+C on a connect that hangs, a name lookup with no answer)
  // ends the start at once, with whatever was opened put back.
  fill_standard_descriptors();
  host::install_signal_handlers();
  const host::options opts = read_command_line(argc, argv);
  const std::vector<std::string> exec = check_command(opts);
  open_share(opts);  // before the line: an end here leaves nothing to put back
  const bool by_default = opts.line.empty() && !opts.auto_connect;
  std::string line_name = by_default ? default_line : opts.line;
  std::unique_ptr<host::host_line> opened;
  if (opts.auto_connect) {
    opened =
        host::open_auto_connect(*opts.auto_connect, line_name, host::host_roots{}, line_notice);
    if (line_name.empty()) {
      line_name = std::string("no serial port yet (--auto-connect ") +
                  (opts.auto_connect == host::auto_connect::latest ? "latest)" : "new)");
    }
  }
  // What the stamps since the start count from, on the screen and in the log.
  const auto start = std::chrono::system_clock::now();
  open_line_and_taps(opts, line_name, by_default, start, std::move(opened));
  open_console(opts, start);
  build_machine(opts, line_name, exec);
  install_streams();
}
