// How the run reports what went wrong: a Failure carries the one line that main prints
// after "relabel: ", already naming the file (and line) it is about.
// Thrown by every stage of the run, caught once in main and by the tests.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace relabel {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "<file>: <what>"
[[noreturn]] void fail(std::string_view file, std::string_view what);
// "<file>:<line>: <what>"
[[noreturn]] void fail_at(std::string_view file, uint64_t line, std::string_view what);
std::string message_at(std::string_view file, uint64_t line, std::string_view what);
// "<file>: <what>: <strerror(err)><why>"
[[noreturn]] void fail_errno(std::string_view file, std::string_view what, int err, std::string_view why = {});

// A file name as it appears in a message: quoted when it is empty or holds bytes
// that would break the one-line message.
std::string display_name(std::string_view name);

// Text from the input as it appears in a message: quoted, non-printable bytes
// escaped, cut after `limit` bytes.
std::string display_text(std::string_view text, size_t limit = 40);

// A number from the input (a sign, then digits) as it appears in a message: its sign and
// significant digits quoted as display_text does, then how many leading zeros stood
// before them (`zeros` already dropped, plus those `text` holds), if any.
std::string display_number(std::string_view text, uint64_t zeros = 0);

}  // namespace relabel
