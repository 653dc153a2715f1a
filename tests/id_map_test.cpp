// The id map: dense ids in order of first lookup, for any 32-bit id while narrow and any
// 64-bit id once wide, across growth and across the one widening; the matching table it
// fills holds every id in that order.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <unordered_map>
#include <vector>

#include "id_map.h"
#include "id_map_probe.h"

namespace relabel {
namespace {

TEST(IdMap, HandsOutDenseIdsInOrderOfFirstLookup) {
  IdMap map;
  const int32_t ids[] = {10, 20, 10, 0, -1, INT32_MIN, INT32_MAX, 20, -1};
  const int32_t dense[] = {0, 1, 0, 2, 3, 4, 5, 1, 3};
  for (size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(map.assign_narrow(ids[i]), dense[i]) << ids[i];
  EXPECT_EQ(map.size(), 6u);
  EXPECT_EQ(IdMapProbe::find(map, 12345), -1);
  EXPECT_EQ(IdMapProbe::find(map, INT32_MIN), 4);
  EXPECT_EQ(IdMapProbe::find(map, int64_t{10} + (int64_t{1} << 32)), -1);  // same low half as 10

  map.widen();
  // Ids that share their low 32 bits with known ones are other ids.
  const int64_t wide[] = {int64_t{10} + (int64_t{1} << 32), 10, INT64_MIN, INT64_MAX, -1, int64_t{-1} << 32, INT32_MIN};
  const int32_t wide_dense[] = {6, 0, 7, 8, 3, 9, 4};
  for (size_t i = 0; i < std::size(wide); ++i)
    EXPECT_EQ(IdMapProbe::assign_wide(map, wide[i]), wide_dense[i]) << wide[i];
  EXPECT_EQ(IdMapProbe::find(map, INT64_MAX), 8);
  EXPECT_EQ(IdMapProbe::find(map, INT64_MAX - 1), -1);
  const MatchingTable& table = map.table();
  const int64_t in_order[] = {10, 20, 0, -1, INT32_MIN, INT32_MAX, int64_t{10} + (int64_t{1} << 32), INT64_MIN, INT64_MAX,
                              int64_t{-1} << 32};
  ASSERT_EQ(table.size(), std::size(in_order));
  for (size_t d = 0; d < table.size(); ++d) EXPECT_EQ(table[d], in_order[d]) << d;
}

TEST(IdMap, KeepsEveryIdAcrossGrowthAndWidening) {
  // Widened never, from the start, and after several growths.
  for (std::optional<int> widen_at : {std::optional<int>(), std::optional<int>(0), std::optional<int>(120000)}) {
    SCOPED_TRACE(widen_at ? "widened at lookup " + std::to_string(*widen_at) : "never widened");
    IdMap map;
    std::unordered_map<int64_t, int32_t> expected;
    std::vector<int64_t> seen;  // in order of first lookup
    std::mt19937_64 rng(7);
    const size_t first_capacity = IdMapProbe::capacity(map);
    size_t repeats = 0;
    for (int i = 0; i < 300000; ++i) {
      if (widen_at && i == *widen_at) map.widen();
      // Half fresh random ids (wide ones too once the map is), half ids already seen,
      // picked among all of them, so most repeats look up ids placed before one or
      // more growths, or before the widening.
      int64_t id;
      if (i % 2 == 0 || seen.empty()) {
        id = map.wide() && i % 4 == 0 ? static_cast<int64_t>(rng()) : static_cast<int32_t>(rng());
      } else {
        id = seen[std::uniform_int_distribution<size_t>(0, seen.size() - 1)(rng)];
      }
      auto [it, fresh] = expected.try_emplace(id, static_cast<int32_t>(expected.size()));
      if (fresh) seen.push_back(id);
      repeats += !fresh;
      int32_t got = map.wide() ? IdMapProbe::assign_wide(map, id) : map.assign_narrow(static_cast<int32_t>(id));
      ASSERT_EQ(got, it->second) << "id " << id << (fresh ? " (new)" : " (seen)");
    }
    EXPECT_GE(repeats, 150000u);
    EXPECT_GE(IdMapProbe::capacity(map), first_capacity * 64);  // it grew several times
    EXPECT_EQ(map.size(), expected.size());
    EXPECT_LE(map.size() * 4, IdMapProbe::capacity(map) * 3);
    for (auto [id, dense] : expected) ASSERT_EQ(IdMapProbe::find(map, id), dense);
    const MatchingTable& table = map.table();
    ASSERT_EQ(table.size(), seen.size());
    for (size_t d = 0; d < seen.size(); ++d) ASSERT_EQ(table[d], seen[d]) << d;
  }
}

}  // namespace
}  // namespace relabel
