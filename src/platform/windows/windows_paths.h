// UTF-8 <-> UTF-16 conversion and the form of a path handed to the wide Windows API.
// Used by the Windows platform layer only: the rest of the tool keeps UTF-8 paths.
#pragma once

#include <string>
#include <string_view>

namespace relabel::platform::windows {

std::wstring to_utf16(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

// `path` as the wide API should get it: the absolute path in the \\?\ form (\\?\UNC\...
// for \\server\share\...), so that paths longer than 260 characters work. Devices (NUL,
// \\.\pipe\...) and paths that cannot be made absolute are returned as they are.
std::wstring system_path(const std::string& path);

// Whether a component of `path` is longer than a file system allows a name to be.
bool has_overlong_component(std::wstring_view path);

}  // namespace relabel::platform::windows
