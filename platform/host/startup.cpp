// Power-on: wires LINE to COM2 of the machine, the console to its keyboard,
// and arranges that every way the program ends leaves the host as it was.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/host/line_input.h"
#include "platform/host/line_open.h"
#include "platform/host/port_list.h"
#include "platform/host/serial_device.h"
#include "platform/host/tty_console.h"
#include "platform/pc/machine.h"
#include "platform/platform.h"

namespace {

constexpr const char* default_line = "/dev/ttyS1";  // the PC's COM2

const char usage_text[] =
    "usage: serterm [LINE]\n"
    "       serterm --list | --help | --version\n";

const char help_text[] =
    "serterm: a serial-line terminal. What you type goes out on LINE, one byte a\n"
    "key, with no local echo; what comes in is shown as it arrives.\n"
    "\n"
    "LINE (default /dev/ttyS1, at 9600 baud, 8 data bits, no parity, 1 stop bit):\n"
    "  /dev/ttyUSB0, /dev/ttyS0, ...   a serial device, held for serterm alone\n"
    "  loop://                         a loopback plug: what is sent comes back\n"
    "  socket://HOST:PORT              raw TCP\n"
    "  rfc2217://HOST:PORT             a port server speaking Telnet COM-PORT-OPTION\n"
    "\n"
    "Keys:\n"
    "  Up arrow     capture: asks for a file name, then saves what is received\n"
    "  Down arrow   send: asks for a file name, then sends the file a byte at a\n"
    "               time, each once the line has been quiet for about 20 ms\n"
    "  Esc          ends the capture\n"
    "  Left arrow   quit\n"
    "  other keys   go out on the line: the character, or the PC scan code of a\n"
    "               key without one (Right arrow sends 0x4D)\n"
    "At a file-name prompt, Ctrl+C cancels.\n"
    "\n"
    "Options:\n"
    "  -l, --list     show the serial ports of this machine, and exit\n"
    "  -h, --help     show this help, and exit\n"
    "  -V, --version  show the version, and exit\n"
    "\n"
    "Exit status: 0 on quit, 1 if LINE cannot be opened, 2 on a usage error,\n"
    "128+N when ended by signal N. See serterm(1) for more.\n";

// Owned here for the whole run; torn down by the exit handler only.
pc::machine* the_machine;
host::tty_console* the_console;
pc::line* the_line;

void usage_error(const char* what) {
  fprintf(stderr, "serterm: %s\n%s", what, usage_text);
  exit(2);
}

// Runs after the program's own exit handlers (which close the port).
void put_host_back() {
  if (the_machine) the_machine->stop();
  delete the_line;  // restores the device as it was found
  the_line = nullptr;
  if (the_console) the_console->restore();
}

void on_stop_signal(int signal) {
  the_machine->request_stop(signal);
}

void on_fatal_signal(int signal) {
  host::tty_console::emergency_restore();
  host::serial_device_emergency_restore();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// Stopped from outside (kill -TSTP; keys raise no signals): the shell gets
// its terminal back as it was, and raw mode returns with SIGCONT.
void on_suspend(int) {
  int saved_errno = errno;
  host::tty_console::emergency_restore();
  ::signal(SIGTSTP, SIG_DFL);
  // The handler runs with SIGTSTP blocked: let this one through, or it would
  // wait until the handler is back and enter it again, for ever.
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stops here; in an orphaned process group it is discarded
  ::signal(SIGTSTP, on_suspend);
  if (the_console) the_console->make_raw();
  errno = saved_errno;
}

void show_what_was_written() {
  fflush(stdout);
}

// A request from outside ends the program as orderly as quitting does.
void end_on_request(int signal) {
  exit(128 + signal);
}

void install_signal_handlers() {
  struct sigaction stop = {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &stop, nullptr);

  struct sigaction fatal = {};
  fatal.sa_handler = on_fatal_signal;
  fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&fatal.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) sigaction(s, &fatal, nullptr);

  signal(SIGPIPE, SIG_IGN);
  signal(SIGTSTP, on_suspend);
}

}  // namespace

void platform_start(int argc, char* argv[]) {
  const char* line_name = nullptr;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_done && arg[0] == '-' && arg[1] != '\0') {
      if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
        fputs(usage_text, stdout);
        fputs("\n", stdout);
        fputs(help_text, stdout);
        exit(0);
      }
      if (!strcmp(arg, "--version") || !strcmp(arg, "-V")) {
        puts("serterm " SERTERM_VERSION);
        exit(0);
      }
      if (!strcmp(arg, "--list") || !strcmp(arg, "-l")) {
        std::string ports, nothing;
        int status = host::list_ports(host::host_roots{}, ports, nothing);
        fputs(ports.c_str(), stdout);
        fputs(nothing.c_str(), stderr);
        exit(status);
      }
      if (!strcmp(arg, "--")) {
        options_done = true;
        continue;
      }
      std::string what = std::string("unknown option '") + arg + "'";
      usage_error(what.c_str());
    }
    if (line_name) usage_error("only one LINE, please");
    line_name = arg;
  }
  const bool by_default = !line_name;
  if (by_default) line_name = default_line;

  // The line first: one that cannot be had is an error before the console is touched.
  host::line_error kind;
  std::string error;
  std::unique_ptr<pc::line> line = host::open_line(line_name, kind, error);
  if (!line) {
    // Most machines have no second serial port: say where the real ones are.
    if (by_default)
      error += "; that is the default LINE: `serterm --list` shows this machine's serial ports";
    fprintf(stderr, "serterm: %s\n", error.c_str());
    if (kind == host::line_error::usage) fputs(usage_text, stderr);
    exit(kind == host::line_error::usage ? 2 : 1);
  }
  the_line = line.release();

  the_console = new host::tty_console(STDIN_FILENO);
  the_machine = new pc::machine(the_console);
  the_machine->attach_uart(0x2F8, 3, the_line);  // COM2 on IRQ 3
  pc::install(the_machine);
  the_machine->set_stop_handler(end_on_request);
  atexit(put_host_back);
  install_signal_handlers();

  // The C runtime's streams. To a screen, each byte must show as soon as it
  // is drained: what a drain writes goes out the moment the program would
  // wait, which a person cannot tell from a write a byte, at a tenth of the
  // system calls on a stream. To a file, in blocks. stdin is the console's
  // line input.
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode)) {
    setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    the_machine->set_sleep_hook(show_what_was_written);
  }
  host::install_line_input(*the_machine);

  the_machine->start();
}
