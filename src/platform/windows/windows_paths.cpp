// Path conversion for the Windows platform layer.
#include "platform/windows/windows_paths.h"

#include <windows.h>

namespace relabel::platform::windows {

namespace {

// NTFS, FAT32 and exFAT all stop a name at 255 UTF-16 units.
constexpr size_t kMaxComponent = 255;

constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
constexpr std::wstring_view kExtendedUncPrefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";

// True only for a letter, a colon and a backslash, as in C:\x. A bare C: or C:x is relative to
// that drive's current directory and does not count.
bool is_drive_path(std::wstring_view full) {
  return full.size() >= 3 && ((full[0] >= L'A' && full[0] <= L'Z') || (full[0] >= L'a' && full[0] <= L'z')) &&
         full[1] == L':' && full[2] == L'\\';
}

}  // namespace

// The first call only measures, the second fills a string of exactly that size. Because the length
// is passed explicitly, no terminator is counted. Empty input returns early, since the API treats
// a zero length as an error.
std::wstring to_utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                 nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::wstring system_path(const std::string& path) {
  std::wstring name = to_utf16(path);
  // A name already in the extended form passes through, so converting twice changes nothing.
  if (name.empty() || name.starts_with(kExtendedPrefix)) return name;
  // GetFullPathNameW also turns '/' into '\' and resolves '.' and '..', which the
  // \\?\ form would take literally.
  DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
  // The measuring call counts the terminator and this one does not: C:\a gives 5, then 4. A result
  // that does not fit means the full path grew in between, for instance through a change of
  // current directory.
  if (size == 0 || size >= full.size()) return name;
  full.resize(size);
  if (is_drive_path(full)) return std::wstring(kExtendedPrefix) + full;
  // Both leading backslashes are dropped before the prefix goes on: \\server\share becomes
  // \\?\UNC\server\share.
  if (full.starts_with(L"\\\\") && !full.starts_with(kDevicePrefix) && !full.starts_with(kExtendedPrefix))
    return std::wstring(kExtendedUncPrefix) + full.substr(2);
  return full;
}

bool has_overlong_component(std::wstring_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring_view::npos) end = path.size();
    if (end - start > kMaxComponent) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace relabel::platform::windows
