// The catch-up and the waits: how time passes on the machine.
#include "platform/pc/machine.h"

#include <algorithm>

namespace pc {

void install(machine* m) {
  installed_machine = m;
}

machine::machine(machine_host host, machine_settings settings)
    : sleeper_(host.sleeper),
      console_(host.keys),
      screen_(host.out),
      settings_(settings),
      longest_burst_wait_(std::min<clock::duration>(std::chrono::milliseconds(24),
                                                    settings.poll_time * polls_per_quiet_time)),
      now_(clock::now()),
      last_traffic_(now_),
      stop_handler_(host.on_stop),
      chore_(host.around_sleep) {}

void machine::attach_uart(uint16_t base, int irq, line* l) {
  bus::slot& s = bus_.attach_uart(base, irq, l, settings_.crystal_hz);
  s.chip->set_longest_burst_wait(longest_burst_wait_);
  readers_.emplace_back(*s.chip, *l, longest_burst_wait_);
}

void machine::note_traffic(clock::time_point now) {
  uint64_t moved = 0;
  for (const bus::slot& s : bus_.slots())
    moved += s.chip->counts().received + s.chip->counts().sent;
  if (moved != traffic_seen_) {
    traffic_seen_ = moved;
    last_traffic_ = now;
  }
}

// The handler's own accesses see the devices at the time the machine caught
// up to.
void machine::run_interrupts() {
  pic& pic = bus_.pic();
  while (cpu_.interrupts_enabled() && !cpu_.in_handler() && !bus_held_ && pic.pending() >= 0) {
    uint8_t vector = pic.acknowledge();
    review_short_way();
    if (irq_tap_) [[unlikely]]
      irq_tap_->handler_entered(vector, now_);
    cpu_.interrupt(vector);
    short_way_ = nullptr;
    if (irq_tap_) [[unlikely]]
      irq_tap_->handler_returned(vector);
    ++interrupts_taken_;
  }
}

void machine::catch_up(clock::time_point now) {
  if (now > now_) now_ = now;
  for (bus::slot& s : bus_.slots()) {
    if (s.chip->advance(now_)) changed_ = true;
  }
  bus_.update_irq_lines(now_);
  if (cpu_.in_handler()) [[unlikely]]
    review_short_way();  // a handler that waits
  take_interrupts();
  note_traffic(now_);
}

// One sleep in the host's waiter, then whatever became ready is served and
// the devices catch up with the time that passed. In a stream this runs for
// every chunk the line brings: what is rare (a full keyboard, a chore at
// work, a late timer) is kept off its way.
void machine::sleep(clock::time_point deadline) {
  if (screen_) screen_->before_sleep();
  sleep_record r = gather_waits(deadline);
  // A request to end only looks at what is ready: there is no pace to keep.
  sleeper_.wait(wait_slots_.data(), wait_slots_.size(),
                r.stopping ? clock::time_point::min() : r.deadline);
  clock::time_point now = clock::now();
  if (now > r.deadline && !r.stopping) [[unlikely]]
    note_lateness(now - r.deadline);
  serve_ready(r, now);
  catch_up(now);
  // When the program's own wait is over, what gathered is read whether or
  // not the burst wait is: a drain must not end on a gap the wire did not
  // have.
  read_held(now, now >= deadline);
  if (settings_.end_when_quiet && quiet_long_enough(now) && stop_handler_) [[unlikely]] {
    request_stop(stop_reason::asked);
  }
}

// What the sleep waits on, in wait_slots_: each line, the keys, the screen,
// wait_for()'s descriptor, then the chore's.
machine::sleep_record machine::gather_waits(clock::time_point deadline) {
  sleep_record r;
  wait_slots_.clear();
  for (line_reader& reader : readers_) wait_slots_.push_back(reader.before_sleep(deadline));
  if (settings_.end_when_quiet && !more_to_come()) [[unlikely]] {
    deadline = std::min(deadline, last_traffic_ + settings_.quiet_end);
  }
  r.keys = console_ ? console_->wait() : io_wait{};
  if (keyboard_.full()) [[unlikely]]
    rest_keys(r.keys);
  wait_slots_.push_back({r.keys.fd, r.keys.events, 0});
  deadline = std::min(deadline, r.keys.deadline);
  io_wait out = screen_ ? screen_->wait() : io_wait{};
  wait_slots_.push_back({out.events ? out.fd : -1, out.events, 0});
  wait_slots_.push_back({extra_.fd, extra_.events, 0});
  r.chore_first = wait_slots_.size();
  r.chore_busy = chore_ && !chore_->idle();
  if (r.chore_busy) [[unlikely]]
    deadline = std::min(deadline, chore_->before_sleep(wait_slots_));
  r.deadline = deadline;
  r.stopping = stop_requested();
  return r;
}

// What was ready, or whose deadline passed, is served: the chore, the
// lines, the keys, the screen.
void machine::serve_ready(const sleep_record& r, clock::time_point now) {
  const size_t lines = readers_.size();
  if (r.chore_busy) [[unlikely]]
    chore_->after_sleep(wait_slots_.data() + r.chore_first, wait_slots_.size() - r.chore_first,
                        now);
  extra_.revents = wait_slots_[lines + 2].revents;
  for (size_t i = 0; i < lines; ++i) readers_[i].after_sleep(wait_slots_[i].revents, now);
  short key_events = wait_slots_[lines].revents;
  if (console_ && (key_events || now >= r.keys.deadline)) [[unlikely]]
    serve_keys(key_events, now);
  short screen_events = wait_slots_[lines + 1].revents;
  if (screen_ && screen_events) screen_->service(screen_events);
}

// A receiver that was not listening took what its line held, or has
// gathered long enough (or the program waits no longer): what came in
// meanwhile is read now, in this visit, rather than in a visit of its own
// right after.
void machine::read_held(clock::time_point now, bool wait_over) {
  bool read_more = false;
  for (line_reader& reader : readers_) read_more = reader.read_held(now, wait_over) || read_more;
  if (read_more) catch_up(now);
  for (line_reader& reader : readers_) reader.note_reads(now);
}

// While the BIOS queue is full the console is read only so often.
void machine::rest_keys(io_wait& keys) {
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
  if (!console_->service(revents)) request_stop(stop_reason::console_hung_up);
  fill_keyboard();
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
        request_stop(stop_reason::asked);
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

void machine::request_stop(stop_reason why) {
  stop_reason none = stop_reason::none;
  stop_.compare_exchange_strong(none, why);
}

// Hands a request to end the program to the stop handler, once; the
// handler ends the process.
void machine::check_stop() {
  if (stop_handled_ || !stop_handler_) return;
  stop_reason why = stop_.load();
  if (why == stop_reason::none) return;
  stop_handled_ = true;
  stop_handler_(why);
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
        if (stop_handler_) request_stop(stop_reason::asked);
        break;
      }
      // What the line still has due wakes the machine by itself.
      if (!more_to_come()) wake = last_traffic_ + settings_.quiet_end;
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
  for (size_t done = 0;;) {
    done += screen_->put(bytes + done, n - done);
    if (done == n) break;
    if (stop_requested() || clock::now() >= closing_deadline_) {
      screen_->abandon();
      break;
    }
    sleep(closing_deadline_);
  }
}

void machine::closing(clock::duration grace) {
  closing_deadline_ = clock::now() + grace;
}

void machine::drain_lines() {
  auto unsent = [this] {
    return std::any_of(bus_.slots().begin(), bus_.slots().end(), [](const bus::slot& s) {
      return s.chip->holds_unsent() || s.wire->holds_unsent();
    });
  };
  while (unsent() && !stop_requested() && clock::now() < closing_deadline_) {
    sleep(closing_deadline_);
  }
}

void machine::drain_screen() {
  if (!screen_) return;
  while (screen_->wait().events && !stop_requested() && clock::now() < closing_deadline_) {
    sleep(closing_deadline_);
  }
  if (screen_->wait().events) screen_->abandon();
}

}  // namespace pc
