// An output file committed atomically: written under a temporary name in the final
// name's directory and renamed over the final name only by commit(). Until then the
// final name keeps whatever an earlier run left there; an uncommitted file is removed
// when the object dies, and by the signal cleanup if the process is interrupted.
// Used by the run for the preprocessed edge list and the matching table.
#pragma once

#include <cstddef>
#include <string>

namespace relabel {

class OutputFile {
 public:
  explicit OutputFile(std::string final_name);  // creates the temporary file
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const char* data, size_t size);
  void close();   // after the last write; reports errors the kernel kept until now
  void commit();  // after close(): renames the file to its final name

  const std::string& name() const { return final_name_; }

 private:
  std::string final_name_;
  std::string temp_name_;
  int fd_ = -1;
  int cleanup_slot_ = -1;
  bool committed_ = false;
};

// Removes uncommitted temporary files when the process is interrupted (SIGINT, SIGTERM,
// SIGHUP), then ends it by the same signal. Called once by main.
void remove_temporaries_on_signals();

}  // namespace relabel
