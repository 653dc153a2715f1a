// The text of a gzip file: its members, one after another, decompressed as one stream.
// A fault (corrupt data, a failed check, bytes that are no gzip member, a file cut short)
// is reported only when the reader asks for text beyond the point where it lies, so the
// text before it is used first and a fault after the last pair is never reported. The
// last bytes of a member are handed out only after its CRC-32 and length were checked.
// Used by the input reader for files that start with the gzip magic bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gzip_codec.h"

namespace relabel {

class GzipInput {
 public:
  // Reads compressed bytes from the file: up to `size` into `out`, 0 only at its end.
  using FileRead = std::function<size_t(unsigned char* out, size_t size)>;

  // `name` is the file's, for messages; `first` are bytes already read from the file.
  GzipInput(std::string name, FileRead read_file, const unsigned char* first, size_t first_size);

  // Moves up to `size` bytes of text into `out`. Returns 0 only at the end of the last
  // member; throws a Failure at a fault.
  size_t read(char* out, size_t size);

 private:
  void decompress_more();
  bool fill_packed(size_t at_least);
  void fault_in_member(std::string message);
  [[noreturn]] void fail_now() const;

  std::string name_;
  FileRead read_file_;
  gzip::MemberInflater inflater_;
  // Compressed bytes read from the file, used from packed_pos_ on.
  std::unique_ptr<unsigned char[]> packed_;
  size_t packed_pos_ = 0;
  size_t packed_end_ = 0;
  bool file_ended_ = false;
  // Decompressed text handed out from text_pos_ on. While a member is open, its last
  // byte so far is held back: it may be the member's last.
  std::unique_ptr<char[]> text_;
  size_t text_pos_ = 0;
  size_t text_end_ = 0;
  size_t held_ = 0;
  bool in_member_ = false;
  uint64_t members_ = 0;  // started so far
  std::string fault_;     // the message of a fault met, for when its place is reached
};

}  // namespace relabel
