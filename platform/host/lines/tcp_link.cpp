#include "platform/host/lines/tcp_link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/base/deadline.h"
#include "platform/host/base/notice.h"

namespace host {

namespace {

using std::chrono::seconds;

constexpr auto connect_timeout = seconds(5);
constexpr auto longest_retry_delay = seconds(30);
// A connection that stayed up this long starts the back-off afresh when it
// drops; one that drops sooner (a server that takes connections and closes
// them) goes on backing off.
constexpr auto settled_after = seconds(30);

int new_socket(const sockaddr_storage& a) {
  return socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Small writes go at once, and a quiet peer that vanished without a word is
// found by keepalives within about half a minute. (No TCP_USER_TIMEOUT: it
// would also end a connection whose server just stopped reading for a while,
// as a port server does while its serial port is held by flow control.)
void tune(int fd) {
  int on = 1, idle = 10, interval = 5, count = 3;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

int socket_error(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

tcp_link::tcp_link(const std::string& host, const std::string& port, keeper keep, notice_sink tell)
    : name_((host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port),
      host_(host),
      port_(port),
      keep_(std::move(keep)),
      tell_(std::move(tell)) {}

tcp_link::~tcp_link() {
  close_socket();
}

bool tcp_link::open(std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found);
  if (rc != 0) {
    error = name_ + ": " + (rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
    return false;
  }
  // Resolved once: connecting again later must not wait on a name lookup.
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    address entry{};
    memcpy(&entry.storage, a->ai_addr, a->ai_addrlen);
    entry.length = a->ai_addrlen;
    addresses_.push_back(entry);
  }
  freeaddrinfo(found);

  // The first connection is the later ones' non-blocking attempt, waited
  // for here: one address after another, each for at most connect_timeout.
  opening_ = true;
  last_error_ = EADDRNOTAVAIL;
  attempt(0);
  while (state_ == state::connecting) {
    pollfd p{fd_, POLLOUT, 0};
    timespec left = time_left_until(attempt_deadline_);
    int ready = ppoll(&p, 1, &left, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    service(ready > 0 ? p.revents : 0);
  }
  opening_ = false;
  if (state_ == state::up) return true;
  error = name_ + ": " + strerror(last_error_);
  return false;
}

pc::io_wait tcp_link::wait(bool want_read) const {
  switch (state_) {
    case state::up:
      return {fd_, static_cast<short>((want_read ? POLLIN : 0) | (queue_.empty() ? 0 : POLLOUT)),
              pc::clock::time_point::max()};
    case state::connecting:
      return {fd_, POLLOUT, attempt_deadline_};
    case state::down:
      break;
  }
  return {-1, 0, retry_at_};
}

bool tcp_link::service(short revents) {
  switch (state_) {
    case state::up:
      // Error or hang-up: a reset, or a peer gone both ways. (A peer that
      // only closed its side shows as POLLIN and a read of 0.)
      if (revents & (POLLERR | POLLHUP)) {
        lose();
      } else if (revents & POLLOUT) {
        flush();
      }
      return false;
    case state::connecting:
      if (revents & (POLLOUT | POLLERR | POLLHUP)) {
        last_error_ = socket_error(fd_);
        if (last_error_ == 0) return arrived();
      } else if (pc::clock::now() < attempt_deadline_) {
        return false;
      } else {
        last_error_ = ETIMEDOUT;
      }
      close_socket();
      return attempt(address_ + 1);
    case state::down:
      if (pc::clock::now() >= retry_at_) return attempt(0);
      return false;
  }
  return false;
}

bool tcp_link::attempt(size_t first) {
  for (size_t i = first; i < addresses_.size(); ++i) {
    const address& a = addresses_[i];
    int fd = new_socket(a.storage);
    if (fd < 0) {
      last_error_ = errno;
      continue;
    }
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length);
    if (result != 0) last_error_ = errno;
    if (result == 0 || errno == EINPROGRESS) {
      fd_ = fd;
      address_ = i;
      if (result == 0) return arrived();
      state_ = state::connecting;
      attempt_deadline_ = pc::clock::now() + connect_timeout;
      return false;
    }
    close(fd);
  }
  retry_later();
  return false;
}

bool tcp_link::arrived() {
  state_ = state::up;
  up_since_ = pc::clock::now();
  tune(fd_);
  if (!opening_) tell_(line_back_text(name_, lost_));
  lost_ = 0;
  return true;
}

void tcp_link::lose() {
  if (state_ != state::up) return;
  read_out();
  tell_(name_ + ": line lost; reconnecting");
  close_socket();
  queue_.clear();
  if (pc::clock::now() - up_since_ >= settled_after) retry_delay_ = seconds(1);
  retry_later();
}

// Reads the socket dry: the bytes it still holds come first, then the error
// that ended it (once), then the end.
void tcp_link::read_out() {
  uint8_t buffer[16 * 1024];
  for (size_t kept = 0; kept < keep_limit;) {
    ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, keep_limit - kept), MSG_DONTWAIT);
    if (got > 0) {
      if (keep_) keep_(buffer, static_cast<size_t>(got));
      kept += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void tcp_link::retry_later() {
  state_ = state::down;
  retry_at_ = pc::clock::now() + retry_delay_;
  retry_delay_ = std::min<pc::clock::duration>(retry_delay_ * 2, longest_retry_delay);
}

void tcp_link::close_socket() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

size_t tcp_link::read(uint8_t* out, size_t n) {
  if (state_ != state::up || n == 0) return 0;
  for (;;) {
    ssize_t got = recv(fd_, out, n, MSG_DONTWAIT);
    if (got > 0) {
      // Acknowledged at once, not with the next byte sent: a far end with
      // Nagle's algorithm on holds the rest of an echo until then, and the
      // paced send would run a quiet time ahead of it. Linux clears the flag
      // by itself, so it is set after every read.
      int on = 1;
      (void)setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      return static_cast<size_t>(got);
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) lose();
    return 0;
  }
}

void tcp_link::read_while(const std::function<size_t()>& room) {
  uint8_t buffer[4096];
  for (size_t r; (r = std::min(room(), sizeof buffer)) > 0;) {
    size_t n = read(buffer, r);
    if (n > 0 && keep_) keep_(buffer, n);
    if (n < r) return;  // the socket has no more now, or the connection went
  }
}

bool tcp_link::write(const void* data, size_t n, size_t limit) {
  if (state_ != state::up || queue_.size() + n > limit) return false;
  auto bytes = static_cast<const uint8_t*>(data);
  queue_.insert(queue_.end(), bytes, bytes + n);
  flush();
  return true;
}

void tcp_link::flush() {
  while (!queue_.empty() && state_ == state::up) {
    ssize_t sent = send(fd_, queue_.data(), queue_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      queue_.erase(queue_.begin(), queue_.begin() + sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      lose();  // EPIPE, ECONNRESET, ETIMEDOUT ...
    }
  }
}

}  // namespace host
