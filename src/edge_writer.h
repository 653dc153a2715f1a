// The edge phase's core: gives each id of a block its dense id (new ids in order of
// first appearance, checked against the declared node count; the id map records them in
// the matching table) and hands the dense ids, pair by pair, to the record writer.
// Used by the run.
#pragma once

#include <cstdint>
#include <string>

#include "body_reader.h"
#include "id_map.h"
#include "matching_table.h"
#include "record_writer.h"

namespace relabel {

class EdgeWriter {
 public:
  EdgeWriter(const std::string& input_name, int32_t node_count, RecordWriter<int32_t>& out);

  void write(const IdBlock& block);

  MatchingTable take_table() { return map_.take_table(); }

 private:
  // Assigns the ids of `block`, of type Id, with the map wide or not.
  template <bool kWide, typename Id>
  void assign(const IdBlock& block);
  // Prefetches the map slot of ids[j]; wide, also keeps its hash in `hashes`.
  template <bool kWide, typename Id>
  void look_ahead(const Id* ids, size_t j, uint64_t* hashes) const;

  const std::string& input_name_;
  int32_t node_count_;
  RecordWriter<int32_t>& out_;
  IdMap map_;
};

}  // namespace relabel
