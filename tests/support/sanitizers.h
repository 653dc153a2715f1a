// Which sanitizer, if any, this build runs under. The tests that measure memory or set
// resource limits ask, since a sanitizer's runtime changes what they would measure.
#pragma once

namespace testing_sanitizers {

constexpr bool address() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

constexpr bool thread() {
#if defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

// Both reserve terabytes of address space and keep bookkeeping larger than the tool's.
constexpr bool any() { return address() || thread(); }

}  // namespace testing_sanitizers
