// The lock that makes two runs' commits of the same outputs take turns.
#include "files/commit_lock.h"

#include <cerrno>
#include <chrono>
#include <tuple>
#include <utility>

#include "failure.h"

namespace relabel {

CommitLock::CommitLock(Directory first, Directory second) {
  const std::string* names[2] = {&first.name, &second.name};
  bool opened[2] = {locks_[0].open(first.path) == 0, locks_[1].open(second.path) == 0};
  int order[2] = {0, 1};
  if (opened[0] && opened[1]) {
    const platform::FileId& a = locks_[0].id();
    const platform::FileId& b = locks_[1].id();
    if (a == b) opened[1] = false;  // one directory: one lock (a second would wait on the first)
    if (std::tie(b.device, b.file) < std::tie(a.device, a.file)) std::swap(order[0], order[1]);
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kCommitWaitMs);
  for (int k : order) {
    if (!opened[k]) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (locks_[k].lock(left > 0 ? static_cast<unsigned>(left) : 0) == ETIMEDOUT)
      fail(*names[k],
           "cannot replace the outputs in this directory: a process held a lock on it for the whole " +
               std::to_string(kCommitWaitMs / 1000) + " s the run waited; nothing was changed");
  }
}

}  // namespace relabel
