// The progress line of a long run: when standard error is a terminal and the run has
// taken more than a second, one self-updating line with pairs done out of E, percent,
// pairs per second and time left, redrawn at most ten times a second and cleared when
// the object dies (so before any message, also on errors). Nothing at all otherwise,
// so logs and scripts see no difference. Used by the run's edge phase.
#pragma once

#include <chrono>
#include <cstdint>

namespace relabel {

class Progress {
 public:
  // Draws on `fd` if it is a terminal; -1 for never.
  Progress(uint64_t total_pairs, int fd);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(uint64_t pairs_done) {
    if (enabled_ && pairs_done - last_pairs_ >= kPairsBetweenChecks) check_clock(pairs_done);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr uint64_t kPairsBetweenChecks = 1 << 14;

  void check_clock(uint64_t pairs_done);
  void clear();

  uint64_t total_;
  int fd_;
  bool enabled_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  uint64_t last_pairs_ = 0;
  size_t drawn_width_ = 0;
};

}  // namespace relabel
