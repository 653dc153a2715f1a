// The progress line of a long run: when standard error is a terminal and the run has
// taken more than a second, one self-updating line with the items of the current phase
// done out of its total (pairs of the edge list, then rows of the matching table),
// percent, items per second and time left. Past the quiet second, each phase is drawn
// at its first check and then at most ten times a second, fitted to the terminal's
// width at each redraw (shorter forms, then cut, so that it never wraps), and cleared
// when the object dies (so before any message, also on errors). Nothing at all
// otherwise, so logs and scripts see no difference. Used by both phases of the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace relabel {

// Clears the progress line shown, if any: from an interruption's handler (it only
// writes), before the process ends by the signal.
void clear_progress_line_on_interruption();

// The whole percent of `total` that `done` is, rounded down: 100 only when all is done.
unsigned percent_done(uint64_t done, uint64_t total);

class Progress {
 public:
  // Draws on `fd` if it is a terminal; -1 for never.
  explicit Progress(int fd);
  // Starts counting `total` items called `unit` ("pairs", "table rows"), `done` of them
  // done already; the rate and the time left count from here, the quiet first second
  // from the construction.
  void start(const char* unit, uint64_t total, uint64_t done = 0);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Clears the line, if one is shown.
  void finish();

  void update(uint64_t done) {
    if (enabled_ && done - last_done_ >= kItemsBetweenChecks) check_clock(done);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr uint64_t kItemsBetweenChecks = 1 << 14;

  void check_clock(uint64_t done);
  // The line for `done` items after `elapsed` seconds of the phase, in at most
  // `columns` columns.
  std::string compose(uint64_t done, double elapsed, size_t columns) const;

  const char* unit_ = "pairs";
  uint64_t total_ = 0;
  int fd_;
  bool enabled_;
  Clock::time_point created_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  uint64_t last_done_ = 0;
  uint64_t done_at_start_ = 0;
  bool phase_drawn_ = false;  // whether this phase has been drawn yet
  size_t drawn_width_ = 0;
};

}  // namespace relabel
