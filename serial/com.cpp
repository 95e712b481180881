#include "serial/com.h"

#include <cstdlib>

com_state_record com_state;

namespace {

// 8250/16450 register offsets from the base port.
constexpr uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5;
// The 8259: command port (end of interrupt) and interrupt mask register.
constexpr uint16_t PIC_COMMAND = 0x20, PIC_MASK = 0x21;
constexpr uint8_t PIC_EOI = 0x20;  // non-specific end of interrupt

// Register bits, as the 8250 names them.
constexpr uint8_t LCR_DLAB = 0x80;                              // divisor latch access
constexpr uint8_t LCR_PARITY_FIELD = 0x38;                      // enable, even, stick
constexpr uint8_t LCR_STICK_ODD = 0x28, LCR_STICK_EVEN = 0x38;  // parity bit 1, parity bit 0
constexpr uint8_t MCR_DTR = 0x01, MCR_RTS = 0x02, MCR_OUT1 = 0x04, MCR_OUT2 = 0x08;
constexpr uint8_t IER_RECEIVED_DATA = 0x01, IER_LINE_STATUS = 0x04;
constexpr uint8_t IIR_NONE_PENDING = 0x01, IIR_CAUSE = 0x06;
constexpr uint8_t IIR_RECEIVED_DATA = 0x04, IIR_LINE_STATUS = 0x06;
constexpr uint8_t LSR_ERRORS = 0x0E;  // overrun, parity, framing; not break (0x10)
constexpr uint8_t LSR_THRE = 0x20, LSR_TEMT = 0x40;

struct port_row {
  uint16_t base;
  uint8_t vector;
  uint8_t irq_mask;
};
// COM1..COM4: COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3.
constexpr port_row port_table[4] = {
    {0x3F8, 0x0C, 0x10}, {0x2F8, 0x0B, 0x08}, {0x3E8, 0x0C, 0x10}, {0x2E8, 0x0B, 0x08}};

// One read-modify-write that the handler cannot split: the foreground does
// it only where no interrupt is taken in between (no platform call).
void set_status(uint16_t flags) {
  com_state.status = static_cast<uint16_t>(com_state.status | flags);
}

}  // namespace

int com_open(int port, uint16_t baud, int line_control, uint16_t buffer_size) {
  if (port < 0 || port > 3 || baud == 0) return 0;
  uint16_t divisor = static_cast<uint16_t>(115200U / baud);

  com_state.size = buffer_size;
  com_state.buffer = static_cast<uint8_t*>(malloc(buffer_size));
  if (!com_state.buffer) return 0;

  interrupts_off();
  const port_row& row = port_table[port];
  com_state.base = row.base;
  com_state.vector = row.vector;
  com_state.irq_mask = row.irq_mask;

  // Hook the vector and unmask the IRQ before the UART can interrupt; with
  // interrupts off nothing can arrive until the end.
  com_state.saved_vector = vector_get(com_state.vector);
  vector_set(com_state.vector, com_isr);
  port_out(PIC_MASK, port_in(PIC_MASK) & ~com_state.irq_mask);
  com_state.status = 0;

  // The divisor latch opens with DLAB; writing the frame closes it.
  port_out(com_state.base + LCR, LCR_DLAB);
  port_out(com_state.base + DLL, divisor & 0xFF);
  port_out(com_state.base + DLM, divisor >> 8);
  port_out(com_state.base + LCR, line_control);

  com_state.tail = 0;
  com_state.head = 0;
  com_state.free = com_state.size;

  // OUT2 gates the UART's interrupt line to the 8259 on the PC.
  port_out(com_state.base + MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
  port_out(com_state.base + IER, IER_RECEIVED_DATA | IER_LINE_STATUS);

  // Clear a byte and error bits left over from before.
  port_in(com_state.base + RBR);
  port_in(com_state.base + LSR);
  interrupts_on();
  return 1;
}

void com_close() {
  if (!com_state.buffer) return;  // not open
  interrupts_off();
  port_out(com_state.base + IER, 0x00);
  port_out(PIC_MASK, port_in(PIC_MASK) | com_state.irq_mask);
  vector_set(com_state.vector, com_state.saved_vector);
  interrupts_on();
  free(com_state.buffer);
  com_state.buffer = nullptr;
}

// Entered by the port's IRQ with interrupts off. Takes every waiting cause
// before the end of interrupt: the 8259 is edge triggered, and a UART whose
// interrupt line stays high across the EOI would never interrupt again.
void com_isr() {
  for (;;) {
    uint8_t id = port_in(com_state.base + IIR);
    if (id == IIR_NONE_PENDING) break;
    switch (id & IIR_CAUSE) {
      case IIR_RECEIVED_DATA: {
        uint8_t byte = port_in(com_state.base + RBR);
        if (com_state.free == 0) {
          set_status(COM_OVERFLOW);
          break;
        }
        com_state.buffer[com_state.head] = byte;
        if (++com_state.head == com_state.size) com_state.head = 0;
        --com_state.free;
        break;
      }
      case IIR_LINE_STATUS:  // the break bit would read as a time-out: kept out
        set_status(port_in(com_state.base + LSR) & LSR_ERRORS);
        break;
      default:
        break;
    }
  }
  port_out(PIC_COMMAND, PIC_EOI);
}

int com_receive() {
  uint16_t count = 0;
  while (com_state.free == com_state.size) {
    if (count == COM_POLL_LIMIT) {
      set_status(COM_TIMEOUT);
      return -1;
    }
    count = static_cast<uint16_t>(count + poll_wait(COM_POLL_LIMIT - count));
  }
  interrupts_off();
  uint8_t byte = com_state.buffer[com_state.tail];
  if (++com_state.tail == com_state.size) com_state.tail = 0;
  ++com_state.free;
  interrupts_on();
  return byte;
}

void com_send(int value) {
  port_out(com_state.base + THR, value);
  uint16_t count = 0;
  for (;;) {
    // Holding register and shift register both empty: the byte has left.
    if ((port_in(com_state.base + LSR) & (LSR_THRE | LSR_TEMT)) == (LSR_THRE | LSR_TEMT)) return;
    if (count == COM_POLL_LIMIT) {
      set_status(COM_TIMEOUT);
      return;
    }
    count = static_cast<uint16_t>(count + poll_wait(COM_POLL_LIMIT - count));
  }
}

void com_mark_parity() {
  port_out(com_state.base + MCR, port_in(com_state.base + MCR) | MCR_OUT1);
  port_out(com_state.base + LCR,
           (port_in(com_state.base + LCR) & ~LCR_PARITY_FIELD) | LCR_STICK_ODD);
}

void com_space_parity() {
  port_out(com_state.base + LCR,
           (port_in(com_state.base + LCR) & ~LCR_PARITY_FIELD) | LCR_STICK_EVEN);
  port_out(com_state.base + MCR, port_in(com_state.base + MCR) & ~MCR_OUT1);
}

void com_flush() {
  while (com_receive() != -1) {
  }
  interrupts_off();
  com_state.status = 0;
  com_state.head = 0;
  com_state.tail = 0;
  com_state.free = com_state.size;
  interrupts_on();
}
