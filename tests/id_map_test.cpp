// The id map: dense ids in order of first lookup, for any 32-bit id, across growth.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "id_map.h"

namespace relabel {
namespace {

TEST(IdMap, HandsOutDenseIdsInOrderOfFirstLookup) {
  IdMap map;
  const int32_t ids[] = {10, 20, 10, 0, -1, INT32_MIN, INT32_MAX, 20, -1};
  const int32_t dense[] = {0, 1, 0, 2, 3, 4, 5, 1, 3};
  for (size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(map.assign(ids[i]), dense[i]) << ids[i];
  EXPECT_EQ(map.size(), 6u);
  EXPECT_EQ(map.find(12345), -1);
  EXPECT_EQ(map.find(INT32_MIN), 4);
}

TEST(IdMap, KeepsEveryIdAcrossGrowth) {
  IdMap map;
  std::unordered_map<int32_t, int32_t> expected;
  std::vector<int32_t> seen;  // in order of first lookup
  std::mt19937 rng(7);
  const size_t first_capacity = map.capacity();
  size_t repeats = 0;
  for (int i = 0; i < 300000; ++i) {
    // Half fresh random ids, half ids already seen, picked among all of them, so most
    // repeats look up ids placed before one or more growths.
    int32_t id = (i % 2 == 0 || seen.empty()) ? static_cast<int32_t>(rng())
                                              : seen[std::uniform_int_distribution<size_t>(0, seen.size() - 1)(rng)];
    auto [it, fresh] = expected.try_emplace(id, static_cast<int32_t>(expected.size()));
    if (fresh) seen.push_back(id);
    repeats += !fresh;
    ASSERT_EQ(map.assign(id), it->second) << "id " << id << (fresh ? " (new)" : " (seen)");
  }
  EXPECT_GE(repeats, 150000u);
  EXPECT_GE(map.capacity(), first_capacity * 64);  // it grew several times
  EXPECT_EQ(map.size(), expected.size());
  EXPECT_LE(map.size() * 4, map.capacity() * 3);
  for (auto [id, dense] : expected) ASSERT_EQ(map.find(id), dense);
}

}  // namespace
}  // namespace relabel
