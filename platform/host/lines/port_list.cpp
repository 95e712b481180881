/*
 * Lists the serial ports by walking the tty class directory under roots.sys, sorting the names,
 * and keeping those whose identity reads as a real serial port. The by-id links are read once into
 * a map keyed by kernel name, so each port finds its link without another walk. Both directories
 * are opened with an error code, so a missing one counts as empty: no links, or no ports and the
 * hint in err.
 */
#include "platform/host/lines/port_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "platform/host/base/printable.h"
#include "platform/host/lines/tty_holders.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// ttyS2 before ttyS10: names compared with their numbers as numbers, of
// any length (a run of digits is compared by its value's length first).
bool natural_less(const std::string& a, const std::string& b) {
  // The cast matters: isdigit is undefined for a negative char.
  auto digit = [](char c) { return isdigit(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      // Both runs of digits are measured whole before they are compared. For ttyS2 and ttyS10 they
      // are 1 and 2 long, so ttyS2 comes first without a number being built that could overflow.
      size_t i_end = i, j_end = j;
      while (i_end < a.size() && digit(a[i_end])) ++i_end;
      while (j_end < b.size() && digit(b[j_end])) ++j_end;
      while (i + 1 < i_end && a[i] == '0') ++i;  // leading zeros count for nothing
      while (j + 1 < j_end && b[j] == '0') ++j;
      if (i_end - i != j_end - j) return i_end - i < j_end - j;
      int order = a.compare(i, i_end - i, b, j, j_end - j);
      if (order != 0) return order < 0;
      i = i_end;
      j = j_end;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name has run out, and the one with less left goes first: ttyS before ttyS0. With nothing
  // left of either, neither is less, as std::sort requires.
  return a.size() - i < b.size() - j;
}

// The tty each /dev/serial/by-id link leads to, by its kernel name.
std::map<std::string, std::string> by_id_names(const host_roots& roots) {
  std::map<std::string, std::string> names;
  std::error_code ec;
  fs::path dir = fs::path(roots.dev) / "serial" / "by-id";
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec) continue;  // not a link
    // A link's target may be relative, such as ../../ttyUSB0, so only its last part serves as the
    // key. An empty value means no link has been seen yet for this tty.
    std::string& name = names[target.filename().string()];
    // Two links to one port (a second interface name): the first in order.
    if (name.empty() || entry.path().string() < name) name = entry.path().string();
  }
  return names;
}

}  // namespace

int list_ports(const host_roots& roots, std::string& out, std::string& err,
               const std::string& marked) {
  const fs::path class_dir = fs::path(roots.sys) / "class" / "tty";
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(class_dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end(), natural_less);

  std::map<std::string, std::string> by_id = by_id_names(roots);
  size_t found = 0;
  for (const std::string& name : names) {
    tty_identity id;
    if (!read_tty_identity(roots, name, id) || !id.serial_port || id.no_uart) continue;
    ++found;
    // The raw path is kept for finding the openers and for comparing with `marked`, which must be
    // spelled the same way; only the printed copy goes through printable.
    std::string path = roots.dev + "/" + name;
    out += printable(path) + "  " + id.description();
    if (auto link = by_id.find(name); link != by_id.end()) out += "  " + printable(link->second);
    std::string holders = holder_list(tty_openers(roots, path));
    if (!holders.empty()) out += "  in use by " + holders;
    if (path == marked) out += "  (--auto-connect latest takes this one)";
    out += "\n";
  }
  // Counts the ports listed, not the names read, so a machine with only consoles gets the hint
  // too.
  if (found == 0) {
    err += "serterm: no serial port found in " + class_dir.string() +
           ": plug the adapter in and see `dmesg` for the name it was given (ttyUSB0, "
           "ttyACM0), and check its cable: some USB cables carry power only\n";
    return 1;
  }
  return 0;
}

}  // namespace host
