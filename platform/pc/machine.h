// The PC the program runs on: I/O bus, UARTs, interrupt controller, the
// CPU's interrupt flag and vector table, the BIOS keyboard, the screen and
// the poll clock.
//
// Who runs what, when: there is one thread, the program's, and it is the
// CPU. Every service of platform.h is an instruction boundary where the
// machine catches up: it lets the devices' time pass up to now and, when the
// interrupt flag is set and the 8259 has an unmasked request, runs the
// vector's handler right there with the flag clear. The waits (poll_wait,
// an idle keyboard peek, a key or a line awaited, a screen that cannot take
// more) sleep in the host's waiter on every descriptor the machine needs:
// lines, console, screen while output is pending. So the handler never runs
// while the program has interrupts off, never twice at once, and every
// received byte stays on this thread from the line's read to the screen.
// README.md here lists what the host gives it (line, console, screen,
// waiter, chore), and who calls each when.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/pc/chore.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/cpu.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/line.h"
#include "platform/pc/line_reader.h"
#include "platform/pc/uart.h"
#include "platform/pc/waiter.h"
#include "platform/platform.h"

namespace pc {

// How this PC differs from the PC/XT with its standard serial port.
struct machine_settings {
  uint32_t crystal_hz = pc_crystal_hz;  // of the serial ports
  clock::duration poll_time = default_poll_time;
  // How long neither the line nor the keyboard may have had a byte before
  // the program is ended (as Ctrl+] does): with `end_when_quiet` in any
  // state, else only once a console that is not a terminal has run out and
  // the program waits for keys.
  clock::duration quiet_end = std::chrono::seconds(1);
  bool end_when_quiet = false;
};

// Why the program is to end.
enum class stop_reason : uint8_t {
  none,
  asked,            // the break key; a console run out, or the end when quiet, with the line quiet
  console_hung_up,  // the console's terminal went away
  from_outside,     // the host was asked to end it (a signal)
};

// What the host gives the machine to run on.
struct machine_host {
  waiter& sleeper;
  console* keys = nullptr;  // absent in a test with no console
  screen* out = nullptr;
  // Ends the process, in order, when a request to end is taken at one of
  // the program's boundaries. Without it a request only ends the waits.
  void (*on_stop)(stop_reason why) = nullptr;
  // The host's work around every sleep (its files, a transfer, the trace).
  chore* around_sleep = nullptr;
};

class machine {
 public:
  explicit machine(machine_host host, machine_settings settings = {});
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;

  // The UART at `base` (0x2F8: COM2), for the host's front panel and taps;
  // nullptr when none is plugged there.
  uart* uart_at_base(uint16_t base) { return bus_.uart_at_base(base); }
  // The PC's board: COM2 at 0x2F8 on IRQ 3, with `l` behind it.
  void plug_com2(line* l) { attach_uart(0x2F8, 3, l); }
  void attach_uart(uint16_t base, int irq, line* l);

  // The services of platform.h.
  uint8_t port_in(uint16_t port) {
    // The handler reads IIR and RBR for every byte received, so its reads
    // of the part that takes the short way stop at the part, with nothing
    // saved for a call.
    bus::slot* s = short_way_;
    uint16_t offset = s ? static_cast<uint16_t>(port - s->base) : 8;
    if (offset < 8) [[likely]] {
      if (offset == uart::iir) {
        uint8_t id = s->chip->identify();
        if (id != uart::iir_thr_empty && s->chip->irq_output(id) == s->irq_level) [[likely]]
          return id;  // a read that changes nothing, on the part or on its line
      } else if (offset == uart::rbr_thr) {
        return handler_reads_rbr(*s);
      }
    }
    return port_in_the_long_way(port);
  }
  void port_out(uint16_t port, uint8_t value);
  void interrupts_off() { cpu_.set_interrupts(false); }
  void interrupts_on() {
    cpu_.set_interrupts(true);
    take_interrupts();  // held-off requests are taken after the instruction
  }
  isr_t vector_get(uint8_t n) const { return cpu_.vector(n); }
  void vector_set(uint8_t n, isr_t handler) { cpu_.set_vector(n, handler); }
  // Who is told of the interrupt outputs and the handlers run (nullptr:
  // nobody).
  void set_interrupt_tap(interrupt_tap* tap) {
    irq_tap_ = tap;
    bus_.set_interrupt_tap(tap);
  }
  uint16_t kbd_peek();
  uint16_t kbd_get();
  uint32_t poll_wait(uint32_t polls);

  // A request to end the program: async-signal-safe. The program's next
  // boundary that may end it hands the first request's reason to the stop
  // handler.
  void request_stop(stop_reason why);
  bool stop_requested() const { return stop_.load(std::memory_order_relaxed) != stop_reason::none; }
  // For the host's files: sleeps, serving everything as every wait does,
  // until `fd` is ready for `events`, the program is to end, or `deadline`.
  // Returns what was ready, or 0. Not from inside a chore.
  short wait_for(int fd, short events, clock::time_point deadline = clock::time_point::max());

  // For the console: keystrokes wait in the BIOS queue for the program.
  bool keys_queued() const { return !keyboard_.empty(); }
  // For the console's line input: waits for the next keystroke. False, with
  // no key taken, when the program is to end or the console has ended.
  bool wait_key(uint16_t& word);
  // For the program's standard output: hands bytes to the screen, waiting
  // (and serving everything else) while the console cannot take them. After
  // a stop request, or past the end's grace, what it cannot take is let go.
  void screen_write(const uint8_t* bytes, size_t n);
  // The program is ending: from now on a screen that takes nothing is
  // waited for only until `grace` has passed.
  void closing(clock::duration grace);
  // At the end: waits (serving everything) until the screen has shown what
  // it holds, or the grace has passed or a stop was requested; what it
  // still holds then is let go.
  void drain_screen();
  // The same for what the lines still hold for their far ends.
  void drain_lines();

  clock::duration poll_time() const { return settings_.poll_time; }

  // Observation for tests.
  void trace_io(std::vector<io_event>* trace) {
    bus_.trace_io(trace);
    if (cpu_.in_handler()) review_short_way();
  }
  uint64_t polls_waited() const { return polls_waited_; }
  uint64_t interrupts_taken() const { return interrupts_taken_; }

 private:
  // One sleep: where its waits stand in wait_slots_, and what it asked.
  struct sleep_record {
    clock::time_point deadline;
    io_wait keys;
    size_t chore_first = 0;
    bool chore_busy = false;
    bool stopping = false;
  };

  // When a port access happens: now for the program, and in a handler the
  // time the devices caught up to.
  clock::time_point access_time() const { return cpu_.in_handler() ? now_ : clock::now(); }
  // The program's own access is an instruction boundary: the part catches
  // up with the time that passed. In a handler the devices stand at the
  // time the machine caught up to, and only the handler's read of RBR moves
  // anything (the next character, if due, moves in at once). Either way the
  // access may change what the part, and only it, asks of the 8259.
  void device_accessed(bus::slot& s, clock::time_point t) {
    if (!cpu_.in_handler()) {
      if (t > now_) now_ = t;
      if (s.chip->advance(t)) changed_ = true;
    }
    bus_.update_irq_line(s, t);
  }
  // In a handler, the part whose reads of IIR and RBR take the short way
  // (short_way_), or nullptr: the part accessed last, while nothing is due
  // on its transmitter, its divisor latch is closed and nobody traces the
  // bus. Inside a handler the devices stand at the time the machine caught
  // up to and no interrupt is taken, so a read of IIR there is identify(),
  // and of RBR read_rbr(). It is looked at as a handler starts and after
  // each access that may change it, rather than at every read.
  void review_short_way() {
    bus::slot* s = bus_.last_found();
    short_way_ = s && !bus_.traced() && s->chip->reads_take_short_way(now_) ? s : nullptr;
  }
  [[gnu::noinline]] uint8_t handler_reads_rbr(bus::slot& s);
  [[gnu::noinline]] uint8_t port_in_the_long_way(uint16_t port);
  void hold_for_transmitter(bus::slot& s, uint8_t offset);
  void catch_up(clock::time_point now);
  // At an instruction boundary: runs the handlers (run_interrupts) when the
  // flag allows and an unmasked request waits. Inline, for it comes at
  // every port access.
  void take_interrupts() {
    if (bus_.pic().requesting() && cpu_.interrupts_enabled() && !cpu_.in_handler() && !bus_held_) {
      run_interrupts();
    }
  }
  // Runs the handler for every request the 8259 passes on, one at a time,
  // as long as the flag allows.
  void run_interrupts();
  void sleep(clock::time_point deadline);
  sleep_record gather_waits(clock::time_point deadline);
  void serve_ready(const sleep_record& r, clock::time_point now);
  void read_held(clock::time_point now, bool wait_over);
  void rest_keys(io_wait& keys);
  void note_lateness(clock::duration by);
  void serve_keys(short revents, clock::time_point now);
  void fill_keyboard();
  void check_stop();
  // Notes when a byte last went either way on a UART. (A key that comes is
  // noted as it is queued: fill_keyboard.)
  void note_traffic(clock::time_point now);
  bool quiet_long_enough(clock::time_point now) const {
    return keyboard_.empty() && now - last_traffic_ >= settings_.quiet_end && !more_to_come();
  }
  bool more_to_come() const {
    for (const bus::slot& s : bus_.slots()) {
      if (s.wire->more_to_come()) return true;
    }
    return false;
  }

  waiter& sleeper_;
  console* console_;
  screen* screen_;
  const machine_settings settings_;
  // Within a burst the machine takes what gathered over at most a quiet
  // time (24 ms at the most) at a time, so that a stream in 10 ms chunks is
  // taken two chunks a visit; when the program's drain ends its wait first,
  // what gathered is taken then, so that it never sees a gap the wire did
  // not have. Reads count as a burst when they come closer than 3/4 of it:
  // the echoes of a paced send, a quiet time and more apart, never do.
  const clock::duration longest_burst_wait_;

  bus bus_;
  std::vector<line_reader> readers_;  // one for each of the bus's slots
  cpu cpu_;
  bios_keyboard keyboard_;
  bool keys_dropping_ = false;  // the bell rang for this run of dropped keys
  // While the queue is full the console is read only this often, for the
  // break key and to drop the rest: one that is always ready (a pipe from
  // `yes`) must not keep the machine from sleeping.
  static constexpr clock::duration full_keyboard_look = std::chrono::milliseconds(10);
  clock::time_point keys_looked_at_{};

  clock::time_point now_{};           // how far the devices have caught up
  clock::time_point last_traffic_{};  // when a byte last went on a UART, or a key came
  uint64_t traffic_seen_ = 0;         // bytes the UARTs had moved at the last look
  bool changed_ = false;              // a device's status changed since poll_wait began
  uint64_t interrupts_taken_ = 0;
  uint64_t interrupts_seen_ = 0;  // when the last wait ended
  uint64_t polls_waited_ = 0;
  // How much later than asked the host has woken the machine, not yet made
  // up by a counted wait; bounded, so that a host that stalled (a stopped
  // process) does not make later waits vanish.
  clock::duration late_{};
  static constexpr clock::duration longest_lateness = std::chrono::milliseconds(2);

  std::atomic<stop_reason> stop_{stop_reason::none};
  static_assert(std::atomic<stop_reason>::is_always_lock_free);
  bool stop_handled_ = false;
  bool bus_held_ = false;  // an I/O write waits for its device: no interrupt between
  bus::slot* short_way_ = nullptr;
  clock::time_point closing_deadline_ = clock::time_point::max();
  void (*const stop_handler_)(stop_reason);
  chore* const chore_;
  interrupt_tap* irq_tap_ = nullptr;
  wait_slot extra_{-1, 0, 0};  // what wait_for() waits on
  std::vector<wait_slot> wait_slots_;
};

// The machine that the free functions of platform.h act on.
void install(machine* m);
inline machine* installed_machine = nullptr;
inline machine* installed() {
  return installed_machine;
}

}  // namespace pc
