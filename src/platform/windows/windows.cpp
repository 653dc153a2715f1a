// The platform layer on Windows (MinGW-w64), files and terminals: UTF-8 paths go to
// the wide API in the \\?\ form, so names outside the ANSI code page and paths longer
// than 260 characters work, and the handles become CRT descriptors in binary mode, so
// the tool writes its CRLF line endings itself and reads LF and CRLF input alike.
// Interruptions live in windows_interruptions.cpp.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <bit>
#include <string>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"
#include "platform/windows/windows_errors.h"
#include "platform/windows/windows_paths.h"

namespace relabel::platform {

namespace {

using windows::errno_from_error;
using windows::system_path;

// Every file is opened with no sharing restriction: another program may read, write,
// rename or remove it meanwhile, and a temporary file can be removed while still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A replacement that another program's open handle blocks is tried again for about a
// second: indexers, virus scanners and previewers hold files briefly.
constexpr int kReplaceAttempts = 20;
constexpr DWORD kReplacePauseMs = 50;

// Caps one CRT read or write, whose count is an unsigned int.
constexpr size_t kMaxTransfer = size_t{1} << 30;

// Opens `path` with CreateFileW and hands the handle to the CRT, in `fd`.
int open_descriptor(const std::string& path, DWORD access, DWORD disposition, int crt_flags, int& fd) {
  fd = -1;
  std::wstring name = system_path(path);
  HANDLE handle = CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return errno_from_error(GetLastError(), name);
  fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crt_flags | _O_BINARY);
  if (fd < 0) {
    const int err = errno;
    CloseHandle(handle);
    return err;
  }
  return 0;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int status_of_handle(HANDLE handle, FileStatus& status) {
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    // A console, pipe or device has no file identity; it is no file's other name.
    status = FileStatus{};
    status.id = FileId{UINT64_MAX, reinterpret_cast<uintptr_t>(handle)};
    status.permissions = 0666;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return errno_from_error(GetLastError(), {});
  status.id = FileId{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  status.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  status.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return 0;
}

// Whether a failed replacement of `target` may be another program's open handle, which
// goes away: a sharing or lock violation, or access denied on a file that is neither a
// directory nor read-only (how a file open without FILE_SHARE_DELETE refuses).
bool held_by_another_program(DWORD error, const std::wstring& target) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  DWORD attributes = GetFileAttributesW(target.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  // argv is in the ANSI code page, which cannot hold every file name.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(windows::to_utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void prepare_standard_streams() {
  // The CRT keeps descriptors 0 to 2 reserved even without a standard handle, so no
  // file the tool opens can take their place.
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

// The CRT's heap is one for all threads: nothing to set.
void fit_allocator_to_limits() {}

unsigned usable_processors() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process_mask)));
  return 1;
}

bool is_terminal(int fd) { return _isatty(fd) != 0; }

int terminal_width(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle_of(fd), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int open_input(const std::string& path, int& fd) {
  return open_descriptor(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, fd);
}

int create_exclusive(const std::string& path, int& fd) {
  // GENERIC_WRITE includes FILE_WRITE_ATTRIBUTES, which set_permissions needs.
  return open_descriptor(path, GENERIC_WRITE, CREATE_NEW, 0, fd);
}

int close_file(int fd) { return _close(fd) == 0 ? 0 : errno; }

int replace_file(const std::string& from, const std::string& to) {
  std::wstring source = system_path(from);
  std::wstring target = system_path(to);
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    DWORD error = GetLastError();
    if (attempt < kReplaceAttempts && held_by_another_program(error, target)) {
      Sleep(kReplacePauseMs);
      continue;
    }
    if (error == ERROR_ACCESS_DENIED) {
      DWORD attributes = GetFileAttributesW(target.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    }
    return errno_from_error(error, target);
  }
}

int link_file(const std::string& existing, const std::string& link) {
  std::wstring target = system_path(existing);
  std::wstring name = system_path(link);
  if (CreateHardLinkW(name.c_str(), target.c_str(), nullptr)) return 0;
  return errno_from_error(GetLastError(), name);
}

void remove_file(const char* path) { DeleteFileW(system_path(path).c_str()); }

int read_some(int fd, char* data, size_t size, size_t& got) {
  const int n = _read(fd, data, static_cast<unsigned>(size > kMaxTransfer ? kMaxTransfer : size));
  got = n > 0 ? static_cast<size_t>(n) : 0;
  return n >= 0 ? 0 : errno;
}

int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    int n = _write(fd, data, static_cast<unsigned>(size > kMaxTransfer ? kMaxTransfer : size));
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int file_status(const std::string& path, FileStatus& status) {
  std::wstring name = system_path(path);
  // Reading attributes only conflicts with no other program's sharing mode;
  // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened too.
  HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return errno_from_error(GetLastError(), name);
  int err = status_of_handle(handle, status);
  CloseHandle(handle);
  return err;
}

int file_status(int fd, FileStatus& status) {
  HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  return status_of_handle(handle, status);
}

int follow_links(const std::string& path, std::string& target) {
  // Writing through a symbolic link writes the file it leads to, so that file is the one
  // replaced: its final path, as the system resolves it.
  target = path;
  const std::wstring name = system_path(path);
  HANDLE handle = CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int err = errno_from_error(GetLastError(), name);
    return err == ENOENT ? 0 : err;  // nothing there yet: the name itself
  }
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD size = GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (size >= final_path.size()) {
    final_path.resize(size + 1);
    size = GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(handle);
  if (size > 0 && size < final_path.size()) {
    final_path.resize(size);
    target = windows::to_utf8(final_path);
  }
  return 0;
}

int check_replaceable(const std::string& path) {
  std::wstring name = system_path(path);
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return errno_from_error(GetLastError(), name);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
  if (attributes & FILE_ATTRIBUTE_READONLY) return EACCES;
  return 0;
}

int set_permissions(int fd, unsigned permissions) {
  // The read-only attribute is all there is of the permission bits.
  HANDLE handle = handle_of(fd);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return errno_from_error(GetLastError(), {});
  DWORD attributes = info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (!(permissions & 0222)) attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == info.dwFileAttributes) return 0;
  FILE_BASIC_INFO basic{};  // zero times stay as they are
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic))
    return errno_from_error(GetLastError(), {});
  return 0;
}

DirectoryLock::~DirectoryLock() {
  if (handle_ == -1) return;
  HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  if (held_) ReleaseMutex(mutex);
  CloseHandle(mutex);
}

int DirectoryLock::open(const std::string& directory) {
  FileStatus status;
  if (int err = file_status(directory.empty() ? "." : directory, status)) return err;
  id_ = status.id;
  return 0;
}

int DirectoryLock::lock(unsigned timeout_ms) {
  // A directory cannot be locked as a file can; a mutex named after the directory's
  // identity is one that every process replacing files there reaches. Windows abandons
  // it when its holder ends, and the next waiter gets it.
  const std::wstring name = L"Global\\relabel-commit-" + std::to_wstring(id_.device) + L"-" + std::to_wstring(id_.file);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return errno_from_error(GetLastError(), {});
  handle_ = reinterpret_cast<intptr_t>(mutex);
  switch (WaitForSingleObject(mutex, timeout_ms)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      held_ = true;
      return 0;
    case WAIT_TIMEOUT:
      return ETIMEDOUT;
    default:
      return errno_from_error(GetLastError(), {});
  }
}

// Inputs here are files, whose reads never wait for long; there is nothing to wake.
InputWakeup::InputWakeup(int) {}
InputWakeup::~InputWakeup() = default;
int InputWakeup::read(int fd, char* data, size_t size, size_t& got) { return read_some(fd, data, size, got); }
void InputWakeup::wake() {}
void InputWakeup::rearm() {}

uint64_t usable_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  uint64_t least = GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
  auto take = [&least](uint64_t limit) {
    if (limit != 0) least = least == 0 ? limit : std::min(least, limit);
  };
  // The job object the process runs in, if any, may limit its memory or the whole job's.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
    if (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) take(job.ProcessMemoryLimit);
    if (job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY) take(job.JobMemoryLimit);
  }
  return least;
}

void* allocate_zeroed(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void release_zeroed(void* memory, size_t) {
  if (memory) VirtualFree(memory, 0, MEM_RELEASE);
}

void* allocate_zeroed_at(uintptr_t address, size_t bytes) {
  return VirtualAlloc(reinterpret_cast<void*>(address), bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void release_zeroed_at(void* memory, size_t bytes) { release_zeroed(memory, bytes); }

void* grow_zeroed(void* memory, size_t bytes, size_t new_bytes) {
  // A reservation cannot be extended and released as one: the bytes are copied.
  void* p = allocate_zeroed(new_bytes);
  if (!p) return nullptr;
  std::memcpy(p, memory, bytes);
  release_zeroed(memory, bytes);
  return p;
}

}  // namespace relabel::platform
