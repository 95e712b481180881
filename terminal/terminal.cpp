// The program's entry and its one loop: a plain terminal on COM2.
#include "terminal/terminal.h"

#include <cstdlib>

#include "platform/platform.h"
#include "serial/com.h"

FILE* xfer_file;
char file_name[80];

namespace {

// Key codes: a character code, or 0x100 OR the scan code of a key without one.
constexpr int16_t KEY_ESC = 0x1B;
constexpr int16_t KEY_UP = 0x148;
constexpr int16_t KEY_LEFT = 0x14B;
constexpr int16_t KEY_DOWN = 0x150;

// The port is closed on every way the program ends, not only on quit.
void close_port_at_exit() {
  com_close();
}

void act_on(int16_t key) {
  switch (key) {
    case KEY_ESC:
      if (xfer_file) {
        fclose(xfer_file);
        xfer_file = nullptr;
      }
      break;
    case KEY_UP:
      if (!xfer_file) ascii_dump();
      break;
    case KEY_LEFT:
      com_close();
      exit(0);
    case KEY_DOWN:
      if (!xfer_file) binary_load();
      break;
    default:
      com_send(key);
      break;
  }
}

}  // namespace

int key_ready() {
  return kbd_peek() != 0;
}

int16_t key_read() {
  uint16_t word = kbd_get();
  if (word & 0xFF) return static_cast<int16_t>(word & 0xFF);
  return static_cast<int16_t>(0x100 | ((word >> 8) & 0xFF));
}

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
