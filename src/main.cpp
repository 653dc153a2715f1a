// Entry point of relabel: checks the argument, runs the tool on the input path and
// turns the outcome into messages and an exit status (0 success, 1 failure, 2 usage).
#include <csignal>
#include <cstdio>
#include <new>
#include <string>

#include "failure.h"
#include "io.h"
#include "output_file.h"
#include "run.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

void print_error(const std::string& message) {
  std::string line = "relabel: " + message + "\n";
  relabel::write_all(2, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("not enough arguments\n", stdout);
    std::fflush(stdout);
    return kUsage;
  }
  const std::string path = argv[1];
  // A closed standard output is reported as a write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  relabel::remove_temporaries_on_signals();
  try {
    relabel::RunReport report = relabel::relabel_file(path, 1);
    if (report.unreached_rows > 0)
      print_error(relabel::display_name(path) + ": warning: " + std::to_string(report.unreached_rows) +
                  " of " + std::to_string(report.counts.nodes) +
                  " declared nodes appear in no pair; their matching-table rows hold 0");
    return 0;
  } catch (const relabel::Failure& failure) {
    print_error(failure.what());
  } catch (const std::bad_alloc&) {
    print_error(relabel::display_name(path) + ": out of memory");
  }
  return kFailure;
}
