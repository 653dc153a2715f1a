// The encoders of the compressed outputs: a unit's bytes follow from its text alone, not
// from the encoder that made it, what that encoder made before, or where in memory it
// lies, so that every run writes the same file whatever its workers did.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codecs/compressed_format.h"

namespace {

using relabel::CompressedFormat;
using relabel::UnitEncoder;

// Edge-list lines as the outputs hold them: sources mostly repeated, then the next one.
std::string edge_lines(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  for (unsigned source = rng() % 100000; text.size() < size; source += rng() % 4 == 0)
    text += std::to_string(source) + '\t' + std::to_string(rng() % 200000) + '\n';
  text.resize(size);
  return text;
}

std::string encoded(UnitEncoder& encoder, const std::string& text) {
  std::vector<char> out;
  encoder.encode(text.data(), text.size(), out);
  return std::string(out.begin(), out.end());
}

// Several encoders alive at once (each on memory of its own), each having made other
// units before, encode the same texts: many short ones, where a unit's first bytes weigh
// most (igzip's fault, where a member's bytes followed its encoder's address, changed
// about one short member in 150), and a few of several blocks. An encoder is made anew
// after each text, elsewhere in memory. Every one must give a fresh encoder's bytes.
TEST(UnitEncoder, TheSameTextGivesTheSameUnitWhicheverEncoderMakesIt) {
  constexpr size_t kEncoders = 8;
  for (const CompressedFormat* format : relabel::compressed_formats()) {
    if (!format->encoder) continue;  // a format told only to be refused
    SCOPED_TRACE(std::string(format->name));
    // The slow encoders (bzip2, xz) get fewer texts.
    const bool fast = format->name == "gzip" || format->name == "zstd";
    std::vector<std::string> texts;
    for (unsigned i = 0; i < (fast ? 2000u : 40u); ++i) texts.push_back(edge_lines(150 + i % 100, i));
    for (unsigned i = 0; i < (fast ? 20u : 5u); ++i) texts.push_back(edge_lines(3 + (i * 7919) % 60000, i));
    if (fast) texts.push_back(edge_lines(1 << 20, 1000));
    texts.push_back(edge_lines(300000, 1001));

    std::vector<std::unique_ptr<UnitEncoder>> encoders;
    for (size_t e = 0; e < kEncoders; ++e) encoders.push_back(format->encoder());
    for (size_t t = 0; t < texts.size(); ++t) {
      const std::string expected = encoded(*format->encoder(), texts[t]);
      for (size_t e = 0; e < kEncoders; ++e) {
        UnitEncoder& encoder = *encoders[(t + e) % kEncoders];  // each in turn meets each text first
        ASSERT_EQ(encoded(encoder, texts[t]), expected) << "text " << t << ", encoder " << (t + e) % kEncoders;
      }
      encoders[t % kEncoders] = format->encoder();
    }
  }
}

}  // namespace
