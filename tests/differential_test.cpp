// Randomized differential test: the tool's core against the reference model (echo,
// outputs, and which failure is reported) on generated inputs with mixed separators,
// signs, leading zeros, repeated and negative ids, short bodies, bad tokens and tight
// node counts, read in chunks of many sizes by one to four workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <random>
#include <set>
#include <vector>

#include "support/build_paths.h"
#include "support/model_check.h"
#include "support/reference_model.h"
#include "support/budget.h"
#include "support/test_files.h"

namespace relabel {
namespace {

using testing_files::read_file;
using testing_files::TempDir;

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string input() {
    int edges = pick(0, 40);
    std::vector<int64_t> pool;
    int distinct = pick(1, 30);
    for (int i = 0; i < distinct; ++i) pool.push_back(id_value());
    std::string body;
    int pairs = edges + (chance(15) ? -pick(1, 3) : pick(0, 3));
    for (int i = 0; i < 2 * std::max(pairs, 0); ++i) {
      body += token(pool[pick(0, distinct - 1)]);
      body += separator();
    }
    if (chance(10)) body += token(pool[0]);  // an odd last token
    if (chance(10)) body.insert(pick(0, int(body.size())), bad_token());
    int nodes = chance(20) ? pick(0, distinct + 2) : distinct + pick(0, 5);
    std::string newline = chance(30) ? "\r\n" : "\n";
    std::string head = "# Directed graph" + newline + "# comment" + newline;
    head += count_line(nodes, edges) + newline;
    head += "# FromNodeId\tToNodeId" + newline;
    if (chance(3)) head.resize(pick(0, int(head.size())));
    return head + body;
  }

  // An input with two faults a few tokens apart, so that they often share a block: a
  // new id beyond the declared node count and a bad token, in either order, or two bad
  // tokens. The model says which one comes first.
  std::string two_faults() {
    int distinct = pick(1, 12);
    std::vector<int64_t> ids;
    for (int i = pick(2, 40); i > 0; --i) ids.push_back(1000 + pick(0, distinct - 1));
    const bool overflow = chance(70);
    const int nodes = overflow ? pick(0, distinct - 1) : distinct;
    std::set<int64_t> seen;
    size_t overflow_at = ids.size();
    for (size_t i = 0; i < ids.size() && overflow_at == ids.size(); ++i)
      if (seen.insert(ids[i]).second && int(seen.size()) > nodes) overflow_at = i;
    std::vector<std::string> tokens;
    for (int64_t v : ids) tokens.push_back(token(v));
    // Just before or after the new id that overflows (anywhere when none does).
    const int anchor = overflow_at < ids.size() ? int(overflow_at) : pick(0, int(ids.size()));
    for (int bad = overflow ? 1 : 2; bad > 0; --bad) {
      int at = std::clamp(anchor + pick(-3, 3), 0, int(tokens.size()));
      tokens.insert(tokens.begin() + at, bad_token());
    }
    std::string body = tokens[0];
    for (size_t i = 1; i < tokens.size(); ++i) body += separator() + tokens[i];
    if (chance(80)) body += separator();  // else the input ends with its last token
    int edges = int(tokens.size()) / 2 + (chance(25) ? pick(-2, 2) : 0);
    return "# Directed graph\n# comment\n# Nodes: " + std::to_string(nodes) + " Edges: " +
           std::to_string(std::max(edges, 0)) + "\n#\n" + body;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }

  // Most files hold 32-bit ids only; in the others the first wider id comes anywhere.
  int64_t id_value() {
    switch (pick(0, 9)) {
      case 0: case 1: return pick(0, 9);
      case 2: case 3: return pick(-1000, 1000);
      case 4: return chance(50) ? INT32_MAX - pick(0, 2) : INT32_MIN + pick(0, 2);
      case 5: case 6: return static_cast<int32_t>(rng_());
      case 7: return chance(50) ? int64_t{INT32_MAX} + pick(1, 2) : int64_t{INT32_MIN} - pick(1, 2);
      case 8: return chance(50) ? INT64_MAX - pick(0, 2) : INT64_MIN + pick(0, 2);
      default: return static_cast<int64_t>(uint64_t{rng_()} << 32 | rng_());
    }
  }
  std::string token(int64_t v) {
    std::string digits = std::to_string(v < 0 ? 0 - uint64_t(v) : uint64_t(v));
    if (chance(5)) digits.insert(0, pick(1, chance(20) ? 300 : 3), '0');
    std::string sign = v < 0 ? "-" : (chance(5) ? "+" : "");
    return sign + digits;
  }
  std::string separator() {
    static const char* kinds[] = {" ", "\t", "\n", "\r\n", "  ", "\t\n", "\v", "\f", " \n\n "};
    return kinds[pick(0, 8)];
  }
  std::string bad_token() {
    static const std::string kinds[] = {
        " # ", " abc ", " 12abc ", " 2.0 ", " 0x10 ", " - ", " 9223372036854775808 ", " -9223372036854775809 ",
        " 1\x01 ", " 99999999999999999999 ", " 18446744073709551616 ",
        // Longer than many block sizes: the message must still quote the file's text.
        " " + std::string(300, '0') + "9223372036854775808 ", " -" + std::string(300, '0') + "7x ",
        " " + std::string(300, '1') + "x ",
        " " + std::string(100, '9') + " "};
    return kinds[pick(0, int(std::size(kinds)) - 1)];
  }
  std::string count_line(int nodes, int edges) {
    switch (pick(0, 9)) {
      case 0: return "# Nodes: " + std::to_string(nodes);
      case 1: return "# Nodes:\t" + std::to_string(nodes) + "\tEdges:\t" + std::to_string(edges);
      case 2: return "# Nodes: " + std::to_string(nodes) + "junk Edges: " + std::to_string(edges) + " more";
      case 3: return "# Nodes: " + std::to_string(-nodes) + " Edges: " + std::to_string(edges);
      default: return "# Nodes: " + std::to_string(nodes) + " Edges: " + std::to_string(edges);
    }
  }

  std::mt19937 rng_;
};

// Output names are the prefix glued to the input path, so each test works inside a
// directory of its own.
class Differential : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(home_); }

 private:
  TempDir dir_;
  std::filesystem::path home_;
};

TEST_F(Differential, AgreesWithTheModelOnGeneratedInputs) {
  std::mt19937 sizes(99);
  int accepted = 0;
  const uint32_t inputs = testing_budget::cases(600);
  for (uint32_t seed = 0; seed < inputs; ++seed) {
    std::string input = Generator(seed).input();
    size_t chunk_size = std::uniform_int_distribution<size_t>(64, 4096)(sizes);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", chunk " + std::to_string(chunk_size) + ":\n" + input);
    ASSERT_EQ(compare_with_model(input, chunk_size, 1 + seed % 4), "");
    accepted += model::relabel(input).ok;
  }
  // Both outcomes must be well represented for the comparison to mean anything.
  EXPECT_GT(accepted, int(inputs) / 4);
  EXPECT_LT(accepted, int(inputs) * 3 / 4);
}

// Every output format against the model: decoded, the outputs are the model's on one to
// eight workers, and as written they are the same bytes whatever the number of workers.
TEST_F(Differential, EveryOutputFormatAgreesWithTheModelOnAnyNumberOfWorkers) {
  std::mt19937 sizes(42);
  const uint32_t inputs = testing_budget::cases(120);
  int accepted = 0;
  for (uint32_t seed = 0; seed < inputs; ++seed) {
    const std::string input = Generator(300000 + seed).input();
    const size_t chunk_size = std::uniform_int_distribution<size_t>(64, 2048)(sizes);
    accepted += model::relabel(input).ok;
    for (const char* suffix : {".gz", ".zst", ".bz2", ".xz"}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + suffix + ", chunk " + std::to_string(chunk_size) + ":\n" + input);
      std::string first, written;
      for (unsigned workers : {1u, 2u, 3u, 8u}) {
        ASSERT_EQ(compare_with_model_written_as(input, suffix, chunk_size, workers, written), "") << workers << " workers";
        if (workers == 1) first = written;
        ASSERT_TRUE(written == first) << workers << " workers wrote other bytes than one";
      }
    }
  }
  EXPECT_GT(accepted, int(inputs) / 4);
}

TEST_F(Differential, ReportsTheFirstFaultWhateverTheBlocks) {
  std::mt19937 sizes(5);
  int overflow_first = 0, bad_token_first = 0;
  const uint32_t inputs = testing_budget::cases(600);
  for (uint32_t seed = 0; seed < inputs; ++seed) {
    std::string input = Generator(100000 + seed).two_faults();
    size_t chunk_size = std::uniform_int_distribution<size_t>(64, 1024)(sizes);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", chunk " + std::to_string(chunk_size) + ":\n" + input);
    ASSERT_EQ(compare_with_model(input, chunk_size, 1 + seed % 4), "");
    const std::string error = model::relabel(input).error;
    overflow_first += error.find("one more distinct id") != std::string::npos;
    bad_token_first +=
        error.find(": invalid id ") != std::string::npos || error.find(": id out of 64-bit range ") != std::string::npos;
  }
  // Both orders must be well represented for the comparison to mean anything.
  EXPECT_GT(overflow_first, int(inputs) / 6);
  EXPECT_GT(bad_token_first, int(inputs) / 6);
}

// Thousands of 32-bit ids, then the first id that needs 64 bits, then both kinds mixed:
// every id placed before the widening must keep its dense id, wherever the blocks are cut
// and however many workers look ids up.
TEST_F(Differential, WidensLateInTheFile) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 6; ++round) {
    std::vector<int64_t> pool;
    for (int i = 0; i < 3000; ++i) pool.push_back(static_cast<int32_t>(rng()));
    std::string body;
    const int narrow_pairs = 4000 + round * 500, pairs = narrow_pairs + 1000;
    for (int i = 0; i < 2 * pairs; ++i) {
      if (i == 2 * narrow_pairs) pool.push_back(static_cast<int64_t>(rng() | uint64_t{1} << 40));  // the first wide id
      if (i > 2 * narrow_pairs && i % 3 == 0) pool.push_back(static_cast<int64_t>(rng()));
      int64_t id = i == 2 * narrow_pairs ? pool.back() : pool[rng() % pool.size()];
      body += std::to_string(id) + (i % 2 ? "\n" : "\t");
    }
    const std::string input = "# a\n# b\n# Nodes: 4200 Edges: " + std::to_string(pairs) + "\n# c\n" + body;
    const size_t chunk_size = 64 + rng() % 5000;
    SCOPED_TRACE("round " + std::to_string(round) + ", chunk " + std::to_string(chunk_size));
    ASSERT_TRUE(model::relabel(input).ok) << model::relabel(input).error;
    constexpr unsigned kWorkers[] = {1, 2, 3, 8};
    ASSERT_EQ(compare_with_model(input, chunk_size, kWorkers[round % 4]), "");
  }
}

// Files of whole lines, two ids each but for one stretch: a line of one, three or no
// ids, a pair split over two lines, or a third column from some line on. Lines are cut
// between blocks often here, so the line that first holds other than two ids, and the
// note a fault gets, must come out the same wherever the blocks fall.
TEST_F(Differential, FindsTheFirstLineOfOtherThanTwoIdsWhateverTheBlocks) {
  std::mt19937 rng(23);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int warned = 0, noted = 0;
  for (int round = 0, rounds = int(testing_budget::cases(300)); round < rounds; ++round) {
    const int lines = pick(1, 120), odd_at = pick(0, lines), kind = pick(0, 4);
    const int distinct = pick(2, 60);
    std::string body;
    int ids = 0;
    for (int i = 0; i < lines; ++i) {
      auto id = [&] { ++ids; return std::to_string(pick(0, distinct - 1) * 1000003); };
      const char* sep = pick(0, 3) ? "\t" : " ";
      if (i == odd_at && kind == 0) body += id() + "\n";
      else if (i == odd_at && kind == 1) body += id() + sep + id() + sep + id() + "\n";
      else if (i == odd_at && kind == 2) body += "\n";
      else if (i == odd_at && kind == 3) body += id() + "\n" + id() + "\n";
      else if (i >= odd_at && kind == 4) body += id() + sep + id() + sep + std::to_string(pick(1, 9)) + "\n";
      else body += id() + sep + id() + "\n";
    }
    // The count line asks for all the ids, or fewer (what follows is never read), or
    // more (a fault); the node count is sometimes one too small (a fault at a new id).
    const int edges = ids / 2 + (pick(0, 3) == 0 ? pick(-3, 1) : 0);
    const int nodes = distinct + 10 - (pick(0, 1) == 0 ? 11 + pick(0, distinct / 2) : 0);
    const std::string input = "# a\n# b\n# Nodes: " + std::to_string(std::max(nodes, 0)) + " Edges: " +
                              std::to_string(std::max(edges, 0)) + "\n# c\n" + body;
    const size_t chunk_size = 64 + pick(0, 200);
    SCOPED_TRACE("round " + std::to_string(round) + ", chunk " + std::to_string(chunk_size) + ":\n" + input);
    ASSERT_EQ(compare_with_model(input, chunk_size, 1 + round % 4), "");
    const model::Outcome want = model::relabel(input);
    warned += want.ok && want.odd_line != 0;
    noted += !want.ok && want.error.find("ids are taken two at a time") != std::string::npos;
  }
  // Both kinds of report must be well represented for the comparison to mean anything.
  EXPECT_GT(warned, int(testing_budget::cases(300)) / 6);
  EXPECT_GT(noted, int(testing_budget::cases(300)) / 25);
}

// An input of `distinct` ids (an even number) whose pairs bring new ids in order, with
// every eighth pair or so repeating ids met before, and then only such pairs; and the
// outcome it is built to have: the k-th new id gets dense id k.
struct BuiltInput {
  std::string input;
  model::Outcome want;
};
// Distinct ids for distinct k, some negative; short, so that the text stays small.
int64_t scattered_id(uint32_t k) { return int64_t{k} * 7 - 3000000; }

BuiltInput with_known_ids_among_new(uint32_t distinct, int64_t (*id)(uint32_t) = scattered_id) {
  std::mt19937 rng(31);
  std::string body, edges;
  // Appended in place: the large input is built in the sanitizer builds too.
  auto append = [](std::string& text, int64_t value, char after) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    *end++ = after;
    text.append(digits, end);
  };
  uint32_t met = 0, pairs = 0;
  auto pair = [&](uint32_t source, uint32_t target, char separator) {
    append(body, id(source), separator);
    append(body, id(target), '\n');
    append(edges, source, '\t');
    append(edges, target, '\n');
    ++pairs;
  };
  while (met < distinct) {
    if (met > 1000 && rng() % 8 == 0) {
      pair(rng() % met, rng() % met, '\t');
    } else {
      pair(met, met + 1, ' ');
      met += 2;
    }
  }
  // Known ids only at the end, half a megabyte of them: the last new ids have more
  // chunks after them than eight workers have in flight.
  for (int i = 0; i < 30000; ++i) pair(rng() % met, rng() % met, '\t');
  BuiltInput built;
  const std::string counts = std::to_string(distinct) + "\t" + std::to_string(pairs) + "\n";
  built.input = "# a\n# b\n# Nodes: " + std::to_string(distinct) + " Edges: " + std::to_string(pairs) + "\n# c\n" + body;
  built.want.ok = true;
  built.want.echo = counts;
  built.want.edge_list = counts + edges;
  for (uint32_t k = 0; k < distinct; ++k) {
    append(built.want.table, k, '\t');
    append(built.want.table, id(k), '\n');
  }
  return built;
}

// More distinct ids than the id map makes room for up front (for at most 1,572,864 ids,
// whatever the count line declares), so that it grows during the run while known ids
// are looked up side by side: workers look up the ids of the chunks after the one whose
// new id makes it grow. One to eight workers (fewer counts where runs are slow: two, and
// three and eight, which look known ids up side by side). The model would take seconds
// over two million tokens, so the outcome is the one the input is built to have, which
// the model confirms on a smaller input of the same making.
TEST_F(Differential, MapGrowsWhileKnownIdsAreLookedUp) {
  const BuiltInput small = with_known_ids_among_new(20000);
  const model::Outcome modelled = model::relabel(small.input);
  ASSERT_TRUE(modelled.ok) << modelled.error;
  EXPECT_EQ(modelled.echo, small.want.echo);
  EXPECT_EQ(modelled.edge_list, small.want.edge_list);
  EXPECT_EQ(modelled.table, small.want.table);
  EXPECT_EQ(modelled.unreached, 0u);
  EXPECT_EQ(modelled.odd_line, 0u);

  const BuiltInput large = with_known_ids_among_new(1600000);
  const std::vector<unsigned> worker_counts =
      testing_budget::fewer() ? std::vector<unsigned>{2, 3, 8} : std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8};
  for (unsigned workers : worker_counts) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    ASSERT_EQ(compare_with_model(large.input, large.want, size_t{64} << 10, workers), "");
  }
}

// Ids the id map holds indexed by id (up to a few times the declared node count), then,
// from the middle of the body or near its end, new ids that have no place there (too
// large, or negative): the map takes hashed slots while workers look up known ids side by
// side, and those ids keep their dense ids; or ids spread over that whole range, which
// the array holds to the end; or one large id first, the map hashed and then indexed by
// id again. One to eight workers.
TEST_F(Differential, MapLeavesIdIndexingWhileKnownIdsAreLookedUp) {
  constexpr uint32_t kDistinct = 200000;
  struct Case {
    const char* name;
    int64_t (*id)(uint32_t k);
    uint32_t distinct = kDistinct;
  } cases[] = {
      {"half small, half too large", [](uint32_t k) { return k < kDistinct / 2 ? int64_t{k} : int64_t{k} + 100000000; }},
      {"spread over 3.5 times the node count", [](uint32_t k) { return int64_t{k} * 7 / 2; }},
      {"spread, then negative near the end",
       [](uint32_t k) { return k < kDistinct / 10 * 9 ? int64_t{k} * 7 / 2 : -int64_t{k}; }},
      // The first id lies past the array's span: hashed slots take it, and from the next
      // chunk on an array spanning it takes every id again. Fewer ids, so that the
      // known ids at the end meet nearly every one of them again.
      {"one large id first, then indexed by id again",
       [](uint32_t k) { return k == 0 ? int64_t{3000000} : int64_t{k}; }, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BuiltInput built = with_known_ids_among_new(c.distinct, c.id);
    const model::Outcome modelled = model::relabel(built.input);
    ASSERT_TRUE(modelled.ok) << modelled.error;
    EXPECT_EQ(modelled.edge_list, built.want.edge_list);
    EXPECT_EQ(modelled.table, built.want.table);
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      ASSERT_EQ(compare_with_model(built.input, built.want, size_t{16} << 10, workers), "");
    }
  }
}

// Rows that no pair reached are many ranges of rows, formatted side by side: however
// many workers take them, the table holds them in order, after the rows of the pairs.
TEST_F(Differential, UnreachedRowsComeInOrderOnAnyNumberOfWorkers) {
  for (unsigned workers = 1; workers <= 8; ++workers) {
    const std::string input = "# a\n# b\n# Nodes: 400000 Edges: 3\n# c\n5 -7\n-7 99\n8 5\n";
    SCOPED_TRACE(std::to_string(workers) + " workers");
    ASSERT_EQ(compare_with_model(input, 64, workers), "");
  }
}

// Many small chunks formatted side by side by many workers, some chunks slower than
// others (many new ids, long ids): however the workers interleave, the edge lines and
// the table come in file order.
TEST_F(Differential, EdgeLinesComeInOrderOnAnyNumberOfWorkers) {
  std::mt19937 rng(7);
  std::string body;
  std::set<std::string> distinct;
  for (int pair = 0; pair < 40000; ++pair) {
    // Stretches of known small ids, then stretches of new long ones.
    const bool fresh = (pair / 500) % 2 == 1;
    for (const char* separator : {"\t", "\n"}) {
      std::string id = fresh ? std::to_string(1000000000000 + rng() % 1000000) : std::to_string(rng() % 200);
      body += id + separator;
      distinct.insert(std::move(id));
    }
  }
  const std::string input = "# a\n# b\n# Nodes: " + std::to_string(distinct.size()) + " Edges: 40000\n# c\n" + body;
  for (unsigned workers = 2; workers <= 8; workers += 3) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    ASSERT_EQ(compare_with_model(input, 256, workers), "");
  }
}

// The fuzzer's seeds and every input it ever found a fault with.
TEST_F(Differential, AgreesWithTheModelOnTheFuzzCorpus) {
  int files = 0;
  for (const char* folder : {"corpus", "regressions"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(build_paths::fuzz_dir()) / folder)) {
      std::string input = read_file(entry.path());
      SCOPED_TRACE(entry.path().string());
      for (size_t chunk_size : {64, 97, 1 << 18})
        for (unsigned workers : {1u, 3u}) ASSERT_EQ(compare_with_model(input, chunk_size, workers), "");
      ++files;
    }
  }
  EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace relabel
