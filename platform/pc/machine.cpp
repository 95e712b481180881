#include "platform/pc/machine.h"

#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pc {

namespace {

std::atomic<machine*> the_machine{nullptr};
thread_local bool on_machine_thread = false;

// What the BIOS leaves in the hardware interrupt vectors: acknowledge and return.
void bios_irq_handler() {
  port_out(pic::command_port, 0x20);
}
void bios_iret() {}

void ring(int fd) {
  uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Async-signal-safe: a raw system call.
void futex_wake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void drain(int fd) {
  uint64_t count;
  while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// What is left from now until `deadline`, none if it has passed.
timespec time_left_until(clock::time_point deadline) {
  clock::time_point now = clock::now();
  auto left = deadline > now ? deadline - now : clock::duration::zero();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// ppoll until `deadline` (or without end); EINTR is just an early return.
int poll_until(pollfd* fds, nfds_t n, clock::time_point deadline) {
  if (deadline == clock::time_point::max()) return ppoll(fds, n, nullptr, nullptr);
  timespec ts = time_left_until(deadline);
  return ppoll(fds, n, &ts, nullptr);
}

}  // namespace

void install(machine* m) {
  the_machine.store(m);
}
machine* installed() {
  return the_machine.load();
}

machine::machine(console* keyboard_source) : console_(keyboard_source) {
  for (size_t n = 0; n < vectors_.size(); ++n) {
    vectors_[n].store(n >= 0x08 && n <= 0x0F ? bios_irq_handler : bios_iret);
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  change_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

machine::~machine() {
  stop();
  close(wake_fd_);
  close(change_fd_);
  close(stop_fd_);
}

void machine::attach_uart(uint16_t base, int irq, line* l) {
  slots_.push_back(slot{base, irq, l, std::make_unique<pc::uart>(l)});
}

void machine::start() {
  stopping_ = false;
  thread_ = std::thread([this] {
    on_machine_thread = true;
    // Signals are the foreground's business.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    run();
  });
}

void machine::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  ring(wake_fd_);
  thread_.join();
}

void machine::trace_io(std::vector<io_event>* trace) {
  std::lock_guard lock(device_lock_);
  trace_ = trace;
}

// --- the bus ---------------------------------------------------------------

uint8_t machine::port_in(uint16_t port) {
  std::lock_guard lock(device_lock_);
  uint8_t value = 0xFF;  // an unmapped ISA port floats high
  if (port == pic::command_port || port == pic::data_port) {
    value = pic_.read(port);
  } else {
    for (slot& s : slots_) {
      if (port >= s.base && port < s.base + 8) {
        value = s.chip->read(static_cast<uint8_t>(port - s.base), clock::now());
        break;
      }
    }
  }
  if (trace_) trace_->push_back({false, port, value});
  after_foreground_access();
  return value;
}

void machine::port_out(uint16_t port, uint8_t value) {
  std::lock_guard lock(device_lock_);
  if (port == pic::command_port || port == pic::data_port) {
    pic_.write(port, value);
  } else {
    for (slot& s : slots_) {
      if (port >= s.base && port < s.base + 8) {
        s.chip->write(static_cast<uint8_t>(port - s.base), value, clock::now());
        break;
      }
    }
  }
  if (trace_) trace_->push_back({true, port, value});
  after_foreground_access();
}

void machine::update_irq_lines() {
  uint8_t levels = 0;
  for (slot& s : slots_) {
    if (s.chip->irq_output()) levels |= static_cast<uint8_t>(1 << s.irq);
  }
  for (int irq = 0; irq < 8; ++irq) pic_.set_level(irq, levels & (1 << irq));
  interrupt_pending_.store(pic_.pending() >= 0);
}

bool machine::advance_devices(clock::time_point now) {
  bool changed = false;
  for (slot& s : slots_) changed |= s.chip->advance(now);
  update_irq_lines();
  return changed;
}

void machine::after_foreground_access() {
  update_irq_lines();
  if (on_machine_thread) return;  // the machine thread looks again after every handler
  bool wake = interrupt_pending_.load();
  for (slot& s : slots_) {
    if (s.chip->next_deadline().time_since_epoch().count() < sleeping_until_.load()) wake = true;
  }
  if (wake) kick();
}

void machine::kick() {
  if (!kicked_.exchange(true)) ring(wake_fd_);
}

// --- the CPU ---------------------------------------------------------------

void machine::interrupts_off() {
  cpu_flag_.lock();
}

void machine::interrupts_on() {
  cpu_flag_.unlock();
  if (interrupt_pending_.load()) kick();
}

bool machine::take_interrupts() {
  bool taken = false;
  while (interrupt_pending_.load()) {
    std::lock_guard flag(cpu_flag_);
    uint8_t vector;
    {
      std::lock_guard lock(device_lock_);
      if (pic_.pending() < 0) {
        interrupt_pending_.store(false);
        break;
      }
      vector = pic_.acknowledge();
      interrupt_pending_.store(pic_.pending() >= 0);
    }
    vectors_[vector].load()();
    interrupts_taken_.fetch_add(1);
    taken = true;
  }
  return taken;
}

// The foreground's doorbell rings only while it waits; the sequence number
// tells a wait that is about to begin that it has something to look at.
void machine::signal_change() {
  change_seq_.fetch_add(1);
  switch (foreground_waiting_.load()) {
    case waiting_on_seq:
      futex_wake(&change_seq_);
      break;
    case waiting_on_fds:
      ring(change_fd_);
      break;
    default:
      break;
  }
}

// Sleeps on `fds` until `deadline` unless a change came since the last wait
// ended. fds[0] is the doorbell.
void machine::foreground_wait(pollfd* fds, nfds_t n, clock::time_point deadline) {
  deadline = std::min(deadline, call_wait_hook());
  foreground_waiting_.store(waiting_on_fds);
  if (change_seq_.load() != change_seq_seen_) {
    deadline = clock::time_point::min();
  } else if (sleep_hook_) {
    sleep_hook_();
  }
  poll_until(fds, n, deadline);
  foreground_waiting_.store(not_waiting);
  if (fds[0].revents) drain(change_fd_);
  change_seq_seen_ = change_seq_.load();
  call_wait_hook();
}

// The same with nothing but the machine to wait for: a futex on the sequence
// number, the cheapest sleep there is.
void machine::foreground_wait(clock::time_point deadline) {
  deadline = std::min(deadline, call_wait_hook());
  foreground_waiting_.store(waiting_on_seq);
  uint32_t seen = change_seq_seen_;
  if (change_seq_.load() == seen && deadline > clock::now()) {
    if (sleep_hook_) sleep_hook_();
    timespec ts = time_left_until(deadline);
    syscall(SYS_futex, &change_seq_, FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
  }
  foreground_waiting_.store(not_waiting);
  change_seq_seen_ = change_seq_.load();
  call_wait_hook();
}

clock::time_point machine::call_wait_hook() {
  return wait_hook_ ? wait_hook_(clock::now()) : clock::time_point::max();
}

// --- the machine thread ----------------------------------------------------

void machine::run() {
  std::unique_lock lock(device_lock_);
  std::vector<pollfd> fds;
  std::vector<clock::time_point> line_deadlines;
  bool changed = false;
  while (!stopping_) {
    changed |= advance_devices(clock::now());
    if (interrupt_pending_.load()) {
      lock.unlock();
      changed |= take_interrupts();
      lock.lock();
      continue;
    }
    // Once per visit, with the CPU flag free again: the foreground wakes to
    // find all that happened.
    if (changed) signal_change();
    changed = false;

    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    line_deadlines.clear();
    clock::time_point deadline = clock::time_point::max();
    for (slot& s : slots_) {
      line_wait w = s.wire->wait();
      // A receiver that already holds its next byte reads no more until it
      // has taken that one: its next visit reads what came meanwhile.
      if (!s.chip->wants_input()) w.events &= static_cast<short>(~POLLIN);
      fds.push_back(pollfd{w.fd, w.events, 0});
      line_deadlines.push_back(w.deadline);
      deadline = std::min({deadline, w.deadline, s.chip->next_deadline()});
    }
    sleeping_until_.store(deadline.time_since_epoch().count());
    lock.unlock();
    poll_until(fds.data(), fds.size(), deadline);
    lock.lock();
    sleeping_until_.store(clock::time_point::min().time_since_epoch().count());

    if (fds[0].revents) {
      drain(wake_fd_);
      kicked_ = false;
    }
    clock::time_point now = clock::now();
    for (size_t i = 0; i < slots_.size(); ++i) {
      short revents = fds[i + 1].revents;
      if (revents || now >= line_deadlines[i]) slots_[i].wire->service(revents);
    }
  }
}

// --- waits of the foreground -----------------------------------------------

void machine::request_stop(int signal) {
  int none = 0;
  stop_signal_.compare_exchange_strong(none, signal);
  ring(stop_fd_);
  change_seq_.fetch_add(1);
  futex_wake(&change_seq_);
}

void machine::check_stop() {
  int signal = stop_signal_.load();
  if (signal && stop_handler_) stop_handler_(signal);
}

uint32_t machine::poll_wait(uint32_t polls) {
  check_stop();
  clock::time_point start = clock::now();
  foreground_wait(start + polls * poll_time);
  check_stop();
  auto passed = (clock::now() - start + poll_time - std::chrono::nanoseconds(1)) / poll_time;
  uint32_t counted = static_cast<uint32_t>(std::clamp<int64_t>(passed, 1, polls));
  polls_waited_.fetch_add(counted);
  interrupts_seen_ = interrupts_taken_.load();
  return counted;
}

bool machine::fill_keyboard(short revents) {
  if (!console_) return false;
  if (revents || console_->deadline() <= clock::now()) {
    if (!console_->service(revents)) request_stop(SIGHUP);  // the console hung up
  }
  uint16_t word;
  while (keys_.size() < 16 && console_->next_key(word)) keys_.push_back(word);
  return !keys_.empty();
}

// Blocks until a key is queued (1), or, in idle_peek mode, an interrupt came
// (0), or a stop was requested or the console ended in line-input mode (-1).
int machine::wait_for_key(key_wait_mode mode) {
  for (;;) {
    int console_fd = console_ ? console_->fd() : -1;
    if (console_fd < 0 && mode == key_wait_mode::line_input) return -1;
    pollfd fds[3] = {{change_fd_, POLLIN, 0}, {console_fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    bool stopping = stop_signal_.load();
    clock::time_point deadline = console_ ? console_->deadline() : clock::time_point::max();
    foreground_wait(fds, stopping ? 2 : 3, deadline);
    if (stop_signal_.load()) {
      if (mode == key_wait_mode::line_input) return -1;
      check_stop();
    }
    bool have_key = fill_keyboard(fds[1].revents);
    uint64_t taken = interrupts_taken_.load();
    if (have_key || (mode == key_wait_mode::idle_peek && taken != interrupts_seen_)) {
      interrupts_seen_ = taken;
      return have_key ? 1 : 0;
    }
  }
}

uint16_t machine::kbd_peek() {
  check_stop();
  pollfd p{console_ ? console_->fd() : -1, POLLIN, 0};
  if (p.fd >= 0) poll(&p, 1, 0);
  if (!fill_keyboard(p.revents)) {
    // Nothing waits. If no interrupt came since the last wait, nothing can
    // change until a key or an interrupt arrives: idle, as a halt would.
    uint64_t taken = interrupts_taken_.load();
    if (taken != interrupts_seen_) {
      interrupts_seen_ = taken;
      return 0;
    }
    if (wait_for_key(key_wait_mode::idle_peek) <= 0) return 0;
  }
  return keys_.front() ? keys_.front() : 0xFFFF;
}

uint16_t machine::kbd_get() {
  check_stop();
  while (!fill_keyboard(0)) wait_for_key(key_wait_mode::get);
  uint16_t word = keys_.front();
  keys_.pop_front();
  return word ? word : 0xFFFF;
}

bool machine::wait_key(uint16_t& word) {
  while (!fill_keyboard(0)) {
    if (wait_for_key(key_wait_mode::line_input) < 0) return false;
  }
  word = keys_.front();
  keys_.pop_front();
  return true;
}

}  // namespace pc
