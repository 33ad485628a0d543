#include "chainreport/chainreport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/huffman_code.h"
#include "format/info_record.h"
#include "format/tables.h"
#include "huffbuild/huffbuild.h"
#include "pairpick/pairpick.h"
#include "tests/message_cases.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::Info;
using testing_support::ReadBytes;
using testing_support::Snapshot;
using testing_support::Units;
using testing_support::WriteBytes;

class ChainreportTest : public testing_support::TempDirTest {
 protected:
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return chainreport::Run(args, out_, err_);
  }
  // `pure` and `info` as script `name`, carried through pairpick and
  // huffbuild.
  static void MakeChain(const std::string& name, const Bytes& pure,
                        const Bytes& info) {
    WriteBytes(name + ".pure", pure);
    WriteBytes(name + ".info", info);
    std::ostringstream ignored;
    ASSERT_EQ(pairpick::Run({name}, ignored, ignored), 0);
    ASSERT_EQ(huffbuild::Run({name}, ignored, ignored), 0);
  }
  // The same, but as pairpick made it before it left out the pairs whose
  // units read as something else: every pair counted is substituted.
  static void MakeChainOfEveryPair(const std::string& name, const Bytes& pure,
                                   const Bytes& info) {
    pairpick::PairList pairs;
    pairpick::SurveyPuretext(pure, pairs);
    pairpick::SubstitutionTable table;
    for (const pairpick::PairRecord& record : pairs.records()) {
      table.members.set(record.pairValue);
    }
    std::vector<format::InfoRecord> records;
    for (std::size_t at = 0; at < info.size(); at += format::kInfoRecordSize) {
      records.push_back(format::DecodeInfoRecord(info.data() + at));
    }
    Bytes dte;
    std::size_t bad = 0;
    ASSERT_EQ(pairpick::EncodeScript(pure, table, records, dte, &bad),
              pairpick::EncodeResult::kOk);
    Bytes rewritten(info.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
      format::EncodeInfoRecord(records[k],
                               rewritten.data() + k * format::kInfoRecordSize);
    }
    WriteBytes(name + ".pure", pure);
    WriteBytes(name + ".dte", dte);
    WriteBytes(name + ".info", rewritten);
    std::ostringstream ignored;
    ASSERT_EQ(huffbuild::Run({name}, ignored, ignored), 0);
  }
  // The example script carried through pairpick and huffbuild.
  void MakeExampleChain() {
    for (const char* ext : {".pure", ".info"}) {
      fs::copy_file(fs::path(EXAMPLES_DIR) / (std::string("intro") + ext),
                    std::string("intro") + ext);
    }
    std::ostringstream ignored;
    ASSERT_EQ(pairpick::Run({"intro"}, ignored, ignored), 0);
    ASSERT_EQ(huffbuild::Run({"intro"}, ignored, ignored), 0);
  }
  std::ostringstream out_, err_;
};

TEST_F(ChainreportTest, FiguresOfAHandCheckedScript) {
  // A 1, B 01, C 001, D 000 over the units 0x1F41 to 0x1F44.
  const std::vector<format::NodeEntry> kTable = {{0x1F41, 0xFFFF},
                                                 {0x1F42, 0xFFFF},
                                                 {0x1F43, 0xFFFF},
                                                 {0x1F44, 0xFFFF},
                                                 {3, 2},
                                                 {4, 1},
                                                 {5, 0}};
  WriteBytes("tesk.tbl", format::EncodeNodeTable(kTable));
  Bytes bit;
  const char* kPatterns[] = {"1", "01", "001", "000"};
  for (int i = 0; i < 4; ++i)
    format::AppendBitRecord(bit, kTable[static_cast<std::size_t>(i)].first,
                            kPatterns[i]);
  WriteBytes("tesk.bit", bit);
  // Strings A A B (4 bits: 1 byte), empty, C D (6 bits: 1 byte); the
  // surplus record behind them is not read. No pair was substituted, so
  // the dte file is the puretext.
  WriteBytes("s.dte", Units({0x1F41, 0x1F41, 0x1F42, 0x1F43, 0x1F44}));
  WriteBytes("s.pure", Units({0x1F41, 0x1F41, 0x1F42, 0x1F43, 0x1F44}));
  WriteBytes("s.info", Info({{0, 6}, {0, 0}, {0, 4}, {0, -7}}));
  const auto before = Snapshot(".");

  ASSERT_EQ(Run({"s"}), 0) << err_.str();
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(),
            "Bytes as the game holds them, each string from a byte of its "
            "own; the total adds tesk.tbl (28 bytes).\n"
            "script  strings     puretext          dte   encoded bits        "
            "bytes   ratio\n"
            "s             3           10           10             10       "
            "     2   20.0%\n"
            "total         3           10           10             10       "
            "    30  300.0%\n"
            "\n"
            "Leaves in use: 4 of 4\n"
            "Longest pattern in use: 3 bits\n"
            "Mean pattern length, weighted by use: 2.00 bits\n"
            "\n"
            "Pattern lengths:\n"
            " bits  symbols         uses\n"
            "    1        1            2  " +
                std::string(50, '#') +
                "\n"
                "    2        1            1  " +
                std::string(25, '#') +
                "\n"
                "    3        2            2  " +
                std::string(50, '#') + "\n");
  EXPECT_EQ(Snapshot("."), before);  // it writes nothing
}

TEST_F(ChainreportTest, ExampleChainVerifies) {
  ASSERT_NO_FATAL_FAILURE(MakeExampleChain());
  // A script named again, also written another way, is counted once.
  ASSERT_EQ(Run({"intro", "./intro", "intro"}), 0) << err_.str();
  const std::size_t header = out_.str().find("\nscript ");
  const std::size_t row = out_.str().find('\n', header + 1) + 1;
  EXPECT_EQ(out_.str().find("intro "), row);
  EXPECT_EQ(out_.str().find("\ntotal        40         4962         2704"),
            out_.str().find('\n', row))
      << out_.str();
}

// A pair unit is written as its two character codes, so some read as
// something else to a decoder that goes by the unit classes.
TEST_F(ChainreportTest, PairUnitsThatReadAsSomethingElseAreFaults) {
  // "A" then the character 0x1F, and the character 0x10 then "B", many times,
  // both pairs substituted (pairpick now leaves them out).
  std::vector<std::uint16_t> units;
  for (int i = 0; i < 30; ++i) {
    units.insert(units.end(), {0x1F41, 0x1F1F, 0x0001, 0x1F10, 0x1F42, 0x0001});
  }
  Bytes pure;
  for (std::uint16_t unit : units) format::AppendLe16(pure, unit);
  ASSERT_NO_FATAL_FAILURE(MakeChainOfEveryPair(
      "c", pure,
      Info({{0, static_cast<std::int32_t>(pure.size() / 2)},
            {1, static_cast<std::int32_t>(pure.size() / 2)}})));
  EXPECT_EQ(Run({"c"}), 1);
  EXPECT_EQ(err_.str(),
            "c.dte: string 1: the pair unit of the character codes 41,1F "
            "reads as the text character 41 (30 times in all)\n"
            "c.dte: string 1: the pair unit of the character codes 10,42 "
            "reads as the argument-taking code 4210 (30 times in all)\n");
  EXPECT_EQ(out_.str(), "");
}

// Whatever pairpick substitutes, the replay follows it: a fresh chain is
// never taken for a stale one, also where pairs end in the character 0x1F,
// and a unit changed in it is caught, in its string.
TEST_F(ChainreportTest, ReplayFollowsEveryFreshChain) {
  std::mt19937 random(1452);
  const std::uint16_t kUnits[] = {0x1F1F, 0x1F1F, 0x1F41, 0x1F42, 0x1F00,
                                  0x0001, 0x0010, 0x1F10, 0x0110};
  // Strings of a unit or two make the most places that read two ways.
  const int kLengths[] = {0, 1, 1, 2, 2, 3, 4, 6, 11};
  int collisions = 0;
  int damaged = 0;
  int in_its_string = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::int32_t> lengths;
    Bytes pure;
    for (int string = 0; string < 1 + static_cast<int>(random() % 8);
         ++string) {
      const int length = kLengths[random() % std::size(kLengths)];
      for (int i = 0; i < length; ++i) {
        format::AppendLe16(pure, kUnits[random() % std::size(kUnits)]);
      }
      lengths.push_back(2 * length);
    }
    Bytes info;
    for (std::int32_t length : lengths) {
      const Bytes record = Info({{0, length}});
      info.insert(info.end(), record.begin(), record.end());
    }
    ASSERT_NO_FATAL_FAILURE(MakeChain("r", pure, info));
    const int status = Run({"r"});
    EXPECT_EQ(err_.str().find("is not what pairpick makes"), std::string::npos)
        << err_.str();
    // Independently: a decoder that goes by the unit classes (any other
    // unit is a pair unit here, as the only other code is 0x0001) gets the
    // puretext back exactly when no pair unit reads as something else.
    const Bytes dte = ReadBytes("r.dte");
    Bytes decoded;
    for (std::size_t q = 0; q + 1 < dte.size(); q += 2) {
      const std::uint16_t unit = format::ReadLe16(dte.data() + q);
      if (format::IsTextCharacter(unit) || unit == 0x0001) {
        format::AppendLe16(decoded, unit);
      } else if (format::TakesArgument(unit)) {
        format::AppendLe16(decoded, unit);
        if (q + 3 < dte.size()) {
          q += 2;
          format::AppendLe16(decoded, format::ReadLe16(dte.data() + q));
        }
      } else {
        format::AppendLe16(decoded,
                           static_cast<std::uint16_t>(0x1F00 | (unit & 0xFF)));
        format::AppendLe16(decoded,
                           static_cast<std::uint16_t>(0x1F00 | (unit >> 8)));
      }
    }
    EXPECT_EQ(status != 0, decoded != pure) << err_.str();
    if (status != 0) ++collisions;
    if (status == 0) {
      // The uses of each pattern length are the dte file's units of that
      // length, counted here directly, however often the replay went back.
      std::ostringstream ignored;
      const std::optional<format::HuffmanCode> code = format::VerifyCode(
          ReadBytes("tesk.tbl"), ReadBytes("tesk.bit"), ignored);
      ASSERT_TRUE(code.has_value());
      std::map<std::size_t, std::int64_t> counted;
      for (std::size_t q = 0; q + 1 < dte.size(); q += 2) {
        const std::int32_t leaf =
            code->leaf_of[format::ReadLe16(dte.data() + q)];
        ASSERT_GE(leaf, 0);
        ++counted[code->leaves[static_cast<std::size_t>(leaf)].pattern.size()];
      }
      const std::string out = out_.str();
      const std::string header = " bits  symbols         uses\n";
      ASSERT_NE(out.find(header), std::string::npos) << out;
      std::istringstream rows(out.substr(out.find(header) + header.size()));
      std::map<std::size_t, std::int64_t> told;
      std::size_t bits = 0;
      std::int64_t symbols = 0;
      std::int64_t uses = 0;
      for (std::string row; std::getline(rows, row);) {
        if (std::istringstream(row) >> bits >> symbols >> uses && uses > 0) {
          told[bits] = uses;
        }
      }
      EXPECT_EQ(told, counted) << out;
    }

    // One unit changed into another of the file (which has a leaf too).
    std::vector<std::uint16_t> units;
    for (std::size_t q = 0; q < dte.size(); q += 2) {
      units.push_back(format::ReadLe16(dte.data() + q));
    }
    std::vector<std::uint16_t> others = units;
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    if (others.size() < 2) continue;
    const std::size_t at = random() % units.size();
    std::erase(others, units[at]);
    Bytes changed = dte;
    const std::uint16_t unit = others[random() % others.size()];
    changed[2 * at] = static_cast<std::uint8_t>(unit);
    changed[2 * at + 1] = static_cast<std::uint8_t>(unit >> 8);
    WriteBytes("r.dte", changed);
    // The string it lies in, counted from 1, by the lengths pairpick wrote.
    const Bytes info_after = ReadBytes("r.info");
    std::size_t string = 0;
    for (std::int64_t end = 0; end <= static_cast<std::int64_t>(2 * at);) {
      end +=
          format::DecodeInfoRecord(info_after.data() + 8 * string++).byteLength;
    }
    SCOPED_TRACE(testing::Message() << "unit " << at << " became " << unit);
    // Caught, and told where the replay got farthest: at the changed unit
    // or after it, as everything before it is pairpick's.
    EXPECT_EQ(Run({"r"}), 1);
    const std::string told = err_.str();
    const std::string start = "r.dte: string ";
    ASSERT_EQ(told.substr(0, start.size()), start) << told;
    ASSERT_NE(told.find(" is not what pairpick makes of r.pure: "),
              std::string::npos)
        << told;
    const std::size_t named = std::stoul(told.substr(start.size()));
    EXPECT_GE(named, string) << told;
    if (named == string) ++in_its_string;
    ++damaged;
  }
  std::cout << "[          ] " << collisions
            << " of 200 chains had pair units that read as something else; "
            << damaged << " changed units were caught, " << in_its_string
            << " of them in their own string\n";
}

TEST_F(ChainreportTest, ManyPlacesThatReadTwoWaysAreFollowedAtOnce) {
  // The character 0x1F1F repeated: each dte unit 0x1F1F may be the
  // character or its pair with the next, in strings of one unit (where no
  // pair was made at all) and of several. The replay must not take a
  // fresh chain for a stale one, however many such places follow.
  struct Shape {
    const char* name;
    int strings;
    int units_per_string;
  };
  const Shape kShapes[] = {{"one-unit strings", 3000, 1},
                           {"three-unit strings", 1000, 3},
                           {"one long string", 1, 5001}};
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Bytes pure;
    Bytes info;
    for (int string = 0; string < shape.strings; ++string) {
      for (int i = 0; i < shape.units_per_string; ++i) {
        format::AppendLe16(pure, 0x1F1F);
      }
      const Bytes record = Info({{0, 2 * shape.units_per_string}});
      info.insert(info.end(), record.begin(), record.end());
    }
    ASSERT_NO_FATAL_FAILURE(MakeChainOfEveryPair("r", pure, info));
    Run({"r"});
    // Pairs of 0x1F1F read as the character alone: a fault of its own, but
    // the only one.
    EXPECT_EQ(err_.str().find("is not what pairpick makes"), std::string::npos)
        << err_.str();
    EXPECT_EQ(err_.str().find("could not be checked"), std::string::npos)
        << err_.str();
  }

  // A fault behind such places is named where it is, not where a way that
  // was given up failed.
  const std::uint16_t kUnits[] = {
      0x1F42, 0x1F42, 0x1F1F, 0x1F1F, 0x1F41, 0x1F1F, 0x1F41, 0x1F1F, 0x1F1F,
      0x1F42, 0x1F1F, 0x1F1F, 0x1F42, 0x1F41, 0x1F42, 0x1F42, 0x1F41, 0x1F42,
      0x1F41, 0x1F42, 0x1F42, 0x1F41, 0x1F41, 0x1F1F, 0x1F41};
  Bytes pure;
  for (std::uint16_t unit : kUnits) format::AppendLe16(pure, unit);
  ASSERT_NO_FATAL_FAILURE(MakeChainOfEveryPair(
      "s", pure, Info({{0, 18}, {1, 4}, {2, 4}, {3, 24}})));
  Bytes dte = ReadBytes("s.dte");
  ASSERT_EQ(dte.size(), 30u);
  ASSERT_EQ(format::ReadLe16(dte.data() + 28), 0x1F41);
  dte[28] = 0x42;
  WriteBytes("s.dte", dte);
  EXPECT_EQ(Run({"s"}), 1);
  const std::string kWhere =
      "s.dte: string 4 is not what pairpick makes of s.pure: at byte 28 ";
  EXPECT_EQ(err_.str().substr(0, kWhere.size()), kWhere) << err_.str();
}

TEST_F(ChainreportTest, FaultFarBehindManyTwoWayPlacesIsFoundInOneWalkOfIt) {
  // Thousands of places that read two ways, then a long string with a
  // changed last unit: every way from those places runs into the long
  // string and fails at its end. Each way back must not walk the long
  // string again: that took 400 times as long as the check of the sound
  // file (3000 walks of 2 MB, 10 s).
  constexpr int kTwoWayStrings = 3000;
  constexpr int kLongPairs = 1000000;
  Bytes pure;
  Bytes info;
  const auto add_string = [&](std::initializer_list<std::uint16_t> units,
                              int times) {
    for (int i = 0; i < times; ++i) {
      for (const std::uint16_t unit : units) format::AppendLe16(pure, unit);
    }
    const Bytes record =
        Info({{0, static_cast<std::int32_t>(2 * units.size() * times)}});
    info.insert(info.end(), record.begin(), record.end());
  };
  add_string({0x1F1F, 0x1F1F, 0x1F1F}, 1);
  add_string({0x1F1F, 0x1F1F, 0x1F1F}, 1);
  for (int i = 0; i < kTwoWayStrings; ++i) add_string({0x1F1F, 0x1F1F}, 1);
  add_string({0x1F41, 0x1F42}, kLongPairs);
  ASSERT_NO_FATAL_FAILURE(MakeChainOfEveryPair("r", pure, info));
  const auto seconds_to_check = [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({"r"}), 1);  // the pairs of 0x1F1F read as one character
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         start)
        .count();
  };
  const double sound = seconds_to_check();
  Bytes dte = ReadBytes("r.dte");
  dte[dte.size() - 2] = 0x1F;
  dte[dte.size() - 1] = 0x1F;
  WriteBytes("r.dte", dte);
  const double damaged = seconds_to_check();
  const std::string kWhere = "r.dte: string " +
                             std::to_string(kTwoWayStrings + 3) +
                             " is not what pairpick makes of r.pure: at byte " +
                             std::to_string(dte.size() - 2) + " ";
  EXPECT_EQ(err_.str().substr(0, kWhere.size()), kWhere) << err_.str();
  // Going back to each place and walking up to 4 KiB from it again costs
  // a few times the sound file's check, and some tens of times under the
  // sanitizers, which slow each step more than the reading.
  EXPECT_LT(damaged, 100 * sound + 1.0) << sound;
}

TEST_F(ChainreportTest, EachDamageIsCaughtWithTheFileAndPlace) {
  const auto change_file = [](const char* name,
                              const std::function<void(Bytes&)>& change) {
    Bytes bytes = ReadBytes(name);
    change(bytes);
    WriteBytes(name, bytes);
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string message;  // the start of the one line printed
  };
  const Case kCases[] = {
      {"flipped pattern bit",
       [&] {
         change_file("tesk.bit", [](Bytes& b) {
           std::size_t last = 2;
           while (b[last + 1] != 0) ++last;
           b[last] ^= 1;  // '0' <-> '1'
         });
       },
       "tesk.bit: the pattern of leaf "},
      {"cut node table",
       [&] {
         change_file("tesk.tbl", [](Bytes& b) { b.resize(b.size() - 4); });
       },
       "tesk.tbl: 11608 bytes, but a tree of 1452 leaves takes 11612\n"},
      {"swapped children of the root",
       [&] {
         change_file("tesk.tbl", [](Bytes& b) {
           std::rotate(b.end() - 4, b.end() - 2, b.end());
         });
       },
       "tesk.bit: the pattern of leaf 0 ("},
      {"child named twice",
       [&] {
         change_file("tesk.tbl", [](Bytes& b) {
           const std::size_t second_merge = 4 * 1453;
           b[second_merge] = b[4 * 1452];
           b[second_merge + 1] = b[4 * 1452 + 1];
         });
       },
       "tesk.tbl: entry "},
      {"repeated symbol",
       [&] {
         change_file("tesk.bit", [](Bytes& b) {
           b[102] = b[0];
           b[103] = b[1];
         });
       },
       "tesk.bit: the record for leaf 1 at byte 102 repeats the symbol "},
      {"dte unit the table lacks",
       [&] {
         change_file("intro.dte", [](Bytes& b) {
           b[0] = 0xFE;
           b[1] = 0xFF;
         });
       },
       "intro.dte: unit FFFE at byte 0 has no leaf in tesk.bit\n"},
      {"lengths that do not add up",
       [&] {
         change_file("intro.info", [](Bytes& b) {
           b[4] = static_cast<std::uint8_t>(b[4] + 2);
         });
       },
       "intro.info: its records add up to 2706 bytes, but intro.dte holds "
       "2704: they are from different runs; run pairpick again\n"},
      {"information file that puremake made again",
       [] {
         fs::copy_file(fs::path(EXAMPLES_DIR) / "intro.info", "intro.info",
                       fs::copy_options::overwrite_existing);
       },
       "intro.info: its records add up to 4962 bytes, but intro.dte holds "
       "2704: they are from different runs; run pairpick again\n"},
      {"length that is no whole unit",
       [&] {
         change_file("intro.info", [](Bytes& b) {
           b[12] = 3;
           b[13] = 0;
         });
       },
       "intro.info: record 2 at byte 8 has the bad length 3\n"},
      {"odd dte file",
       [&] { change_file("intro.dte", [](Bytes& b) { b.push_back(0); }); },
       "intro.dte: 2705 bytes are not a whole number of code units\n"},
      {"missing Bit Pattern Table", [] { fs::remove("tesk.bit"); },
       "Could not read tesk.bit.\n"},
      {"missing puretext", [] { fs::remove("intro.pure"); },
       "Could not read intro.pure.\n"},
      {"puretext edited after pairpick",
       [&] { change_file("intro.pure", [](Bytes& b) { b[200] ^= 0x01; }); },
       "intro.dte: string 2 is not what pairpick makes of intro.pure: at "
       "byte "},
      {"dte of another script",
       [&] {
         change_file("intro.pure", [](Bytes& b) {
           b.insert(b.begin(), {0x41, 0x1F});
         });
       },
       "intro.dte: string 1 is not what pairpick makes of intro.pure: at "
       "byte 0 it holds "},
      {"puretext longer than the dte file says",
       [&] {
         change_file("intro.pure", [](Bytes& b) {
           b.insert(b.end(), {0x01, 0x00});
         });
       },
       "intro.dte: string 40 is not what pairpick makes of intro.pure: it "
       "ends at byte 4962 of the puretext's 4964\n"},
  };
  ASSERT_NO_FATAL_FAILURE(MakeExampleChain());
  ASSERT_EQ(fs::file_size("intro.dte"), 2704u);
  const auto good = Snapshot(".");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, bytes] : good) WriteBytes(name, bytes);
    c.damage();
    const auto damaged = Snapshot(".");
    EXPECT_EQ(Run({"intro"}), 1);
    const std::string err = err_.str();
    EXPECT_EQ(err.substr(0, c.message.size()), c.message);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(Snapshot("."), damaged);
  }
}

TEST_F(ChainreportTest, FaultsOfManyScriptsAreToldInTheirOrder) {
  ASSERT_NO_FATAL_FAILURE(MakeExampleChain());
  // Copies of the example, some damaged: each fault names its script, in
  // the scripts' order, and the sound ones have their rows.
  std::vector<std::string> scripts;
  for (int i = 0; i < 12; ++i) {
    const std::string name = std::string("s").append(std::to_string(i));
    for (const char* ext : {".pure", ".info", ".dte"}) {
      fs::copy_file(std::string("intro") + ext, name + ext);
    }
    scripts.push_back(name);
  }
  fs::remove("s3.dte");
  Bytes dte = ReadBytes("s6.dte");
  dte.resize(dte.size() - 2);
  WriteBytes("s6.dte", dte);
  dte = ReadBytes("s9.dte");
  dte[0] ^= 1;
  WriteBytes("s9.dte", dte);
  fs::remove("s10.info");
  scripts.push_back("intro");
  EXPECT_EQ(Run(scripts), 1);
  const std::string err = err_.str();
  std::size_t at = 0;
  for (const char* name : {"s3.", "s6.", "s9.", "s10."}) {
    const std::size_t found = err.find(name, at);
    ASSERT_NE(found, std::string::npos) << name << "\n" << err;
    at = found;
  }
  EXPECT_NE(out_.str().find("\ns11 "), std::string::npos) << out_.str();
}

TEST_F(ChainreportTest, ColumnsStayInLineForNamesOfManyBytesACharacter) {
  ASSERT_NO_FATAL_FAILURE(MakeExampleChain());
  // Names longer in bytes than in characters, one of them the widest.
  const std::vector<std::string> scripts = {"intro", "\xC3\xA9t\xC3\xA9",
                                            "\xC3\x9Cn\xC3\xAF-c\xC3\xB6"
                                            "de"};
  for (const std::string& name : scripts) {
    for (const char* ext : {".pure", ".info", ".dte"}) {
      if (name != "intro")
        fs::copy_file(std::string("intro") + ext, name + ext);
    }
  }
  ASSERT_EQ(Run(scripts), 0) << err_.str();
  // The header, a row per script and the total: as many characters each.
  std::istringstream report(out_.str());
  std::string line;
  std::getline(report, line);
  std::vector<std::size_t> widths;
  while (std::getline(report, line) && !line.empty()) {
    widths.push_back(static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) {
          return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
        })));
  }
  ASSERT_EQ(widths.size(), 5u) << out_.str();
  EXPECT_EQ(std::count(widths.begin(), widths.end(), widths[0]), 5)
      << out_.str();
}

TEST_F(ChainreportTest, MessagesAndStatuses) {
  testing_support::CheckMessages(
      testing_support::ChainreportMessages(),
      [](const std::vector<std::string>& args) {
        std::ostringstream out, err;
        const int status = chainreport::Run(args, out, err);
        return testing_support::RunResult{status, out.str(), err.str()};
      });
}

}  // namespace
