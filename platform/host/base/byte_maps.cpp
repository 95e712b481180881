/*
 * Turns a comma-separated list of map names into bits and back, both ways through one table.
 */
#include "platform/host/base/byte_maps.h"

#include <iterator>

namespace host {

namespace {

struct named_map {
  const char* name;
  byte_map bit;
};
constexpr named_map names[] = {
    {"crlf", map_crlf},     {"crcrlf", map_crcrlf}, {"igncr", map_igncr}, {"lfcr", map_lfcr},
    {"lfcrlf", map_lfcrlf}, {"ignlf", map_ignlf},   {"bsdel", map_bsdel}, {"delbs", map_delbs},
};

}  // namespace

bool parse_maps(const std::string& list, unsigned& maps, std::string& bad) {
  unsigned result = 0;
  // The <= lets a trailing comma count: for "crlf," at reaches 5, the size, and the empty word
  // there is refused. After the last word at is size + 1, which ends the loop.
  for (size_t at = 0; at <= list.size() && !list.empty();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string word = list.substr(at, comma - at);
    const named_map* found = nullptr;
    for (const named_map& n : names) {
      if (word == n.name) found = &n;
    }
    if (!found) {
      bad = word;
      return false;
    }
    result |= found->bit;
    at = comma + 1;
  }
  // Set only once every word is known, so a failed parse leaves the caller's bits alone.
  maps = result;
  return true;
}

// Names come in table order, whatever order was typed.
std::string map_names(unsigned maps) {
  std::string text;
  for (const named_map& n : names) {
    if (!(maps & n.bit)) continue;
    if (!text.empty()) text += ',';
    text += n.name;
  }
  return text;
}

}  // namespace host
