// What the programs share about their command lines and their inputs: the
// layout options of packed text, scripts named each once, and information
// files read a block at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/information_file.h"
#include "cli/layout_options.h"
#include "cli/script_args.h"
#include "tests/fault_env.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using format::Alignment;
using format::BitOrder;
using format::PackedLayout;

// Reading stops at the first argument that is not an option, so in [intro][--base][5] the base is
// never read. Only a first "--" is skipped, ending the options, so what follows is an operand even
// if it is "--" or "--base"; a lone "-" is an operand, and --base=10 is unknown because a value
// only comes as the next argument.
TEST(LayoutOptions, AreReadUpToTheFirstScript) {
  using Problem = cli::LayoutArguments::Problem;
  using Option = cli::LayoutOption;
  struct Case {
    std::vector<std::string> args;
    Problem problem;
    std::size_t first_operand;  // with a problem: the option's argument
    Option option;
    PackedLayout layout;
  };
  const PackedLayout kDefault;
  // In these cases --base is hex with or without 0x and must fit 32 bits, so 1F4000 gives 0x1F4000
  // while nine digits, -1 or an empty value are refused; the last of a repeated option wins;
  // --pointer-bytes takes 2 or 3, stays 4 when not given, and refuses 1 and 04; the bit-order and
  // align words match only in lower case.
  const Case kCases[] = {
      {{}, Problem::kNone, 0, Option::kNone, kDefault},
      {{"intro", "--base", "5"}, Problem::kNone, 0, Option::kNone, kDefault},
      {{"--bit-order", "lsb", "--align", "bit", "--base", "1F4000",
        "--pointer-bytes", "3", "--big-endian", "a", "b"},
       Problem::kNone,
       9,
       Option::kNone,
       {BitOrder::kLsbFirst, Alignment::kBit, 0x1F4000, 3, true}},
      {{"--bit-order", "msb", "--align", "byte", "--pointer-bytes", "2", "x"},
       Problem::kNone,
       6,
       Option::kNone,
       {BitOrder::kMsbFirst, Alignment::kByte, 0, 2, false}},
      {{"--base", "10", "--base", "0xFFFFFFFF", "--", "--base"},
       Problem::kNone,
       5,
       Option::kNone,
       {BitOrder::kMsbFirst, Alignment::kByte, 0xFFFFFFFF, 4, false}},
      {{"--", "--"}, Problem::kNone, 1, Option::kNone, kDefault},
      {{"-", "x"}, Problem::kNone, 0, Option::kNone, kDefault},
      {{"--big-endian", "--bits", "x"},
       Problem::kUnknownOption,
       1,
       Option::kNone,
       {}},
      {{"-h", "x"}, Problem::kUnknownOption, 0, Option::kNone, {}},
      {{"--base=10", "x"}, Problem::kUnknownOption, 0, Option::kNone, {}},
      {{"--align"}, Problem::kMissingValue, 0, Option::kAlign, {}},
      {{"--big-endian", "--base"},
       Problem::kMissingValue,
       1,
       Option::kBase,
       {}},
      {{"--bit-order", "MSB", "x"},
       Problem::kBadValue,
       0,
       Option::kBitOrder,
       {}},
      {{"--align", "bytes", "x"}, Problem::kBadValue, 0, Option::kAlign, {}},
      {{"--base", "100000000", "x"}, Problem::kBadValue, 0, Option::kBase, {}},
      {{"--base", "-1", "x"}, Problem::kBadValue, 0, Option::kBase, {}},
      {{"--base", "", "x"}, Problem::kBadValue, 0, Option::kBase, {}},
      {{"--pointer-bytes", "1", "x"},
       Problem::kBadValue,
       0,
       Option::kPointerBytes,
       {}},
      {{"--pointer-bytes", "04", "x"},
       Problem::kBadValue,
       0,
       Option::kPointerBytes,
       {}},
  };
  for (const Case& c : kCases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += "[" + arg + "]";
    SCOPED_TRACE(trace);
    const cli::LayoutArguments parsed = cli::ParseLayoutOptions(c.args);
    EXPECT_EQ(parsed.problem, c.problem);
    EXPECT_EQ(parsed.option, c.option);
    // Operand index and layout are checked only without a problem; with one, `at` must equal that
    // column, the index of the option at fault, such as 1 for --bits after --big-endian.
    if (c.problem == Problem::kNone) {
      EXPECT_EQ(parsed.first_operand, c.first_operand);
      EXPECT_EQ(parsed.layout, c.layout);
    } else {
      EXPECT_EQ(parsed.at, c.first_operand);
    }
  }
}

class ScriptNamesTest : public testing_support::TempDirTest {};

// The first of the names that reach the same files is kept, in its place. No script file is made
// here, only the folders that paths go through. Each name gets its extension appended, so a
// trailing "." or ".." is part of the base name: sub// falls with sub/, but sub/. and sub/.. stay
// apart from sub/ and ".".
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
    EXPECT_EQ(cli::EachScriptOnce(storage::Env::Default(), c.names), c.once)
        << testing::PrintToString(c.names);
  }
}

// CheckOptionsFirst returns true, writing nothing, when no operand looks like an option; a lone
// "-", "b/-c" and "8000" do not. Only the first offender is named, so "-x" after "--base" is not
// reported, and the label passed in ends the message.
TEST(ScriptArgs, OptionsComeBeforeTheScripts) {
  struct Case {
    std::vector<std::string> operands;
    std::string err;
  };
  const Case kCases[] = {
      {{}, ""},
      {{"a", "-", "b/-c", "8000"}, ""},
      {{"a", "--base", "8000", "-x"},
       "\"--base\" reads as an option: options come before the scripts.\n"},
      {{"-x"}, "\"-x\" reads as an option: options come before the scripts.\n"},
  };
  for (const Case& c : kCases) {
    std::ostringstream err;
    EXPECT_EQ(cli::CheckOptionsFirst(c.operands, "the scripts", err),
              c.err.empty());
    EXPECT_EQ(err.str(), c.err) << testing::PrintToString(c.operands);
  }
}

TEST(ScriptArgs, AnExtensionOfAScriptsFilesIsFound) {
  struct Case {
    std::string script;
    std::optional<std::string> base;
  };
  const Case kCases[] = {
      {"ville.txt", "ville"},  {"text/ville.pure", "text/ville"},
      {"v.info", "v"},         {"v.dte", "v"},
      {"v.huf", "v"},          {"v.ptr", "v"},
      {"ville", std::nullopt}, {"ville.tbl", std::nullopt},
      {".txt", std::nullopt},  {"text.txt/ville", std::nullopt},
      {"v.txt.dte", "v.txt"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(cli::WithoutScriptExtension(c.script), c.base) << c.script;
  }
}

class InformationFileTest : public testing_support::TempDirTest {};

// Info builds each (carried word, length) pair as an eight-byte record. The lengths 4, 0, 2 reach
// 4 after one record and 6 after three, so covering 6 holds the empty one too; covering 8 meets -1
// first and holds nothing.
TEST_F(InformationFileTest, OnlyTheRecordsThatCoverAreHeld) {
  using testing_support::Bytes;
  using testing_support::Info;
  using Kind = format::Coverage::Kind;
  const Bytes kInfo = Info({{1, 4}, {2, 0}, {3, 2}, {4, -1}});
  struct Case {
    const char* name;
    std::uint64_t covered;
    Kind kind;
    std::size_t records;  // held
  };
  const Case kCases[] = {
      {"covered by two", 4, Kind::kExact, 1},
      {"covered by three", 6, Kind::kExact, 3},
      {"not covered", 8, Kind::kBadLength, 0},
      {"nothing to cover", 0, Kind::kExact, 0},
  };
  testing_support::WriteBytes("a.info", kInfo);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A stray byte, to show that the held records replace the buffer's contents instead of being
    // appended to them.
    Bytes records = {9};
    format::Coverage coverage;
    // The read succeeds even when the records do not cover; the verdict is only in coverage.kind.
    EXPECT_EQ(cli::ReadCoveringRecords(storage::Env::Default(), "a.info",
                                       c.covered, records, coverage),
              storage::ReadResult::kOk);
    EXPECT_EQ(coverage.kind, c.kind);
    EXPECT_EQ(records, Bytes(kInfo.begin(),
                             kInfo.begin() +
                                 static_cast<std::ptrdiff_t>(c.records * 8)));
  }
  // Records that another run rewrote between the count and the reading of
  // those that cover are not taken.
  testing_support::FaultEnv faults;
  // Counts openings of a.info; the second one is the reading of the covering records after they
  // were counted.
  int openings = 0;
  faults.AfterOpen([&](const fs::path& path) {
    // Byte 4 is the low byte of the first record's little-endian length, which follows its
    // four-byte carried word.
    if (path == "a.info" && ++openings == 2) {
      // In place: the length of the first record becomes 2.
      std::fstream("a.info", std::ios::binary | std::ios::in | std::ios::out)
          .seekp(4)
          .put(2);
    }
  });
  Bytes records;
  format::Coverage coverage;
  // Covering 4 was counted from the first length, 4; the reading then finds 2, which no longer
  // agrees, so the call fails and holds nothing.
  EXPECT_EQ(cli::ReadCoveringRecords(faults, "a.info", 4, records, coverage),
            storage::ReadResult::kReadError);
  EXPECT_TRUE(records.empty());
}

}  // namespace
