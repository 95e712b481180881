// The console's line input behind stdin, as DOS gives it: the line is read
// from the same keystrokes as the BIOS keyboard, echoed and edited as typed.
#pragma once

#include <functional>

#include "platform/pc/machine.h"

namespace host {

// Makes stdin read lines from the machine's keyboard. Enter ends a line;
// Backspace edits it; Ctrl+D on an empty line, or the console's end, is the
// end of input; Ctrl+C, or a request to end the program, fails the read
// (ferror) with nothing taken. `reading` is told when a line's reading
// begins (true) and ends (false): meanwhile the keys are the line's.
void install_typed_line_input(pc::machine& m, std::function<void(bool reading)> reading = {});

}  // namespace host
