// The edge phase's core: gives each id of a block its dense id (new ids in order of
// first appearance, checked against the declared node count), records new ids in the
// matching table and writes each pair as a record line. Used by the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "body_reader.h"
#include "id_map.h"
#include "matching_table.h"
#include "record_writer.h"

namespace relabel {

class EdgeWriter {
 public:
  EdgeWriter(const std::string& input_name, int32_t node_count, RecordWriter& out);

  void write(const IdBlock& block);

  MatchingTable take_table() { return std::move(table_); }

 private:
  const std::string& input_name_;
  int32_t node_count_;
  RecordWriter& out_;
  IdMap map_;
  MatchingTable table_;
  int64_t pending_source_ = -1;  // dense source whose target is in the next block
  std::vector<int32_t> dense_;   // dense ids of the block being written
};

}  // namespace relabel
