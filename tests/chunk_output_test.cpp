// A chunk's output pieces: its edge lines (a pair begun in the chunk before first, an
// unfinished last pair left to the next), the rows of its new ids, ranges of rows no
// pair reached, each encoded as one unit for a compressed output; and the edge lines'
// room, made once per slot, holding the densest chunk its size allows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/chunk_output.h"
#include "support/gzip_files.h"
#include "platform/platform.h"
#include "text/record_format.h"
#include "text/token_grammar.h"

namespace relabel {
namespace {

// The record lines of `pairs`, as the outputs hold them.
std::string lines(const std::vector<std::pair<int64_t, int64_t>>& pairs) {
  std::string text;
  for (auto [a, b] : pairs) text += std::to_string(a) + "\t" + std::to_string(b) + std::string(platform::kLineEnd);
  return text;
}

// A chunk whose ids the count line asks for have the dense ids `dense`.
void set_dense(Chunk& chunk, const std::vector<int32_t>& dense) {
  for (size_t i = 0; i < dense.size(); ++i) chunk.dense[i] = dense[i];
  chunk.used = dense.size();
}

TEST(ChunkOutput, FormatsTheChunksPairsAndTheRowsOfItsNewIds) {
  struct Case {
    const char* name;
    std::optional<int32_t> leading_source;
    std::vector<int32_t> dense;
    std::vector<std::pair<int64_t, int64_t>> edges;
  };
  const Case cases[] = {
      {"whole pairs", std::nullopt, {0, 1, 1, 2}, {{0, 1}, {1, 2}}},
      {"a pair begun before", 7, {3, 4, 5}, {{7, 3}, {4, 5}}},
      {"an unfinished last pair", std::nullopt, {0, 1, 2}, {{0, 1}}},
      {"both", 2, {0, 1, 2, 3}, {{2, 0}, {1, 2}}},
      {"no id", std::nullopt, {}, {}},
      {"a pair begun before, no id", 4, {}, {}},
      // A repeated source is stored again, not formatted: at each digit count the
      // text's two words change at, and after a pair begun before with the same source.
      {"repeated sources",
       0,
       {1, 0, 2, 0, 3, 9, 8, 99999999, 1, 99999999, 2, 100000000, 3, 100000000, 4, 1999999999, 5, 1999999999, 6,
        2147483647, 7, 2147483647, 8, 5, 9},
       {{0, 1},
        {0, 2},
        {0, 3},
        {9, 8},
        {99999999, 1},
        {99999999, 2},
        {100000000, 3},
        {100000000, 4},
        {1999999999, 5},
        {1999999999, 6},
        {2147483647, 7},
        {2147483647, 8},
        {5, 9}}},
  };
  const std::unique_ptr<PieceEncoder> plain = encoding_of_output("g.txt").encoder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chunk chunk(64);
    set_dense(chunk, c.dense);
    chunk.leading_source = c.leading_source;
    chunk.first_new_dense = 3;
    chunk.new_ids = {-5, INT64_MAX};
    ChunkOutput output(64);
    output.format_chunk(chunk, *plain, *plain);
    EXPECT_EQ(output.edges.bytes(), lines(c.edges));
    EXPECT_EQ(output.rows.bytes(), lines({{3, -5}, {4, INT64_MAX}}));
  }
}

TEST(ChunkOutput, FormatsRangesOfRowsNoPairReached) {
  const std::unique_ptr<PieceEncoder> plain = encoding_of_output("g.txt").encoder();
  ChunkOutput output(64);
  output.format_unreached_rows(5, 3, *plain);
  EXPECT_EQ(output.rows.bytes(), lines({{5, 0}, {6, 0}, {7, 0}}));
  EXPECT_EQ(output.edges.bytes(), "");
  // Far beyond 32 bits of rows, formatted as any other.
  output.format_unreached_rows(uint64_t{1} << 32, 1, *plain);
  EXPECT_EQ(output.rows.bytes(), lines({{int64_t{1} << 32, 0}}));
}

// A slot's pieces are used again, chunk after chunk and then for ranges of rows: nothing
// of what a piece held before may show, its text nor its unit.
TEST(ChunkOutput, AReusedSlotShowsNothingOfItsLastUse) {
  const std::unique_ptr<PieceEncoder> edge_encoder = encoding_of_output("g.gz").encoder();
  const std::unique_ptr<PieceEncoder> table_encoder = encoding_of_output("g.gz").encoder();
  ChunkOutput output(64);
  Chunk big(64);
  set_dense(big, {0, 1, 2, 3});
  for (int64_t i = 0; i < 1000; ++i) big.new_ids.push_back(1000000 + i);
  output.format_chunk(big, *edge_encoder, *table_encoder);
  ASSERT_FALSE(output.edges.packed.empty());

  Chunk small(64);
  set_dense(small, {1, 0});
  small.first_new_dense = 4;
  small.new_ids = {9};
  output.format_chunk(small, *edge_encoder, *table_encoder);
  EXPECT_EQ(testing_gzip::gunzip(output.edges.bytes()).text, lines({{1, 0}}));
  EXPECT_EQ(testing_gzip::gunzip(output.rows.bytes()).text, lines({{4, 9}}));

  output.format_unreached_rows(5, 1, *table_encoder);
  EXPECT_EQ(output.edges.bytes(), "");
  EXPECT_EQ(testing_gzip::gunzip(output.rows.bytes()).text, lines({{5, 0}}));

  // A chunk with no pair and no new id gives no unit at all: an empty unit would be
  // bytes in the file for nothing.
  Chunk empty(64);
  output.format_chunk(empty, *edge_encoder, *table_encoder);
  EXPECT_EQ(output.edges.bytes(), "");
  EXPECT_EQ(output.rows.bytes(), "");
}

TEST(ChunkOutput, EncodesEachPieceAsOneWholeUnit) {
  const std::unique_ptr<PieceEncoder> encoder = encoding_of_output("g.gz").encoder();
  const std::unique_ptr<PieceEncoder> plain = encoding_of_output("g.txt").encoder();
  Chunk chunk(256);
  std::vector<int32_t> dense;
  std::vector<std::pair<int64_t, int64_t>> pairs;
  for (int32_t i = 0; i < 50; ++i) {
    dense.insert(dense.end(), {i, i + 1});
    pairs.emplace_back(i, i + 1);
  }
  set_dense(chunk, dense);
  chunk.new_ids = {10, 20};
  ChunkOutput output(256);
  output.format_chunk(chunk, *encoder, *plain);  // the table stays plain
  const testing_gzip::Gunzipped edges = testing_gzip::gunzip(output.edges.bytes());
  EXPECT_TRUE(edges.whole);
  EXPECT_EQ(edges.text, lines(pairs));
  EXPECT_EQ(output.rows.bytes(), lines({{0, 10}, {1, 20}}));
}

// The densest text a chunk can hold, every token one digit and one separator, every
// dense id ten digits wide: its edge lines, and the whole words the formatting stores
// past the last one, fit the room made before the chunk was known.
TEST(ChunkOutput, TheEdgeLinesRoomHoldsTheDensestChunk) {
  for (size_t chunk_size : {64, 65, 66, 67, 1000, 1 << 18}) {
    SCOPED_TRACE("chunk of " + std::to_string(chunk_size));
    Chunk chunk(chunk_size);
    const size_t ids = token_grammar::most_tokens(chunk_size);
    set_dense(chunk, std::vector<int32_t>(ids, INT32_MAX));
    chunk.leading_source = INT32_MAX;
    ChunkOutput output(chunk_size);
    output.format_chunk(chunk, *encoding_of_output("g.txt").encoder(), *encoding_of_output("g.txt").encoder());
    const size_t pairs = 1 + (ids - 1) / 2;
    EXPECT_EQ(output.edges.text_size, pairs * lines({{INT32_MAX, INT32_MAX}}).size());
    EXPECT_LE(output.edges.text_size + kMaxRecordText, output.edges.capacity);
  }
}

}  // namespace
}  // namespace relabel
