// Starting a thread of the run's pipeline: a refusal (a process or memory limit) becomes
// a Failure naming the file the run works on, reported like any other error.
// Used by the edge phase.
#pragma once

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "failure.h"

namespace relabel {

template <typename Body>
std::thread start_thread(const std::string& file, Body&& body) {
  try {
    return std::thread(std::forward<Body>(body));
  } catch (const std::system_error& e) {
    fail(file, std::string("cannot start a thread: ") + e.code().message());
  }
}

}  // namespace relabel
