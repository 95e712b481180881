// Maps of line ends and erase characters, by the names picocom gave them:
// for what the screen shows of received bytes (--imap) and what goes on
// the wire of what the UART sends (--omap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

enum byte_map : unsigned {
  map_crlf = 1 << 0,    // CR becomes LF
  map_crcrlf = 1 << 1,  // CR becomes CR LF
  map_igncr = 1 << 2,   // CR is dropped
  map_lfcr = 1 << 3,    // LF becomes CR
  map_lfcrlf = 1 << 4,  // LF becomes CR LF
  map_ignlf = 1 << 5,   // LF is dropped
  map_bsdel = 1 << 6,   // BS becomes DEL
  map_delbs = 1 << 7,   // DEL becomes BS
};

// "crlf,delbs" into map bits; false with the unknown name in `bad`. An
// empty list is no map.
bool parse_maps(const std::string& list, unsigned& maps, std::string& bad);
// The names, comma separated, as parse_maps takes them.
std::string map_names(unsigned maps);

// `byte` under `maps`: 0, 1 or 2 bytes into `out`, their count returned.
// Where two maps name the same byte, dropping wins, then the first above.
inline size_t map_byte(unsigned maps, uint8_t byte, uint8_t out[2]) {
  switch (byte) {
    case '\r':
      if (maps & map_igncr) return 0;
      if (maps & map_crlf) return out[0] = '\n', 1;
      if (maps & map_crcrlf) return out[0] = '\r', out[1] = '\n', 2;
      break;
    case '\n':
      if (maps & map_ignlf) return 0;
      if (maps & map_lfcr) return out[0] = '\r', 1;
      if (maps & map_lfcrlf) return out[0] = '\r', out[1] = '\n', 2;
      break;
    case 0x08:
      if (maps & map_bsdel) return out[0] = 0x7F, 1;
      break;
    case 0x7F:
      if (maps & map_delbs) return out[0] = 0x08, 1;
      break;
    default:
      break;
  }
  out[0] = byte;
  return 1;
}

}  // namespace host
