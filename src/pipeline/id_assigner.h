// The ordered step of the edge phase: has the id map give each id of a chunk its dense
// id, chunk after chunk in file order (new ids in order of first appearance, at most the
// declared node count of them), and keeps the file-order bookkeeping the workers cannot:
// how many ids the count line still asks for, the line each chunk starts on, and which
// fault comes first, with its message. Used by the edge phase.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/chunk.h"
#include "failure.h"
#include "pipeline/id_map.h"

namespace relabel {

// A fault of the body's text met by the ordered step: its message, and the token of the
// chunk it is about (an id, or the bad token after the last), so that the run can check
// the input as far as that token before it tells.
class TextFault : public Failure {
 public:
  TextFault(const std::string& message, size_t at_token) : Failure(message), token(at_token) {}
  size_t token;
};

class IdAssigner {
 public:
  // `first_line`: the line the body starts on. `distinct_bound`: at most how many
  // distinct ids the file can hold, 0 when unknown.
  IdAssigner(const std::string& input_name, int32_t node_count, uint64_t ids_wanted, uint64_t first_line,
             uint64_t distinct_bound);

  // Before the chunk's turn, on any thread, while another chunk is assigned: the dense
  // ids of the chunk's ids that are known already, so that its turn is left only the
  // others (mostly new ids), and the ordered step stays short however many processors
  // share the rest.
  void look_up_known(Chunk& chunk) const;

  // Assigns the ids of `chunk` that the count line asks for (chunk.used of them) into
  // chunk.dense, the ids met first going to chunk.new_ids. Throws the chunk's first fault
  // as a TextFault: one id too many, then a bad token.
  void assign(Chunk& chunk);

  // Ids the count line asks for that no chunk has held yet.
  uint64_t ids_left() const { return ids_left_; }

  // The line the next chunk starts on.
  uint64_t next_line() const { return next_line_; }

  // Distinct ids met so far: the matching table's rows that pairs reached.
  size_t distinct_ids() const { return map_.size(); }

  // The first body line whose ids read so far are neither none nor two, once the ids
  // asked for are all assigned; its line number and ids. Pairs may span lines, so the
  // run goes on; this only warns a user whose file has a third column.
  struct OddLine {
    uint64_t line = 0;  // 0: none
    size_t ids = 0;
  };
  OddLine first_odd_line() const;

 private:
  // Follows the lines through the ids of `chunk` the count line asks for (the first
  // chunk.used), keeping the first odd one.
  void follow_lines(const Chunk& chunk, uint64_t first_line);
  // What a fault on the token at `index` of `chunk`, on line `line`, adds to its message
  // when the lines up to it do not hold two ids each: the first that does not, or the
  // token's place on its line.
  std::string line_note(const Chunk& chunk, uint64_t first_line, size_t index) const;
  [[noreturn]] void fail_on_token(uint64_t line, size_t token, const std::string& what) const;

  const std::string& input_name_;
  int32_t node_count_;
  uint64_t ids_left_;
  uint64_t next_line_;
  std::optional<int32_t> unfinished_pair_;  // the source of a pair whose target is to come
  uint64_t open_line_;                      // the line the last chunk ended on
  size_t open_line_ids_ = 0;                // its ids in the chunks so far
  OddLine odd_line_;                        // the first line of other than two ids
  IdMap map_;
};

// What a message about a fault adds when line `line` held `ids` ids, not two: that ids
// are taken two at a time, whatever the lines.
std::string odd_line_note(uint64_t line, size_t ids);

}  // namespace relabel
