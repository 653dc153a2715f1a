// Decoding unit after unit, holding back what must be checked first, and placing faults
// where they lie in the text.
#include "compressed_input.h"

#include <algorithm>
#include <cstring>

#include "failure.h"

namespace relabel {

namespace {

constexpr size_t kPackedSize = size_t{1} << 18;
constexpr size_t kTextSize = size_t{1} << 18;

}  // namespace

CompressedInput::CompressedInput(const CompressedFormat& format, std::string name, FileRead read_file,
                                 const unsigned char* first, size_t first_size)
    : format_(format),
      name_(std::move(name)),
      read_file_(std::move(read_file)),
      decoder_(format.decoder()),
      packed_(std::make_unique_for_overwrite<unsigned char[]>(std::max(kPackedSize, first_size))),
      text_(std::make_unique_for_overwrite<char[]>(kTextSize)) {
  std::memcpy(packed_.get(), first, first_size);
  packed_end_ = first_size;
}

void CompressedInput::fail_now() const { fail(name_, fault_); }

std::string CompressedInput::truncation() const {
  return "truncated " + std::string(format_.name) + " data: the file ends inside " + std::string(format_.unit) + " " +
         std::to_string(units_);
}

// Makes at least `at_least` compressed bytes available, unless the file ends first. The
// buffer is filled to the brim each time, so that the decoder sees the same pieces
// however the file's reads come (a pipe's differ from run to run): where it notices
// damage then depends on the file alone.
bool CompressedInput::fill_packed(size_t at_least) {
  at_least = std::min(at_least, kPackedSize);
  if (packed_end_ - packed_pos_ >= at_least) return true;
  std::memmove(packed_.get(), packed_.get() + packed_pos_, packed_end_ - packed_pos_);
  packed_end_ -= packed_pos_;
  packed_pos_ = 0;
  while (packed_end_ < kPackedSize && !file_ended_) {
    size_t n = read_file_(packed_.get() + packed_end_, kPackedSize - packed_end_);
    if (n == 0) file_ended_ = true;
    packed_end_ += n;
  }
  return packed_end_ >= at_least;
}

// A fault inside a unit lies at the byte held back: the reader never gets it, so a
// reader that needs the whole unit meets the fault, and a unit is never taken as whole
// unless its checks say so.
void CompressedInput::fault_in_unit(std::string message) {
  fault_ = std::move(message);
  if (text_end_ > 0) --text_end_;
}

void CompressedInput::fault_in_unit(CodecFault fault) {
  std::string what = fault == CodecFault::bad_header ? "bad header"
                     : fault == CodecFault::bad_check ? std::string(format_.bad_check)
                                                      : std::string(format_.bad_data);
  fault_in_unit("corrupt " + std::string(format_.name) + " data: " + what + " in " + std::string(format_.unit) + " " +
                std::to_string(units_));
}

size_t CompressedInput::read(char* out, size_t size) {
  if (text_pos_ + held_ == text_end_) decode_more();
  size_t n = std::min(size, text_end_ - held_ - text_pos_);
  std::memcpy(out, text_.get() + text_pos_, n);
  text_pos_ += n;
  return n;
}

// Decodes until some text can be handed out, the file ends cleanly (nothing to hand
// out), or a fault is reached (thrown when no text before it is left).
void CompressedInput::decode_more() {
  const size_t kept = text_end_ - text_pos_;  // the held-back byte
  std::memmove(text_.get(), text_.get() + text_pos_, kept);
  text_pos_ = 0;
  text_end_ = kept;
  held_ = 0;
  for (;;) {
    if (!fault_.empty()) {
      if (text_end_ > 0) return;  // the text before the fault goes first
      fail_now();
    }
    if (!in_unit_) {
      if (text_end_ > 0) return;  // a whole unit: nothing is held back
      fill_packed(std::max(format_.header_room, format_.detect_size));
      const size_t available = packed_end_ - packed_pos_;
      if (available == 0) return;  // the end of the last unit is the end
      const unsigned char* start = packed_.get() + packed_pos_;
      if (format_.padding) {
        if (const size_t padding = format_.padding(start, available)) {
          packed_pos_ += padding;
          continue;
        }
      }
      const UnitStart begins = format_.starts_unit(start, available);
      if (begins == UnitStart::no) {
        fault_ = "corrupt " + std::string(format_.name) + " data: what follows " + std::string(format_.unit) + " " +
                 std::to_string(units_) + " is not " + std::string(format_.name) + " data";
        continue;
      }
      ++units_;
      if (begins == UnitStart::too_short) {
        fault_ = truncation();
        continue;
      }
      decoder_->start_unit();
      in_unit_ = true;
      if (format_.check_header) {
        if (CodecFault fault = format_.check_header(start, available); fault != CodecFault::none) {
          fault_in_unit(fault);
          continue;
        }
      }
    }
    if (packed_pos_ == packed_end_ && !fill_packed(1)) {
      fault_in_unit(truncation());
      continue;
    }
    DecodeStep step =
        decoder_->decode(packed_.get() + packed_pos_, packed_end_ - packed_pos_, text_.get() + text_end_, kTextSize - text_end_);
    packed_pos_ += step.used;
    text_end_ += step.produced;
    const bool stalled = step.used == 0 && step.produced == 0;
    if (step.fault != CodecFault::none) {
      fault_in_unit(step.fault);
    } else if (step.unit_end) {
      in_unit_ = false;
    } else if (text_end_ >= 2) {
      held_ = 1;
      return;
    } else if (stalled) {
      // The decoder needs more of the unit at once than it was given.
      if (packed_end_ - packed_pos_ == kPackedSize)
        fault_in_unit(CodecFault::bad_header);
      else if (!fill_packed(packed_end_ - packed_pos_ + 1))
        fault_in_unit(truncation());
    }
  }
}

}  // namespace relabel
