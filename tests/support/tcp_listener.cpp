/*
 * Opens loopback sockets for tests and looks ports up. Binding to port 0 lets the system choose a
 * number, which getsockname then tells; the listener keeps its socket open on it, while
 * free_port() closes the socket and returns just the number. listened_on() reads the kernel's
 * tables and touches no socket.
 */
#include "tests/support/tcp_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace test_support {

listener::listener(uint16_t port, int receive_buffer) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Set before listen(), since accepted connections take their buffer size from the listening
  // socket.
  if (receive_buffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(int));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd_, 4), 0);
  socklen_t length = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin_port);
}

listener::~listener() {
  close(fd_);
}

int listener::accept_one() const {
  pollfd p{fd_, POLLIN, 0};
  // The wait is bounded so that a client that never connects fails the test instead of hanging it.
  if (poll(&p, 1, 10000) != 1) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

std::string free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return std::to_string(ntohs(a.sin_port));
}

bool listened_on(uint16_t port) {
  // Each socket's line: "sl local_address rem_address st ...", the address
  // as hex IP:PORT, state 0A for LISTEN.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state)) continue;
      // The port is the hex after the last colon: "0100007F:1F90" gives 1F90, which is 8080. The
      // address before it is skipped, so a socket on any local address counts.
      size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos &&
          std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace test_support
