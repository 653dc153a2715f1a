// How an output holds its text: as it is (plain), or as units of a compressed format, one
// per piece of text, which the format's readers take as one stream. Chosen once by the
// output's name; every piece of text an output gets goes through its encoder, so no
// caller tells plain text apart. Used by the run (the edge list's first line) and the
// edge phase (each chunk's lines and rows).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "codecs/compressed_format.h"

namespace relabel {

class PieceEncoder {
 public:
  virtual ~PieceEncoder() = default;
  // The bytes that stand for `text` in the file: the text itself, or one unit holding
  // it, made in `room` (whose earlier content is lost). An empty text gives what a file
  // of no text holds: nothing, or one empty unit (an empty file is no compressed file).
  virtual std::string_view encode(std::string_view text, std::vector<char>& room) = 0;
};

class OutputEncoding {
 public:
  explicit OutputEncoding(const CompressedFormat* format) : format_(format) {}
  std::string_view name() const { return format_ ? format_->name : "plain"; }
  // Whether the output's bytes follow where its text is cut into pieces (a compressed
  // format's units), and not only the text (plain text, whose pieces simply follow
  // each other).
  bool bytes_follow_pieces() const { return format_ != nullptr; }
  // A new encoder, for one worker.
  std::unique_ptr<PieceEncoder> encoder() const;

 private:
  const CompressedFormat* format_;  // null: plain text
};

// The encoding of an output named `name`: the compressed format its suffix names, in any
// case, or plain. Fails, naming the output, for a format this build cannot write.
const OutputEncoding& encoding_of_output(std::string_view name);

}  // namespace relabel
