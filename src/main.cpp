// Entry point of relabel: checks the argument, runs the tool on the input path and
// turns the outcome into messages and an exit status (0 success, 1 failure, 2 usage).
#include <new>
#include <exception>
#include <string>
#include <vector>

#include "failure.h"
#include "output_file.h"
#include "platform/platform.h"
#include "run.h"
#include "version.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

void print_line(int fd, std::string line) {
  line += relabel::platform::kLineEnd;
  relabel::platform::write_all(fd, line.data(), line.size());
}

void print_error(const std::string& message) { print_line(2, "relabel: " + message); }

}  // namespace

int main(int argc, char** argv) {
  relabel::platform::prepare_standard_streams();
  const std::vector<std::string> args = relabel::platform::arguments(argc, argv);
  if (args.size() < 2) {
    // Callers may rely on this line on standard output; the usage goes to standard error.
    print_line(1, "not enough arguments");
    print_line(2, "usage: relabel PATH (relabel " RELABEL_VERSION "; see man relabel)");
    return kUsage;
  }
  const std::string& path = args[1];
  relabel::remove_temporaries_on_signals();
  // Every failure, whatever it is, ends as one message and exit status 1; the objects
  // of the run have removed their temporary files by then.
  try {
    relabel::RunOptions options;
    options.progress_fd = 2;
    relabel::RunReport report = relabel::relabel_file(path, 1, options);
    if (report.odd_line > 0)
      print_error(relabel::display_name(path) + ":" + std::to_string(report.odd_line) +
                  ": warning: the first line to hold other than two ids (it holds " +
                  std::to_string(report.odd_line_ids) + "); ids are taken two at a time, across lines");
    if (report.unreached_rows > 0)
      print_error(relabel::display_name(path) + ": warning: " + std::to_string(report.unreached_rows) +
                  " of " + std::to_string(report.counts.nodes) +
                  " declared nodes appear in no pair; their matching-table rows hold 0");
    return 0;
  } catch (const relabel::Failure& failure) {
    print_error(failure.what());
  } catch (const std::bad_alloc&) {
    print_error(relabel::display_name(path) + ": out of memory");
  } catch (const std::exception& e) {
    print_error(relabel::display_name(path) + ": " + e.what());
  } catch (...) {
    print_error(relabel::display_name(path) + ": unexpected failure");
  }
  return kFailure;
}
