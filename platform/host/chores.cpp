/*
 * Pools the chores' wait slots before a sleep and hands each busy chore its own stretch
 * afterwards, by the offsets the preceding before_sleep stored.
 */
#include "platform/host/chores.h"

#include <algorithm>

namespace host {

bool chore_list::idle() const {
  return std::all_of(chores_.begin(), chores_.end(), [](const entry& e) { return e.work->idle(); });
}

pc::clock::time_point chore_list::before_sleep(std::vector<pc::wait_slot>& slots) {
  pc::clock::time_point deadline = pc::clock::time_point::max();
  first_ = slots.size();
  for (entry& e : chores_) {
    // Stored for idle chores too: it ends the previous chore's stretch.
    e.first = slots.size();
    e.busy = !e.work->idle();
    if (e.busy) deadline = std::min(deadline, e.work->before_sleep(slots));
  }
  return deadline;
}

void chore_list::after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point now) {
  for (size_t i = 0; i < chores_.size(); ++i) {
    const entry& e = chores_[i];
    if (!e.busy) continue;
    // With first_ 2, offsets 2 and 5 and n 4, the two chores get 3 slots and 1.
    size_t end = i + 1 < chores_.size() ? chores_[i + 1].first : first_ + n;
    e.work->after_sleep(slots + (e.first - first_), end - e.first, now);
  }
}

}  // namespace host
