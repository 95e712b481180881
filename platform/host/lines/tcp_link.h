// The TCP connection both network lines stand on, socket:// and rfc2217://:
// made at start-up with a blocking connect of a few seconds, non-blocking
// from then on. When it drops it says so once, drops what is written, and
// connects again with non-blocking connects timed by wait() deadlines, 1 s
// after the loss, then 2 s, 4 s ... up to 30 s apart, and says so once it
// is back. (A connection that drops again within 30 s goes on with the
// back-off where it was, so a server that takes connections and closes them
// is not hammered.)
//
// A connection that is lost keeps what the far end sent before the loss: a
// reset, like a close, leaves the bytes already received in the socket
// (Linux gives them to recv first, and ECONNRESET after), so they are read
// out and handed on before the socket is closed and the loss is told.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/base/notice.h"
#include "platform/pc/line.h"

namespace host {

// What a queue holding `held` bytes has room for under `receive_limit`:
// a lost connection's last bytes may have taken it past.
constexpr size_t room_left(size_t held, size_t receive_limit) {
  return held < receive_limit ? receive_limit - held : 0;
}

class tcp_link {
 public:
  // Written bytes beyond this many waiting for the socket are not taken:
  // the line then says it is not ready to send, and the UART's transmitter
  // waits. At a program's pace (a byte a character time) the limit is about
  // a minute of output at 9600 baud.
  static constexpr size_t send_limit = 64 * 1024;
  // What a line holds of the bytes received; beyond this many they wait in
  // the socket, and the far end is held back. (A lost connection's last
  // bytes may go over it: see keep_limit.)
  static constexpr size_t receive_limit = 16 * 1024;
  // At most this much of what a lost connection still holds is read out. A
  // socket that nobody reads quickly holds far less: its receive window
  // grows only as fast as it is read.
  static constexpr size_t keep_limit = 4 * 1024 * 1024;

  // Takes what a lost connection still held, in order, before the loss is told.
  using keeper = std::function<void(const uint8_t* data, size_t n)>;

  // `tell` takes the notices of the connection lost and back.
  tcp_link(const std::string& host, const std::string& port, keeper keep, notice_sink tell);
  ~tcp_link();
  tcp_link(const tcp_link&) = delete;
  tcp_link& operator=(const tcp_link&) = delete;

  // The first connection, waited for at most a few seconds an address. On
  // failure sets `error` to "HOST:PORT: reason".
  bool open(std::string& error);

  const std::string& name() const { return name_; }  // HOST:PORT, [HOST]:PORT for IPv6
  const notice_sink& tell() const { return tell_; }
  bool up() const { return state_ == state::up; }

  // What to poll: the socket for reading when `want_read` and for writing
  // while bytes wait; while it is down, the time of the next attempt.
  pc::io_wait wait(bool want_read) const;
  // After poll: revents for the socket, or 0 at the deadline. Returns true
  // when the connection has just been made again.
  bool service(short revents);

  // Reads what the socket has into the keeper, as long as room() says the
  // line has room for more (the rest waits in the socket: the far end is
  // held back), up to a short read.
  void read_while(const std::function<size_t()>& room);
  // Queues n bytes and sends what the socket takes now. Nothing is queued,
  // and false returned, when the connection is down or more than `limit`
  // bytes would be waiting.
  bool write(const void* data, size_t n, size_t limit = send_limit);
  size_t queued() const { return queue_.size(); }
  // n bytes the program sent found the line down, or going down: they are
  // told of when it is back.
  void count_lost(size_t n) { lost_ += n; }

 private:
  enum class state : uint8_t { down, connecting, up };
  struct address {
    sockaddr_storage storage;
    socklen_t length;
  };

  // Reads what the socket has, up to n bytes; 0 when it has nothing now or
  // the connection was just lost.
  size_t read(uint8_t* out, size_t n);
  bool attempt(size_t first);  // tries addresses from `first` on
  bool arrived();
  void lose();
  void read_out();
  void retry_later();
  void close_socket();
  void flush();

  std::string name_, host_, port_;
  std::vector<address> addresses_;
  size_t address_ = 0;  // the one being tried
  int fd_ = -1;
  state state_ = state::down;
  std::vector<uint8_t> queue_;
  keeper keep_;
  notice_sink tell_;
  size_t lost_ = 0;       // bytes sent while the line was down
  bool opening_ = false;  // the first connection: no notice that it is back
  int last_error_ = 0;    // why the last attempt failed
  pc::clock::time_point up_since_{}, retry_at_{}, attempt_deadline_{};
  pc::clock::duration retry_delay_ = std::chrono::seconds(1);
};

}  // namespace host
