/*
 * Lends the line to one child program at a time. run starts it, then hands it the keys and the
 * line; ended, called from the runner's after_sleep once the program is reaped and its output
 * drained, takes both back. job_ carries the texts and callbacks between them.
 */
#include "platform/host/session/program_on_line.h"

#include "platform/host/base/notice.h"

namespace host {

namespace {
constexpr uint8_t ctrl_c = 0x03;
}  // namespace

bool program_on_line::run(job j) {
  if (line_taken()) {
    notice("%s: the line is taken (a transfer or a command runs)", j.what.c_str());
    return false;
  }
  std::string error;
  run_.set_watch(j.watch);
  bool started = run_.start(
      j.argv, [this] { parts_.box.pump(); }, [this](const program_end& e) { ended(e); }, error);
  if (!started) {
    run_.set_watch(nullptr);
    notice("%s: %s cannot be started: %s", j.what.c_str(), j.argv[0].c_str(), error.c_str());
    return false;
  }
  job_ = std::move(j);
  // Queued before hand_over, so these bytes go ahead of the line's.
  for (char c : job_.first_input) run_.give(static_cast<uint8_t>(c));
  // While it runs the keys are its own: Ctrl+C asks it to stop, Ctrl+]
  // ends serterm as always, and the rest (Ctrl+T too) have nowhere to go.
  parts_.keys.take_keys([this](uint16_t word) {
    // cancel only sends SIGINT, so the keys stay taken until ended runs.
    if ((word & 0xFF) == ctrl_c) run_.cancel();
  });
  parts_.box.hand_over(&run_);
  const std::string& program = job_.argv[0];
  if (parts_.traced_event) parts_.traced_event("menu: " + job_.what + ": " + program + " runs");
  notice("%s: %s runs%s; Ctrl+C cancels", job_.what.c_str(), program.c_str(),
         job_.started_by.c_str());
  return true;
}

void program_on_line::ended(const program_end& e) {
  parts_.box.take_back();
  parts_.keys.take_keys(nullptr);
  run_.set_watch(nullptr);
  // Moved out first, so a run called from after can fill job_ without overwriting the job being
  // finished.
  job j = std::move(job_);
  job_ = {};
  // Without how, a failed "sz" reads "sz exited with status 1".
  std::string how = j.how ? j.how(e) : e.ok() ? "done" : j.argv[0] + " " + e.words();
  if (!parts_.box.line().up()) how += " (the line was lost)";
  if (parts_.traced_event) parts_.traced_event(j.what + ": " + how);
  notice("%s: %s%s", j.what.c_str(), how.c_str(),
         j.gives_back ? "; the line is the program's again" : "");
  if (j.after) j.after(e);
}

}  // namespace host
