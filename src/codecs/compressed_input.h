// The text of a compressed file: its units (gzip members, zstd frames, bzip2 or xz
// streams), one after another, decoded as one stream as the file's bytes arrive. A fault
// (corrupt data, a failed check, bytes that are no unit, a file cut short) is reported
// only when the reader asks for text beyond the point where it lies, so the text before
// it is used first; the last byte of a unit is handed out only after the unit's checks
// held. Once the reader has what it needs, check_unit_holding() finishes the unit that
// holds the last byte used, so that no byte used goes unchecked, and reads nothing after
// that unit. Used by the input reader for files whose first bytes tell a compressed
// format, through text_source.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/compressed_format.h"
#include "codecs/text_source.h"

namespace relabel {

class CompressedInput final : public TextSource {
 public:
  // `name` is the file's, for messages; `first` are bytes already read from the file; a
  // format that can share a unit's decoding among threads uses up to `decoder_threads`,
  // and decodes whole units ahead on them where its units tell their size, the more of
  // them when `reads_never_wait` (a regular file: its bytes are read ahead of need).
  CompressedInput(const CompressedFormat& format, std::string name, FileRead read_file, const unsigned char* first,
                  size_t first_size, unsigned decoder_threads = 1, bool reads_never_wait = false);

  // Moves up to `size` bytes of text into `out`. Returns 0 only at the end of the last
  // unit; throws a Failure at a fault.
  size_t read(char* out, size_t size) override;

  // The unit holding the text byte at `offset` (counted from the start of the text, and
  // handed out already) is decoded to its end, its text dropped, and its checks
  // verified: throws its fault, if it has one. A unit that ended before, or an offset
  // past the end of the text, needs nothing. No text is handed out after it.
  void check_unit_holding(uint64_t offset) override;
  bool bounded_by_file_size() const override { return false; }
  // Where the open unit, or the one at fault, starts; else the end of all decoded.
  uint64_t checked_end() const override { return in_unit_ || !fault_.empty() ? unit_start_ : decoded_; }
  std::string unchecked_unit(uint64_t used_end) const override;

 private:
  size_t ready() const;
  bool begin_unit();
  void decode_step();
  void file_ended_in_unit();
  bool fill_packed(size_t at_least);
  void fault_in_unit(CodecFault fault, const std::string& reason = {});
  void fault_in_unit(std::string message);
  std::string truncation() const;
  [[noreturn]] void fail_now() const;

  const CompressedFormat& format_;
  std::string name_;
  FileRead read_file_;
  std::unique_ptr<UnitDecoder> decoder_;
  // Compressed bytes read from the file, used from packed_pos_ on, in packed_size_ bytes.
  size_t packed_size_;
  bool reads_ahead_;  // keeps the buffer at least half full, for the units decoded ahead
  std::unique_ptr<unsigned char[]> packed_;
  size_t packed_pos_ = 0;
  size_t packed_end_ = 0;
  bool file_ended_ = false;
  // Decoded text handed out from text_pos_ on. While a unit is open and sound, its last
  // byte so far is held back: it may be the unit's last.
  std::unique_ptr<char[]> text_;
  size_t text_pos_ = 0;
  size_t text_end_ = 0;
  uint64_t decoded_ = 0;     // text decoded so far: the offset of text_end_
  uint64_t unit_start_ = 0;  // the offset where the last unit begun starts
  bool in_unit_ = false;
  uint64_t units_ = 0;  // started so far
  uint64_t first_unchecked_ = 0;        // the first unit with no integrity check, if any
  uint64_t first_unchecked_start_ = 0;  // where its text starts
  std::string fault_;   // the message of a fault met, for when its place is reached
};

}  // namespace relabel
