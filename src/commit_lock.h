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
  // Locks the directories that will hold the two outputs (`*_directory` end with their
  // separator, empty for the current one; `*_name` is the output as the user named it,
  // for the message), each once, in the order of their identities, so that two runs
  // never wait on each other in a cycle. Fails with "cannot replace" when another
  // process keeps one locked for kCommitWaitMs. Where a directory cannot be locked (a
  // file system without locks, a directory that cannot be opened), its commit goes
  // ahead unlocked.
  CommitLock(const std::string& first_directory, const std::string& first_name, const std::string& second_directory,
             const std::string& second_name);

 private:
  platform::DirectoryLock locks_[2];
};

}  // namespace relabel
