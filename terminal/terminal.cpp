// The terminal's keys and its one file slot.
#include "terminal/terminal.h"

#include <cstdlib>

#include "platform/platform.h"
#include "serial/com.h"

FILE* xfer_file;
char file_name[80];

namespace {

void end_transfer() {
  if (xfer_file) {
    fclose(xfer_file);
    xfer_file = nullptr;
  }
}

// The two file commands run only while the one file slot is empty.
void ascii_dump_if_slot_empty() {
  if (!xfer_file) ascii_dump();
}

void binary_load_if_slot_empty() {
  if (!xfer_file) binary_load();
}

void quit() {
  com_close();
  exit(0);
}

}  // namespace

// Key codes: a character code, or 0x100 OR the scan code of a key without one.
const key_binding key_bindings[key_binding_count] = {
    {0x1B, "Esc", end_transfer},
    {0x148, "Up arrow", ascii_dump_if_slot_empty},
    {0x14B, "Left arrow", quit},
    {0x150, "Down arrow", binary_load_if_slot_empty},
};

void act_on(int16_t key) {
  for (const key_binding& b : key_bindings) {
    if (b.key == key) {
      b.action();
      return;
    }
  }
  com_send(key);
}

int key_ready() {
  return kbd_peek() != 0;
}

int16_t key_read() {
  uint16_t word = kbd_get();
  if (word & 0xFF) return static_cast<int16_t>(word & 0xFF);
  return static_cast<int16_t>(0x100 | ((word >> 8) & 0xFF));
}
