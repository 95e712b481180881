#include "platform/host/lines/serial_device.h"

// The kernel's own termios2, which takes any speed (BOTHER). glibc's
// <termios.h> defines the same names differently and must stay out of this file.
#include <asm/termbits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/host/base/notice.h"
#include "platform/host/lines/frame_words.h"
#include "platform/host/lines/parmrk.h"
#include "platform/host/lines/termios_frame.h"
#include "platform/host/lines/tty_open.h"

namespace host {
namespace {

// Decoded bytes; beyond, input waits in the kernel. Room for four of the
// longest gathers of a burst (pc::uart::most_gathered characters).
constexpr size_t rx_capacity = 16 * 1024;
// What the kernel's terminal line discipline (N_TTY) holds of a terminal's
// input at a time: a read takes no more than this at once. A full buffer
// reads as a few bytes short of it (4,093 on a pty with PARMRK), and only
// a full one can have more waiting behind it.
constexpr size_t line_discipline_buffer = 4096;
constexpr size_t full_line_discipline_read = line_discipline_buffer - 32;
// Bytes the device did not take yet; beyond, the line takes no more and the
// UART's transmitter waits for it. A device run at the program's speed
// without flow control never gets that far behind; a pty whose far end is
// not read does.
constexpr size_t tx_capacity = 64 * 1024;
constexpr auto retry_interval = std::chrono::seconds(2);

// What the fatal-signal handler needs, in plain static storage: the fd of each
// open device and the settings it was first found with. `found` is written
// before `fd` is published and not again while it is.
struct emergency_slot {
  std::atomic<bool> taken{false};
  std::atomic<int> fd{-1};
  termios2 found{};
};
static_assert(std::atomic<int>::is_always_lock_free);
emergency_slot emergency_slots[8];

emergency_slot* take_emergency_slot() {
  for (auto& slot : emergency_slots) {
    bool free = false;
    if (slot.taken.compare_exchange_strong(free, true)) return &slot;
  }
  return nullptr;  // more devices open than slots: those go without
}

// Unix98 pty slaves, /dev/pts/N, have these majors.
bool is_pty(dev_t rdev) {
  return major(rdev) >= 136 && major(rdev) <= 143;
}

// How a line that vanished may come back as itself.
enum class comeback {
  as_link,  // the path is a link: when it is made again
  as_port,  // the node of a serial port: when a serial port is there again
  never,    // a pty or another terminal: its name goes to the next one opened
};

class serial_device final : public host_line {
 public:
  serial_device(std::string path, const host_roots& roots, comeback how, const opened_tty& tty,
                notice_sink tell);
  ~serial_device() override;
  serial_device(const serial_device&) = delete;
  serial_device& operator=(const serial_device&) = delete;

  pc::io_wait wait() override;
  void service(short revents) override;
  bool receive(pc::rx_byte& out) override;
  bool ready_to_send() const override { return fd_ < 0 || tx_.size() < tx_capacity; }
  bool holds_unsent() const override { return fd_ >= 0 && !tx_.empty(); }
  void transmit(uint8_t byte) override;
  void set_frame(const pc::frame& f) override;
  void set_break(bool on) override;
  void set_modem_control(bool dtr, bool rts) override;
  bool set_flow(flow f) override;

  const char* kind() const override { return pty_ ? "a pseudo-terminal" : "a device"; }
  bool has_break() const override { return !pty_; }  // a pty takes a break and sends none
  bool has_modem_control() const override { return !no_modem_lines_; }
  bool read_modem_lines(modem_lines& out) override;
  bool up() const override { return fd_ >= 0; }
  std::string not_taken() const override { return not_taken_; }

 private:
  // Kinds of setting a device may not take: each is told of once.
  enum frame_part : unsigned {
    speed = 1,
    data_bits = 2,
    stop_bits = 4,
    parity = 8,
    flow_part = 16
  };

  void take_up(int fd, const termios2& now);
  void apply_frame(bool force);
  void check_frame(const termios2& got);
  void apply_modem_control();
  void read_input();
  void write_output();
  void lose();
  void watch_for_return();
  bool path_touched();
  void try_return();

  const std::string path_;
  const notice_sink tell_;  // where the line's notices go
  const host_roots roots_;
  const comeback comeback_;
  const bool pty_;
  tty_identity identity_;  // of the port last taken up, for comeback::as_port
  const termios2 found_;   // as the device was at the very first open
  emergency_slot* const slot_;
  int fd_ = -1;     // -1 while the line is lost
  termios2 set_{};  // the settings last asked of the device

  // What the program set, kept for a device that comes back.
  pc::frame frame_{};
  flow flow_ = flow::none;
  bool break_on_ = false;
  bool dtr_ = true;
  bool rts_ = true;

  unsigned told_ = 0;  // setting bits
  std::string not_taken_;
  bool no_modem_lines_ = false;
  parmrk_decoder decoder_;
  std::deque<uint8_t> tx_;
  size_t lost_ = 0;  // bytes sent while the line was gone, told when it is back

  int inotify_fd_ = -1;  // watching the path's directory while lost
  pc::clock::time_point retry_at_{};

  // What was read and not yet taken, in rx_, lent to the UART: the box
  // lends it on while it has nothing to do with each byte. It starts
  // again at the front once all of it is taken, as it is after each visit
  // in a stream, so a read needs no allocation and finds its room at once.
  pc::rx_run held_{rx_, rx_};
  size_t held() const { return static_cast<size_t>(held_.end - held_.next); }
  // Last, so that its front shares a page with the fields above.
  pc::rx_byte rx_[rx_capacity];
};

serial_device::serial_device(std::string path, const host_roots& roots, comeback how,
                             const opened_tty& tty, notice_sink tell)
    : path_(std::move(path)),
      tell_(std::move(tell)),
      roots_(roots),
      comeback_(how),
      pty_(is_pty(tty.rdev)),
      identity_(tty.identity),
      found_(tty.found),
      slot_(take_emergency_slot()) {
  if (slot_) slot_->found = found_;
  lent_ = &held_;
  take_up(tty.fd, tty.found);
}

serial_device::~serial_device() {
  if (fd_ >= 0) {
    if (slot_) slot_->fd.store(-1, std::memory_order_release);
    if (break_on_) ioctl(fd_, TIOCCBRK);
    // Put back as found; a device that refuses has nothing more to be asked.
    (void)ioctl(fd_, TCSETS2, &found_);
    (void)ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // and with it the lock
  }
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (slot_) slot_->taken.store(false);
}

// Sets up a freshly opened device with everything the program set.
void serial_device::take_up(int fd, const termios2& now) {
  fd_ = fd;
  no_modem_lines_ = false;
  set_ = now;
  make_raw(set_);
  apply_frame(true);
  (void)ioctl(fd_, TCFLSH, TCIFLUSH);  // what came in before the line was raw
  if (break_on_) ioctl(fd_, TIOCSBRK);
  apply_modem_control();
  if (slot_) slot_->fd.store(fd_, std::memory_order_release);
}

void serial_device::apply_frame(bool force) {
  termios2 want = set_;
  put_frame(want, frame_);
  put_flow(want, flow_);
  if (!force && std::memcmp(&want, &set_, sizeof want) == 0) return;
  set_ = want;
  (void)ioctl(fd_, TCSETS2, &want);  // what it took is read back either way
  termios2 got;
  if (ioctl(fd_, TCGETS2, &got) == 0) check_frame(got);
}

void serial_device::check_frame(const termios2& got) {
  uint32_t want_baud = frame_.baud();
  uint32_t got_baud = speed_of(got);
  // The speed read back is what the driver's divider made of the rate.
  if (got_baud != want_baud && !(told_ & speed)) {
    told_ |= speed;
    tell_(notice_text("%s: the device runs at %s, not %s", path_.c_str(),
                      baud_words(got_baud).c_str(), baud_words(want_baud, false).c_str()));
  }
  // What it did not take is one notice, each part told of once.
  std::string now_not_taken, untold;
  auto check = [&](frame_part part, bool differs, const std::string& what) {
    if (!differs) return;
    now_not_taken += (now_not_taken.empty() ? "" : ", ") + what;
    if (told_ & part) return;
    told_ |= part;
    untold += (untold.empty() ? "" : ", ") + what;
  };
  tcflag_t cflag_differs = got.c_cflag ^ set_.c_cflag;
  check(data_bits, cflag_differs & CSIZE, data_bits_words(frame_.data_bits));
  tcflag_t parity_bits = frame_.parity == pc::parity::none ? PARENB : PARENB | PARODD | CMSPAR;
  check(parity, cflag_differs & parity_bits, parity_words(frame_.parity));
  check(stop_bits, cflag_differs & CSTOPB, stop_bits_words(frame_.stop_bits));
  check(flow_part, (cflag_differs & CRTSCTS) || ((got.c_iflag ^ set_.c_iflag) & (IXON | IXOFF)),
        flow_words(flow_));
  not_taken_ = now_not_taken;
  if (!untold.empty()) {
    tell_(
        notice_text("%s: %s: not taken by this line (%s)", path_.c_str(), untold.c_str(), kind()));
  }
}

bool serial_device::set_flow(flow f) {
  flow_ = f;
  if (fd_ >= 0) apply_frame(false);
  return true;
}

void serial_device::apply_modem_control() {
  if (fd_ < 0 || no_modem_lines_) return;
  int raise = (dtr_ ? TIOCM_DTR : 0) | (rts_ ? TIOCM_RTS : 0);
  int drop = (TIOCM_DTR | TIOCM_RTS) & ~raise;
  for (auto [request, bits] : {std::pair{TIOCMBIS, raise}, std::pair{TIOCMBIC, drop}}) {
    if (bits == 0) continue;
    if (ioctl(fd_, request, &bits) != 0 && (errno == ENOTTY || errno == EINVAL)) {
      no_modem_lines_ = true;  // a pty: nothing to set
      return;
    }
  }
}

pc::io_wait serial_device::wait() {
  if (fd_ < 0) {
    return {inotify_fd_, static_cast<short>(inotify_fd_ >= 0 ? POLLIN : 0), retry_at_};
  }
  short events = 0;
  if (held() < rx_capacity) events = static_cast<short>(events | POLLIN);
  if (!tx_.empty()) events = static_cast<short>(events | POLLOUT);
  return {fd_, events, pc::clock::time_point::max()};
}

void serial_device::service(short revents) {
  if (fd_ < 0) {
    bool due = pc::clock::now() >= retry_at_;
    if (inotify_fd_ >= 0 && (revents & POLLIN) && path_touched()) due = true;
    if (due) try_return();
    return;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) read_input();
  if (fd_ >= 0 && (revents & POLLOUT)) write_output();
  // A hung-up tty stays ready: whatever read() said, waiting on it again
  // would spin.
  if (fd_ >= 0 && (revents & (POLLHUP | POLLERR))) lose();
}

bool serial_device::receive(pc::rx_byte& out) {
  if (held_.next == held_.end) return false;
  out = *held_.next++;
  return true;
}

void serial_device::read_input() {
  uint8_t raw[rx_capacity];
  while (held() < rx_capacity) {
    // What is left (a backlog) goes to the front.
    size_t tail = held();
    if (held_.next != rx_) std::copy(held_.next, held_.end, rx_);
    held_ = {rx_, rx_ + tail};
    // Each byte read decodes to at most one, so what is read always fits.
    size_t room = rx_capacity - tail;
    ssize_t n = ::read(fd_, raw, room);
    if (n > 0) {
      held_.end += decoder_.decode(raw, static_cast<size_t>(n), rx_ + tail);
      // A short read found no more, unless it took the line discipline's
      // whole buffer: the kernel hands input over that much at a time, and
      // more may wait. Any shorter read emptied it, and reading again would
      // only be told so (a stream of 3,000-byte writes at 3,000,000 baud
      // took a second read a visit for nothing).
      if (static_cast<size_t>(n) < std::min(room, full_line_discipline_read)) return;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      lose();  // 0: hung up; EIO: gone
      return;
    }
  }
}

void serial_device::transmit(uint8_t byte) {
  if (fd_ < 0) {
    ++lost_;
    return;
  }
  if (tx_.empty()) {
    ssize_t n = ::write(fd_, &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      lose();
      ++lost_;  // it found the line gone
      return;
    }
  }
  tx_.push_back(byte);  // however many: the UART asks ready_to_send() first
}

void serial_device::write_output() {
  while (!tx_.empty()) {
    uint8_t chunk[4096];
    size_t count = std::min(tx_.size(), sizeof chunk);
    std::copy_n(tx_.begin(), count, chunk);
    ssize_t n = ::write(fd_, chunk, count);
    if (n > 0) {
      tx_.erase(tx_.begin(), tx_.begin() + n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n == 0 || errno == EAGAIN) {
      return;
    } else {
      lose();
      return;
    }
  }
}

void serial_device::set_frame(const pc::frame& f) {
  frame_ = f;
  decoder_.set_parity_enabled(f.parity != pc::parity::none);
  if (fd_ >= 0) apply_frame(false);
}

void serial_device::set_break(bool on) {
  break_on_ = on;
  if (fd_ >= 0) ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);  // a pty has no break: EINVAL
}

void serial_device::set_modem_control(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  apply_modem_control();
}

bool serial_device::read_modem_lines(modem_lines& out) {
  int bits = 0;
  if (fd_ < 0 || no_modem_lines_ || ioctl(fd_, TIOCMGET, &bits) != 0) return false;
  out = {};
  out.dtr = bits & TIOCM_DTR;
  out.rts = bits & TIOCM_RTS;
  out.cts = bits & TIOCM_CTS;
  out.dsr = bits & TIOCM_DSR;
  out.dcd = bits & TIOCM_CAR;
  out.ri = bits & TIOCM_RNG;
  return true;
}

void serial_device::lose() {
  if (slot_) slot_->fd.store(-1, std::memory_order_release);
  ::close(fd_);
  fd_ = -1;
  tx_.clear();
  decoder_.reset();
  if (comeback_ == comeback::never) {
    // Nothing to wait on and no deadline: the line stays dead, the program runs on.
    retry_at_ = pc::clock::time_point::max();
    tell_(notice_text(
        "%s: line gone: %s; Left arrow quits", path_.c_str(),
        pty_ ? "a pseudo-terminal does not come back" : "not a serial port, so not waited for"));
    return;
  }
  tell_(notice_text("%s: line lost; waiting for it to come back", path_.c_str()));
  watch_for_return();
  retry_at_ = pc::clock::now() + retry_interval;
}

// Watches the directory the path is in, for the path to be made again. Where
// that cannot be watched (it went too), the slow retry is all there is.
void serial_device::watch_for_return() {
  if (inotify_fd_ < 0) inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return;
  size_t slash = path_.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  if (inotify_add_watch(inotify_fd_, dir.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
    ::close(inotify_fd_);
    inotify_fd_ = -1;
  }
}

// Takes the waiting inotify events; true if one may be the path coming back.
bool serial_device::path_touched() {
  size_t slash = path_.rfind('/');
  const char* name = path_.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  bool touched = false;
  bool watch_gone = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buf + at, sizeof event);
      if (at + static_cast<ssize_t>(sizeof event + event.len) > n) break;
      const char* event_name = buf + at + sizeof event;
      if (event.mask & IN_Q_OVERFLOW) touched = true;
      if (event.mask & IN_IGNORED) watch_gone = true;
      if (event.len > 0 && std::strncmp(event_name, name, event.len) == 0) touched = true;
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  if (watch_gone) {  // the directory went: the next retry watches it again
    ::close(inotify_fd_);
    inotify_fd_ = -1;
  }
  return touched;
}

void serial_device::try_return() {
  retry_at_ = pc::clock::now() + retry_interval;
  const bool port = comeback_ == comeback::as_port;
  // At a port's node, whatever is there now is opened only when sysfs says it
  // is a serial port: a terminal given the name is not touched at all.
  struct stat st;
  tty_identity there;
  bool ready = !port || (stat(path_.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                         tty_identity_of(roots_, st.st_rdev, there) && there.serial_port);
  opened_tty tty;
  std::string why;
  if (!ready || !open_tty(path_, roots_, port, false, tty, why)) {
    if (inotify_fd_ < 0) watch_for_return();
    return;
  }
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  inotify_fd_ = -1;
  take_up(tty.fd, tty.found);
  if (port && !tty.identity.same_device(identity_)) {
    tell_(notice_text("%s: line is back, on another device: %s (the one lost: %s)%s", path_.c_str(),
                      tty.identity.description().c_str(), identity_.description().c_str(),
                      lost_words(lost_).c_str()));
    identity_ = tty.identity;
  } else {
    tell_(line_back_text(path_, lost_));
  }
  lost_ = 0;
}

}  // namespace

std::unique_ptr<host_line> open_serial_device(const std::string& path, std::string& error,
                                              const host_roots& roots, notice_sink tell) {
  opened_tty tty;
  if (!open_tty(path, roots, false, true, tty, error)) return nullptr;
  struct stat st;
  comeback how = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? comeback::as_link
                 : tty.known && tty.identity.serial_port              ? comeback::as_port
                                                                      : comeback::never;
  return std::make_unique<serial_device>(path, roots, how, tty, std::move(tell));
}

void serial_device_emergency_restore() {
  for (auto& slot : emergency_slots) {
    int fd = slot.fd.load(std::memory_order_acquire);
    if (fd >= 0) ioctl(fd, TCSETS2, &slot.found);
  }
}

}  // namespace host
