// Reading of the input file: errors become Failures naming the input.
#include "files/input_reader.h"

#include <algorithm>
#include <cstring>

#include "failure.h"
#include "platform/platform.h"

namespace relabel {

namespace {

// Reading lines takes text in blocks of 64 << 10 = 65536 bytes, so it usually runs past the line's
// end; the surplus waits in pending_.
constexpr size_t kLineReadSize = size_t{64} << 10;

}  // namespace

namespace {

int open_or_fail(const std::string& path) {
  int fd = -1;
  if (int err = platform::open_input(path, fd)) fail_errno(path, "cannot open", err);
  return fd;
}

}  // namespace

// Relies on the members' declaration order: name_ is set before fd_ opens it, and fd_ before
// wakeup_ takes it.
InputReader::InputReader(std::string path, unsigned decoder_threads) : name_(std::move(path)), fd_(open_or_fail(name_)), wakeup_(fd_) {
  platform::FileStatus status;
  bool regular = false;
  if (platform::file_status(fd_, status) == 0) {
    identity_ = status.id;
    file_size_ = status.is_other ? 0 : status.size;
    regular = !status.is_other;
  }
  // The first bytes tell the text's source: plain, or a compressed format.
  unsigned char first[16];
  const size_t wanted = std::min(sizeof first, bytes_that_tell_the_format());
  size_t have = 0;
  // A pipe may deliver fewer bytes than asked, say 2 and then 4, so this repeats until enough are
  // there or the file ends.
  while (have < wanted) {
    size_t n = read_file(reinterpret_cast<char*>(first) + have, wanted - have);
    if (n == 0) break;
    have += n;
  }
  // The bytes in `first` are already gone from the descriptor, so the source must be given them.
  // The callback holds `this`, which stays valid because the reader cannot be copied.
  source_ = open_text_source(
      name_, [this](unsigned char* out, size_t size) { return read_file(reinterpret_cast<char*>(out), size); }, first,
      have, decoder_threads, regular);
}

InputReader::~InputReader() { platform::close_file(fd_); }

size_t InputReader::fill_pending() {
  pending_.erase(0, pending_pos_);
  pending_pos_ = 0;
  size_t old = pending_.size();
  pending_.resize(old + kLineReadSize);
  size_t n = read_text(pending_.data() + old, kLineReadSize);
  pending_.resize(old + n);
  return n;
}

bool InputReader::read_line(std::string* kept, size_t limit) {
  bool any = false;
  for (;;) {
    // A last line without a line feed still returns true; only the call after it returns false.
    if (pending_pos_ == pending_.size() && fill_pending() == 0) return any;
    any = true;
    const char* begin = pending_.data() + pending_pos_;
    size_t available = pending_.size() - pending_pos_;
    auto newline = static_cast<const char*>(std::memchr(begin, '\n', available));
    size_t length = newline ? static_cast<size_t>(newline - begin) : available;
    // With limit 10, a 25-byte line leaves 11 bytes in an empty `*kept`; the rest is skipped but
    // still consumed.
    if (kept && kept->size() <= limit) kept->append(begin, std::min(length, limit + 1 - kept->size()));
    pending_pos_ += newline ? length + 1 : length;
    if (newline) return true;
  }
}

size_t InputReader::read(char* out, size_t size) {
  // Hands out only what is left of pending_, even if `size` is larger; the next call goes to the
  // source.
  if (pending_pos_ < pending_.size()) {
    size_t n = std::min(size, pending_.size() - pending_pos_);
    std::memcpy(out, pending_.data() + pending_pos_, n);
    pending_pos_ += n;
    return n;
  }
  return read_text(out, size);
}

size_t InputReader::read_text(char* out, size_t size) {
  const size_t n = source_->read(out, size);
  text_read_ += n;
  return n;
}

void InputReader::check_used(uint64_t used_end) {
  if (used_end == 0) return;
  // Must come first: after interrupt(), the source's reads would fail.
  wakeup_.rearm();
  // `used_end` is exclusive: for 100, the last byte used is 99.
  source_->check_unit_holding(used_end - 1);
}

size_t InputReader::read_file(char* out, size_t size) {
  size_t got = 0;
  if (int err = wakeup_.read(fd_, out, size, got)) fail_errno(name_, "read error", err);
  return got;
}

}  // namespace relabel
