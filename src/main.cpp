// Entry point of relabel: checks the argument, runs the tool on the input path and
// turns the outcome into messages and an exit status (0 success, 1 failure, 2 usage).
#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "failure.h"
#include "files/output_file.h"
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

constexpr const char* kHelp[] = {
    "usage: relabel PATH (relabel " RELABEL_VERSION ")",
    "Gives every node of the edge list PATH a dense id 0, 1, 2, ... in order of first appearance.",
    "PATH: four header lines, the third with the counts (# Nodes: N Edges: E), then E pairs of ids.",
    "Writes preprocessed_PATH (N<TAB>E, then the pairs in dense ids) and matching_table_PATH",
    "(N lines: dense<TAB>original), and prints N<TAB>E. Input and outputs may be gzip, zstd,",
    "bzip2 or xz (.gz, .zst, .bz2, .xz). Exit status: 0 done, 1 failure, 2 no PATH.",
    "See man relabel.",
};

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
  // The usual questions, unless a file of that name is there to be read: then it is the
  // input, as any other name would be.
  relabel::platform::FileStatus status;
  if ((path == "--help" || path == "--version") && relabel::platform::file_status(path, status) == ENOENT) {
    if (path == "--version") {
      print_line(1, "relabel " RELABEL_VERSION);
    } else {
      for (const char* line : kHelp) print_line(1, line);
    }
    return 0;
  }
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
    if (!report.unchecked_unit.empty())
      print_error(relabel::display_name(path) + ": warning: " + report.unchecked_unit +
                  " has no integrity check: damage in it could pass unseen");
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
