// Drawing and clearing the progress line.
#include "console/progress.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/compiler.h"
#include "platform/platform.h"

namespace relabel {

namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Assumed when the terminal does not say how wide it is.
constexpr int kDefaultWidth = 80;

// The line shown now, for an interruption to clear: where, and how many columns.
std::atomic<int> g_shown_fd{-1};
std::atomic<size_t> g_shown_columns{0};

std::string minutes_and_seconds(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

std::string format(const char* pattern, ...) {
  char text[256];
  va_list args;
  va_start(args, pattern);
  int length = std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return std::string(text, static_cast<size_t>(std::clamp(length, 0, int(sizeof text) - 1)));
}

// Columns the line may take on `fd`: one less than the terminal's width, so that the
// cursor never reaches the last column (where it would wrap on some terminals).
size_t usable_columns(int fd) {
  int width = platform::terminal_width(fd);
  if (width <= 0) width = kDefaultWidth;
  return static_cast<size_t>(width - 1);
}

}  // namespace

Progress::Progress(int fd)
    : fd_(fd), enabled_(fd >= 0 && platform::is_terminal(fd)), created_(Clock::now()), start_(created_), last_draw_(created_) {}

void Progress::start(const char* unit, uint64_t total, uint64_t done) {
  unit_ = unit;
  total_ = total;
  start_ = Clock::now();
  last_done_ = done_at_start_ = done;
  phase_drawn_ = false;
}

Progress::~Progress() { finish(); }

void Progress::check_clock(uint64_t done) {
  last_done_ = done;
  const Clock::time_point now = Clock::now();
  if (now - created_ < kQuietStart) return;
  // A new phase is drawn at its first check, so that the line never goes on showing
  // the phase before; after that at most ten times a second.
  if (phase_drawn_ && now - last_draw_ < kRedrawInterval) return;
  const size_t columns = usable_columns(fd_);
  if (columns == 0) return;
  last_draw_ = now;
  phase_drawn_ = true;

  const std::string text = compose(done, std::chrono::duration<double>(now - start_).count(), columns);
  std::string line(1, '\r');
  line += text;
  // Spaces over whatever a longer earlier line left, as far as the terminal is wide.
  const size_t cover = std::min(drawn_width_, columns);
  if (cover > text.size()) line.append(cover - text.size(), ' ');
  drawn_width_ = std::max(drawn_width_, text.size());
  g_shown_fd.store(fd_);
  g_shown_columns.store(std::min(drawn_width_, columns));
  platform::write_all(fd_, line.data(), line.size());
}

namespace {

// Spaces over `columns` columns of the line, between carriage returns. Only write(): an
// interruption's handler calls it too.
void blank_line(int fd, size_t columns) {
  static const char kBlanks[] = "\r                                                                ";
  platform::write_all(fd, kBlanks, 1);
  while (columns > 0) {
    const size_t n = std::min(columns, sizeof kBlanks - 2);
    platform::write_all(fd, kBlanks + 1, n);
    columns -= n;
  }
  platform::write_all(fd, kBlanks, 1);
}

}  // namespace

void clear_progress_line_on_interruption() {
  const int fd = g_shown_fd.load();
  const size_t columns = g_shown_columns.exchange(0);
  if (fd >= 0 && columns > 0) blank_line(fd, columns);
}

unsigned percent_done(uint64_t done, uint64_t total) {
  if (done >= total) return 100;
  // Rounded down, exactly (a double rounds 99.9999999 up), so short of 100 while
  // anything is left: a line that says 100% with millions of rows to go would be a lie.
  return static_cast<unsigned>(static_cast<Uint128>(done) * 100 / total);
}

std::string Progress::compose(uint64_t done, double elapsed, size_t columns) const {
  const unsigned long long done_ll = done, total_ll = total_;
  const double rate = elapsed > 0 ? static_cast<double>(done - done_at_start_) / elapsed : 0;
  const uint64_t remaining = done < total_ ? total_ - done : 0;
  const std::string left = minutes_and_seconds(rate > 0 ? static_cast<double>(remaining) / rate : 0);
  const std::string percent = std::to_string(percent_done(done, total_)) + "%";
  // The rate counts the unit's last word: "pairs/s", "rows/s" for "table rows".
  const char* space = std::strrchr(unit_, ' ');
  const char* rate_unit = space ? space + 1 : unit_;

  // From the fullest form to the barest; the first that fits is drawn.
  const std::string forms[] = {
      format("relabel: %llu of %llu %s (%s), %.1f M %s/s, %s left", done_ll, total_ll, unit_, percent.c_str(),
             rate / 1e6, rate_unit, left.c_str()),
      format("relabel: %llu of %llu %s (%s), %s left", done_ll, total_ll, unit_, percent.c_str(), left.c_str()),
      format("relabel: %s of %s, %s left", percent.c_str(), unit_, left.c_str()),
      format("%s of %s, %s left", percent.c_str(), unit_, left.c_str()),
      format("%s, %s left", percent.c_str(), left.c_str()),
  };
  for (const std::string& form : forms)
    if (form.size() <= columns) return form;
  return forms[std::size(forms) - 1].substr(0, columns);  // cut as a last resort
}

void Progress::finish() {
  if (drawn_width_ == 0) return;
  // Spaces over the line, but never into the terminal's last column.
  g_shown_columns.store(0);
  blank_line(fd_, std::min(drawn_width_, usable_columns(fd_)));
  drawn_width_ = 0;
}

}  // namespace relabel
