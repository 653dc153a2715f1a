// Drawing and clearing the progress line.
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform.h"

namespace relabel {

namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Rounds before splitting, so the seconds part stays below 60: 59.6 gives 1:00, and 3725 gives
// 62:05.
std::string minutes_and_seconds(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

// The two copies of created_ rely on it being declared before them in the class.
Progress::Progress(int fd)
    : fd_(fd), enabled_(fd >= 0 && platform::is_terminal(fd)), created_(Clock::now()), start_(created_), last_draw_(created_) {}

void Progress::start(const char* unit, uint64_t total) {
  unit_ = unit;
  total_ = total;
  start_ = Clock::now();
  // update() subtracts this unsigned, so a value left from an earlier count would wrap the
  // difference.
  last_done_ = 0;
}

Progress::~Progress() { finish(); }

void Progress::check_clock(uint64_t pairs_done) {
  // Stored even when nothing is drawn, so update() waits for another 16384 items before the clock
  // is read again.
  last_done_ = pairs_done;
  const Clock::time_point now = Clock::now();
  if (now - created_ < kQuietStart || now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double rate = pairs_done / elapsed;
  // With 1,000,000 of 3,000,000 done in 2 s, the rate is 500,000 and 4 s are left.
  const double left = rate > 0 ? (total_ - pairs_done) / rate : 0;
  char text[160];
  int width = std::snprintf(text, sizeof text, "relabel: %llu of %llu pairs (%.0f%%), %.1f M pairs/s, %s left",
                            static_cast<unsigned long long>(pairs_done), static_cast<unsigned long long>(total_),
                            total_ ? 100.0 * pairs_done / total_ : 100.0, rate / 1e6, minutes_and_seconds(left).c_str());
  std::string line(1, '\r');
  line.append(text, static_cast<size_t>(width));
  // Spaces over whatever a longer earlier line left.
  if (drawn_width_ > static_cast<size_t>(width)) line.append(drawn_width_ - static_cast<size_t>(width), ' ');
  // Keeps the widest width so far, which finish() must blank.
  drawn_width_ = std::max(drawn_width_, static_cast<size_t>(width));
  platform::write_all(fd_, line.data(), line.size());
}

void Progress::finish() {
  // Makes a second call harmless, as when the destructor follows an explicit finish().
  if (drawn_width_ == 0) return;
  // Two extra places hold the carriage returns around the spaces.
  std::string blank(drawn_width_ + 2, ' ');
  blank.front() = blank.back() = '\r';
  platform::write_all(fd_, blank.data(), blank.size());
  drawn_width_ = 0;
}

}  // namespace relabel
