// The keys the tests type at serterm's console, as a terminal sends them.
#pragma once

#include <string>

namespace test_support::keys {

// The arrows: Up starts a capture, Down a paced send, Left quits; Right is
// just a key the program sends on.
inline const std::string up = "\x1b[A";
inline const std::string down = "\x1b[B";
inline const std::string right = "\x1b[C";
inline const std::string left = "\x1b[D";
// A lone Esc: it ends a capture.
inline const std::string esc = "\x1b";
// Ctrl+T, the menu key: the key after it is the menu's.
inline const std::string ctrl_t = "\x14";
// Ctrl+], the console's break request: it ends serterm at once.
inline const std::string ctrl_bracket = "\x1d";

}  // namespace test_support::keys
