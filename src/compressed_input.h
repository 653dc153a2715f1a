// The text of a compressed file: its units (gzip members, zstd frames, bzip2 or xz
// streams), one after another, decoded as one stream. A fault (corrupt data, a failed
// check, bytes that are no unit, a file cut short) is reported only when the reader
// asks for text beyond the point where it lies, so the text before it is used first and
// a fault after the last pair is never reported. The last byte of a unit is handed out
// only after the unit's checks held. Used by the input reader for files whose first
// bytes tell a compressed format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "compressed_format.h"

namespace relabel {

class CompressedInput {
 public:
  // Reads compressed bytes from the file: up to `size` into `out`, 0 only at its end.
  using FileRead = std::function<size_t(unsigned char* out, size_t size)>;

  // `name` is the file's, for messages; `first` are bytes already read from the file.
  CompressedInput(const CompressedFormat& format, std::string name, FileRead read_file, const unsigned char* first,
                  size_t first_size);

  // Moves up to `size` bytes of text into `out`. Returns 0 only at the end of the last
  // unit; throws a Failure at a fault.
  size_t read(char* out, size_t size);

 private:
  void decode_more();
  bool fill_packed(size_t at_least);
  void fault_in_unit(CodecFault fault);
  void fault_in_unit(std::string message);
  std::string truncation() const;
  [[noreturn]] void fail_now() const;

  const CompressedFormat& format_;
  std::string name_;
  FileRead read_file_;
  std::unique_ptr<UnitDecoder> decoder_;
  // Compressed bytes read from the file, used from packed_pos_ on.
  std::unique_ptr<unsigned char[]> packed_;
  size_t packed_pos_ = 0;
  size_t packed_end_ = 0;
  bool file_ended_ = false;
  // Decoded text handed out from text_pos_ on. While a unit is open, its last byte so
  // far is held back: it may be the unit's last.
  std::unique_ptr<char[]> text_;
  size_t text_pos_ = 0;
  size_t text_end_ = 0;
  size_t held_ = 0;
  bool in_unit_ = false;
  uint64_t units_ = 0;  // started so far
  std::string fault_;   // the message of a fault met, for when its place is reached
};

}  // namespace relabel
