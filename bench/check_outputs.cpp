// An independent check of relabel's two plain-text outputs against its input, written
// apart from the tool and trusting nothing it wrote. bench/run runs it once per graph on
// the outputs of the plain relabel row, and fails the benchmark if it finds a fault.
//
//   check_outputs GRAPH EDGE_LIST MATCHING_TABLE
//
// Prints `check: OK N E`, or the first fault found, with its file and line, and exits 1.
// The table's ids are held in memory (8 bytes a node, twice for a moment at the end);
// the graph and the edge list are streamed side by side in 1 MiB blocks.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// The first fault found, thrown to main (from the helper thread too, through its future).
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Faults are rare, so their messages are built out of the way of the checks.
[[noreturn, gnu::cold, gnu::noinline]] void fail(const std::string& where, const std::string& what) {
  throw Fault(where + ": " + what);
}

std::string at_line(const char* path, uint64_t line) { return std::string(path) + " line " + std::to_string(line); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// is_space by table, for the input's body: one load a byte instead of six comparisons.
const auto kSpace = [] {
  std::array<bool, 256> space{};
  for (int c = 0; c < 256; ++c) space[static_cast<size_t>(c)] = is_space(static_cast<char>(c));
  return space;
}();
bool is_body_space(char c) { return kSpace[static_cast<unsigned char>(c)]; }

// A file read front to back in 1 MiB blocks: [next, end) are the bytes read and not yet
// consumed. A refill keeps those bytes and reads after them, so a line or a token cut by
// the block's end is whole again (up to 1 MiB).
class BlockReader {
 public:
  static constexpr size_t kBlock = size_t{1} << 20;

  explicit BlockReader(const char* path) : path_(path), buffer_(std::make_unique<char[]>(kBlock)) {
    fd_ = open(path, O_RDONLY);
    if (fd_ < 0) fail(path, std::string("cannot open: ") + std::strerror(errno));
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    next = end = buffer_.get();
  }
  ~BlockReader() { close(fd_); }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  const char* path() const { return path_; }

  // Reads more after the bytes not consumed; false once the file has no more.
  bool refill() {
    const size_t kept = static_cast<size_t>(end - next);
    if (kept == kBlock) fail(path_, "a line or token longer than 1 MiB, more than this check reads at once");
    std::memmove(buffer_.get(), next, kept);
    next = buffer_.get();
    end = buffer_.get() + kept;
    ssize_t got;
    do got = read(fd_, buffer_.get() + kept, kBlock - kept);
    while (got < 0 && errno == EINTR);
    if (got < 0) fail(path_, std::string("cannot read: ") + std::strerror(errno));
    end += got;
    if (got == 0) at_end_ = true;
    return got > 0;
  }

  // At least `bytes` bytes not consumed, unless the file ends first; false if none is left.
  bool ensure(size_t bytes) {
    while (static_cast<size_t>(end - next) < bytes && !at_end_) refill();
    return next != end;
  }

  const char* next;
  const char* end;

 private:
  const char* path_;
  int fd_;
  std::unique_ptr<char[]> buffer_;
  bool at_end_ = false;
};

// The longest line either output may hold (two 20-character integers, a tab and a line
// feed), with room to spare; also what the input's reader keeps ahead of a token.
constexpr size_t kLongestLine = 64;

// ---- The input: its header, then its ids as a stream of tokens.

// A header line whose text is not needed (lines 1, 2 and 4: any length).
void skip_header_line(BlockReader& in, uint64_t line) {
  for (;;) {
    if (const void* feed = std::memchr(in.next, '\n', static_cast<size_t>(in.end - in.next))) {
      in.next = static_cast<const char*>(feed) + 1;
      return;
    }
    in.next = in.end;
    if (!in.refill()) {
      if (line == 4) return;  // a file of the header alone may end without a line feed
      fail(at_line(in.path(), line), "the input ends inside its four header lines");
    }
  }
}

// A count of the count line, as relabel reads it: optional leading whitespace, an
// optional sign and digits; what follows the digits is ignored.
int64_t parse_count(std::string_view text, const char* what, const std::string& where) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t digits_end = i;
  while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9') ++digits_end;
  uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data() + i, text.data() + digits_end, value);
  if (digits_end == i) fail(where, std::string("no ") + what + " in the count line");
  if (error == std::errc::result_out_of_range || value > uint64_t{std::numeric_limits<int32_t>::max()})
    fail(where, std::string("the ") + what + " is larger than 2147483647");
  if (negative && value != 0) fail(where, std::string("the ") + what + " is negative");
  return static_cast<int64_t>(value);
}

// N and E of the count line (line 3): the text through the first space dropped twice, N
// up to the next space, then the text through the first space dropped once more if there
// is one, and the rest is E.
void read_counts(BlockReader& in, int64_t& nodes, int64_t& edges) {
  const std::string where = at_line(in.path(), 3);
  const void* feed;
  while (!(feed = std::memchr(in.next, '\n', static_cast<size_t>(in.end - in.next))))
    if (!in.refill()) fail(where, "the input ends inside its four header lines");
  std::string_view text(in.next, static_cast<size_t>(static_cast<const char*>(feed) - in.next));
  in.next = static_cast<const char*>(feed) + 1;
  for (int dropped = 0; dropped < 2; ++dropped) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) fail(where, "the count line has no node count (too few spaces)");
    text.remove_prefix(space + 1);
  }
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) fail(where, "the count line has no edge count after the node count");
  std::string_view rest = text.substr(space + 1);
  if (const size_t label = rest.find(' '); label != std::string_view::npos) rest.remove_prefix(label + 1);
  nodes = parse_count(text.substr(0, space), "node count", where);
  edges = parse_count(rest, "edge count", where);
}

// The input's body: whitespace-separated ids, whatever the lines.
class IdStream {
 public:
  explicit IdStream(BlockReader& in) : in_(in) {}

  // The next id; `pair` (0-based) and `edges` only for the message of a short body.
  int64_t next_id(uint64_t pair, int64_t edges) {
    const char* text = in_.next;
    while (text != in_.end && is_body_space(*text)) line_ += *text++ == '\n';
    in_.next = text;
    if (static_cast<size_t>(in_.end - text) < kLongestLine) [[unlikely]]
      return next_id_near_block_end(pair, edges);
    // A '+' is a sign relabel reads and from_chars does not (the byte after it is there).
    const char* digits = text + (*text == '+' && text[1] != '-');
    int64_t id = 0;
    const auto [stop, error] = std::from_chars(digits, in_.end, id);
    if (error != std::errc() || stop == in_.end || !is_body_space(*stop)) [[unlikely]]
      return next_id_near_block_end(pair, edges);
    in_.next = stop;
    return id;
  }

 private:
  // The same, for a token the block may cut (or a bad one): refilled until it is whole.
  [[gnu::noinline]] int64_t next_id_near_block_end(uint64_t pair, int64_t edges) {
    for (;;) {
      while (in_.next != in_.end && is_body_space(*in_.next)) line_ += *in_.next++ == '\n';
      if (static_cast<size_t>(in_.end - in_.next) < kLongestLine && in_.refill()) continue;
      if (in_.next == in_.end)
        fail(at_line(in_.path(), line_), "the input ends after " + std::to_string(pair) + " whole pairs, and " +
                                             std::to_string(edges) + " are declared");
      const char* digits = in_.next + (*in_.next == '+' && in_.end - in_.next > 1 && in_.next[1] != '-');
      int64_t id = 0;
      const auto [stop, error] = std::from_chars(digits, in_.end, id);
      if (stop == in_.end && in_.refill()) continue;  // the token may go on in the next block
      if (error != std::errc() || (stop != in_.end && !is_body_space(*stop)))
        fail(at_line(in_.path(), line_), "a token that is not a whole 64-bit integer");
      in_.next = stop;
      return id;
    }
  }

  BlockReader& in_;
  uint64_t line_ = 5;  // the body starts after the four header lines
};

// ---- The outputs: lines of two integers as relabel writes them.

// The line at `text` as a message shows it: up to 40 bytes, others than printable ASCII
// as \xNN, so a line of garbage is seen as such.
std::string shown_line(const char* text, const char* end) {
  std::string shown;
  for (const char* c = text; c != end && *c != '\n' && shown.size() < 40; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte == '\t') shown += "\\t";
    else if (byte >= 0x20 && byte < 0x7f) shown += static_cast<char>(byte);
    else shown += "\\x" + std::string(1, "0123456789abcdef"[byte >> 4]) + "0123456789abcdef"[byte & 15];
  }
  return '"' + shown + '"';
}

[[noreturn, gnu::cold, gnu::noinline]] void fail_written_line(const BlockReader& in, uint64_t line,
                                                            const char* form) {
  fail(at_line(in.path(), line),
       std::string("not a line `") + form + "` as relabel writes it: " + shown_line(in.next, in.end));
}

// One integer in relabel's form (decimal, a minus sign only, no leading zero) right
// before `separator`: the byte after the separator, or nullptr if it is not one.
template <typename Integer>
const char* read_written_integer(const char* text, const char* end, char separator, Integer& value) {
  const auto [stop, error] = std::from_chars(text, end, value);
  const char* digits = text + (text != end && *text == '-');
  const bool leading_zero = stop - digits > 1 && *digits == '0';
  const bool minus_zero = digits != text && stop - digits == 1 && *digits == '0';
  if (error != std::errc() || stop == end || *stop != separator || leading_zero || minus_zero) [[unlikely]]
    return nullptr;
  return stop + 1;
}

// The next line `A<TAB>B<LF>`: A a dense id or a count, B as `Second` says, a dense id
// or a count (unsigned) or an original id (signed); false when the file has no byte left.
template <typename Second>
bool read_line_of_two(BlockReader& in, uint64_t line, const char* form, uint64_t& first, Second& second) {
  if (!in.ensure(kLongestLine)) return false;
  const char* after_first = read_written_integer(in.next, in.end, '\t', first);
  const char* after_second = after_first ? read_written_integer(after_first, in.end, '\n', second) : nullptr;
  if (!after_second) [[unlikely]]
    fail_written_line(in, line, form);
  in.next = after_second;
  return true;
}

// The matching table: exactly N lines `d<TAB>id`, d = 0..N-1 in order; the ids.
std::vector<int64_t> read_table(const char* path, int64_t nodes) {
  BlockReader in(path);
  std::vector<int64_t> original(static_cast<size_t>(nodes));
  for (int64_t row = 0; row < nodes; ++row) {
    uint64_t dense = 0;
    if (!read_line_of_two(in, static_cast<uint64_t>(row) + 1, "dense<TAB>original", dense, original[row]))
      fail(path, "the table ends after " + std::to_string(row) + " lines, and N is " + std::to_string(nodes));
    if (dense != static_cast<uint64_t>(row))
      fail(at_line(path, static_cast<uint64_t>(row) + 1),
           "dense id " + std::to_string(dense) + " where " + std::to_string(row) + " is due (rows in dense-id order)");
  }
  if (in.ensure(1)) fail(at_line(path, static_cast<uint64_t>(nodes) + 1), "more than N lines in the table");
  return original;
}

// The input's pairs and the edge list's lines side by side, in batches: the input's batch
// parsed by a helper thread while this one parses the edge list's, then each pair held to
// the first-appearance order and looked up in the table (larger than the caches: a
// batch's random reads are many at once). Returns how many dense ids the pairs give.
uint64_t check_pairs(BlockReader& graph, BlockReader& edge_list, const std::vector<int64_t>& original, int64_t edges) {
  constexpr size_t kBatch = size_t{1} << 16;
  constexpr size_t kAhead = 16;  // lookups prefetched ahead of the one compared
  const auto nodes = static_cast<uint64_t>(original.size());
  const char* edges_path = edge_list.path();
  struct InputBatch {
    std::vector<int64_t> sources = std::vector<int64_t>(kBatch), targets = std::vector<int64_t>(kBatch);
  };
  InputBatch input_batches[2];
  std::vector<uint64_t> dense_sources(kBatch), dense_targets(kBatch);
  IdStream input(graph);
  const auto batch_size = [&](uint64_t done) {
    return static_cast<size_t>(std::min<uint64_t>(kBatch, static_cast<uint64_t>(edges) - done));
  };
  const auto parse_input = [&input, edges](uint64_t done, size_t count, InputBatch& batch) {
    for (size_t i = 0; i < count; ++i) {
      batch.sources[i] = input.next_id(done + i, edges);
      batch.targets[i] = input.next_id(done + i, edges);
    }
  };

  uint64_t seen = 0;  // dense ids given so far: a new id must be exactly the next one
  const auto out_of_order = [&](uint64_t dense, uint64_t pair, const char* which) {
    fail(at_line(edges_path, pair + 2),
         std::string(which) + " " + std::to_string(dense) + " where a known id (below " + std::to_string(seen) +
             ") or the next new one" + (seen < nodes ? " (" + std::to_string(seen) + ")" : "") + " is due");
  };
  const auto other_original = [&](uint64_t dense, int64_t input_id, uint64_t pair, const char* which) {
    fail(at_line(edges_path, pair + 2),
         std::string(which) + " " + std::to_string(dense) + " is " + std::to_string(original[dense]) +
             " in the table, and pair " + std::to_string(pair + 1) + " of the input has " + std::to_string(input_id));
  };
  const auto first_appearance = [&](uint64_t dense, uint64_t pair, const char* which) {
    if (dense < seen) return;
    if (dense > seen || seen == nodes) [[unlikely]]
      out_of_order(dense, pair, which);
    ++seen;
  };

  std::future<void> next_input;
  if (edges > 0) next_input = std::async(std::launch::async, parse_input, 0, batch_size(0), std::ref(input_batches[0]));
  for (uint64_t done = 0, batch = 0; done < static_cast<uint64_t>(edges); ++batch) {
    const size_t count = batch_size(done);
    try {
      for (size_t i = 0; i < count; ++i)
        if (!read_line_of_two(edge_list, done + i + 2, "source<TAB>target", dense_sources[i], dense_targets[i]))
          [[unlikely]] fail(edges_path, "the edge list ends after " + std::to_string(done + i) + " edges, and E is " +
                                            std::to_string(edges));
    } catch (const Fault&) {
      next_input.get();  // a fault of the input's same batch is told first, whatever the timing
      throw;
    }
    next_input.get();
    const InputBatch& pairs = input_batches[batch % 2];
    if (done + count < static_cast<uint64_t>(edges))
      next_input = std::async(std::launch::async, parse_input, done + count, batch_size(done + count),
                              std::ref(input_batches[(batch + 1) % 2]));
    for (size_t i = 0; i < count; ++i) {
      first_appearance(dense_sources[i], done + i, "source");
      first_appearance(dense_targets[i], done + i, "target");
    }
    // Every dense id is now below `seen`, so below N: a valid row.
    for (size_t i = 0; i < count; ++i) {
      if (i + kAhead < count) {
        __builtin_prefetch(&original[dense_sources[i + kAhead]]);
        __builtin_prefetch(&original[dense_targets[i + kAhead]]);
      }
      if (original[dense_sources[i]] != pairs.sources[i]) [[unlikely]]
        other_original(dense_sources[i], pairs.sources[i], done + i, "source");
      if (original[dense_targets[i]] != pairs.targets[i]) [[unlikely]]
        other_original(dense_targets[i], pairs.targets[i], done + i, "target");
    }
    done += count;
  }
  if (edge_list.ensure(1))
    fail(at_line(edges_path, static_cast<uint64_t>(edges) + 2), "more after the E-th edge line");
  return seen;
}

// The rows the pairs reached hold distinct ids, so no original id has two dense ids; the
// rows of the declared N past them hold 0. The two halves of a copy are sorted side by
// side, then walked together for an id in both.
void check_rows(const std::vector<int64_t>& original, uint64_t seen, const char* table_path) {
  std::vector<int64_t> sorted(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(seen));
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(seen / 2);
  auto first_half = std::async(std::launch::async, [&] { std::sort(sorted.begin(), middle); });
  std::sort(middle, sorted.end());
  first_half.get();
  std::optional<int64_t> twice;
  if (const auto a = std::adjacent_find(sorted.begin(), middle); a != middle) twice = *a;
  else if (const auto b = std::adjacent_find(middle, sorted.end()); b != sorted.end()) twice = *b;
  for (auto a = sorted.begin(), b = middle; !twice && a != middle && b != sorted.end();) {
    if (*a < *b) ++a;
    else if (*b < *a) ++b;
    else twice = *a;
  }
  if (twice) {
    const auto first = std::find(original.begin(), original.end(), *twice);
    const auto second = std::find(first + 1, original.end(), *twice);
    fail(table_path, "original id " + std::to_string(*twice) + " has two dense ids, " +
                         std::to_string(first - original.begin()) + " and " +
                         std::to_string(second - original.begin()));
  }
  for (uint64_t row = seen; row < original.size(); ++row)
    if (original[row] != 0)
      fail(at_line(table_path, row + 1), "row " + std::to_string(row) + " is past the " + std::to_string(seen) +
                                             " ids the pairs give, and holds " + std::to_string(original[row]) +
                                             " instead of 0");
}

void check(const char* graph_path, const char* edges_path, const char* table_path) {
  BlockReader graph(graph_path);
  int64_t nodes = 0, edges = 0;
  skip_header_line(graph, 1);
  skip_header_line(graph, 2);
  read_counts(graph, nodes, edges);
  skip_header_line(graph, 4);

  BlockReader edge_list(edges_path);
  uint64_t listed_nodes = 0, listed_edges = 0;
  if (!read_line_of_two(edge_list, 1, "N<TAB>E", listed_nodes, listed_edges)) fail(edges_path, "the file is empty");
  if (listed_nodes != static_cast<uint64_t>(nodes) || listed_edges != static_cast<uint64_t>(edges))
    fail(at_line(edges_path, 1), "counts " + std::to_string(listed_nodes) + " " + std::to_string(listed_edges) +
                                     ", and the input's count line says " + std::to_string(nodes) + " " +
                                     std::to_string(edges));

  const std::vector<int64_t> original = read_table(table_path, nodes);
  const uint64_t seen = check_pairs(graph, edge_list, original, edges);
  check_rows(original, seen, table_path);
  std::printf("check: OK %lld %lld\n", static_cast<long long>(nodes), static_cast<long long>(edges));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: check_outputs GRAPH EDGE_LIST MATCHING_TABLE\n");
    return 2;
  }
  try {
    check(argv[1], argv[2], argv[3]);
  } catch (const Fault& fault) {
    std::fprintf(stderr, "check: %s\n", fault.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "check: not enough memory for the matching table\n");
    return 1;
  }
  return 0;
}
