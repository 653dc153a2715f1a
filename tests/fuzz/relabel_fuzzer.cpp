// libFuzzer target: arbitrary bytes as an input file, run through the same core as the
// tool and checked against the reference model: the same echo, and either the same
// failure message or byte-identical outputs. Small, varying chunk sizes put chunk
// boundaries everywhere, and one, two, three or eight workers take turns on them (from
// three on, known ids are looked up side by side). Runs in a directory of its own, in
// memory where the system has one.
// The bytes are also scanned whole by both scanners, where the processor has the vector
// one: the same ids, lines and stop, in either id width.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/model_check.h"
#include "text/token_scanner.h"

namespace {

// The table has as many rows as the count line declares, so keep that small.
constexpr long kMaxNodes = 20000;

void enter_work_directory() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string pattern = std::filesystem::exists("/dev/shm") ? "/dev/shm/relabel-fuzz-XXXXXX" : "/tmp/relabel-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) std::abort();
}

template <typename Id>
bool scanners_agree(const std::string& input) {
  // As a chunk's text: ending on whitespace, then the end mark and the padding.
  const std::string text = input + "\n" + "x" + std::string(relabel::kScanPadding, '\0');
  const char* end = text.data() + input.size() + 1;
  const size_t most = input.size() + 2;
  std::vector<Id> by_words(most), by_vectors(most);
  const relabel::ScanResult a = relabel::scan_ids_by_words(text.data(), end, by_words.data(), most);
  const relabel::ScanResult b = relabel::scan_ids_by_vectors(text.data(), end, by_vectors.data(), most);
  by_words.resize(a.tokens);
  by_vectors.resize(b.tokens);
  return by_words == by_vectors && a.lines == b.lines && a.stop == b.stop && a.error == b.error &&
         a.bad_end == b.bad_end && a.needs_64_bits == b.needs_64_bits && a.tally.head == b.tally.head &&
         a.tally.tail == b.tally.tail && a.tally.odd_line == b.tally.odd_line &&
         a.tally.odd_first == b.tally.odd_first && a.tally.odd_ids == b.tally.odd_ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enter_work_directory();
  const std::string input(reinterpret_cast<const char*>(data), size);
#ifdef RELABEL_VECTOR_SCAN
  if (relabel::vector_scan_available() && !(scanners_agree<int32_t>(input) && scanners_agree<int64_t>(input))) {
    std::fprintf(stderr, "relabel_fuzzer: the vector scanner differs from the word scanner\n");
    std::abort();
  }
#endif
  constexpr unsigned kWorkers[] = {1, 2, 3, 8};
  std::string mismatch = compare_with_model(input, 64 + size % 193, kWorkers[size % 4], kMaxNodes);
  if (!mismatch.empty()) {
    std::fprintf(stderr, "relabel_fuzzer: %s\n", mismatch.c_str());
    std::abort();
  }
  return 0;
}
