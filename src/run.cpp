// The run: the header read and the counts echoed, both outputs created under temporary
// names, the edge phase (the body's pairs to edge lines and table rows, on every
// processor: pipeline/edge_phase.cpp says how), then both outputs committed together.
// Nothing is renamed into place unless every step before succeeded.
#include "run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "codecs/output_encoding.h"
#include "failure.h"
#include "files/input_reader.h"
#include "files/output_file.h"
#include "console/progress.h"
#include "pipeline/edge_phase.h"
#include "pipeline/id_assigner.h"
#include "platform/platform.h"
#include "text/record_format.h"

namespace relabel {

namespace {

constexpr size_t kMaxCountLine = size_t{1} << 20;

CountLine read_header(InputReader& input) {
  std::string count_line;
  for (int line = 1; line <= kCountLineNumber; ++line) {
    if (input.read_line(line == kCountLineNumber ? &count_line : nullptr, kMaxCountLine)) continue;
    if (line == 1) fail(input.name(), "the input is empty");
    fail(input.name(), "no count line: the input has only " + std::to_string(line - 1) + (line == 2 ? " line" : " lines"));
  }
  if (count_line.size() > kMaxCountLine)
    fail_at(input.name(), kCountLineNumber, "count line longer than " + std::to_string(kMaxCountLine) + " bytes");
  CountLineResult parsed = parse_count_line(count_line);
  if (!parsed.error.empty()) fail_at(input.name(), kCountLineNumber, parsed.error);
  return parsed.counts;
}

// The header as read_header() reads it, a fault in it told only once the compressed unit
// that holds it has checked out: the text of a damaged unit is not trusted, so the unit's
// own fault goes first, as for the body.
CountLine read_checked_header(InputReader& input) {
  try {
    return read_header(input);
  } catch (const Failure&) {
    input.check_used(input.text_offset());
    throw;
  }
}

void echo_counts(int fd, CountLine counts) {
  std::string line = record_line(counts.nodes, counts.edges);
  if (int err = platform::write_all(fd, line.data(), line.size()))
    throw Failure(std::string("standard output: write error: ") + std::strerror(err));
}

// Renaming an output over the input would destroy it, and two outputs that are one file
// would leave only the table.
void check_outputs(const InputReader& input, const OutputFile& edges, const OutputFile& table) {
  for (const OutputFile* output : {&edges, &table})
    if (output->would_replace(input.identity())) fail(output->name(), "output would replace the input");
  if (table.same_file_as(edges)) fail(table.name(), "both outputs name the same file");
}

// `text` as one word of a shell command: as it is when it holds only characters no shell
// takes apart, else in single quotes.
std::string shell_word(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_./-+:,@%=").find(c) != std::string_view::npos;
  });
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The output names put the prefix before the whole path: `relabel data/g.txt` writes
// preprocessed_data/g.txt, which users do not guess. When the directories the outputs
// need are missing, one message names each (as the path needs it) and says how to run.
void check_output_directories(const std::string& path, const std::vector<const OutputFile*>& outputs) {
  const size_t directory_length = platform::directory_part_length(path);
  if (directory_length == 0) return;  // the outputs go in the working directory
  const size_t last = directory_length - 1;
  std::string first_missing;
  std::vector<std::string> missing;
  for (const OutputFile* output : outputs) {
    const std::string& name = output->name();
    const std::string directory = name.substr(0, platform::directory_part_length(name) - 1);
    platform::FileStatus status;
    const int err = platform::file_status(directory, status);
    if (err == 0 && status.is_directory) continue;
    // Another fault (a file where the directory should be) goes first, when it does.
    if (err != ENOENT) break;
    if (missing.empty()) first_missing = name;
    missing.push_back(directory);
  }
  if (missing.empty()) return;
  std::string needs = display_name(missing[0]), make = shell_word(missing[0]);
  for (size_t i = 1; i < missing.size(); ++i) {
    needs.append(" and ").append(display_name(missing[i]));
    make.append(" ").append(shell_word(missing[i]));
  }
  // Running from the input's directory writes the outputs beside it: for a file in a
  // folder of files, not for a device, a pipe or what the system shows there (/dev/stdin).
  std::string run_there;
  const std::string directory = last == 0 ? path.substr(0, 1) : path.substr(0, last);
  auto under = [&directory](std::string_view top) {
    return directory == top || (directory.size() > top.size() && directory.starts_with(top) &&
                                platform::kPathSeparators.find(directory[top.size()]) != std::string_view::npos);
  };
  platform::FileStatus input;
  if (platform::file_status(path, input) == 0 && !input.is_other && !under("/dev") && !under("/proc"))
    run_there = "cd " + shell_word(directory) + " && relabel " + shell_word(path.substr(last + 1)) + ", or ";
  fail_errno(first_missing, "cannot create", ENOENT,
             " (the prefix goes before the whole path, so the outputs need " +
                 std::string(missing.size() == 1 ? "the directory " : "the directories ") + needs + ": " + run_there +
                 "mkdir -p " + make + ")");
}

}  // namespace

std::string pairs_declared(CountLine counts) {
  return std::to_string(counts.edges) + (counts.edges == 1 ? " pair" : " pairs") + " the count line declares";
}

namespace {

// The edge list's first line, the counts; a unit of its own for a compressed output.
void write_first_line(OutputFile& file, const OutputEncoding& encoding, CountLine counts) {
  // The encoding may hand back the line itself (plain text): it must outlive the write.
  const std::string line = record_line(counts.nodes, counts.edges);
  std::vector<char> room;
  const std::string_view bytes = encoding.encoder()->encode(line, room);
  file.write(bytes.data(), bytes.size());
}

RunReport relabel_input(InputReader& input, const std::string& path, int echo_fd, const RunOptions& options,
                         unsigned workers) {
  RunReport report;
  report.counts = read_checked_header(input);
  const CountLine counts = report.counts;
  // The counts are told only once the text that holds them is checked: at once for plain
  // text, when the compressed unit holding the count line has ended whole (for a file of
  // one unit, after the pairs).
  const uint64_t counts_end = input.text_offset();

  // Both outputs are checked and created before any pair is read, so a name that cannot
  // be written is reported at once, not after the whole edge phase.
  OutputFile edge_file(kEdgeListPrefix + path);
  OutputFile table_file(kTablePrefix + path);
  check_outputs(input, edge_file, table_file);
  // An output's name picks its encoding: plain, or a compressed format by its suffix.
  const OutputEncoding& edge_encoding = encoding_of_output(edge_file.name());
  const OutputEncoding& table_encoding = encoding_of_output(table_file.name());
  check_output_directories(path, {&edge_file, &table_file});
  edge_file.create();
  table_file.create();
  const bool echoed = input.checked_end() >= counts_end;
  if (echoed) echo_counts(echo_fd, counts);
  for (int line = kCountLineNumber + 1; line <= kHeaderLines; ++line) input.read_line(nullptr, 0);  // not used

  Progress progress(options.progress_fd);
  write_first_line(edge_file, edge_encoding, counts);
  EdgePhaseResult edges = relabel_edges(input, counts, edge_file, table_file,
                                        {options.chunk_size, workers, edge_encoding, table_encoding}, progress);
  // Every unit the run used has checked out by now, the count line's with them.
  if (!echoed) echo_counts(echo_fd, counts);
  if (edges.ids_missing > 0) {
    const uint64_t pairs = (counts.ids_wanted() - edges.ids_missing) / 2;
    // A third column (a weight) leaves too few pairs as often as it makes a bad one.
    const std::string note = edges.odd_line == 0 ? "" : odd_line_note(edges.odd_line, edges.odd_line_ids);
    fail(input.name(), "the count line declares " + std::to_string(counts.edges) +
                           (counts.edges == 1 ? " edge" : " edges") + ", but the input holds only " +
                           std::to_string(pairs) + (pairs == 1 ? " complete pair" : " complete pairs") + note);
  }
  // More ids on a line than a pair, and more text than the count line declares: a
  // third column (a weight, sign or time), whose values were taken for ids.
  const bool wide_line = edges.odd_line != 0 && edges.odd_line_ids > 2;
  if (edges.text_after_line != 0 && (wide_line || edges.text_after_on_pair_line)) {
    const uint64_t line = wide_line ? edges.odd_line : edges.text_after_line;
    const std::string ids = wide_line ? std::to_string(edges.odd_line_ids) + " ids" : "more than two ids";
    fail_at(input.name(), line,
            "line " + std::to_string(line) + " holds " + ids + ", and text follows the " + pairs_declared(counts) +
                ": a third column (a weight, sign or time) is read as ids; keep the first two (cut -f1,2) and run "
                "again");
  }
  progress.finish();
  edge_file.close();
  table_file.close();

  commit_outputs(edge_file, table_file);
  report.unreached_rows = size_t(counts.nodes) - edges.table_rows;
  report.odd_line = edges.odd_line;
  report.odd_line_ids = edges.odd_line_ids;
  report.text_after_line = edges.text_after_line;
  report.unchecked_unit = input.unchecked_unit(edges.text_used);
  return report;
}

// The outputs' names put the prefixes before the whole path; before a drive, that makes a
// name Windows reads as a stream of another file, where the outputs would hide. Refused
// before anything is read, with the way to run it.
void refuse_a_drive(const std::string& path) {
  if (!platform::starts_with_drive(path)) return;
  const size_t length = platform::directory_part_length(path);
  // The folder as cd takes it: C: (that drive's current folder), C:\ or C:\data.
  const std::string folder = path.substr(0, length > 3 ? length - 1 : length);
  fail(path, "the outputs' names would begin " + std::string(kEdgeListPrefix) + path.substr(0, 2) +
                 ", which Windows reads as a stream of another file; run relabel in the file's folder: cd /d " +
                 folder + " && relabel " + path.substr(length));
}

}  // namespace

RunReport relabel_file(const std::string& path, int echo_fd, const RunOptions& options) {
  refuse_a_drive(path);
  // Past a few dozen workers the ordered steps hold the run (see the README's scaling
  // model), and each worker's chunks take a few MiB.
  constexpr unsigned kMostWorkers = 64;
  const unsigned workers = options.workers ? options.workers : std::min(platform::usable_processors(), kMostWorkers);
  InputReader input(path, workers);
  try {
    return relabel_input(input, path, echo_fd, options, workers);
  } catch (const Failure& failure) {
    // A fault about the input, when its name says it is compressed and its bytes do not.
    const std::string note = input.misnamed_note(), about_input = display_name(input.name()) + ":";
    if (note.empty() || std::string_view(failure.what()).substr(0, about_input.size()) != about_input) throw;
    throw Failure(failure.what() + note);
  }
}

}  // namespace relabel
