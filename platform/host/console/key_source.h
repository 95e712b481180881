// A console's keys with the bytes the terminal sent for each, for a
// keyboard that sends them on as they came.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc/console.h"

namespace host {

class key_source : public pc::console {
 public:
  // The next key, and its bytes (empty where none are known); word 0 is a
  // sequence that names no PC key.
  virtual bool next_typed(uint16_t& word, std::string& bytes) = 0;
  // The keys alone, for the BIOS: those that name no PC key are left out.
  bool next_key(uint16_t& word) final {
    std::string bytes;
    while (next_typed(word, bytes)) {
      if (word != 0) return true;
    }
    return false;
  }
};

}  // namespace host
