// Another terminal given the number of a pty that went away, for the tests
// that a line never takes someone else's terminal.
#pragma once

#include <chrono>
#include <functional>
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

// Takes the pty at `path` (/dev/pts/N) the moment its number is free again,
// before the ptys the tests around open get it: Linux gives a new pty the
// lowest free number, so ptys below N are opened and held in `held`, and one
// above N means N is not free yet. Keeps trying, calling `meanwhile` between
// tries, until `timeout`; nullptr when another program took the number first.
std::unique_ptr<other_terminal> take_pty_number(
    const std::string& path, std::vector<std::unique_ptr<other_terminal>>& held,
    std::chrono::milliseconds timeout, const std::function<void()>& meanwhile = [] {});

}  // namespace test_support
