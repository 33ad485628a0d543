/*
 * Tests the puremake tool end to end: a table maps hex codes to text, and each named script's .txt
 * becomes a .pure file of code units and a .info file with a record per string. Each test writes
 * its inputs into a temporary folder, calls puremake::Run through the fixture and compares the
 * files with bytes built by PuretextOf and InformationOf. The fault tests pass a FaultEnv that
 * fails, or cuts short, chosen file-system steps, and check that the run reports one message and
 * leaves the folder as it was. The last test drives ScriptWriter directly against record limits.
 */
#include "puremake/puremake.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/fault_env.h"
#include "tests/message_cases.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using format::CodeUnit;
using testing_support::Bytes;
using testing_support::ReadBytes;
using testing_support::Snapshot;
using testing_support::UnitBytes;
using testing_support::WriteBytes;
using Strings = std::vector<std::vector<CodeUnit>>;

// Letters, one pair of them with a unit of its own, a line break, codes
// that end strings, and codes that take an argument.
constexpr std::string_view kTable =
    "# a test table\n"
    "1F41=A\n"
    "1F42=B\n"
    "1F43=C\n"
    "1F20= \n"
    "0141=AB\n"
    "1F80=\xC3\xA9\n"
    "0001=\\n\n"
    "/0000=[end]\n"
    "0002=[wait]\n"
    "0110=[name]\n"
    "/0210=[ask]\n";

// Copies the characters as bytes with no encoding step, so UTF-8 in a literal reaches the file
// exactly as written.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// What puremake writes for `strings`: the units end to end, and a record
// per string numbering it from 0.
Bytes PuretextOf(const Strings& strings) {
  std::vector<CodeUnit> units;
  for (const auto& string : strings) {
    units.insert(units.end(), string.begin(), string.end());
  }
  return UnitBytes(units);
}

// Each record holds the string's index and its length in bytes, two per unit; for example {0x0141,
// 0x1F43, 0x0000} gives the record (0, 6).
Bytes InformationOf(const Strings& strings) {
  Bytes info;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const Bytes record = testing_support::Info(
        {{static_cast<std::uint32_t>(i),
          static_cast<std::int32_t>(strings[i].size() * 2)}});
    info.insert(info.end(), record.begin(), record.end());
  }
  return info;
}

class PuremakeTest : public testing_support::TempDirTest {
 protected:
  int Run(std::vector<std::string> args,
          storage::Env& env = storage::Env::Default()) {
    // Both streams are emptied, so each check sees only this call's messages and not those of an
    // earlier run in the same test.
    out_.str("");
    err_.str("");
    return puremake::Run(args, out_, err_, env);
  }
  std::ostringstream out_, err_;
};

TEST_F(PuremakeTest, WritesUnitsAndARecordPerString) {
  struct Case {
    const char* name;
    std::string_view text;
    Strings strings;
  };
  // Traces: in "ABC[end]" the pair AB matches 0141, the longer entry, before C is read. In
  // "A[end]\n\nB" the first break follows an end unit and is dropped, while the second becomes
  // 0001 at the start of the next string. {0000} after [name] is that code's argument, so it does
  // not end the string.
  const Case kCases[] = {
      {"empty text", "", {}},
      {"only a byte-order mark", "\xEF\xBB\xBF", {}},
      {"a last string without an end unit", "A", {{0x1F41}}},
      {"longest match, strings ended by end units",
       "ABC[end]\nBA[end]\n",
       {{0x0141, 0x1F43, 0x0000}, {0x1F42, 0x1F41, 0x0000}}},
      {"the line break after an end unit is layout, the next one text",
       "A[end]\n\nB[end]\n[end]",
       {{0x1F41, 0x0000}, {0x0001, 0x1F42, 0x0000}, {0x0000}}},
      {"units written by value, an argument that is no end unit",
       "{1234}[name]{0000}C{1f41}",
       {{0x1234, 0x0110, 0x0000, 0x1F43, 0x1F41}}},
      {"an end unit with an argument ends after it",
       "[ask]{0041}\nB[wait]",
       {{0x0210, 0x0041}, {0x1F42, 0x0002}}},
      {"byte-order mark, CRLF and characters of several bytes",
       "\xEF\xBB\xBF\xC3\xA9 A\r\nB[end]\r\nC",
       {{0x1F80, 0x1F20, 0x1F41, 0x0001, 0x1F42, 0x0000}, {0x1F43}}},
  };
  WriteBytes("t.tbl", Text(kTable));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteBytes("a.txt", Text(c.text));
    // The script is named without its extension: the run reads a.txt and writes a.pure and a.info
    // beside it.
    ASSERT_EQ(Run({"t.tbl", "a"}), 0) << err_.str();
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(out_.str(), "");
    // Each case overwrites a.pure and a.info, so the bytes compared are those of this case alone.
    EXPECT_EQ(ReadBytes("a.pure"), PuretextOf(c.strings));
    EXPECT_EQ(ReadBytes("a.info"), InformationOf(c.strings));
    EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
  }
}

TEST_F(PuremakeTest, MakesEveryScriptNamedAlsoTwice) {
  WriteBytes("t.tbl", Text(kTable));
  fs::create_directory("sub");
  WriteBytes("a.txt", Text("A[end]\nB[end]\n"));
  WriteBytes("sub/b.txt", Text("C"));
  // a is named three ways, and the run must still succeed with outputs equal to those of a single
  // make.
  ASSERT_EQ(Run({"t.tbl", "a", "sub/b", "a", "./a"}), 0) << err_.str();
  EXPECT_EQ(err_.str(), "");
  const Strings a = {{0x1F41, 0x0000}, {0x1F42, 0x0000}};
  EXPECT_EQ(ReadBytes("a.pure"), PuretextOf(a));
  EXPECT_EQ(ReadBytes("a.info"), InformationOf(a));
  EXPECT_EQ(ReadBytes("sub/b.pure"), PuretextOf({{0x1F43}}));
  EXPECT_EQ(ReadBytes("sub/b.info"), InformationOf({{0x1F43}}));
#if !defined(_WIN32)
  // Through a link, L/../b is another script, sub/b: both are made.
  fs::create_directory_symlink("sub/c", "L");
  // The link was made before this folder existed, so until this line it pointed nowhere.
  fs::create_directory("sub/c");
  WriteBytes("b.txt", Text("A"));
  fs::remove("sub/b.pure");
  // L/../b resolves through the link to sub/b, so both b.txt and sub/b.txt are made; sub/b.pure
  // was removed first so that its return shows it was written again.
  ASSERT_EQ(Run({"t.tbl", "b", "L/../b"}), 0) << err_.str();
  EXPECT_EQ(ReadBytes("b.pure"), PuretextOf({{0x1F41}}));
  EXPECT_EQ(ReadBytes("sub/b.pure"), PuretextOf({{0x1F43}}));
#endif
}

TEST_F(PuremakeTest, MessagesAndStatuses) {
  testing_support::CheckMessages(
      testing_support::PuremakeMessages(),
      [&](const std::vector<std::string>& args) {
        // Fresh streams for each case, and the default environment, since no faults are wanted
        // here.
        std::ostringstream out, err;
        const int status = puremake::Run(args, out, err);
        return testing_support::RunResult{status, out.str(), err.str()};
      });
}

TEST_F(PuremakeTest, OddFilesAtTheNamesAreRefusedAndNothingIsWritten) {
  struct Case {
    const char* folder;  // made where a file should be
    std::string message;
  };
  const Case kCases[] = {
      {"t.tbl", "Could not open table file t.tbl: it is not a regular file.\n"},
      {"b.txt",
       "Could not open script file b.txt: it is not a regular file.\n"},
      {"b.pure",
       "Could not open puretext file b.pure: it is not a regular file.\n"},
      {"b.info",
       "Could not open information file b.info: it is not a regular file.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.folder);
    for (const auto& entry : fs::directory_iterator(".")) {
      fs::remove_all(entry.path());
    }
    // The file of the faulty name is not written, so only the folder stands at that name.
    if (c.folder != std::string_view("t.tbl")) {
      WriteBytes("t.tbl", Text(kTable));
    }
    WriteBytes("a.txt", Text("A"));
    if (c.folder != std::string_view("b.txt")) WriteBytes("b.txt", Text("B"));
    fs::create_directory(c.folder);
    const auto before = Snapshot(".");
    // a is valid, yet nothing is written for it either: the run refuses as a whole, and the
    // snapshot must match.
    EXPECT_EQ(Run({"t.tbl", "a", "b"}), 1);
    EXPECT_EQ(err_.str(), c.message + "No script was written.\n");
    EXPECT_EQ(Snapshot("."), before);
    EXPECT_TRUE(fs::is_directory(c.folder));
  }
}

// Two scripts with outputs of an earlier run, which a failed run must leave.
class PuremakeFaultsTest : public PuremakeTest {
 protected:
  void SetUp() override {
    PuremakeTest::SetUp();
    WriteBytes("t.tbl", Text(kTable));
    WriteBytes("a.txt", Text("AB[end]\nC"));
    WriteBytes("b.txt", Text("BA"));
    WriteBytes("a.pure", {1, 2});
    WriteBytes("a.info", {3});
    WriteBytes("b.pure", {4, 5});
    WriteBytes("b.info", {6});
    // The stale outputs recorded in before_ are what every failing run in these tests must leave
    // behind.
    before_ = Snapshot(".");
  }
  void ExpectNothingChanged() {
    EXPECT_EQ(Snapshot("."), before_);
    EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
  }
  std::vector<std::pair<std::string, Bytes>> before_;
};

TEST_F(PuremakeFaultsTest, FailedRenameOfAnyOutputLeavesEveryOutput) {
  // The renames in: a.pure, a.info, b.pure, b.info.
  const char* kMessages[] = {"Could not write puretext file a.pure.\n",
                             "Could not write information file a.info.\n",
                             "Could not write puretext file b.pure.\n",
                             "Could not write information file b.info.\n"};
  // nth counts renames from 0 in the order of kMessages, so each output in turn is the one whose
  // rename fails.
  for (int nth = 0; nth < 4; ++nth) {
    SCOPED_TRACE(nth);
    testing_support::FaultEnv faults;
    faults.FailAt(testing_support::FaultPoint::kRename, nth);
    EXPECT_EQ(Run({"t.tbl", "a", "b"}, faults), 1);
    EXPECT_EQ(err_.str(),
              std::string(kMessages[nth]) + "No script was written.\n");
    ExpectNothingChanged();
  }
  // With no faults the same inputs succeed; "BA" gives B then A, since the table's only pair entry
  // begins with A.
  EXPECT_EQ(Run({"t.tbl", "a", "b"}), 0);
  EXPECT_EQ(ReadBytes("b.pure"), PuretextOf({{0x1F42, 0x1F41}}));
}

TEST_F(PuremakeFaultsTest, TemporaryThatCannotBeCreatedIsReportedWithItsCause) {
  const char* kFiles[] = {"puretext file a.pure", "information file a.info",
                          "puretext file b.pure", "information file b.info"};
  for (int nth = 0; nth < 4; ++nth) {
    SCOPED_TRACE(nth);
    testing_support::FaultEnv faults;
    faults.FailAt(testing_support::FaultPoint::kCreate, nth);
    EXPECT_EQ(Run({"t.tbl", "a", "b"}, faults), 1);
    const std::string expected = std::string("Could not open ") + kFiles[nth] +
                                 ": cannot create a temporary file in . (";
    // Only the start and the end are compared; between them stands the system's text for the
    // cause, which varies from platform to platform.
    EXPECT_EQ(err_.str().substr(0, expected.size()), expected) << err_.str();
    EXPECT_TRUE(err_.str().ends_with(").\nNo script was written.\n"));
    ExpectNothingChanged();
  }
}

TEST_F(PuremakeFaultsTest, FullDiskAtAnyByteLeavesEveryOutput) {
  // a: 3 units, 2 strings; b: 2 units, 1 string; then the commit's
  // journal, without which the first output is the one not written.
  const std::uint64_t needed = testing_support::ExpectFullDiskChangesNothing(
      [&](storage::Env& env) {
        return Run({"t.tbl", "a", "b"}, env);
      },
      out_, err_,
      [](std::uint64_t room) {
        const char* kMessages[] = {
            "Could not write puretext file a.pure.\n",
            "Could not write information file a.info.\n",
            "Could not write puretext file b.pure.\n",
            "Could not write information file b.info.\n"};
        // Running totals of bytes: a.pure is 3 units, or 6 bytes; a.info adds 2 records of 8
        // bytes, making 22; b.pure adds 4, making 26; b.info adds 8, making 34. With room for all
        // four, the journal is what fails, and the message is again for a.pure.
        const int at = room < 6    ? 0
                       : room < 22 ? 1
                       : room < 26 ? 2
                       : room < 34 ? 3
                                   : 0;
        return std::string(kMessages[at]) + "No script was written.\n";
      });
  // Room for the four outputs, 34 bytes, is not enough, because the journal needs room too.
  EXPECT_GT(needed, 6u + 16 + 4 + 8);
}

TEST_F(PuremakeFaultsTest, TextThatCannotBeReadIsReported) {
  testing_support::FaultEnv faults;
  // b.txt is cut short after it was measured.
  testing_support::CutShortAfterOpen(faults, "b.txt", 1);
  EXPECT_EQ(Run({"t.tbl", "a", "b"}, faults), 1);
  EXPECT_EQ(err_.str(),
            "Could not read script file b.txt.\nNo script was written.\n");
  // b.txt is written back as it was, so that the comparison judges only what the run wrote.
  WriteBytes("b.txt", Text("BA"));
  ExpectNothingChanged();
}

TEST(ScriptWriter, RefusesWhatAnInformationRecordCannotDescribe) {
  using Fault = puremake::ScriptWriter::Fault;
  struct Case {
    const char* name;
    puremake::RecordLimits limits;
    Strings strings;
    Fault fault;
    std::uint64_t strings_at_end;
    std::uint64_t puretext_bytes;
  };
  // With limits {4, 8}, a string of two units (4 bytes) is accepted and one of three units is
  // refused. With {4, 2}, two strings fit and a third is refused when it ends. In the long case,
  // units 1, 2 and 3 reach the puretext (6 bytes) before unit 4 fails. In the last case the third
  // string's unit is written, but its end is refused.
  const Case kCases[] = {
      {"strings as long as a record allows",
       {4, 8},
       {{1, 2}, {3}},
       Fault::kNone,
       2,
       6},
      {"a string too long",
       {4, 8},
       {{1}, {2, 3, 4}, {5}},
       Fault::kStringTooLong,
       1,
       6},
      {"as many strings as records can number",
       {4, 2},
       {{1}, {2}},
       Fault::kNone,
       2,
       4},
      {"one string more",
       {4, 2},
       {{1}, {2}, {3}, {4}},
       Fault::kTooManyStrings,
       2,
       6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes pure, info;
    puremake::ScriptWriter writer(&pure, &info, c.limits);
    for (const auto& string : c.strings) {
      for (const CodeUnit unit : string) writer.PutUnit(unit);
      writer.EndString();
    }
    EXPECT_EQ(writer.fault(), c.fault);
    EXPECT_EQ(writer.strings(), c.strings_at_end);
    // The sizes show that once a fault is set, later units are not written.
    EXPECT_EQ(pure.size(), c.puretext_bytes);
    EXPECT_EQ(info.size(), c.strings_at_end * 8);
  }
}

}  // namespace
