// The compressed formats, each behind one description: how its units (a gzip member, a
// zstd frame, a bzip2 or xz stream) are told apart, decoded with their checks, and made
// from a piece of text. The compressed input reads any of them through this, and an
// output is encoded through it; each format's library lives in one file of its own, and
// compressed_formats.cpp lists them.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace relabel {

// What can be wrong inside one unit: damage, or (unreadable) a sound unit that asks for
// more than the tool reads, such as a zstd dictionary.
enum class CodecFault { none, bad_header, bad_data, bad_check, unreadable };

struct DecodeStep {
  size_t used = 0;        // compressed bytes consumed
  size_t produced = 0;    // bytes of text written
  bool unit_end = false;  // the unit ended and its checks held: it is whole
  CodecFault fault = CodecFault::none;
};

// Decodes one unit at a time; the caller starts each, so that it decides what may
// follow one.
class UnitDecoder {
 public:
  virtual ~UnitDecoder() = default;
  virtual void start_unit() = 0;
  // Stops when the input is used up, `out` is full, the unit ends or a fault is found.
  // Bytes after the unit's end are left unused.
  virtual DecodeStep decode(const unsigned char* in, size_t in_size, char* out, size_t out_size) = 0;
  // False while the decoder goes on without more of the file: it has read the unit's last
  // byte, and holds text decoded ahead or has its checks to finish.
  virtual bool needs_input() const { return true; }
  // The file ended inside the unit, as far as the caller saw: hands out text the decoder
  // still holds (decoded ahead), or the unit's end or the fault it can now tell; once
  // this gives none of them, the caller reports the unit cut short. A decoder that holds
  // nothing gives nothing.
  virtual DecodeStep drain(char* /*out*/, size_t /*out_size*/) { return {}; }
};

// Encodes pieces of text, each as one whole unit: units one after another are one text
// to every reader of the format.
class UnitEncoder {
 public:
  virtual ~UnitEncoder() = default;
  // Appends the unit holding `text` to `out`.
  virtual void encode(const char* text, size_t size, std::vector<char>& out) = 0;
};

// Whether bytes can begin a unit: yes, no, or not yet known (too few of them).
enum class UnitStart { yes, no, too_short };

struct CompressedFormat {
  std::string_view name;  // in messages and names: "gzip"
  std::string_view unit;  // what one unit is called: "member"
  std::string_view bad_data;   // what a bad_data fault says
  std::string_view bad_check;  // what a bad_check fault says
  std::string_view suffix;     // outputs whose names end in it are written in this format (empty: none)
  // Bytes that tell the format at the start of a file.
  size_t detect_size;
  UnitStart (*starts_unit)(const unsigned char* bytes, size_t size);
  // How many bytes a unit's header takes, as far as its first `size` bytes tell (more
  // than `size` when more must be seen); the decoder and check_header get it in one
  // piece. Null: detect_size.
  size_t (*header_size)(const unsigned char* bytes, size_t size) = nullptr;
  // Bytes at `bytes` that may stand between units and are skipped (null: none may).
  size_t (*padding)(const unsigned char* bytes, size_t size) = nullptr;
  // A fault in a unit's header that the library would not report, or would report in
  // words that do not say what is wrong (null: none). An unreadable unit's reason goes
  // to `reason`, to follow "<unit> <number> ".
  CodecFault (*check_header)(const unsigned char* bytes, size_t size, std::string& reason) = nullptr;
  // Whether a unit whose header is `bytes` carries no integrity check of its text (a zstd
  // frame without a content checksum, an xz stream whose check is none): damage in it
  // can pass unseen (null: every unit has one).
  bool (*unchecked)(const unsigned char* bytes, size_t size) = nullptr;
  // The compressed size of the unit starting at `bytes`, when they hold all of it and
  // tell it without decoding (a zstd frame, by its block headers; a gzip member that
  // records it, as bgzip writes them); else 0. Units that tell it are decoded ahead,
  // side by side (units_ahead.h). Null: none tells it.
  size_t (*unit_size)(const unsigned char* bytes, size_t size) = nullptr;
  // A decoder that may share a unit's work among up to `threads` threads (the run's
  // workers); formats whose units cannot be split ignore it.
  std::unique_ptr<UnitDecoder> (*decoder)(unsigned threads) = nullptr;
  std::unique_ptr<UnitEncoder> (*encoder)() = nullptr;
  // Why files of this format are refused, for a format told only to be refused.
  std::string_view refusal = {};
};

// Every format, in compressed_formats.cpp.
std::span<const CompressedFormat* const> compressed_formats();
// The format a file starting with `first` is in; null for plain text.
const CompressedFormat* format_of_file(const unsigned char* first, size_t size);
// The format an output named `name` is written in, its suffix matched in any case (names
// are case-insensitive on Windows); null for plain text.
const CompressedFormat* format_of_name(std::string_view name);
// The most bytes any format needs to be told.
size_t detect_size();

// Each format's description, in its own file.
const CompressedFormat& gzip_format();
const CompressedFormat& zstd_format();
const CompressedFormat& bzip2_format();
const CompressedFormat& xz_format();
const CompressedFormat& legacy_lzma_format();

}  // namespace relabel
