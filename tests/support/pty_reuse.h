// Another terminal given the number of a pty that went away, for the tests
// that a line never takes someone else's terminal.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace test_support {

// A pty opened as a terminal emulator opens one for its shell: the master
// here, and the slave open as the shell would have it.
struct other_terminal {
  int master = -1, slave = -1;
  std::string path;  // /dev/pts/N
  other_terminal();
  ~other_terminal();
  other_terminal(const other_terminal&) = delete;
  other_terminal& operator=(const other_terminal&) = delete;
};

// Opens ptys until one is at `path` (Linux gives a new pty the lowest free
// number, and other tests open ptys too): that one, or nullptr when another
// program took the number first. The ones opened on the way stay open in `opened`.
other_terminal* open_pty_at(const std::string& path,
                            std::vector<std::unique_ptr<other_terminal>>& opened);

}  // namespace test_support
