// The blocks of a bzip2 stream decoded side by side. Every block begins with a 48-bit
// magic at any bit offset and decodes without the others, so the stream is cut at each
// magic found and each piece is decoded on a thread as a stream of one block (the
// stream's header, the block, an end whose CRC is the block's); the block CRCs are
// combined into the stream's as the format defines, and the text is handed out in order.
// A piece that does not decode (damage, or a magic that was only data inside a block) is
// joined to the pieces after it until it decodes, or until it is longer than any block
// can be: then it is damage.
#include "codecs/bzip2_blocks.h"

#include "platform/compiler.h"  // first: bzlib.h brings in <windows.h> on Windows
#include <bzlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "codecs/bit_string.h"
#include "codecs/decoder_threads.h"
#include "platform/platform.h"

namespace relabel {

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
constexpr unsigned kMagicBits = 48;
constexpr unsigned kCrcBits = 32;
constexpr uint64_t kHeaderBits = 32;  // "BZh" and the block size, '1' to '9'
constexpr uint64_t kMagicMask = (uint64_t{1} << kMagicBits) - 1;

// A piece's text decoded ahead is held at most this far beyond what was handed out; the
// first piece is never held back.
constexpr size_t kTextHeld = size_t{2} << 20;
constexpr size_t kDecodeStep = size_t{256} << 10;
constexpr size_t kJoinedStep = size_t{64} << 10;
// What a thread takes (libbz2's state: 4 bytes per byte of a 900 kB block, and its step
// buffer), and a piece in flight at worst (its bits twice, its text held).
constexpr uint64_t kPerThread = uint64_t{4} << 20;
constexpr uint64_t kPerPiece = uint64_t{7} << 20;

// The longest a block of `level` (its size in 100 kB) can be: each of its at most
// level * 100,000 symbols in at most 20 bits, and its tables.
uint64_t longest_block_bits(unsigned level) { return uint64_t{level} * 100000 * 20 + 200000; }

uint32_t combined(uint32_t stream_crc, uint32_t block_crc) { return (stream_crc << 1 | stream_crc >> 31) ^ block_crc; }

// Which magic may end at which offset in the last byte read, by the 16 bits every such
// magic covers (bits 16 to 31 counted back from the last): bit 8 * kind + offset.
struct MagicTable {
  std::array<uint16_t, 65536> candidates{};
  MagicTable() {
    const uint64_t magics[2] = {kBlockMagic, kEndMagic};
    for (unsigned kind = 0; kind < 2; ++kind)
      for (unsigned offset = 0; offset < 8; ++offset)
        candidates[(magics[kind] >> (16 - offset)) & 0xffff] |= static_cast<uint16_t>(1u << (8 * kind + offset));
  }
};

const MagicTable& magic_table() {
  static const MagicTable table;
  return table;
}

// A piece: the stream's header, then a block's bits from its magic on.
uint32_t block_crc(const BitString& piece) {
  if (piece.size() < kHeaderBits + kMagicBits + kCrcBits) return 0;  // cut by a magic in its CRC: no block
  return static_cast<uint32_t>(piece.read(kHeaderBits + kMagicBits, kCrcBits));
}

// Decodes the first `size` bytes of `stream` with libbz2, its text given to `take` step
// by step (which returns false to stop). Returns libbz2's last status: BZ_OK when the
// bytes ended before the stream did.
template <typename Take>
int decode_stream(const BitString& stream, size_t size, Take&& take) {
  bz_stream state{};
  if (BZ2_bzDecompressInit(&state, 0, 0) != BZ_OK) return BZ_MEM_ERROR;
  state.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(stream.data()));
  state.avail_in = static_cast<unsigned>(size);
  std::vector<char> out(kDecodeStep);
  int status;
  do {
    state.next_out = out.data();
    state.avail_out = static_cast<unsigned>(out.size());
    status = BZ2_bzDecompress(&state);
    const size_t produced = out.size() - state.avail_out;
    if (produced > 0 && !take(out.data(), produced)) break;
    if (status == BZ_OK && produced == 0 && state.avail_in == 0) break;  // the bytes ended
  } while (status == BZ_OK);
  BZ2_bzDecompressEnd(&state);
  return status;
}

// A piece decoded as a stream of one block, closed by an end whose CRC is its block's.
template <typename Take>
int decode_piece(const BitString& piece, Take&& take) {
  BitString stream = piece;
  stream.append(kEndMagic, kMagicBits);
  stream.append(block_crc(piece), kCrcBits);
  return decode_stream(stream, stream.byte_size(), take);
}

enum class PieceState {
  decoding,
  whole,          // decoded, its CRC held
  failed,         // did not decode as one block
  out_of_memory,
  cut,            // the file's last piece, cut short: its text, then the cut
  damaged,        // the file's last piece: its text, then damage
};

struct Piece {
  BitString bits;  // never changed once the piece is handed to a thread
  uint32_t crc = 0;
  PieceState state = PieceState::decoding;
  bool cancelled = false;
  bool handed_out = false;  // some of its text was
  std::string text;
  size_t text_pos = 0;
};

class BlockDecoder final : public UnitDecoder {
 public:
  BlockDecoder(unsigned threads, Bzip2TestCuts cuts) : cuts_(cuts) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // a process limit: the threads started are enough
      }
    }
    max_in_flight_ = threads_.size() + 1;
  }

  ~BlockDecoder() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      cancel_all();
    }
    work_cv_.notify_all();
    held_cv_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    end_joined_check();
  }

  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  bool has_threads() const { return !threads_.empty(); }

  void start_unit() override {
    {
      std::lock_guard lock(mutex_);
      cancel_all();  // what is left of a unit given up at a fault
    }
    held_cv_.notify_all();
    end_joined_check();
    open_.clear();
    open_start_ = kHeaderBits;
    search_from_ = kHeaderBits;
    next_extra_cut_ = cuts_.every ? kHeaderBits + 1 + cuts_.every : UINT64_MAX;
    window_ = 0;
    read_bits_ = 0;
    level_ = 0;
    block_open_ = ending_ = paused_ = too_long_ = merging_ = false;
    merge_end_at_ = 0;
    end_at_ = 0;
    stream_crc_ = 0;
    merged_.clear();
    merge_queue_.clear();
    fault_ = CodecFault::none;
  }

  DecodeStep decode(const unsigned char* in, size_t in_size, char* out, size_t out_size) override {
    return advance(in, in_size, out, out_size, false);
  }

  DecodeStep drain(char* out, size_t out_size) override { return advance(nullptr, 0, out, out_size, true); }

  // Past the stream's end, or a piece no block can be, nothing more is read.
  bool needs_input() const override { return !paused_ && !too_long_; }

 private:
  struct Magic {
    bool found = false;
    bool end = false;
    uint64_t at = 0;  // its first bit, counted from the stream's first
  };

  // Reads pieces from `in` while more may be in flight, then hands out text of the first
  // piece, or waits for it.
  DecodeStep advance(const unsigned char* in, size_t in_size, char* out, size_t out_size, bool input_ended) {
    DecodeStep step;
    for (;;) {
      read_pieces(in, in_size, step);
      if (fault_ != CodecFault::none) {
        step.fault = fault_;
        return step;
      }
      std::unique_lock lock(mutex_);
      if (!jobs_.empty()) {
        if (serve_first_piece(lock, step, out, out_size, in_size, input_ended)) return step;
        continue;
      }
      lock.unlock();
      if (!past_the_last_piece(step, input_ended)) return step;
    }
  }

  // Cuts what `in` holds, from step.used on, into pieces while more may be in flight.
  void read_pieces(const unsigned char* in, size_t in_size, DecodeStep& step) {
    while (fault_ == CodecFault::none && step.used < in_size && !paused_ && !too_long_ &&
           (merging_ || in_flight() < max_in_flight_)) {
      Magic magic;
      step.used += scan(in + step.used, in_size - step.used, magic);
      if (magic.found) {
        if (cuts_.before_each_magic && block_open_ && magic.at > open_start_ + cuts_.before_each_magic)
          on_magic({true, false, magic.at - cuts_.before_each_magic});
        on_magic(magic);
      }
      if (merging_) check_what_is_joined();
      if (block_open_ && open_.size() > kHeaderBits + longest_block_bits(level_) + kMagicBits) {
        // No block is that long: the piece is damage, found once the pieces before it
        // are handed out.
        too_long_ = true;
        emit(std::move(open_));
        block_open_ = false;
      }
    }
  }

  // Hands out text of the first piece in flight, or settles it (whole, cut, damaged, or
  // to be joined to the next), or waits for it. True when `step` is to be returned.
  bool serve_first_piece(std::unique_lock<std::mutex>& lock, DecodeStep& step, char* out, size_t out_size,
                         size_t in_size, bool input_ended) {
    Piece& head = *jobs_.front();
    // A piece's text is handed out once its CRC held, or once it holds more than is
    // held back (a block of long runs): a piece that did not decode is joined to the
    // next, and what it gave cannot be taken back.
    const bool told =
        head.state == PieceState::decoding ? head.text.size() > kTextHeld : head.state != PieceState::failed;
    if (head.text_pos < head.text.size() && told) {
      step.produced = std::min(out_size, head.text.size() - head.text_pos);
      std::memcpy(out, head.text.data() + head.text_pos, step.produced);
      head.text_pos += step.produced;
      head.handed_out = true;
      if (head.text_pos == head.text.size()) {
        head.text.clear();
        head.text_pos = 0;
      }
      return true;
    }
    switch (head.state) {
      case PieceState::decoding:
        // More of the file first, to keep the threads busy, unless it has ended or
        // no more of it is read (past the stream's end is the next unit's).
        if (step.used == in_size && !input_ended && !paused_ && !too_long_) return true;
        text_cv_.wait(lock);
        return false;
      case PieceState::whole:
        stream_crc_ = combined(stream_crc_, head.crc);
        jobs_.pop_front();
        held_cv_.notify_all();
        return false;
      case PieceState::out_of_memory:
        throw std::bad_alloc();
      case PieceState::cut:
        jobs_.pop_front();
        return true;  // nothing more: the caller reports the cut
      case PieceState::damaged:
        fault_ = CodecFault::bad_data;
        return false;
      case PieceState::failed:
        if (head.handed_out) {  // its text cannot be taken back: damage
          fault_ = CodecFault::bad_data;
          return false;
        }
        start_merge();
        lock.unlock();
        try_merge();
        return false;
    }
    return false;
  }

  // No piece is in flight: the pieces joined, the stream's end, or the file's. False when
  // `step` is to be returned (more of the file is needed, or the unit ended).
  bool past_the_last_piece(DecodeStep& step, bool input_ended) {
    if (merging_) {
      if (too_long_) {
        fault_ = CodecFault::bad_data;
      } else if (input_ended && merge_end_at_ && read_bits_ <= merge_end_at_ + kMagicBits + kCrcBits + 7) {
        fault_ = CodecFault::bad_data;  // the file ends with the stream, whose last blocks do not decode
      } else if (input_ended) {  // the pieces joined run to where the file is cut
        for (const BitString& bits : merge_queue_) merged_.append_from(bits, kHeaderBits);
        if (block_open_) merged_.append_from(open_, kHeaderBits);
        merge_queue_.clear();
        merging_ = block_open_ = false;
        end_joined_check();
        end_with_open_piece(merged_);
      } else {
        return false;
      }
      return true;
    }
    if (paused_) {  // the stream's end, every block before it whole
      if (static_cast<uint32_t>(open_.read(kHeaderBits + kMagicBits, kCrcBits)) != stream_crc_) {
        fault_ = CodecFault::bad_data;
        return true;
      }
      step.unit_end = true;
      return false;
    }
    if (input_ended && block_open_) {
      block_open_ = false;
      end_with_open_piece(open_);
      return true;
    }
    return false;  // more of the file is needed
  }

  size_t in_flight() const { return jobs_.size(); }

  // Reads bytes of `in` into the open piece, up to the first that completes a magic (told
  // in `magic`), or to the end of the stream's CRC (then pauses), or to the end of `in`.
  size_t scan(const unsigned char* in, size_t size, Magic& magic) {
    const std::array<uint16_t, 65536>& candidates = magic_table().candidates;
    size_t i = 0;
    while (i < size) {
      window_ = window_ << 8 | in[i++];
      read_bits_ += 8;
      if (ending_) {
        if (read_bits_ >= end_at_ + kMagicBits + kCrcBits) {
          paused_ = true;
          break;
        }
        continue;
      }
      if (const uint16_t found = candidates[(window_ >> 16) & 0xffff]; found && find_magic(found, magic)) break;
      if (read_bits_ >= next_extra_cut_ && read_bits_ - next_extra_cut_ >= kMagicBits) {
        magic = {true, ++extra_cuts_ % 3 == 0, next_extra_cut_};  // every third as an end
        break;
      }
    }
    open_.append_bytes(in, i);
    if (joined_open_) joined_.append_bytes(in, i);
    if (level_ == 0 && open_.byte_size() >= 4) level_ = static_cast<unsigned>(open_.data()[3] - '0');
    return i;
  }

  bool find_magic(uint16_t found, Magic& magic) const {
    for (unsigned offset = 8; offset-- > 0;) {  // the earliest first
      if (read_bits_ < kMagicBits + offset) continue;
      const uint64_t at = read_bits_ - kMagicBits - offset;
      if (at < search_from_) continue;
      for (unsigned kind = 0; kind < 2; ++kind) {
        if (((found >> (8 * kind + offset)) & 1) &&
            ((window_ >> offset) & kMagicMask) == (kind == 0 ? kBlockMagic : kEndMagic)) {
          magic = {true, kind == 1, at};
          return true;
        }
      }
    }
    return false;
  }

  // A magic ends the open piece and opens the next; an end's CRC is read before the
  // stream is taken to end there.
  void on_magic(const Magic& magic) {
    const uint64_t cut = kHeaderBits + (magic.at - open_start_);
    BitString next;
    next.append_bytes(open_.data(), kHeaderBits / 8);
    next.append_from(open_, cut);
    BitString piece = std::move(open_);
    open_ = std::move(next);
    if (block_open_) {
      piece.truncate(cut);
      emit(std::move(piece));
    }
    open_start_ = magic.at;
    // A magic that is data may lie anywhere, even over the first bits of a real one: the
    // search goes on from the next bit.
    search_from_ = magic.at + 1;
    if (cuts_.every) next_extra_cut_ = search_from_ + cuts_.every;
    // While pieces are joined after one that did not decode, an end may be data too.
    block_open_ = !magic.end || merging_;
    if (magic.end && merging_) merge_end_at_ = magic.at;
    if (magic.end && !merging_) {
      ending_ = true;
      end_at_ = magic.at;
    }
  }

  void emit(BitString bits) {
    if (merging_) {
      merge_queue_.push_back(std::move(bits));
      try_merge();
      return;
    }
    auto piece = std::make_shared<Piece>();
    piece->crc = block_crc(bits);
    piece->bits = std::move(bits);
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(piece);
      queue_.push_back(std::move(piece));
    }
    work_cv_.notify_one();
  }

  // The first piece did not decode: it and every piece after it are joined, one by one,
  // on this thread. Under the lock.
  void start_merge() {
    merged_ = jobs_.front()->bits;
    jobs_.pop_front();
    for (const std::shared_ptr<Piece>& piece : jobs_) merge_queue_.push_back(piece->bits);
    cancel_all();
    held_cv_.notify_all();
    merging_ = true;
  }

  void try_merge() {
    while (merging_ && !merge_queue_.empty()) {
      merged_.append_from(merge_queue_.front(), kHeaderBits);
      merge_queue_.pop_front();
      if (merged_.size() > kHeaderBits + longest_block_bits(level_)) {
        fault_ = CodecFault::bad_data;
        return;
      }
      auto piece = std::make_shared<Piece>();
      const int status = decode_piece(merged_, [&](const char* text, size_t size) {
        piece->text.append(text, size);
        return true;
      });
      if (status == BZ_MEM_ERROR) throw std::bad_alloc();
      if (status != BZ_STREAM_END) continue;
      piece->crc = block_crc(merged_);
      piece->state = PieceState::whole;
      merging_ = false;
      merge_end_at_ = 0;
      merged_.clear();
      end_joined_check();
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(piece));
      }
      std::deque<BitString> rest = std::move(merge_queue_);
      merge_queue_.clear();
      for (BitString& bits : rest) emit(std::move(bits));
    }
    if (merging_ && (ending_ || paused_)) {  // the end found is data inside the block: read on
      ending_ = paused_ = false;
      block_open_ = true;
      merge_end_at_ = end_at_;
    }
    if (merging_) check_what_is_joined();
  }

  // The pieces joined and the bits read after them start where a block does and do not
  // decode as one block so far. Decoded as far as they go, as a decoder reading the
  // stream in one piece reads them (fed as they are read), they show damage where that
  // decoder would find it, without waiting for more of the file.
  void check_what_is_joined() {
    if (fault_ != CodecFault::none) return;
    if (!joined_open_) {
      joined_ = merged_;
      for (const BitString& bits : merge_queue_) joined_.append_from(bits, kHeaderBits);
      if (open_.size() > kHeaderBits) joined_.append_from(open_, kHeaderBits);
      joined_fed_ = 0;
      joined_stream_ = bz_stream{};
      if (BZ2_bzDecompressInit(&joined_stream_, 0, 0) != BZ_OK) throw std::bad_alloc();
      joined_open_ = true;
    }
    const size_t whole = joined_.size() / 8;
    joined_stream_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(joined_.data())) + joined_fed_;
    joined_stream_.avail_in = static_cast<unsigned>(whole - joined_fed_);
    if (!joined_text_) joined_text_ = std::make_unique_for_overwrite<char[]>(kJoinedStep);
    for (;;) {
      joined_stream_.next_out = joined_text_.get();  // the text is not needed: only whether it decodes
      joined_stream_.avail_out = static_cast<unsigned>(kJoinedStep);
      const int status = BZ2_bzDecompress(&joined_stream_);
      if (status == BZ_MEM_ERROR) throw std::bad_alloc();
      if (status != BZ_OK) {
        fault_ = CodecFault::bad_data;
        break;
      }
      if (joined_stream_.avail_in == 0 && joined_stream_.avail_out != 0) break;
    }
    joined_fed_ = whole - joined_stream_.avail_in;
  }

  void end_joined_check() {
    if (joined_open_) BZ2_bzDecompressEnd(&joined_stream_);
    joined_open_ = false;
    joined_.clear();
  }

  // The file ended inside a block: decoded as far as its whole bytes go, it gives its
  // text and then damage, or its text and then the cut, as the stream read in one piece
  // would (but for damage in the last bits of a cut file, told as the cut).
  void end_with_open_piece(const BitString& bits) {
    auto piece = std::make_shared<Piece>();
    const int status = decode_stream(bits, bits.size() / 8, [&](const char* text, size_t size) {
      piece->text.append(text, size);
      return true;
    });
    if (status == BZ_MEM_ERROR) throw std::bad_alloc();
    piece->state = status == BZ_OK ? PieceState::cut : PieceState::damaged;
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(piece));
  }

  // Under the lock.
  void cancel_all() {
    for (const std::shared_ptr<Piece>& piece : jobs_) piece->cancelled = true;
    jobs_.clear();
    queue_.clear();
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      std::shared_ptr<Piece> piece = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const int status = decode_piece(piece->bits, [&](const char* text, size_t size) { return take(*piece, text, size); });
      lock.lock();
      if (piece->cancelled) continue;
      piece->state = status == BZ_STREAM_END  ? PieceState::whole
                     : status == BZ_MEM_ERROR ? PieceState::out_of_memory
                                              : PieceState::failed;
      text_cv_.notify_all();
    }
  }

  // A thread's text for `piece`; it waits while the piece is not the first and holds
  // enough. False once the piece is not wanted.
  bool take(Piece& piece, const char* text, size_t size) {
    std::unique_lock lock(mutex_);
    if (piece.cancelled || stopping_) return false;
    piece.text.append(text, size);
    text_cv_.notify_all();
    held_cv_.wait(lock, [&] {
      return piece.cancelled || stopping_ || jobs_.front().get() == &piece ||
             piece.text.size() - piece.text_pos <= kTextHeld;
    });
    return !piece.cancelled && !stopping_;
  }

  const Bzip2TestCuts cuts_;
  std::vector<std::thread> threads_;
  size_t max_in_flight_ = 1;

  // Shared with the threads, under mutex_.
  std::mutex mutex_;
  std::condition_variable work_cv_;  // a piece to decode, or stopping
  std::condition_variable text_cv_;  // text or a state for the first piece
  std::condition_variable held_cv_;  // a held piece may go on
  std::deque<std::shared_ptr<Piece>> jobs_;   // in file order, from the next to hand out
  std::deque<std::shared_ptr<Piece>> queue_;  // not yet taken by a thread
  bool stopping_ = false;

  // The reader's own.
  BitString open_;  // the stream's header, then the bits from the last magic on
  uint64_t open_start_ = kHeaderBits;  // the bit where they start in the stream
  uint64_t search_from_ = kHeaderBits;  // the next magic starts here or later
  uint64_t next_extra_cut_ = UINT64_MAX;
  uint64_t extra_cuts_ = 0;
  uint64_t window_ = 0;     // the last 64 bits read
  uint64_t read_bits_ = 0;  // of the stream, its header included
  unsigned level_ = 0;
  bool block_open_ = false;  // open_ holds a block, to be emitted at the next magic
  bool ending_ = false;      // open_ holds the stream's end magic: its CRC is read
  uint64_t end_at_ = 0;
  bool paused_ = false;    // the end and its CRC read: nothing more is
  bool too_long_ = false;  // a piece longer than any block: nothing more is read
  uint32_t stream_crc_ = 0;  // the CRCs of the blocks handed out, combined
  bool merging_ = false;
  uint64_t merge_end_at_ = 0;  // the last end magic among the pieces joined, if any
  BitString merged_;
  std::deque<BitString> merge_queue_;
  // The bits from the first piece joined on, and a decoder fed with them as they come.
  BitString joined_;
  size_t joined_fed_ = 0;
  bz_stream joined_stream_{};
  bool joined_open_ = false;
  std::unique_ptr<char[]> joined_text_;
  CodecFault fault_ = CodecFault::none;
};

}  // namespace

std::unique_ptr<UnitDecoder> bzip2_block_decoder(unsigned threads, Bzip2TestCuts cuts) {
  const uint64_t usable = platform::usable_memory();
  const uint64_t budget = side_by_side_memory(usable);
  const uint64_t by_memory = budget > kPerPiece ? (budget - kPerPiece) / (kPerThread + kPerPiece) : 0;
  threads = static_cast<unsigned>(std::min<uint64_t>({threads, by_memory, threads_that_fit(threads, usable)}));
  if (threads == 0) return nullptr;
  auto decoder = std::make_unique<BlockDecoder>(threads, cuts);
  if (!decoder->has_threads()) return nullptr;
  return decoder;
}

}  // namespace relabel
