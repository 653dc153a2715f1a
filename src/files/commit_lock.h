// Keeps runs whose outputs lead to the same files from putting them in place at the same
// time: held by commit_outputs around its renames (and their undo), never while the
// input is read, so runs that merely share a folder are not slowed.
#pragma once

#include <string>

#include "platform/platform.h"

namespace relabel {

// How long a commit waits for another's in the same directory. Putting both files in
// place takes milliseconds (on Windows up to about two seconds while another program
// holds a file), so a longer wait means a run that is stopped or stuck.
inline constexpr unsigned kCommitWaitMs = 10000;

class CommitLock {
 public:
  // Locks the directories that will hold the two outputs (each path ends with its
  // separator, empty for the current one), each once, in the order of their identities, so that
  // two runs never wait on each other in a cycle. Fails, naming the directory, when
  // another process keeps one locked for kCommitWaitMs: a run that is stopped or stuck,
  // or any process that may open the directory (flock needs no more), whose lock no run
  // can break. Where a directory cannot be locked (a file system without locks, a
  // directory that cannot be opened), its commit goes ahead unlocked.
  struct Directory {
    const std::string& path;
    const std::string& name;  // as a message names it
  };
  CommitLock(Directory first, Directory second);

 private:
  platform::DirectoryLock locks_[2];
};

}  // namespace relabel
