// Plain text as a source like the compressed formats, and the choice by the first bytes.
#include "codecs/text_source.h"

#include <algorithm>
#include <cstring>

#include "codecs/compressed_format.h"
#include "codecs/compressed_input.h"
#include "failure.h"

namespace relabel {

namespace {

class PlainTextSource final : public TextSource {
 public:
  PlainTextSource(FileRead read_file, const unsigned char* first, size_t first_size, std::string misnamed_note)
      : read_file_(std::move(read_file)),
        first_(reinterpret_cast<const char*>(first), first_size),
        misnamed_note_(std::move(misnamed_note)) {}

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
  uint64_t checked_end() const override { return UINT64_MAX; }
  std::string unchecked_unit(uint64_t) const override { return {}; }
  std::string misnamed_note() const override { return misnamed_note_; }

 private:
  FileRead read_file_;
  std::string first_;  // the bytes that told the file plain, handed out first
  size_t first_pos_ = 0;
  std::string misnamed_note_;
};

}  // namespace

size_t bytes_that_tell_the_format() { return detect_size(); }

std::unique_ptr<TextSource> open_text_source(const std::string& name, TextSource::FileRead read_file,
                                             const unsigned char* first, size_t first_size, unsigned decoder_threads,
                                             bool reads_never_wait) {
  const CompressedFormat* format = format_of_file(first, first_size);
  if (!format) {
    // A file named as compressed whose first bytes are not that format's: damaged, unless
    // it is text (a plain file may bear such a name to have compressed outputs). Bytes no
    // text holds are refused at once; text is read, and a fault in it says the name.
    std::string note;
    if (const CompressedFormat* named = format_of_name(name)) {
      note = "named " + name.substr(name.size() - named->suffix.size()) + ", but its first bytes are not " +
             std::string(named->name) + "'s: damaged?";
      auto binary = [](unsigned char c) { return (c < 0x20 && (c < '\t' || c > '\r')) || c == 0x7f; };
      if (std::any_of(first, first + first_size, binary)) fail(name, note);
      note = " (" + note + ")";
    }
    return std::make_unique<PlainTextSource>(std::move(read_file), first, first_size, std::move(note));
  }
  const std::string format_name(format->name);
  if (!format->refusal.empty()) fail(name, "cannot read " + format_name + " data: " + std::string(format->refusal));
  if (!format->decoder) fail(name, "cannot read " + format_name + " data: this build has no " + format_name + " library");
  return std::make_unique<CompressedInput>(*format, name, std::move(read_file), first, first_size, decoder_threads,
                                           reads_never_wait);
}

}  // namespace relabel
