// An output file committed atomically: written under a temporary name beside the file
// it replaces and renamed over it only when both outputs of the run are complete, by
// commit_outputs, which puts both in place or neither. Until then the final names keep
// whatever an earlier run left there; an uncommitted file is removed when the object
// dies, and by the interruption's handler if the process is interrupted.
// Used by the run for the preprocessed edge list and the matching table.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace relabel {

class OutputFile {
 public:
  // Finds the file `name` leads to (a symbolic link is followed, as writing through it
  // would be). Creates nothing.
  explicit OutputFile(std::string name);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Whether committing would replace the file `id`.
  bool would_replace(const platform::FileId& id) const { return exists_ && existing_.id == id; }
  // Whether both lead to one file: the same name in the same directory.
  bool same_file_as(const OutputFile& other) const;

  // Creates the temporary file; fails when the file to replace is one this process may
  // not write (a directory, a read-only file) or when the directory refuses a new file.
  void create();
  void write(const char* data, size_t size);
  void close();  // after the last write; reports errors the kernel kept until now

  const std::string& name() const { return name_; }

 private:
  friend void commit_outputs(OutputFile& first, OutputFile& second);
  void replace();  // after close(): renames the temporary file over the target

  std::string name_;       // as the user gave it, for messages
  std::string target_;     // where it leads
  std::string directory_;  // target's directory, with its separator; empty for the current one
  std::string directory_name_;  // the same as messages name it
  int resolve_error_ = 0;  // why the target could not be found, reported by create()
  bool exists_ = false;    // something is at target_ now
  platform::FileStatus existing_;
  bool directory_known_ = false;
  platform::FileId directory_id_;
  std::string temp_name_;
  int fd_ = -1;
  int cleanup_slot_ = -1;
  bool committed_ = false;
};

// Replaces both final names with the closed temporary files, both or neither: if the
// second replacement fails, the first is undone and both names hold what they held
// before. Interruptions wait until it is done.
void commit_outputs(OutputFile& first, OutputFile& second);

// Removes the temporary files not committed yet. Safe to call from a signal handler: the
// interruption's (console/interruption.h).
void remove_uncommitted_temporaries();

}  // namespace relabel
