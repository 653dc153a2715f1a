// Plain text as an encoding like the compressed formats, and the choice by name.
#include "codecs/output_encoding.h"

#include <algorithm>
#include <string>

#include "failure.h"

namespace relabel {

namespace {

class PlainTextEncoder final : public PieceEncoder {
 public:
  std::string_view encode(std::string_view text, std::vector<char>&) override { return text; }
};

// A compressed format's units, made in the room given.
class Units final : public PieceEncoder {
 public:
  explicit Units(const CompressedFormat& format) : encoder_(format.encoder()) {}
  std::string_view encode(std::string_view text, std::vector<char>& room) override {
    room.clear();
    // Never a null pointer, even for no text: some libraries refuse one.
    encoder_->encode(text.empty() ? "" : text.data(), text.size(), room);
    return {room.data(), room.size()};
  }

 private:
  std::unique_ptr<UnitEncoder> encoder_;
};

}  // namespace

std::unique_ptr<PieceEncoder> OutputEncoding::encoder() const {
  if (!format_) return std::make_unique<PlainTextEncoder>();
  return std::make_unique<Units>(*format_);
}

const OutputEncoding& encoding_of_output(std::string_view name) {
  static const OutputEncoding plain(nullptr);
  static const std::vector<OutputEncoding> formats = [] {
    std::vector<OutputEncoding> all;
    for (const CompressedFormat* format : compressed_formats()) all.emplace_back(format);
    return all;
  }();
  const CompressedFormat* format = format_of_name(name);
  if (!format) return plain;
  if (!format->encoder) {
    const std::string format_name(format->name);
    fail(name, "cannot write " + format_name + " data: this build has no " + format_name + " library");
  }
  const auto list = compressed_formats();
  return formats[static_cast<size_t>(std::find(list.begin(), list.end(), format) - list.begin())];
}

}  // namespace relabel
