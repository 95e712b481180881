// The program's entry and its one loop: a plain terminal on COM2.
#include <cstdlib>

#include "platform/platform.h"
#include "serial/com.h"
#include "terminal/terminal.h"

namespace {

// The port is closed on every way the program ends, not only on quit.
void close_port_at_exit() {
  com_close();
}

}  // namespace

int main(int argc, char* argv[]) {
  platform_start(argc, argv);
  xfer_file = nullptr;
  // COM2, 9600 baud, 8 data bits, no parity, one stop bit, a 16 KiB ring.
  if (!com_open(1, 9600, 3, 0x4000)) {
    fputs("serterm: cannot open COM2: no memory for the receive ring\n", stderr);
    return 1;
  }
  atexit(close_port_at_exit);

  for (;;) {
    if (key_ready()) act_on(key_read());

    // Drain until the line has been quiet for a full poll limit.
    int byte;
    while ((byte = com_receive()) != -1) {
      putchar(byte);
      if (xfer_file) putc(byte, xfer_file);
    }
    // A quiet line is the moment to put the capture on disk: a crash then
    // loses at most the burst in flight.
    if (xfer_file) fflush(xfer_file);
  }
}
