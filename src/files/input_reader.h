// The input edge list as a stream of text read in large blocks: header lines one at a
// time, then the body's bytes. A file whose first bytes tell a compressed format (gzip,
// zstd, bzip2, xz) is decoded on the way, whatever its name (codecs/text_source.h). Used
// by the run (header) and the chunk cutter (body).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "codecs/text_source.h"
#include "platform/platform.h"

namespace relabel {

class InputReader {
 public:
  // Opens the file or fails; its text is decoded by up to `decoder_threads` threads where
  // its format allows.
  explicit InputReader(std::string path, unsigned decoder_threads = 1);
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Reads the next line up to its line feed. Keeps up to `limit` + 1 bytes of it in
  // `*kept` (when given), so a longer line shows as longer than `limit`. Returns false
  // when the input is at its end and no byte is left.
  bool read_line(std::string* kept, size_t limit);

  // Moves up to `size` bytes of text into `out`, what read_line() read ahead first.
  // Returns 0 only at the end of the input.
  size_t read(char* out, size_t size);

  // Ends a read that waits for input (from a pipe or FIFO) on another thread: it fails
  // at once instead, as do later reads until check_used(). For leaving without waiting
  // once nothing more is needed, or after an error elsewhere.
  void interrupt() { wakeup_.wake(); }

  // Text handed out so far, header lines included: the offset of the next byte.
  uint64_t text_offset() const { return text_read_ - (pending_.size() - pending_pos_); }

  // The run uses the text before `used_end` and nothing after it: for a compressed
  // input, the unit that holds the last byte used is decoded to its end and its checks
  // verified (throwing its fault), so that no byte used goes unchecked; nothing after
  // that unit is read. Reads again after interrupt(); nothing is read after it.
  void check_used(uint64_t used_end);

  // The first compressed unit the text before `used_end` lies in that has no integrity
  // check ("zstd frame 2"); empty when there is none.
  std::string unchecked_unit(uint64_t used_end) const { return source_->unchecked_unit(used_end); }

  // What a fault in the text adds: see TextSource::misnamed_note().
  std::string misnamed_note() const { return source_->misnamed_note(); }

  // The text before this offset is checked: see TextSource::checked_end().
  uint64_t checked_end() const { return source_->checked_end(); }

  const std::string& name() const { return name_; }

  // Which file the input is, to keep the outputs from replacing it.
  const platform::FileId& identity() const { return identity_; }

  // At most how many bytes of text the input can hold, when its size tells: a plain
  // regular file's size. 0 when unknown.
  uint64_t size_bound() const { return source_->bounded_by_file_size() ? file_size_ : 0; }

 private:
  size_t fill_pending();
  size_t read_text(char* out, size_t size);
  size_t read_file(char* out, size_t size);

  std::string name_;
  int fd_ = -1;
  platform::FileId identity_;
  uint64_t file_size_ = 0;
  platform::InputWakeup wakeup_;
  std::unique_ptr<TextSource> source_;  // the file's text: plain, or decoded
  std::string pending_;  // text read by read_line() but not yet handed out, from pending_pos_ on
  size_t pending_pos_ = 0;
  uint64_t text_read_ = 0;  // text read from the source, pending_ included
};

}  // namespace relabel
