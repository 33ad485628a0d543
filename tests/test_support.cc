/*
 * Shared test helpers: a test that derives from TempDirTest runs in a fresh temporary folder, so
 * every helper here that takes a relative path works inside it. Files are written and read through
 * storage::Env::Default, and byte builders turn code units, information records and a chain-shaped
 * code into the forms the programs read. Snapshot and NoCommitLeftovers let
 * ExpectFullDiskChangesNothing run a program under a FaultEnv with growing space limits and check
 * that each failed run left the folder's files as they were.
 */
#include "tests/test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "format/bytes.h"
#include "format/info_record.h"
#include "format/tables.h"
#include "storage/commit.h"
#include "storage/env.h"
#include "storage/read_file.h"
#include "tests/fault_env.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace testing_support {

namespace fs = std::filesystem;

void TempDirTest::SetUp() {
  previous_ = fs::current_path();
  const ::testing::TestInfo* info =
      ::testing::UnitTest::GetInstance()->current_test_info();
  std::random_device random;
  std::string name = std::string(info->test_suite_name()) + "-" + info->name() +
                     "-" + std::to_string(random());
  // A '/' in a test name, as parameterized test names carry, would otherwise split the name into
  // nested folders.
  std::replace(name.begin(), name.end(), '/', '_');
  dir_ = fs::temp_directory_path() / ("tesk-" + name);
  fs::create_directories(dir_);
  fs::current_path(dir_);
}

void TempDirTest::TearDown() {
  // Leaves the folder before removing it; errors collect in ec and are ignored, so a cleanup that
  // fails never fails the test.
  fs::current_path(previous_);
  std::error_code ec;
#if defined(_WIN32)
  // The extended form reaches paths longer than 260 characters too.
  dir_ = fs::path(L"\\\\?\\" + fs::absolute(dir_).wstring());
#endif
  // Read-only files and folders made by a test must not stop the removal.
  for (auto it = fs::recursive_directory_iterator(dir_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                    ec);
  }
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir_, ec);
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  storage::Env& env = storage::Env::Default();
  std::error_code ec;
  // The old file is removed first so that CreateNew can make the path again; a fatal assertion
  // here returns from this helper only, and the test carries on.
  ASSERT_TRUE(env.Remove(path, ec)) << path << ": " << ec.message();
  std::unique_ptr<storage::File> file;
  ASSERT_TRUE(env.CreateNew(path, std::nullopt, file, ec))
      << path << ": " << ec.message();
  ASSERT_TRUE(file->Write(bytes, ec)) << path;
  ASSERT_TRUE(file->Close(ec)) << path;
}

Bytes ReadBytes(const fs::path& path) {
  Bytes bytes;
  // EXPECT rather than ASSERT: on failure the test goes on with the bytes returned.
  EXPECT_EQ(storage::ReadFile(storage::Env::Default(), path, bytes),
            storage::ReadResult::kOk)
      << "cannot read " << path;
  return bytes;
}

bool NoCommitLeftovers(const fs::path& dir) {
  // Only the folder's own entries are checked, not those of its subfolders.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(storage::kTempSuffix) != std::string::npos ||
        name.find(storage::kAsideSuffix) != std::string::npos ||
        name == storage::kJournalName) {
      return false;
    }
  }
  return true;
}

Bytes Units(std::initializer_list<std::uint16_t> units) {
  return UnitBytes(std::vector<std::uint16_t>(units));
}

Bytes UnitBytes(const std::vector<std::uint16_t>& units) {
  Bytes bytes;
  // Two bytes per unit, low byte first: 0x1F41 becomes 41 1F.
  for (std::uint16_t unit : units) format::AppendLe16(bytes, unit);
  return bytes;
}

Bytes Info(
    std::initializer_list<std::pair<std::uint32_t, std::int32_t>> records) {
  Bytes bytes;
  for (const auto& [carried, length] : records) {
    std::uint8_t record[format::kInfoRecordSize];
    format::EncodeInfoRecord({carried, length}, record);
    bytes.insert(bytes.end(), record, record + format::kInfoRecordSize);
  }
  return bytes;
}

std::vector<std::int32_t> InfoLengths(const Bytes& info) {
  std::vector<std::int32_t> lengths;
  // A trailing piece shorter than a whole record is not read.
  for (std::size_t i = 0; i + format::kInfoRecordSize <= info.size();
       i += format::kInfoRecordSize) {
    lengths.push_back(format::DecodeInfoRecord(info.data() + i).byteLength);
  }
  return lengths;
}

// Trace for n = 3, first_symbol 0x10: entries 0 to 2 are leaves 0x10, 0x11 and 0x12 with patterns
// 0, 10 and 11; then entry 3 = {1, 2} and entry 4 = {0, 3}, so the last entry is the root, its '0'
// leads to leaf 0 and its '1' to entry 3.
std::pair<Bytes, Bytes> ChainCode(std::size_t n, std::uint16_t first_symbol) {
  std::vector<format::NodeEntry> table;
  Bytes bit;
  for (std::size_t i = 0; i < n; ++i) {
    const auto symbol = static_cast<std::uint16_t>(first_symbol + i);
    table.push_back({symbol, format::kLeafMarker});
    format::AppendBitRecord(bit, symbol,
                            std::string(i, '1') + (i + 1 < n ? "0" : ""));
  }
  // From the deepest node up: each names its '0' leaf, then what is below.
  auto below = static_cast<std::uint16_t>(n - 1);
  // i runs from n - 2 down to 0, so a one-leaf code gets no inner node and its only leaf is the
  // last entry.
  for (std::size_t i = n - 1; i-- > 0;) {
    table.push_back({static_cast<std::uint16_t>(i), below});
    below = static_cast<std::uint16_t>(table.size() - 1);
  }
  return {format::EncodeNodeTable(table), bit};
}

std::vector<std::pair<std::string, Bytes>> Snapshot(const fs::path& dir) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files.emplace_back(entry.path().filename().string(),
                         ReadBytes(entry.path()));
    }
  }
  // Sorted by name, so two snapshots compare equal whatever order the directory lists its entries
  // in.
  std::sort(files.begin(), files.end());
  return files;
}

bool RunningAsRoot() {
#if defined(_WIN32)
  return false;
#else
  return geteuid() == 0;
#endif
}

std::uint64_t ExpectFullDiskChangesNothing(
    const std::function<RunResult(storage::Env& env)>& run,
    const std::function<std::string(std::uint64_t room)>& message,
    const std::vector<std::uint64_t>& rooms) {
  const auto before = Snapshot(".");
  constexpr std::size_t kMostTries = std::size_t{1} << 20;
  // With rooms, one extra run comes last with no space limit; without them the room grows by one
  // byte per run, for up to 2^20 runs.
  const std::size_t tries = rooms.empty() ? kMostTries : rooms.size() + 1;
  for (std::size_t i = 0; i < tries; ++i) {
    const bool to_spare = !rooms.empty() && i == rooms.size();
    const std::uint64_t room = rooms.empty() ? i : to_spare ? 0 : rooms[i];
    SCOPED_TRACE(to_spare ? "room to spare"
                          : std::to_string(room) + " bytes free");
    FaultEnv env;
    if (!to_spare) env.LimitSpace(room);
    const RunResult result = run(env);
    // Each given room must fail; a success there falls through to the checks below and fails the
    // test.
    if (result.status == 0 && (rooms.empty() || to_spare)) return room;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out + result.err, message(room));
    EXPECT_EQ(Snapshot("."), before);
    EXPECT_TRUE(NoCommitLeftovers("."));
    // HasFailure counts every failure of the test so far, so one from before this call also ends
    // the loop after its first run, sparing up to a million failing runs.
    if (::testing::Test::HasFailure()) return 0;
  }
  ADD_FAILURE() << "no run succeeded";
  return 0;
}

std::uint64_t ExpectFullDiskChangesNothing(
    const std::function<int(storage::Env& env)>& run,
    const std::ostringstream& out, const std::ostringstream& err,
    const std::function<std::string(std::uint64_t room)>& message,
    const std::vector<std::uint64_t>& rooms) {
  return ExpectFullDiskChangesNothing(
      [&](storage::Env& env) {
        const int status = run(env);
        return RunResult{status, out.str(), err.str()};
      },
      message, rooms);
}

}  // namespace testing_support
