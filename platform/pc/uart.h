// An 8250/16450 UART, register for register, with no FIFO: the PC's serial
// port as the program drives it.
//
// Modelled: the eight registers, with the divisor latch behind DLAB; the
// four interrupt causes in their priority order, each cleared as on the
// part; the INTRPT pin gated by OUT2, as the PC's board wires it; a
// receiver of one byte (RBR) that takes the next from its line no sooner
// than a character time at the programmed divisor and the frame on the
// wire (the line's on_wire(): the program's, but where a breakout box
// holds its own), and overruns only when a byte was really left unread
// that long; the parity, framing and break marks the line gives a byte; a
// transmitter of THR and a shift register, THRE and then TEMT a character
// time later, held while the line takes no more; LOOP, which wires the
// outputs back to the inputs; the frame (only with the latch closed), the
// break and DTR/RTS handed to the line as the program sets them.
// Not modelled: a FIFO (a 16550's FCR write is ignored, IIR's top bits
// read 0); modem inputs that change (DCD, DSR and CTS stay up, RI down,
// but in LOOP); the bits within a character; the factory test registers.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/pc/line.h"
#include "platform/pc/uart_tap.h"

namespace pc {

class uart {
 public:
  // Register offsets from the base port.
  enum reg : uint8_t { rbr_thr = 0, ier = 1, iir = 2, lcr = 3, mcr = 4, lsr = 5, msr = 6, scr = 7 };

  // LSR bits.
  static constexpr uint8_t lsr_dr = 0x01, lsr_oe = 0x02, lsr_pe = 0x04, lsr_fe = 0x08,
                           lsr_bi = 0x10, lsr_thre = 0x20, lsr_temt = 0x40;
  static constexpr uint8_t lsr_errors = lsr_oe | lsr_pe | lsr_fe | lsr_bi;
  // IER bits.
  static constexpr uint8_t ier_rda = 0x01, ier_thre = 0x02, ier_rls = 0x04, ier_ms = 0x08;
  static constexpr uint8_t ier_bits = 0x0F;
  // IIR values: the pending cause of highest priority, or none.
  static constexpr uint8_t iir_line_status = 0x06, iir_received_data = 0x04, iir_thr_empty = 0x02,
                           iir_modem_status = 0x00, iir_none = 0x01;
  // MCR bits: the outputs, and LOOP.
  static constexpr uint8_t mcr_dtr = 0x01, mcr_rts = 0x02, mcr_out1 = 0x04, mcr_out2 = 0x08,
                           mcr_loop = 0x10;
  static constexpr uint8_t mcr_bits = 0x1F;
  // LCR bits: data bits less 5, more than one stop bit, parity on, even
  // (else odd), stick (even: a 0 bit, odd: a 1 bit), a break sent, the
  // divisor latch open.
  static constexpr uint8_t lcr_word_length = 0x03, lcr_stop_bits = 0x04, lcr_parity = 0x08,
                           lcr_even_parity = 0x10, lcr_stick_parity = 0x20, lcr_break = 0x40,
                           lcr_dlab = 0x80;
  // MSR bits: the inputs, and the changes since the last read.
  static constexpr uint8_t msr_cts = 0x10, msr_dsr = 0x20, msr_ri = 0x40, msr_dcd = 0x80;
  static constexpr uint8_t msr_changes = 0x0F;

  // `crystal_hz` is the part's clock: the PC's 1.8432 MHz, or an add-in
  // card's faster one.
  explicit uart(line* l, uint32_t crystal_hz = pc_crystal_hz);

  // How long the machine may let received characters gather before it takes
  // them, within a burst, at most (a quiet time: the machine takes them
  // when the program's drain stops waiting, if that comes first). At a speed
  // where that is more than `most_gathered` characters, the wait is
  // shorter: what gathers must fit what the host reads of its line in a
  // visit. A tty hands a read some 4 KiB at most; 7/8 of that leaves room
  // for a wake-up that comes late, so that a line which fell behind catches
  // up even when the kernel has not refilled its buffer for a second read.
  void set_longest_burst_wait(clock::duration d) {
    longest_burst_wait_ = d;
    timing_changed();
  }
  clock::duration burst_wait() const { return burst_wait_; }
  static constexpr int most_gathered = 3584;

  // Register access at offset 0..7; `now` lets the part catch up on time first.
  // The reads a receive handler makes for every byte (IIR, then RBR) take
  // the short way while the transmitter has nothing due.
  uint8_t read(uint8_t offset, clock::time_point now) {
    if (reads_take_short_way(now)) [[likely]] {
      if ((offset & 7) == iir) return read_iir();
      if ((offset & 7) == rbr_thr) return read_rbr(now);
    }
    return read_register(offset, now);
  }
  // The short way, for the bus's own short way of the handler's reads:
  // while it holds, a read of IIR is identify() and changes nothing unless
  // the cause is THR empty, and a read of RBR is read_rbr().
  bool reads_take_short_way(clock::time_point now) const {
    return !transmitter_due(now) && !(lcr_ & lcr_dlab);
  }
  // IIR value for the highest pending cause.
  [[gnu::always_inline]] uint8_t identify() const {
    if ((ier_ & ier_rls) && (lsr_ & lsr_errors)) return iir_line_status;
    if ((ier_ & ier_rda) && (lsr_ & lsr_dr)) return iir_received_data;
    if ((ier_ & ier_thre) && thre_pending_) return iir_thr_empty;
    if ((ier_ & ier_ms) && (msr_ & msr_changes)) return iir_modem_status;
    return iir_none;
  }
  uint8_t read_rbr(clock::time_point now) {
    lsr_ &= static_cast<uint8_t>(~lsr_dr);
    uint8_t value = rbr_;
    // The next character, if its time has come, moves in at once: a
    // handler that loops takes every byte waiting in one entry.
    receive(now);
    return value;
  }
  // The INTRPT pin with `id` the pending cause (identify()).
  bool irq_output(uint8_t id) const { return (mcr_ & mcr_out2) && id != iir_none; }
  void write(uint8_t offset, uint8_t value, clock::time_point now);

  // Lets time pass: shifts out what is due, takes the next byte from the line
  // when the receiver is ready for it. Returns true when a status changed.
  // The machine calls it at every instruction boundary and runs the handler
  // an interrupt calls for before it lets more time pass: so a byte is
  // overwritten only when the program really left it unread, never because
  // the host was slow to run the handler.
  bool advance(clock::time_point now);
  // When advance() has something to do next, or time_point::max().
  clock::time_point next_deadline() const;
  // Whether the receiver would take a byte from the line now, rather than
  // already holding the next one for its character time.
  bool wants_input() const { return !rx_next_ && !loopback(); }
  // Bytes taken from the line so far.
  uint64_t bytes_taken() const { return taken_; }
  // The INTRPT pin as the PC bus sees it: a pending enabled cause, gated by OUT2.
  bool irq_output() const { return irq_output(identify()); }
  // A write at `offset` now would overwrite a byte in THR that waits behind
  // one the line has not taken: the bus holds the CPU (IOCHRDY) until the
  // transmitter moves on, so that no byte is lost to a line that is slow.
  bool write_would_wait(uint8_t offset) const {
    return (offset & 7) == rbr_thr && !(lcr_ & lcr_dlab) && thr_full_ &&
           (tsr_waiting_ || thr_held_);
  }

  // Whether a byte the program wrote has yet to be handed to the line.
  bool holds_unsent() const { return thr_full_ || tsr_waiting_; }

  // The time one character takes on the wire at the current divisor and frame.
  clock::duration char_time() const { return char_time_; }
  // The line's frame on the wire changed (line::on_wire): the paces follow.
  void wire_changed() { frame_may_have_changed(); }
  // Another crystal, as a card with a faster one: the divisor the program
  // loaded stays, the speed follows it.
  void set_crystal(uint32_t hz) {
    crystal_hz_ = hz;
    frame_may_have_changed();
  }

  const uart_counts& counts() const { return counts_; }
  // Who is told of what the part does (nullptr: nobody).
  void set_tap(uart_tap* tap) { tap_ = tap; }

 private:
  uint8_t read_register(uint8_t offset, clock::time_point now);
  uint8_t read_iir() {
    uint8_t id = identify();
    if (id == iir_thr_empty) thre_pending_ = false;  // reading IIR clears the THR-empty cause
    return id;
  }
  // Whether resume_transmit() or shift_out() may have something to do now.
  bool transmitter_due(clock::time_point now) const {
    return tsr_waiting_ || (shifting_ && now >= shift_done_at_);
  }
  // The transmit side of advance().
  bool shift_out(clock::time_point now) {
    return shifting_ && now >= shift_done_at_ && shift_done(now);
  }
  bool shift_done(clock::time_point now);
  // A byte for the shift register: shifted out now, or held there while the
  // line takes no more.
  void load_shift_register(uint8_t byte, clock::time_point now);
  bool resume_transmit(clock::time_point now) {
    return tsr_waiting_ && (loopback() || line_->ready_to_send()) && restart_shift(now);
  }
  bool restart_shift(clock::time_point now);
  bool receive(clock::time_point now);  // the receive side of advance()
  void start_shift(uint8_t byte, clock::time_point now);
  void frame_may_have_changed();
  void timing_changed();
  frame current_frame() const;
  bool loopback() const { return mcr_ & mcr_loop; }

  line* line_;
  uart_tap* tap_ = nullptr;
  uart_counts counts_;
  uint32_t crystal_hz_;
  uint8_t rbr_ = 0, thr_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, lsr_ = lsr_thre | lsr_temt;
  uint8_t msr_ = msr_dcd | msr_dsr | msr_cts;  // the far end is ready
  uint8_t scr_ = 0, dll_ = 0x0C, dlm_ = 0;
  clock::duration char_time_{};
  bool thr_full_ = false;
  bool shifting_ = false;
  bool tsr_waiting_ = false;  // the shift register holds tsr_ until the line takes it
  // THR was written while the line held the shift register: until that byte
  // moves on, a write waits too, even once the line has taken the one before.
  bool thr_held_ = false;
  uint8_t tsr_ = 0;
  bool thre_pending_ = false;  // THR-empty interrupt cause, until IIR is read or THR written
  clock::time_point shift_done_at_{};
  // How far the receiver may fall behind the wire and catch up: a visit's
  // worth of characters and some; after a longer gap it starts afresh.
  static constexpr int catch_up_chars = 32;
  clock::duration longest_burst_wait_ = polls_per_quiet_time * default_poll_time;
  clock::duration burst_wait_{};      // the longest, or most_gathered characters
  const clock::duration transit_;     // the line's: how early its bytes may have come
  clock::duration catch_up_{};        // of the two, and the burst wait, at this speed
  clock::time_point rx_ready_at_{};   // the receiver may take its next byte from here on
  clock::time_point last_load_at_{};  // when RBR was last loaded
  clock::time_point sent_at_{};       // when the last character sent started
  std::optional<rx_byte> rx_next_;    // taken from the line, waiting for its character time
  uint64_t taken_ = 0;
  std::optional<uint8_t> loop_byte_;  // in LOOP mode, what the transmitter fed the receiver
  std::optional<frame> frame_sent_;   // what the line was last given
  bool break_sent_ = false;
  uint8_t modem_sent_ = 0xFF;  // DTR/RTS bits last given to the line
};

}  // namespace pc
