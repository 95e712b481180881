/*
 * Carries out what the user asks of a running session from the menu key: each menu row calls a
 * method here, which switches the breakout box, the UART, the screen's views or the log, and then
 * reports the outcome. Questions are asynchronous: a prompt diverts the keys, returns at once, and
 * its callback runs when Enter arrives. The other way in is from the box, whose hooks tell of
 * frames set and bytes received, which start the first line, the --exec command and an automatic
 * ZMODEM receive. Whatever runs on the line goes through the shared program_on_line, and the
 * watcher for ZMODEM stays out while it or a text send has the line.
 */
#include "platform/host/session/session.h"

#include <unistd.h>

#include <cstdio>

#include "platform/host/base/byte_maps.h"
#include "platform/host/base/notice.h"
#include "platform/host/lines/frame_words.h"
#include "platform/host/options.h"

namespace host {

namespace {

// The word used wherever a toggle's new state is put into a notice.
const char* on_off(bool on) {
  return on ? "on" : "off";
}

// The program's command keys, as the PC keyboard gives them.
constexpr uint16_t capture_key = 0x4800, send_key = 0x5000, end_key = 0x011B;

// The `i` entry's cycle: normal, line, hex, then normal again. The switch has no default, so a
// compiler that warns of unhandled enumerators points here when a mode is added; hex leaves the
// switch and takes the final return.
input_mode next_input(input_mode m) {
  switch (m) {
    case input_mode::normal:
      return input_mode::line;
    case input_mode::line:
      return input_mode::hex;
    case input_mode::hex:
      break;
  }
  return input_mode::normal;
}

// Which keys leave the program, in these modes.
const char* way_out(const keyboard_modes& m) {
  // The answer depends on the modes at the moment of the call, so callers change the modes first
  // and ask for these words afterwards.
  return m.program_keys_quit() ? "Left arrow quits" : "Ctrl+T q quits";
}

}  // namespace

// Members are built in the order the class declares them: parts_ has to come first, as the others
// are built from it, and programs_ before transfers_ and command_, which are given it. The
// callbacks capture `this`, so the session must stay at one address, which the deleted copy
// operations ensure.
session::session(parts p)
    : parts_(std::move(p)),
      modes_({[this](const uint8_t* bytes, size_t n) { return parts_.box.send_typed(bytes, n); },
              [this](const std::string& text) { show_raw(text); }, [this] { ring_bell(); },
              [this] { return parts_.machine.keys_queued(); }}),
      typed_({.esc_cancels = true}, [this](const std::string& text) { show_raw(text); }),
      programs_({parts_.box, parts_.keys, parts_.traced_event}),
      transfers_({programs_,
                  [this](const std::string& text, std::function<void(const std::string&)> done) {
                    prompt(text, std::move(done));
                  }}),
      command_({programs_,
                [this](const std::string& text, std::function<void(const std::string&)> done) {
                  prompt(text, std::move(done));
                },
                parts_.end_serterm}),
      text_send_({parts_.box, parts_.keys,
                  [this](const std::string& text, std::function<void(const std::string&)> done) {
                    prompt(text, std::move(done));
                  },
                  [this] { return programs_.line_taken(); }, parts_.text, parts_.traced_event}) {
  // The hooks are set last, once the members they reach into have been built. The keys get the
  // address of modes_, not a snapshot, so a later set_keys or set_input works on the same object.
  parts_.keys.set_entries(entries(), [this] { ring_bell(); });
  parts_.keys.set_modes(&modes_);
  parts_.box.on_frame([this](const pc::frame& f) { frame_set(f); });
  // Decided once, here: without the hook no received bytes reach watch_for_zmodem, and changing
  // the setting later would have no effect.
  if (parts_.zmodem_auto) {
    parts_.box.also_on_received(
        [this](const uint8_t* bytes, size_t n) { watch_for_zmodem(bytes, n); },
        /*each_as_taken=*/true);
  }
}

// The menu. Adding an entry is adding a row.
std::vector<menu_entry> session::entries() {
  // A row is the key's code, its name in the list, its words and its action. Codes are case
  // sensitive: `l` is the log and `L` the modem lines. Rows that press a key hand the program a
  // keyboard word, so the program itself does the work.
  return {
      {'?', "?", "this list", [this] { show(menu_list()); }},
      {'q', "q", "quit at once (as Ctrl+])", [this] { parts_.keys.press(0x1B1D); }},
      {'e', "e", "local echo on/off", [this] { set_echo(!echo_); }},
      {'t', "t", "timestamps on/off",
       [this] { toggle_view(&view_settings::timestamps, "timestamps"); }},
      {'h', "h", "hex view on/off", [this] { toggle_view(&view_settings::hex, "hex view"); }},
      {'l', "l", "the log started or stopped", [this] { toggle_log(); }},
      {'m', "m", "the input map: asks for a list of maps, applied at once",
       [this] { ask_input_map(); }},
      {'s', "s", "statistics since start", [this] { show({statistics()}); }},
      {'v', "v", "the version", [this] { show({"version " SERTERM_VERSION}); }},
      {'b', "b", "a break of 250 ms on the line", [this] { send_break(); }},
      {'d', "d", "DTR held low, or following the UART again", [this] { toggle_dtr(); }},
      {'r', "r", "RTS held low, or following the UART again", [this] { toggle_rts(); }},
      {'p', "p", "DTR low for 100 ms, then back (resets many boards)", [this] { pulse_dtr(); }},
      {'L', "L", "the modem lines as the line has them now", [this] { show_modem_lines(); }},
      {'c', "c", "the line's settings as the line has them now", [this] { show_settings(); }},
      {'B', "B", "asks for a rate, and runs the line at it", [this] { ask_rate(); }},
      {'F', "F", "asks for a frame on the wire (8N1, 7E1, 8N2, 7M1, ...)", [this] { ask_frame(); }},
      {'f', "f", "flow control: none, RTS/CTS, XON/XOFF, in turn", [this] { cycle_flow(); }},
      {0x03, "Ctrl+C", "sends Ctrl+C at once, past the keys queued for the program",
       [this] { send_interrupt(); }},
      {'z', "z", "send files with ZMODEM (sz)", [this] { transfers_.send_files(zmodem); }},
      {'y', "y", "send files with YMODEM (sb)", [this] { transfers_.send_files(ymodem); }},
      {'x', "x", "send a file with XMODEM (sx)", [this] { transfers_.send_files(xmodem); }},
      {'Z', "Z", "receive files with ZMODEM (rz) into the current directory",
       [this] { transfers_.receive_files(); }},
      {'k', "k", "keys: the program's (pc) or the far end's, sent as typed (vt)",
       [this] { set_keys(modes_.keys() == key_mode::pc ? key_mode::vt : key_mode::pc); }},
      {'u', "u", "capture: the program's prompt (the Up arrow's)",
       [this] { parts_.keys.press(capture_key); }},
      {'n', "n", "send a file: the program's prompt (the Down arrow's)",
       [this] { parts_.keys.press(send_key); }},
      {'w', "w", "ends the capture (the Esc key's)", [this] { parts_.keys.press(end_key); }},
      {'i', "i", "input: normal, line (edited here, sent on Enter), hex (two digits a byte)",
       [this] { set_input(next_input(modes_.input())); }},
      {'a', "a", "send a text file a line at a time, each after the far end's prompt",
       [this] { text_send_.ask(); }},
      {'!', "!", "run a command on the line (its input and output), then back",
       [this] { command_.ask(); }},
  };
}

// Built from the rows the keys hold, so a new row shows up without a change here. Only the doubled
// Ctrl+T is added by hand, as it has no row.
std::vector<std::string> session::menu_list() const {
  std::vector<std::string> lines = {"Ctrl+T and then:"};
  for (const menu_entry& e : parts_.keys.entries()) {
    std::string key = e.key_name;
    // Pads the name to eight columns: `?` gets seven spaces and `Ctrl+C` two. The size is tested
    // first because it is unsigned, and 8 minus a longer size would wrap to a huge count; such a
    // name gets one space.
    lines.push_back("  " + key + std::string(key.size() < 8 ? 8 - key.size() : 1, ' ') + e.words);
  }
  lines.push_back("  Ctrl+T  sends Ctrl+T");
  return lines;
}

std::string session::statistics() const {
  pc::uart_counts c;
  // 0x2F8 is COM2's base port. With no UART there, the line is still made, from the counts as they
  // were constructed.
  if (const pc::uart* com2 = parts_.machine.uart_at_base(0x2F8)) c = com2->counts();
  auto n = [](uint64_t v) { return std::to_string(v); };
  // Sent: the UART's bytes and those the box sent of its own past it.
  std::string text = "since start: " + n(c.received) + " bytes received, " +
                     n(c.sent + parts_.box.sent_past_uart()) +
                     " sent; line errors: " + n(c.parity) + " parity, " + n(c.framing) +
                     " framing, " + n(c.overrun) + " overrun, " + n(c.breaks) + " break";
  // The callback is optional; without it the clause is left out rather than given as "no".
  if (parts_.ring_overflowed) {
    text += std::string("; receive ring overflowed: ") + (parts_.ring_overflowed() ? "yes" : "no");
  }
  return text;
}

// Echo works from the bytes the box reports as sent, not from the keys pressed. Turning it off
// removes that hook. echo_ is what the menu's `e` inverts the next time.
void session::set_echo(bool on, bool say) {
  echo_ = on;
  console_screen* screen = parts_.screen;
  if (on && screen) {
    parts_.box.on_sent([screen](const uint8_t* bytes, size_t n) { screen->echo(bytes, n); });
  } else {
    parts_.box.on_sent(nullptr);
  }
  if (say) tell(std::string("local echo ") + on_off(on));
}

// With `say` false the change makes neither a notice nor a trace event, since tell gives both. The
// modes are set before the text is made because way_out reads them.
void session::set_keys(key_mode m, bool say) {
  modes_.set_keys(m);
  if (!say) return;
  tell(m == key_mode::vt
           ? std::string("keys: vt, sent as the terminal gives them; ") + way_out(modes_)
           : std::string("keys: pc, the program's; ") + way_out(modes_));
}

void session::set_input(input_mode m, bool say) {
  modes_.set_input(m);
  if (!say) return;
  const char* how = m == input_mode::line  ? " (edited here, sent on Enter)"
                    : m == input_mode::hex ? " (two hex digits a byte)"
                                           : "";
  tell(std::string("input: ") + input_mode_name(m) + how + "; " + way_out(modes_));
}

// `which` is a pointer to member, so one method serves the views that are plain bools: it reads
// the flag, inverts it and stores it. Hex is the exception and is changed through set_hex.
void session::toggle_view(bool view_settings::*which, const char* name) {
  if (!parts_.screen) {
    tell(std::string(name) + ": standard output is a file, which the views leave alone");
    return;
  }
  views& v = parts_.screen->views();
  bool on = !(v.settings().*which);
  if (which == &view_settings::hex) {
    v.set_hex(on);
  } else {
    v.settings().*which = on;
  }
  // A log started from now on is stamped as the screen is.
  if (which == &view_settings::timestamps && parts_.line_taps) parts_.line_taps->stamp_logs(on);
  tell(std::string(name) + " " + on_off(on));
}

void session::toggle_log() {
  if (parts_.line_taps) parts_.line_taps->start_or_stop_log();
}

void session::ask_input_map() {
  if (!parts_.screen) {
    tell("input map: standard output is a file, which the views leave alone");
    return;
  }
  auto named = [](unsigned maps) { return maps ? map_names(maps) : std::string("none"); };
  // Taken when the prompt opens. The callback holds it and `named` by value, because it runs after
  // this method has returned.
  const unsigned now = parts_.screen->views().settings().imap;
  prompt("input map, comma separated (now " + named(now) + "): ",
         [this, named, now](const std::string& typed) {
           // Spaces are dropped before parsing, so "crlf, bsdel" is read as "crlf,bsdel".
           std::string list;
           for (char c : typed) {
             if (c != ' ') list += c;
           }
           unsigned maps = 0;
           std::string bad;
           if (!parse_maps(list, maps, bad)) {
             // Uses notice rather than tell, so a refused list is reported in quiet mode too. The
             // settings are written only after the whole list has parsed, which is why the old map
             // stays in force.
             notice(
                 "no map '%s' (crlf, crcrlf, igncr, lfcr, lfcrlf, ignlf, bsdel, delbs): the "
                 "input map stays %s",
                 bad.c_str(), named(now).c_str());
             return;
           }
           // The screen was found present before the prompt opened, and nothing here reassigns it,
           // so it is not tested again.
           parts_.screen->views().settings().imap = maps;
           tell("input map " + named(maps));
         });
}

// What a line cannot do is said, however quiet.
void session::cannot(const char* what) {
  notice("%s: not on this line (%s)", what, parts_.box.line().kind());
}

// The pattern of the line switches: the box is asked first, and a false answer goes to cannot.
// box_setting is reached only after success, so the trace does not record a switch the line
// refused.
void session::send_break() {
  if (!parts_.box.send_break(std::chrono::milliseconds(250))) return cannot("a break");
  box_setting("break sent, 250 ms");
}

// The new state is the opposite of what the box holds now. No copy is kept in the session, so the
// two cannot drift apart.
void session::toggle_dtr() {
  bool low = !parts_.box.dtr_held_low();
  if (!parts_.box.hold_dtr_low(low)) return cannot("DTR");
  box_setting(low ? "DTR held low" : "DTR follows the UART again");
}

void session::toggle_rts() {
  bool low = !parts_.box.rts_held_low();
  if (!parts_.box.hold_rts_low(low)) return cannot("RTS");
  box_setting(low ? "RTS held low" : "RTS follows the UART again");
}

void session::pulse_dtr() {
  if (!parts_.box.pulse_dtr(std::chrono::milliseconds(100))) return cannot("DTR");
  box_setting("DTR low for 100 ms, then back");
}

// The trace gets the setting even when quiet; quiet silences only the notice.
void session::box_setting(const std::string& text) {
  if (parts_.traced_setting) parts_.traced_setting("box: " + text);
  if (!parts_.quiet) notice("%s", text.c_str());
}

// DTR and RTS are this end's outputs and are given as soon as the read succeeds. The four inputs
// are printed only when inputs_known is set, as their fields would otherwise pass for real states.
void session::show_modem_lines() {
  modem_lines m;
  if (!parts_.box.read_modem_lines(m)) return cannot("the modem lines");
  auto state = [](const char* name, bool on) { return std::string(name) + (on ? " on" : " off"); };
  std::string text = state("DTR", m.dtr) + ", " + state("RTS", m.rts) + " (on the wire); ";
  if (m.inputs_known) {
    text += state("CTS", m.cts) + ", " + state("DSR", m.dsr) + ", " + state("DCD", m.dcd) + ", " +
            state("RI", m.ri);
  } else {
    text += "CTS, DSR, DCD and RI not reported by the far end yet";
  }
  show({text});
}

// Everything is read from the box's view of the wire, so a held frame or rate shows here even
// where the program set another. Flow control is left out when there is none.
std::string session::wire_words() const {
  pc::frame wire = parts_.box.frame_on_wire();
  std::string text = baud_words(wire.baud()) + ", " + frame_short(wire);
  if (parts_.box.wire_flow() != flow::none)
    text += ", " + flow_words(parts_.box.wire_flow(), false);
  return text;
}

void session::show_settings() {
  const breakout_box& box = parts_.box;
  std::string text = wire_words();
  // The parenthesis opened here is closed by either branch below it; a change to one must keep
  // both balanced.
  if (box.flow_by_box()) {
    text += std::string(" (the box's") +
            (box.held_by_far_end() ? ", held by the far end's XOFF)" : ")");
  }
  if (box.line().has_modem_control()) {
    text += std::string("; DTR ") + (box.dtr_held_low() ? "held low" : "follows the UART") +
            ", RTS " + (box.rts_held_low() ? "held low" : "follows the UART");
  }
  std::string not_taken = box.line().not_taken();
  if (!not_taken.empty()) text += "; not taken by the line: " + not_taken;
  show({text});
}

void session::ask_rate() {
  prompt("Rate (baud): ", [this](const std::string& typed) {
    uint32_t rate = 0;
    pc::uart* com2 = parts_.machine.uart_at_base(0x2F8);
    if (!rate_value(typed.c_str(), rate)) {
      return notice("rate '%s': not a rate from %u to %u baud; nothing changed", typed.c_str(),
                    lowest_baud, highest_baud);
    }
    // A UART's rate is its crystal over 16 times the divisor, so the crystal is fitted to the
    // divisor the program loads and the program need not know. For example, with a divisor of 12,
    // 9600 baud needs 9600 * 16 * 12 = 1843200 Hz. The notice then reads the rate back from the
    // wire instead of repeating what was typed.
    if (com2) com2->set_crystal(rate * 16 * program_divisor);
    box_setting(baud_words(parts_.box.frame_on_wire().baud()));
  });
}

namespace {

// A frame as serial tools write it: data bits, parity letter, stop bits.
bool frame_of(const std::string& typed, wire_frame& out) {
  // The letter's position is cast straight to pc::parity, so this order must match the
  // enumerators: N is 0, O 1, E 2, M 3 and S 4. "7e1" gives 7 data bits, parity 2 and one stop
  // bit.
  static const std::string letters = "NOEMS";  // none odd even mark space
  // The length is tested first, which makes the three indexed reads valid. `out` is written only
  // after every check has passed, so a false return leaves it as it was.
  if (typed.size() != 3 || typed[0] < '5' || typed[0] > '8') return false;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char for
  // typed bytes above 0x7F.
  size_t parity = letters.find(static_cast<char>(toupper(static_cast<unsigned char>(typed[1]))));
  if (parity == std::string::npos || (typed[2] != '1' && typed[2] != '2')) return false;
  out.data_bits = static_cast<uint8_t>(typed[0] - '0');
  out.parity = static_cast<pc::parity>(parity);
  out.stop_bits = typed[2] == '1' ? pc::stop_bits::one : pc::stop_bits::two;
  return true;
}

}  // namespace

void session::ask_frame() {
  prompt("Frame (8N1, 7E1, 8N2, 7M1, ...): ", [this](const std::string& typed) {
    wire_frame held;
    if (!frame_of(typed, held)) {
      return notice(
          "frame '%s': not data bits 5 to 8, N, O, E, M or S, and 1 or 2 stop bits; "
          "nothing changed",
          typed.c_str());
    }
    // The hold is set before the UART is told and before the frame is read back, so the notice
    // names the frame now on the wire.
    parts_.box.hold_frame(held);
    if (pc::uart* com2 = parts_.machine.uart_at_base(0x2F8)) com2->wire_changed();
    box_setting("frame " + frame_short(parts_.box.frame_on_wire()));
  });
}

void session::cycle_flow() {
  // The turn is none, hard, soft, none. When the box refuses, the same key press moves on to soft,
  // so on a line without hardware flow control the turn goes from none to soft and the next press
  // returns to none.
  flow next = parts_.box.wire_flow() == flow::none   ? flow::hard
              : parts_.box.wire_flow() == flow::hard ? flow::soft
                                                     : flow::none;
  if (!parts_.box.set_flow(next)) {
    notice("%s", no_hard_flow_text(parts_.box.line().kind()).c_str());
    next = flow::soft;
    parts_.box.set_flow(next);
  }
  box_setting(flow_words(next) + (parts_.box.flow_by_box() ? " (the box's)" : ""));
}

void session::send_interrupt() {
  parts_.box.send_now(0x03);
  tell("Ctrl+C sent");
}

// Returns at once; `done` is called later from prompt_key. There is one slot for it, so a prompt
// opened over another would replace the first one's callback.
void session::prompt(const std::string& text, std::function<void(const std::string&)> done) {
  typed_.start();
  prompt_done_ = std::move(done);
  show_raw("\r\n" + text);
  parts_.keys.take_keys([this](uint16_t word) { prompt_key(word); });
}

void session::prompt_key(uint16_t word) {
  line_editor::result r = typed_.feed(word);
  if (r == line_editor::result::more) return;
  // The keys go back before `done` runs, so `done` can open a prompt of its own without having its
  // keys taken away afterwards.
  parts_.keys.take_keys(nullptr);
  bool entered = r == line_editor::result::done;
  show_raw(entered ? "\r\n" : " (cancelled)\r\n");
  // Moved out and cleared before the call: `done` may call prompt, which assigns prompt_done_, and
  // a function must not be replaced while it is running.
  auto done = std::move(prompt_done_);
  prompt_done_ = nullptr;
  if (entered && done) done(typed_.text());
}

// Adds no line ending, so prompts and typed characters stay on one line. Without a screen standard
// output is a file, so the text goes to standard error and stays out of it.
void session::show_raw(const std::string& text) {
  if (parts_.screen) {
    parts_.screen->show(text);
  } else {
    (void)!write(STDERR_FILENO, text.data(), text.size());
  }
}

// For changes the user can do without seeing: traced whenever there is a tracer, and noticed
// unless quiet. Answers the user asked for go through show, which ignores quiet.
void session::tell(const std::string& text) {
  if (parts_.traced_event) parts_.traced_event("menu: " + text);
  if (!parts_.quiet) notice("%s", text.c_str());
}

void session::show(const std::vector<std::string>& lines) {
  // The text is passed as an argument, never as the format, so a percent sign in it prints as it
  // is.
  for (const std::string& line : lines) notice("%s", line.c_str());
}

void session::ring_bell() {
  static const uint8_t bell = 0x07;
  if (parts_.screen) {
    parts_.screen->beep();
  } else {
    (void)!write(STDERR_FILENO, &bell, 1);
  }
}

void session::frame_set(const pc::frame& f) {
  // -b fits the crystal to the divisor the program loads; a program that
  // loads another would run the line at a multiple of the rate asked.
  if (f.crystal_hz != pc::pc_crystal_hz && f.divisor() != program_divisor && !other_divisor_told_) {
    // Said once a session, even if the divisor changes again. With a crystal fitted for 9600 baud
    // at divisor 12, a program loading 6 would run the line at 19200.
    other_divisor_told_ = true;
    notice("the program set divisor %u: the line runs at %u baud, not the rate of -b", f.divisor(),
           f.baud());
  }
  // Only the first frame gets in. The first line is printed before the --exec command starts, so
  // it does not land among the command's own output.
  if (frames_seen_++ == 0) {
    first_frame(f);
    // Once the program has opened its port: the line runs at its rate.
    if (!parts_.exec.empty()) command_.run_for_the_session(parts_.exec);
  }
}

// A far end that starts `sz` sends ZRQINIT (`**` ZDLE `B00`...) and waits
// for a receiver: rz is started as Ctrl+T Z starts it, and handed what
// came of the request so far, the rest coming to it from the line.
void session::watch_for_zmodem(const uint8_t* bytes, size_t n) {
  // A running transfer carries ZMODEM headers of its own, which must not start a second receive.
  if (programs_.line_taken() || text_send_.running()) return;
  for (size_t i = 0; i < n; ++i) {
    // The matcher keeps its state between calls, so a request split over two deliveries is still
    // found. It is reset after a match so that the next request is matched from its start.
    if (zmodem_request_.feed(bytes[i]) != zrqinit) continue;
    zmodem_request_.reset();
    if (!program_run::installed("rz")) {
      if (!rz_missing_told_) {
        notice(
            "the far end asks for a ZMODEM receive: rz is not installed (it is in lrzsz: "
            "sudo apt-get install lrzsz)");
      }
      // Remembered because a sender may repeat its request while it waits; the user is told once.
      rz_missing_told_ = true;
      return;
    }
    // An array of characters with no terminating zero, so its length is passed explicitly: sizeof
    // gives 6.
    static const char request[] = {'*', '*', 0x18, 'B', '0', '0'};
    transfers_.receive_asked(std::string(request, sizeof request));
    return;
  }
}

// The frame named is the wire's: the box has the UART's and what it holds in its place.
void session::first_frame(const pc::frame&) {
  // Skipped when standard error is not a terminal, so a redirected error log does not begin with
  // advice on keys.
  if (parts_.quiet || !isatty(STDERR_FILENO)) return;
  notice("%s at %s; %s, Ctrl+] ends at once, Ctrl+T ? for the menu", parts_.line_name.c_str(),
         wire_words().c_str(), way_out(modes_));
}

}  // namespace host
