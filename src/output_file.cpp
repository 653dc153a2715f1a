// Temporary-file handling behind OutputFile, and the signal handler that cleans up
// after an interrupted run.
#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "failure.h"
#include "platform.h"

namespace relabel {

namespace {

// Names of the temporary files alive now, in storage a signal handler may read.
constexpr int kCleanupSlots = 4;
constexpr size_t kMaxPath = 4096;
char g_temp_names[kCleanupSlots][kMaxPath];
std::atomic<bool> g_temp_in_use[kCleanupSlots];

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

void unregister_temporary(int slot) {
  if (slot >= 0) g_temp_in_use[slot].store(false);
}

extern "C" void remove_and_reraise(int sig) {
  for (int i = 0; i < kCleanupSlots; ++i)
    if (g_temp_in_use[i].load()) platform::remove_file(g_temp_names[i]);
  platform::end_by_signal(sig);
}

std::string random_suffix() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 rng{std::random_device{}()};
  std::string s(8, 'x');
  for (char& c : s) c = alphabet[rng() % 36];
  return s;
}

}  // namespace

OutputFile::OutputFile(std::string final_name) : final_name_(std::move(final_name)) {
  // The temporary name only adds a suffix, so it lies in the final name's directory and
  // the rename cannot cross file systems.
  for (int attempt = 0;; ++attempt) {
    temp_name_ = final_name_ + ".tmp-" + random_suffix();
    cleanup_slot_ = register_temporary(temp_name_);
    fd_ = platform::create_exclusive(temp_name_);
    if (fd_ >= 0) return;
    int err = errno;
    unregister_temporary(cleanup_slot_);
    cleanup_slot_ = -1;
    if (err != EEXIST || attempt == 100) fail_errno(final_name_, "cannot create", err);
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) platform::close_file(fd_);
  if (!committed_) platform::remove_file(temp_name_.c_str());
  unregister_temporary(cleanup_slot_);
}

void OutputFile::write(const char* data, size_t size) {
  if (int err = platform::write_all(fd_, data, size)) fail_errno(final_name_, "write error", err);
}

void OutputFile::close() {
  int fd = fd_;
  fd_ = -1;
  if (platform::close_file(fd) != 0) fail_errno(final_name_, "cannot close", errno);
}

void OutputFile::commit() {
  if (int err = platform::replace_file(temp_name_, final_name_)) fail_errno(final_name_, "cannot replace", err);
  committed_ = true;
  unregister_temporary(cleanup_slot_);
  cleanup_slot_ = -1;
}

void remove_temporaries_on_signals() { platform::on_interruption(remove_and_reraise); }

}  // namespace relabel
