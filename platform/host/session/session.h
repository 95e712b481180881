// The session as the user works it: the menu key's table and what each
// entry does (the console's views, the local echo, the breakout box's
// switches, the statistics), the first line that tells how to get out, and
// the toggles' notices. The program never knows any of it is there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host/console/console_screen.h"
#include "platform/host/console/keyboard_modes.h"
#include "platform/host/console/line_editor.h"
#include "platform/host/console/menu.h"
#include "platform/host/lines/breakout_box.h"
#include "platform/host/session/command.h"
#include "platform/host/session/program_on_line.h"
#include "platform/host/session/taps.h"
#include "platform/host/session/text_send.h"
#include "platform/host/session/transfers.h"
#include "platform/host/session/zmodem_watch.h"
#include "platform/pc/machine.h"

namespace host {

class session {
 public:
  struct parts {
    console_screen* screen;  // nullptr: standard output is a file, and no view is on
    breakout_box& box;
    menu_console& keys;
    pc::machine& machine;
    std::string line_name;
    bool quiet = false;  // no first line, no toggle notices
    // The program's receive ring has overflowed since its port opened (the
    // driver's sticky flag, which no port shows).
    std::function<bool()> ring_overflowed;
    // For the trace: what the menu did (an event), and the box's switches
    // (a setting).
    std::function<void(const std::string&)> traced_event, traced_setting;
    taps* line_taps = nullptr;  // for the log from the menu
    // --exec's command, split into words (empty: none), and how serterm
    // ends with its status.
    std::vector<std::string> exec{};
    std::function<void(int status)> end_serterm{};
    text_send::settings text{};
    bool zmodem_auto = true;  // a far end's ZMODEM request starts a receive
  };

  explicit session(parts p);
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Local echo on or off; said in a notice when `tell`.
  void set_echo(bool on, bool tell = true);
  // The work around the machine's sleeps of a program on the line (a file
  // transfer, a command) and of a text send, while one runs.
  pc::chore& transfer_chore() { return programs_.chore(); }
  pc::chore& text_send_chore() { return text_send_; }
  bool echo() const { return echo_; }
  // Where the keys go (the program's queue or the wire) and how they are
  // read; said in a notice when `tell`.
  void set_keys(key_mode m, bool tell = true);
  void set_input(input_mode m, bool tell = true);
  // The program reads a file name, or is done: meanwhile the keys are its own.
  void program_reading(bool on) { modes_.program_reading(on); }

  // The menu's list, a line an entry, as `?` shows it.
  std::vector<std::string> menu_list() const;
  // The statistics line, as `s` shows it.
  std::string statistics() const;

 private:
  std::vector<menu_entry> entries();
  void toggle_view(bool view_settings::*which, const char* name);
  void toggle_log();
  void ask_input_map();
  void send_break();
  void toggle_dtr();
  void toggle_rts();
  void pulse_dtr();
  void show_modem_lines();
  void send_interrupt();
  void show_settings();
  void ask_rate();
  void ask_frame();
  void cycle_flow();
  // "9600 baud, 7E1, RTS/CTS": the rate, frame and flow on the wire.
  std::string wire_words() const;
  void cannot(const char* what);
  void box_setting(const std::string& text);
  // The console's own prompt: a line typed with echo and Backspace; Enter
  // gives it to `done`, Ctrl+C or Esc cancels.
  void prompt(const std::string& text, std::function<void(const std::string&)> done);
  void prompt_key(uint16_t word);
  void show_raw(const std::string& text);
  void tell(const std::string& text);                // a toggle's notice, unless quiet
  void show(const std::vector<std::string>& lines);  // lines for the user, always
  void ring_bell();
  void frame_set(const pc::frame& f);
  void first_frame(const pc::frame& f);
  void watch_for_zmodem(const uint8_t* bytes, size_t n);

  parts parts_;
  bool echo_ = false;
  unsigned frames_seen_ = 0;
  bool other_divisor_told_ = false;
  keyboard_modes modes_;
  line_editor typed_;  // the console's own prompt
  program_on_line programs_;
  transfers transfers_;
  command command_;
  text_send text_send_;
  zmodem_watch zmodem_request_;
  bool rz_missing_told_ = false;
  std::function<void(const std::string&)> prompt_done_;
};

}  // namespace host
