// Temporary files behind OutputFile, kept where an interruption's handler can remove
// them, and the two-file commit.
#include "files/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "files/commit_lock.h"
#include "failure.h"

namespace relabel {

namespace {

// Names of the temporary files alive now, in storage a signal handler may read.
constexpr int kCleanupSlots = 4;
constexpr size_t kMaxPath = 4096;
char g_temp_names[kCleanupSlots][kMaxPath];
std::atomic<bool> g_temp_in_use[kCleanupSlots];

// Attempts at a fresh random name before giving up.
constexpr int kNameAttempts = 100;

int register_temporary(const std::string& name) {
  if (name.size() >= kMaxPath) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (g_temp_in_use[i].load()) continue;
    std::memcpy(g_temp_names[i], name.c_str(), name.size() + 1);
    g_temp_in_use[i].store(true);
    return i;
  }
  return -1;
}

void unregister_temporary(int& slot) {
  if (slot >= 0) g_temp_in_use[slot].store(false);
  slot = -1;
}

std::string random_suffix() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 rng{std::random_device{}()};
  std::string s(8, 'x');
  for (char& c : s) c = alphabet[rng() % 36];
  return s;
}

// A hidden name of 21 bytes in `directory`: it fits wherever a file name fits.
std::string short_hidden_name(const std::string& directory) { return directory + ".relabel-" + random_suffix() + ".tmp"; }

// The directory part of `path`, up to and including its last separator.
std::string directory_of(const std::string& path) { return path.substr(0, platform::directory_part_length(path)); }

// The earlier version of a file, kept under a hidden name while it is being replaced,
// so that the replacement can be undone.
class EarlierVersion {
 public:
  explicit EarlierVersion(const std::string& target, const std::string& directory, const std::string& name)
      : target_(target) {
    platform::FileStatus status;
    if (platform::file_status(target, status) != 0) return;  // nothing to keep
    // A second name keeps the target in place all along; where the file system has no
    // hard links, or where such a name could outlive the run (kKeepEarlierAsLink), the
    // file is moved aside instead.
    int err = 0;
    for (int attempt = 0; platform::kKeepEarlierAsLink && attempt < kNameAttempts; ++attempt) {
      kept_ = short_hidden_name(directory);
      err = platform::link_file(target, kept_);
      if (err == 0) return;
      if (err != EEXIST) break;
    }
    kept_.clear();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      kept_ = short_hidden_name(directory);
      platform::FileStatus taken;
      if (platform::file_status(kept_, taken) == 0) continue;
      err = platform::replace_file(target, kept_);
      if (err == 0) {
        moved_aside_ = true;
        return;
      }
      break;
    }
    kept_.clear();
    fail_errno(name, "cannot replace", err);
  }

  // The new file is in place for good.
  void drop() {
    if (!kept_.empty()) platform::remove_file(kept_.c_str());
    kept_.clear();
  }

  // Puts the earlier version back (or, when there was none, removes the new file).
  // Returns 0 or an errno value.
  int restore() {
    if (kept_.empty()) {
      platform::remove_file(target_.c_str());
      return 0;
    }
    int err = platform::replace_file(kept_, target_);
    if (err == 0) kept_.clear();
    return err;
  }

  // Put back when the replacement of the target itself failed.
  void undo_aside() {
    if (moved_aside_) restore();
    drop();
  }

 private:
  std::string target_;
  std::string kept_;
  bool moved_aside_ = false;
};

}  // namespace

OutputFile::OutputFile(std::string name) : name_(std::move(name)) {
  resolve_error_ = platform::follow_links(name_, target_);
  if (resolve_error_ != 0) return;
  directory_ = directory_of(target_);
  exists_ = platform::file_status(target_, existing_) == 0;
  platform::FileStatus directory;
  directory_known_ = platform::file_status(directory_.empty() ? "." : directory_, directory) == 0;
  directory_id_ = directory.id;
  // Messages name the directory as the user's name of the output gives it, unless the
  // output leads elsewhere (a link into another directory).
  const std::string named = directory_of(name_);
  platform::FileStatus named_directory;
  const bool same = directory_known_ && platform::file_status(named.empty() ? "." : named, named_directory) == 0 &&
                    named_directory.id == directory_id_;
  const std::string& shown = same ? named : directory_;
  directory_name_ = shown.empty() ? "." : shown.size() == 1 ? shown : shown.substr(0, shown.size() - 1);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) platform::close_file(fd_);
  if (!temp_name_.empty() && !committed_) platform::remove_file(temp_name_.c_str());
  unregister_temporary(cleanup_slot_);
}

bool OutputFile::same_file_as(const OutputFile& other) const {
  return directory_known_ && other.directory_known_ && directory_id_ == other.directory_id_ &&
         target_.substr(directory_.size()) == other.target_.substr(other.directory_.size());
}

void OutputFile::create() {
  if (resolve_error_ != 0) fail_errno(name_, "cannot create", resolve_error_);
  if (exists_) {
    if (existing_.is_directory) fail_errno(name_, "cannot replace", EISDIR);
    if (existing_.is_other) fail(name_, "cannot replace: not a regular file");
    if (int err = platform::check_replaceable(target_)) fail_errno(name_, "cannot replace", err);
  }
  // The temporary file lies in the target's directory, so the rename cannot cross file
  // systems. Its name tells what it is, unless that would be too long a name: then a
  // short hidden one.
  bool short_name = false;
  for (int attempt = 0;; ++attempt) {
    temp_name_ = short_name ? short_hidden_name(directory_) : target_ + ".tmp-" + random_suffix();
    cleanup_slot_ = register_temporary(temp_name_);
    const int err = platform::create_exclusive(temp_name_, fd_);
    if (err == 0) break;
    unregister_temporary(cleanup_slot_);
    temp_name_.clear();
    if (err == ENAMETOOLONG && !short_name) {
      short_name = true;
      continue;
    }
    if (err != EEXIST || attempt == kNameAttempts) fail_errno(name_, "cannot create", err);
  }
  // The replacement keeps the permissions of the file it replaces (less set-id bits, as
  // a write to it would clear them).
  if (exists_) {
    if (int err = platform::set_permissions(fd_, existing_.permissions & 01777)) fail_errno(name_, "cannot create", err);
  }
}

void OutputFile::write(const char* data, size_t size) {
  if (int err = platform::write_all(fd_, data, size)) fail_errno(name_, "write error", err);
}

void OutputFile::close() {
  int fd = fd_;
  fd_ = -1;
  if (int err = platform::close_file(fd)) fail_errno(name_, "cannot close", err);
}

void OutputFile::replace() {
  if (int err = platform::replace_file(temp_name_, target_)) fail_errno(name_, "cannot replace", err);
  committed_ = true;
  unregister_temporary(cleanup_slot_);
}

void commit_outputs(OutputFile& first, OutputFile& second) {
  // Taken before interruptions are held: an interruption while waiting for another
  // run's commit ends the run at once.
  CommitLock lock({first.directory_, first.directory_name_}, {second.directory_, second.directory_name_});
  platform::InterruptionsHeld held;
  EarlierVersion earlier(first.target_, first.directory_, first.name_);
  try {
    first.replace();
  } catch (const Failure&) {
    earlier.undo_aside();
    throw;
  }
  try {
    second.replace();
  } catch (const Failure&) {
    // The earlier first file goes back; should even that fail, it stays under its
    // hidden name rather than being lost.
    earlier.restore();
    throw;
  }
  earlier.drop();
}

void remove_uncommitted_temporaries() {
  for (int i = 0; i < kCleanupSlots; ++i)
    if (g_temp_in_use[i].load()) platform::remove_file(g_temp_names[i]);
}

}  // namespace relabel
