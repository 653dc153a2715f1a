// The errno value that stands for a Windows error code, so that messages read as they
// do on POSIX systems. Used by the Windows platform layer only.
#pragma once

#include <string>

namespace relabel::platform::windows {

// `error` is a GetLastError() code from an operation on `path` (in the form given to
// the wide API), which tells a name too long from one that is absent or invalid.
int errno_from_error(unsigned long error, const std::wstring& path);

}  // namespace relabel::platform::windows
