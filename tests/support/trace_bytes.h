// The bytes of a --trace file in the order the program saw them: '>' and
// the byte for each sent, '<' and the byte for each received.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace test_support {

inline std::vector<std::pair<char, int>> traced_bytes(const std::string& trace) {
  std::vector<std::pair<char, int>> bytes;
  std::istringstream in(slurp(trace));
  for (std::string line; std::getline(in, line);) {
    size_t mark = line.find(' ') + 1;
    if (mark >= line.size() || (line[mark] != '>' && line[mark] != '<')) continue;
    for (size_t at = mark + 2; at + 1 < line.size() && line[at] != ' '; at += 3) {
      bytes.push_back({line[mark], std::stoi(line.substr(at, 2), nullptr, 16)});
    }
  }
  return bytes;
}

// Those sent, as a string.
inline std::string traced_sent(const std::string& trace) {
  std::string sent;
  for (const auto& [mark, byte] : traced_bytes(trace)) {
    if (mark == '>') sent += static_cast<char>(byte);
  }
  return sent;
}

}  // namespace test_support
