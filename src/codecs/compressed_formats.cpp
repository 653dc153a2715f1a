// The list of compressed formats, and how a file's first bytes or an output's name pick
// one. A new format is one file with its description (declared in compressed_format.h,
// built by CMakeLists.txt where its library is found) and one line here.
#include "codecs/compressed_format.h"

#include <algorithm>

namespace relabel {

std::span<const CompressedFormat* const> compressed_formats() {
  static const CompressedFormat* const formats[] = {&gzip_format(), &zstd_format(), &bzip2_format(), &xz_format(),
                                                    &legacy_lzma_format()};
  return formats;
}

const CompressedFormat* format_of_file(const unsigned char* first, size_t size) {
  for (const CompressedFormat* format : compressed_formats())
    if (size >= format->detect_size && format->starts_unit(first, size) == UnitStart::yes) return format;
  return nullptr;
}

const CompressedFormat* format_of_name(std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const CompressedFormat* format : compressed_formats()) {
    const std::string_view suffix = format->suffix;
    if (suffix.empty() || name.size() < suffix.size()) continue;
    const std::string_view end = name.substr(name.size() - suffix.size());
    if (std::equal(end.begin(), end.end(), suffix.begin(), [&](char a, char b) { return lower(a) == b; })) return format;
  }
  return nullptr;
}

size_t detect_size() {
  size_t most = 0;
  for (const CompressedFormat* format : compressed_formats()) most = std::max(most, format->detect_size);
  return most;
}

}  // namespace relabel
