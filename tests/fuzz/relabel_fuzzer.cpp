// libFuzzer target: arbitrary bytes as an input file, run through the same core as the
// tool and checked against the reference model: the same echo, and either the same
// failure message or byte-identical outputs. Small, varying chunk sizes put chunk
// boundaries everywhere, and one to three workers take turns on them. Runs in a directory of its own, in memory where the system has one.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "model_check.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enter_work_directory();
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string mismatch = compare_with_model(input, 64 + size % 193, 1 + size % 3, kMaxNodes);
  if (!mismatch.empty()) {
    std::fprintf(stderr, "relabel_fuzzer: %s\n", mismatch.c_str());
    std::abort();
  }
  return 0;
}
