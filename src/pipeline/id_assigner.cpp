// The ordered step, chunk by chunk: the id map gives the dense ids; this keeps the counts,
// the lines and the faults, and words the faults' messages.
#include "pipeline/id_assigner.h"

#include <algorithm>
#include <string>

#include "pipeline/chunk_scan.h"
#include "failure.h"

namespace relabel {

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
                                                   distinct_bound ? distinct_bound : UINT64_MAX})),
           /*usable_memory=*/{}, static_cast<size_t>(std::max(node_count, 0))) {}

void IdAssigner::look_up_known(Chunk& chunk) const {
  chunk.unknown.clear();
  chunk.looked_up = !chunk.wide && map_.find_known(chunk.ids<int32_t>(), chunk.id_count, chunk.dense.get(), chunk.unknown);
}

void IdAssigner::assign(Chunk& chunk) {
  map_.index_by_id_when_dense();
  const uint64_t first_line = next_line_;
  next_line_ += chunk.lines;
  chunk.used = static_cast<size_t>(std::min<uint64_t>(ids_left_, chunk.id_count));
  ids_left_ -= chunk.used;
  chunk.first_new_dense = static_cast<int32_t>(map_.size());
  chunk.new_ids.clear();
  int32_t* const dense = chunk.dense.get();
  // The map stops at one id too many: a new id beyond the declared node count.
  const size_t assigned =
      chunk.looked_up ? map_.assign_at(chunk.ids<int32_t>(), chunk.unknown, chunk.used, dense, chunk.new_ids)
      : chunk.wide    ? map_.assign(chunk.ids<int64_t>(), chunk.used, dense, chunk.new_ids)
                      : map_.assign(chunk.ids<int32_t>(), chunk.used, dense, chunk.new_ids);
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
