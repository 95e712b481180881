// The catch-up and the waits: how time passes on the machine.
#include "platform/pc/machine.h"

#include <algorithm>

namespace pc {

void install(machine* m) {
  installed_machine = m;
}

machine::machine(waiter& sleeper, console* keys, screen* out, machine_settings settings)
    : sleeper_(sleeper),
      console_(keys),
      screen_(out),
      settings_(settings),
      burst_wait_(std::min<clock::duration>(std::chrono::milliseconds(8),
                                            settings.poll_time * polls_per_quiet_time * 2 / 5)),
      now_(clock::now()),
      last_traffic_(now_) {}

void machine::note_traffic(clock::time_point now) {
  uint64_t moved = 0;
  for (const slot& s : slots_) moved += s.chip->counts().received + s.chip->counts().sent;
  if (moved != traffic_seen_) {
    traffic_seen_ = moved;
    last_traffic_ = now;
  }
}

// The handler's own accesses see the devices at the time the machine caught
// up to.
void machine::run_interrupts() {
  while (cpu_.interrupts_enabled() && !cpu_.in_handler() && !bus_held_ && pic_.pending() >= 0) {
    cpu_.interrupt(pic_.acknowledge());
    ++interrupts_taken_;
  }
}

void machine::catch_up(clock::time_point now) {
  if (now > now_) now_ = now;
  for (slot& s : slots_) {
    if (s.chip->advance(now_)) changed_ = true;
  }
  update_irq_lines();
  take_interrupts();
  note_traffic(now_);
}

// One sleep in the host's waiter, then whatever became ready is served and
// the devices catch up with the time that passed. In a stream this runs for
// every chunk the line brings: what is rare (a full keyboard, a chore at
// work, a late timer) is kept off its way.
void machine::sleep(clock::time_point deadline) {
  if (sleep_hook_ && !in_screen_write_) sleep_hook_();

  wait_slots_.clear();
  for (slot& s : slots_) {
    line_wait w = s.wire->wait();
    // A receiver that already holds its next byte reads no more until it
    // has taken that one, and one that gathers a stream reads once its
    // burst wait is over: its next visit reads what came meanwhile.
    s.held = (!s.chip->wants_input() || s.gathering) && (w.events & io_in);
    if (s.held) w.events = static_cast<short>(w.events & ~io_in);
    wait_slots_.push_back({w.fd, w.events, 0});
    s.wire_deadline = w.deadline;
    deadline = std::min({deadline, w.deadline, s.chip->next_deadline()});
    if (s.gathering) deadline = std::min(deadline, s.input_at + burst_wait_);
  }
  if (settings_.end_when_quiet) [[unlikely]] {
    deadline = std::min(deadline, last_traffic_ + settings_.quiet_end);
  }
  line_wait keys = console_ ? console_->wait() : line_wait{};
  if (keyboard_.full()) [[unlikely]]
    rest_keys(keys);
  wait_slots_.push_back({keys.fd, keys.events, 0});
  deadline = std::min(deadline, keys.deadline);
  line_wait out = screen_ ? screen_->wait() : line_wait{};
  wait_slots_.push_back({out.events ? out.fd : -1, out.events, 0});
  wait_slots_.push_back({extra_.fd, extra_.events, 0});
  chore_slots_.clear();
  for (chore* c : chores_) {
    bool idle = c->idle();
    chore_slots_.push_back(wait_slots_.size() | (idle ? idle_chore : 0));
    if (!idle) [[unlikely]]
      deadline = std::min(deadline, c->before_sleep(wait_slots_));
  }

  // A request to end only looks at what is ready: there is no pace to keep.
  bool stopping = stop_requested();
  sleeper_.wait(wait_slots_.data(), wait_slots_.size(),
                stopping ? clock::time_point::min() : deadline);

  clock::time_point now = clock::now();
  if (now > deadline && !stopping) [[unlikely]]
    note_lateness(now - deadline);
  for (size_t i = 0; i < chores_.size(); ++i) {
    size_t first = chore_slots_[i];
    if (first & idle_chore) [[likely]]
      continue;
    size_t end = i + 1 < chores_.size() ? chore_slots_[i + 1] & ~idle_chore : wait_slots_.size();
    chores_[i]->after_sleep(wait_slots_.data() + first, end - first, now);
  }
  extra_.revents = wait_slots_[slots_.size() + 2].revents;
  for (size_t i = 0; i < slots_.size(); ++i) {
    slot& s = slots_[i];
    short revents = wait_slots_[i].revents;
    s.taken_seen = s.chip->bytes_taken();
    s.read = revents & io_in;
    if (revents || now >= s.wire_deadline) s.wire->service(revents);
  }
  short key_events = wait_slots_[slots_.size()].revents;
  if (console_ && (key_events || now >= keys.deadline)) [[unlikely]]
    serve_keys(key_events, now);
  short screen_events = wait_slots_[slots_.size() + 1].revents;
  if (screen_ && screen_events) screen_->service(screen_events);

  catch_up(now);
  // A receiver that was not listening took what its line held, or has
  // gathered long enough: what came in meanwhile is read now, in this
  // visit, rather than in a visit of its own right after.
  bool read_more = false;
  for (slot& s : slots_) {
    if (s.held && s.chip->wants_input() && gathered(s, now)) {
      s.wire->service(io_in);
      s.read = read_more = true;
    }
  }
  if (read_more) catch_up(now);
  for (slot& s : slots_) {
    if (s.read) note_input(s, now);
  }
  if (settings_.end_when_quiet && quiet_long_enough(now) && stop_handler_) [[unlikely]] {
    break_requested_ = true;
  }
}

// While the BIOS queue is full the console is read only so often.
void machine::rest_keys(line_wait& keys) {
  if (!console_ || keys.fd < 0 || clock::now() >= keys_looked_at_ + full_keyboard_look) return;
  keys.fd = -1;
  keys.deadline = std::min(keys.deadline, keys_looked_at_ + full_keyboard_look);
}

// The host woke the machine later than it asked (a timer's latency): the
// next counted wait makes up for it, as the PC would not have been late.
// A wake-up that something ready brought was not late.
void machine::note_lateness(clock::duration by) {
  for (const wait_slot& w : wait_slots_) {
    if (w.revents) return;
  }
  late_ = std::min<clock::duration>(late_ + by, longest_lateness);
}

// Keys come out of the console only when it was served.
void machine::serve_keys(short revents, clock::time_point now) {
  if (keyboard_.full()) keys_looked_at_ = now;
  if (!console_->service(revents)) request_stop(console::hangup_signal);
  fill_keyboard();
}

// After a read of the line: whether it brought bytes, and so whether the
// line streams in small writes that are better taken together.
void machine::note_input(slot& s, clock::time_point now) {
  if (s.chip->bytes_taken() == s.taken_seen) {
    s.close_reads = 0;
    s.gathering = false;  // the stream paused: the next byte is read as it comes
    return;
  }
  if (!s.gathering) {
    s.close_reads = now - s.input_at < burst_wait_ ? s.close_reads + 1 : 0;
    s.gathering = s.close_reads >= 2;
  }
  s.input_at = now;
}

void machine::fill_keyboard() {
  if (!console_) return;
  for (uint16_t word; console_->next_key(word);) {
    switch (keyboard_.offer(word)) {
      case bios_keyboard::offered::queued:
        keys_dropping_ = false;
        last_traffic_ = clock::now();
        break;
      case bios_keyboard::offered::break_key:
        break_requested_ = true;
        break;
      case bios_keyboard::offered::dropped:
        if (!keys_dropping_) {
          keys_dropping_ = true;
          if (screen_) screen_->beep();
          console_->keyboard_full();
        }
        break;
    }
  }
}

// --- requests to end -------------------------------------------------------

void machine::request_stop(int signal) {
  int none = 0;
  stop_signal_.compare_exchange_strong(none, signal);
}

// Hands a request to end the program to the stop handler, once; the
// handler ends the process.
void machine::check_stop() {
  if (stop_handled_ || !stop_handler_) return;
  int signal = stop_signal_.load();
  if (!signal && !break_requested_) return;
  stop_handled_ = true;
  stop_handler_(signal);
}

// --- the waits -------------------------------------------------------------

uint32_t machine::poll_wait(uint32_t polls) {
  check_stop();
  clock::time_point start = clock::now();
  // The polls' time, less what earlier wake-ups were late: a paced send
  // keeps the pace of its count, not the host's timer latency on top.
  clock::duration asked = polls * settings_.poll_time;
  clock::duration made_up = std::min(late_, asked - settings_.poll_time);
  if (made_up < clock::duration::zero()) made_up = clock::duration::zero();
  late_ -= made_up;
  start -= made_up;
  clock::time_point deadline = start + asked;
  changed_ = false;
  uint64_t taken = interrupts_taken_;
  catch_up(start);
  while (!changed_ && interrupts_taken_ == taken && !stop_requested() && clock::now() < deadline) {
    sleep(deadline);
  }
  interrupts_seen_ = interrupts_taken_;
  check_stop();
  auto passed = (clock::now() - start + settings_.poll_time - std::chrono::nanoseconds(1)) /
                settings_.poll_time;
  uint32_t counted = static_cast<uint32_t>(std::clamp<int64_t>(passed, 1, polls));
  polls_waited_ += counted;
  return counted;
}

uint16_t machine::kbd_peek() {
  check_stop();
  // Nothing waits. If no interrupt came since the last wait, nothing can
  // change until a key or an interrupt arrives: idle, as a halt would.
  while (keyboard_.empty() && interrupts_taken_ == interrupts_seen_ && !stop_requested()) {
    clock::time_point wake = clock::time_point::max();
    if (console_ && console_->ended()) {
      // The console has run out and every key it gave was handled: the
      // program ends once the line has been quiet a while, so that a late
      // answer to the last key still reaches the screen.
      if (quiet_long_enough(clock::now())) {
        if (stop_handler_) break_requested_ = true;
        break;
      }
      wake = last_traffic_ + settings_.quiet_end;
    }
    sleep(wake);
    late_ = clock::duration::zero();  // after an idle there is no pace to keep
  }
  interrupts_seen_ = interrupts_taken_;
  check_stop();
  return keyboard_.peek();
}

uint16_t machine::kbd_get() {
  check_stop();
  while (keyboard_.empty()) {
    sleep(clock::time_point::max());
    check_stop();
  }
  return keyboard_.take();
}

short machine::wait_for(int fd, short events, clock::time_point deadline) {
  extra_ = {fd, events, 0};
  while (!extra_.revents && !stop_requested() && clock::now() < deadline) sleep(deadline);
  short ready = extra_.revents;
  extra_ = {-1, 0, 0};
  return ready;
}

bool machine::wait_key(uint16_t& word) {
  while (keyboard_.empty()) {
    if (stop_requested() || !console_ || console_->ended()) return false;
    sleep(clock::time_point::max());
  }
  word = keyboard_.take_as_typed();
  return true;
}

// --- the screen ------------------------------------------------------------

void machine::screen_write(const uint8_t* bytes, size_t n) {
  if (!screen_) return;
  in_screen_write_ = true;
  for (size_t done = 0;;) {
    done += screen_->put(bytes + done, n - done);
    if (done == n) break;
    if (stop_requested() || clock::now() >= closing_deadline_) {
      screen_->abandon();
      break;
    }
    sleep(closing_deadline_);
  }
  in_screen_write_ = false;
}

void machine::closing(clock::duration grace) {
  closing_deadline_ = clock::now() + grace;
}

void machine::drain_lines() {
  auto unsent = [this] {
    return std::any_of(slots_.begin(), slots_.end(), [](const slot& s) {
      return s.chip->holds_unsent() || s.wire->holds_unsent();
    });
  };
  while (unsent() && !stop_requested() && clock::now() < closing_deadline_) {
    sleep(closing_deadline_);
  }
}

void machine::drain_screen() {
  if (!screen_) return;
  in_screen_write_ = true;
  while (screen_->wait().events && !stop_requested() && clock::now() < closing_deadline_) {
    sleep(closing_deadline_);
  }
  if (screen_->wait().events) screen_->abandon();
  in_screen_write_ = false;
}

}  // namespace pc
