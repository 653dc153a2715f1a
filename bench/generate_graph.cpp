// Deterministic generator of benchmark edge lists in relabel's input format, shaped
// like public graphs: sources in ascending id order with heavy-tailed out-degrees,
// targets drawn from a skewed popularity. Used by bench/run.
//
//   generate_graph dense|sparse|huge|wide|shuffled EDGES OUTPUT [NODES]
//
// N = NODES, or EDGES / 10 nodes. Id spaces: dense 0..N-1; sparse N distinct ids below 3N;
// huge N distinct ids spread up to 2^31-1; wide the sparse graph itself with each id
// mapped one to one over the whole signed 64-bit range (negatives included), so the two
// differ only in the width of their ids; shuffled the sparse graph's pairs in random
// order, so that no source follows itself (what a sorted list gives a tool is measured
// against it). Every id is one of the N nodes. The text is written as it is made
// (shuffled pairs excepted: they are held in memory to be shuffled), so OUTPUT may be a
// FIFO, and a graph larger than memory or the disk streams into its reader.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A bijection of 64-bit values (each step can be undone), so distinct ids stay distinct.
int64_t spread(uint64_t x) {
  x ^= x >> 31;
  x *= 0x7fb5d329728ea185ull;
  x ^= x >> 27;
  x *= 0x81dadef4bc2dd44dull;
  x ^= x >> 33;
  return static_cast<int64_t>(x);
}

int64_t node_id(const std::string& space, uint64_t index, uint64_t nodes, std::mt19937_64& rng) {
  if (space == "dense") return static_cast<int64_t>(index);
  if (space == "sparse" || space == "shuffled") return static_cast<int64_t>(3 * index + rng() % 3);
  if (space == "wide") return spread(3 * index + rng() % 3);
  uint64_t stride = (uint64_t{1} << 31) / nodes;  // huge: one id per stride, ascending
  return static_cast<int64_t>(index * stride + rng() % stride);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: generate_graph dense|sparse|huge|wide|shuffled EDGES OUTPUT [NODES]\n");
    return 2;
  }
  const std::string space = argv[1];
  if (space != "dense" && space != "sparse" && space != "huge" && space != "wide" && space != "shuffled") {
    std::fprintf(stderr, "generate_graph: unknown id space '%s'\n", argv[1]);
    return 2;
  }
  const uint64_t edges = std::stoull(argv[2]);
  const uint64_t nodes = std::max<uint64_t>(argc == 5 ? std::stoull(argv[4]) : edges / 10, 1);
  std::mt19937_64 rng(20261213);

  std::vector<int64_t> ids(nodes);
  for (uint64_t i = 0; i < nodes; ++i) ids[i] = node_id(space, i, nodes, rng);

  // Out-degrees: Pareto with shape 1.5, rescaled to sum to `edges`.
  std::vector<double> weight(nodes);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double total = 0;
  for (double& w : weight) total += w = std::pow(1.0 - unit(rng), -1.0 / 1.5);
  std::vector<uint64_t> degree(nodes);
  uint64_t assigned = 0;
  for (uint64_t i = 0; i < nodes; ++i) assigned += degree[i] = static_cast<uint64_t>(weight[i] / total * edges);
  for (uint64_t i = 0; assigned < edges; i = (i + 7919) % nodes, ++assigned) ++degree[i];

  // Popularity of targets: node rank r drawn as N * u^3, ranks scattered over the nodes.
  const uint64_t scatter = 2654435761u % nodes | 1;
  auto target_of = [&](double u) {
    uint64_t rank = std::min<uint64_t>(static_cast<uint64_t>(nodes * std::pow(u, 3.0)), nodes - 1);
    return ids[(rank * scatter + 12345) % nodes];
  };

  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) {
    std::perror(argv[3]);
    return 1;
  }
  std::fprintf(out, "# Directed graph (generated, %s ids)\n# Benchmark input for relabel\n", space.c_str());
  std::fprintf(out, "# Nodes: %llu Edges: %llu\n# FromNodeId\tToNodeId\n", (unsigned long long)nodes,
               (unsigned long long)edges);
  auto put = [](std::string& text, int64_t source, int64_t target) {
    char line[48];
    char* p = std::to_chars(line, line + 20, source).ptr;
    *p++ = '\t';
    p = std::to_chars(p, p + 20, target).ptr;
    *p++ = '\n';
    text.append(line, p);
  };
  if (space == "shuffled") {
    std::vector<std::pair<int64_t, int64_t>> pairs;
    pairs.reserve(edges);
    for (uint64_t i = 0; i < nodes; ++i)
      for (uint64_t k = 0; k < degree[i]; ++k) pairs.emplace_back(ids[i], target_of(unit(rng)));
    std::shuffle(pairs.begin(), pairs.end(), rng);
    std::string text;
    for (const auto& [source, target] : pairs) {
      put(text, source, target);
      if (text.size() >= (1 << 20)) {
        std::fwrite(text.data(), 1, text.size(), out);
        text.clear();
      }
    }
    std::fwrite(text.data(), 1, text.size(), out);
  } else {
    // Written as made, blocks of pairs at a time: the draws in order on this thread, the
    // powers and the text of each block on threads of their own (a 1.8 billion edge graph
    // in minutes, not hours), the blocks written in order.
    struct Block {
      uint64_t node, k;  // the first pair's source and its rank among that source's pairs
      std::vector<double> draws;
    };
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::deque<std::future<std::string>> made;
    auto make = [&](Block block) {
      std::string text;
      text.reserve(block.draws.size() * 24);
      uint64_t node = block.node, k = block.k;
      for (const double u : block.draws) {
        while (k == degree[node]) ++node, k = 0;
        put(text, ids[node], target_of(u));
        ++k;
      }
      return text;
    };
    auto write_oldest = [&] {
      const std::string text = made.front().get();
      made.pop_front();
      std::fwrite(text.data(), 1, text.size(), out);
    };
    constexpr size_t kBlockPairs = size_t{1} << 18;
    Block block{0, 0, {}};
    for (uint64_t i = 0; i < nodes; ++i)
      for (uint64_t k = 0; k < degree[i]; ++k) {
        if (block.draws.empty()) block.node = i, block.k = k;
        block.draws.push_back(unit(rng));
        if (block.draws.size() == kBlockPairs) {
          if (made.size() >= threads) write_oldest();
          made.push_back(std::async(std::launch::async, make, std::move(block)));
          block = Block{0, 0, {}};
        }
      }
    if (!block.draws.empty()) made.push_back(std::async(std::launch::async, make, std::move(block)));
    while (!made.empty()) write_oldest();
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
