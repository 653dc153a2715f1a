// The edge phase's core: gives each id of a block its dense id (new ids in order of
// first appearance, checked against the declared node count), records new ids in the
// matching table and hands the dense ids, pair by pair, to the record writer.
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
  EdgeWriter(const std::string& input_name, int32_t node_count, RecordWriter& out);

  void write(const IdBlock& block);

  MatchingTable take_table() { return std::move(table_); }

 private:
  const std::string& input_name_;
  int32_t node_count_;
  RecordWriter& out_;
  IdMap map_;
  MatchingTable table_;
};

}  // namespace relabel
