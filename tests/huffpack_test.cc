/*
 * Tests huffpack's command line. Each test writes a script's .dte and .info files and the tesk.tbl
 * and tesk.bit tables, then runs huffpack::Run with options built from a Layout. The .huf and .ptr
 * it writes are checked against exact bytes, or decoded by ReadBack, a separate walk of the node
 * table. Other tests inject faults through a FaultEnv (failed renames or creates, a full disk, a
 * file cut short) and compare directory Snapshots to show that a refused run leaves every file as
 * it was. ProvePacked is also called directly, to show that its check catches altered packed bits
 * and pointer bytes.
 */
#include "huffpack/huffpack.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "cli/layout_options.h"
#include "format/bytes.h"
#include "format/huffman_code.h"
#include "format/packed_text.h"
#include "huffbuild/huffbuild.h"
#include "tests/fault_env.h"
#include "tests/message_cases.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::ReadBytes;
using testing_support::Snapshot;
using testing_support::UnitBytes;
using testing_support::WriteBytes;

using Strings = std::vector<std::vector<std::uint16_t>>;

// Four units that the small code of WriteSmallCode can pack. 0x1F45, used below, is the unit it
// has no leaf for.
constexpr std::uint16_t A = 0x1F41, B = 0x1F42, C = 0x1F43, D = 0x1F44;

// How SCRIPT.huf and SCRIPT.ptr are laid out, as the options say it.
struct Layout {
  // Bit order inside a byte: ReadBack reads bit i of a byte at shift i % 8 when set, and at 7 - i
  // % 8 when not.
  bool lsb_first = false;
  // When set, pointers count bits rather than bytes, and a string starts right behind the one
  // before with no zero padding.
  bool bit_aligned = false;
  // Added to every pointer. A pointer below it is rejected by ReadBack.
  std::uint32_t base = 0;
  std::size_t pointer_bytes = 4;
  bool big_endian = false;

  // --pointer-bytes and --base are always passed, so a default Layout gives "--base 0
  // --pointer-bytes 4". The base is written in lowercase hex without a prefix, e.g. 0x1F4000
  // becomes "1f4000".
  std::vector<std::string> Args() const {
    std::vector<std::string> args;
    if (lsb_first) args.insert(args.end(), {"--bit-order", "lsb"});
    if (bit_aligned) args.insert(args.end(), {"--align", "bit"});
    std::ostringstream base_text;
    base_text << std::hex << base;
    args.insert(args.end(), {"--base", base_text.str(), "--pointer-bytes",
                             std::to_string(pointer_bytes)});
    if (big_endian) args.push_back("--big-endian");
    return args;
  }
};

// Joins the arguments, each followed by a space, for SCOPED_TRACE.
std::string Describe(const Layout& layout) {
  std::string text;
  for (const std::string& arg : layout.Args()) text += arg + " ";
  return text;
}

// Every bit order and alignment, each with several bases, widths and byte
// orders.
std::vector<Layout> AllLayouts() {
  std::vector<Layout> layouts;
  for (bool lsb_first : {false, true}) {
    for (bool bit_aligned : {false, true}) {
      // With 2 bytes and base 0x100, a byte-aligned pointer reaches 0xFFFF, so packed text may run
      // to 0xFEFF bytes.
      layouts.push_back({lsb_first, bit_aligned, 0x100, 2, false});
      layouts.push_back({lsb_first, bit_aligned, 0x1F4000, 3, true});
      // This base leaves only 0xFFFF of room below 2^32, so with bit alignment the pointers stay
      // near the top of their range.
      layouts.push_back({lsb_first, bit_aligned, 0xFFFF0000, 4, false});
      // Four layouts per bit order and alignment: 16 in all.
      layouts.push_back({lsb_first, bit_aligned, 0, 4, true});
    }
  }
  return layouts;
}

// Reads SCRIPT.huf back at every pointer of SCRIPT.ptr as the README says a
// game's decoder reads the tables: from the root, the last entry of
// tesk.tbl, a 0 bit goes to the entry in the first field, a 1 to the one in
// the second, until a leaf (second field FFFF), whose first field is the
// unit. Returns what differs from `strings`, or "" when nothing does: the
// units, where each string starts (right behind the one before, or on the
// next byte), padding bits that are not 0, a file longer than its bits.
std::string ReadBack(const std::string& script, const Layout& layout,
                     const Strings& strings) {
  const Bytes tbl = ReadBytes("tesk.tbl");
  const Bytes huf = ReadBytes(script + ".huf");
  const Bytes ptr = ReadBytes(script + ".ptr");
  const std::size_t width = layout.pointer_bytes;
  // Each string has exactly one pointer of the given width, so 4 strings at width 2 need 8 bytes.
  if (ptr.size() != strings.size() * width) {
    return "the pointer file has " + std::to_string(ptr.size()) + " bytes";
  }
  const auto bit_at = [&](std::uint64_t i) {
    const unsigned shift = layout.lsb_first ? i % 8 : 7 - i % 8;
    return (huf[i / 8] >> shift) & 1;
  };
  // Each table entry is 4 bytes: two little-endian 16-bit fields, chosen by `which` (0 or 1).
  const auto field = [&](std::size_t entry, int which) {
    return format::ReadLe16(tbl.data() + 4 * entry + 2 * which);
  };
  const std::uint64_t bit_count = 8 * std::uint64_t{huf.size()};
  std::uint64_t next = 0;  // where the next string must start
  // An empty string decodes no units, so its position is unchanged and its pointer must equal the
  // next string's, as in the pointers 1, 1 of the README example.
  for (std::size_t k = 0; k < strings.size(); ++k) {
    const std::string where = "string " + std::to_string(k + 1) + ": ";
    std::uint64_t pointer = 0;
    // Assembles the pointer byte by byte. Width 3, big-endian bytes 1F 40 01 give 0x1F4001.
    for (std::size_t b = 0; b < width; ++b) {
      const std::size_t shift = layout.big_endian ? width - 1 - b : b;
      pointer |= std::uint64_t{ptr[k * width + b]} << (8 * shift);
    }
    if (pointer < layout.base) return where + "pointer below the base";
    // Turns the pointer into a bit offset. With base 0x1F4000 and byte alignment, 0x1F4001 becomes
    // bit 8. With bit alignment, 0xFFF6 over base 0xFFF0 becomes bit 6.
    std::uint64_t position =
        (pointer - layout.base) * (layout.bit_aligned ? 1 : 8);
    // Strings must lie in order with no gap and no overlap.
    if (position != next) return where + "does not start where it should";
    for (std::size_t u = 0; u < strings[k].size(); ++u) {
      // The walk starts at the root for every unit.
      std::size_t node = tbl.size() / 4 - 1;
      while (field(node, 1) != 0xFFFF) {
        // Checked before each bit is read, so a damaged path cannot read past the file.
        if (position >= bit_count) return where + "runs past the end";
        node = field(node, bit_at(position++));
      }
      if (field(node, 0) != strings[k][u]) {
        return where + "unit " + std::to_string(u) + " differs";
      }
    }
    // In byte alignment, the rest of the last byte of each string must be zeros.
    while (!layout.bit_aligned && position % 8 != 0) {
      if (bit_at(position++) != 0) return where + "padding is not 0";
    }
    next = position;
  }
  // The final byte is padded with zeros even in bit alignment.
  while (next % 8 != 0) {
    if (bit_at(next++) != 0) return "the last byte's padding is not 0";
  }
  if (next != bit_count) return "bytes behind the last string";
  return "";
}

class HuffpackTest : public testing_support::TempDirTest {
 protected:
  int Run(std::vector<std::string> args,
          storage::Env& env = storage::Env::Default()) {
    // Both streams are cleared, so each check sees only this run's messages.
    out_.str("");
    err_.str("");
    return huffpack::Run(args, out_, err_, env);
  }
  int Run(const Layout& layout, const std::vector<std::string>& scripts,
          storage::Env& env = storage::Env::Default()) {
    std::vector<std::string> args = layout.Args();
    args.insert(args.end(), scripts.begin(), scripts.end());
    return Run(args, env);
  }
  // A dte file and an information file whose lengths are its strings'.
  static void WriteScript(const std::string& name, const Strings& strings) {
    Bytes dte, info;
    // Each info record carries a distinct first value and the string's length in bytes.
    std::uint32_t carried = 0xC0DE0000;
    for (const auto& s : strings) {
      const Bytes units = UnitBytes(s);
      dte.insert(dte.end(), units.begin(), units.end());
      const Bytes record = testing_support::Info(
          {{carried++, static_cast<std::int32_t>(units.size())}});
      info.insert(info.end(), record.begin(), record.end());
    }
    WriteBytes(name + ".dte", dte);
    WriteBytes(name + ".info", info);
  }
  static void WriteSmallCode() {
    WriteBytes("tesk.tbl", testing_support::SmallNodeTable());
    WriteBytes("tesk.bit", testing_support::SmallBitPatternTable());
  }
  // tesk.tbl and tesk.bit for the named scripts, as huffbuild makes them.
  static void BuildTables(const std::vector<std::string>& scripts) {
    std::ostringstream ignored;
    // Fails fatally inside the helper; callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test
    // too.
    ASSERT_EQ(huffbuild::Run(scripts, ignored, ignored), 0) << ignored.str();
  }
  std::ostringstream out_, err_;
};

// The README's example: B A D, an empty string, C A, D B.
const Strings kReadmeStrings = {{B, A, D}, {}, {C, A}, {D, B}};

TEST_F(HuffpackTest, TheReadmeExampleGivesTheseBytes) {
  struct Case {
    std::vector<std::string> options;
    Bytes huf;
    Bytes ptr;
  };
  // In byte alignment the pointers are 0, 1, 1, 2: B A D fills byte 0, and the empty string and C
  // A share offset 1. In bit alignment they are 0, 6, 6, 10, so B A D takes 6 bits and C A 4.
  const Case kCases[] = {
      {{},
       {0x60, 0x30, 0x08},
       {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
      {{"--bit-order", "lsb"},
       {0x06, 0x0C, 0x10},
       {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
      {{"--align", "bit"},
       {0x60, 0xC2},
       {0, 0, 0, 0, 6, 0, 0, 0, 6, 0, 0, 0, 10, 0, 0, 0}},
      {{"--align", "bit", "--bit-order", "lsb"},
       {0x06, 0x43},
       {0, 0, 0, 0, 6, 0, 0, 0, 6, 0, 0, 0, 10, 0, 0, 0}},
      {{"--pointer-bytes", "2", "--base", "8000"},
       {0x60, 0x30, 0x08},
       {0x00, 0x80, 0x01, 0x80, 0x01, 0x80, 0x02, 0x80}},
      {{"--pointer-bytes", "2", "--big-endian", "--base", "8000"},
       {0x60, 0x30, 0x08},
       {0x80, 0x00, 0x80, 0x01, 0x80, 0x01, 0x80, 0x02}},
      {{"--pointer-bytes", "3", "--big-endian", "--base", "1F4000"},
       {0x60, 0x30, 0x08},
       {0x1F, 0x40, 0x00, 0x1F, 0x40, 0x01, 0x1F, 0x40, 0x01, 0x1F, 0x40,
        0x02}},
      {{"--align", "bit", "--pointer-bytes", "2", "--big-endian", "--base",
        "FFF0"},
       {0x60, 0xC2},
       {0xFF, 0xF0, 0xFF, 0xF6, 0xFF, 0xF6, 0xFF, 0xFA}},
  };
  WriteSmallCode();
  WriteScript("intro", kReadmeStrings);
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.options;
    args.push_back("intro");
    // For the first case, whose options are empty, this traces "intro".
    SCOPED_TRACE(testing::Message() << args.front());
    ASSERT_EQ(Run(args), 0) << err_.str();
    // A successful run prints nothing to either stream.
    EXPECT_EQ(out_.str() + err_.str(), "");
    EXPECT_EQ(ReadBytes("intro.huf"), c.huf);
    EXPECT_EQ(ReadBytes("intro.ptr"), c.ptr);
  }
}

// Strings of every kind: empty ones, one-unit ones, a long one, many short
// ones, over units used often and rarely, so that patterns run from short
// ones to long ones.
Strings VariedStrings(std::mt19937& random) {
  // 120 distinct units spread over three ranges, chosen by i % 3.
  std::vector<std::uint16_t> alphabet;
  for (int i = 0; i < 120; ++i) {
    alphabet.push_back(static_cast<std::uint16_t>(i % 3 == 0 ? 0x1F20 + i
                                                  : i % 3 == 1
                                                      ? 0x6100 + i
                                                      : 0x0010 + 0x100 * i));
  }
  const auto unit = [&] {
    // Squaring skews the choice towards the first units.
    const double r = static_cast<double>(random() % 10000) / 10000.0;
    // r cubed stays below 1, so the index is 0..119, and most picks fall among the first units.
    return alphabet[static_cast<std::size_t>(r * r * r * 120)];
  };
  // Empty strings at the start and between one-unit ones.
  Strings strings = {{}, {unit()}, {}, {unit()}};
  strings.emplace_back(2000);
  for (auto& u : strings.back()) u = unit();
  for (int i = 0; i < 300; ++i) {
    // About one string in ten is forced empty; the rest have 0 to 12 units.
    strings.emplace_back(random() % 10 == 0 ? 0 : random() % 13);
    for (auto& u : strings.back()) u = unit();
  }
  strings.push_back({unit()});
  // The last one covers the end of the file. It is long, yet starts where
  // pointers of 2 bytes reach.
  strings.emplace_back(30000);
  for (auto& u : strings.back()) u = unit();
  return strings;
}

TEST_F(HuffpackTest, AReferenceDecoderReadsEveryStringBackInEveryLayout) {
  // A fixed seed, so every run packs the same strings.
  std::mt19937 random(20261211);
  const Strings strings = VariedStrings(random);
  WriteScript("s", strings);
  ASSERT_NO_FATAL_FAILURE(BuildTables({"s"}));
  // Taken before any run, so it holds only the inputs and the built tables.
  const auto tables = Snapshot(".");
  for (const Layout& layout : AllLayouts()) {
    SCOPED_TRACE(Describe(layout));
    // Each layout overwrites the previous run's s.huf and s.ptr.
    ASSERT_EQ(Run(layout, {"s"}), 0) << err_.str();
    EXPECT_EQ(out_.str() + err_.str(), "");
    EXPECT_EQ(ReadBack("s", layout, strings), "");
    EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
  }
  // The inputs stay as they were.
  for (const auto& [name, bytes] : tables) EXPECT_EQ(ReadBytes(name), bytes);
}

// Shows that ReadBack itself notices a flipped packed bit, an extra byte, or a changed pointer, so
// an empty result from it elsewhere carries weight.
TEST_F(HuffpackTest, TheReferenceDecoderNoticesEveryKindOfDamage) {
  WriteSmallCode();
  WriteScript("intro", kReadmeStrings);
  for (const Layout& layout : AllLayouts()) {
    SCOPED_TRACE(Describe(layout));
    ASSERT_EQ(Run(layout, {"intro"}), 0) << err_.str();
    ASSERT_EQ(ReadBack("intro", layout, kReadmeStrings), "");
    const Bytes huf = ReadBytes("intro.huf");
    const Bytes ptr = ReadBytes("intro.ptr");
    for (std::size_t bit = 0; bit < 8 * huf.size(); ++bit) {
      Bytes damaged = huf;
      damaged[bit / 8] =
          static_cast<std::uint8_t>(damaged[bit / 8] ^ (1u << (bit % 8)));
      WriteBytes("intro.huf", damaged);
      EXPECT_NE(ReadBack("intro", layout, kReadmeStrings), "") << bit;
    }
    Bytes longer = huf;
    longer.push_back(0);
    WriteBytes("intro.huf", longer);
    EXPECT_NE(ReadBack("intro", layout, kReadmeStrings), "");
    // The packed file is restored so that only the pointer file is wrong below.
    WriteBytes("intro.huf", huf);
    for (std::size_t byte = 0; byte < ptr.size(); ++byte) {
      Bytes damaged = ptr;
      // Flipping the low bit changes the pointer by 1 << (8 * shift), a byte or bit offset that no
      // longer matches.
      damaged[byte] ^= 0x01;
      WriteBytes("intro.ptr", damaged);
      EXPECT_NE(ReadBack("intro", layout, kReadmeStrings), "") << byte;
    }
  }
}

// The proof that huffpack makes before it writes anything: bytes changed
// after they were made, as a faulty encoder would make them, are refused,
// each with the string at fault.
TEST_F(HuffpackTest, ProofRefusesEveryChangedBitOfThePackedText) {
  std::mt19937 random(3);
  Strings strings = {{A, B}, {}, {D, D, C, A, B, B, A}};
  strings.emplace_back(150);
  for (auto& u : strings.back())
    u = static_cast<std::uint16_t>(A + random() % 4);
  strings.push_back({C});
  WriteSmallCode();
  WriteScript("a", strings);
  std::ostringstream ignored;
  const std::optional<format::HuffmanCode> code =
      format::VerifyCode(ReadBytes("tesk.tbl"), ReadBytes("tesk.bit"), ignored);
  ASSERT_TRUE(code.has_value());
  const Bytes dte = ReadBytes("a.dte");
  const Bytes info = ReadBytes("a.info");
  for (const Layout& layout : AllLayouts()) {
    // Only the four layouts with base 0 are used.
    if (layout.base != 0) continue;
    SCOPED_TRACE(Describe(layout));
    ASSERT_EQ(Run(layout, {"a"}), 0);
    // Parses the same options, to give ProvePacked the layout huffpack itself used.
    const format::PackedLayout packed =
        cli::ParseLayoutOptions(layout.Args()).layout;
    const Bytes huf = ReadBytes("a.huf");
    const Bytes ptr = ReadBytes("a.ptr");
    const auto prove = [&](const Bytes& h, const Bytes& p) {
      return huffpack::ProvePacked(code->table, packed, h, p, dte, info,
                                   strings.size());
    };
    // std::nullopt means the untouched outputs pass the proof.
    ASSERT_EQ(prove(huf, ptr), std::nullopt);
    // Each bit of the packed text: its string, or a later one where the
    // changed bit still decodes as its units.
    for (std::size_t bit = 0; bit < 8 * huf.size(); ++bit) {
      Bytes changed = huf;
      changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      const std::optional<huffpack::ProofFault> fault = prove(changed, ptr);
      ASSERT_TRUE(fault.has_value()) << bit;
      // Strings are numbered from 1, so every fault is tied to a string.
      EXPECT_NE(fault->string, 0u) << bit;
    }
    // Each byte of the pointers: the string it points to.
    const std::size_t width = layout.pointer_bytes;
    for (std::size_t byte = 0; byte < ptr.size(); ++byte) {
      Bytes changed = ptr;
      // Flipping the top bit of any byte sends that string's pointer astray. With width 4, byte 9
      // belongs to string 3.
      changed[byte] ^= 0x80;
      const std::optional<huffpack::ProofFault> fault = prove(huf, changed);
      ASSERT_TRUE(fault.has_value()) << byte;
      EXPECT_EQ(fault->kind, huffpack::ProofFault::Kind::kPointerAstray);
      EXPECT_EQ(fault->string, byte / width + 1) << byte;
    }
  }
}

TEST_F(HuffpackTest, PatternsLongerThanOnePutArePackedPieceByPiece) {
  // Patterns of 1 to 79 bits; units 0x1F00 + i.
  const auto [tbl, bit] = testing_support::ChainCode(80, 0x1F00);
  WriteBytes("tesk.tbl", tbl);
  WriteBytes("tesk.bit", bit);
  std::mt19937 random(79);
  Strings strings;
  for (int i = 0; i < 40; ++i) {
    strings.emplace_back(random() % 9);
    for (auto& u : strings.back()) {
      // Mostly the units 0x1F00..0x1F03; one pick in three is from 0x1F32..0x1F4F (50 to 79).
      u = static_cast<std::uint16_t>(
          0x1F00 + (random() % 3 == 0 ? 50 + random() % 30 : random() % 4));
    }
  }
  // 0x1F4F is 0x1F00 + 79, the unit whose pattern is longest, placed last in the file.
  strings.push_back({0x1F4F});
  WriteScript("deep", strings);
  for (const Layout& layout : AllLayouts()) {
    // The layouts with 2-byte pointers are skipped.
    if (layout.pointer_bytes == 2) continue;
    SCOPED_TRACE(Describe(layout));
    ASSERT_EQ(Run(layout, {"deep"}), 0) << err_.str();
    EXPECT_EQ(ReadBack("deep", layout, strings), "");
  }
}

TEST_F(HuffpackTest, PointerThatDoesNotFitIsRefusedAndChangesNothing) {
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string err;
  };
  // Strings of 1, 2 and 3 bits: pointers base, +1, +2 in bytes, base, +1,
  // +3 in bits.
  const Case kCases[] = {
      {{"--pointer-bytes", "2", "--base", "FFFD"}, 0, ""},
      {{"--pointer-bytes", "2", "--base", "FFFE"},
       1,
       "a.ptr: the pointer to string 3, 10000, does not fit in 2 bytes\n"},
      {{"--align", "bit", "--pointer-bytes", "2", "--base", "FFFC"}, 0, ""},
      {{"--align", "bit", "--pointer-bytes", "2", "--base", "FFFD"},
       1,
       "a.ptr: the pointer to string 3, 10000, does not fit in 2 bytes\n"},
      {{"--pointer-bytes", "3", "--base", "FFFFFE"},
       1,
       "a.ptr: the pointer to string 3, 1000000, does not fit in 3 bytes\n"},
      {{"--align", "bit", "--base", "FFFFFFFE"},
       1,
       "a.ptr: the pointer to string 3, 100000001, does not fit in 4 bytes\n"},
      {{"--base", "FFFFFFFD"}, 0, ""},
  };
  WriteSmallCode();
  WriteScript("a", {{A}, {B}, {C}});
  // Outputs already present, so a refused run must leave their old bytes.
  WriteBytes("a.huf", {0xD7});
  WriteBytes("a.ptr", {0xE0});
  const auto before = Snapshot(".");
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.options;
    args.push_back("a");
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(Run(args), c.status);
    EXPECT_EQ(err_.str(), c.err);
    if (c.status != 0) {
      EXPECT_EQ(Snapshot("."), before);
    } else {
      // Puts back the old outputs, so the next case starts from the same files.
      for (const auto& s : before) WriteBytes(s.first, s.second);
    }
    EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
  }
}

TEST_F(HuffpackTest, EveryScriptOfTheRunIsWrittenOrNone) {
  WriteSmallCode();
  WriteScript("a", {{A, B}});
  WriteScript("b", {{C}, {D, 0x1F45}});
  WriteBytes("b.huf", {0xD7});
  const auto before = Snapshot(".");
  // b's unit 1F45 has no leaf, so a is not written either.
  EXPECT_EQ(Run({"a", "b"}), 1);
  EXPECT_EQ(err_.str(),
            "b.dte: unit 1F45 in string 2 has no leaf in tesk.bit\n");
  EXPECT_EQ(Snapshot("."), before);

  // A commit that fails at any file leaves every one as it was.
  WriteScript("b", {{C}, {D}});
  const auto good = Snapshot(".");
  const char* kFiles[] = {"a.huf", "a.ptr", "b.huf", "b.ptr"};
  // The rename that fails is the nth one. The expected messages show the commit renames a.huf,
  // a.ptr, b.huf, b.ptr in that order.
  for (int nth = 0; nth < 4; ++nth) {
    SCOPED_TRACE(nth);
    testing_support::FaultEnv faults;
    faults.FailAt(testing_support::FaultPoint::kRename, nth);
    EXPECT_EQ(Run({"a", "b"}, faults), 1);
    EXPECT_EQ(err_.str(),
              std::string("Could not write ") + kFiles[nth] + ".\n");
    EXPECT_EQ(Snapshot("."), good);
    EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
  }
  EXPECT_EQ(Run({"a", "b"}), 0);
  EXPECT_EQ(ReadBytes("a.huf"), Bytes{0xA0});
  // b holds two strings, so its packed text takes two bytes.
  EXPECT_EQ(ReadBytes("b.huf"), (Bytes{0x20, 0x00}));
}

TEST_F(HuffpackTest, AUnitWithNoLeafIsNamedWhereverItStands) {
  // The unit stands first, inside, or last in its string.
  WriteSmallCode();
  // Positions 0 to 5 put 0x1F45 before each of the five units and after the last. The message
  // names string 2 at each position.
  for (std::size_t at = 0; at < 6; ++at) {
    SCOPED_TRACE(at);
    std::vector<std::uint16_t> string = {A, B, C, D, A};
    string.insert(string.begin() + static_cast<std::ptrdiff_t>(at), 0x1F45);
    WriteScript("n", {{B, C, D}, string});
    const auto before = Snapshot(".");
    EXPECT_EQ(Run({"n"}), 1);
    EXPECT_EQ(err_.str(),
              "n.dte: unit 1F45 in string 2 has no leaf in tesk.bit\n");
    EXPECT_EQ(Snapshot("."), before);
  }
}

TEST_F(HuffpackTest, EveryFaultOfManyScriptsIsToldInTheirOrder) {
  // A dozen scripts: sound, each reads back; some faulty, each fault is
  // told in the scripts' order and nothing is written.
  std::mt19937 random(12);
  WriteSmallCode();
  std::vector<std::string> scripts;
  std::vector<Strings> contents;
  for (int i = 0; i < 12; ++i) {
    // 1 to 40 strings per script, each with 0 to 29 units.
    Strings strings(1 + random() % 40);
    for (auto& string : strings) {
      string.resize(random() % 30);
      for (auto& u : string) u = static_cast<std::uint16_t>(A + random() % 4);
    }
    // Empty strings at the end would have no record of their own.
    strings.back().push_back(D);
    scripts.push_back(std::string("s").append(std::to_string(i)));
    contents.push_back(strings);
    WriteScript(scripts.back(), strings);
  }
  ASSERT_EQ(Run(scripts), 0) << err_.str();
  EXPECT_EQ(out_.str() + err_.str(), "");
  for (const std::string& script : scripts) {
    // The index comes from the element's place in `scripts`. {} is the default Layout, matching
    // the default options.
    EXPECT_EQ(ReadBack(script, {}, contents[&script - scripts.data()]), "");
  }

  // Four faults of different kinds: a missing dte, a unit with no leaf, info records whose total
  // differs from the dte's size, and a dte of odd length.
  fs::remove("s2.dte");
  WriteScript("s5", {{A}, {B, 0x1F45}});
  WriteBytes("s8.info", testing_support::Info({{1, 4}}));
  WriteBytes("s11.dte", {0x41});
  const auto before = Snapshot(".");
  EXPECT_EQ(Run(scripts), 1);
  // All four are reported in the scripts' order, so huffpack goes on checking after a fault.
  std::string told =
      "Could not read s2.dte.\n"
      "s5.dte: unit 1F45 in string 2 has no leaf in tesk.bit\n"
      "s8.info: its records add up to 4 bytes, but s8.dte holds ";
  told.append(std::to_string(ReadBytes("s8.dte").size()))
      .append(": they are from different runs; run pairpick again")
      .append("\ns11.dte: 1 bytes are not a whole number of code units\n");
  EXPECT_EQ(err_.str(), told);
  EXPECT_EQ(Snapshot("."), before);
  EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
}

TEST_F(HuffpackTest, ScriptNamedTwiceIsPackedOnce) {
  WriteSmallCode();
  WriteScript("a", kReadmeStrings);
  fs::create_directory("sub");
  // sub/../a and a name the same file, so it is packed once, and the run still succeeds.
  EXPECT_EQ(Run({"a", "sub/../a", "a"}), 0) << err_.str();
  EXPECT_EQ(ReadBack("a", {}, kReadmeStrings), "");
  EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
#if !defined(_WIN32)
  // Through a link, L/../a is another script, A/a: both are packed.
  fs::create_directories("A/B");
  fs::create_directory_symlink("A/B", "L");
  WriteScript("A/a", kReadmeStrings);
  // Removed so that the ReadBack below shows a was written again.
  fs::remove("a.huf");
  EXPECT_EQ(Run({"a", "L/../a"}), 0) << err_.str();
  EXPECT_EQ(ReadBack("a", {}, kReadmeStrings), "");
  EXPECT_EQ(ReadBack("A/a", {}, kReadmeStrings), "");
#endif
}

TEST_F(HuffpackTest, EmptyDteFileGivesEmptyOutputs) {
  WriteSmallCode();
  WriteBytes("a.dte", {});
  // The records cover 12 bytes while the dte file is empty, so there are no strings.
  WriteBytes("a.info", testing_support::Info({{7, 0}, {8, 12}}));
  EXPECT_EQ(Run({"a"}), 0);
  EXPECT_EQ(ReadBytes("a.huf"), Bytes{});
  EXPECT_EQ(ReadBytes("a.ptr"), Bytes{});
  // Records behind those that cover the dte file, empty ones too, have no
  // string: as for pairpick, they are not the script's.
  WriteScript("b", {{A}, {}});
  EXPECT_EQ(Run({"b"}), 0);
  // Only {A} has a record that covers the dte, so there is one 4-byte pointer.
  EXPECT_EQ(ReadBytes("b.ptr"), (Bytes{0, 0, 0, 0}));
}

TEST_F(HuffpackTest, FullDiskAtAnyByteChangesNothing) {
  WriteSmallCode();
  WriteScript("a", kReadmeStrings);  // 3 packed bytes, 16 pointer bytes
  // An old a.huf, which every failed run must leave in place.
  WriteBytes("a.huf", {0xD7});
  // The packed bytes, the pointers, then the commit's journal.
  const std::uint64_t needed = testing_support::ExpectFullDiskChangesNothing(
      [&](storage::Env& env) { return Run({"a"}, env); }, out_, err_,
      [](std::uint64_t room) -> std::string {
        // Room below 3 bytes fails at a.huf. Room from 3 to 18 fails at a.ptr. Any failure at or
        // beyond 19 bytes falls in the journal.
        return room >= 3 && room < 3 + 16 ? "Could not write a.ptr.\n"
                                          : "Could not write a.huf.\n";
      });
  EXPECT_GT(needed, 3u + 16u);
  EXPECT_EQ(ReadBack("a", {}, kReadmeStrings), "");
}

TEST_F(HuffpackTest, OutputsThatCannotBeWrittenAreRefusedWithTheirCause) {
  WriteSmallCode();
  WriteScript("a", kReadmeStrings);
  // A directory where the output should go.
  fs::create_directory("a.huf");
  const auto before = Snapshot(".");
  EXPECT_EQ(Run({"a"}), 1);
  EXPECT_EQ(err_.str(), "Could not write a.huf: it is not a regular file.\n");
  fs::remove("a.huf");
  testing_support::FaultEnv faults;
  // The second create is a.ptr's temporary file.
  faults.FailAt(testing_support::FaultPoint::kCreate, 1);
  EXPECT_EQ(Run({"a"}, faults), 1);
  const std::string kCannotCreate =
      "Could not write a.ptr: cannot create a temporary file in . (";
  // Only the prefix is compared, since the cause in parentheses comes from the system.
  EXPECT_EQ(err_.str().substr(0, kCannotCreate.size()), kCannotCreate);
  EXPECT_EQ(Snapshot("."), before);
  // Skipped as root, since a read-only file does not stop root from writing it.
  if (!testing_support::RunningAsRoot()) {
    WriteBytes("a.ptr", {1, 2});
    // a.huf, written before a.ptr in the commit, must not appear either.
    fs::permissions("a.ptr", fs::perms::owner_read);
    EXPECT_EQ(Run({"a"}), 1);
    EXPECT_EQ(err_.str(), "Could not write a.ptr: it may not be written.\n");
    EXPECT_FALSE(fs::exists("a.huf"));
  }
}

TEST_F(HuffpackTest, DteFileCutShortWhileItIsReadChangesNothing) {
  WriteSmallCode();
  WriteScript("a", {{A, B, C, D, A, B}, {C, D, A}});
  const auto before = Snapshot(".");
  testing_support::FaultEnv faults;
  // a.dte holds 9 units, 18 bytes, and reads stop after 10.
  testing_support::CutShortAfterOpen(faults, "a.dte", 10);
  EXPECT_EQ(Run({"a"}, faults), 1);
  EXPECT_EQ(err_.str(), "Could not read a.dte.\n");
  // The same inputs are written again, so the comparison checks huffpack's outputs.
  WriteScript("a", {{A, B, C, D, A, B}, {C, D, A}});
  EXPECT_EQ(Snapshot("."), before);
}

TEST_F(HuffpackTest, MessagesAndStatuses) {
  testing_support::CheckMessages(
      testing_support::HuffpackMessages(),
      [](const std::vector<std::string>& args) {
        std::ostringstream out, err;
        // Runs against the default Env, with fresh streams for each case.
        const int status = huffpack::Run(args, out, err);
        return testing_support::RunResult{status, out.str(), err.str()};
      });
}

}  // namespace
