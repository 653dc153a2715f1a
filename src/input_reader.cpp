// Reading of the input file: errors become Failures naming the input.
#include "input_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "failure.h"
#include "platform.h"

namespace relabel {

namespace {

// Opens the input, looks at its first bytes and serves its text by line or by block. Text comes
// through read_text, either from the gzip decoder or straight from the file; the decoder pulls its
// compressed bytes through the same read_file. read_line reads ahead into pending_, and read
// empties that buffer before going to the source, so blocks can follow lines with no text lost or
// repeated.
constexpr size_t kLineChunk = size_t{64} << 10;

}  // namespace

namespace {

int open_or_fail(const std::string& path) {
  int fd = platform::open_input(path);
  if (fd < 0) fail_errno(path, "cannot open", errno);
  return fd;
}

}  // namespace

InputReader::InputReader(std::string path) : name_(std::move(path)), fd_(open_or_fail(name_)), wakeup_(fd_) {
  platform::FileStatus status;
  if (platform::file_status(fd_, status) == 0) {
    identity_ = status.id;
    file_size_ = status.is_other ? 0 : status.size;
  }
  // The first bytes tell a gzip file; they are read here and handed on as they are.
  char first[sizeof gzip::kMagic];
  size_t have = 0;
  // One read may bring fewer bytes than asked, so this goes on until the magic is complete or the
  // file ends.
  while (have < sizeof first) {
    size_t n = read_file(first + have, sizeof first - have);
    if (n == 0) break;
    have += n;
  }
  if (have == sizeof first && std::memcmp(first, gzip::kMagic, sizeof first) == 0) {
    gzip_ = std::make_unique<GzipInput>(
        name_, [this](unsigned char* out, size_t size) { return read_file(reinterpret_cast<char*>(out), size); },
        reinterpret_cast<const unsigned char*>(first), have);
  } else {
    pending_.assign(first, have);
  }
}

InputReader::~InputReader() { platform::close_file(fd_); }

size_t InputReader::fill_pending() {
  pending_.erase(0, pending_pos_);
  pending_pos_ = 0;
  size_t old = pending_.size();
  pending_.resize(old + kLineChunk);
  size_t n = read_text(pending_.data() + old, kLineChunk);
  pending_.resize(old + n);
  return n;
}

bool InputReader::read_line(std::string* kept, size_t limit) {
  bool any = false;
  for (;;) {
    if (pending_pos_ == pending_.size() && fill_pending() == 0) return any;
    any = true;
    const char* begin = pending_.data() + pending_pos_;
    size_t available = pending_.size() - pending_pos_;
    auto newline = static_cast<const char*>(std::memchr(begin, '\n', available));
    size_t length = newline ? static_cast<size_t>(newline - begin) : available;
    // Keeps up to limit + 1 bytes, so an overlong line shows by its size: with limit 10 and kept
    // empty, a 15-byte line leaves 11. The rest is consumed but dropped.
    if (kept && kept->size() <= limit) kept->append(begin, std::min(length, limit + 1 - kept->size()));
    pending_pos_ += newline ? length + 1 : length;
    if (newline) return true;
  }
}

// While pending_ holds text, only that is returned, even if shorter than size: a short count is
// not the end.
size_t InputReader::read(char* out, size_t size) {
  if (pending_pos_ < pending_.size()) {
    size_t n = std::min(size, pending_.size() - pending_pos_);
    std::memcpy(out, pending_.data() + pending_pos_, n);
    pending_pos_ += n;
    return n;
  }
  return read_text(out, size);
}

size_t InputReader::read_text(char* out, size_t size) {
  return gzip_ ? gzip_->read(out, size) : read_file(out, size);
}

size_t InputReader::read_file(char* out, size_t size) {
  ssize_t n = wakeup_.read(fd_, out, size);
  if (n < 0) fail_errno(name_, "read error", errno);
  return static_cast<size_t>(n);
}

}  // namespace relabel
