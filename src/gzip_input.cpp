// Decompressing member after member, holding back what must be checked first, and
// placing faults where they lie in the text.
#include "gzip_input.h"

#include <algorithm>
#include <cstring>

#include "failure.h"

namespace relabel {

namespace {

constexpr size_t kPackedSize = size_t{1} << 18;
constexpr size_t kTextSize = size_t{1} << 18;

// Gzip header bytes 2 and 3: the compression method, and flag bits that must be zero.
constexpr unsigned char kDeflateMethod = 8;
constexpr unsigned char kReservedFlags = 0xe0;
constexpr size_t kHeaderRoom = size_t{64} << 10;

std::string fault_text(gzip::Fault fault, uint64_t member) {
  const std::string where = " in member " + std::to_string(member);
  switch (fault) {
    case gzip::Fault::bad_header:
      return "corrupt gzip data: bad header" + where;
    case gzip::Fault::bad_check:
      return "corrupt gzip data: CRC-32 or length mismatch" + where;
    default:
      return "corrupt gzip data: invalid compressed data" + where;
  }
}

std::string truncation_text(uint64_t member) {
  return "truncated gzip data: the file ends inside member " + std::to_string(member);
}

}  // namespace

GzipInput::GzipInput(std::string name, FileRead read_file, const unsigned char* first, size_t first_size)
    : name_(std::move(name)),
      read_file_(std::move(read_file)),
      packed_(std::make_unique_for_overwrite<unsigned char[]>(std::max(kPackedSize, first_size))),
      text_(std::make_unique_for_overwrite<char[]>(kTextSize)) {
  std::memcpy(packed_.get(), first, first_size);
  packed_end_ = first_size;
}

void GzipInput::fail_now() const { fail(name_, fault_); }

// Makes at least `at_least` compressed bytes available, unless the file ends first. The
// buffer is filled to the brim each time, so that the decoder sees the same pieces
// however the file's reads come (a pipe's differ from run to run): where it notices
// damage then depends on the file alone.
bool GzipInput::fill_packed(size_t at_least) {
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

// A fault inside a member lies at the byte held back: the reader never gets it, so a
// reader that needs the whole member meets the fault, and a member is never taken as
// whole unless its trailer says so.
void GzipInput::fault_in_member(std::string message) {
  fault_ = std::move(message);
  if (text_end_ > 0) --text_end_;
}

size_t GzipInput::read(char* out, size_t size) {
  if (text_pos_ + held_ == text_end_) decompress_more();
  size_t n = std::min(size, text_end_ - held_ - text_pos_);
  std::memcpy(out, text_.get() + text_pos_, n);
  text_pos_ += n;
  return n;
}

// Decompresses until some text can be handed out, the stream ends cleanly (nothing to
// hand out), or a fault is reached (thrown when no text before it is left).
void GzipInput::decompress_more() {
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
    if (!in_member_) {
      if (text_end_ > 0) return;  // a whole member: nothing is held back
      // The next member's header, in one piece unless it is huge: igzip checks a
      // header's CRC-16 wrongly when the header comes in two.
      fill_packed(kHeaderRoom);
      const size_t available = packed_end_ - packed_pos_;
      if (available == 0) return;  // the end of the last member is the end
      const unsigned char* header = packed_.get() + packed_pos_;
      if (header[0] != gzip::kMagic[0] || (available > 1 && header[1] != gzip::kMagic[1])) {
        fault_ = "corrupt gzip data: what follows member " + std::to_string(members_) + " is not gzip data";
        continue;
      }
      if (available < 2) {
        fault_ = truncation_text(members_ + 1);
        continue;
      }
      inflater_.start_member();
      in_member_ = true;
      ++members_;
      // Both libraries check the method; only zlib refuses the reserved flag bits, which
      // a gzip reader must: checked here, so that both builds refuse the same files.
      if (available >= 4 && (header[2] != kDeflateMethod || (header[3] & kReservedFlags))) {
        fault_in_member(fault_text(gzip::Fault::bad_header, members_));
        continue;
      }
    }
    if (packed_pos_ == packed_end_ && !fill_packed(1)) {
      fault_in_member(truncation_text(members_));
      continue;
    }
    gzip::MemberInflater::Step step = inflater_.inflate(packed_.get() + packed_pos_, packed_end_ - packed_pos_,
                                                        text_.get() + text_end_, kTextSize - text_end_);
    packed_pos_ += step.used;
    text_end_ += step.produced;
    const bool stalled = step.used == 0 && step.produced == 0;
    if (step.fault != gzip::Fault::none) {
      fault_in_member(fault_text(step.fault, members_));
    } else if (step.member_end) {
      in_member_ = false;
    } else if (text_end_ >= 2) {
      held_ = 1;
      return;
    } else if (stalled) {
      // The inflater needs more of the member at once than it was given.
      if (packed_end_ - packed_pos_ == kPackedSize)
        fault_in_member(fault_text(gzip::Fault::bad_header, members_));
      else if (!fill_packed(packed_end_ - packed_pos_ + 1))
        fault_in_member(truncation_text(members_));
    }
  }
}

}  // namespace relabel
