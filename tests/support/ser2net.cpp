/*
 * Runs ser2net as a child process on a port picked beforehand, its configuration given in -Y
 * arguments, and holds the constructor until that port is listened on or the child has ended.
 */
#include "tests/support/ser2net.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/support/tcp_listener.h"

namespace test_support {

namespace {

const char* const sbin_ser2net = "/usr/sbin/ser2net";  // not on every user's PATH

}  // namespace

bool ser2net_server::installed() {
  return access(sbin_ser2net, X_OK) == 0 || system("command -v ser2net >/dev/null") == 0;
}

ser2net_server::ser2net_server(const std::string& device, const std::string& settings)
    : port_(free_port()) {
  process_ = std::make_unique<child_process>(std::vector<std::string>{
      access(sbin_ser2net, X_OK) == 0 ? sbin_ser2net : "ser2net", "-d", "-u", "-Y",
      "connection: &c", "-Y", "  accepter: telnet(rfc2217),tcp,127.0.0.1," + port_, "-Y",
      "  connector: serialdev," + device + "," + settings + ",local"});
  const uint16_t number = static_cast<uint16_t>(std::stoi(port_));
  eventually([&] {
    // Looks the port up in the kernel's socket tables, so that no trial connection reaches
    // ser2net. up_ stays false when the process ends first or the wait runs out.
    up_ = listened_on(number);
    return up_ || process_->wait(std::chrono::milliseconds(0)) >= 0;  // up, or it ended
  });
}

}  // namespace test_support
