// The text of the input file: its bytes as they are (plain), or decoded from the
// compressed format its first bytes tell (compressed_input.h), whatever the file's name.
// Chosen once by those bytes; every read of the text goes through it, so no caller
// tells plain text apart. Used by the input reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace relabel {

class TextSource {
 public:
  // Reads the file's bytes: up to `size` into `out`, at least one unless the file is at
  // its end (then 0). A pipe's read gives what has arrived.
  using FileRead = std::function<size_t(unsigned char* out, size_t size)>;

  virtual ~TextSource() = default;
  // Moves up to `size` bytes of text into `out`. Returns 0 only at the end of the text;
  // throws a Failure at a fault.
  virtual size_t read(char* out, size_t size) = 0;
  // The text is used as far as its byte at `offset`, handed out already, and no further:
  // whatever holds that byte is checked (a compressed unit decoded to its end; plain
  // text has nothing to check). Throws its fault. No text is handed out after it.
  virtual void check_unit_holding(uint64_t offset) = 0;
  // Whether the file's size bounds the text's size, as for plain text.
  virtual bool bounded_by_file_size() const = 0;
  // The text before this offset has been checked (every compressed unit holding it
  // ended and its checks held; plain text has nothing to check, so all of it).
  virtual uint64_t checked_end() const = 0;
  // The first unit, of those holding text before `used_end`, that carries no integrity
  // check ("zstd frame 2"), for a warning; empty when there is none.
  virtual std::string unchecked_unit(uint64_t used_end) const = 0;
  // What a fault in the text adds when the file's name and its bytes disagree (named
  // .bz2, but read as plain text); empty when they agree.
  virtual std::string misnamed_note() const { return {}; }
};

// How many of a file's first bytes open_text_source() wants, to tell its format.
size_t bytes_that_tell_the_format();

// The source for a file named `name` whose first bytes are `first` (read from it
// already; the rest comes through `read_file`). Fails for a format the tool refuses or
// this build cannot read. A format whose units can be decoded in parts side by side
// (xz's blocks) uses up to `decoder_threads` threads. `reads_never_wait`: the file is a
// regular one, whose reads may run ahead of need (a pipe's read may wait for its writer).
std::unique_ptr<TextSource> open_text_source(const std::string& name, TextSource::FileRead read_file,
                                             const unsigned char* first, size_t first_size, unsigned decoder_threads,
                                             bool reads_never_wait = false);

}  // namespace relabel
