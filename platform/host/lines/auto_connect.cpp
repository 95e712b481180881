/*
 * Finds serial ports through sysfs, orders them by when their device nodes were made, and wraps
 * whichever one opens in a line that outlives it. While a port is open, calls pass through to it;
 * when it goes down, the wrapper drops it and scans again, at once or on later wake-ups. With no
 * port, wait() offers an inotify descriptor and a retry time, and service() rescans on either.
 * Settings are remembered as well as passed on, so that the next port opened gets them too. A
 * newer port never displaces one that is still up.
 */
#include "platform/host/lines/auto_connect.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/host/lines/serial_device.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// The fallback when no directory event comes: inotify could not be set up, or a port was there but
// would not open.
constexpr auto retry_interval = std::chrono::seconds(2);

// A port as it stands: its node's path, and when the node was made.
struct port_node {
  std::string path;
  struct timespec made {};
  // The time is part of the key, so a port plugged in again under its old name counts as another:
  // with ttyUSB0 made at 100 s in the set, ttyUSB0 made at 160 s is not found there.
  bool operator<(const port_node& o) const {
    return std::tie(path, made.tv_sec, made.tv_nsec) <
           std::tie(o.path, o.made.tv_sec, o.made.tv_nsec);
  }
};

// Newest first; nodes made at the same instant go by path, so ttyUSB0 comes before ttyUSB1 and the
// order is the same on each scan.
bool newer(const port_node& a, const port_node& b) {
  if (a.made.tv_sec != b.made.tv_sec) return a.made.tv_sec > b.made.tv_sec;
  if (a.made.tv_nsec != b.made.tv_nsec) return a.made.tv_nsec > b.made.tv_nsec;
  return a.path < b.path;
}

std::vector<port_node> ports_present(const host_roots& roots) {
  std::vector<port_node> ports;
  std::error_code ec;
  // With the error code given, a class directory that cannot be opened yields an empty loop
  // instead of an exception.
  for (const auto& entry : fs::directory_iterator(fs::path(roots.sys) / "class" / "tty", ec)) {
    std::string name = entry.path().filename().string();
    tty_identity id;
    if (!read_tty_identity(roots, name, id) || !id.serial_port || id.no_uart) continue;
    port_node p{roots.dev + "/" + name, {}};
    struct stat st;
    // Sysfs can list a port whose node is not there; such a one is left for a later scan.
    if (stat(p.path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    p.made = st.st_ctim;  // a device node is made, and its time set, when the port appears
    ports.push_back(p);
  }
  std::sort(ports.begin(), ports.end(), newer);
  return ports;
}

class auto_line final : public host_line {
 public:
  auto_line(auto_connect how, const host_roots& roots, notice_sink tell)
      : how_(how), roots_(roots), tell_(std::move(tell)) {
    // Taken before any port is opened, so that `next` passes over whatever was already plugged in.
    for (const port_node& p : ports_present(roots_)) seen_.insert(p);
    if (how_ == auto_connect::latest) take_one();
    if (!inner_) start_waiting();
    tell_taken_ = true;
  }
  ~auto_line() override {
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
  }
  auto_line(const auto_line&) = delete;
  auto_line& operator=(const auto_line&) = delete;

  const std::string& path() const { return path_; }

  pc::io_wait wait() override {
    if (inner_) return inner_->wait();
    // Without inotify the descriptor is -1, which poll ignores, and the deadline alone brings the
    // next scan.
    return {inotify_fd_, static_cast<short>(inotify_fd_ >= 0 ? POLLIN : 0), retry_at_};
  }
  void service(short revents) override {
    if (inner_) {
      inner_->service(revents);
      // Asked only after the device has been serviced, since that is where it can find itself
      // gone.
      if (!inner_->up()) lost();
      return;
    }
    if (inotify_fd_ >= 0 && (revents & POLLIN)) {
      alignas(inotify_event) char buf[4096];
      // The events are read only to empty the descriptor, which would otherwise stay readable and
      // wake the machine again at once; the scan itself finds what changed. The descriptor is
      // non-blocking, so the loop ends when nothing is left.
      while (::read(inotify_fd_, buf, sizeof buf) > 0) {
      }
    } else if (pc::clock::now() < retry_at_) {
      return;
    }
    // Counted from this scan, whatever caused it: after one at 10 s a timer wake-up at 11 s does
    // nothing, while a directory event at 11 s scans and moves the retry to 13 s.
    retry_at_ = pc::clock::now() + retry_interval;
    if (take_one()) stop_waiting();
  }
  bool receive(pc::rx_byte& out) override { return inner_ && inner_->receive(out); }
  pc::clock::duration transit() const override {
    return inner_ ? inner_->transit() : host_line::transit();
  }
  // With no port the line claims to be ready and transmit() drops the byte, so the sender does not
  // stall while nothing is plugged in.
  bool ready_to_send() const override { return !inner_ || inner_->ready_to_send(); }
  bool holds_unsent() const override { return inner_ && inner_->holds_unsent(); }
  void transmit(uint8_t byte) override {
    if (inner_) inner_->transmit(byte);
  }
  void set_frame(const pc::frame& f) override {
    frame_ = f;
    if (inner_) inner_->set_frame(f);
  }
  void set_break(bool on) override {
    break_on_ = on;
    if (inner_) inner_->set_break(on);
  }
  void set_modem_control(bool dtr, bool rts) override {
    dtr_ = dtr;
    rts_ = rts;
    if (inner_) inner_->set_modem_control(dtr, rts);
  }
  bool set_flow(flow f) override {
    flow_ = f;
    if (inner_) inner_->set_flow(f);
    return true;
  }
  const char* kind() const override { return inner_ ? inner_->kind() : "a device"; }
  bool has_break() const override { return !inner_ || inner_->has_break(); }
  bool has_modem_control() const override { return !inner_ || inner_->has_modem_control(); }
  bool read_modem_lines(modem_lines& out) override {
    return inner_ && inner_->read_modem_lines(out);
  }
  std::string not_taken() const override { return inner_ ? inner_->not_taken() : ""; }
  bool up() const override { return inner_ && inner_->up(); }

 private:
  // Opens the newest port it may take, with the settings the line was given.
  bool take_one() {
    for (const port_node& p : ports_present(roots_)) {
      if (how_ == auto_connect::next && seen_.count(p)) continue;
      std::string error;
      std::unique_ptr<host_line> device = open_serial_device(p.path, error, roots_, tell_);
      // Not added to seen_, so `next` tries it again on a later scan.
      if (!device) continue;  // held by another, or gone again: the next newest
      inner_ = std::move(device);
      path_ = p.path;
      seen_.insert(p);
      // Until a frame has been set, the port keeps the one it opened with.
      if (frame_) inner_->set_frame(*frame_);
      if (break_on_) inner_->set_break(true);
      inner_->set_modem_control(dtr_, rts_);
      if (flow_) inner_->set_flow(*flow_);
      if (tell_taken_) tell_(path_ + ": taken (--auto-connect)");
      return true;
    }
    return false;
  }
  void lost() {
    // Closed before the scan, so that its own node, if still present, can be opened afresh.
    inner_.reset();
    // `latest` takes the newest one present, if any; `new` waits for the next.
    if (how_ == auto_connect::latest) take_one();
    if (!inner_) start_waiting();
  }
  // Watches the device directory for a node to be made.
  void start_waiting() {
    if (inotify_fd_ < 0) inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // IN_ATTRIB also wakes the line when a node's permissions change, which may be what makes a
    // port openable after its creation.
    if (inotify_fd_ >= 0 &&
        inotify_add_watch(inotify_fd_, roots_.dev.c_str(), IN_CREATE | IN_ATTRIB) < 0) {
      ::close(inotify_fd_);
      inotify_fd_ = -1;
    }
    retry_at_ = pc::clock::now() + retry_interval;
    tell_(std::string("--auto-connect: waiting for ") +
          (how_ == auto_connect::latest ? "a serial port" : "the next serial port plugged in"));
  }
  void stop_waiting() {
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    inotify_fd_ = -1;
  }

  const auto_connect how_;
  // A copy, because the caller's may be the default argument, a temporary gone once
  // open_auto_connect returns.
  const host_roots roots_;
  const notice_sink tell_;
  std::set<port_node> seen_;  // present when it started, or taken: not `new`
  std::unique_ptr<host_line> inner_;
  std::string path_;
  // The settings given, for each port taken.
  std::optional<pc::frame> frame_;
  std::optional<flow> flow_;
  bool break_on_ = false, dtr_ = true, rts_ = true;
  bool tell_taken_ = false;  // not the one taken at the start: the first line names that
  int inotify_fd_ = -1;
  pc::clock::time_point retry_at_ = pc::clock::time_point::max();
};

}  // namespace

std::vector<std::string> serial_ports_newest_first(const host_roots& roots) {
  std::vector<std::string> paths;
  for (const port_node& p : ports_present(roots)) paths.push_back(p.path);
  return paths;
}

std::unique_ptr<host_line> open_auto_connect(auto_connect how, std::string& taken,
                                             const host_roots& roots, notice_sink tell) {
  auto line = std::make_unique<auto_line>(how, roots, std::move(tell));
  // The constructor has already made its first attempt, so the path is settled here; it is empty
  // if the line is waiting.
  taken = line->path();
  return line;
}

}  // namespace host
