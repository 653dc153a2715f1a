// How many generated cases the heavy tests run: fewer where every run of the tool is many
// times slower, in a sanitizer build or where RELABEL_TEST_FEWER=1 says so (CI, under an
// emulator), each kind of case still met.
#pragma once

#include <cstdlib>
#include <cstring>

#include "support/sanitizers.h"

namespace testing_budget {

inline bool fewer() {
  const char* asked = std::getenv("RELABEL_TEST_FEWER");
  return testing_sanitizers::any() || (asked && std::strcmp(asked, "1") == 0);
}

// `n` cases, or a quarter of them when fewer().
inline unsigned cases(unsigned n) { return fewer() ? n / 4 : n; }

}  // namespace testing_budget
