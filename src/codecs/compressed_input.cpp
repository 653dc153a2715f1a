// Decoding unit after unit, holding back what must be checked first, and placing faults
// where they lie in the text.
#include "codecs/compressed_input.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "codecs/units_ahead.h"
#include "failure.h"

namespace relabel {

namespace {

// `pattern` with each @ replaced by the next of `values`. A message written as one
// pattern stays one string in the binary: concatenated, its literals are kept in 16-byte
// cuts, and one of them ("what foll") reads as a misspelling to Debian's package checks.
std::string filled(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  auto value = values.begin();
  for (const char c : pattern) {
    if (c == '@' && value != values.end())
      text += *value++;
    else
      text += c;
  }
  return text;
}

constexpr size_t kPackedSize = size_t{1} << 18;
constexpr size_t kTextSize = size_t{1} << 18;

}  // namespace

CompressedInput::CompressedInput(const CompressedFormat& format, std::string name, FileRead read_file,
                                 const unsigned char* first, size_t first_size, unsigned decoder_threads,
                                 bool reads_never_wait)
    : format_(format),
      name_(std::move(name)),
      read_file_(std::move(read_file)),
      decoder_(decoder_with_units_ahead(format, decoder_threads)),
      // Units decoded ahead must be whole among the bytes at hand: room for several.
      packed_size_(decoder_ ? kPackedBytesAhead : kPackedSize),
      reads_ahead_(decoder_ && reads_never_wait),
      packed_(std::make_unique_for_overwrite<unsigned char[]>(std::max(packed_size_, first_size))),
      text_(std::make_unique_for_overwrite<char[]>(kTextSize)) {
  if (!decoder_) decoder_ = format.decoder(decoder_threads);
  std::memcpy(packed_.get(), first, first_size);
  packed_end_ = first_size;
}

void CompressedInput::fail_now() const { fail(name_, fault_); }

std::string CompressedInput::truncation() const {
  return "truncated " + std::string(format_.name) + " data: the file ends inside " + std::string(format_.unit) + " " +
         std::to_string(units_);
}

// Makes at least `at_least` compressed bytes available, unless the file ends first. Each
// read takes what the file has, up to the buffer's room: all of it for a regular file, what
// has arrived for a pipe, so that bytes are decoded as they come. Where the libraries
// notice damage does not depend on how their input is cut (the tests hold them to it).
bool CompressedInput::fill_packed(size_t at_least) {
  at_least = std::min(at_least, packed_size_);
  if (packed_end_ - packed_pos_ >= at_least) return true;
  std::memmove(packed_.get(), packed_.get() + packed_pos_, packed_end_ - packed_pos_);
  packed_end_ -= packed_pos_;
  packed_pos_ = 0;
  while (packed_end_ < at_least && !file_ended_) {
    const size_t n = read_file_(packed_.get() + packed_end_, packed_size_ - packed_end_);
    if (n == 0) file_ended_ = true;
    packed_end_ += n;
  }
  return packed_end_ >= at_least;
}

// A fault inside a unit lies at the last byte decoded: the reader never gets it, so a
// reader that needs the whole unit meets the fault, and a unit is never taken as whole
// unless its checks say so.
void CompressedInput::fault_in_unit(std::string message) {
  fault_ = std::move(message);
  if (decoded_ > unit_start_ && text_end_ > text_pos_) {
    --text_end_;
    --decoded_;
  }
}

void CompressedInput::fault_in_unit(CodecFault fault, const std::string& reason) {
  const std::string unit = std::string(format_.unit) + " " + std::to_string(units_);
  if (fault == CodecFault::unreadable)
    return fault_in_unit("cannot read " + std::string(format_.name) + " data: " + unit + " " + reason);
  std::string what = fault == CodecFault::bad_header ? "bad header"
                     : fault == CodecFault::bad_check ? std::string(format_.bad_check)
                                                      : std::string(format_.bad_data);
  fault_in_unit("corrupt " + std::string(format_.name) + " data: " + what + " in " + unit);
}

// Text that may be handed out: all decoded, but the byte held back while a sound unit
// is open.
size_t CompressedInput::ready() const {
  const size_t decoded = text_end_ - text_pos_;
  return in_unit_ && fault_.empty() && decoded > 0 ? decoded - 1 : decoded;
}

size_t CompressedInput::read(char* out, size_t size) {
  if (ready() == 0) {
    // Room to decode into: what is left (at most the held-back byte) goes to the front.
    const size_t kept = text_end_ - text_pos_;
    std::memmove(text_.get(), text_.get() + text_pos_, kept);
    text_pos_ = 0;
    text_end_ = kept;
    while (ready() == 0) {
      if (!fault_.empty()) fail_now();  // no text before the fault is left
      if (in_unit_) {
        decode_step();
      } else if (!begin_unit()) {
        return 0;  // the end of the last unit is the end
      }
    }
  }
  const size_t n = std::min(size, ready());
  std::memcpy(out, text_.get() + text_pos_, n);
  text_pos_ += n;
  return n;
}

// Starts the next unit, or notes the fault in its place (bytes that are no unit, a file
// cut in a unit's first bytes, a header at fault). False at the clean end of the file.
bool CompressedInput::begin_unit() {
  // Units are decoded ahead only once whole among the bytes at hand; a pipe is read only
  // as far as needed, as its writer may pause after the last unit wanted.
  if (reads_ahead_ && packed_end_ - packed_pos_ < packed_size_ / 2) fill_packed(packed_size_);
  fill_packed(format_.detect_size);
  size_t available = packed_end_ - packed_pos_;
  if (available == 0) return false;
  if (format_.padding) {
    if (const size_t padding = format_.padding(packed_.get() + packed_pos_, available)) {
      packed_pos_ += padding;
      return true;
    }
  }
  const UnitStart begins = format_.starts_unit(packed_.get() + packed_pos_, available);
  if (begins == UnitStart::no) {
    const std::string unit = std::string(format_.unit) + " " + std::to_string(units_);
    fault_ = filled("corrupt @ data: what follows @ is not @ data", {format_.name, unit, format_.name});
    return true;
  }
  ++units_;
  if (begins == UnitStart::too_short) {
    fault_ = truncation();
    return true;
  }
  // The whole header in one piece, as far as the buffer holds it.
  if (format_.header_size) {
    for (size_t wanted; (wanted = format_.header_size(packed_.get() + packed_pos_, available)) > available;) {
      if (!fill_packed(wanted) && file_ended_) {
        fault_ = truncation();
        return true;
      }
      if (available == packed_end_ - packed_pos_) break;  // larger than the buffer
      available = packed_end_ - packed_pos_;
    }
  }
  decoder_->start_unit();
  in_unit_ = true;
  unit_start_ = decoded_;
  if (format_.check_header) {
    std::string reason;
    if (CodecFault fault = format_.check_header(packed_.get() + packed_pos_, available, reason);
        fault != CodecFault::none)
      fault_in_unit(fault, reason);
  }
  if (!first_unchecked_ && format_.unchecked && format_.unchecked(packed_.get() + packed_pos_, available)) {
    first_unchecked_ = units_;
    first_unchecked_start_ = unit_start_;
  }
  return true;
}

std::string CompressedInput::unchecked_unit(uint64_t used_end) const {
  if (!first_unchecked_ || first_unchecked_start_ >= used_end) return {};
  return std::string(format_.name) + " " + std::string(format_.unit) + " " + std::to_string(first_unchecked_);
}

// Decodes some of the open unit into the text's room: it ends the unit, or gives text,
// or notes a fault, or reads more of the file.
void CompressedInput::decode_step() {
  if (packed_pos_ == packed_end_ && decoder_->needs_input() && !fill_packed(1)) return file_ended_in_unit();
  const DecodeStep step = decoder_->decode(packed_.get() + packed_pos_, packed_end_ - packed_pos_,
                                           text_.get() + text_end_, kTextSize - text_end_);
  packed_pos_ += step.used;
  text_end_ += step.produced;
  decoded_ += step.produced;
  if (step.fault != CodecFault::none) return fault_in_unit(step.fault);
  if (step.unit_end) {
    in_unit_ = false;
  } else if (step.used == 0 && step.produced == 0) {
    // The decoder needs more of the unit at once than it was given.
    if (packed_end_ - packed_pos_ == packed_size_) return fault_in_unit(CodecFault::bad_header);
    if (!fill_packed(packed_end_ - packed_pos_ + 1)) file_ended_in_unit();
  }
}

// The file ends inside the open unit: what the decoder still holds comes first, then
// the cut.
void CompressedInput::file_ended_in_unit() {
  const DecodeStep step = decoder_->drain(text_.get() + text_end_, kTextSize - text_end_);
  text_end_ += step.produced;
  decoded_ += step.produced;
  if (step.fault != CodecFault::none) return fault_in_unit(step.fault);
  if (step.unit_end) {
    in_unit_ = false;
  } else if (step.produced == 0) {
    fault_in_unit(truncation());
  }
}

void CompressedInput::check_unit_holding(uint64_t offset) {
  if (offset < unit_start_ || !in_unit_) return;  // that unit ended whole, or none holds it
  while (in_unit_ && fault_.empty()) {
    text_pos_ = text_end_ = 0;  // its text is not needed: only its checks
    decode_step();
  }
  if (!fault_.empty()) fail_now();
}

}  // namespace relabel
