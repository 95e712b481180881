// The serial port driver: one 8250/16450 UART at a time, interrupt-driven
// reception into a ring, polled transmission, counted waits, sticky flags.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Sticky error flags in com_state.status. Only com_open and com_flush clear them.
enum : uint16_t {
  COM_OVERFLOW = 0x01,  // a byte arrived while the ring was full; it was dropped
  COM_OVERRUN = 0x02,   // the UART reported an overrun (LSR bit 1)
  COM_PARITY = 0x04,    // the UART reported a parity error (LSR bit 2)
  COM_FRAMING = 0x08,   // the UART reported a framing error (LSR bit 3)
  COM_TIMEOUT = 0x10,   // a wait ran out of polls
};

// Every bounded wait counts its fruitless polls from 0 and gives up when, after
// a poll, the count already stands at COM_POLL_LIMIT: the 1,025th look.
constexpr uint16_t COM_POLL_LIMIT = 1024;

// The driver's one state record, shared by the foreground and the handler.
// The handler interrupts the foreground only between instructions and never
// while interrupts are off, so single reads of free and size need no more.
struct com_state_record {
  uint16_t base;
  uint8_t vector;
  uint8_t irq_mask;
  isr_t saved_vector;
  uint8_t* buffer;
  uint16_t size;
  uint16_t head;
  uint16_t tail;
  uint16_t free;
  uint16_t status;
};
extern com_state_record com_state;

int com_open(int port, uint16_t baud, int line_control, uint16_t buffer_size);
void com_close();
int com_receive();
void com_send(int value);
void com_isr();

// Line controls on the open port.
void com_mark_parity();   // OUT1 on, parity bit fixed at 1
void com_space_parity();  // parity bit fixed at 0, OUT1 off
void com_flush();         // empty the ring and clear status
