// Which terminal the console is: for the paths that must not be taken for a
// line or a file, since they are the very terminal serterm runs in.
#pragma once

#include <sys/types.h>

namespace host {

// The terminal behind a descriptor, or 0 for anything else; through
// /dev/tty, the terminal it stands for.
dev_t terminal_device(int fd);

// Whether the character device `rdev` (0: none) is the terminal of standard
// input, output or error, or the controlling terminal; /dev/tty itself is.
bool is_console_device(dev_t rdev);

// The same for a path, asked before it is opened, so that the terminal is
// never touched: false for what is not a character device or not there.
bool is_the_console(const char* path);

}  // namespace host
