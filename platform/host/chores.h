// The host's work around the machine's sleeps, as the one chore the machine
// knows: the program's files, a file transfer, the trace, each in turn.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/pc/chore.h"

namespace host {

class chore_list final : public pc::chore {
 public:
  void add(pc::chore* work) { chores_.push_back({work, 0, false}); }

  // Idle while every one is: a stream then pays nothing for them.
  bool idle() const override;
  pc::clock::time_point before_sleep(std::vector<pc::wait_slot>& slots) override;
  void after_sleep(const pc::wait_slot* slots, size_t n, pc::clock::time_point now) override;

 private:
  struct entry {
    pc::chore* work;
    size_t first;  // where its slots begin, in this sleep
    bool busy;     // it was asked for this sleep
  };
  std::vector<entry> chores_;
  size_t first_ = 0;  // where the list's slots begin
};

}  // namespace host
