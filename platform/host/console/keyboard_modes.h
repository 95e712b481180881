// Where a typed key goes, besides the menu and the break key: to the
// program's BIOS queue (the PC's keys, the default), or straight to the wire
// (the far end's keys as the terminal sends them, a line edited here, hex
// digits, and Ctrl+C outside a prompt). Keys for the wire keep their order
// with each other; while the program reads a file name, and while a key that
// opens its prompt waits for it, the keys are the program's in every mode.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/host/console/line_editor.h"

namespace host {

enum class key_mode : uint8_t {
  pc,  // the program's keyboard: arrows are its commands
  vt,  // the far end's: every byte goes on as the terminal sent it
};
enum class input_mode : uint8_t {
  normal,
  line,  // edited here, sent with its Enter on Enter
  hex,   // two hex digits a byte
};

// "pc" or "vt" (and so on) into a mode; false for another word.
bool parse_key_mode(const std::string& word, key_mode& out);
bool parse_input_mode(const std::string& word, input_mode& out);
const char* input_mode_name(input_mode m);

class keyboard_modes {
 public:
  struct outlets {
    // To the wire, past the program, in order; false when a key was dropped
    // for want of room.
    std::function<bool(const uint8_t* bytes, size_t n)> send;
    // The line being edited, on the screen.
    std::function<void(const std::string& text)> show;
    std::function<void()> bell;
    // Keystrokes wait in the program's BIOS queue.
    std::function<bool()> program_keys_waiting;
  };
  static constexpr uint8_t ctrl_c = 0x03;
  // The longest line the line input takes; what is typed past it is dropped.
  static constexpr size_t longest_line = 4096;

  explicit keyboard_modes(outlets o);

  void set_keys(key_mode m) { keys_ = m; }
  void set_input(input_mode m);
  key_mode keys() const { return keys_; }
  input_mode input() const { return input_; }
  // Whether the program's own keys quit it (the Left arrow) in these modes.
  bool program_keys_quit() const { return keys_ == key_mode::pc && input_ == input_mode::normal; }

  // A key the console did not keep for itself, with the bytes the terminal
  // sent for it (word 0: a sequence of no PC key). True when it was taken
  // here; false when it is the program's.
  bool take(uint16_t word, const std::string& bytes);
  // The key after Ctrl+T Ctrl+T, the menu key itself: sent as it is where
  // keys go to the wire; false when it is the program's.
  bool take_literal(uint16_t word, const std::string& bytes);
  // A key went into the program's queue.
  void given_to_program(uint16_t word);
  // The program reads a line (its file-name prompt), or is done with it.
  void program_reading(bool on);

 private:
  bool keys_are_programs();
  void send(const std::string& bytes);
  void line_key(uint16_t word);
  void hex_key(uint8_t c);

  outlets out_;
  key_mode keys_ = key_mode::pc;
  input_mode input_ = input_mode::normal;
  bool program_reading_ = false;
  bool prompt_key_given_ = false;  // an Up or Down arrow went to the program
  line_editor line_;
  int high_nibble_ = -1;   // the first digit of a hex byte, or -1
  bool dropping_ = false;  // the bell rang for this run of dropped keys
};

}  // namespace host
