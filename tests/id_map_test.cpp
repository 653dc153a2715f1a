// The id map: dense ids in order of first lookup, for any 32-bit id while narrow and any
// 64-bit id once wide, across growth and across the one widening; the matching table it
// fills holds every id in that order; its memory per id stays within the README's bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>  // program_invocation_short_name
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/resource.h>

#include "pipeline/id_map.h"
#include "support/sanitizers.h"

namespace relabel {
namespace {

// The dense id of any id, as the ordered step asks for it, in a run of one: a 32-bit
// run while the id fits (the map stays narrow), a 64-bit one once not. A new id gets the
// next dense id, and is the run's one new id; -1 for a new id the map may not take.
int32_t assign(IdMap& map, int64_t id) {
  std::vector<int64_t> new_ids;
  int32_t dense = -1;
  const int32_t narrow = static_cast<int32_t>(id);
  const size_t size_before = map.size();
  const size_t assigned = !map.wide() && narrow == id ? map.assign(&narrow, 1, &dense, new_ids)
                                                      : map.assign(&id, 1, &dense, new_ids);
  EXPECT_EQ(new_ids, map.size() > size_before ? std::vector<int64_t>{id} : std::vector<int64_t>{}) << id;
  return assigned == 1 ? dense : -1;
}

// The dense id of an id that fits 32 bits, as the workers look it up: -1 when the map
// has not met it. Only while the map is narrow.
int32_t find(const IdMap& map, int32_t id) {
  int32_t dense = -2;
  std::vector<uint32_t> unknown;
  EXPECT_TRUE(map.find_known(&id, 1, &dense, unknown));
  EXPECT_EQ(unknown, dense < 0 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});
  return dense;
}

TEST(IdMap, HandsOutDenseIdsInOrderOfFirstLookup) {
  IdMap map;
  const int32_t ids[] = {10, 20, 10, 0, -1, INT32_MIN, INT32_MAX, 20, -1};
  const int32_t dense[] = {0, 1, 0, 2, 3, 4, 5, 1, 3};
  for (size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(assign(map, ids[i]), dense[i]) << ids[i];
  EXPECT_EQ(map.size(), 6u);
  EXPECT_EQ(find(map, 12345), -1);
  EXPECT_EQ(find(map, INT32_MIN), 4);

  map.widen();
  // Ids that share their low 32 bits with known ones are other ids.
  const int64_t wide[] = {int64_t{10} + (int64_t{1} << 32), 10, INT64_MIN, INT64_MAX, -1, int64_t{-1} << 32, INT32_MIN};
  const int32_t wide_dense[] = {6, 0, 7, 8, 3, 9, 4};
  for (size_t i = 0; i < std::size(wide); ++i) EXPECT_EQ(assign(map, wide[i]), wide_dense[i]) << wide[i];
  // Known ids keep theirs; a new one next to a known one is new.
  EXPECT_EQ(assign(map, INT64_MAX), 8);
  EXPECT_EQ(map.size(), 10u);
  EXPECT_EQ(assign(map, INT64_MAX - 1), 10);
  // A wide map is not looked into by the workers: the ordered step assigns every id.
  const int32_t known = 10;
  int32_t found = 0;
  std::vector<uint32_t> unknown;
  EXPECT_FALSE(map.find_known(&known, 1, &found, unknown));
  const MatchingTable& table = map.table();
  const int64_t in_order[] = {10, 20, 0, -1, INT32_MIN, INT32_MAX, int64_t{10} + (int64_t{1} << 32), INT64_MIN, INT64_MAX,
                              int64_t{-1} << 32, INT64_MAX - 1};
  ASSERT_EQ(table.size(), std::size(in_order));
  for (size_t d = 0; d < table.size(); ++d) EXPECT_EQ(table[d], in_order[d]) << d;
}

// A run stops at the first new id beyond the most the map may hold, and does not take
// it, in every form of the map; the ids before it, known or new or repeating the one two
// before, have their dense ids. So does a run over the positions the workers left.
TEST(IdMap, StopsAtTheFirstNewIdBeyondTheMostItMayHold) {
  constexpr int64_t kWide = int64_t{1} << 40;
  struct Case {
    const char* name;
    std::vector<int64_t> ids;  // the fifth new id is at position 5
  } cases[] = {
      {"indexed by id", {1, 2, 1, 3, 2, 4, 3}},
      {"hashed", {-1, -2, -1, -3, -2, -4, -3}},
      {"wide", {kWide + 1, kWide + 2, kWide + 1, kWide + 3, kWide + 2, kWide + 4, kWide + 3}},
  };
  const std::vector<int32_t> dense_wanted = {0, 1, 0, 2, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool wide = c.ids[0] >= kWide;
    std::vector<int32_t> narrow(c.ids.begin(), c.ids.end());
    auto run = [&](IdMap& map, size_t count, int32_t* dense, std::vector<int64_t>& new_ids) {
      return wide ? map.assign(c.ids.data(), count, dense, new_ids) : map.assign(narrow.data(), count, dense, new_ids);
    };
    IdMap map(0, {}, /*most_ids=*/3);
    std::vector<int32_t> dense(c.ids.size(), -7);
    std::vector<int64_t> new_ids;
    EXPECT_EQ(run(map, c.ids.size(), dense.data(), new_ids), 5u);
    EXPECT_EQ(std::vector<int32_t>(dense.begin(), dense.begin() + 5), dense_wanted);
    EXPECT_EQ(dense[5], -7);
    EXPECT_EQ(new_ids, std::vector<int64_t>({c.ids[0], c.ids[1], c.ids[3]}));
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.table().size(), 3u);
    EXPECT_EQ(map.by_id(), c.name == std::string("indexed by id"));
    // Known ids only: the whole run, nothing new.
    new_ids.clear();
    EXPECT_EQ(run(map, 5, dense.data(), new_ids), 5u);
    EXPECT_TRUE(new_ids.empty());
    if (wide) continue;
    // With two ids known, the workers' lookup leaves positions 3, 5 and 6; the run over
    // them takes the id at 3 and stops at the one at 5.
    IdMap two_known(0, {}, 3);
    ASSERT_EQ(run(two_known, 2, dense.data(), new_ids), 2u);
    std::vector<uint32_t> unknown;
    ASSERT_TRUE(two_known.find_known(narrow.data(), narrow.size(), dense.data(), unknown));
    EXPECT_EQ(unknown, std::vector<uint32_t>({3, 5, 6}));
    new_ids.clear();
    EXPECT_EQ(two_known.assign_at(narrow.data(), unknown, narrow.size(), dense.data(), new_ids), 5u);
    EXPECT_EQ(dense[3], 2);
    EXPECT_EQ(new_ids, std::vector<int64_t>({c.ids[3]}));
    // Positions at or after the count are not the run's.
    new_ids.clear();
    EXPECT_EQ(two_known.assign_at(narrow.data(), unknown, 5, dense.data(), new_ids), 5u);
  }
}

TEST(IdMap, KeepsEveryIdAcrossGrowthAndWidening) {
  struct Case {
    std::optional<int> widen_at;  // none: never widened
    int small_until;               // lookups of ids 0 to 1499 only, which a map made for no
                                   // ids holds indexed by id, before the first other id
  } cases[] = {{std::nullopt, 0}, {0, 0}, {120000, 0}, {std::nullopt, 5000}, {4000, 5000}};
  for (const Case& c : cases) {
    const std::optional<int> widen_at = c.widen_at;
    SCOPED_TRACE((widen_at ? "widened at lookup " + std::to_string(*widen_at) : "never widened") +
                 ", small ids until lookup " + std::to_string(c.small_until));
    IdMap map;
    std::unordered_map<int64_t, int32_t> expected;
    std::vector<int64_t> seen;  // in order of first lookup
    std::mt19937_64 rng(7);
    size_t repeats = 0;
    for (int i = 0; i < 300000; ++i) {
      if (widen_at && i == *widen_at) map.widen();
      // Half fresh random ids (wide ones too once the map is), half ids already seen,
      // picked among all of them, so most repeats look up ids placed before one or
      // more growths, or before the widening.
      int64_t id;
      if (i < c.small_until) {
        id = static_cast<int64_t>(rng() % 1500);
        EXPECT_EQ(map.by_id(), !map.wide());
      } else if (i % 2 == 0 || seen.empty()) {
        id = map.wide() && i % 4 == 0 ? static_cast<int64_t>(rng()) : static_cast<int32_t>(rng());
      } else {
        id = seen[std::uniform_int_distribution<size_t>(0, seen.size() - 1)(rng)];
      }
      auto [it, fresh] = expected.try_emplace(id, static_cast<int32_t>(expected.size()));
      if (fresh) seen.push_back(id);
      repeats += !fresh;
      ASSERT_EQ(assign(map, id), it->second) << "id " << id << (fresh ? " (new)" : " (seen)");
    }
    EXPECT_FALSE(map.by_id());
    EXPECT_GE(repeats, 150000u);
    // A map made for no ids has grown many times to hold them.
    EXPECT_GE(expected.size(), 140000u);
    EXPECT_EQ(map.size(), expected.size());
    // Every id, looked up again, has its dense id: none is new.
    for (auto [id, dense] : expected) ASSERT_EQ(assign(map, id), dense);
    EXPECT_EQ(map.size(), expected.size());
    const MatchingTable& table = map.table();
    ASSERT_EQ(table.size(), seen.size());
    for (size_t d = 0; d < seen.size(); ++d) ASSERT_EQ(table[d], seen[d]) << d;
  }
}

// A map made for many ids holds ids up to a few times their number indexed by id, each
// 4 bytes, where the ids fall; past that range, or once the pages ids fall in would take
// more than 16 MiB and 20 bytes per id met (ids spread thin over the range), it gives way
// to hashed slots, every id keeping its dense id.
TEST(IdMap, HoldsIdsIndexedByIdWhileTheyAreDenseEnough) {
  // Ids the map expects: 4 per kExpected, so that ids up to 16 per kExpected are in range.
  constexpr int64_t kExpected = int64_t{1} << 20;
  struct Case {
    const char* name;
    int64_t (*id)(uint32_t k);
    uint32_t ids;
    bool stays_by_id;
  } cases[] = {
      {"dense ids", [](uint32_t k) { return int64_t{k} * 4; }, uint32_t{kExpected}, true},
      {"the last in range", [](uint32_t k) { return k < 1000 ? int64_t{k} : kExpected * 16 - 1 - (k - 1000); }, 2000, true},
      {"one beyond", [](uint32_t k) { return k < 1000 ? int64_t{k} : kExpected * 16 + (k - 1000); }, 2000, false},
      {"a negative one", [](uint32_t k) { return k < 1000 ? int64_t{k} : -int64_t{k}; }, 2000, false},
      // One id per 2 MiB page (512 Ki ids), well inside the range: past 16 MiB (8 pages),
      // the pages would cost far more than 20 bytes per id.
      {"spread thin", [](uint32_t k) { return int64_t{k} << 19; }, 8, true},
      {"spread thinner", [](uint32_t k) { return int64_t{k} << 19; }, 9, false},

  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdMap map(kExpected * 4);
    for (uint32_t k = 0; k < c.ids; ++k) ASSERT_EQ(assign(map, c.id(k)), int32_t(k)) << c.id(k);
    EXPECT_EQ(map.by_id(), c.stays_by_id);
    for (uint32_t k = 0; k < c.ids; ++k) ASSERT_EQ(assign(map, c.id(k)), int32_t(k)) << c.id(k);
    EXPECT_EQ(map.size(), c.ids);
  }
}

// Ids spread thin at first, dense later (a graph's ids reach over their range long before
// they are all met): the map leaves the array, and goes back to it between chunks once
// the pages its ids fall in cost at most 20 bytes per id met; never while an id met lies
// outside the array's reach.
TEST(IdMap, ReturnsToTheArrayOnceIdsAreDenseEnough) {
  constexpr uint32_t kPages = 9, kIds = 1000000;  // 18 MiB of pages: 20 bytes each for 943,719 ids
  struct Case {
    const char* name;
    int64_t first;  // an id met first, besides those in the pages
    bool back_to_array;
  } cases[] = {
      {"ids in range", 1, true},
      {"a negative id met", -5, false},
      {"an id beyond the array's reach", int64_t{1} << 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdMap map(1 << 20, /*usable_memory=*/uint64_t{4} << 30);  // a reach of 2^28 ids
    std::vector<int64_t> ids = {c.first};
    // One id in each page first, then ids filling them.
    for (uint32_t k = 0; k < kIds; ++k) ids.push_back(int64_t{k % kPages} << 19 | (k / kPages + 2));
    bool left = false;
    for (uint32_t k = 0; k < ids.size(); ++k) {
      if (k % 4096 == 0) map.index_by_id_when_dense();  // as between chunks
      ASSERT_EQ(assign(map, ids[k]), int32_t(k)) << ids[k];
      left = left || !map.by_id();
    }
    map.index_by_id_when_dense();
    EXPECT_TRUE(left);
    EXPECT_EQ(map.by_id(), c.back_to_array);
    for (uint32_t k = 0; k < ids.size(); k += 3) ASSERT_EQ(assign(map, ids[k]), int32_t(k)) << ids[k];
    for (uint32_t k = 1; k < ids.size(); k += 5) ASSERT_EQ(find(map, static_cast<int32_t>(ids[k])), int32_t(k));
    EXPECT_EQ(map.size(), ids.size());
  }
}

// The workers' lookups read the array only in pages ids have fallen in: a read of any
// other page would bring it in (or at least fault on it), memory no id pays for. Minor
// page faults show such reads whatever the system then maps.
TEST(IdMap, LooksUpKnownIdsWithoutTouchingPagesNoIdTook) {
  constexpr int32_t kPageIds = 1 << 19;
  IdMap map(1 << 28, /*usable_memory=*/uint64_t{64} << 30);  // 2^30 ids in range: 2,048 pages
  for (int32_t k = 0; k < 8; ++k) ASSERT_EQ(assign(map, k * kPageIds), k);
  ASSERT_TRUE(map.by_id());
  std::vector<int32_t> ids, dense(1000);
  for (int32_t k = 0; k < 1000; ++k) ids.push_back((k + 8) * kPageIds + 7);
  auto minor_faults = [] {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  };
  std::vector<uint32_t> unknown;
  const long before = minor_faults();
  ASSERT_TRUE(map.find_known(ids.data(), ids.size(), dense.data(), unknown));
  const long faults = minor_faults() - before;
  EXPECT_LT(faults, 100);
  EXPECT_EQ(std::count(dense.begin(), dense.end(), -1), 1000);
}

// The edge phase's workers look known ids up while the ordered step assigns new ones:
// here one thread assigns ids to a map made with the smallest room, so that it grows
// many times, or to one indexed by id until half the ids are in, which then takes hashed
// slots, while three others look up ids assigned before each lookup began (which must be
// found, with their dense ids) and ids that may be assigned meanwhile (found with
// theirs, or not found).
void look_up_while_growing(bool by_id_first);

TEST(IdMap, LooksUpKnownIdsWhileAnotherThreadGrowsIt) {
  for (const bool by_id_first : {false, true}) {
    SCOPED_TRACE(by_id_first ? "indexed by id, then hashed" : "hashed, growing");
    look_up_while_growing(by_id_first);
  }
}

void look_up_while_growing(bool by_id_first) {
  constexpr uint32_t kIds = 300000;
  IdMap map(by_id_first ? kIds : 0);
  auto id = [by_id_first](uint32_t k) {
    if (by_id_first) return k < kIds / 2 ? static_cast<int32_t>(k) : -1 - static_cast<int32_t>(k);
    return static_cast<int32_t>(k * 2654435761u);
  };
  std::atomic<uint32_t> assigned{0};  // ids 0 .. assigned - 1 are in the map
  std::thread writer([&] {
    for (uint32_t k = 0; k < kIds; ++k) {
      if (assign(map, id(k)) != int32_t(k)) ADD_FAILURE() << "id " << k;
      assigned.store(k + 1, std::memory_order_release);
    }
  });
  std::vector<std::thread> readers;
  std::atomic<uint64_t> lookups{0};
  for (uint32_t r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::mt19937 rng(r);
      std::vector<uint32_t> ks(256);
      std::vector<int32_t> ids(ks.size()), dense(ks.size());
      std::vector<uint32_t> unknown;
      for (uint32_t known = 0; known < kIds;) {
        known = assigned.load(std::memory_order_acquire);
        // Mostly known ids; a few just past them.
        for (size_t i = 0; i < ks.size(); ++i) ks[i] = i % 8 ? (known ? rng() % known : 0) : known + i % 64;
        for (size_t i = 0; i < ks.size(); ++i) ids[i] = id(ks[i]);
        ASSERT_TRUE(map.find_known(ids.data(), ids.size(), dense.data(), unknown));
        for (size_t i = 0; i < ks.size(); ++i) {
          if (ks[i] < known) ASSERT_EQ(dense[i], int32_t(ks[i])) << "known id " << ks[i];
          else ASSERT_TRUE(dense[i] == -1 || dense[i] == int32_t(ks[i])) << "id " << ks[i] << ": " << dense[i];
        }
        lookups += ks.size();
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(map.size(), kIds);
  EXPECT_FALSE(map.by_id());
  EXPECT_GT(lookups.load(), 0u);
}

// What the process holds in memory now (VmRSS), or at most since the last reset_peak()
// (VmHWM), in bytes; none where the system does not say (Linux does, in /proc).
std::optional<uint64_t> resident_bytes(const std::string& field = "VmRSS:") {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
  return std::nullopt;
}
std::optional<uint64_t> peak_resident_bytes() { return resident_bytes("VmHWM:"); }
bool reset_peak() { return bool(std::ofstream("/proc/self/clear_refs") << "5" << std::flush); }

// Under an emulator (qemu-user) the process /proc describes is the emulator, whose name
// it gives, and whose memory is its own as well as the program's.
bool emulated() {
#ifdef __GLIBC__
  std::ifstream status("/proc/self/status");
  std::string line;
  std::getline(status, line);  // "Name:\t" and the first 15 bytes of the program's name
  return line.rfind("Name:", 0) == 0 &&
         line.substr(line.find_first_not_of(" \t", 5)) != std::string(program_invocation_short_name).substr(0, 15);
#else
  return false;
#endif
}

// The README's bound: 15 to 25 bytes per distinct id, the moment the map doubles too, 4
// bytes more each once ids need more than 32 bits; indexed by id, 4 bytes per id value
// in the range ids fell in and 4 per id. Measured as the process's resident
// memory while millions of ids go in, just before and just after doublings; beyond the
// ids, a few MiB are allowed for the allocator's and huge pages' rounding.
TEST(IdMap, MemoryPerIdStaysWithinTheReadmesBound) {
  if (testing_sanitizers::any()) GTEST_SKIP() << "a sanitizer's own bookkeeping dominates the process's memory";
  if (emulated()) GTEST_SKIP() << "the process measured would be the emulator running this program";
  const std::optional<uint64_t> before = resident_bytes();
  if (!before || !peak_resident_bytes() || !reset_peak()) GTEST_SKIP() << "no /proc to measure memory with";
  constexpr uint64_t kAllowance = uint64_t{4} << 20;
  // Distinct ids without a list of them: k times an odd number is one-to-one on 32
  // bits; wide ones carry k + 1 in their high half.
  auto narrow = [](uint32_t k) { return static_cast<int32_t>(k * 2654435761u); };
  auto wide = [](uint32_t k) { return static_cast<int64_t>((uint64_t{k} + 1) << 32 | (k * 2654435761u)); };
  // Millions of ids from the smallest room: past several doublings, each followed by the
  // most memory per id there is and preceded by the least; a doubling never holds the old
  // slots beside the new ones filled.
  constexpr uint32_t kNarrow = 3300000, kWide = 4000000, kCheckEvery = 1 << 15, kFirstCheck = 1000000;
  constexpr uint64_t kPeakPerId = 25;
  auto check = [&](size_t ids, uint64_t per_id, uint64_t peak_per_id) {
    // What the process gave back since it started measuring counts as nothing.
    const uint64_t now = std::max(*resident_bytes(), *before) - *before;
    const uint64_t peak = std::max(*peak_resident_bytes(), *before) - *before;
    EXPECT_LE(now, per_id * ids + kAllowance) << ids << " ids: " << double(now) / double(ids) << " bytes per id";
    if (peak_per_id)
      EXPECT_LE(peak, peak_per_id * ids + kAllowance) << ids << " ids: at most " << double(peak) / double(ids)
                                                      << " bytes per id";
  };
  {
    IdMap map;
    for (uint32_t k = 0; k < kNarrow; ++k) {
      ASSERT_EQ(assign(map, narrow(k)), int32_t(k));
      if (k + 1 >= kFirstCheck && (k + 1) % kCheckEvery == 0) check(k + 1, 25, kPeakPerId);
    }
    map.widen();  // rehashes once, at whatever size: no doubling
    ASSERT_TRUE(reset_peak());
    for (uint32_t k = 0; k < kWide - kNarrow; ++k) {
      ASSERT_EQ(assign(map, wide(k)), int32_t(kNarrow + k));
      if ((kNarrow + k + 1) % kCheckEvery == 0) check(kNarrow + k + 1, 25 + 4, 0);
    }
    // Lookups after all that growth and the widening give what was assigned.
    for (uint32_t k = 0; k < kNarrow; k += 7) ASSERT_EQ(assign(map, narrow(k)), int32_t(k));
    for (uint32_t k = 0; k < kWide - kNarrow; k += 7) ASSERT_EQ(assign(map, wide(k)), int32_t(kNarrow + k));
    EXPECT_EQ(map.size(), kWide);
  }
  // Indexed by id: ids in random order over four times their number reach every page at
  // once; the map is hashed until the array's 32 MiB of pages cost at most 20 bytes per id
  // met, then indexed by id again: at most 24 bytes per id met (the table's 4 included)
  // and 16 MiB, or the hashed map's bound, at every moment.
  ASSERT_TRUE(reset_peak());
  {
    constexpr uint32_t kIds = 2000000, kRange = 1u << 23;  // bit_ceil(4 * kIds)
    IdMap map(kIds);
    for (uint32_t k = 0; k < kIds; ++k) {
      if (k % kCheckEvery == 0) map.index_by_id_when_dense();
      ASSERT_EQ(assign(map, (k * 2654435761u) % kRange), int32_t(k));
      if ((k + 1) % kCheckEvery == 0) {
        const uint64_t peak = std::max(*peak_resident_bytes(), *before) - *before;
        EXPECT_LE(peak, std::max<uint64_t>(24 * (k + 1) + (16 << 20), kPeakPerId * (k + 1)) + kAllowance) << k + 1 << " ids";
      }
    }
    map.index_by_id_when_dense();
    EXPECT_TRUE(map.by_id());
  }
}

}  // namespace
}  // namespace relabel
