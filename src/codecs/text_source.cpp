// Plain text as a source like the compressed formats, and the choice by the first bytes.
#include "codecs/text_source.h"

#include <algorithm>
#include <cstring>

#include "codecs/compressed_format.h"
#include "codecs/compressed_input.h"
#include "failure.h"

namespace relabel {

namespace {

class PlainText final : public TextSource {
 public:
  PlainText(FileRead read_file, const unsigned char* first, size_t first_size)
      : read_file_(std::move(read_file)), first_(reinterpret_cast<const char*>(first), first_size) {}

  size_t read(char* out, size_t size) override {
    if (first_pos_ < first_.size()) {
      const size_t n = std::min(size, first_.size() - first_pos_);
      std::memcpy(out, first_.data() + first_pos_, n);
      first_pos_ += n;
      return n;
    }
    return read_file_(reinterpret_cast<unsigned char*>(out), size);
  }
  void check_unit_holding(uint64_t) override {}
  bool bounded_by_file_size() const override { return true; }
  std::string unchecked_unit(uint64_t) const override { return {}; }

 private:
  FileRead read_file_;
  std::string first_;  // the bytes that told the file plain, handed out first
  size_t first_pos_ = 0;
};

}  // namespace

size_t bytes_that_tell_the_format() { return detect_size(); }

std::unique_ptr<TextSource> open_text_source(const std::string& name, TextSource::FileRead read_file,
                                             const unsigned char* first, size_t first_size) {
  const CompressedFormat* format = format_of_file(first, first_size);
  if (!format) return std::make_unique<PlainText>(std::move(read_file), first, first_size);
  const std::string format_name(format->name);
  if (!format->refusal.empty()) fail(name, "cannot read " + format_name + " data: " + std::string(format->refusal));
  if (!format->decoder) fail(name, "cannot read " + format_name + " data: this build has no " + format_name + " library");
  return std::make_unique<CompressedInput>(*format, name, std::move(read_file), first, first_size);
}

}  // namespace relabel
