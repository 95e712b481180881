/*
 * Passes serial-line bytes between a breakout box and socket clients without blocking the main
 * loop. One of the listen calls opens the socket and attach hooks up the box; from then on
 * before_sleep offers the descriptors to wait on and after_sleep serves those that woke. Line
 * bytes are queued per client in received and written out when that client's socket can take them,
 * while client bytes go straight to the box. A dropped client is only marked, and stays in the
 * list until after_sleep closes and erases it.
 */
#include "platform/host/session/share.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/base/notice.h"

namespace host {

namespace {

// Clients' bytes wait in the box no more than this: past it, they are read
// once the line has taken some.
constexpr size_t box_limit = 64 * 1024;

sockaddr_un unix_address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path, path.c_str(), std::min(path.size(), sizeof a.sun_path - 1));
  return a;
}

// Whether a program listens on the Unix socket at `path`.
bool listened_on(const std::string& path) {
  // A socket's file outlives the program that made it, so the file alone proves nothing: only a
  // connection that succeeds shows a listener.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a = unix_address(path);
  bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return up;
}

}  // namespace

share::~share() {
  for (auto& c : clients_) close(c->fd);
  if (listen_fd_ >= 0) close(listen_fd_);
  // Only the file this made: another may have taken the name since.
  struct stat st;
  if (!unix_path_.empty() && lstat(unix_path_.c_str(), &st) == 0 && st.st_dev == unix_dev_ &&
      st.st_ino == unix_ino_) {
    unlink(unix_path_.c_str());
  }
}

bool share::listen_unix(const std::string& path, std::string& error) {
  name_ = "unix:" + path;
  struct stat st;
  // lstat does not follow a symbolic link, so a link at this path counts as something other than a
  // socket and is refused, even if it points to one.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + ": there is a file there that is not a socket; it is left as it is";
      return false;
    }
    if (listened_on(path)) {
      error = path + ": another program listens on that socket";
      return false;
    }
    unlink(path.c_str());  // a socket left by a run that ended
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = path + ": " + strerror(errno);
    return false;
  }
  sockaddr_un a = unix_address(path);
  // Made 0600 as it is made: no moment in which others may connect.
  mode_t old_mask = umask(0177);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Kept before umask is called again, so the message gives bind's own reason.
  int bind_error = errno;
  umask(old_mask);
  if (bound != 0 || listen(fd, 8) != 0 || lstat(path.c_str(), &st) != 0) {
    error = path + ": " + strerror(bound != 0 ? bind_error : errno);
    close(fd);
    return false;
  }
  // Set only once every step has succeeded: after a failure idle() still holds and the destructor
  // has no file to remove.
  listen_fd_ = fd;
  unix_path_ = path;
  unix_dev_ = st.st_dev;
  unix_ino_ = st.st_ino;
  return true;
}

bool share::listen_tcp(const std::string& address, uint16_t port, std::string& error) {
  std::string port_text = std::to_string(port);
  // The brackets keep an IPv6 address apart from the port: ::1 with port 4000 gives
  // inet:[::1]:4000.
  name_ = "inet:" + (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
          port_text;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int looked_up = getaddrinfo(address.c_str(), port_text.c_str(), &hints, &found);
  if (looked_up != 0) {
    error = name_ + ": " + gai_strerror(looked_up);
    return false;
  }
  int why = 0;
  // The first address that can be bound and listened on ends the loop; if none can, the error
  // tells of the last failure.
  for (addrinfo* a = found; a && listen_fd_ < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      why = errno;
      continue;
    }
    int on = 1;
    // Lets a new run bind the port while connections of an earlier one linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 8) == 0) {
      listen_fd_ = fd;
    } else {
      why = errno;
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (listen_fd_ < 0) {
    error = name_ + ": " + strerror(why);
    return false;
  }
  return true;
}

void share::attach(breakout_box& box, std::function<void(const std::string&)> traced_event) {
  box_ = &box;
  traced_event_ = std::move(traced_event);
  box.also_on_received([this](const uint8_t* bytes, size_t n) { received(bytes, n); });
}

void share::tell(const std::string& text) {
  if (traced_event_) traced_event_(text);
  // The text goes in as an argument, not as the format: a numeric IPv6 address may carry a percent
  // sign before its scope.
  notice("%s", text.c_str());
}

void share::received(const uint8_t* bytes, size_t n) {
  for (auto& c : clients_) {
    if (c->gone) continue;
    c->unread.append(reinterpret_cast<const char*>(bytes), n);
    if (c->unread.size() >= unread_limit) drop(*c, "it left 1 MiB unread");
  }
}

// Two slots a client, after the listening socket's: its input, its output.
pc::clock::time_point share::before_sleep(std::vector<pc::wait_slot>& slots) {
  bool accepting = pc::clock::now() >= accept_again_at_;
  // A slot is pushed even when nothing is to be watched, with -1 for its descriptor, because
  // after_sleep finds slots by position.
  slots.push_back({accepting ? listen_fd_ : -1, pc::io_in, 0});
  bool box_has_room = box_ && box_->user_bytes_waiting() < box_limit;
  for (auto& c : clients_) {
    // With the box full, clients' bytes stay in their sockets, which in time holds the senders
    // back.
    slots.push_back({box_has_room ? c->fd : -1, pc::io_in, 0});
    // Output is watched only while something is unread; an idle socket is nearly always writable
    // and would end each sleep at once.
    slots.push_back({c->unread.empty() ? -1 : c->fd, pc::io_out, 0});
  }
  return accepting ? pc::clock::time_point::max() : accept_again_at_;
}

void share::after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point) {
  if (n < 1) return;
  // Client i has slots 1 + 2i and 2 + 2i: the first has 1 and 2, the second 3 and 4, so n = 5
  // covers two clients.
  for (size_t i = 0; i < clients_.size() && 2 + 2 * i < n; ++i) {
    client& c = *clients_[i];
    if (!c.gone && slots[1 + 2 * i].revents) read_from(c);
    // gone is tested again because read_from may just have dropped this client.
    if (!c.gone && slots[2 + 2 * i].revents) write_to(c);
  }
  // Those dropped while the line's bytes came, too.
  for (auto& c : clients_) {
    if (c->gone) close(c->fd);
  }
  std::erase_if(clients_, [](const std::unique_ptr<client>& c) { return c->gone; });
  // Done last, since new clients have no slots in this round and would upset the pairing above;
  // descriptors just closed are free again by now.
  if (slots[0].revents) accept_clients();
}

void share::accept_clients() {
  for (;;) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &length,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors: the connection waits, and is asked for again
      // in a second rather than at once, over and over.
      if (errno == EMFILE || errno == ENFILE)
        accept_again_at_ = pc::clock::now() + std::chrono::seconds(1);
      return;
    }
    auto c = std::make_unique<client>(client{fd, next_number_++, "", "", false});
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (from.ss_family != AF_UNIX &&
        getnameinfo(reinterpret_cast<sockaddr*>(&from), length, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      std::string address = host;
      if (address.find(':') != std::string::npos) address = "[" + address + "]";  // IPv6
      c->name = address + ":" + port;
    }
    tell("socket: client " + std::to_string(c->number) + " connected" +
         (c->name.empty() ? "" : " from " + c->name) + " (" + std::to_string(clients_.size() + 1) +
         " now)");
    clients_.push_back(std::move(c));
  }
}

void share::read_from(client& c) {
  uint8_t buffer[4096];
  for (;;) {
    ssize_t n = read(c.fd, buffer, sizeof buffer);
    if (n > 0) {
      // box_ is not null here, as before_sleep watches clients' input only once a box is attached.
      box_->send_for_user(buffer, static_cast<size_t>(n));
      // Tested after the read, so a client whose turn comes when another has just filled the box
      // still hands over up to 4096 bytes.
      if (box_->user_bytes_waiting() >= box_limit) return;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      // A read of 0 is the client's orderly end, and the empty reason makes drop say "left"
      // instead of "dropped".
      return drop(c, n == 0 ? "" : strerror(errno));
    }
  }
}

void share::write_to(client& c) {
  while (!c.unread.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; SIGPIPE would by
    // default end the whole program.
    ssize_t n = send(c.fd, c.unread.data(), c.unread.size(), MSG_NOSIGNAL);
    if (n > 0) {
      c.unread.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      return drop(c, strerror(errno));
    }
  }
}

// Marked here, closed after the sleep: a client may be dropped while the
// line's bytes are handed out.
void share::drop(client& c, const std::string& why) {
  c.gone = true;
  c.unread.clear();
  // gone is already set, so this client is not counted: when one of three goes, the notice says 2
  // now.
  size_t left = std::count_if(clients_.begin(), clients_.end(),
                              [](const std::unique_ptr<client>& k) { return !k->gone; });
  tell("socket: client " + std::to_string(c.number) + (why.empty() ? " left" : " dropped: " + why) +
       " (" + std::to_string(left) + " now)");
}

}  // namespace host
