// Text that serterm did not write itself (a process's name, a USB device's
// product string, a file name, what a server said) is shown with its control
// characters escaped: a name that holds an escape sequence must not work the
// user's terminal (set its title, write its clipboard, clear its screen).
#pragma once

#include <string>
#include <string_view>

namespace host {

// `text` with every C0 and C1 control character, DEL, and byte that is not
// part of well-formed UTF-8 written as \xHH; the rest, printable UTF-8
// included, as it is. What it gives is its own result again, so text that
// passes through it twice is escaped once.
std::string printable(std::string_view text);

}  // namespace host
