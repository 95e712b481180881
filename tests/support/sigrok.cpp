/*
 * Runs sigrok-cli through a shell pipe and turns its UART annotations into characters, breaks and
 * framing errors. Annotations are taken in the order printed, since a start bit dates the data
 * after it and a parity error marks the character before it. A pipe that cannot be opened gives an
 * empty result with `ran` false.
 */
#include "tests/support/sigrok.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace test_support {

std::string uart_decode::bytes() const {
  std::string out;
  for (const decoded_char& c : chars) out += static_cast<char>(c.value);
  return out;
}

uart_decode sigrok_uart(const std::string& vcd, const std::string& wire, uint32_t baud,
                        const std::string& parity, int data_bits) {
  std::string w = wire == "TX" ? "tx" : "rx";
  // Sample numbers with each annotation: where each character starts.
  std::string command = "sigrok-cli -I vcd -i '" + vcd + "' -P uart:" + w + "=" + wire +
                        ":baudrate=" + std::to_string(baud) + ":parity=" + parity +
                        ":data_bits=" + std::to_string(data_bits) + " -A uart=" + w +
                        "-start:" + w + "-data:" + w + "-parity-err:" + w + "-warnings:" + w +
                        "-break --protocol-decoder-samplenum 2>&1";
  uart_decode out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  // stderr is merged into the pipe, so lines of any other shape are skipped.
  static const std::regex line(R"((\d+)-(\d+) uart-1: (.*))");
  char buffer[512];
  int64_t start = -1;
  bool any = false;
  while (fgets(buffer, sizeof buffer, p)) {
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    any = true;
    std::string what = m[3];
    if (what == "Start bit") {
      start = std::stoll(m[1]);
    } else if (what.size() == 2 && isxdigit(what[0]) && isxdigit(what[1])) {
      // Two hex digits are a data value: "4F" becomes 0x4F, dated by the last start bit seen, or
      // -1 if none came.
      out.chars.push_back({start, static_cast<uint8_t>(std::stoul(what, nullptr, 16))});
    } else if (what.find("arity error") != std::string::npos) {
      if (!out.chars.empty()) out.chars.back().parity_error = true;
    } else if (what.find("reak") != std::string::npos) {
      ++out.breaks;
    } else if (what.find("rame error") != std::string::npos) {
      ++out.framing_errors;
    }
  }
  int status = pclose(p);
  // A zero exit is not enough: `ran` also needs at least one annotation matched.
  out.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0 && any;
  return out;
}

}  // namespace test_support
