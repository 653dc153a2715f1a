// A chunk: one stretch of the body, the edge phase's unit of work. Each of its tasks may
// run on a different worker; it holds its text (ending on whitespace, so no token is
// split between chunks), the ids scanned from it, their dense ids and the ids it met
// first. Its edge lines and table rows go to the output pieces of its pipeline slot
// (chunk_output.h).
// Used by every task of the edge phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/compiler.h"
#include "text/token_scanner.h"

namespace relabel {

// Text with the room the scanner reads past its end: an end mark, then kScanPadding
// bytes, zeroed with the mark so that those reads never see undefined bytes. The storage
// itself is left as it comes: zeroing it would touch every page of every slot at the
// start, most of a small file's run.
class ScanText {
 public:
  static constexpr size_t kPadding = 1 + kScanPadding;
  // Non-whitespace byte placed right after the text, so the scanner needs no bounds checks.
  static constexpr char kEndMark = 'x';

  explicit ScanText(size_t capacity)
      : capacity_(capacity), bytes_(std::make_unique_for_overwrite<char[]>(capacity + kPadding)) {}

  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  size_t capacity() const { return capacity_; }
  // Marks the end of `size` bytes of text for the scanner.
  void mark_end(size_t size) {
    bytes_[size] = kEndMark;
    std::memset(&bytes_[size + 1], 0, kScanPadding);
  }

 private:
  size_t capacity_;
  std::unique_ptr<char[]> bytes_;
};

// Bytes of a long token kept for its message: more than a message shows, so that it
// still shows as cut.
inline constexpr size_t kLongTokenShown = 64;
// What the chunk cutter leaves at the front of a long token once it is out of range:
// a sign, if any, then this many nines, one digit more than any id has.
inline constexpr size_t kOutOfRangePlaceholder = 20;

// The tasks that write a chunk, in the order they hand it on; each writes only the
// fields under its name below (format and write only read).
enum class ChunkTask { cut, scan, assign };

struct Chunk {
  explicit Chunk(size_t text_capacity);

  // Cut (the chunk cutter, and the scheduler's numbering).
  uint64_t number = 0;  // place in the body, 0 first
  ScanText text;
  size_t text_size = 0;
  // Where the text's end lies in the input's text (one past it when the cutter added the
  // line feed that ends the input's last token). The text before it is the input's as it
  // is, back to the start of any long token shortened at its front.
  uint64_t input_end = 0;
  // A token longer than a chunk begins this chunk: its first bytes as the file has
  // them, for a message (the text holds it shortened); and, should it be out of range,
  // its sign and first significant digits once known, after how many leading zeros.
  std::string long_token_head;
  std::string long_token_digits;
  uint64_t long_token_zeros = 0;

  // Scan: ids of int32_t until the first that needs more, of int64_t from then on
  // (`wide`), in storage with room for either.
  bool wide = false;
  size_t id_count = 0;
  template <typename Id>
  Id* ids() const {
    return reinterpret_cast<Id*>(id_storage.get());
  }
  std::unique_ptr<unsigned char[]> id_storage;
  uint64_t lines = 0;  // line feeds in the text scanned
  LineTally line_tally;  // how the ids scanned fall on lines
  // A bad token stopped the scan after id_count ids: where it is and what it is.
  TokenError error = TokenError::none;
  uint64_t error_line = 0;  // line feeds before it
  std::string bad_token;
  uint64_t bad_token_zeros = 0;  // leading zeros of a long out-of-range token, not in bad_token

  // Also the scan's, side by side: the dense ids of the ids known before the chunk's turn
  // (`looked_up`, into `dense`); the others, whose positions `unknown` lists, are left
  // to the turn.
  bool looked_up = false;
  std::vector<uint32_t> unknown;

  // Assign: the first `used` ids (those the count line asks for) and their dense ids (the
  // looked-up ones' given by the scan). A pair may begin in the chunk before: then its
  // source's dense id comes along, and an unfinished last pair goes on to the next chunk.
  size_t used = 0;
  std::unique_ptr<int32_t[]> dense;
  std::optional<int32_t> leading_source;
  // The ids met for the first time in this chunk, whose dense ids follow from
  // first_new_dense: the chunk's rows of the matching table.
  int32_t first_new_dense = 0;
  std::vector<int64_t> new_ids;

  // Ownership, checked in debug builds where the scheduler hands the chunk on: `done`'s
  // fields are sealed, after the earlier tasks' seals are checked; check_seals() checks
  // them all (a reader's last step). A cut starts the chunk anew.
#if !RELABEL_DEBUG
  void hand_on(ChunkTask) {}
  void check_seals() const {}
#else
  void hand_on(ChunkTask done);
  void check_seals() const;

 private:
  uint64_t digest(ChunkTask task) const;
  uint64_t seals_[3] = {};
  int sealed_ = 0;  // how many tasks, in order, have sealed theirs
#endif
};

}  // namespace relabel
