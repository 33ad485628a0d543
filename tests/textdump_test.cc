/*
 * Tests textdump, which prints a script's text from its puretext (.pure cut into strings by .info
 * records), its pair file (.dte) or its packed text (.huf with .ptr and the tesk.tbl and tesk.bit
 * tables), naming units through a table file. Fixed cases pin the printed form; refusals and
 * faults come from folders at file names, a FaultEnv that cuts files short, and a stream buffer
 * that fills. Round trips through puremake, pairpick, huffbuild and huffpack check that the text
 * comes back, using fixed mt19937 seeds so each random run repeats.
 */
#include "textdump/textdump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <streambuf>

#include "format/code_unit.h"
#include "format/string_printf.h"
#include "huffbuild/huffbuild.h"
#include "huffpack/huffpack.h"
#include "pairpick/pairpick.h"
#include "puremake/puremake.h"
#include "tests/fault_env.h"
#include "tests/message_cases.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using format::CodeUnit;
using testing_support::Bytes;
using testing_support::Info;
using testing_support::ReadBytes;
using testing_support::RunResult;
using testing_support::Snapshot;
using testing_support::UnitBytes;
using testing_support::Units;
using testing_support::WriteBytes;
using UnitList = std::vector<CodeUnit>;

// No text begins another: letters, a line break as text, '}' and hex
// digits beside written units, and codes that end strings or take an
// argument (one of them both).
constexpr std::string_view kPrefixFreeTable =
    "1F30=0\n"
    "1F41=A\n"
    "1F42=B\n"
    "1F46=F\n"
    "1F7D=}\n"
    "1F20= \n"
    "1F80=\xC3\xA9\n"
    "1F5C=\\\\\n"
    "0001=\\n\n"
    "/0000=[end]\n"
    "0002=[wait]\n"
    "0110=[name]\n"
    "/0210=[ask]\n"
    "/0005=[page]\\n\n";

// Texts that begin others, with every character (the line break too) an
// entry of its own, so that longest match never stops where nothing
// matches.
constexpr std::string_view kPairTable =
    "1F41=A\n"
    "1F42=B\n"
    "1F43=C\n"
    "1F20= \n"
    "0141=AB\n"
    "0241=ABC\n"
    "0142=BA\n"
    "0143=A B\n"
    "0144=\\nA\n"
    "0001=\\n\n"
    "/0000=[end]\n"
    "0110=[name]\n";

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Runs textdump in-process; the default Env is the real file layer, while a FaultEnv passed in
// injects failures.
RunResult Dump(const std::vector<std::string>& args,
               storage::Env& env = storage::Env::Default()) {
  std::ostringstream out, err;
  const int status = textdump::Run(args, out, err, env);
  return {status, out.str(), err.str()};
}

RunResult Make(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = puremake::Run(args, out, err);
  return {status, out.str(), err.str()};
}

// Records that cut `units` into strings of random lengths.
Bytes RandomRecords(std::mt19937& random, std::size_t units) {
  // Lengths are drawn from 0 to 5 units, capped by what is left, so zero-length records occur: 5
  // units may become records of 3, 0 and 2 units (6, 0 and 4 bytes), numbered 0, 1 and 2. No units
  // give no records.
  Bytes info;
  std::uint32_t number = 0;
  while (units > 0) {
    const std::size_t length = std::min<std::size_t>(units, random() % 6);
    const Bytes record =
        Info({{number++, static_cast<std::int32_t>(length * 2)}});
    info.insert(info.end(), record.begin(), record.end());
    units -= length;
  }
  return info;
}

// Mostly the table's units, now and then any value; arguments are drawn
// alike.
UnitList RandomUnits(std::mt19937& random, const std::vector<CodeUnit>& table,
                     std::size_t max_length) {
  // The length is 0 to max_length; each unit is a table entry with chance table.size() out of
  // table.size() + 2, else any 16-bit value, so with kPrefixFreeTable's 14 entries about one unit
  // in eight is arbitrary.
  UnitList units(random() % (max_length + 1));
  for (CodeUnit& unit : units) {
    const std::size_t pick = random() % (table.size() + 2);
    unit = pick < table.size() ? table[pick]
                               : static_cast<CodeUnit>(random() & 0xFFFF);
  }
  return units;
}

std::vector<CodeUnit> UnitsOf(std::string_view table) {
  std::vector<CodeUnit> units;
  std::istringstream lines{std::string(table)};
  std::string line;
  while (std::getline(lines, line)) {
    // Reads the four hex digits of each line, behind the '/' that marks an end unit; every line of
    // these tables starts with a code.
    const std::size_t at = line[0] == '/' ? 1 : 0;
    units.push_back(
        static_cast<CodeUnit>(std::stoul(line.substr(at, 4), nullptr, 16)));
  }
  return units;
}

class TextdumpTest : public testing_support::TempDirTest {};

TEST_F(TextdumpTest, WritesTheTextOfEachSource) {
  struct Case {
    const char* name;
    const char* from;  // nullptr: the default
    UnitList units;
    std::string_view text;
  };
  // In the arguments case, 0x0110 takes 0x1F41, printed by value as {1F41}; 0x0210 is an end unit
  // that takes an argument, so the line break follows its argument {0000}, not the code. In the
  // dte cases a pair unit prints its low byte's character first: 0x4241 gives A then B, and 0x2E41
  // gives A and then {1F2E}, which the table lacks.
  const Case kCases[] = {
      {"empty file", nullptr, {}, ""},
      {"named units and a line break after each end unit",
       nullptr,
       {0x1F41, 0x0000, 0x1F42, 0x0001, 0x0005, 0x1F46},
       "A[end]\nB\n[page]\n\nF"},
      {"units the table lacks, by value",
       "pure",
       {0x1F43, 0x1234, 0x4241},
       "{1F43}{1234}{4241}"},
      {"arguments by value, a string ended after its argument",
       "pure",
       {0x0110, 0x1F41, 0x0210, 0x0000, 0x1F42, 0x0110},
       "[name]{1F41}[ask]{0000}\nB[name]"},
      {"a pair unit as its two characters",
       "dte",
       {0x4241, 0x0000},
       "AB[end]\n"},
      {"named units, arguments and unnamed characters stay single",
       "dte",
       {0x1F41, 0x0002, 0x0110, 0x4241, 0x1F43, 0x2E41},
       "A[wait][name]{4241}{1F43}A{1F2E}"},
  };
  WriteBytes("t.tbl", Text(kPrefixFreeTable));
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name);
    const std::string file =
        c.from != nullptr && std::string_view(c.from) == "dte" ? "a.dte"
                                                               : "a.pure";
    // Both sources are cleared, so each case leaves only the file it writes.
    for (const char* name : {"a.pure", "a.dte"}) fs::remove(name);
    WriteBytes(file, UnitBytes(c.units));
    // A surplus record behind those that cover the file is not read.
    Bytes info = Info({{7, static_cast<std::int32_t>(c.units.size() * 2)}});
    const Bytes surplus = Info({{8, -3}});
    info.insert(info.end(), surplus.begin(), surplus.end());
    WriteBytes("a.info", info);
    std::vector<std::string> args = {"t.tbl", "a"};
    if (c.from != nullptr) args.insert(args.begin(), {"--from", c.from});
    const auto before = Snapshot(".");
    const RunResult outcome = Dump(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, c.text);
    // Dumping writes only to standard output: the folder's files are unchanged.
    EXPECT_EQ(Snapshot("."), before);
  }
}

TEST_F(TextdumpTest, MessagesAndStatuses) {
  testing_support::CheckMessages(
      testing_support::TextdumpMessages(),
      [](const std::vector<std::string>& args) { return Dump(args); });
}

TEST_F(TextdumpTest, OddFilesAtTheNamesAreRefused) {
  struct Case {
    const char* folder;
    const char* source;
    std::string message;
  };
  const Case kCases[] = {
      {"t.tbl", "pure",
       "Could not open table file t.tbl: it is not a regular file.\n"},
      {"a.pure", "pure",
       "Could not open puretext file a.pure: it is not a regular file.\n"},
      {"a.info", "pure",
       "Could not open information file a.info: it is not a regular file.\n"},
      {"tesk.tbl", "huf",
       "Could not open table file tesk.tbl: it is not a regular file.\n"},
      {"tesk.bit", "huf",
       "Could not open table file tesk.bit: it is not a regular file.\n"},
      {"a.huf", "huf",
       "Could not open packed text file a.huf: it is not a regular file.\n"},
      {"a.ptr", "huf",
       "Could not open pointer file a.ptr: it is not a regular file.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.folder);
    // Empties the folder, since the previous case left a folder at another name.
    for (const auto& entry : fs::directory_iterator(".")) {
      fs::remove_all(entry.path());
    }
    for (const auto& [name, bytes] :
         {std::pair<std::string, Bytes>{"t.tbl", Text(kPrefixFreeTable)},
          {"a.pure", Units({0x1F41})},
          {"a.info", Info({{0, 2}})},
          {"tesk.tbl", testing_support::SmallNodeTable()},
          {"tesk.bit", testing_support::SmallBitPatternTable()},
          {"a.huf", {0xB0}},
          {"a.ptr", {0, 0, 0, 0}}}) {
      // Every file is written except the one under test, whose name becomes a folder.
      if (name != c.folder) WriteBytes(name, bytes);
    }
    fs::create_directory(c.folder);
    // The huf cases show that this source also opens tesk.tbl, tesk.bit, a.huf and a.ptr.
    const RunResult outcome = Dump({"--from", c.source, "t.tbl", "a"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.message);
  }
}

TEST_F(TextdumpTest, FilesThatCannotBeReadAreReported) {
  struct Case {
    const char* file;  // cut short right after it was measured
    std::string message;
  };
  const Case kCases[] = {
      {"a.pure", "Could not read puretext file a.pure.\n"},
      {"a.info", "Could not read information file a.info.\n"},
      {"t.tbl", "Could not read table file t.tbl.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.file);
    WriteBytes("t.tbl", Text(kPrefixFreeTable));
    WriteBytes("a.pure", Units({0x1F41, 0x1F42, 0x1F41, 0x1F42, 0x1F41}));
    // Two records of 2 and 3 units cover all 10 bytes of a.pure, so the file contents alone give
    // no reason to refuse.
    WriteBytes("a.info", Info({{0, 4}, {1, 6}}));
    testing_support::FaultEnv faults;
    testing_support::CutShortAfterOpen(faults, c.file, 2);
    const RunResult outcome = Dump({"t.tbl", "a"}, faults);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.message);
  }
}

// Takes `room` characters, then fails every write, as a full disk or a
// closed pipe at standard output does.
class FullBuffer : public std::streambuf {
 public:
  explicit FullBuffer(std::size_t room) : room_(room) {}

 protected:
  // No put area is ever set, so each character written reaches overflow, which accepts room_ of
  // them and then reports failure; not_eof keeps a successful return distinct from eof.
  int_type overflow(int_type c) override {
    if (room_ == 0) return traits_type::eof();
    --room_;
    return traits_type::not_eof(c);
  }

 private:
  std::size_t room_;
};

TEST_F(TextdumpTest, TextThatCannotBeWrittenIsReported) {
  WriteBytes("t.tbl", Text(kPrefixFreeTable));
  const UnitList units(100, 0x1F41);
  WriteBytes("a.pure", UnitBytes(units));
  WriteBytes("a.info", Info({{0, 200}}));
  // The script prints 100 A's and no line break, having no end unit, so a room of 100 characters
  // is just enough and 99 is one short; 0 and 5 fail at once or partway through.
  for (const std::size_t room : {0, 5, 99, 100}) {
    SCOPED_TRACE(testing::Message() << room << " characters");
    FullBuffer buffer(room);
    std::ostream out(&buffer);
    std::ostringstream err;
    const int status = textdump::Run({"t.tbl", "a"}, out, err);
    EXPECT_EQ(status, room < 100 ? 1 : 0);
    EXPECT_EQ(err.str(), room < 100
                             ? "Could not write the text to standard output.\n"
                             : "");
  }
}

// Texts in the form textdump writes, at the edges of that form.
TEST_F(TextdumpTest, TextsInTheDumpedFormComeBackThroughBothPrograms) {
  struct Case {
    std::string_view table;
    std::string_view text;
  };
  // Edge cases: empty text, an end alone, line breaks after ends, a '}' right after a written
  // unit, é as two UTF-8 bytes, a backslash written as \\, an argument that is itself a named
  // code, and an [ask] with no argument; the kPairTable cases need longest match to choose among
  // texts that begin others.
  const Case kCases[] = {
      {kPrefixFreeTable, ""},
      {kPrefixFreeTable, "[end]\n"},
      {kPrefixFreeTable, "A[end]\n\nB[end]\n\n\n"},
      {kPrefixFreeTable, "[page]\n\n[page]\n\nA"},
      {kPrefixFreeTable, "[name]{0000}[ask]{1F41}\n[ask]{0000}\n[name]"},
      {kPrefixFreeTable, "[ask]"},
      {kPrefixFreeTable, "{1F43}}{0041}0F{FFFF}\xC3\xA9\\A"},
      {kPrefixFreeTable, "[name]{0110}[name]{0000}[wait][end]\n"},
      {kPairTable, "ABCA[end]\nBA \nA"},
      {kPairTable, "A B\nA[end]\n\nAB[name]{0141}C"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
    WriteBytes("t.tbl", Text(c.table));
    WriteBytes("a.txt", Text(c.text));
    const RunResult made = Make({"t.tbl", "a"});
    ASSERT_EQ(made.status, 0) << made.err;
    const RunResult dumped = Dump({"t.tbl", "a"});
    EXPECT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(dumped.out, c.text);
  }
}

// Writes a puretext of `units`, with records that cut it anywhere, and
// dumps it.
std::string DumpUnits(const UnitList& units, std::mt19937& random) {
  WriteBytes("x.pure", UnitBytes(units));
  WriteBytes("x.info", RandomRecords(random, units.size()));
  const RunResult dumped = Dump({"t.tbl", "x"});
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  return dumped.out;
}

// Makes script `name` from `text`; returns its puretext.
Bytes MakeFromText(const std::string& name, const std::string& text) {
  WriteBytes(name + ".txt", Text(text));
  const RunResult made = Make({"t.tbl", name});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "");
  return ReadBytes(name + ".pure");
}

TEST_F(TextdumpTest, PuretextMadeFromItsTextIsTheSameWhenNoTextBeginsAnother) {
  WriteBytes("t.tbl", Text(kPrefixFreeTable));
  const std::vector<CodeUnit> table = UnitsOf(kPrefixFreeTable);
  // A fixed seed, so the 60 rounds are the same on every run.
  std::mt19937 random(20251211);
  for (int round = 0; round < 60; ++round) {
    const UnitList units = RandomUnits(random, table, 40);
    const std::string text = DumpUnits(units, random);
    SCOPED_TRACE(testing::Message() << "text \"" << text << "\"");
    // puremake(textdump(x)) == x, with markers too
    ASSERT_EQ(MakeFromText("y", text), UnitBytes(units));
    // --numbers adds a {#n} marker for each string, which puremake reads without changing the
    // units.
    const RunResult marked = Dump({"--numbers", "t.tbl", "x"});
    EXPECT_EQ(marked.status, 0) << marked.err;
    ASSERT_EQ(MakeFromText("y", marked.out), UnitBytes(units));
    // textdump(puremake(t)) == t, for t in the form textdump writes
    const RunResult again = Dump({"t.tbl", "y"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, text);
  }
}

TEST_F(TextdumpTest, PuretextMadeFromItsTextDumpsTheSameWhenTextsBeginOthers) {
  WriteBytes("t.tbl", Text(kPairTable));
  const std::vector<CodeUnit> table = UnitsOf(kPairTable);
  std::mt19937 random(7);
  bool shorter = false;
  for (int round = 0; round < 60; ++round) {
    const UnitList units = RandomUnits(random, table, 40);
    const std::string text = DumpUnits(units, random);
    SCOPED_TRACE(testing::Message() << "text \"" << text << "\"");
    const Bytes made = MakeFromText("y", text);
    // A made puretext shorter than the random units means longest match took a pair entry, such as
    // AB, for two units.
    shorter = shorter || made.size() < units.size() * 2;
    // textdump(puremake(textdump(x))) == textdump(x)
    const RunResult again = Dump({"t.tbl", "y"});
    EXPECT_EQ(again.status, 0) << again.err;
    // Only the dumped text is compared: the units may differ, but they print the same.
    EXPECT_EQ(again.out, text);
  }
  // Longest match found a shorter encoding now and then.
  EXPECT_TRUE(shorter);
}

// A table like the example's: characters 0x20 to 0x7E but '[', ']' and
// '{', and control codes whose high byte is below 0x20.
std::string ExampleLikeTable() {
  std::string table =
      "/0000=[end]\n0001=\\n\n0002=[wait]\n0010=[name]\n0110=[item]\n";
  // Each code from 0x20 to 0x7E becomes an entry, so 0x41 gives 1F41=A; the backslash is written
  // escaped as \\.
  for (int code = 0x20; code < 0x7F; ++code) {
    if (code == '[' || code == ']' || code == '{') continue;
    table += format::StringPrintf("1F%02X=", code);
    table += code == '\\' ? std::string("\\\\") : std::string(1, char(code));
    table += "\n";
  }
  return table;
}

// The whole road: text, puremake, pairpick, then the dte file dumps back to
// the text, and so does the packed text that huffbuild's tables and
// huffpack make of it, in every layout.
TEST_F(TextdumpTest, TextComesBackAlongTheWholeRoad) {
  WriteBytes("t.tbl", Text(ExampleLikeTable()));
  std::mt19937 random(20251212);
  // Codes the table names as control codes; those for which TakesArgument holds are followed by a
  // random argument.
  const CodeUnit kCodes[] = {0x0000, 0x0001, 0x0002, 0x0010, 0x0110};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Two scripts, so that the pairs chosen are those of both.
    std::vector<std::string> texts;
    for (const char* script : {"a", "b"}) {
      UnitList units;
      const std::size_t length = random() % 400;
      while (units.size() < length) {
        // About 70% of units are the nine characters of "etaoin sr", 15% any character code from
        // 0x1F20 to 0x1F7E (the bracket and brace codes included, which print by value) and 15% a
        // control code.
        const unsigned pick = random() % 100;
        if (pick < 70) {
          // Mostly a few letters, so that pairs repeat.
          units.push_back(
              static_cast<CodeUnit>(0x1F00 | "etaoin sr"[pick % 9]));
        } else if (pick < 85) {
          units.push_back(static_cast<CodeUnit>(0x1F20 + random() % 0x5F));
        } else {
          const CodeUnit code = kCodes[random() % std::size(kCodes)];
          units.push_back(code);
          if (format::TakesArgument(code)) {
            units.push_back(static_cast<CodeUnit>(random() & 0xFFFF));
          }
        }
      }
      texts.push_back(DumpUnits(units, random));
      MakeFromText(script, texts.back());
    }
    std::ostringstream out, err;
    ASSERT_EQ(pairpick::Run({"a", "b"}, out, err), 0) << err.str();
    // Pairs must pay off: the two dte files together are smaller than the two puretexts together.
    EXPECT_LT(fs::file_size("a.dte") + fs::file_size("b.dte"),
              fs::file_size("a.pure") + fs::file_size("b.pure"));
    ASSERT_EQ(huffbuild::Run({"a", "b"}, out, err), 0) << out.str();
    const std::vector<std::vector<std::string>> kLayouts = {
        {},
        {"--bit-order", "lsb"},
        {"--align", "bit", "--base", "1F4000"},
        {"--bit-order", "lsb", "--align", "bit", "--pointer-bytes", "3",
         "--big-endian"},
        {"--pointer-bytes", "2", "--big-endian", "--base", "10"}};
    // The layout is the round number modulo five: across 12 rounds, layouts 0 and 1 run three
    // times and the rest twice. The same flags go to huffpack and to the huf dump.
    const std::vector<std::string>& layout = kLayouts[round % kLayouts.size()];
    std::vector<std::string> pack = layout;
    pack.insert(pack.end(), {"a", "b"});
    ASSERT_EQ(huffpack::Run(pack, out, err), 0) << err.str();
    for (const auto& [script, text] :
         {std::pair{"a", texts[0]}, std::pair{"b", texts[1]}}) {
      const RunResult dumped = Dump({"--from", "dte", "t.tbl", script});
      EXPECT_EQ(dumped.status, 0) << dumped.err;
      EXPECT_EQ(dumped.out, text) << script;
      std::vector<std::string> args = {"--from", "huf"};
      args.insert(args.end(), layout.begin(), layout.end());
      args.insert(args.end(), {"t.tbl", script});
      const RunResult unpacked = Dump(args);
      EXPECT_EQ(unpacked.status, 0) << unpacked.err;
      EXPECT_EQ(unpacked.out, text) << script;
      // With --numbers, both sources give the text with a marker for each
      // string, and that text makes the same puretext again.
      const RunResult marked =
          Dump({"--from", "dte", "--numbers", "t.tbl", script});
      EXPECT_EQ(marked.status, 0) << marked.err;
      args.insert(args.begin(), "--numbers");
      EXPECT_EQ(Dump(args).out, marked.out);
      const std::regex marker(R"(\{#[0-9]+\})");
      EXPECT_EQ(std::regex_replace(marked.out, marker, ""), text);
      // One marker per string: the count of markers equals the size of the .info divided by 8.
      EXPECT_EQ(std::distance(std::sregex_iterator(marked.out.begin(),
                                                   marked.out.end(), marker),
                              std::sregex_iterator()),
                static_cast<std::ptrdiff_t>(
                    ReadBytes(std::string(script) + ".info").size() / 8));
      // The marked text makes the script's own puretext again, byte for byte.
      EXPECT_EQ(MakeFromText("m", marked.out),
                ReadBytes(std::string(script) + ".pure"));
    }
  }
}

// The codes that would make a pair unit read back as something else: a
// second character code of 0x1F makes a text character, a first code of 0x10
// an argument-taking code. pairpick leaves such pairs out, and the dte file
// dumps back; two codes that spell a control code only the table names (no
// puretext holds it) still make that code.
TEST_F(TextdumpTest, PairsOfUnsafeCodesAreLeftOutAndDumpBack) {
  struct Case {
    const char* name;
    std::string table;
    std::string text;
    bool paired;
  };
  const std::string kLetters = "1F41=A\n1F42=B\n/0000=[end]\n";
  // In the first case A then ~ would pair as 0x1F41 (low byte first), which reads back as A alone;
  // in the third, A and B would pair as 0x4241, which the text uses as [x]. In the last case the
  // text holds no [x], so the pair is made and dumps as [x].
  const Case kCases[] = {
      {"second code 1F", kLetters + "1F1F=~\n", "A~[end]\n", false},
      {"first code 10", kLetters + "1F10=~\n", "~A[end]\n", false},
      {"codes that spell a control code the text holds",
       kLetters + "4241=[x]\n", "AB[x][end]\n", false},
      {"codes that spell a control code only the table names",
       kLetters + "4241=[x]\n", "AB[end]\n", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteBytes("t.tbl", Text(c.table));
    const Bytes pure = MakeFromText("a", c.text);
    std::ostringstream out, err;
    ASSERT_EQ(pairpick::Run({"a"}, out, err), 0) << err.str();
    // A pair replaces two 2-byte units with one, so the dte file is 2 bytes shorter exactly when
    // one pair was made.
    EXPECT_EQ(fs::file_size("a.dte"), pure.size() - (c.paired ? 2 : 0));
    const RunResult dumped = Dump({"--from", "dte", "t.tbl", "a"});
    EXPECT_EQ(dumped.status, 0) << dumped.err;
    // A dte file that dumps unchanged means no pair was made; in the paired case AB dumps as [x].
    EXPECT_EQ(dumped.out == c.text, !c.paired) << dumped.out;
  }
}

}  // namespace
