// An RS-232 breakout box between the PC's COM2 and the cable: a box of the
// host's, where the line is opened, that the model never knows is there.
// What the UART sends goes through it to the line (mapped by --omap), and
// what the line brings goes through it to the UART; its switches override
// what the UART asks (DTR and RTS held low, a break of its own) and are
// given again to a line that comes back, which keeps the last it was set to.
//
// The frame and flow on the wire are the box's too, as a line converter's
// between COM2 and the cable: data bits, parity and stop bits it is set to
// stand in place of the UART's, and the model paces by them (on_wire). With
// none set, the wire has the UART's frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/host/lines/hand_over.h"
#include "platform/host/lines/host_line.h"

namespace host {

// The parts of the wire's frame the box holds; an empty one follows the UART.
struct wire_frame {
  std::optional<uint8_t> data_bits;  // 5..8
  std::optional<pc::parity> parity;
  std::optional<pc::stop_bits> stop_bits;
};

class breakout_box final : public pc::line {
 public:
  using byte_listener = std::function<void(const uint8_t* bytes, size_t n)>;

  explicit breakout_box(std::unique_ptr<host_line> wired);

  const host_line& line() const { return *line_; }
  // What goes on the wire of each byte the UART sends (byte_map bits).
  void set_omap(unsigned maps) { omap_ = maps; }
  // Told of every byte that goes out on the line, as it goes (after the
  // map); nullptr: nobody.
  void on_sent(byte_listener listener) { sent_ = std::move(listener); }
  // Told of each byte the box puts on the wire of its own, past the UART
  // (typed keys in the console's modes, Ctrl+C at once, a text send, the
  // shared socket's clients), as it goes; nullptr: nobody. A hand-over's
  // bytes are the taker's, not these.
  void on_sent_past_uart(byte_listener listener) { own_sent_ = std::move(listener); }
  // How many bytes it has sent so.
  uint64_t sent_past_uart() const { return own_sent_count_; }
  // Told of every byte that comes in from the line, whoever takes it (the
  // log); nullptr: nobody. Of what the box lends the UART it is told in
  // runs, by the box's next wait() or service() at the latest (see
  // tell_taken()); of any other byte as it is taken.
  void on_received(byte_listener listener) {
    tell_taken();
    received_ = std::move(listener);
    lend();
  }
  // Told too, from now on, after it (the shared socket's clients), in the
  // same way; `each_as_taken`: of each byte as the UART takes it, which
  // stops the lending (the watch for a far end's ZMODEM request, which
  // hands the line over at the byte that ends it).
  void also_on_received(byte_listener listener, bool each_as_taken = false) {
    tell_taken();
    also_received_.push_back({std::move(listener), each_as_taken});
    lend();
  }
  // One more, for a while, told of each byte as it is taken (a text send
  // looking for its prompt); nullptr: none.
  void watch_received(byte_listener listener) {
    tell_taken();
    watch_ = std::move(listener);
    lend();
  }
  // Tells whoever is told of received bytes of those the UART took of what
  // the box lent it since the last time, in one run. The box does so before
  // each sleep and before its line reads more; the end of the program calls
  // it once more, before the log is finished.
  void tell_taken();
  // Told of each frame the program sets; the first says it has opened its port.
  void on_frame(std::function<void(const pc::frame&)> told) { frame_ = std::move(told); }
  // Told each time the box sets the wire's DTR, RTS or break (the UART's
  // asking with the switches over it); nullptr: nobody.
  void on_controls(std::function<void()> told) { controls_ = std::move(told); }
  // What the box asks of the wire now.
  bool wire_dtr() const { return program_dtr_ && !dtr_low_ && !pulsing(); }
  bool wire_rts() const { return program_rts_ && !rts_low_; }
  bool wire_break() const { return program_break_ || breaking(); }

  // The switches. Each returns false, changing nothing, where the line
  // cannot do it.
  // A break of `length` on the line; what the UART sends meanwhile waits
  // and goes after it, in order.
  bool send_break(pc::clock::duration length);
  // DTR or RTS held low by the box, or (false) following the UART's MCR.
  bool hold_dtr_low(bool low);
  bool hold_rts_low(bool low);
  bool dtr_held_low() const { return dtr_low_; }
  bool rts_held_low() const { return rts_low_; }
  // DTR low for `length`, then back as it was.
  bool pulse_dtr(pc::clock::duration length);
  // A byte past the program's keyboard queue, between the UART's characters.
  void send_now(uint8_t byte);
  // The wire's frame: what the box holds in place of the UART's. The UART
  // is to be told (pc::uart::wire_changed) so that its paces follow.
  void hold_frame(const wire_frame& held);
  // The frame as the wire has it now: the UART's, with what the box holds.
  pc::frame frame_on_wire() const { return on_wire(program_frame_); }
  // Flow control on the wire. The line does it where it can (a kernel's,
  // a port server's); soft flow on a line that cannot is the box's own: an
  // XOFF from the far end holds what goes out until XON. False, changing
  // nothing, for hard flow on a line with no modem lines.
  bool set_flow(flow f);
  flow wire_flow() const { return flow_; }
  bool flow_by_box() const { return flow_by_box_; }
  // Whether the far end's XOFF holds what the box sends now.
  bool held_by_far_end() const { return xoff_; }
  // Bytes the user typed for the wire past the program (mapped as the
  // UART's are): after the UART's character on its way, before its next,
  // in the order typed. False, with nothing taken, when typed_capacity
  // bytes wait already: a key typed faster than the line takes them (a
  // pipe on standard input) is dropped whole, as the BIOS drops a key.
  static constexpr size_t typed_capacity = 65536;
  bool send_typed(const uint8_t* bytes, size_t n);
  // Bytes for the user past the program (a text send, a client of the
  // shared socket; the typed ones above come this way too, mapped): in
  // order, after the UART's character on its way and before its next, at
  // the wire's pace and with the output delays.
  void send_for_user(const uint8_t* bytes, size_t n);
  size_t user_bytes_waiting() const { return user_waiting_; }
  void forget_user_bytes();
  // After each of the user's bytes, `between` more; after a line end (LF,
  // or CR without LF), `after_line_end` too.
  void set_output_delays(pc::clock::duration between, pc::clock::duration after_line_end) {
    char_delay_ = between;
    line_delay_ = after_line_end;
  }
  // The modem lines as the line has them now.
  bool read_modem_lines(modem_lines& out) { return line_->read_modem_lines(out); }

  // The line handed to a taker (a file protocol's program), and taken
  // back: meanwhile the UART sees a quiet line, and what it sends waits.
  void hand_over(line_taker* taker);
  void take_back() {
    run_ = nullptr;
    lend();
  }
  bool handed_over() const { return run_ != nullptr; }
  // Moves what waits between the line and the program, both ways.
  void pump();

  // Toward the UART.
  pc::io_wait wait() override;
  void service(short revents) override;
  bool receive(pc::rx_byte& out) override;
  pc::clock::duration transit() const override { return line_->transit(); }
  bool ready_to_send() const override;
  bool holds_unsent() const override { return !waiting_.empty() || line_->holds_unsent(); }
  bool more_to_come() const override { return line_->more_to_come(); }
  void transmit(uint8_t byte) override;
  void set_frame(const pc::frame& f) override;
  pc::frame on_wire(const pc::frame& f) const override;
  void set_break(bool on) override;
  void set_modem_control(bool dtr, bool rts) override;

 private:
  bool breaking() const { return break_until_ != pc::clock::time_point::max(); }
  bool pulsing() const { return pulse_until_ != pc::clock::time_point::max(); }
  void apply_modem_control();
  void apply_break();
  void tell_received(const uint8_t& byte) {
    if (received_) received_(&byte, 1);
    for (const also_told& also : also_received_) also.told(&byte, 1);
    if (watch_) watch_(&byte, 1);
  }
  void send_waiting();
  void apply_frame();
  // The next byte from the line, its soft flow taken out where the box does it.
  bool take(pc::rx_byte& out);
  void take_flow_bytes();
  bool sending_held() const { return breaking() || xoff_; }
  void queue_mapped(uint8_t byte);  // behind what waits, as --omap maps it
  void queue_for_user(uint8_t byte, uint16_t marks) {
    waiting_.push_back((byte & data_mask_) | for_user | marks);
    ++user_waiting_;
  }
  // While the box has nothing to do with each received byte (no one is
  // told of it as it is taken, the line is not handed over, the wire's data
  // bits are 8, no soft flow of the box's, nothing read ahead) it lends the
  // UART what its line lends: a byte then reaches the UART without two
  // calls. Whoever is told of received bytes is told of those in runs.
  void lend() {
    tell_taken();
    bool each = watch_ != nullptr;
    for (const also_told& also : also_received_) each = each || also.each_as_taken;
    bool plain = !run_ && !each && data_mask_ == 0xFF && !flow_by_box_ && received_ahead_.empty();
    lent_ = plain ? line_->lent() : nullptr;
    told_from_ = lent_ && (received_ || !also_received_.empty()) ? lent_->next : nullptr;
  }

  std::unique_ptr<host_line> line_;
  unsigned omap_ = 0;
  byte_listener sent_, received_, own_sent_;
  uint64_t own_sent_count_ = 0;
  struct also_told {
    byte_listener told;
    bool each_as_taken;
  };
  std::vector<also_told> also_received_;
  // In what the box lends: the first byte the listeners have not been told
  // of (nullptr: nobody to tell, or nothing lent).
  const pc::rx_byte* told_from_ = nullptr;
  std::string told_run_;  // the run's values, for the listeners
  byte_listener watch_;
  std::function<void(const pc::frame&)> frame_;
  std::function<void()> controls_;
  pc::frame program_frame_{};  // as the UART set it last
  bool program_framed_ = false;
  wire_frame held_;
  uint8_t data_mask_ = 0xFF;  // what the wire's data bits carry of a byte
  flow flow_ = flow::none;
  bool flow_by_box_ = false;
  bool xoff_ = false;
  // Bytes from the line with XON and XOFF taken out, while the box does soft
  // flow; up to flow_read_ahead, so that an XON is seen while the UART
  // holds a byte it has not given the program.
  std::deque<pc::rx_byte> received_ahead_;
  static constexpr size_t flow_read_ahead = 64 * 1024;
  // What the box keeps of the UART's bytes while the far end's XOFF holds
  // them; beyond, the UART's transmitter waits.
  static constexpr size_t held_for_far_end = 4096;

  // What the UART asks, and what the box makes of it.
  bool program_dtr_ = true, program_rts_ = true, program_break_ = false;
  bool dtr_low_ = false, rts_low_ = false;
  pc::clock::time_point break_until_ = pc::clock::time_point::max();
  pc::clock::time_point pulse_until_ = pc::clock::time_point::max();
  // Bytes for the line once it, and the box, let them go, in order; the
  // user's marked, which go at their own pace.
  static constexpr uint16_t for_user = 0x100, at_wire_pace = 0x200;
  static constexpr uint16_t at_once = 0x400;  // Ctrl+C past what waits: the box's own too
  std::deque<uint16_t> waiting_;
  size_t user_waiting_ = 0;
  pc::clock::time_point next_user_at_{};
  bool user_later_ = false;  // the pace, not the line, holds the user's next byte
  pc::clock::duration char_delay_{}, line_delay_{};
  line_taker* run_ = nullptr;   // what the line is handed to
  bool run_cancelled_ = false;  // the line was lost under it
  // The program's bytes move at the line's pace both ways, as over a wire
  // (a pty or a socket has none of its own): a character time each, with a
  // millisecond's worth let go at once. lrzsz counts on it: an answer that
  // comes back faster than a wire could bring it can fall into the input
  // flush it does at the end of a transfer.
  pc::clock::duration char_time_ = pc::frame{}.char_time();
  pc::clock::time_point next_send_at_{}, next_take_at_{};
  bool take_later_ = false;  // the pace stopped the taking, not the line
  static constexpr pc::clock::duration wire_burst = std::chrono::milliseconds(1);
};

}  // namespace host
