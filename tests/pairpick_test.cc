/*
 * Tests pairpick, from its parts up to whole runs. It counts character pairs in a puretext and
 * builds a substitution table of fixed codes plus the most frequent pairs. It re-encodes strings
 * into dte bytes and rewrites the lengths in the information file, and a decoder here undoes the
 * result. Each test works in the fixture's temporary folder, writing a script as name.pure and
 * name.info, and calls pairpick::Run with the real file system or a FaultEnv that fails, crashes
 * or changes files at chosen points. The checks cover statuses, exact messages, and that a refused
 * or failed script leaves its files as they were while other scripts go on.
 */
#include "pairpick/pairpick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "format/bytes.h"
#include "format/code_unit.h"
#include "storage/commit.h"
#include "tests/fault_env.h"
#include "tests/message_cases.h"
#include "tests/test_support.h"

namespace pairpick {
// Lets gtest print a PairRecord in a failure, as a hex value and a decimal count.
void PrintTo(const PairRecord& r, std::ostream* os) {
  *os << std::hex << "{0x" << r.pairValue << ", " << std::dec << r.count << "}";
}
}  // namespace pairpick

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::Info;
using testing_support::InfoLengths;
using testing_support::ReadBytes;
using testing_support::Snapshot;
using testing_support::UnitBytes;
using testing_support::Units;
using testing_support::WriteBytes;

// The text character with character code c.
constexpr std::uint16_t T(std::uint8_t c) { return 0x1F00 | c; }

using Strings = std::vector<std::vector<std::uint16_t>>;

// Joins the strings' bytes with nothing between them, so where a string ends is known only from
// the information file.
Bytes Concat(const Strings& strings) {
  Bytes bytes;
  for (const auto& s : strings) {
    const Bytes b = UnitBytes(s);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  return bytes;
}

// Makes one record per string, two bytes per unit. The first field counts up from 0xC0DE0000, so a
// test can see that pairpick carries it over unchanged.
Bytes InfoFor(const Strings& strings) {
  Bytes info;
  std::uint32_t carried = 0xC0DE0000;
  for (const auto& s : strings) {
    const Bytes record =
        Info({{carried++, static_cast<std::int32_t>(s.size() * 2)}});
    info.insert(info.end(), record.begin(), record.end());
  }
  return info;
}

// Counts each value once, so the table is the fixed codes followed by these values.
pairpick::SubstitutionTable TableWith(const std::vector<std::uint16_t>& pairs) {
  pairpick::PairList list;
  for (std::uint16_t value : pairs) list.Count(value);
  return pairpick::BuildSubstitutionTable(list);
}

class PairpickTest : public testing_support::TempDirTest {
 protected:
  // The streams are cleared first, so each call's messages can be compared alone.
  int Run(std::vector<std::string> args,
          storage::Env& env = storage::Env::Default()) {
    out_.str("");
    err_.str("");
    return pairpick::Run(args, out_, err_, env);
  }
  void WriteScript(const std::string& name, const Strings& strings) {
    WriteBytes(name + ".pure", Concat(strings));
    WriteBytes(name + ".info", InfoFor(strings));
  }
  static std::vector<pairpick::PairRecord> Survey(const Bytes& puretext) {
    pairpick::PairList list;
    pairpick::SurveyPuretext(puretext, list);
    return list.records();
  }
  // The dte bytes of `puretext` cut into strings by `records`, whose
  // lengths become the new ones.
  static Bytes Encode(const Bytes& puretext,
                      const pairpick::SubstitutionTable& table,
                      std::vector<format::InfoRecord>& records) {
    Bytes dte;
    std::size_t bad = 0;
    EXPECT_EQ(pairpick::EncodeScript(puretext, table, records, dte, &bad),
              pairpick::EncodeResult::kOk);
    return dte;
  }
  std::ostringstream out_, err_;
};

TEST_F(PairpickTest, SurveyCountsPairsWithoutOverlapAndPassesOverArguments) {
  struct Case {
    const char* name;
    Bytes puretext;
    std::vector<pairpick::PairRecord> pairs;
  };
  const Case kCases[] = {
      {"third character stays unpaired",
       Units({T(0x41), T(0x42), T(0x43)}),
       {{0x4142, 1}}},
      {"no overlap",
       Units({T(0x41), T(0x42), T(0x43), T(0x44)}),
       {{0x4142, 1}, {0x4344, 1}}},
      {"character consumed with the control code behind it",
       Units({T(0x41), 0x0001, T(0x42), T(0x43)}),
       {{0x4243, 1}}},
      {"argument after a character and its code",
       Units({T(0x41), 0x0010, T(0x42), T(0x43), T(0x44)}),
       {{0x4344, 1}}},
      {"argument of a leading code",
       Units({0x0010, T(0x41), T(0x42), T(0x43)}),
       {{0x4243, 1}}},
      {"any high byte takes an argument",
       Units({0x2010, T(0x41), 0x0110, T(0x42), T(0x43), T(0x44)}),
       {{0x4344, 1}}},
      {"0x1F10 is a character",
       Units({T(0x10), T(0x10), T(0x10), T(0x10)}),
       {{0x1010, 2}}},
      {"odd trailing byte never examined",
       {0x41, 0x1F, 0x42, 0x1F, 0x43},
       {{0x4142, 1}}},
      {"three bytes count nothing", {0x41, 0x1F, 0x42}, {}},
      {"first-met order, counts summed",
       Units({T(0x61), T(0x62), T(0x80), T(0x81), T(0x61), T(0x62), 0x0005,
              T(0x80), T(0x81)}),
       {{0x6162, 2}, {0x8081, 2}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name);
    EXPECT_EQ(Survey(c.puretext), c.pairs);
  }
}

TEST(SubstitutionTable, FixedCodesAreTheValuesThatAreNotLeftOut) {
  // The values up to 0x016F that are not fixed codes.
  const std::pair<int, int> kGaps[] = {
      {0x12, 0x14},   {0x20, 0x20},   {0x24, 0x24},   {0x26, 0x7E},
      {0x81, 0xE8},   {0xEA, 0x100},  {0x103, 0x103}, {0x115, 0x115},
      {0x11D, 0x11D}, {0x11F, 0x11F}, {0x127, 0x127}, {0x141, 0x141},
      {0x147, 0x147}, {0x14D, 0x14D}, {0x165, 0x168}, {0x16C, 0x16C},
      {0x16E, 0x16E}};
  std::vector<std::uint16_t> expected;
  for (int v = 0; v <= 0x16F; ++v) {
    bool gap = false;
    for (const auto& [lo, hi] : kGaps) gap = gap || (v >= lo && v <= hi);
    if (!gap) expected.push_back(static_cast<std::uint16_t>(v));
  }
  ASSERT_EQ(expected.size(), 133u);

  const pairpick::SubstitutionTable table = TableWith({});
  EXPECT_EQ(table.usedLength, 133);
  EXPECT_TRUE(
      std::equal(expected.begin(), expected.end(), table.entries.begin()));
  // Entries past the used length stay zero.
  for (std::size_t i = 133; i < table.entries.size(); ++i) {
    ASSERT_EQ(table.entries[i], 0) << i;
  }
  for (int v = 0; v < 65536; ++v) {
    const bool fixed = std::binary_search(expected.begin(), expected.end(), v);
    ASSERT_EQ(table.IsMember(static_cast<std::uint16_t>(v)), fixed) << v;
  }
}

TEST(SubstitutionTable, MostFrequentPairsFillItInFirstMetOrderOnTies) {
  pairpick::PairList list;
  // 1200 pairs counted three times, then 300 counted twice that straddle the
  // cut-off (met in falling value order), then 500 counted once; a pair met
  // last with the highest count still comes first.
  // None has the second code 0x1F, whose pairs are left out.
  std::vector<std::uint16_t> thrice, twice, once;
  const auto fill = [](std::vector<std::uint16_t>& values, std::size_t n,
                       int first, int step) {
    // The values are consecutive (or falling, for step -1), with low byte 0x1F skipped.
    for (int v = first; values.size() < n; v += step) {
      if ((v & 0xFF) != 0x1F) values.push_back(static_cast<std::uint16_t>(v));
    }
  };
  fill(thrice, 1200, 0x2000, 1);
  fill(twice, 300, 0x9000, -1);
  fill(once, 500, 0xA000, 1);
  for (std::uint16_t v : once) list.Count(v);
  for (std::uint16_t v : twice) {
    list.Count(v);
    list.Count(v);
  }
  for (std::uint16_t v : thrice) {
    list.Count(v);
    list.Count(v);
    list.Count(v);
  }
  for (int i = 0; i < 9; ++i) list.Count(0xFFFE);

  const pairpick::SubstitutionTable table =
      pairpick::BuildSubstitutionTable(list);
  // 133 fixed codes + 0xFFFE + 1200 thrice-counted pairs + the first 118 twice-counted ones =
  // 1452.
  EXPECT_EQ(table.usedLength, 1452);
  EXPECT_EQ(table.entries[133], 0xFFFE);
  for (int i = 0; i < 1200; ++i) ASSERT_EQ(table.entries[134 + i], thrice[i]);
  // The twice-counted pairs tie, so the first 118 met get the last places and the rest, like every
  // once-counted pair, miss out.
  for (int i = 0; i < 118; ++i) ASSERT_EQ(table.entries[1334 + i], twice[i]);
  EXPECT_TRUE(table.IsMember(twice[117]));  // in entry 1451, the last one
  EXPECT_FALSE(table.IsMember(twice[118]));
  EXPECT_FALSE(table.IsMember(once[0]));
}

TEST(SubstitutionTable, CountedPairEqualToAFixedCodeTakesAPlaceToo) {
  const pairpick::SubstitutionTable none = TableWith({});
  EXPECT_TRUE(none.IsMember(0x0102));  // member without being counted
  const pairpick::SubstitutionTable one = TableWith({0x0102});
  // Counting 0x0102, already a fixed code, still spends entry 133 on it.
  EXPECT_EQ(one.usedLength, 134);
  EXPECT_EQ(one.entries[133], 0x0102);
  EXPECT_EQ(one.entries[134], 0);
  EXPECT_FALSE(one.IsMember(0x0000 + 0x8081));
  EXPECT_TRUE(TableWith({0x8081}).IsMember(0x8081));
}

// A pair unit is its two codes as bytes, read back as second * 256 + first:
// one that reads as a text character, a code that takes an argument or a
// control code the puretexts hold would not read back as its pair.
TEST(SubstitutionTable, PairsWhoseUnitsReadAsSomethingElseAreLeftOut) {
  std::vector<std::uint16_t> units;
  const auto repeat = [&](std::initializer_list<std::uint16_t> some, int n) {
    for (int i = 0; i < n; ++i) units.insert(units.end(), some);
  };
  repeat({0x1F41, 0x1F1F}, 6);  // 41,1F reads as the character 41
  repeat({0x1F10, 0x1F42}, 5);  // 10,42 reads as the code 4210
  repeat({0x1F42, 0x1F43}, 4);  // 42,43 reads as the code 4342, held below
  repeat({0x1F41, 0x1F42}, 3);
  repeat({0x0110, 0x4443}, 2);  // 4443 is an argument, not a code held
  repeat({0x1F43, 0x1F44}, 2);  // 43,44 reads as 4443
  units.push_back(0x4342);      // held, as the last unit too
  Bytes pure;
  for (const std::uint16_t unit : units) format::AppendLe16(pure, unit);
  pairpick::PairList pairs;
  pairpick::SurveyPuretext(pure, pairs);
  const pairpick::SubstitutionTable table =
      pairpick::BuildSubstitutionTable(pairs);
  // Only 0x4142 (3 times) and 0x4344 (2 times) get in: the more frequent pairs above them are left
  // out, and 0x4443 after 0x0110 is an argument, not a pair.
  EXPECT_EQ(table.usedLength, 135);
  EXPECT_EQ(table.entries[133], 0x4142);
  EXPECT_EQ(table.entries[134], 0x4344);
  for (const std::uint16_t left_out : {0x411F, 0x1042, 0x4243}) {
    EXPECT_FALSE(table.IsMember(left_out)) << left_out;
  }
}

TEST_F(PairpickTest, ReencodingOfStrings) {
  struct Case {
    const char* name;
    Strings strings;
    std::vector<std::uint16_t> members;
    Bytes dte;
    std::vector<std::int32_t> lengths;
  };
  // A member pair is written as its two low bytes. A character outside one keeps its own two
  // bytes, e.g. 0x41, 0x1F.
  const Case kCases[] = {
      {"pair substituted", {{T(0x41), T(0x42)}}, {0x4142}, {0x41, 0x42}, {2}},
      {"pair not a member",
       {{T(0x41), T(0x42)}},
       {},
       {0x41, 0x1F, 0x42, 0x1F},
       {4}},
      {"last character copied alone",
       {{T(0x41), T(0x42), T(0x43)}},
       {0x4142},
       {0x41, 0x42, 0x43, 0x1F},
       {4}},
      {"greedy from the left",
       {{T(0x41), T(0x42), T(0x43)}},
       {0x4243},
       {0x41, 0x1F, 0x42, 0x43},
       {4}},
      {"no pair across strings",
       {{T(0x41)}, {T(0x42)}},
       {0x4142},
       {0x41, 0x1F, 0x42, 0x1F},
       {2, 2}},
      {"argument copied, then the character alone",
       {{0x0010, T(0x41), T(0x42)}},
       {0x4142},
       {0x10, 0x00, 0x41, 0x1F, 0x42, 0x1F},
       {6}},
      {"argument spills into the next string",
       {{T(0x41), 0x0010}, {0x0005, T(0x42)}},
       {},
       {0x41, 0x1F, 0x10, 0x00, 0x05, 0x00, 0x42, 0x1F},
       {6, 2}},
      {"last code copied alone, its argument paired in the next string",
       {{0x0005, 0x0010}, {T(0x41), T(0x42)}},
       {0x4142},
       {0x05, 0x00, 0x10, 0x00, 0x41, 0x42},
       {4, 2}},
      {"spill swallows a whole string",
       {{T(0x41), 0x0110}, {T(0x42)}, {T(0x43), T(0x44)}},
       {0x4344},
       {0x41, 0x1F, 0x10, 0x01, 0x42, 0x1F, 0x43, 0x44},
       {6, 0, 2}},
      {"empty string between",
       {{T(0x41), T(0x42)}, {}, {T(0x41), T(0x42)}},
       {0x4142},
       {0x41, 0x42, 0x41, 0x42},
       {2, 0, 2}},
      {"argument past the end of the file is not invented",
       {{T(0x41), 0x0010}},
       {},
       {0x41, 0x1F, 0x10, 0x00},
       {4}},
      {"fixed code is substituted",
       {{T(0x01), T(0x02)}},
       {},
       {0x01, 0x02},
       {2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name);
    std::vector<format::InfoRecord> records;
    for (const auto& s : c.strings) {
      // The first field is not checked here; only the lengths are read back.
      records.push_back({0, static_cast<std::int32_t>(s.size() * 2)});
    }
    EXPECT_EQ(Encode(Concat(c.strings), TableWith(c.members), records), c.dte);
    std::vector<std::int32_t> lengths;
    for (const auto& r : records) lengths.push_back(r.byteLength);
    EXPECT_EQ(lengths, c.lengths);
  }
}

// Undoes the substitution of one dte string the way a reader of the game's
// text would: characters in the tests' scripts have codes 0x20 to 0x7E, so a
// pair unit is any unit whose high byte lies there.
void DecodeString(const Bytes& dte, std::size_t begin, std::size_t end,
                  std::vector<std::uint16_t>& text) {
  std::size_t q = begin;
  while (q < end) {
    const std::uint16_t unit = format::ReadLe16(dte.data() + q);
    const int high = unit >> 8;
    if (high >= 0x20 && high <= 0x7E) {
      text.push_back(T(static_cast<std::uint8_t>(unit & 0xFF)));
      text.push_back(T(static_cast<std::uint8_t>(high)));
    } else {
      text.push_back(unit);
      // A code that is not the string's last unit carries its argument.
      if (format::TakesArgument(unit) && q + 4 <= end) {
        q += 2;
        text.push_back(format::ReadLe16(dte.data() + q));
      }
    }
    q += 2;
  }
}

TEST_F(PairpickTest, UndoingTheSubstitutionGivesBackThePuretext) {
  std::mt19937 random(20261210);
  const std::uint16_t kControls[] = {0x0001, 0x0002, 0x0105, 0x0010, 0x0110};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> names;
    std::vector<Bytes> puretexts;
    for (int script = 0; script < 3; ++script) {
      // Up to 39 strings of up to 29 units each. 85 in 100 units are characters, and most of those
      // are ten common letters; the rest are controls, some of which take an argument.
      Strings strings(random() % 40);
      for (auto& s : strings) {
        s.resize(random() % 30);
        for (auto& unit : s) {
          const unsigned pick = random() % 100;
          if (pick < 85) {
            // Mostly a few letters, so that pairs repeat.
            unit = T(static_cast<std::uint8_t>(pick < 70
                                                   ? "etaoinshr "[random() % 10]
                                                   : 0x20 + random() % 0x5F));
          } else {
            unit = kControls[random() % 5];
          }
        }
      }
      names.push_back(std::string("s").append(std::to_string(script)));
      WriteScript(names.back(), strings);
      puretexts.push_back(Concat(strings));
    }
    // The dte files undo to the puretext.
    ASSERT_EQ(Run(names), 0) << err_.str();
    EXPECT_EQ(err_.str(), "");
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Bytes dte = ReadBytes(names[i] + ".dte");
      const Bytes info = ReadBytes(names[i] + ".info");
      std::vector<std::uint16_t> text;
      std::size_t begin = 0;
      // The new lengths must cut the dte into strings that cover it exactly, with no bytes left
      // over.
      for (std::int32_t length : InfoLengths(info)) {
        ASSERT_GE(length, 0);
        ASSERT_LE(begin + static_cast<std::size_t>(length), dte.size());
        DecodeString(dte, begin, begin + static_cast<std::size_t>(length),
                     text);
        begin += static_cast<std::size_t>(length);
      }
      EXPECT_EQ(begin, dte.size());
      EXPECT_EQ(UnitBytes(text), puretexts[i]);
    }
  }
}

TEST_F(PairpickTest,
       RewritesLengthsAndKeepsEverythingElseOfTheInformationFile) {
  WriteBytes("a.pure", Units({T(0x41), T(0x42), T(0x41), T(0x42)}));
  // Covering record, a surplus record with a length no one checks, and
  // three trailing bytes that make no record.
  Bytes info = Info({{0x01020304, 8}, {0x0A0B0C0D, -3}});
  info.insert(info.end(), {0xAA, 0xBB, 0xCC});
  WriteBytes("a.info", info);
  ASSERT_EQ(Run({"a"}), 0) << err_.str();
  Bytes expected = Info({{0x01020304, 4}, {0x0A0B0C0D, -3}});
  expected.insert(expected.end(), {0xAA, 0xBB, 0xCC});
  EXPECT_EQ(ReadBytes("a.info"), expected);
  EXPECT_EQ(ReadBytes("a.dte"), (Bytes{0x41, 0x42, 0x41, 0x42}));
}

TEST_F(PairpickTest, EmptyPuretextGivesEmptyDteAndLeavesInformationFile) {
  WriteBytes("a.pure", {});
  // The record describes 12 bytes of an empty puretext, yet the run succeeds and leaves a.info
  // untouched while a.dte is emptied.
  WriteBytes("a.info", Info({{7, 12}}));
  WriteBytes("a.dte", {1, 2, 3});
  ASSERT_EQ(Run({"a"}), 0);
  EXPECT_EQ(ReadBytes("a.dte"), Bytes{});
  EXPECT_EQ(ReadBytes("a.info"), Info({{7, 12}}));
}

TEST_F(PairpickTest, MessagesAndStatuses) {
  testing_support::CheckMessages(
      testing_support::PairpickMessages(),
      [](const std::vector<std::string>& args) {
        std::ostringstream out, err;
        const int status = pairpick::Run(args, out, err);
        return testing_support::RunResult{status, out.str(), err.str()};
      });
}

TEST_F(PairpickTest, RefusedScriptLeavesItsFilesAndTheOthersGoOn) {
  // Three units are 6 bytes but a.info describes 4, so a is refused with status 1. b is still
  // written.
  WriteBytes("a.pure", Units({T(0x41), T(0x42), T(0x43)}));
  WriteBytes("a.info", Info({{1, 2}, {2, 2}}));
  WriteBytes("a.dte", {0xD7, 0xE0});
  WriteScript("b", {{T(0x61), T(0x62)}});
  EXPECT_EQ(Run({"a", "b"}), 1);
  EXPECT_EQ(ReadBytes("a.dte"), (Bytes{0xD7, 0xE0}));
  EXPECT_EQ(ReadBytes("a.info"), Info({{1, 2}, {2, 2}}));
  EXPECT_EQ(ReadBytes("b.dte"), (Bytes{0x61, 0x62}));
}

TEST_F(PairpickTest, ScriptNamedTwiceIsRefusedOnceItsLengthsChanged) {
  // The first naming rewrites the length from 8 to 4, so the second naming finds the information
  // file no longer matches the 8-byte puretext.
  WriteScript("a", {{T(0x41), T(0x42), T(0x41), T(0x42)}});
  EXPECT_EQ(Run({"a", "a"}), 1);
  EXPECT_EQ(err_.str(),
            "Information file a.info describes 4 bytes, but puretext file "
            "a.pure holds 8: they are from different runs; run puremake "
            "again first. Skipping...\n");
  EXPECT_EQ(ReadBytes("a.dte"), (Bytes{0x41, 0x42, 0x41, 0x42}));
  EXPECT_EQ(InfoLengths(ReadBytes("a.info")), std::vector<std::int32_t>{4});
}

TEST_F(PairpickTest, ManyScriptsSomeFaultyAndOneNamedTwice) {
  // A dozen scripts whose pairs overlap, more than the table holds; some
  // missing (told, and passed over), one whose puretext is odd and one whose
  // information file does not cover it (told, refused). Then the same with a
  // script named twice, spelt another way (relative, then absolute; its name
  // ends in a dot, which Windows drops from a path it makes absolute): the
  // second naming sees the first's rewritten information file.
  std::mt19937 random(45);
  std::vector<std::string> names;
  std::vector<std::pair<std::string, Bytes>> prepared;
  for (int i = 0; i < 12; ++i) {
    const std::string name =
        i == 1 ? std::string("t.") : std::string("s").append(std::to_string(i));
    names.push_back(name);
    // Scripts 3 and 8 get no files at all.
    if (i % 5 == 3) continue;
    Strings strings;
    for (int k = 0; k < 80; ++k) {
      // The character codes shift by 5 per script, so neighbouring scripts share some pairs.
      strings.emplace_back(1 + random() % 40);
      for (auto& unit : strings.back()) {
        unit =
            random() % 9 == 0
                ? 0x0001
                : T(static_cast<std::uint8_t>(0x20 + (i * 5 + random() % 70)));
      }
    }
    WriteScript(name, strings);
  }
  // s4's puretext is an odd 3 bytes, and s6's information file covers only 2 bytes.
  WriteBytes("s4.pure", Bytes{0x41, 0x1F, 0x42});
  WriteBytes("s6.info", Info({{1, 2}}));
  prepared = Snapshot(".");
  struct Picked {
    int status;
    std::string err;
  };
  const auto run = [&](const std::vector<std::string>& args) {
    // Each run starts from the same files: the prepared ones are written back and every earlier
    // dte is removed.
    for (const auto& [name, bytes] : prepared) WriteBytes(name, bytes);
    for (const auto& entry : fs::directory_iterator(".")) {
      if (entry.path().extension() == ".dte") fs::remove(entry.path());
    }
    std::ostringstream out, err;
    const int status = pairpick::Run(args, out, err);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
    return Picked{status, err.str()};
  };
  std::vector<std::string> relative = names;
  relative.insert(relative.begin() + 5, "./t.");
  std::vector<std::string> absolute = names;
  absolute.insert(absolute.begin() + 5, (fs::current_path() / "t.").string());
  for (const auto& args : {names, relative, absolute}) {
    SCOPED_TRACE(args[5]);
    const Picked one = run(args);
    EXPECT_EQ(one.status, 1);
    for (const char* told : {"s3.pure", "s4.pure", "s6.info", "s8.pure"}) {
      EXPECT_NE(one.err.find(told), std::string::npos) << one.err;
    }
    // A name inserted a second time sees the information file rewritten by the first, and so is
    // refused; an inserted spelling that names the same file must be caught too.
    EXPECT_EQ(one.err.find("t..info") != std::string::npos,
              args.size() > names.size())
        << one.err;
  }
}

TEST_F(PairpickTest, FullDiskAtAnyByteLeavesBothFilesAsTheyWere) {
  const Strings kScript = {{T(0x41), T(0x42), 0x0001}, {T(0x41), T(0x42)}};
  WriteScript("a", kScript);
  WriteBytes("a.dte", {0xD7});
  // The new dte file takes 6 bytes, the information file 16, then the
  // commit's journal: without room for it, the group is not written.
  const std::uint64_t needed = testing_support::ExpectFullDiskChangesNothing(
      [&](storage::Env& env) { return Run({"a"}, env); }, out_, err_,
      [](std::uint64_t room) -> std::string {
        // The dte file and the information file take 6 + 16 = 22 bytes. Room for the dte file
        // alone fails the information file; less room than 6, or room of 22 or more but short of
        // the journal, reports the dte file.
        return room >= 6 && room < 22
                   ? "Could not write information file a.info. Skipping...\n"
                   : "Could not write dte file a.dte. Skipping...\n";
      });
  EXPECT_GT(needed, 22u);
  // The pair 0x4142, the code 0x0001 and the pair again.
  EXPECT_EQ(ReadBytes("a.dte"), (Bytes{0x41, 0x42, 0x01, 0x00, 0x41, 0x42}));
}

TEST_F(PairpickTest, FailedCommitOfOneScriptLeavesItWholeAndTheOthersWritten) {
  // The renames in: a.dte, a.info, b.dte, b.info.
  const char* kMessages[] = {
      "Could not write dte file a.dte. Skipping...\n",
      "Could not write information file a.info. Skipping...\n",
      "Could not write dte file b.dte. Skipping...\n",
      "Could not write information file b.info. Skipping...\n"};
  for (int nth = 0; nth < 4; ++nth) {
    SCOPED_TRACE(nth);
    WriteScript("a", {{T(0x41), T(0x42)}});
    WriteScript("b", {{T(0x43), T(0x44)}});
    WriteBytes("a.dte", {0xD7});
    WriteBytes("b.dte", {0xE0});
    // a and b start with the same record, {0xC0DE0000, 4}, so the old bytes stand for either one.
    const Bytes old_info = ReadBytes("a.info");
    testing_support::FaultEnv faults;
    faults.FailAt(testing_support::FaultPoint::kRename, nth);
    EXPECT_EQ(Run({"a", "b"}, faults), 1);
    EXPECT_EQ(err_.str(), kMessages[nth]);
    // Renames 0 and 1 belong to a's commit and 2 and 3 to b's. The failing script keeps its old
    // files while the other gets its new ones with length 2.
    const bool a_failed = nth < 2;
    EXPECT_EQ(ReadBytes("a.dte"), a_failed ? Bytes{0xD7} : (Bytes{0x41, 0x42}));
    EXPECT_EQ(ReadBytes("a.info"),
              a_failed ? old_info : Info({{0xC0DE0000, 2}}));
    EXPECT_EQ(ReadBytes("b.dte"), a_failed ? (Bytes{0x43, 0x44}) : Bytes{0xE0});
    EXPECT_EQ(ReadBytes("b.info"),
              a_failed ? Info({{0xC0DE0000, 2}}) : old_info);
    EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
  }
}

TEST_F(PairpickTest, KilledCommitOfTheInputsIsSetRightBeforeAnyPairIsCounted) {
  // puremake replaces a.pure and a.info as one group; it is killed at each
  // step of its commit. pairpick then picks from the puretext that the
  // repair leaves, exactly as it does on those files alone.
  const Strings old_text = {{T(0x41), T(0x42), T(0x41), T(0x42)}, {T(0x41)}};
  const Strings new_text = {{T(0x43), T(0x44), T(0x43), T(0x44), T(0x43)}};
  // Makes a finished output file ready for the commit to take.
  const auto finished = [](const fs::path& target, const Bytes& bytes) {
    storage::OutputFile file;
    std::error_code ec;
    EXPECT_EQ(file.Begin(target, ec), storage::OutputProblem::kNone);
    file.Write(bytes);
    EXPECT_TRUE(file.Finish(ec)) << ec.message();
    return file.HandOver();
  };
  int kills = 0, set_back = 0;
  for (const testing_support::FaultPoint point :
       testing_support::kFaultPoints) {
    // Once a commit finishes without a crash, later crash counts at this point would not be
    // reached, so the loop moves on to the next point.
    for (int nth = 0; nth < 50; ++nth) {
      SCOPED_TRACE(testing::Message()
                   << testing_support::FaultPointName(point) << " " << nth);
      for (const auto& entry : fs::directory_iterator("."))
        fs::remove_all(entry.path());
      WriteScript("a", old_text);
      testing_support::FaultEnv faults;
      faults.CrashAt(point, nth);
      try {
        storage::Commit commit(faults);
        commit.Add({finished("a.pure", Concat(new_text)),
                    finished("a.info", InfoFor(new_text))});
        commit.CommitAll();
        break;
      } catch (const testing_support::SimulatedCrash&) {
        ++kills;
      }
      // `seen` is what the crash left; the run must first set the commit right, then count pairs.
      const Bytes seen = ReadBytes("a.pure");
      ASSERT_EQ(Run({"a"}), 0) << err_.str();
      const Bytes pure = ReadBytes("a.pure");
      set_back += seen != pure;
      // The repair may leave only the whole old group or the whole new one.
      ASSERT_TRUE(pure == Concat(old_text) || pure == Concat(new_text));
      fs::create_directory("ref");
      WriteBytes("ref/a.pure", pure);
      // A reference script with the same puretext and its own information file shows what a clean
      // run would write.
      WriteBytes("ref/a.info",
                 InfoFor(pure == Concat(old_text) ? old_text : new_text));
      ASSERT_EQ(Run({"ref/a"}), 0) << err_.str();
      EXPECT_EQ(ReadBytes("a.dte"), ReadBytes("ref/a.dte"));
      EXPECT_EQ(ReadBytes("a.info"), ReadBytes("ref/a.info"));
      EXPECT_FALSE(fs::exists(storage::kJournalName));
    }
  }
  EXPECT_GT(kills, 0);
  // Some kills left the new puretext in place, to be taken back.
  EXPECT_GT(set_back, 0);
}

TEST_F(PairpickTest, MissingFilesAreSkippedAndUnwritableOnesRefused) {
  WriteScript("nodte", {{T(0x41)}});
  // A folder where nodte.dte should be makes that output impossible to write.
  fs::create_directory("nodte.dte");
  WriteBytes("noinfo.pure", Units({T(0x41)}));
  WriteScript("good", {{T(0x61)}});
  // Missing inputs only skip a script, so the status stays 0; missing.pure is told twice.
  EXPECT_EQ(Run({"missing", "noinfo", "good"}), 0);
  EXPECT_EQ(err_.str(),
            "Could not open puretext file missing.pure. Skipping...\n"
            "Could not open puretext file missing.pure. Skipping...\n"
            "Could not open information file noinfo.info. Skipping...\n");
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(fs::exists("noinfo.dte"));
  EXPECT_EQ(ReadBytes("good.dte"), Units({T(0x61)}));
  // An output that cannot be written fails the run, naming the cause.
  EXPECT_EQ(Run({"nodte", "good"}), 1);
  EXPECT_EQ(err_.str(),
            "Could not open dte file nodte.dte: it is not a regular file. "
            "Skipping...\n");
  EXPECT_EQ(ReadBytes("nodte.info"), InfoFor({{T(0x41)}}));
}

// Temporary 0 is the information file's and temporary 1 the dte file's; failing either leaves the
// folder exactly as before.
TEST_F(PairpickTest, TemporaryThatCannotBeCreatedFailsTheRunWithItsCause) {
  WriteScript("a", {{T(0x41), T(0x42)}});
  WriteBytes("a.dte", {0xD7});
  const auto before = Snapshot(".");
  for (int nth : {0, 1}) {
    testing_support::FaultEnv faults;
    faults.FailAt(testing_support::FaultPoint::kCreate, nth);
    EXPECT_EQ(Run({"a"}, faults), 1);
    const std::string file =
        nth == 0 ? "information file a.info" : "dte file a.dte";
    EXPECT_EQ(err_.str().substr(0, err_.str().find(':')),
              "Could not open " + file);
    EXPECT_NE(err_.str().find("cannot create a temporary file in ."),
              std::string::npos)
        << err_.str();
    EXPECT_EQ(Snapshot("."), before);
  }
}

TEST_F(PairpickTest, ScriptWhosePuretextCannotBeReadIsNotWritten) {
  WriteScript("a", {{T(0x41), T(0x42), T(0x41), T(0x42)}});
  WriteScript("b", {{T(0x41), T(0x42)}});
  const auto before = Snapshot(".");
  // The survey's read of a.pure fails; b goes on.
  testing_support::FaultEnv faults;
  testing_support::CutShortAfterOpen(faults, "a.pure", 2);
  EXPECT_EQ(Run({"a", "b"}, faults), 1);
  EXPECT_EQ(err_.str(), "Could not read puretext file a.pure. Skipping...\n");
  // b's outputs are undone by hand, so the snapshot shows whether a's files were left as they
  // were.
  fs::remove("b.dte");
  WriteScript("b", {{T(0x41), T(0x42)}});
  WriteBytes("a.pure", Units({T(0x41), T(0x42), T(0x41), T(0x42)}));
  EXPECT_EQ(Snapshot("."), before);
}

TEST_F(PairpickTest, PuretextReplacedAfterTheSurveyIsNotEncoded) {
  // Another run replaces a.pure between pairpick's survey and its
  // re-encoding (here as pairpick reads a.info, which only the re-encoding
  // opens) with a text of the same size, or rewrites it in place, or a.pure
  // appears only then. The pairs were counted from another text, so a is
  // refused; b goes on.
  const Strings old_text = {{T(0x41), T(0x42), T(0x41), T(0x42)}};
  const Strings new_text = {{T(0x43), T(0x44), T(0x43), T(0x44)}};
  enum class Change { kReplaced, kRewrittenInPlace, kAppeared };
  for (const Change change :
       {Change::kReplaced, Change::kRewrittenInPlace, Change::kAppeared}) {
    SCOPED_TRACE(static_cast<int>(change));
    for (const auto& entry : fs::directory_iterator("."))
      fs::remove_all(entry.path());
    if (change != Change::kAppeared) {
      WriteScript("a", old_text);
    } else {
      WriteBytes("a.info", InfoFor(old_text));
    }
    WriteScript("b", {{T(0x41), T(0x42)}});
    testing_support::FaultEnv faults;
    bool done = false;
    faults.AfterOpen([&](const fs::path& path) {
      // Only the first opening of a.info acts, so the change happens once.
      if (path != "a.info" || std::exchange(done, true)) return;
      if (change == Change::kRewrittenInPlace) {
        // Past the coarsest tick of the file system's clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Writes 'C' over the first byte in place; opening with ios::in keeps the rest of the
        // file.
        std::ofstream("a.pure", std::ios::binary | std::ios::in)
            .write("\x43", 1);
        return;
      }
      WriteBytes("new.pure", Concat(new_text));
      fs::rename("new.pure", "a.pure");
    });
    EXPECT_EQ(Run({"a", "b"}, faults), 1);
    // When a.pure appears only later, the survey had already reported it missing.
    EXPECT_EQ(err_.str(),
              std::string(change != Change::kAppeared
                              ? ""
                              : "Could not open puretext file a.pure. "
                                "Skipping...\n") +
                  "Puretext file a.pure changed while pairpick ran. "
                  "Skipping...\n");
    EXPECT_FALSE(fs::exists("a.dte"));
    EXPECT_EQ(ReadBytes("a.info"), InfoFor(old_text));
    EXPECT_TRUE(fs::exists("b.dte"));
  }
}

TEST_F(PairpickTest, PuremakeThatCommitsBeforeTheCommitHasTheLastWord) {
  // puremake commits a's puretext and information file after pairpick
  // encoded a, while it encodes b (here as it opens b.info), before
  // pairpick's commit. Neither a.dte nor a.info from the old text may
  // replace them; b goes on.
  const Strings old_text = {{T(0x41), T(0x42), T(0x41), T(0x42)}};
  const Strings new_text = {{T(0x43), T(0x44)}, {T(0x43), T(0x44)}};
  WriteScript("a", old_text);
  WriteBytes("a.dte", {0xD7});
  WriteScript("b", {{T(0x41), T(0x42)}});
  testing_support::FaultEnv faults;
  bool done = false;
  // The first opening of b.info stands in for puremake committing a's new group.
  faults.AfterOpen([&](const fs::path& path) {
    if (path != "b.info" || std::exchange(done, true)) return;
    WriteBytes("new.pure", Concat(new_text));
    WriteBytes("new.info", InfoFor(new_text));
    fs::rename("new.pure", "a.pure");
    fs::rename("new.info", "a.info");
  });
  EXPECT_EQ(Run({"a", "b"}, faults), 1);
  EXPECT_EQ(err_.str(),
            "Puretext file a.pure changed while pairpick ran. Skipping...\n");
  EXPECT_EQ(ReadBytes("a.pure"), Concat(new_text));
  EXPECT_EQ(ReadBytes("a.info"), InfoFor(new_text));
  // a.dte keeps its old byte, since pairpick's outputs for a came from the old text.
  EXPECT_EQ(ReadBytes("a.dte"), Bytes{0xD7});
  EXPECT_EQ(ReadBytes("b.dte"), (Bytes{0x41, 0x42}));
  EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
}

TEST_F(PairpickTest, ReadFailuresAreReportedAndChangeNothing) {
  struct Case {
    const char* name;
    const char* file;  // cut short right after it opens
    int opening;       // which opening of it, from 0
    std::string message;
  };
  const Case kCases[] = {
      {"puretext in the survey", "a.pure", 0,
       "Could not read puretext file a.pure. Skipping...\n"},
      {"puretext when re-encoding", "a.pure", 1,
       "Could not read puretext file a.pure. Skipping...\n"},
      {"information file", "a.info", 0,
       "Could not read information file a.info. Skipping...\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteScript("a",
                {{T(0x41), T(0x42), T(0x43), T(0x44)}, {T(0x45), T(0x46)}});
    const auto before = Snapshot(".");
    testing_support::FaultEnv faults;
    // Opening 0 of a.pure is the survey's and opening 1 the re-encoding's.
    testing_support::CutShortAfterOpen(faults, c.file, 4, c.opening);
    EXPECT_EQ(Run({"a"}, faults), 1);
    EXPECT_EQ(err_.str(), c.message);
    // The inputs are written again as they were, so the snapshot can show that nothing else
    // changed.
    fs::remove("a.pure");
    fs::remove("a.info");
    WriteScript("a",
                {{T(0x41), T(0x42), T(0x43), T(0x44)}, {T(0x45), T(0x46)}});
    EXPECT_EQ(Snapshot("."), before);
  }
}

TEST_F(PairpickTest, NamesThatAreDevicesOnWindowsAndLongPathsAreScripts) {
  // A folder path of over 260 characters, and a name of 248.
  fs::path deep = fs::current_path();
  for (int i = 0; i < 6; ++i)
    deep /= std::string(50, static_cast<char>('a' + i));
#if defined(_WIN32)
  fs::create_directories(fs::path(L"\\\\?\\" + deep.wstring()));
#else
  fs::create_directories(deep);
#endif
  const std::vector<std::string> kNames = {"aux",
                                           "con",
                                           "nul",
                                           "prn",
                                           "com1",
                                           "lpt1",
                                           (deep / "intro").string(),
                                           std::string(248, 'n')};
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    WriteScript(name, {{T(0x41), T(0x42), T(0x41), T(0x42)}});
    EXPECT_EQ(Run({name}), 0) << err_.str();
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(ReadBytes(name + ".dte"), (Bytes{0x41, 0x42, 0x41, 0x42}));
    EXPECT_EQ(InfoLengths(ReadBytes(name + ".info")),
              std::vector<std::int32_t>{4});
  }
  EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
}

TEST_F(PairpickTest, ReadOnlyInformationFileIsRefusedAndKeepsItsBytes) {
  if (testing_support::RunningAsRoot()) {
    GTEST_SKIP() << "root may write a read-only file";
  }
  WriteScript("a", {{T(0x41), T(0x42)}});
  // Only the owner's read bit stays, so the information file cannot be written.
  fs::permissions("a.info", fs::perms::owner_read);
  EXPECT_EQ(Run({"a"}), 1);
  EXPECT_EQ(err_.str(),
            "Could not open information file a.info: it may not be written. "
            "Skipping...\n");
  EXPECT_EQ(ReadBytes("a.info"), InfoFor({{T(0x41), T(0x42)}}));
  EXPECT_FALSE(fs::exists("a.dte"));
}

// Windows keeps no permission bits beyond read-only.
#if !defined(_WIN32)
TEST_F(PairpickTest, RewrittenInformationFileKeepsItsPermissionBits) {
  WriteScript("a", {{T(0x41), T(0x42)}});
  // Owner read and write plus others' read, checked to survive the rewrite.
  const fs::perms kPerms =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
  fs::permissions("a.info", kPerms);
  ASSERT_EQ(Run({"a"}), 0);
  EXPECT_EQ(fs::status("a.info").permissions() & fs::perms::all, kPerms);
}
#endif

#if !defined(_WIN32)
TEST_F(PairpickTest, OutputsShowNoMoreThanTheirInputs) {
  WriteScript("a", {{T(0x41), T(0x42)}});
  fs::permissions("a.pure", fs::perms(0600));
  fs::permissions("a.info", fs::perms(0640));
  ASSERT_EQ(Run({"a"}), 0) << err_.str();
  // Each output ends with 0600, no wider than either input; a.info loses the group read bit it
  // had.
  EXPECT_EQ(fs::status("a.dte").permissions() & fs::perms::all,
            fs::perms(0600));
  EXPECT_EQ(fs::status("a.info").permissions() & fs::perms::all,
            fs::perms(0600));
}
#endif

TEST_F(PairpickTest, OutOfMemoryIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP()
      << "AddressSanitizer aborts on an allocation that cannot succeed";
#else
  // Mode 1 means the kernel grants any allocation, so the failure tested here could not happen.
  std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
  std::string mode;
  if (overcommit >> mode && mode == "1")
    GTEST_SKIP() << "memory is overcommitted";
  // Two TiB of information file (sparse) cannot be held.
  WriteBytes("a.pure", Units({T(0x41), T(0x42)}));
  WriteBytes("a.info", {});
  std::error_code ec;
  // 2 << 40 bytes is 2 TiB, made sparse so that it takes no real space on disk.
  fs::resize_file("a.info", std::uintmax_t{2} << 40, ec);
  if (ec)
    GTEST_SKIP() << "this file system holds no 2 TiB file: " << ec.message();
  EXPECT_EQ(Run({"a"}), 1);
  EXPECT_EQ(err_.str(), "Out of memory. Shutting down...\n");
  EXPECT_FALSE(fs::exists("a.dte"));
#endif
}

}  // namespace
