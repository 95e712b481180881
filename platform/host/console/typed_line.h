// The console's line input behind stdin, as DOS gives it: the line is read
// from the same keystrokes as the BIOS keyboard, echoed and edited as typed.
#pragma once

#include <string>

#include "platform/pc/machine.h"

namespace host {

// Makes stdin read lines from the machine's keyboard. Enter ends a line;
// Backspace edits it; Ctrl+D on an empty line, or the console's end, is the
// end of input; Ctrl+C, or a request to end the program, fails the read
// (ferror) with nothing taken.
void install_typed_line_input(pc::machine& m);

// Backspace in a line typed at the console: the last character goes, all of
// its UTF-8 bytes. Nothing when the line is empty.
void erase_last_character(std::string& line);

}  // namespace host
