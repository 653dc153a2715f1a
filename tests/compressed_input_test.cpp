// The compressed input: units read as one text whatever the sizes of the file's reads
// and of the reader's requests, and each fault met exactly where it lies in the text, in
// every format. Gzip streams are made with zlib, so that decoder is checked against
// another; the other formats' units come from their libraries through the tool's
// encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "failure.h"
#include "support/budget.h"
#include "support/bzip2_files.h"
#include "support/gzip_files.h"
#include "support/xz_files.h"
#include "codecs/bzip2_blocks.h"
#include "codecs/compressed_format.h"
#include "codecs/compressed_input.h"

namespace relabel {
namespace {

using testing_gzip::gzip_member;

// A member with optional header fields: an extra field of `extra` bytes, a file name
// of `name` bytes, and the header's own CRC-16.
std::string gzip_member_with_header(const std::string& text, size_t extra, size_t name, bool header_crc) {
  std::string header = {'\x1f', '\x8b', 8, static_cast<char>((extra ? 4 : 0) | (name ? 8 : 0) | (header_crc ? 2 : 0)),
                        0,      0,      0, 0,
                        0,      3};
  if (extra) {
    header += static_cast<char>(extra & 0xff);
    header += static_cast<char>(extra >> 8);
    header += std::string(extra, 'e');
  }
  if (name) header += std::string(name, 'n') + '\0';
  if (header_crc) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
    header += static_cast<char>(crc & 0xff);
    header += static_cast<char>((crc >> 8) & 0xff);
  }
  const std::string whole = gzip_member(text);
  return header + whole.substr(10);  // zlib's header has no optional fields: 10 bytes
}

std::string sample_text(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) text += std::to_string(rng() % 100000) + (rng() % 3 ? " " : "\n");
  text.resize(size);
  return text;
}

// How the file is read and how the reader asks: fixed sizes, or random ones up to a bound.
struct Pattern {
  size_t file_piece;
  size_t request;
  bool random;
};
const Pattern kPatterns[] = {{1, 1, false},       {7, 3, false},        {1 << 20, 1 << 20, false},
                             {1 << 16, 1, false}, {1, 1 << 16, false},  {300, 5000, true},
                             {70000, 300, true},  {1 << 18, 1 << 18, true}};

// The read patterns of the heavier tests: all of them, or where every step is many
// times slower (a sanitizer build) one of each kind (tiny reads of both, one byte of text
// from large reads of the file and the other way round, random sizes).
std::vector<Pattern> read_patterns() {
  if (testing_budget::fewer()) return {kPatterns[1], kPatterns[3], kPatterns[4], kPatterns[5]};
  return {std::begin(kPatterns), std::end(kPatterns)};
}

struct ReadOutcome {
  std::string text;   // everything handed out
  std::string fault;  // the message thrown when more was asked for, if any
};

ReadOutcome read_all(const std::string& file, const Pattern& pattern, unsigned seed,
                     const CompressedFormat& format = gzip_format(), unsigned decoder_threads = 1,
                     bool reads_never_wait = false) {
  std::mt19937 rng(seed);
  auto size_up_to = [&](size_t bound) { return pattern.random ? 1 + rng() % bound : bound; };
  // The input reader has read the bytes that tell the format itself.
  const size_t first = std::min(file.size(), format.detect_size);
  size_t file_pos = first;
  CompressedInput input(
      format, "g.gz",
      [&](unsigned char* out, size_t size) {
        size_t n = std::min({size, size_up_to(pattern.file_piece), file.size() - file_pos});
        std::copy_n(file.data() + file_pos, n, out);
        file_pos += n;
        return n;
      },
      reinterpret_cast<const unsigned char*>(file.data()), first, decoder_threads, reads_never_wait);
  ReadOutcome outcome;
  std::vector<char> buffer(1 << 20);
  try {
    for (;;) {
      size_t n = input.read(buffer.data(), size_up_to(pattern.request));
      if (n == 0) break;
      outcome.text.append(buffer.data(), n);
    }
  } catch (const Failure& f) {
    outcome.fault = f.what();
  }
  return outcome;
}

// One of the two is a beginning of the other.
bool agree_as_far_as_both_go(const std::string& a, const std::string& b) {
  return a.compare(0, std::min(a.size(), b.size()), b, 0, std::min(a.size(), b.size())) == 0;
}

TEST(GzipInput, MembersAreOneTextWhateverTheReadSizes) {
  std::mt19937 rng(5);
  const std::string text = sample_text(600000, 1);
  // Cuts anywhere, empty members included, a stored (level 0) member among them.
  std::vector<size_t> cuts = {0, 0, 1, 2, 3, 9, 100000, 100000, 100001, 333333};
  for (int i = 0; i < 12; ++i) cuts.push_back(rng() % text.size());
  cuts.push_back(text.size());
  cuts.push_back(text.size());
  std::sort(cuts.begin(), cuts.end());
  std::string file;
  for (size_t i = 0; i + 1 < cuts.size(); ++i)
    file += gzip_member(text.substr(cuts[i], cuts[i + 1] - cuts[i]), i == 5 ? 0 : 6);
  unsigned seed = 0;
  for (const Pattern& pattern : kPatterns) {
    SCOPED_TRACE(testing::Message() << "file piece " << pattern.file_piece << ", request " << pattern.request);
    ReadOutcome got = read_all(file, pattern, ++seed);
    EXPECT_EQ(got.fault, "");
    EXPECT_TRUE(got.text == text);
  }
  EXPECT_EQ(read_all(gzip_member(""), kPatterns[0], 1).text, "");
  EXPECT_EQ(read_all(gzip_member("") + gzip_member(""), kPatterns[2], 1).text, "");
}

// Headers with every optional field, wherever they fall in the decoder's pieces: here
// the second member's header starts 3 bytes before the end of the first 256 KiB.
TEST(GzipInput, ReadsHeadersWithOptionalFieldsAcrossPieces) {
  const std::string one = sample_text(3000, 6), two = sample_text(3000, 7);
  const size_t plain_size = gzip_member_with_header(one, 0, 1, false).size();
  const std::string first = gzip_member_with_header(one, 0, 1 + (size_t{1} << 18) - 3 - plain_size, false);
  ASSERT_EQ(first.size(), (size_t{1} << 18) - 3);
  // Headers larger than the input's buffer: a 300 KB file name, and one with the
  // header's CRC-16 and an extra field too.
  const std::string huge_name = gzip_member_with_header(two, 0, 300000, false);
  const std::string huge_checked = gzip_member_with_header(one, 65535, 300000, true);
  const std::string file = first + gzip_member_with_header(two, 100, 20, true) + huge_name + huge_checked;
  for (const Pattern& pattern : kPatterns) {
    ReadOutcome got = read_all(file, pattern, 1);
    EXPECT_EQ(got.fault, "");
    EXPECT_TRUE(got.text == one + two + two + one);
  }
  std::string bad = gzip_member_with_header(two, 0, 0, true);
  bad[10] ^= 1;  // the header's CRC-16
  std::string huge_bad = huge_checked;
  huge_bad[100000] ^= 1;  // a byte of the extra field, which the CRC-16 covers
  for (const std::string& damaged : {bad, huge_bad}) {
    unsigned seed = 0;
    for (const Pattern& pattern : kPatterns)
      EXPECT_EQ(read_all(damaged, pattern, ++seed).fault, "g.gz: corrupt gzip data: bad header in member 1");
  }
}

// Each fault is thrown after exactly the text before it, whatever the sizes of the reads.
TEST(GzipInput, EachFaultLiesWhereItIsInTheText) {
  const std::string one = sample_text(5000, 2), two = sample_text(200000, 3);
  const std::string first = gzip_member(one), second = gzip_member(two);
  auto with_byte = [](std::string s, size_t at, unsigned char value) {
    s[at] = static_cast<char>(value);
    return s;
  };
  auto flipped = [&](const std::string& s, size_t at) { return with_byte(s, at, static_cast<unsigned char>(s[at]) ^ 0x01); };
  const size_t crc_at = second.size() - 8, length_at = second.size() - 4;
  struct Case {
    const char* what;
    std::string file;
    std::string text_before;  // handed out before the fault
    std::string fault;
  } cases[] = {
      {"clean end", first + second, one + two, ""},
      {"CRC-32 wrong", first + flipped(second, crc_at), one + two.substr(0, two.size() - 1),
       "g.gz: corrupt gzip data: CRC-32 or length mismatch in member 2"},
      {"length wrong", first + flipped(second, length_at), one + two.substr(0, two.size() - 1),
       "g.gz: corrupt gzip data: CRC-32 or length mismatch in member 2"},
      {"not gzip after a member", first + "garbage\n", one, "g.gz: corrupt gzip data: what follows member 1 is not gzip data"},
      {"zeros after a member", first + std::string(100, '\0'), one,
       "g.gz: corrupt gzip data: what follows member 1 is not gzip data"},
      {"one byte after a member", first + "\x1f", one, "g.gz: truncated gzip data: the file ends inside member 2"},
      {"cut inside a header", first + second.substr(0, 5), one, "g.gz: truncated gzip data: the file ends inside member 2"},
      {"cut inside the trailer", first + second.substr(0, second.size() - 3), one + two.substr(0, two.size() - 1),
       "g.gz: truncated gzip data: the file ends inside member 2"},
      {"unknown method", first + with_byte(second, 2, 7), one, "g.gz: corrupt gzip data: bad header in member 2"},
      {"reserved flag", first + with_byte(second, 3, 0x80), one, "g.gz: corrupt gzip data: bad header in member 2"},
  };
  for (const Case& c : cases) {
    unsigned seed = 0;
    for (const Pattern& pattern : kPatterns) {
      SCOPED_TRACE(testing::Message() << c.what << ", file piece " << pattern.file_piece << ", request "
                                      << pattern.request);
      ReadOutcome got = read_all(c.file, pattern, ++seed);
      EXPECT_EQ(got.fault, c.fault);
      EXPECT_EQ(got.text.size(), c.text_before.size());
      EXPECT_TRUE(got.text == c.text_before);
    }
  }
}

// Where the decoder notices a cut or a damaged byte inside the compressed data depends
// on the data, and damaged data may decode into wrong text before it is noticed. How much
// of the text before the fault a library hands out can depend on how its input came (a
// pipe's reads), but not the fault: every read pattern meets the same one, after text
// that agrees as far as both go; a cut leaves a true beginning of the member's text.
// (The run tells a fault in a unit's text only once the unit is checked, so which fault
// it reports does not depend on the reads either.)
TEST(GzipInput, DamageInsideCompressedDataStopsTheSameWayForEveryReadPattern) {
  const std::string one = sample_text(5000, 4), two = sample_text(600000, 5);
  const std::string first = gzip_member(one), second = gzip_member(two);
  struct Case {
    std::string file;
    bool cut;
  };
  std::vector<Case> cases;
  for (size_t cut : {size_t{11}, size_t{40}, second.size() / 2, second.size() - 9}) cases.push_back({first + second.substr(0, cut), true});
  for (size_t at : {size_t{12}, size_t{200}, second.size() / 3, second.size() - 12}) {
    std::string damaged = second;
    damaged[at] = static_cast<char>(~damaged[at]);
    cases.push_back({first + damaged + first, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "file of " << c.file.size() << " bytes");
    ReadOutcome first_pattern;
    unsigned seed = 0;
    for (const Pattern& pattern : kPatterns) {
      ReadOutcome got = read_all(c.file, pattern, ++seed);
      if (seed == 1) first_pattern = got;
      EXPECT_TRUE(got.fault == "g.gz: truncated gzip data: the file ends inside member 2" ||
                  got.fault == "g.gz: corrupt gzip data: invalid compressed data in member 2" ||
                  got.fault == "g.gz: corrupt gzip data: CRC-32 or length mismatch in member 2")
          << got.fault;
      EXPECT_EQ(got.fault, first_pattern.fault);
      EXPECT_TRUE(agree_as_far_as_both_go(got.text, first_pattern.text));
      EXPECT_TRUE(got.text.compare(0, one.size(), one) == 0);
      if (c.cut) EXPECT_TRUE(two.compare(0, got.text.size() - one.size(), got.text, one.size()) == 0);
    }
  }
}

// A format's units as the tool writes them, and how they are read: one after another;
// xz streams of many small blocks (as `xz -T` makes them) and bzip2 streams, their
// blocks decoded side by side; zstd frames decoded ahead, from a regular file (read ahead
// of need) or from a pipe (read as needed).
struct Coding {
  enum class Ahead { no, from_file, from_pipe };
  const CompressedFormat* format;
  bool blocks;
  Ahead ahead = Ahead::no;
  std::string label() const {
    return std::string(format->name) + (blocks ? " in blocks" : "") +
           (ahead == Ahead::from_file ? ", units ahead from a file" : ahead == Ahead::from_pipe ? ", units ahead from a pipe" : "");
  }
  unsigned decoder_threads() const { return ahead != Ahead::no ? 3 : blocks ? 2 : 1; }
  bool reads_never_wait() const { return ahead == Ahead::from_file; }
};

std::vector<Coding> codings() {
  std::vector<Coding> all;
  for (const CompressedFormat* format : compressed_formats()) {
    if (!format->encoder) continue;  // not one told only to be refused
    all.push_back({format, false});
    // Ahead where the format's own units tell their size (bgzip's members have a test of
    // their own).
    std::vector<char> unit;
    format->encoder()->encode("1 2\n", 4, unit);
    if (format->unit_size && format->unit_size(reinterpret_cast<const unsigned char*>(unit.data()), unit.size())) {
      all.push_back({format, false, Coding::Ahead::from_file});
      all.push_back({format, false, Coding::Ahead::from_pipe});
    }
  }
  all.push_back({&xz_format(), true});
  all.push_back({&bzip2_format(), true});
  return all;
}

std::string unit_of(const Coding& coding, const std::string& text) {
  if (coding.blocks) return coding.format == &xz_format() ? testing_xz::xz_in_blocks(text, 64 << 10) : testing_bzip2::bzip2_in_blocks(text);
  std::vector<char> out;
  coding.format->encoder()->encode(text.data(), text.size(), out);
  return std::string(out.begin(), out.end());
}

// Every format: units one after another (with what may stand between them) are one
// text; a cut, damage, or bytes that are no unit stop it with the same fault for every
// read pattern, after the first unit's text, with a message that names the format and
// the unit.
TEST(CompressedInput, EveryFormatReadsAndFailsTheSameWayForEveryReadPattern) {
  const std::string text = sample_text(700000, 8);
  const std::string one = sample_text(5000, 9), two = sample_text(400000, 10);
  for (const Coding& coding : codings()) {
    const CompressedFormat* format = coding.format;
    const std::string name(format->name), unit(format->unit);
    SCOPED_TRACE(coding.label());
    const std::string between = name == "zstd" ? std::string("\x50\x2a\x4d\x18\x03\0\0\0abc", 11)
                                : name == "xz" ? std::string(8, '\0')
                                               : std::string();
    std::string file;
    const size_t cuts[] = {0, 0, 1, 250000, 250001, 600000, text.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i)
      file += (i ? between : "") + unit_of(coding, text.substr(cuts[i], cuts[i + 1] - cuts[i]));
    unsigned seed = 0;
    for (const Pattern& pattern : read_patterns()) {
      ReadOutcome got = read_all(file, pattern, ++seed, *format, coding.decoder_threads(), coding.reads_never_wait());
      EXPECT_EQ(got.fault, "");
      EXPECT_TRUE(got.text == text);
    }

    const std::string first = unit_of(coding, one), second = unit_of(coding, two);
    std::vector<std::string> faulty;
    for (size_t cut : {size_t{1}, size_t{5}, second.size() / 2, second.size() - 1}) faulty.push_back(first + second.substr(0, cut));
    for (size_t at : {size_t{12}, second.size() / 3, second.size() - 5}) {
      std::string damaged = second;
      damaged[at] = static_cast<char>(~damaged[at]);
      faulty.push_back(first + damaged + first);
    }
    faulty.push_back(first + "junk" + second);
    if (coding.blocks) {
      // Damage in a middle block: the blocks before it, decoded side by side with it,
      // are handed out first (the text before a fault is used first).
      std::string damaged = second;
      damaged[second.size() / 2] = static_cast<char>(~damaged[second.size() / 2]);
      // One thread hands out the text up to the damage; its whole blocks are the least.
      const size_t up_to_damage = read_all(first + damaged, kPatterns[0], 1, *format, 1).text.size();
      const size_t whole_blocks = (up_to_damage - one.size()) / (64 << 10) * (64 << 10);
      ASSERT_GE(whole_blocks, size_t{2} * (64 << 10));
      for (const Pattern& pattern : read_patterns()) {
        ReadOutcome got = read_all(first + damaged, pattern, 1, *format, coding.decoder_threads(), coding.reads_never_wait());
        EXPECT_NE(got.fault, "");
        EXPECT_GE(got.text.size(), one.size() + whole_blocks);
      }
    }
    // Three zero bytes are no xz stream padding (it comes four at a time), nor anything
    // else; a bzip2 stream header must go on with a block's magic.
    faulty.push_back(first + std::string(3, '\0') + second);
    faulty.push_back(first + "BZh9" + std::string(10, 'x') + second);
    for (const std::string& c : faulty) {
      SCOPED_TRACE(testing::Message() << "file of " << c.size() << " bytes");
      ReadOutcome first_pattern;
      seed = 0;
      for (const Pattern& pattern : read_patterns()) {
        ReadOutcome got = read_all(c, pattern, ++seed, *format, coding.decoder_threads(), coding.reads_never_wait());
        if (seed == 1) first_pattern = got;
        const bool names_unit = got.fault.ends_with(" in " + unit + " 2") || got.fault.ends_with(" " + unit + " 2") ||
                                got.fault.ends_with(unit + " 1 is not " + name + " data");
        // Bytes that begin no unit are told as such, not as a unit with a bad header.
        if (c.size() > first.size() + 3 && c.compare(first.size(), 3, std::string(3, '\0')) == 0)
          EXPECT_EQ(got.fault, "g.gz: corrupt " + name + " data: what follows " + unit + " 1 is not " + name + " data");
        if (c.compare(first.size(), 14, "BZh9" + std::string(10, 'x')) == 0)
          EXPECT_EQ(got.fault, "g.gz: corrupt " + name + " data: what follows " + unit + " 1 is not " + name + " data");
        EXPECT_TRUE((got.fault.starts_with("g.gz: corrupt " + name + " data: ") ||
                     got.fault.starts_with("g.gz: truncated " + name + " data: ")) &&
                    names_unit)
            << got.fault;
        EXPECT_EQ(got.fault, first_pattern.fault);
        EXPECT_TRUE(agree_as_far_as_both_go(got.text, first_pattern.text));
        EXPECT_TRUE(got.text.compare(0, one.size(), one) == 0);
      }
    }
  }
}

// `text` as bgzip writes it: members of at most 64 KiB of text, each recording its own
// size in a "BC" subfield of its header's extra field.
std::string bgzf_members(const std::string& text) {
  std::string file;
  for (size_t at = 0; at < text.size(); at += 60000) {
    const std::string deflated = gzip_member(text.substr(at, 60000)).substr(10);  // zlib's header is 10 bytes
    const size_t size = 18 + deflated.size();
    std::string header = {'\x1f', '\x8b', 8, 4, 0, 0, 0, 0, 0, 3, 6, 0, 'B', 'C', 2, 0};
    header += static_cast<char>((size - 1) & 0xff);
    header += static_cast<char>((size - 1) >> 8);
    file += header + deflated;
  }
  return file;
}

// Members that record their size are decoded ahead, side by side, from a file or a pipe:
// the same text, or the same fault after the same text, as one member after another, for
// every read pattern; a size that lies is found out, and the member decoded in turn.
TEST(GzipInput, MembersThatRecordTheirSizeAreDecodedAheadAsInTurn) {
  const std::string text = sample_text(900000, 31);
  const std::string file = bgzf_members(text);
  std::vector<std::pair<std::string, std::string>> files = {{"whole", file}};
  for (size_t cut : {file.size() / 3, file.size() / 2 + 7, file.size() - 1}) files.push_back({"cut", file.substr(0, cut)});
  for (size_t at : {size_t{30}, file.size() / 4, file.size() * 2 / 3, file.size() - 6}) {
    std::string damaged = file;
    damaged[at] = static_cast<char>(~damaged[at]);
    files.push_back({"damaged at " + std::to_string(at), damaged});
  }
  // The third member says it is one byte longer than it is.
  std::string lying = file;
  size_t third = 0;
  for (int member = 0; member < 2; ++member) third += (uint8_t(lying[third + 16]) | uint8_t(lying[third + 17]) << 8) + 1;
  lying[third + 16] = static_cast<char>(lying[third + 16] + 1);
  files.push_back({"a size that lies", lying});
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    const ReadOutcome in_turn = read_all(bytes, kPatterns[2], 1);
    if (what == "whole") EXPECT_TRUE(in_turn.text == text);
    unsigned seed = 0;
    for (const Pattern& pattern : read_patterns()) {
      for (bool from_file : {true, false}) {
        ReadOutcome got = read_all(bytes, pattern, ++seed, gzip_format(), 3, from_file);
        EXPECT_EQ(got.fault, in_turn.fault);
        // How much text comes before a fault may follow the reads, as it does in turn.
        EXPECT_TRUE(in_turn.fault.empty() ? got.text == in_turn.text : agree_as_far_as_both_go(got.text, in_turn.text));
      }
    }
  }
}

// A file's first bytes tell its format, whatever its name: every magic byte counts, and
// plain text that begins like one is plain text. An output's name tells its format by
// its suffix, in any case.
TEST(CompressedFormats, FirstBytesAndNamesTellTheFormat) {
  using namespace std::string_literals;
  const std::string ff8(8, '\xff');
  struct Case {
    std::string first;
    const char* format;  // null: plain text
  } cases[] = {
      {"\x1f\x8b\x08\x00"s, "gzip"},
      {"\x1f\x8c\x08\x00"s, nullptr},
      {"\x1f# Directed"s, nullptr},
      {"\x28\xb5\x2f\xfd\x00"s, "zstd"},
      {"\x28\xb5\x2f\xfe\x00"s, nullptr},
      {"\x50\x2a\x4d\x18\x00"s, "zstd"},  // skippable frames: 50 to 5f
      {"\x5f\x2a\x4d\x18\x00"s, "zstd"},
      {"\x60\x2a\x4d\x18\x00"s, nullptr},
      {"\x4f\x2a\x4d\x18\x00"s, nullptr},
      {"BZh91AY&SY"s, "bzip2"},
      {"BZh1\x17\x72\x45\x38\x50\x90"s, "bzip2"},  // an empty stream
      {"BZh0" "1AY&SY"s, nullptr},
      {"BZh91AY&SX"s, nullptr},
      {"BZh9 graph"s, nullptr},
      {"\xfd" "7zXZ\x00\x00"s, "xz"},
      {"\xfd" "7zXZ\x01\x00"s, nullptr},
      {"\x5d\x00\x00\x80\x00"s + ff8, "lzma"},  // legacy .lzma: refused by name
      {"\x5d\x00\x00\xc0\x00"s + ff8, "lzma"},
      {"\x5d\x00\x00\x81\x00"s + ff8, nullptr},
      {"\xe1\x00\x00\x80\x00"s + ff8, nullptr},
      {"\x5d\x00\x00\x00\x00"s + ff8, "lzma"},  // a dictionary size of 0, as liblzma takes it
      {"\x23\x20\x00\x00\x00"s + std::string(8, '\0'), nullptr},  // lc + lp = 8 + 3: "# " and NULs
      {"# Nodes: 7115 Edges: 103689"s, nullptr},
      {"]\x00\x00\x80"s, nullptr},  // too short to tell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(display_text(c.first));
    const CompressedFormat* format =
        format_of_file(reinterpret_cast<const unsigned char*>(c.first.data()), c.first.size());
    EXPECT_EQ(format ? std::string(format->name) : "plain", c.format ? c.format : "plain");
  }
  struct Name {
    const char* name;
    const char* format;
  } names[] = {{"g.txt.gz", "gzip"}, {"g.GZ", "gzip"},    {"g.Zst", "zstd"}, {"g.txt.BZ2", "bzip2"},
               {"g.xZ", "xz"},       {"g.lzma", nullptr}, {"g.txt", nullptr}, {"gz", nullptr}, {"g.gz.txt", nullptr}};
  for (const Name& n : names) {
    const CompressedFormat* format = format_of_name(n.name);
    EXPECT_EQ(format ? std::string(format->name) : "plain", n.format ? n.format : "plain") << n.name;
  }
}

// Once the reader has what it needs, the unit holding the last byte it used is decoded to
// its end and checked, whatever its text holds after that byte; a unit before it is whole
// already, and nothing after it is read.
TEST(CompressedInput, ChecksTheUnitHoldingTheLastByteUsedAndNothingAfterIt) {
  const std::string one = sample_text(3000, 11), two = sample_text(300000, 12), three = sample_text(3000, 13);
  for (const Coding& coding : codings()) {
    const CompressedFormat* format = coding.format;
    const std::string name(format->name), unit(format->unit);
    SCOPED_TRACE(coding.label());
    const std::string a = unit_of(coding, one), b = unit_of(coding, two), c = unit_of(coding, three);
    // The byte before the last: in every format part of the unit's check or its end's
    // fields (a bzip2 stream's last byte may hold only padding bits, which mean nothing).
    std::string b_flipped_end = b;
    b_flipped_end[b.size() - 2] = static_cast<char>(b_flipped_end[b.size() - 2] ^ 0x10);
    struct Case {
      const char* what;
      std::string file;
      uint64_t last_used;  // offset in the text of the last byte the reader uses
      bool fails;          // the check fails, naming unit 2
    } cases[] = {
        {"in the first unit, the second cut", a + b.substr(0, b.size() / 2), one.size() / 2, false},
        {"in the first unit's last byte, the second cut", a + b.substr(0, b.size() / 2), one.size() - 1, false},
        {"in the second unit, cut in its last bytes", a + b.substr(0, b.size() - 1), one.size() + 10, true},
        {"in the second unit, cut at its middle", a + b.substr(0, b.size() / 2), one.size() + 10, true},
        {"in the second unit, a byte of its end flipped", a + b_flipped_end + c, one.size() + 10, true},
        {"in the second unit's last byte, the third cut", a + b + c.substr(0, 3), one.size() + two.size() - 1, false},
        {"in the second unit, the third flipped", a + b + c.substr(0, c.size() - 1) + "x", one.size() + 10, false},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      // Read as a pipe gives it, one byte at a time, and the text a byte at a time as far
      // as the last byte used.
      size_t file_pos = format->detect_size;
      CompressedInput input(
          *format, "g",
          [&](unsigned char* out, size_t size) {
            if (size == 0 || file_pos == k.file.size()) return size_t{0};
            out[0] = static_cast<unsigned char>(k.file[file_pos++]);
            return size_t{1};
          },
          reinterpret_cast<const unsigned char*>(k.file.data()), format->detect_size, coding.decoder_threads(),
          coding.reads_never_wait());
      // A unit whose text comes out only once it is whole (a bzip2 block) may fail while
      // it is read: either way, before the run could use a byte of it.
      std::string fault;
      try {
        char byte;
        for (uint64_t used = 0; used <= k.last_used; ++used) ASSERT_EQ(input.read(&byte, 1), 1u);
        input.check_unit_holding(k.last_used);
      } catch (const Failure& f) {
        fault = f.what();
      }
      if (k.fails) {
        EXPECT_TRUE(fault.starts_with("g: corrupt " + name + " data: ") ||
                    fault.starts_with("g: truncated " + name + " data: "))
            << fault;
        EXPECT_TRUE(fault.ends_with(unit + " 2")) << fault;
      } else {
        // A damaged unit after it goes unnoticed, decoded ahead or not.
        EXPECT_EQ(fault, "");
        // Nothing after the unit holding the byte was read, unless a regular file's bytes
        // were read ahead of need.
        const size_t unit_end = k.last_used < one.size() ? a.size() : a.size() + b.size();
        if (!coding.reads_never_wait()) EXPECT_LE(file_pos, unit_end);
      }
    }
  }
}

// A decoder that takes its input as text, handed out only once the file has ended.
class AheadDecoder final : public UnitDecoder {
 public:
  void start_unit() override {}
  DecodeStep decode(const unsigned char* in, size_t in_size, char*, size_t) override {
    DecodeStep step;
    if (asks_at_once && !wants_input_) {
      wants_input_ = true;
      return step;  // nothing used, nothing given: more of the file at once
    }
    held_.append(reinterpret_cast<const char*>(in), in_size);
    step.used = in_size;
    wants_input_ = false;
    return step;
  }
  bool needs_input() const override { return wants_input_; }
  DecodeStep drain(char* out, size_t out_size) override {
    DecodeStep step;
    step.produced = std::min(out_size, held_.size());
    std::copy_n(held_.data(), step.produced, out);
    held_.erase(0, step.produced);
    return step;
  }
  static inline bool asks_at_once = false;

 private:
  std::string held_;
  bool wants_input_ = true;
};

// A decoder that decodes ahead may hold text when the file ends inside a unit: that text
// comes first, then the cut, whether it used all its input or asked for more at once.
TEST(CompressedInput, TextADecoderHoldsComesBeforeTheCut) {
  CompressedFormat ahead = bzip2_format();
  ahead.decoder = [](unsigned) { return std::unique_ptr<UnitDecoder>(new AheadDecoder()); };
  const std::string file = "BZh91AY&SY" + sample_text(5000, 23);
  for (bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "asking for more at once" : "using all its input");
    AheadDecoder::asks_at_once = at_once;
    for (const Pattern& pattern : {kPatterns[0], kPatterns[2], kPatterns[5]}) {
      const ReadOutcome got = read_all(file, pattern, 1, ahead, 1);
      // All of it but the last byte, which a unit cut short never hands out.
      EXPECT_TRUE(got.text == file.substr(0, file.size() - 1)) << got.text.size() << " bytes";
      EXPECT_EQ(got.fault, "g.gz: truncated bzip2 data: the file ends inside stream 1");
    }
  }
}

// A bzip2 magic that is only data inside a block cuts the block in two pieces that do not
// decode: they are joined again, and an end magic that is only data is read on. With
// such cuts every few hundred bits or more, on any number of threads, every file reads
// as it does on one thread: the same text, or the same fault after text that the one
// thread also handed out.
TEST(Bzip2Blocks, PiecesCutWhereNoBlockEndsAreJoinedAgain) {
  static Bzip2TestCuts extra_cuts;
  CompressedFormat cut_often = bzip2_format();
  cut_often.decoder = [](unsigned threads) { return bzip2_block_decoder(threads, extra_cuts); };
  const std::string text = sample_text(250000, 21), more = sample_text(5000, 22);
  const std::string stream = testing_bzip2::bzip2_in_blocks(text), small = testing_bzip2::bzip2_in_blocks(more);
  auto flipped = [&](size_t at, int bit = 0x08) {
    std::string damaged = stream;
    damaged[at] = static_cast<char>(damaged[at] ^ bit);
    return damaged;
  };
  const struct {
    const char* what;
    std::string file;
  } files[] = {
      {"two streams", stream + small},
      {"cut in its middle", stream.substr(0, stream.size() / 2)},
      {"cut in its last byte", stream.substr(0, stream.size() - 1)},
      {"damage in its middle block", flipped(stream.size() / 2) + small},
      {"damage in its stream CRC", flipped(stream.size() - 2) + small},
      {"damage in its last block's last bytes", flipped(stream.size() - 12, 0x10)},
      {"damage in its last block's last bytes, then a stream", flipped(stream.size() - 13, 0x01) + small},
      {"damage in its first block's CRC", flipped(8) + small},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.what);
    const ReadOutcome one_thread = read_all(file.file, kPatterns[2], 1, bzip2_format(), 1);
    // Every few thousand bits, or a few bits before each block's end (where what is left
    // of a block may still decode, to text that is not the block's).
    for (const Bzip2TestCuts cuts : {Bzip2TestCuts{0, 0}, Bzip2TestCuts{20000, 0}, Bzip2TestCuts{200000, 0},
                                     Bzip2TestCuts{0, 1}, Bzip2TestCuts{0, 5}, Bzip2TestCuts{0, 12}}) {
      extra_cuts = cuts;
      // Fewer where every step is many times slower (a sanitizer build): each kind of cut
      // still met.
      const std::vector<unsigned> thread_counts = testing_budget::fewer() ? std::vector<unsigned>{2, 8}
                                                                          : std::vector<unsigned>{2, 3, 8};
      const std::vector<Pattern> patterns = testing_budget::fewer() ? std::vector<Pattern>{kPatterns[6]}
                                                                    : std::vector<Pattern>{kPatterns[1], kPatterns[6]};
      for (unsigned threads : thread_counts) {
        SCOPED_TRACE(testing::Message() << "cut every " << cuts.every << " bits and " << cuts.before_each_magic
                                        << " bits before each magic, " << threads << " threads");
        for (const Pattern& pattern : patterns) {
          const ReadOutcome got = read_all(file.file, pattern, 1, cut_often, threads);
          EXPECT_EQ(got.fault, one_thread.fault);
          if (one_thread.fault.empty()) EXPECT_TRUE(got.text == one_thread.text);
          EXPECT_TRUE(one_thread.text.starts_with(got.text)) << got.text.size() << " of " << one_thread.text.size();
        }
      }
    }
  }
}

}  // namespace
}  // namespace relabel
