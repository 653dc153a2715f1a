// End-to-end tests of what is gzip's own: members with every optional header field, faults
// in a member's header and trailer, and, with members made by
// zlib rather than the gzip program, the order of faults in the text and in the members, a write failure of a
// compressed output and a large input in members of random sizes. What every format
// shares is tested for all of them by compressed_formats_test.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <zlib.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "support/gzip_files.h"
#include "support/tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::write_file;

using testing_gzip::gzip_member;

// `text` as one member per piece, the pieces ending at `cuts` (ascending offsets into
// `text`; a repeated offset makes an empty member) and at the end of `text`.
std::string gzip_members(std::string_view text, const std::vector<size_t>& cuts) {
  std::string packed;
  size_t from = 0;
  for (size_t cut : cuts) {
    packed += gzip_member(text.substr(from, cut - from));
    from = cut;
  }
  return packed + gzip_member(text.substr(from));
}

// Member boundaries every `step` bytes of a text of `size` bytes.
std::vector<size_t> every(size_t step, size_t size) {
  std::vector<size_t> cuts;
  for (size_t at = step; at < size; at += step) cuts.push_back(at);
  return cuts;
}

// The text of a gzip file made of one or more whole members and nothing else; none
// when the bytes are anything less.
std::optional<std::string> gunzip(const std::string& packed) {
  testing_gzip::Gunzipped got = testing_gzip::gunzip(packed);
  if (packed.empty() || !got.whole) return std::nullopt;
  return got.text;
}

std::string flipped(std::string bytes, size_t at) {
  bytes.at(at) ^= 0x01;
  return bytes;
}

// One member holding `text`, its stored CRC-32 wrong.
std::string with_bad_crc(std::string_view text) {
  std::string member = gzip_member(text);
  return flipped(member, member.size() - 8);
}

// `s` with every `from` replaced by `to`.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Offsets in a gzip member as zlib writes it, without optional header fields.
constexpr size_t kHeaderSize = 10;
constexpr size_t kTrailerSize = 8;

class Gzip : public ToolFixture {
 protected:
  // How a run ended and what it wrote, outputs decompressed when their names end in .gz.
  struct Result {
    int exit_code = -1;
    std::string out, err, edges, table;
  };

  // Runs relabel on `name` holding `bytes`, then reads both outputs and removes them, so
  // that the next run starts from the same directory.
  Result run_on(const std::string& name, const std::string& bytes) {
    write_file(dir() / name, bytes);
    ToolRun run = run_tool({name}, dir());
    Result result{run.exit_code, run.out, run.err, output("preprocessed_" + name), output("matching_table_" + name)};
    fs::remove(dir() / name);
    return result;
  }

  // What the tool does with `text` as a plain file named g.txt, with `name` in its
  // messages in place of g.txt.
  Result plain_run(const std::string& text, const std::string& name = "g.txt") {
    Result result = run_on("g.txt", text);
    result.err = replaced(result.err, "relabel: g.txt", "relabel: " + name);
    return result;
  }

  // The same run as `expected`, from standard output to both files.
  static void expect_same_run(const Result& got, const Result& expected) {
    EXPECT_EQ(got.exit_code, expected.exit_code);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, expected.err);
    EXPECT_EQ(got.edges, expected.edges);
    EXPECT_EQ(got.table, expected.table);
  }

  // Runs the tool on `packed` named g.txt.gz, beside earlier outputs: the run must fail
  // and leave them as they were.
  ToolRun run_refused(const std::string& packed) {
    plant_earlier_outputs("g.txt.gz");
    write_file(dir() / "g.txt.gz", packed);
    ToolRun run = run_tool({"g.txt.gz"}, dir());
    EXPECT_EQ(run.exit_code, 1);
    expect_earlier_outputs_untouched({"g.txt.gz"}, "g.txt.gz");
    return run;
  }

 private:
  // An output's text, decompressed when its name ends in .gz; a marker when there is
  // no such file or it is not whole gzip data.
  std::string output(const std::string& name) {
    const fs::path path = dir() / name;
    if (!fs::exists(path)) return "<no " + name + ">";
    std::string bytes = read_file(path);
    fs::remove(path);
    if (!name.ends_with(".gz")) return bytes;
    return gunzip(bytes).value_or("<" + name + " is not gzip data>");
  }
};

const std::string kWorked = graph(3, 3, "10\t20\n20\t30\n30\t10\n");
const std::string kWide = graph(7, 5,
                                "7 -2147483648\r\n7 2147483648\r\n-9223372036854775808 9223372036854775807\r\n"
                                "0001234567890123456789 +2147483648\r\n-5 7\r\n");

TEST_F(Gzip, ReadsMembersWithEveryHeaderField) {
  std::string name_field = "g.txt", comment = "a comment", extra("AB\x04\x00wxyz", 8);
  gz_header every_field{};
  every_field.name = reinterpret_cast<Bytef*>(name_field.data());
  every_field.comment = reinterpret_cast<Bytef*>(comment.data());
  every_field.extra = reinterpret_cast<Bytef*>(extra.data());
  every_field.extra_len = static_cast<uInt>(extra.size());
  every_field.hcrc = 1;
  every_field.os = 3;

  struct Case {
    std::string name, text, packed;
  };
  std::vector<Case> cases = {
      {"one member", kWorked, gzip_member(kWorked)},
      {"stored blocks", kWorked, gzip_member(kWorked, 0)},
      {"best compression", kWide, gzip_member(kWide, 9)},
      {"header with name, comment, extra field and header CRC", kWorked, gzip_member(kWorked, 6, &every_field)},
      {"no newline after the last pair", graph(3, 3, "1 2\n2 3\n3 1"), gzip_members(graph(3, 3, "1 2\n2 3\n3 1"), {})},
      {"no edges: the empty table is a gzip file too", graph(0, 0, ""), gzip_member(graph(0, 0, ""))},
      {"rows no pair reached: the warning names the gzip file", graph(5, 1, "10 20\n"),
       gzip_members(graph(5, 1, "10 20\n"), every(5, 70))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result expected = plain_run(c.text, "g.txt.gz");
    Result got = run_on("g.txt.gz", c.packed);
    expect_same_run(got, expected);
    EXPECT_EQ(got.exit_code, 0) << got.err;
    EXPECT_TRUE(entries().empty());
  }
}

// A fault in the compressed stream stops the run only when the text beyond it is needed:
// here the pairs are still missing, or the last token could go on past it.
TEST_F(Gzip, FaultsStopTheRunWhereTheTextIsNeeded) {
  const std::string member = gzip_member(kWorked);
  const size_t size = member.size();
  const size_t data_size = size - kHeaderSize - kTrailerSize;
  // Two pairs in the first member, the third in the second.
  const size_t two_pairs = kWorked.find("30\t10");
  const std::string first = gzip_member(kWorked.substr(0, two_pairs));
  const std::string second = gzip_member(kWorked.substr(two_pairs));
  const std::string last_token_at_member_end = graph(3, 3, "10 20\n20 30\n30 10");
  const std::string invalid_data = "corrupt gzip data: invalid compressed data in member 1";
  const std::string mismatch_1 = "corrupt gzip data: CRC-32 or length mismatch in member 1";
  const std::string truncated_1 = "truncated gzip data: the file ends inside member 1";
  std::string bad_method = member;
  bad_method[2] = 7;
  std::string reserved_flag = member;
  reserved_flag[3] = static_cast<char>(0x20);
  gz_header with_header_crc{};
  with_header_crc.hcrc = 1;
  const std::string header_crc_member = gzip_member(kWorked, 6, &with_header_crc);
  // Stored blocks hold the text as it is: the last pair changed from "30 10" to "30 20"
  // leaves the deflate data and the pairs valid, and only the trailer's CRC-32 tells.
  std::string changed_digit = gzip_member(kWorked, 0);
  changed_digit[changed_digit.rfind("10\n")] = '2';
  struct Case {
    std::string name, packed;
    std::vector<std::string> messages;  // any of them, after "relabel: g.txt.gz: "
  } cases[] = {
      {"only the magic bytes", member.substr(0, 2), {truncated_1}},
      {"cut inside the header", member.substr(0, 5), {truncated_1}},
      {"cut at the header's last byte", member.substr(0, kHeaderSize - 1), {truncated_1}},
      {"cut right after the header", member.substr(0, kHeaderSize), {truncated_1}},
      {"cut inside the deflate data", member.substr(0, kHeaderSize + data_size / 2), {truncated_1}},
      {"cut before the trailer", member.substr(0, size - kTrailerSize), {truncated_1}},
      {"cut inside the CRC-32", member.substr(0, size - 6), {truncated_1}},
      {"cut inside the length", member.substr(0, size - 1), {truncated_1}},
      {"cut inside the second member's header", first + second.substr(0, 4),
       {"truncated gzip data: the file ends inside member 2"}},
      {"cut inside the second member's trailer", first + second.substr(0, second.size() - 3),
       {"truncated gzip data: the file ends inside member 2"}},
      {"a lone magic byte after the first member", first + "\x1f",
       {"truncated gzip data: the file ends inside member 2"}},
      {"unknown compression method", bad_method, {"corrupt gzip data: bad header in member 1"}},
      {"reserved header flag", reserved_flag, {"corrupt gzip data: bad header in member 1"}},
      {"bad header in the second member", first + second.substr(0, 2) + "\x07" + second.substr(3),
       {"corrupt gzip data: bad header in member 2"}},
      {"flipped header CRC", flipped(header_crc_member, kHeaderSize), {"corrupt gzip data: bad header in member 1"}},
      {"changed digit in a stored block", changed_digit, {mismatch_1}},
      {"flipped first data byte", flipped(member, kHeaderSize), {invalid_data, mismatch_1}},
      {"flipped data byte in the middle", flipped(member, kHeaderSize + data_size / 2), {invalid_data, mismatch_1}},
      {"flipped CRC-32 byte", flipped(member, size - 8), {mismatch_1}},
      {"flipped last CRC-32 byte", flipped(member, size - 5), {mismatch_1}},
      {"flipped length byte", flipped(member, size - 4), {mismatch_1}},
      {"flipped last length byte", flipped(member, size - 1), {mismatch_1}},
      {"flipped CRC-32 byte in the second of three members",
       gzip_member(kWorked.substr(0, 60)) + with_bad_crc(kWorked.substr(60, two_pairs - 60)) + second,
       {"corrupt gzip data: CRC-32 or length mismatch in member 2"}},
      // Without the trailer's check, the last pair would read "30 1".
      {"bad CRC-32 right after the last token",
       with_bad_crc(last_token_at_member_end), {mismatch_1}},
      {"text after the first member that is no gzip data", first + "garbage\n",
       {"corrupt gzip data: what follows member 1 is not gzip data"}},
      {"one byte after the first member that is no gzip data", first + "x",
       {"corrupt gzip data: what follows member 1 is not gzip data"}},
      {"a wrong second magic byte", first + "\x1f\x8c" + second.substr(2),
       {"corrupt gzip data: what follows member 1 is not gzip data"}},
      {"zero bytes after the second member", gzip_members(kWorked.substr(0, two_pairs), {30}) + std::string(4, '\0'),
       {"corrupt gzip data: what follows member 2 is not gzip data"}},
      // The last token ends at the member's end, but a next member could go on with it.
      {"garbage right after the last token", gzip_member(last_token_at_member_end) + "junk",
       {"corrupt gzip data: what follows member 1 is not gzip data"}},
      {"cut right after the last token", gzip_member(last_token_at_member_end) + "\x1f\x8b\x08",
       {"truncated gzip data: the file ends inside member 2"}},
      // The member that holds the last pair is read to its end and checked, whatever
      // follows the pair: here the last bits of the data turn the final block into one
      // that goes on into a member that never ends.
      {"a flipped last data byte", flipped(member, size - kTrailerSize - 1), {invalid_data, mismatch_1, truncated_1}},
      // A clean end at a member boundary is the plain file's end.
      {"the pairs end with the first member", first,
       {"the count line declares 3 edges, but the input holds only 2 complete pairs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = run_refused(c.packed);
    // The counts are echoed when the count line came before the fault.
    EXPECT_TRUE(run.out.empty() || run.out == with_line_ends("3\t3\n")) << run.out;
    bool known = false;
    for (const std::string& message : c.messages)
      known = known || run.err == with_line_ends("relabel: g.txt.gz: " + message + "\n");
    EXPECT_TRUE(known) << run.err;
  }
}

// The first fault a reader going through the text meets is the one reported, be it in
// the text or in the compressed stream; but the text of a damaged member is not to be
// trusted, so a fault in it is told only once the member has checked out, and the
// member's own fault goes first.
TEST_F(Gzip, ReportsTheFirstFaultInTheText) {
  const std::string bad_token = graph(3, 3, "1 2\nx 3\n");
  const std::string too_many = graph(2, 3, "10 20\n20 30\n");
  const std::string more = gzip_member("4 5\n6 7\n");
  // A long member whose text goes wrong early, then is cut: the member is read as far as
  // the file goes before the bad token is told.
  std::string long_body = "1 2\nx 3\n";
  std::mt19937 random(7);
  while (long_body.size() < 300000) long_body += std::to_string(random()) + " " + std::to_string(random()) + "\n";
  const std::string long_member = gzip_member(graph(3, 3, long_body));
  const std::string invalid_x = "relabel: g.txt.gz:6: invalid id 'x'";
  const std::string one_too_many = "relabel: g.txt.gz:6: id 30 is one more distinct id than the 2 nodes the count line declares";
  struct Case {
    std::string name, packed, message;
  } cases[] = {
      {"bad token, then a member with a bad CRC-32", gzip_member(bad_token) + with_bad_crc("4 5\n"), invalid_x},
      {"bad token, then a member cut short", gzip_member(bad_token) + more.substr(0, 15), invalid_x},
      {"bad token, then garbage", gzip_member(bad_token) + "garbage", invalid_x},
      {"bad token, then a bad CRC-32 in the same member", with_bad_crc(graph(3, 3, "1 2\nx 3\n5 6\n")),
       "relabel: g.txt.gz: corrupt gzip data: CRC-32 or length mismatch in member 1"},
      {"bad token, then a cut halfway through its long member", long_member.substr(0, long_member.size() / 2),
       "relabel: g.txt.gz: truncated gzip data: the file ends inside member 1"},
      {"one id too many, then a member with a bad CRC-32", gzip_member(too_many) + with_bad_crc("4 5\n"), one_too_many},
      {"one id too many, then garbage", gzip_member(too_many) + "garbage", one_too_many},
      {"one id too many, then a bad CRC-32 in the same member", with_bad_crc(too_many + "5 6\n"),
       "relabel: g.txt.gz: corrupt gzip data: CRC-32 or length mismatch in member 1"},
      {"a bad CRC-32, then a bad token", with_bad_crc(graph(3, 3, "1 2\n")) + gzip_member("x 3\n"),
       "relabel: g.txt.gz: corrupt gzip data: CRC-32 or length mismatch in member 1"},
      {"garbage, then a bad token", gzip_member(graph(3, 3, "1 2\n")) + "x 3\n",
       "relabel: g.txt.gz: corrupt gzip data: what follows member 1 is not gzip data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_refused(c.packed).err, with_line_ends(c.message + "\n"));
  }
}

// Faults in the text are the plain file's, lines counted in the decompressed text, with
// members cut everywhere.
TEST_F(Gzip, TextFaultsAreReportedAsForThePlainFile) {
  const std::string head = "# Directed graph\n# Example\n";
  struct Case {
    std::string text, message;
  } cases[] = {
      {"# a\n# b\n", "relabel: g.txt.gz: no count line: the input has only 2 lines"},
      {head + "# Nodes: 3\n", "relabel: g.txt.gz:3: no edge count after the node count"},
      {head + "# Nodes: -3 Edges: 3\n", "relabel: g.txt.gz:3: node count is negative: '-3'"},
      {graph(3, 2, "1 2\n2 12abc\n"), "relabel: g.txt.gz:6: invalid id '12abc'"},
      {graph(3, 1, "1 9223372036854775808\n"), "relabel: g.txt.gz:5: id out of 64-bit range '9223372036854775808'"},
      {graph(3, 3, "1 2\n2 3\n3"),
       "relabel: g.txt.gz: the count line declares 3 edges, but the input holds only 2 complete pairs; line 7 holds "
       "1 id, and ids are taken two at a time, across lines"},
      {graph(2, 2, "10 20\n\n20 30\n"),
       "relabel: g.txt.gz:7: id 30 is one more distinct id than the 2 nodes the count line declares"},
  };
  for (const Case& c : cases) {
    for (size_t step : {size_t{1}, size_t{3}, c.text.size()}) {
      SCOPED_TRACE(c.text + ", a member every " + std::to_string(step) + " bytes");
      const Result expected = plain_run(c.text, "g.txt.gz");
      EXPECT_EQ(expected.err, with_line_ends(c.message + "\n"));
      ToolRun run = run_refused(gzip_members(c.text, every(step, c.text.size())));
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(run.err, with_line_ends(c.message + "\n"));
      fs::remove(dir() / "preprocessed_g.txt.gz");
      fs::remove(dir() / "matching_table_g.txt.gz");
      fs::remove(dir() / "g.txt.gz");
    }
  }
}

// The file-size limit is set as `ulimit -f` sets it: a compressed output that would pass
// it is a write error, with nothing of the run left behind.
TEST_F(Gzip, WriteFailureOfACompressedOutputKeepsEarlierOutputs) {
  if (testing_windows_build()) GTEST_SKIP() << "needs RLIMIT_FSIZE";
  // Few distinct pairs over many random 64-bit ids: the table compresses worse.
  std::mt19937_64 random(11);
  std::string body;
  for (int i = 0; i < 20000; ++i) body += std::to_string(int64_t(random())) + "\t" + std::to_string(int64_t(random())) + "\n";
  const std::string packed = gzip_members(graph(40000, 20000, body), every(100000, body.size()));
  write_file(dir() / "g.txt.gz", packed);
  expect_write_failures_keep_earlier_outputs("g.txt.gz", /*side_by_side=*/true);
}

// Many pairs, 32-bit ids first and then mixed with 64-bit ones, in members of random
// sizes and levels (some empty): outputs of several chunks each, decompressed, are the
// plain run's bytes.
TEST_F(Gzip, LargeInputInMembersOfRandomSizes) {
  std::mt19937_64 random(2024);
  std::vector<int64_t> narrow(60000), wide(60000);
  for (int64_t& id : narrow) id = static_cast<int32_t>(random());
  for (int64_t& id : wide) id = static_cast<int64_t>(random());
  const int pairs = 200000;
  std::string body;
  std::unordered_set<int64_t> distinct;
  for (int i = 0; i < 2 * pairs; ++i) {
    const bool mixed = i >= pairs;
    int64_t id = mixed && random() % 2 ? wide[random() % wide.size()] : narrow[random() % narrow.size()];
    distinct.insert(id);
    std::string token = std::to_string(id);
    if (random() % 50 == 0) token = (id < 0 ? "-00" + token.substr(1) : "+0" + token);
    body += token + (i % 2 ? (random() % 10 == 0 ? "\r\n" : "\n") : (random() % 2 ? "\t" : " "));
  }
  const std::string text = graph(static_cast<int64_t>(distinct.size()), pairs, body);
  std::vector<size_t> cuts;
  for (int i = 0; i < 80; ++i) cuts.push_back(random() % (text.size() + 1));
  cuts.push_back(cuts[0]);  // an empty member
  std::sort(cuts.begin(), cuts.end());
  std::string packed;
  const int levels[] = {0, 1, 6, 9};
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : text.size();
    packed += gzip_member(std::string_view(text).substr(from, to - from), levels[random() % 4]);
    from = to;
  }
  const Result expected = plain_run(text, "g.txt.gz");
  ASSERT_EQ(expected.exit_code, 0) << expected.err;
  ASSERT_GT(expected.edges.size(), size_t{2} << 20);  // from many 256 KiB chunks of input
  expect_same_run(run_on("g.txt.gz", packed), expected);
}

}  // namespace
