/*
 * Checks the format library's building blocks against fixed expected values: how code units are
 * classed, how pair units are formed, the byte-order helpers, the 8-byte info record, script file
 * names, printf-style formatting, how info records cover a file, and verification of a Huffman
 * code. Each test builds its input inline with the test_support helpers, calls the function under
 * test and compares the result with literals. The coverage test also feeds the same records in
 * pieces to CoverageCount, whose result must match CoverFile on the whole buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <sstream>

#include "format/bytes.h"
#include "format/code_unit.h"
#include "format/huffman_code.h"
#include "format/info_record.h"
#include "format/script_files.h"
#include "format/string_printf.h"
#include "tests/test_support.h"

namespace {

using testing_support::Bytes;

// In these rows, units with high byte 0x1F are text and never take an argument, even 0x1F10. Other
// units whose low byte is 0x10 take an argument whatever their high byte. 0x0001, 0x2000 and
// 0x1041 are neither.
TEST(CodeUnit, ClassesFollowTheUnitValueAlone) {
  struct Case {
    std::uint16_t unit;
    bool text;
    bool argument;
  };
  const Case kCases[] = {
      {0x1F41, true, false},  {0x1F10, true, false},  {0x1F00, true, false},
      {0x1FFF, true, false},  {0x0010, false, true},  {0x0110, false, true},
      {0x2010, false, true},  {0x1E10, false, true},  {0xFF10, false, true},
      {0x0001, false, false}, {0x2000, false, false}, {0x1041, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "unit 0x" << std::hex << c.unit);
    EXPECT_EQ(format::IsTextCharacter(c.unit), c.text);
    EXPECT_EQ(format::TakesArgument(c.unit), c.argument);
  }
}

// PairValue puts the first character's low byte high: 0x1F41 and 0x1F42 give 0x4142. The unit
// stored for the pair is that value byte-swapped, which PairUnitOf computes.
TEST(CodeUnit, PairUnitIsThePairValueWithItsBytesSwapped) {
  EXPECT_EQ(format::PairValue(0x1F41, 0x1F42), 0x4142);
  // Written as (first code, second code), read back little-endian.
  const std::uint8_t pair_unit[] = {0x41, 0x42};
  EXPECT_EQ(format::ReadLe16(pair_unit), 0x4241);
  // A pair whose second code is 0x1F reads back as the first character.
  const std::uint8_t with_1f[] = {0x41, 0x1F};
  EXPECT_EQ(format::PairValue(0x1F41, 0x1F1F), 0x411F);
  EXPECT_EQ(format::ReadLe16(with_1f), 0x1F41);
  EXPECT_EQ(format::PairValue(0x1F10, 0x1F80), 0x1080);
  EXPECT_EQ(format::PairUnitOf(0x4142), 0x4241);
  // Because 0x411F swaps to 0x1F41, such a pair unit cannot be told apart from the lone character
  // 0x1F41.
  EXPECT_EQ(format::PairUnitOf(0x411F), 0x1F41);
}

// The Le helpers put the low byte first and the Be helpers the high byte first. Each read of what
// was written must give back the original value.
TEST(Bytes, IntegersRoundTripInTheirNamedOrder) {
  Bytes le;
  format::AppendLe16(le, 0x0102);
  format::AppendLe16(le, 0xFFFE);
  EXPECT_EQ(le, (Bytes{0x02, 0x01, 0xFE, 0xFF}));
  EXPECT_EQ(format::ReadLe16(le.data()), 0x0102);

  std::uint8_t le32[4];
  format::StoreLe32(le32, 0x89ABCDEF);
  EXPECT_EQ(Bytes(le32, le32 + 4), (Bytes{0xEF, 0xCD, 0xAB, 0x89}));
  EXPECT_EQ(format::ReadLe32(le32), 0x89ABCDEFu);

  Bytes be;
  format::AppendBe24(be, 0x12123456);  // bits above 24 are dropped
  format::AppendBe16(be, 0x012C);
  EXPECT_EQ(be, (Bytes{0x12, 0x34, 0x56, 0x01, 0x2C}));
}

// The first four bytes are an unsigned little-endian word. The last four are a signed length, so
// FE FF FF FF reads as -2. Encoding the record again must give the same eight bytes.
TEST(InfoRecord, FieldsAreLittleEndianAndLengthIsSigned) {
  const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF, 0xFF, 0xFF};
  const format::InfoRecord record = format::DecodeInfoRecord(bytes.data());
  EXPECT_EQ(record.carriedWord, 0x04030201u);
  EXPECT_EQ(record.byteLength, -2);
  std::uint8_t again[format::kInfoRecordSize];
  format::EncodeInfoRecord(record, again);
  EXPECT_EQ(Bytes(again, again + 8), bytes);
}

// The extension is added whatever the name already ends with, so "intro.pure" becomes
// "intro.pure.pure".
TEST(ScriptFiles, ExtensionIsAppendedToTheArgumentAsGiven) {
  EXPECT_EQ(format::PuretextName("dir/intro"), "dir/intro.pure");
  EXPECT_EQ(format::InformationName("dir/intro"), "dir/intro.info");
  EXPECT_EQ(format::DteName("dir/intro"), "dir/intro.dte");
  EXPECT_EQ(format::PuretextName("intro.pure"), "intro.pure.pure");
}

// 12345678901 needs more than 32 bits, so %lld must be passed the full 64-bit value.
TEST(StringPrintf, FillsPlaceholdersLikePrintf) {
  EXPECT_EQ(format::StringPrintf("%s holds %lld.\n", "a.pure", 12345678901LL),
            "a.pure holds 12345678901.\n");
  EXPECT_EQ(format::StringPrintf("%04X", 0x1F), "001F");
}

// needed is the number of records used up to an exact fit. bad_record numbers the offending record
// from 1, with 0 meaning none. described is the byte total the records give when they miss the
// file's length: 4+4+8 = 16 in "reaches past the end".
TEST(Coverage, RecordsCoverAFileUpToItsLength) {
  using Kind = format::Coverage::Kind;
  struct Case {
    const char* name;
    std::uint64_t length;
    Bytes info;
    Kind kind;
    std::size_t needed;
    std::size_t bad_record;
    std::int64_t described;
  };
  using testing_support::Info;
  // A whole record followed by 5 bytes of a second one, fewer than the 8 a record takes.
  Bytes cut_short = Info({{1, 2}});
  cut_short.insert(cut_short.end(), {4, 0, 0, 0, 4});
  const Case kCases[] = {
      {"exact, surplus record not looked at", 6,
       Info({{1, 2}, {2, 4}, {3, -1}}), Kind::kExact, 2, 0, 0},
      {"empty file needs no record", 0, Info({{1, -4}}), Kind::kExact, 0, 0, 0},
      {"empty strings count", 4, Info({{1, 0}, {2, 4}}), Kind::kExact, 2, 0, 0},
      {"negative length", 6, Info({{1, 2}, {2, -2}}), Kind::kBadLength, 0, 2,
       0},
      {"odd length", 6, Info({{1, 3}}), Kind::kBadLength, 0, 1, 0},
      {"records run out", 6, Info({{1, 2}, {2, 2}}), Kind::kMismatch, 0, 0, 4},
      {"last record cut short", 6, cut_short, Kind::kMismatch, 0, 0, 2},
      // Every record is told, not those up to the file's length.
      {"reaches past the end", 6, Info({{1, 4}, {2, 4}, {3, 8}}),
       Kind::kMismatch, 0, 0, 16},
      {"bad length behind the file's length", 6,
       Info({{1, 4}, {2, 4}, {3, -8}}), Kind::kBadLength, 0, 3, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The file whole, and in blocks of every size, with records across
    // two blocks.
    for (std::size_t block = 0; block <= c.info.size(); ++block) {
      SCOPED_TRACE(block);
      // Block 0 checks CoverFile alone. Every other size must give the same Coverage from
      // CoverageCount.
      format::Coverage coverage = format::CoverFile(c.length, c.info);
      if (block > 0) {
        format::CoverageCount count(c.length);
        // The last piece may be shorter than block. A false from Take stops the feeding, and
        // Result must already hold the final answer.
        for (std::size_t at = 0; at < c.info.size(); at += block) {
          if (!count.Take(std::span(c.info).subspan(
                  at, std::min(block, c.info.size() - at)))) {
            break;
          }
        }
        coverage = count.Result();
      }
      EXPECT_EQ(coverage.kind, c.kind);
      EXPECT_EQ(coverage.needed, c.needed);
      EXPECT_EQ(coverage.bad_record, c.bad_record);
      EXPECT_EQ(coverage.described, c.described);
    }
  }
}

// The lambda writes one bit record per leaf from the given patterns. In the two-leaf code the root
// {1, 0} sends bit '1' to its second child, leaf 0.
TEST(HuffmanCode, EveryUnitCostsABitSoACodeHasTwoLeavesAtLeast) {
  const auto tables = [](const std::vector<format::NodeEntry>& table,
                         const std::vector<const char*>& patterns) {
    Bytes bit;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      format::AppendBitRecord(bit, table[i].first, patterns[i]);
    }
    return std::pair{format::EncodeNodeTable(table), bit};
  };
  // err is shared by both calls. The exact message expected at the end shows that the successful
  // verify wrote nothing to it.
  std::ostringstream err;
  const auto [tbl2, bit2] =
      tables({{0x1F41, 0xFFFF}, {0x1F42, 0xFFFF}, {1, 0}}, {"1", "0"});
  const std::optional<format::HuffmanCode> code =
      format::VerifyCode(tbl2, bit2, err);
  ASSERT_TRUE(code) << err.str();
  EXPECT_EQ(code->leaf_of[0x1F42], 1);
  EXPECT_EQ(code->leaf_of[0x1F43], -1);
  // A lone leaf would cost no bit: a decoder could not count its units.
  const auto [tbl1, bit1] = tables({{0x1F41, 0xFFFF}}, {""});
  EXPECT_FALSE(format::VerifyCode(tbl1, bit1, err));
  // The message names the leaf and the byte where its pattern field starts in tesk.bit.
  EXPECT_EQ(
      err.str(),
      "tesk.bit: the record for leaf 0 at byte 2 has a bad pattern field\n");
}

}  // namespace
