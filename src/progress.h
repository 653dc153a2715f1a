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
  explicit Progress(int fd);
  // Starts counting `total` items called `unit` ("pairs", "table rows"); the rate and
  // the time left count from here, the quiet first second from the construction.
  void start(const char* unit, uint64_t total);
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

  const char* unit_ = "pairs";
  uint64_t total_ = 0;
  int fd_;
  bool enabled_;
  Clock::time_point created_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  uint64_t last_done_ = 0;
  size_t drawn_width_ = 0;
};

}  // namespace relabel
