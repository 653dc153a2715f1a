// The comparison behind compare_with_model.
#include "support/model_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "support/compressed_files.h"
#include "failure.h"
#include "support/reference_model.h"
#include "run.h"
#include "support/test_files.h"

namespace {

const std::string kEchoPath = "standard_output";

std::string differ(const std::string& what, const std::string& tool, const std::string& model) {
  return what + " differ: the tool's '" + tool + "', the model's '" + model + "'";
}

// An output's text: as written, or decoded when its name makes it compressed (then it
// must be whole units of that format); nullopt when it is not so.
std::optional<std::string> output_text(const std::string& path, bool compressed, std::string* written) {
  std::string bytes = testing_files::read_file(path);
  if (written) *written += bytes;
  if (!compressed) return bytes;
  testing_compressed::Decoded decoded = testing_compressed::decode(bytes);
  if (!decoded.compressed || !decoded.whole) return std::nullopt;
  return decoded.text;
}

// The tool's run on `input` against the outcome `want`. `faulty_compressed`: the input
// is a compressed file with a fault, which the tool may meet at another place in the text.
// `suffix` names the input, and so the outputs, for a compressed format; `written` gets
// the outputs' bytes.
std::string compare(const std::string& input, const model::Outcome& want, bool faulty_compressed, size_t chunk_size,
                    unsigned workers, const std::string& suffix = "", std::string* written = nullptr) {
  const std::string path = model::kInputName + suffix;
  const std::string edge_path = model::kEdgeListName + suffix, table_path = model::kTableName + suffix;
  testing_files::write_file(path, input);
  std::filesystem::remove(edge_path);
  std::filesystem::remove(table_path);
  // The echo goes to a file, so that whatever the tool writes there can be read back.
  const int echo_fd = ::open(kEchoPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (echo_fd < 0) return "cannot create " + kEchoPath;
  relabel::RunOptions options;
  options.chunk_size = chunk_size;
  options.workers = workers;
  bool ok = false;
  std::string error;
  relabel::RunReport got;
  try {
    got = relabel::relabel_file(path, echo_fd, options);
    ok = true;
  } catch (const relabel::Failure& f) {
    error = f.what();
    // The model names the input as the plain one; the tool's faults in plain text named as
    // compressed end with a note saying so.
    if (!suffix.empty() && error.starts_with(path)) error.replace(0, path.size(), model::kInputName);
    if (const size_t note = error.rfind(" (named " + suffix + ", but its first bytes are not ");
        !suffix.empty() && note != std::string::npos)
      error.erase(note);
  }
  ::close(echo_fd);

  // Text after the last pair, told as the model tells it: always for plain text, which
  // the tool reads on through to see it; as far as the tool has read for a compressed
  // input, whose later units stay unread.
  const bool sees_all_after = !testing_compressed::decode(input).compressed;
  if (!ok && want.ok && !want.text_after_error.empty() && error == want.text_after_error) {
    if (std::filesystem::exists(edge_path) || std::filesystem::exists(table_path))
      return "a failed run left an output file";
    return "";
  }
  if (ok && want.ok && !want.text_after_error.empty() && sees_all_after)
    return "the tool accepted a third column the model rejects with: " + want.text_after_error;
  if (ok && (got.text_after_line != 0 || sees_all_after) && got.text_after_line != want.text_after_line)
    return differ("lines where text follows the last pair", std::to_string(got.text_after_line),
                  std::to_string(want.text_after_line));
  if (ok && !want.ok) return "the tool accepted an input the model rejects with: " + want.error;
  if (!ok && want.ok && !faulty_compressed) return "the tool rejected an input the model accepts: " + error;
  const std::string echo = testing_files::read_file(kEchoPath);
  if (echo != want.echo && !(faulty_compressed && echo.empty())) return differ("echoes", echo, want.echo);
  if (!ok) {
    if (error != want.error && !faulty_compressed) return differ("failure messages", error, want.error);
    if (std::filesystem::exists(edge_path) || std::filesystem::exists(table_path))
      return "a failed run left an output file";
    return "";
  }
  const std::optional<std::string> edges = output_text(edge_path, !suffix.empty(), written);
  const std::optional<std::string> table = output_text(table_path, !suffix.empty(), written);
  if (!edges || !table) return "an output is not whole " + suffix + " data";
  if (*edges != want.edge_list) return "edge lists differ";
  if (*table != want.table) return "matching tables differ";
  if (got.unreached_rows != want.unreached) return "unreached row counts differ";
  if (got.odd_line != want.odd_line || got.odd_line_ids != want.odd_line_ids)
    return differ("first lines of other than two ids", std::to_string(got.odd_line) + ":" + std::to_string(got.odd_line_ids),
                  std::to_string(want.odd_line) + ":" + std::to_string(want.odd_line_ids));
  return "";
}

}  // namespace

std::string compare_with_model(const std::string& input, size_t chunk_size, unsigned workers, long max_nodes) {
  // A compressed file is modelled by its text, as the format's library reads it. When the
  // library meets a fault, the tool may stop at a different place in the text: where a
  // decoder notices damage differs (igzip decodes a reference to before the member's
  // start as NUL bytes, where zlib stops at once). So then it must either fail cleanly,
  // with any message, or write exactly what the text before the fault gives.
  const testing_compressed::Decoded unpacked = testing_compressed::decode(input);
  const bool faulty_compressed = unpacked.compressed && !unpacked.whole;
  model::Outcome want = model::relabel(unpacked.compressed ? unpacked.text : input, max_nodes);
  if (!unpacked.compressed && testing_compressed::legacy_lzma(input)) {
    want = {};
    want.error = std::string(model::kInputName) +
                 ": cannot read lzma data: the legacy .lzma format has no integrity check, so damage in it could "
                 "pass unseen; convert it to xz first (xz -dc FILE.lzma | xz > FILE.xz)";
  }
  if (want.too_large) return "";
  return compare(input, want, faulty_compressed, chunk_size, workers);
}

std::string compare_with_model(const std::string& input, const model::Outcome& want, size_t chunk_size,
                               unsigned workers) {
  return compare(input, want, /*faulty_compressed=*/false, chunk_size, workers);
}

std::string compare_with_model_written_as(const std::string& input, const std::string& suffix, size_t chunk_size,
                                          unsigned workers, std::string& written) {
  written.clear();
  return compare(input, model::relabel(input), /*faulty_compressed=*/false, chunk_size, workers, suffix, &written);
}
