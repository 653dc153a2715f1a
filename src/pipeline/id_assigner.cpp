// Dense-id assignment, chunk by chunk. Map slots are prefetched well ahead of use: the
// map's random reads dominate the ordered step.
#include "pipeline/id_assigner.h"

#include <algorithm>
#include <bit>
#include <string>

#include "platform/compiler.h"

#include "pipeline/chunk_scan.h"
#include "failure.h"

namespace relabel {

namespace {

// How far ahead of its use an id's map slot is prefetched; once the map is wide, also
// how far ahead its matching-table entry is (read from the slot, by then in the cache).
constexpr size_t kSlotsAhead = IdMap::kSlotsAhead;
constexpr size_t kKeyAhead = 16;
// Hashes of the ids between the two, computed once: a power of two above kSlotsAhead.
constexpr size_t kHashRing = 128;
static_assert(std::has_single_bit(kHashRing) && kHashRing > kSlotsAhead && kKeyAhead < kSlotsAhead);

// The ordered step's rule for the id at position `k`, the same in every loop: a source
// that repeats the pair before's (a list sorted by source) takes the dense id given two
// before, with no lookup; any other id the one `look_up` gives (the map's; a new id gets
// the next dense id). False, with nothing stored, at one id too many (a new dense id at
// the declared node count), or when `look_up` gives kNoPlace.
constexpr int32_t kNoPlace = -1;
template <typename Id, typename LookUp>
RELABEL_ALWAYS_INLINE inline bool take_dense_id(const Id* ids, size_t k, int32_t* dense, int32_t node_count,
                                                 LookUp&& look_up) {
  const int32_t d = repeats_two_back(ids, k) ? dense[k - 2] : look_up();
  // Known ids have dense ids below N; only a new one can reach it.
  if (static_cast<uint32_t>(d) >= static_cast<uint32_t>(node_count)) [[unlikely]]
    return false;
  dense[k] = d;
  return true;
}

}  // namespace

// The map's room is made for the ids the count line declares, unless the file is too
// small to hold that many (a tiny file may declare millions of nodes).
IdAssigner::IdAssigner(const std::string& input_name, int32_t node_count, uint64_t ids_wanted, uint64_t first_line,
                       uint64_t distinct_bound)
    : input_name_(input_name),
      node_count_(node_count),
      ids_left_(ids_wanted),
      next_line_(first_line),
      open_line_(first_line),
      map_(static_cast<size_t>(std::min<uint64_t>({uint64_t(std::max(node_count, 0)), ids_wanted,
                                                   distinct_bound ? distinct_bound : UINT64_MAX}))) {}

template <bool kWide, typename Id>
void IdAssigner::look_ahead(const Id* ids, size_t j, uint64_t* hashes) const {
  const uint64_t h = kWide ? map_.wide_hash(ids[j]) : map_.narrow_hash(static_cast<int32_t>(ids[j]));
  hashes[j & (kHashRing - 1)] = h;
  map_.prefetch_slot(h);
}

template <bool kWide, typename Id>
size_t IdAssigner::assign_ids(const Id* ids, size_t n, int32_t* dense) {
  size_t from = 0;
  if constexpr (!kWide) {
    if (map_.by_id()) {
      from = assign_by_id(ids, n, dense);
      if (from == n || map_.fits_by_id(ids[from])) return from;  // all, or one id too many
      map_.hash_all();  // the rest, from the first id that does not fit, hashed
    }
  }
  return assign_hashed<kWide>(ids, from, n, dense);
}

size_t IdAssigner::assign_by_id(const int32_t* ids, size_t n, int32_t* dense) {
  for (size_t j = 0; j < std::min(n, kSlotsAhead); ++j) map_.prefetch_by_id(ids[j]);
  for (size_t k = 0; k < n; ++k) {
    if (k + kSlotsAhead < n) map_.prefetch_by_id(ids[k + kSlotsAhead]);
    // An id that has no place in the array stops it too: the caller hashes the map.
    if (!take_dense_id(ids, k, dense, node_count_,
                       [&] { return map_.in_array_range(ids[k]) ? map_.assign_by_id(ids[k]) : kNoPlace; }))
      return k;
  }
  return n;
}

template <bool kWide, typename Id>
size_t IdAssigner::assign_hashed(const Id* ids, size_t from, size_t n, int32_t* dense) {
  // The hashes of the ids looked ahead at, each computed once.
  uint64_t hashes[kHashRing];
  for (size_t j = from; j < std::min(n, from + kSlotsAhead); ++j) look_ahead<kWide>(ids, j, hashes);
  if constexpr (kWide) {
    for (size_t j = from; j < std::min(n, from + kKeyAhead); ++j) map_.prefetch_wide_key(hashes[j & (kHashRing - 1)]);
  }
  for (size_t k = from; k < n; ++k) {
    if (k + kSlotsAhead < n) look_ahead<kWide>(ids, k + kSlotsAhead, hashes);
    if constexpr (kWide) {
      if (k + kKeyAhead < n) map_.prefetch_wide_key(hashes[(k + kKeyAhead) & (kHashRing - 1)]);
    }
    const uint64_t h = hashes[k & (kHashRing - 1)];
    // Two before is assigned by now, in this call or the one before it.
    if (!take_dense_id(ids, k, dense, node_count_, [&] {
          if constexpr (kWide) return map_.assign_wide(ids[k], h);
          return map_.assign_narrow(static_cast<int32_t>(ids[k]), static_cast<uint32_t>(h));  // narrow: every id fits
        }))
      return k;
  }
  return n;
}

void IdAssigner::look_up_known(Chunk& chunk) const {
  chunk.unknown.clear();
  chunk.looked_up = !chunk.wide && map_.find_known(chunk.ids<int32_t>(), chunk.id_count, chunk.dense.get());
  if (!chunk.looked_up) return;
  for (size_t i = 0; i < chunk.id_count; ++i)
    if (chunk.dense[i] < 0) chunk.unknown.push_back(static_cast<uint32_t>(i));
}

size_t IdAssigner::assign_unknown(const Chunk& chunk, size_t count, int32_t* dense) {
  const int32_t* ids = chunk.ids<int32_t>();
  const uint32_t* at = chunk.unknown.data();
  const size_t n = static_cast<size_t>(std::lower_bound(at, at + chunk.unknown.size(), count) - at);
  for (size_t j = 0; j < std::min(n, kSlotsAhead); ++j) map_.prefetch_narrow(ids[at[j]]);
  for (size_t k = 0; k < n; ++k) {
    if (k + kSlotsAhead < n) map_.prefetch_narrow(ids[at[k + kSlotsAhead]]);
    // Two before is assigned by now: known, or earlier in this list.
    if (!take_dense_id(ids, at[k], dense, node_count_, [&] { return map_.assign_narrow(ids[at[k]]); })) return at[k];
  }
  return count;
}

void IdAssigner::assign(Chunk& chunk) {
  map_.index_by_id_when_dense();
  const uint64_t first_line = next_line_;
  next_line_ += chunk.lines;
  const size_t known = map_.size();
  chunk.used = static_cast<size_t>(std::min<uint64_t>(ids_left_, chunk.id_count));
  ids_left_ -= chunk.used;
  size_t assigned;
  if (chunk.looked_up && !map_.wide()) {
    assigned = assign_unknown(chunk, chunk.used, chunk.dense.get());
  } else if (chunk.wide) {
    // The first chunk with an id beyond 32 bits widens the map; dense ids are given in
    // the same order either way.
    if (!map_.wide()) map_.widen();
    assigned = assign_ids<true>(chunk.ids<int64_t>(), chunk.used, chunk.dense.get());
  } else if (map_.wide()) {
    assigned = assign_ids<true>(chunk.ids<int32_t>(), chunk.used, chunk.dense.get());
  } else {
    assigned = assign_ids<false>(chunk.ids<int32_t>(), chunk.used, chunk.dense.get());
  }
  const MatchingTable& table = map_.table();
  chunk.first_new_dense = static_cast<int32_t>(known);
  chunk.new_ids.clear();
  for (size_t dense = known; dense < table.size(); ++dense) chunk.new_ids.push_back(table[dense]);
  if (chunk.used > 0 && assigned == chunk.used) {
    chunk.leading_source = unfinished_pair_;
    const bool odd = (chunk.used + (unfinished_pair_ ? 1 : 0)) % 2 == 1;
    unfinished_pair_ = odd ? std::optional<int32_t>(chunk.dense[chunk.used - 1]) : std::nullopt;
  } else {
    chunk.leading_source.reset();
  }
  if (assigned < chunk.used) {
    const int64_t id = chunk.wide ? chunk.ids<int64_t>()[assigned] : chunk.ids<int32_t>()[assigned];
    fail_on_token(first_line + line_feeds_before_id(chunk, assigned), assigned,
                  "id " + std::to_string(id) + " is one more distinct id than the " + std::to_string(node_count_) +
                      (node_count_ == 1 ? " node" : " nodes") + " the count line declares" +
                      line_note(chunk, first_line, assigned));
  }
  // A bad token stopped the scan after the ids; it counts only if the count line asks
  // for more ids than stand before it.
  if (chunk.error != TokenError::none && ids_left_ > 0) {
    fail_on_token(first_line + chunk.error_line, chunk.id_count,
                  (chunk.error == TokenError::invalid
                       ? "invalid id " + display_text(chunk.bad_token)
                       : "id out of 64-bit range " + display_number(chunk.bad_token, chunk.bad_token_zeros)) +
                      line_note(chunk, first_line, chunk.id_count));
  }
  follow_lines(chunk, first_line);
}

void IdAssigner::fail_on_token(uint64_t line, size_t token, const std::string& what) const {
  throw TextFault(message_at(input_name_, line, what), token);
}

void IdAssigner::follow_lines(const Chunk& chunk, uint64_t first_line) {
  if (odd_line_.line != 0) return;  // only the first is told
  const LineTally& tally = chunk.line_tally;
  const size_t used = chunk.used;
  auto judge = [this](uint64_t line, size_t ids) {
    if (ids != 0 && ids != 2 && odd_line_.line == 0) odd_line_ = {line, ids};
  };
  // The line open when the chunk began goes on to its first line feed.
  open_line_ids_ += std::min(used, tally.head);
  if (chunk.lines == 0) return;
  judge(open_line_, open_line_ids_);
  // Lines whole in the chunk: only the ids asked for count, so the line of the last one
  // may hold fewer here than in the file.
  if (tally.odd_line != LineTally::kNoLine && tally.odd_first < used)
    judge(first_line + tally.odd_line, std::min(tally.odd_ids, used - tally.odd_first));
  const size_t tail_first = chunk.id_count - tally.tail;
  open_line_ = first_line + chunk.lines;
  open_line_ids_ = used > tail_first ? used - tail_first : 0;
}

IdAssigner::OddLine IdAssigner::first_odd_line() const {
  if (odd_line_.line != 0 || open_line_ids_ == 0 || open_line_ids_ == 2) return odd_line_;
  return {open_line_, open_line_ids_};  // the last line read
}

namespace {
constexpr const char* kAcrossLines = ", and ids are taken two at a time, across lines";
}  // namespace

std::string odd_line_note(uint64_t line, size_t ids) {
  return "; line " + std::to_string(line) + " holds " + std::to_string(ids) + (ids == 1 ? " id" : " ids") + kAcrossLines;
}

std::string IdAssigner::line_note(const Chunk& chunk, uint64_t first_line, size_t index) const {
  const TokenPlace place = place_of_token(chunk, index);
  OddLine odd = odd_line_;
  if (odd.line == 0 && place.line_feeds > 0) {
    // The lines of this chunk before the fault's.
    const LineTally& tally = chunk.line_tally;
    const size_t open_ids = open_line_ids_ + tally.head;
    if (open_ids != 0 && open_ids != 2) {
      odd = {open_line_, open_ids};
    } else if (tally.odd_line < place.line_feeds) {
      odd = {first_line + tally.odd_line, tally.odd_ids};
    }
  }
  if (odd.line != 0) return odd_line_note(odd.line, odd.ids);
  const size_t ordinal = place.before_on_line + 1 + (place.line_feeds == 0 ? open_line_ids_ : 0);
  if (ordinal > 2) return "; it is id " + std::to_string(ordinal) + " of its line" + kAcrossLines;
  return "";
}

}  // namespace relabel
