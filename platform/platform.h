// The PC services the program takes from the machine, its BIOS and DOS.
// The driver and the terminal reach the hardware only through these.
#pragma once

#include <cstdint>
#include <cstdio>

// A far code address in the interrupt vector table.
using isr_t = void (*)();

// Processor I/O: one byte to or from a 16-bit port address.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, int value);  // the low 8 bits reach the register

// The processor's interrupt-enable flag. Between the two calls no hardware
// interrupt handler runs; held-off interrupts are taken after interrupts_on.
void interrupts_off();
void interrupts_on();

// DOS get/set interrupt vector (INT 21h functions 35h and 25h).
isr_t vector_get(uint8_t n);
void vector_set(uint8_t n, isr_t handler);

// BIOS keyboard (INT 16h functions 01h and 00h). Keystroke word: scan code
// high, character code low; a word of 0 reads as 0xFFFF. kbd_peek returns 0
// when no keystroke waits and leaves a waiting one queued; kbd_get waits for
// and removes the next one.
uint16_t kbd_peek();
uint16_t kbd_get();

// The pacing primitive of the driver's counted waits. One poll lasts about
// 20 microseconds, as a polling loop did on the PC/XT. Waits until something
// in the machine changes (an interrupt was taken, a device's status changed)
// or until the time of `polls` polls has passed, without spinning, and
// returns how many polls passed: at least 1, at most `polls` (polls >= 1).
uint32_t poll_wait(uint32_t polls);

// DOS file open (INT 21h functions 3Ch and 3Dh, as the C library's fopen
// reached them): `mode` is "r", "w" or "a", with or without "b". Never waits
// for anything: a FIFO with nobody at its other end fails at once, as a
// missing file does. What is written reaches the file within about 100 ms
// even while the program keeps writing, and the first write that fails is
// told of once on stderr, so the program need not look at write results.
FILE* file_open(const char* name, const char* mode);

// Power-on: the loader wires the machine to the host from the command line
// and returns when the program may run. It ends the process itself for
// --help, --version, a usage error or a line that cannot be had.
void platform_start(int argc, char* argv[]);
