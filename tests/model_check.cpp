// The comparison behind compare_with_model.
#include "model_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "failure.h"
#include "reference_model.h"
#include "run.h"
#include "test_files.h"

// Runs one input through the reference model and the tool, and returns the first difference as
// text, or an empty string when they agree. The files have fixed relative names, so calls sharing
// a working directory must not overlap.
std::string compare_with_model(const std::string& input, size_t block_size, long max_nodes) {
  static const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  model::Outcome want = model::relabel(input, max_nodes);
  // Also returns the empty string, before touching a file: such an input goes uncompared.
  if (want.too_large) return "";
  const std::string path = "g.txt", edge_path = "preprocessed_g.txt", table_path = "matching_table_g.txt";
  testing_files::write_file(path, input);
  // An earlier call's outputs would otherwise be taken below for files left by a failed run.
  std::filesystem::remove(edge_path);
  std::filesystem::remove(table_path);
  relabel::RunOptions options;
  options.block_size = block_size;
  try {
    relabel::RunReport got = relabel::relabel_file(path, null_fd, options);
    // Reached only when relabel_file did not throw.
    if (!want.ok) return "the tool accepted an input the model rejects";
    if (testing_files::read_file(edge_path) != want.edge_list) return "edge lists differ";
    if (testing_files::read_file(table_path) != want.table) return "matching tables differ";
    if (got.unreached_rows != want.unreached) return "unreached row counts differ";
  } catch (const relabel::Failure& f) {
    if (want.ok) return std::string("the tool rejected an input the model accepts: ") + f.what();
    if (std::filesystem::exists(edge_path) || std::filesystem::exists(table_path))
      return "a failed run left an output file";
  }
  return "";
}
