/*
 * Tests ipsadd from end to end. Each test writes input files into a temporary folder, runs
 * ipsadd::Run with captured output streams and a storage environment, then checks the bytes left
 * in tesk.ips, the printed message and the exit status. ApplyPatch reads a patch without using any
 * ipsadd code. ExpectLandsAt puts PATCH before tesk.ips and EOF after it, applies the result and
 * checks where the data lands, so record boundaries are checked by effect as well as by bytes.
 * ParseOffset is tested directly from a table of strings, and the message cases built in
 * message_cases.cc run through CheckMessages.
 */
#include "ipsadd/ipsadd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "tests/fault_env.h"
#include "tests/message_cases.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Makes a byte sequence that changes with position and seed, so a byte that is misplaced, doubled
// or dropped shows up in a comparison. Because 131 is odd, i * 131 alone would repeat every 256
// bytes; XOR with i >> 9 changes the sequence every 512 bytes, so a copy shifted by a multiple of
// 256 bytes no longer matches.
Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) ^ (i >> 9));
  }
  return bytes;
}

// Applies a patch to `target` as a patcher reads the published format:
// "PATCH", records (3-byte offset, 2-byte size, data; size 0 would be a
// run-length record), "EOF". Returns false for a malformed patch.
bool ApplyPatch(const Bytes& patch, Bytes& target) {
  // Eight bytes is the smallest well-formed patch: PATCH followed directly by EOF, with no
  // records.
  if (patch.size() < 8 ||
      Bytes(patch.begin(), patch.begin() + 5) != Text("PATCH")) {
    return false;
  }
  std::size_t p = 5;
  // Each record begins with a 3-byte big-endian offset, so at least three bytes must remain before
  // one can be read.
  while (p + 3 <= patch.size()) {
    const std::size_t offset = (std::size_t{patch[p]} << 16) |
                               (std::size_t{patch[p + 1]} << 8) | patch[p + 2];
    // An offset equal to the three bytes E, O, F is the end marker. The patch is well formed only
    // if nothing follows it.
    if (offset == 0x454F46) return p + 3 == patch.size();
    if (p + 5 > patch.size()) return false;
    const std::size_t size = (std::size_t{patch[p + 3]} << 8) | patch[p + 4];
    // A size of 0 is the run-length form, which this reader refuses. A record whose data would run
    // past the end of the patch is refused as well.
    if (size == 0 || p + 5 + size > patch.size()) return false;
    // Grows the target to hold the record, with zeros in any gap. Starting from an empty vector,
    // the result is exactly as long as the highest byte written.
    if (target.size() < offset + size) target.resize(offset + size);
    std::copy(patch.begin() + static_cast<std::ptrdiff_t>(p + 5),
              patch.begin() + static_cast<std::ptrdiff_t>(p + 5 + size),
              target.begin() + static_cast<std::ptrdiff_t>(offset));
    p += 5 + size;
  }
  // Running out of bytes without meeting the end marker makes the patch malformed.
  return false;
}

class IpsaddTest : public testing_support::TempDirTest {
 protected:
  // Clears both streams first, so each call's output is checked on its own. Tests pass a FaultEnv
  // in place of the default environment to count folder listings or to inject faults.
  int Run(std::vector<std::string> args,
          storage::Env& env = storage::Env::Default()) {
    out_.str("");
    err_.str("");
    return ipsadd::Run(args, out_, err_, env);
  }
  // The data as a patcher finds it after applying tesk.ips.
  static void ExpectLandsAt(std::size_t offset, const Bytes& data) {
    // This assumes tesk.ips holds only records, as ipsadd writes it when the file is missing. The
    // rom starts empty, so its size must come out as offset plus data size; for example, 3 bytes
    // at 0x10 give a rom of 0x13 bytes.
    Bytes patch = Text("PATCH");
    const Bytes ips = ReadBytes("tesk.ips");
    patch.insert(patch.end(), ips.begin(), ips.end());
    patch.insert(patch.end(), {'E', 'O', 'F'});
    Bytes rom;
    ASSERT_TRUE(ApplyPatch(patch, rom));
    ASSERT_EQ(rom.size(), offset + data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(),
                           rom.begin() + static_cast<std::ptrdiff_t>(offset)));
  }
  std::ostringstream out_, err_;
};

TEST_F(IpsaddTest, AppendsOneRecordPerRunBehindWhatTheFileHolds) {
  // The first run finds no tesk.ips and creates it with one record: offset 00 12 34, size 00 03,
  // then the three data bytes. A successful run prints nothing.
  WriteBytes("three", {0xAA, 0xBB, 0xCC});
  ASSERT_EQ(Run({"three", "1234"}), 0);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(ReadBytes("tesk.ips"),
            (Bytes{0x00, 0x12, 0x34, 0x00, 0x03, 0xAA, 0xBB, 0xCC}));

  // A second run appends behind the first record without touching it. The size 300 is written
  // big-endian as 01 2C.
  const Bytes kThreeHundred = Pattern(300, 1);
  WriteBytes("big", kThreeHundred);
  ASSERT_EQ(Run({"big", "7E0"}), 0);
  Bytes expected = {0x00, 0x12, 0x34, 0x00, 0x03, 0xAA, 0xBB,
                    0xCC, 0x00, 0x07, 0xE0, 0x01, 0x2C};
  expected.insert(expected.end(), kThreeHundred.begin(), kThreeHundred.end());
  EXPECT_EQ(ReadBytes("tesk.ips"), expected);
}

// The existing patch already ends in EOF. ipsadd still appends behind the last byte of the file,
// so the header, the old record and the marker keep their places.
TEST_F(IpsaddTest, ExistingEndMarkerStaysInPlace) {
  const Bytes kPatch = {'P',  'A',  'T',  'C',  'H', 0x00, 0x00,
                        0x10, 0x00, 0x01, 0x99, 'E', 'O',  'F'};
  WriteBytes("tesk.ips", kPatch);
  WriteBytes("one", {0x42});
  ASSERT_EQ(Run({"one", "20"}), 0);
  Bytes expected = kPatch;
  expected.insert(expected.end(), {0x00, 0x00, 0x20, 0x00, 0x01, 0x42});
  EXPECT_EQ(ReadBytes("tesk.ips"), expected);
}

// The accepted forms are leading whitespace, at most one plus sign, an optional 0x or 0X prefix
// and any number of leading zeros. Anything after the digits, a second sign or prefix, a missing
// digit and values above FFFFFF are refused. 454F45, one below the end marker, is an ordinary
// offset, while the marker itself gets kEndMarker in either letter case.
TEST(ParseOffset, AcceptsStrictHexadecimalFrom0ToFFFFFF) {
  struct Case {
    const char* text;
    ipsadd::OffsetResult result;
    std::uint32_t value;
  };
  using R = ipsadd::OffsetResult;
  const Case kCases[] = {
      {"7e0", R::kOk, 0x7E0},
      {"0x7E0", R::kOk, 0x7E0},
      {"+7E0", R::kOk, 0x7E0},
      {" 7E0", R::kOk, 0x7E0},
      {"\t\n+0X7e0", R::kOk, 0x7E0},
      {"0", R::kOk, 0},
      {"FFFFFF", R::kOk, 0xFFFFFF},
      {"00000000001", R::kOk, 1},
      {"0x0", R::kOk, 0},
      {"454F45", R::kOk, 0x454F45},
      {"7E0zz", R::kInvalid, 0},
      {"zz", R::kInvalid, 0},
      {"-1", R::kInvalid, 0},
      {"1ABCDEF", R::kInvalid, 0},
      {"80000000", R::kInvalid, 0},
      {"1000000", R::kInvalid, 0},
      {"", R::kInvalid, 0},
      {"0x", R::kInvalid, 0},
      {"+", R::kInvalid, 0},
      {"7E0 ", R::kInvalid, 0},
      {"++1", R::kInvalid, 0},
      {"0x-1", R::kInvalid, 0},
      {"00x5", R::kInvalid, 0},
      {"1 2", R::kInvalid, 0},
      {"454F46", R::kEndMarker, 0},
      {"0x454f46", R::kEndMarker, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The value starts at a value no kOk case expects, so a parse that reports success without
    // storing a value fails. Other results leave the value unchecked.
    std::uint32_t value = 0xDEAD;
    EXPECT_EQ(ipsadd::ParseOffset(c.text, &value), c.result);
    if (c.result == R::kOk) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST_F(IpsaddTest, LongDataBecomesConsecutiveRecordsThatLandInPlace) {
  struct Case {
    std::size_t size;
    std::string offset;
    std::vector<ipsadd::RecordSpan> records;
  };
  // A record holds at most 65535 bytes, and each following record starts where the one before it
  // ended. For example, 0x10 + 65535 = 0x1000F, and 200000 bytes split into 3 × 65535 = 196605
  // bytes plus 3395. In the fourth case, 0x444F47 + 0xFFFF is exactly 0x454F46.
  const Case kCases[] = {
      {65535, "10", {{0x10, 65535}}},
      {65536, "10", {{0x10, 65535}, {0x1000F, 1}}},
      {200000,
       "0",
       {{0, 65535}, {65535, 65535}, {131070, 65535}, {196605, 3395}}},
      // The second record would start at 454F46: the first ends a byte early.
      {70000, "444F47", {{0x444F47, 65534}, {0x454F45, 4466}}},
      // A record may run past FFFFFF, and the last may start there.
      {65535, "FFFFFF", {{0xFFFFFF, 65535}}},
      {65536, "FF0000", {{0xFF0000, 65535}, {0xFFFFFF, 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    // Each case starts from a missing tesk.ips, so the file holds only this case's records, which
    // is what ExpectLandsAt expects.
    fs::remove("tesk.ips");
    const Bytes data = Pattern(c.size, 7);
    WriteBytes("data", data);
    ASSERT_EQ(Run({"data", c.offset}), 0) << out_.str();
    const Bytes ips = ReadBytes("tesk.ips");
    // Walks the records by their headers, skipping each record's data. p must end exactly at the
    // end of the file, so no stray bytes are left over.
    std::size_t p = 0;
    for (const ipsadd::RecordSpan& r : c.records) {
      ASSERT_LE(p + 5, ips.size());
      EXPECT_EQ((ips[p] << 16) | (ips[p + 1] << 8) | ips[p + 2],
                static_cast<int>(r.offset));
      EXPECT_EQ((ips[p + 3] << 8) | ips[p + 4], static_cast<int>(r.size));
      p += 5 + r.size;
    }
    EXPECT_EQ(p, ips.size());
    // Every offset string in the table is plain hex without a prefix, so std::stoul with base 16
    // reads it the same way ParseOffset does.
    ExpectLandsAt(std::stoul(c.offset, nullptr, 16), data);
  }
}

TEST_F(IpsaddTest, LooksOnlyForWhatAKilledIpsaddLeaves) {
  // A killed ipsadd that was writing a missing tesk.ips whole left its
  // temporary. The next run removes it, without going through the names of
  // the folder, whose other files are not ipsadd's business.
  WriteBytes("data", {0xAA});
  // The leftover is a temporary named after tesk.ips. The other file shares only the .tesk-tmp
  // ending and must survive both runs.
  const std::string kLeftover = "tesk.ips.0-00000000.tesk-tmp";
  WriteBytes(kLeftover, {1, 2, 3});
  const Bytes kOther = {4};
  WriteBytes("other.12345-0badc0de.tesk-tmp", kOther);
  // The first pass starts with no tesk.ips and leaves one 6-byte record (a 5-byte header plus 1
  // data byte). The second pass appends another, for 12 bytes. Both passes must list the folder
  // zero times.
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing);
    testing_support::FaultEnv faults;
    EXPECT_EQ(Run({"data", "10"}, faults), 0) << out_.str();
    EXPECT_EQ(faults.folder_listings(), 0);
    EXPECT_FALSE(fs::exists(kLeftover));
    EXPECT_EQ(ReadBytes("tesk.ips").size(), missing ? 6u : 12u);
    EXPECT_EQ(ReadBytes("other.12345-0badc0de.tesk-tmp"), kOther);
  }
}

TEST_F(IpsaddTest, MessagesAndStatuses) {
  testing_support::CheckMessages(
      testing_support::IpsaddMessages(),
      [](const std::vector<std::string>& args) {
        // Each case gets fresh streams and runs in the default environment; the runner only passes
        // back the status and the text.
        std::ostringstream out, err;
        const int status = ipsadd::Run(args, out, err);
        return testing_support::RunResult{status, out.str(), err.str()};
      });
}

TEST_F(IpsaddTest, FailedWriteLeavesTheIpsFileAsItWas) {
  WriteBytes("data", Pattern(70000, 9));
  // Runs once with a tesk.ips that holds only PATCH and once with none, so both the append path
  // and the path that creates the file must roll back.
  for (bool existing : {true, false}) {
    fs::remove("tesk.ips");
    if (existing) WriteBytes("tesk.ips", {'P', 'A', 'T', 'C', 'H'});
    SCOPED_TRACE(existing);
    // The records take 70010 bytes: two headers and the data; an append
    // to a file that exists notes its old length in a journal first.
    testing_support::ExpectFullDiskChangesNothing(
        [&](storage::Env& env) {
          return Run({"data", "0"}, env);
        },
        out_, err_,
        [](std::uint64_t) {
          return "Could not write IPS file; it was left unchanged.\n";
        },
        {0, 5, 5 + 65535, 70010 - 1});
  }
}

TEST_F(IpsaddTest, DataFileCutShortWhileAppendingChangesNothing) {
  WriteBytes("tesk.ips", {'P', 'A', 'T', 'C', 'H'});
  WriteBytes("data", Pattern(70000, 9));
  const Bytes ips = ReadBytes("tesk.ips");
  testing_support::FaultEnv faults;
  // The data file shrinks to 100 bytes after ipsadd opens it. The shortfall must be reported as a
  // read failure with status 1, leave tesk.ips equal to what it was and leave no commit files
  // behind.
  testing_support::CutShortAfterOpen(faults, "data", 100);
  EXPECT_EQ(Run({"data", "0"}, faults), 1);
  EXPECT_EQ(out_.str(), "Could not read data file \"data\".\n");
  EXPECT_EQ(ReadBytes("tesk.ips"), ips);
  EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
}

TEST_F(IpsaddTest, SetIdBitsAreTakenAwayAndLinksAndSecondNamesRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has neither set-id bits nor links anyone may make";
#else
  WriteBytes("data", {1});
  WriteBytes("tesk.ips", {});
  // Mode 04755 adds the set-user-id bit. After a successful append the file must hold only 0755.
  fs::permissions("tesk.ips", fs::perms(04755));
  ASSERT_EQ(Run({"data", "0"}), 0);
  EXPECT_EQ(fs::status("tesk.ips").permissions(), fs::perms(0755));
  WriteBytes("elsewhere", {9});
  fs::remove("tesk.ips");
  // tesk.ips made a symbolic link to another file must be refused, and the target's byte must stay
  // 9.
  fs::create_symlink("elsewhere", "tesk.ips");
  EXPECT_EQ(Run({"data", "0"}), 1);
  EXPECT_EQ(out_.str(), "Could not open IPS file to add data.\n");
  EXPECT_EQ(ReadBytes("elsewhere"), Bytes{9});
  // A second name could be anyone's file: appending would write there too.
  fs::remove("tesk.ips");
  fs::create_hard_link("elsewhere", "tesk.ips");
  EXPECT_EQ(Run({"data", "0"}), 1);
  EXPECT_EQ(out_.str(), "Could not open IPS file to add data.\n");
  EXPECT_EQ(ReadBytes("elsewhere"), Bytes{9});
#endif
}

TEST_F(IpsaddTest, IpsFileThatCannotBeWrittenIsReported) {
  WriteBytes("data", {1});
  // A folder named tesk.ips cannot be opened as the IPS file. The failure is reported, and the
  // folder stays.
  fs::create_directory("tesk.ips");
  EXPECT_EQ(Run({"data", "0"}), 1);
  EXPECT_EQ(out_.str(), "Could not open IPS file to add data.\n");
  EXPECT_TRUE(fs::is_directory("tesk.ips"));
}

// Windows keeps no permission bits beyond read-only.
#if !defined(_WIN32)
TEST_F(IpsaddTest, ReplacedIpsFileKeepsItsPermissionBits) {
  WriteBytes("data", {1});
  WriteBytes("tesk.ips", {});
  const fs::perms kPerms =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  // Mode 0640 must survive the run. Masking with perms::all leaves out the set-id and sticky bits,
  // which the previous test covers.
  fs::permissions("tesk.ips", kPerms);
  ASSERT_EQ(Run({"data", "0"}), 0);
  EXPECT_EQ(fs::status("tesk.ips").permissions() & fs::perms::all, kPerms);
}
#endif

}  // namespace
