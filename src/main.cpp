// Entry point of relabel: checks the argument, runs the tool on the input path and
// turns the outcome into messages and an exit status (0 success, 1 failure, 2 usage).
#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "console/interruption.h"
#include "failure.h"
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
    "(N lines: dense<TAB>original), and prints N<TAB>E. The prefix goes before the whole path:",
    "relabel data/g.txt writes preprocessed_data/g.txt, so the folder preprocessed_data must exist.",
    "One file per run: for f in *.txt; do relabel \"$f\"; done",
    "The input may be gzip, zstd, bzip2 or xz (told by its first bytes); the outputs are",
    "compressed in the format their name ends in (.gz, .zst, .bz2, .xz, any case).",
    "Exit status: 0 done (warnings on standard error), 1 failure (nothing written), 2 no PATH.",
    "See man relabel.",
};

// What a failure to open adds for names a newcomer tries as options.
std::string hint_for(const std::string& path) {
  if (path == "-") return " (relabel reads a named file, not standard input: for a pipe, give it a FIFO)";
  if (path.size() > 1 && path[0] == '-') return " (for help: relabel --help)";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  relabel::platform::prepare_standard_streams();
  relabel::platform::fit_allocator_to_limits();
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
  if (args.size() > 2) {
    const size_t ignored = args.size() - 2;
    print_error("warning: " + std::to_string(ignored) + (ignored == 1 ? " more argument" : " more arguments") +
                " ignored: relabel reads one file per run (for f in FILES; do relabel \"$f\"; done)");
  }
  relabel::end_cleanly_on_interruption();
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
    if (report.text_after_line > 0)
      print_error(relabel::display_name(path) + ":" + std::to_string(report.text_after_line) +
                  ": warning: text follows the " + relabel::pairs_declared(report.counts) +
                  ", from this line on, and was not read: is the count line stale?");
    if (!report.unchecked_unit.empty())
      print_error(relabel::display_name(path) + ": warning: " + report.unchecked_unit +
                  " has no integrity check: damage in it could pass unseen");
    if (report.unreached_rows > 0)
      print_error(relabel::display_name(path) + ": warning: " + std::to_string(report.unreached_rows) +
                  " of " + std::to_string(report.counts.nodes) +
                  " declared nodes appear in no pair; their matching-table rows hold 0");
    return 0;
  } catch (const relabel::Failure& failure) {
    const std::string message = failure.what();
    const bool not_opened = message.starts_with(relabel::display_name(path) + ": cannot open: ");
    print_error(not_opened ? message + hint_for(path) : message);
  } catch (const std::bad_alloc&) {
    print_error(relabel::display_name(path) + ": out of memory");
  } catch (const std::exception& e) {
    print_error(relabel::display_name(path) + ": " + e.what());
  } catch (...) {
    print_error(relabel::display_name(path) + ": unexpected failure");
  }
  return kFailure;
}
