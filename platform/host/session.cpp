/*
 * Ties the console's keys, screen and modelled machine together for one run: it fills the Ctrl+T
 * menu, carries out what its rows ask for, and greets the user at the first frame. The constructor
 * hands callbacks to the key handler and the box, and control comes back through them. Each row's
 * action changes a setting or gathers text, and the answer goes out as a notice.
 */
#include "platform/host/session.h"

#include <unistd.h>

#include <cstdio>

#include "platform/host/lines/frame_words.h"
#include "platform/host/notice.h"

namespace host {

namespace {

const char* on_off(bool on) {
  return on ? "on" : "off";
}

}  // namespace

// These callbacks, and the menu's, capture this: none may be called once the session is destroyed.
session::session(parts p) : parts_(std::move(p)) {
  parts_.keys.set_entries(entries(), [this] { ring_bell(); });
  parts_.box.on_first_frame([this](const pc::frame& f) { first_frame(f); });
}

// The menu. Adding an entry is adding a row.
std::vector<menu_entry> session::entries() {
  return {
      {'?', "?", "this list", [this] { show(menu_list()); }},
      {'q', "q", "quit at once (as Ctrl+])", [this] { parts_.keys.press(0x1B1D); }},
      {'e', "e", "local echo on/off", [this] { set_echo(!echo_); }},
      {'t', "t", "timestamps on/off",
       [this] { toggle_view(&view_settings::timestamps, "timestamps"); }},
      {'h', "h", "hex view on/off", [this] { toggle_view(&view_settings::hex, "hex view"); }},
      {'s', "s", "statistics since start", [this] { show({statistics()}); }},
      {'v', "v", "the version", [this] { show({"version " SERTERM_VERSION}); }},
  };
}

std::vector<std::string> session::menu_list() const {
  std::vector<std::string> lines = {"Ctrl+T and then:"};
  for (const menu_entry& e : parts_.keys.entries()) {
    std::string key = e.key_name;
    // Pads the key name to eight columns, so "?" gets seven spaces; a name of eight or more still
    // gets one.
    lines.push_back("  " + key + std::string(key.size() < 8 ? 8 - key.size() : 1, ' ') + e.words);
  }
  lines.push_back("  Ctrl+T  sends Ctrl+T");
  return lines;
}

std::string session::statistics() const {
  pc::uart_counts c;
  if (const pc::uart* com2 = parts_.machine.uart_at_base(0x2F8)) c = com2->counts();
  auto n = [](uint64_t v) { return std::to_string(v); };
  std::string text = "since start: " + n(c.received) + " bytes received, " + n(c.sent) +
                     " sent; line errors: " + n(c.parity) + " parity, " + n(c.framing) +
                     " framing, " + n(c.overrun) + " overrun, " + n(c.breaks) + " break";
  if (parts_.ring_overflowed) {
    text += std::string("; receive ring overflowed: ") + (parts_.ring_overflowed() ? "yes" : "no");
  }
  return text;
}

// The handler keeps its own copy of the screen pointer, so the screen must outlive it or echo must
// be turned off first.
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

void session::toggle_view(bool view_settings::*which, const char* name) {
  if (!parts_.screen) {
    tell(std::string(name) + ": standard output is a file, which the views leave alone");
    return;
  }
  // The new value comes from the views' own settings, so no copy here can fall out of step.
  views& v = parts_.screen->views();
  bool on = !(v.settings().*which);
  if (which == &view_settings::hex) {
    v.set_hex(on);
  } else {
    v.settings().*which = on;
  }
  tell(std::string(name) + " " + on_off(on));
}

// Quiet silences these confirmations but not show(), whose lines the user asked for. The text goes
// through "%s", so a percent sign in it stays literal.
void session::tell(const std::string& text) {
  if (!parts_.quiet) notice("%s", text.c_str());
}

void session::show(const std::vector<std::string>& lines) {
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

// The greeting is left out when standard error is no terminal, so a redirected log doesn't get it.
void session::first_frame(const pc::frame& f) {
  if (parts_.quiet || !isatty(STDERR_FILENO)) return;
  notice("%s at %u baud, %s; Left arrow quits, Ctrl+] ends at once, Ctrl+T ? for the menu",
         parts_.line_name.c_str(), f.baud(), frame_short(f).c_str());
}

}  // namespace host
