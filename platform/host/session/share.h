// The line shared on a socket (--socket): every client that connects gets
// what the line brings, the bytes the log gets, and what a client sends
// goes out on the line through the breakout box, in order, between the
// UART's characters. The machine never waits for a client: one that leaves
// a mebibyte unread is dropped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/lines/breakout_box.h"
#include "platform/pc/chore.h"

namespace host {

class share final : public pc::chore {
 public:
  static constexpr size_t unread_limit = 1024 * 1024;

  share() = default;
  ~share() override;  // the clients let go, a Unix socket of its own removed
  share(const share&) = delete;
  share& operator=(const share&) = delete;

  // Listens on the Unix socket at `path` (made mode 0600; a stale socket
  // there is replaced, anything else is not), or on TCP `address` and
  // `port`. False, with one line saying why, when it cannot.
  bool listen_unix(const std::string& path, std::string& error);
  bool listen_tcp(const std::string& address, uint16_t port, std::string& error);
  // From now on the clients get what `box` brings from the line, and send
  // through it.
  void attach(breakout_box& box, std::function<void(const std::string&)> traced_event);
  size_t clients() const { return clients_.size(); }

  bool idle() const override { return listen_fd_ < 0; }
  pc::clock::time_point before_sleep(std::vector<pc::wait_slot>& slots) override;
  void after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point now) override;

 private:
  struct client {
    int fd;
    unsigned number;
    std::string name;
    std::string unread;  // what the line brought that it has not read yet
    bool gone = false;
  };
  void received(const uint8_t* bytes, size_t n);
  void accept_clients();
  void read_from(client& c);
  void write_to(client& c);
  void drop(client& c, const std::string& why);
  void tell(const std::string& text);

  int listen_fd_ = -1;
  std::string name_;       // unix:PATH, inet:ADDRESS:PORT
  std::string unix_path_;  // the socket's file, while it is ours
  dev_t unix_dev_ = 0;
  ino_t unix_ino_ = 0;
  breakout_box* box_ = nullptr;
  std::function<void(const std::string&)> traced_event_;
  std::vector<std::unique_ptr<client>> clients_;
  unsigned next_number_ = 1;
  pc::clock::time_point accept_again_at_{};
};

}  // namespace host
