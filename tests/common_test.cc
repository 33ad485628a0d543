/*
 * Checks the shared helpers one by one: how 16-bit code units are classed and paired, the
 * byte-order integer helpers, the eight-byte information record, script file names, printf-like
 * formatting and how information records cover a file of a given length. It also checks that a
 * Huffman code needs two leaves at least, and which inputs whole-file reads refuse. Tests that
 * touch files run on TempDirTest with relative paths, and the cut-short test hooks in through a
 * common::Faults passed to ReadWholeFile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "common/bytes.h"
#include "common/code_unit.h"
#include "common/faults.h"
#include "common/format.h"
#include "common/huffman_code.h"
#include "common/info_record.h"
#include "common/output_file.h"
#include "common/read_file.h"
#include "common/script_files.h"
#include "tests/test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

// In these cases every unit whose high byte is 0x1F is text, even 0x1F10, and a unit whose low
// byte is 0x10 takes an argument only outside that range; 0x0001, 0x2000 and 0x1041 are neither.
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
    EXPECT_EQ(common::IsTextCharacter(c.unit), c.text);
    EXPECT_EQ(common::TakesArgument(c.unit), c.argument);
  }
}

// PairValue puts the first code's low byte above the second's: 0x1F41 and 0x1F42 give 0x4142,
// while the same pair stored first code first reads back as 0x4241.
TEST(CodeUnit, PairUnitIsThePairValueWithItsBytesSwapped) {
  EXPECT_EQ(common::PairValue(0x1F41, 0x1F42), 0x4142);
  // Written as (first code, second code), read back little-endian.
  const std::uint8_t pair_unit[] = {0x41, 0x42};
  EXPECT_EQ(common::ReadLe16(pair_unit), 0x4241);
  // A pair whose second code is 0x1F reads back as the first character.
  const std::uint8_t with_1f[] = {0x41, 0x1F};
  EXPECT_EQ(common::PairValue(0x1F41, 0x1F1F), 0x411F);
  EXPECT_EQ(common::ReadLe16(with_1f), 0x1F41);
  EXPECT_EQ(common::PairValue(0x1F10, 0x1F80), 0x1080);
}

// Each store is compared byte by byte with the order it names, then read back: 0x0102 as LE16 is
// 02 01.
TEST(Bytes, IntegersRoundTripInTheirNamedOrder) {
  Bytes le;
  common::AppendLe16(le, 0x0102);
  common::AppendLe16(le, 0xFFFE);
  EXPECT_EQ(le, (Bytes{0x02, 0x01, 0xFE, 0xFF}));
  EXPECT_EQ(common::ReadLe16(le.data()), 0x0102);

  std::uint8_t le32[4];
  common::StoreLe32(le32, 0x89ABCDEF);
  EXPECT_EQ(Bytes(le32, le32 + 4), (Bytes{0xEF, 0xCD, 0xAB, 0x89}));
  EXPECT_EQ(common::ReadLe32(le32), 0x89ABCDEFu);

  std::uint8_t le64[8];
  common::StoreLe64(le64, 0x0102030405060708);
  EXPECT_EQ(Bytes(le64, le64 + 8),
            (Bytes{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(common::ReadLe64(le64), 0x0102030405060708u);
  std::uint8_t be64[8];
  common::StoreBe64(be64, 0x0102030405060708);
  EXPECT_EQ(Bytes(be64, be64 + 8),
            (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  EXPECT_EQ(common::ReadBe64(be64), 0x0102030405060708u);

  Bytes be;
  common::AppendBe24(be, 0x12123456);  // bits above 24 are dropped
  common::AppendBe16(be, 0x012C);
  EXPECT_EQ(be, (Bytes{0x12, 0x34, 0x56, 0x01, 0x2C}));
}

// Bytes 0 to 3 hold carriedWord and bytes 4 to 7 byteLength, both little-endian; FE FF FF FF reads
// as -2, and encoding gives back the same eight bytes.
TEST(InfoRecord, FieldsAreLittleEndianAndLengthIsSigned) {
  const Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF, 0xFF, 0xFF};
  const common::InfoRecord record = common::DecodeInfoRecord(bytes.data());
  EXPECT_EQ(record.carriedWord, 0x04030201u);
  EXPECT_EQ(record.byteLength, -2);
  std::uint8_t again[common::kInfoRecordSize];
  common::EncodeInfoRecord(record, again);
  EXPECT_EQ(Bytes(again, again + 8), bytes);
}

// The extension is added even when the argument already has one, so intro.pure names
// intro.pure.pure; this is why a.pure and a count as different scripts below.
TEST(ScriptFiles, ExtensionIsAppendedToTheArgumentAsGiven) {
  EXPECT_EQ(common::PuretextName("dir/intro"), "dir/intro.pure");
  EXPECT_EQ(common::InformationName("dir/intro"), "dir/intro.info");
  EXPECT_EQ(common::DteName("dir/intro"), "dir/intro.dte");
  EXPECT_EQ(common::PuretextName("intro.pure"), "intro.pure.pure");
}

class ScriptNamesTest : public testing_support::TempDirTest {};

// Spellings of the same files fall to the first, kept in order; sub// equals sub/, while sub/. and
// sub/.. differ from sub/ and "." because the extension goes after the dot.
TEST_F(ScriptNamesTest, EachScriptOnceLeavesOutOnlyNamesOfTheSameFiles) {
  fs::create_directories("A/B");
  fs::create_directory("sub");
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> once;
  };
  std::vector<Case> cases = {
      {{"a", "./a", "sub/../a", "a", "sub/a"}, {"a", "sub/a"}},
      {{"sub//a", "./sub/a", "A/B/../../sub/a"}, {"sub//a"}},
      {{"a.pure", "a"}, {"a.pure", "a"}},
      {{"sub/", "sub/.", "sub//", "sub/..", "."},
       {"sub/", "sub/.", "sub/..", "."}},
  };
#if !defined(_WIN32)
  // The system follows a link before it takes the ".." after it: L/../a is
  // A/a, another script; through a link to the folder itself, the same one.
  // A name whose folder is not there names no file of another.
  fs::create_directory_symlink("A/B", "L");
  fs::create_directory_symlink(".", "same");
  cases.push_back(
      {{"a", "L/../a", "A/a", "same/a", "L/../../a"}, {"a", "L/../a"}});
  cases.push_back({{"a", "missing/../a"}, {"a", "missing/../a"}});
  // Where the folder is not there, by its path: the base name stays as it
  // is, as the extension goes after it.
  cases.push_back(
      {{"missing/", "missing/.", "./missing/", "missing/a/..", "missing/b/.."},
       {"missing/", "missing/.", "missing/a/..", "missing/b/.."}});
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(common::EachScriptOnce(c.names), c.once)
        << testing::PrintToString(c.names);
  }
}

// %lld takes a value beyond 32 bits and %04X pads with zeros, as printf does.
TEST(Format, FillsPlaceholdersLikePrintf) {
  EXPECT_EQ(common::Format("%s holds %lld.\n", "a.pure", 12345678901LL),
            "a.pure holds 12345678901.\n");
  EXPECT_EQ(common::Format("%04X", 0x1F), "001F");
}

// CoverFile adds record lengths in order until they reach the file length, and records past that
// point are not looked at, so the -1 after 2 and 4, and the -4 for an empty file, are never
// refused. A negative or odd length gives kBadLength with bad_record counted from 1 (2 for the
// second record's -2). When the sum falls short or overshoots, kMismatch gives the records used
// and the bytes they describe: 2 and 2 describe 4 of 6, 4 and 4 describe 8.
TEST(Coverage, RecordsCoverAFileUpToItsLength) {
  using Kind = common::Coverage::Kind;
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
  // One whole record followed by five bytes of a second: the partial record is not read, so only
  // the first one's 2 bytes are described.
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
      {"records run out", 6, Info({{1, 2}, {2, 2}}), Kind::kMismatch, 2, 0, 4},
      {"last record cut short", 6, cut_short, Kind::kMismatch, 1, 0, 2},
      {"reaches past the end", 6, Info({{1, 4}, {2, 4}}), Kind::kMismatch, 2, 0,
       8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const common::Coverage coverage = common::CoverFile(c.length, c.info);
    EXPECT_EQ(coverage.kind, c.kind);
    if (c.kind == Kind::kBadLength) {
      EXPECT_EQ(coverage.bad_record, c.bad_record);
    } else {
      EXPECT_EQ(coverage.needed, c.needed);
    }
    if (c.kind == Kind::kMismatch) {
      EXPECT_EQ(coverage.described, c.described);
    }
  }
}

// The lambda builds a node table and one bit record per pattern, pairing table[i].first with
// patterns[i]; the entry {1, 0} past the patterns gets no bit record.
TEST(HuffmanCode, EveryUnitCostsABitSoACodeHasTwoLeavesAtLeast) {
  const auto tables = [](const std::vector<common::NodeEntry>& table,
                         const std::vector<const char*>& patterns) {
    Bytes bit;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      common::AppendBitRecord(bit, table[i].first, patterns[i]);
    }
    return std::pair{common::EncodeNodeTable(table), bit};
  };
  std::ostringstream err;
  const auto [tbl2, bit2] =
      tables({{0x1F41, 0xFFFF}, {0x1F42, 0xFFFF}, {1, 0}}, {"1", "0"});
  // A valid code maps each leaf's unit to its index and other units to -1; it writes nothing to
  // err, which is why err holds only the second message at the end.
  const std::optional<common::HuffmanCode> code =
      common::VerifyCode(tbl2, bit2, err);
  ASSERT_TRUE(code) << err.str();
  EXPECT_EQ(code->leaf_of[0x1F42], 1);
  EXPECT_EQ(code->leaf_of[0x1F43], -1);
  // A lone leaf would cost no bit: a decoder could not count its units.
  const auto [tbl1, bit1] = tables({{0x1F41, 0xFFFF}}, {""});
  EXPECT_FALSE(common::VerifyCode(tbl1, bit1, err));
  EXPECT_EQ(
      err.str(),
      "tesk.bit: the record for leaf 0 at byte 2 has a bad pattern field\n");
}

class ReadFileTest : public testing_support::TempDirTest {};

TEST_F(ReadFileTest, OnlyRegularFilesAreRead) {
  fs::create_directory("folder");
  Bytes bytes;
  EXPECT_EQ(common::ReadWholeFile("missing", bytes),
            common::ReadResult::kMissing);
  EXPECT_EQ(common::ReadWholeFile("folder", bytes),
            common::ReadResult::kNotRegular);
#if !defined(_WIN32)
  // A FIFO with no writer would block an ordinary open for ever.
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  EXPECT_EQ(common::ReadWholeFile("fifo", bytes),
            common::ReadResult::kNotRegular);
#endif
}

#if !defined(_WIN32)
// As the kernel does in sticky folders: a link is followed only if it is
// the user's, or belongs to the folder's owner.
TEST_F(ReadFileTest, LinkOfAnotherUserIsNotFollowed) {
  // Giving a link to another user needs root, so other runs skip.
  if (!testing_support::RunningAsRoot())
    GTEST_SKIP() << "needs a link of another user";
  WriteBytes("secret", {7});
  fs::create_symlink("secret", "mine");
  fs::create_symlink("secret", "theirs");
  // The folder holding "theirs" is the test's own, so a link there owned by uid 65534 is refused
  // while the test's own link to the same file is read.
  ASSERT_EQ(lchown("theirs", 65534, 65534), 0);
  Bytes bytes;
  EXPECT_EQ(common::ReadWholeFile("mine", bytes), common::ReadResult::kOk);
  EXPECT_EQ(common::ReadWholeFile("theirs", bytes),
            common::ReadResult::kDenied);
  // In a folder of theirs, their link is followed.
  fs::create_directory("their-folder");
  fs::create_symlink("../secret", "their-folder/link");
  ASSERT_EQ(lchown("their-folder/link", 65534, 65534), 0);
  // Once the folder has the same owner as the link, the link belongs to the folder's owner and is
  // followed.
  ASSERT_EQ(chown("their-folder", 65534, 65534), 0);
  EXPECT_EQ(common::ReadWholeFile("their-folder/link", bytes),
            common::ReadResult::kOk);
}
#endif

// The file holds 100 bytes when opened and the hook cuts it to 37 before any read; ReadWholeFile
// reports this as kReadError rather than returning the 37 bytes.
TEST_F(ReadFileTest, FileCutShortAfterOpeningIsAFailedRead) {
  const Bytes bytes(100, 0x5A);
  WriteBytes("data", bytes);
  common::Faults faults;
  faults.AfterOpen([](const fs::path& path) { fs::resize_file(path, 37); });
  Bytes whole;
  EXPECT_EQ(common::ReadWholeFile("data", whole, &faults),
            common::ReadResult::kReadError);
}

}  // namespace
