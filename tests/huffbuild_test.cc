/*
 * Tests the huffbuild program: the census of units in dte files, the node table it builds from
 * them, the bit patterns read from that table, and Run writing tesk.tbl and tesk.bit. The tests
 * also cover Run's messages, exit statuses and behavior when opens, reads, writes or renames fail.
 * Reference helpers recompute results on their own: Decode follows a pattern through the table,
 * OptimalCost gives the best possible code cost, and TableBySortingAgain rebuilds the node table
 * by a plain re-sort after every merge. The Run tests work in a temporary directory and compare
 * file snapshots before and after a failed run.
 */
#include "huffbuild/huffbuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <queue>
#include <random>
#include <set>
#include <sstream>

#include "format/bytes.h"
#include "tests/fault_env.h"
#include "tests/message_cases.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using huffbuild::NodeEntry;
using huffbuild::SymbolNode;
using testing_support::Bytes;
using testing_support::ReadBytes;
using testing_support::Snapshot;
using testing_support::UnitBytes;
using testing_support::Units;
using testing_support::WriteBytes;

// From the census tests this is 1452 leaves, so a node table has 2903 four-byte entries (11612
// bytes) and the bit table has 1452 records of 102 bytes (148104 bytes).
constexpr std::size_t kLeaves = format::kCodeTableSize;

// Symbols are 0x4000 + i and second is 0xFFFF, the leaf mark, with depth 0.
std::vector<SymbolNode> Leaves(const std::vector<std::int64_t>& counts) {
  std::vector<SymbolNode> leaves;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    leaves.push_back(
        {static_cast<std::uint16_t>(0x4000 + i), 0xFFFF, 0, counts[i]});
  }
  return leaves;
}

// Follows a pattern from the root ('0' = first, '1' = second) and returns
// the entry it ends on, or -1 if it leaves the tree or stops short of a leaf.
int Decode(const std::vector<NodeEntry>& table, const std::string& pattern) {
  // The root is the last entry. In the table for counts 8, 4, 2, 1 the root {5, 0} takes pattern
  // "1" to entry 0.
  std::size_t node = table.size() - 1;
  for (char bit : pattern) {
    if (table[node].second == huffbuild::kLeafMarker) return -1;
    node = bit == '0' ? table[node].first : table[node].second;
    if (node >= table.size()) return -1;
  }
  return table[node].second == huffbuild::kLeafMarker ? static_cast<int>(node)
                                                      : -1;
}

// The cost (sum of count x length) of an optimal prefix code, by the
// textbook priority-queue construction.
std::int64_t OptimalCost(const std::vector<std::int64_t>& counts) {
  std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>>
      queue(counts.begin(), counts.end());
  std::int64_t cost = 0;
  while (queue.size() > 1) {
    const std::int64_t a = queue.top();
    queue.pop();
    const std::int64_t b = queue.top();
    queue.pop();
    cost += a + b;
    queue.push(a + b);
  }
  return cost;
}

// Checks the properties every code the program builds must have.
void ExpectSoundCode(const std::vector<NodeEntry>& table,
                     const std::vector<std::int64_t>& counts) {
  const std::size_t n = counts.size();
  // A full binary tree with n leaves has n - 1 inner nodes, 2n - 1 in all.
  ASSERT_EQ(table.size(), 2 * n - 1);
  const std::vector<std::string> patterns = huffbuild::BitPatterns(table, n);
  std::size_t longest = 0;
  std::int64_t cost = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_FALSE(patterns[i].empty());
    EXPECT_EQ(Decode(table, patterns[i]), static_cast<int>(i));
    longest = std::max(longest, patterns[i].size());
    cost += counts[i] * static_cast<std::int64_t>(patterns[i].size());
  }
  // This keeps 1 << (longest - length) within 64 bits for the Kraft sum below.
  ASSERT_LT(longest, 63u);
  // Kraft sum exactly 1: the sum of 2^(longest - length) is 2^longest.
  std::uint64_t kraft = 0;
  for (const std::string& p : patterns)
    kraft += std::uint64_t{1} << (longest - p.size());
  EXPECT_EQ(kraft, std::uint64_t{1} << longest);
  // Prefix-free: in sorted order a prefix would stand right before.
  std::vector<std::string> sorted = patterns;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // rfind(x, 0) == 0 means the pattern starts with x, which would make x a prefix of it.
    EXPECT_NE(sorted[i].rfind(sorted[i - 1], 0), 0u) << sorted[i - 1];
  }
  EXPECT_EQ(cost, OptimalCost(counts));
}

TEST(Census, CountsUnitsInOrderOfFirstAppearanceThenFillers) {
  huffbuild::Census census;
  // This gives the units 0x1F41, 0x0100 and 0x1F41. The second file gives 0x0026, 0x0100 and
  // 0x1F42. So 0x1F41 and 0x0100 are counted twice and there are four distinct units.
  const Bytes first = {0x41, 0x1F, 0x00, 0x01, 0x41, 0x1F};
  const Bytes second = {0x26, 0x00, 0x00, 0x01, 0x42, 0x1F};
  census.CountUnits(first.data(), first.size());
  census.CountUnits(second.data(), second.size());
  EXPECT_EQ(census.distinct(), 4);
  const std::vector<SymbolNode> nodes = census.CompletedNodes();
  ASSERT_EQ(nodes.size(), kLeaves);
  const std::uint16_t kSymbols[] = {0x1F41, 0x0100, 0x0026, 0x1F42};
  const std::int64_t kCounts[] = {2, 2, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(nodes[i].first, kSymbols[i]);
    EXPECT_EQ(nodes[i].count, kCounts[i]);
    EXPECT_EQ(nodes[i].second, 0xFFFF);
  }
  // Fillers pass over 38 (0x0026), which the dte file holds.
  EXPECT_EQ(nodes[4].first, 39);
  EXPECT_EQ(nodes[4].count, 0);
  // 1448 fillers from 39, passing over 256 (0x0100) as well.
  EXPECT_EQ(nodes.back().first, 39 + 1448);
}

// 1451 distinct even units from 38 leave room for exactly one filler, the first odd number 39. One
// more distinct unit fills the table with no filler at all.
TEST(Census, FullCensusGetsNoFillerAndFillersNeverRepeatAUnit) {
  std::vector<std::uint16_t> units;
  for (int i = 0; i < 1451; ++i)
    units.push_back(static_cast<std::uint16_t>(38 + 2 * i));
  huffbuild::Census census;
  Bytes bytes = UnitBytes(units);
  census.CountUnits(bytes.data(), bytes.size());
  std::vector<SymbolNode> nodes = census.CompletedNodes();
  ASSERT_EQ(nodes.size(), kLeaves);
  EXPECT_EQ(nodes.back().first, 39);
  std::set<std::uint16_t> symbols;
  for (const SymbolNode& node : nodes) symbols.insert(node.first);
  EXPECT_EQ(symbols.size(), kLeaves);

  const Bytes one_more = Units({0x7777});
  census.CountUnits(one_more.data(), one_more.size());
  nodes = census.CompletedNodes();
  ASSERT_EQ(nodes.size(), kLeaves);
  EXPECT_EQ(nodes.back().first, 0x7777);
}

TEST(NodeTable, MergesTheTwoNodesThatSortLast) {
  // A, B, C, D with counts 8, 4, 2, 1: codes A 1, B 01, C 001, D 000.
  const std::vector<NodeEntry> table =
      huffbuild::BuildNodeTable(Leaves({8, 4, 2, 1}));
  // Leaves come first in census order, and each merge entry lists the later-sorting node first:
  // {3, 2} joins D and C.
  const std::vector<NodeEntry> kExpected = {{0x4000, 0xFFFF},
                                            {0x4001, 0xFFFF},
                                            {0x4002, 0xFFFF},
                                            {0x4003, 0xFFFF},
                                            {3, 2},
                                            {4, 1},
                                            {5, 0}};
  EXPECT_EQ(table, kExpected);
  EXPECT_EQ(huffbuild::BitPatterns(table, 4),
            (std::vector<std::string>{"1", "01", "001", "000"}));
}

TEST(NodeTable, TiesResolvedReproducibly) {
  // A leaf and a merged node of equal count: the leaf is taken first.
  EXPECT_EQ(huffbuild::BuildNodeTable(Leaves({2, 1, 1}))[4], (NodeEntry{0, 3}));
  // Equal nodes keep their order in the working array: 0,1,2,3 of count 1
  // merge as {3,2}, then {1,0}, and the second merged node sorts behind the
  // first.
  const std::vector<NodeEntry> table =
      huffbuild::BuildNodeTable(Leaves({1, 1, 1, 1}));
  EXPECT_EQ(std::vector<NodeEntry>(table.begin() + 4, table.end()),
            (std::vector<NodeEntry>{{3, 2}, {1, 0}, {5, 4}}));
}

// Fillers have count 0 and sit at the end of the leaves, so the first fillers - 1 merges must take
// only fillers or nodes made from them. Both have indexes at or above kLeaves - fillers.
TEST(NodeTable, FillersFormTheirOwnSubtreeFirst) {
  for (std::size_t fillers : {8u, 5u}) {
    SCOPED_TRACE(fillers);
    std::vector<std::int64_t> counts(kLeaves - fillers);
    for (std::size_t i = 0; i < counts.size(); ++i)
      counts[i] = 1 + static_cast<std::int64_t>(i % 7);
    counts.resize(kLeaves, 0);
    const std::vector<NodeEntry> table =
        huffbuild::BuildNodeTable(Leaves(counts));
    // The first merges join fillers only.
    for (std::size_t m = 0; m < fillers - 1; ++m) {
      const NodeEntry& merge = table[kLeaves + m];
      for (std::uint16_t child : {merge.first, merge.second}) {
        EXPECT_TRUE(child >= kLeaves - fillers) << "merge " << m;
      }
    }
    const std::vector<std::string> patterns =
        huffbuild::BitPatterns(table, kLeaves);
    std::set<std::size_t> lengths;
    for (std::size_t i = kLeaves - fillers; i < kLeaves; ++i)
      lengths.insert(patterns[i].size());
    if (fillers == 8) {
      EXPECT_EQ(lengths.size(), 1u);  // a full subtree of height 3
    }
    ExpectSoundCode(table, counts);
  }
}

TEST(NodeTable, RandomCountsGiveAnOptimalPrefixFreeCode) {
  std::mt19937_64 random(1452);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    // Rounds 0 to 4 use 2 to 6 leaves, and the rest use a full table. The shapes give spread
    // counts, counts of 1 to 3 full of ties, and widely skewed counts, with zero counts possible
    // in the first and last shapes.
    const std::size_t n =
        round < 5 ? 2 + static_cast<std::size_t>(round) : kLeaves;
    std::vector<std::int64_t> counts(n);
    const int shape = round % 3;
    for (auto& c : counts) {
      const std::uint64_t r = random();
      c = shape == 0   ? static_cast<std::int64_t>(r % 1000)
          : shape == 1 ? static_cast<std::int64_t>(1 + r % 3)
                       : static_cast<std::int64_t>(
                             (r % 1000000) * (r % 1000000) / 1000 % 5000000);
    }
    ExpectSoundCode(huffbuild::BuildNodeTable(Leaves(counts)), counts);
  }
}

// The node table as the working array gives it when each merged node is put
// at its end and the whole array sorted again, stably.
std::vector<NodeEntry> TableBySortingAgain(
    const std::vector<SymbolNode>& leaves) {
  struct Working {
    std::int64_t count;
    std::int32_t depth;
    std::size_t index;
  };
  // Higher counts sort first, and at equal counts the deeper node does. The stable sort keeps
  // array order within ties, so the two last entries are the cheapest and are merged with the last
  // one as the first child.
  const auto sorts_before = [](const Working& a, const Working& b) {
    return a.count > b.count || (a.count == b.count && a.depth > b.depth);
  };
  std::vector<NodeEntry> table;
  std::vector<Working> working;
  for (const SymbolNode& leaf : leaves) {
    working.push_back({leaf.count, leaf.depth, table.size()});
    table.push_back({leaf.first, leaf.second});
  }
  std::stable_sort(working.begin(), working.end(), sorts_before);
  while (working.size() > 1) {
    const Working last = working.back();
    working.pop_back();
    const Working before_last = working.back();
    working.pop_back();
    table.push_back({static_cast<std::uint16_t>(last.index),
                     static_cast<std::uint16_t>(before_last.index)});
    // A merged node's depth is one more than its deeper child's, which is how later ties are
    // broken.
    working.push_back({last.count + before_last.count,
                       std::max(last.depth, before_last.depth) + 1,
                       table.size() - 1});
    std::stable_sort(working.begin(), working.end(), sorts_before);
  }
  return table;
}

TEST(NodeTable, SameTableAsSortingTheWorkingArrayAfterEveryMerge) {
  // Ties everywhere: few distinct counts, runs of fillers, leaves that
  // come with depths of their own.
  std::mt19937_64 random(38);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const std::size_t n =
        round < 10 ? 2 + static_cast<std::size_t>(round) : 20 + random() % 300;
    const std::uint64_t spread = 1 + static_cast<std::uint64_t>(round % 5);
    std::vector<SymbolNode> leaves = Leaves(std::vector<std::int64_t>(n));
    for (SymbolNode& leaf : leaves) {
      leaf.count =
          random() % 3 == 0 ? 0 : static_cast<std::int64_t>(random() % spread);
      // In every fourth round leaves carry depths of 0 to 2, so depth alone can decide ties
      // between leaves.
      if (round % 4 == 3) leaf.depth = static_cast<std::int32_t>(random() % 3);
    }
    EXPECT_EQ(huffbuild::BuildNodeTable(leaves), TableBySortingAgain(leaves));
  }
}

class HuffbuildTest : public testing_support::TempDirTest {
 protected:
  // Clears both streams so each expectation sees only this run's output. env lets a test inject
  // faults.
  int Run(std::vector<std::string> args,
          storage::Env& env = storage::Env::Default()) {
    out_.str("");
    err_.str("");
    return huffbuild::Run(args, out_, err_, env);
  }
  static std::vector<std::uint16_t> BitSymbols() {
    const Bytes bit = ReadBytes("tesk.bit");
    std::vector<std::uint16_t> symbols;
    // Reads the 2-byte little-endian symbol at the start of each record of tesk.bit.
    for (std::size_t i = 0; i + 1 < bit.size();
         i += huffbuild::kBitRecordSize) {
      symbols.push_back(format::ReadLe16(bit.data() + i));
    }
    return symbols;
  }
  std::ostringstream out_, err_;
};

// This is what Run prints once it starts building. The counts in the tests expect it on success
// and on a failed write.
const std::string kProgress =
    "Building Bit Pattern Table, please be patient...\n" + std::string(29, '.');

TEST_F(HuffbuildTest, WritesBothTablesAndReportsTheLongestPattern) {
  // The run over a, b, a counts 0x1F41 six times, 0x0100 three times and 0x1F42 once. 38 is
  // unused, so fillers start at 38.
  WriteBytes("a.dte", {0x41, 0x1F, 0x00, 0x01, 0x41, 0x1F, 0x41, 0x1F});
  WriteBytes("b.dte", {0x00, 0x01, 0x42, 0x1F});
  ASSERT_EQ(Run({"a", "b", "a"}), 0);
  EXPECT_EQ(err_.str(), "");

  const Bytes tbl = ReadBytes("tesk.tbl");
  const Bytes bit = ReadBytes("tesk.bit");
  ASSERT_EQ(tbl.size(), 11612u);
  ASSERT_EQ(bit.size(), 148104u);
  std::vector<NodeEntry> table;
  for (std::size_t i = 0; i < tbl.size(); i += 4) {
    table.push_back({format::ReadLe16(tbl.data() + i),
                     format::ReadLe16(tbl.data() + i + 2)});
  }
  // Symbols in census order, low byte first; a script named twice counts
  // twice; fillers from 38 on.
  const std::vector<std::uint16_t> symbols = BitSymbols();
  EXPECT_EQ(std::vector<std::uint16_t>(symbols.begin(), symbols.begin() + 4),
            (std::vector<std::uint16_t>{0x1F41, 0x0100, 0x1F42, 38}));
  // Record 1 begins at byte 102, and its symbol 0x0100 is stored low byte first.
  EXPECT_EQ(bit[102], 0x00);
  EXPECT_EQ(bit[103], 0x01);

  std::size_t longest = 0;
  for (std::size_t leaf = 0; leaf < kLeaves; ++leaf) {
    // Each record is a 2-byte symbol and a 100-byte pattern field. The pattern is held as '0'/'1'
    // characters, ended and padded with zero bytes.
    const std::uint8_t* field = bit.data() + leaf * 102 + 2;
    const std::string pattern(reinterpret_cast<const char*>(field));
    ASSERT_LT(pattern.size(), 100u);
    for (std::size_t k = pattern.size(); k < 100; ++k) ASSERT_EQ(field[k], 0);
    EXPECT_EQ(Decode(table, pattern), static_cast<int>(leaf));
    EXPECT_EQ(table[leaf].first, symbols[leaf]);
    longest = std::max(longest, pattern.size());
  }
  // The most frequent unit (0x1F41, 6 times) has the shortest pattern.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bit.data() + 2)), "1");
  EXPECT_EQ(out_.str(), kProgress + "\n\tLongest pattern: " +
                            std::to_string(longest) + " bits\n");
}

TEST_F(HuffbuildTest, EmptyDteFileGivesFillersOnly) {
  WriteBytes("a.dte", {});
  ASSERT_EQ(Run({"a"}), 0);
  const std::vector<std::uint16_t> symbols = BitSymbols();
  // With no unit counted, all 1452 symbols are fillers, from 38 to 38 + 1451 = 1489.
  ASSERT_EQ(symbols.size(), kLeaves);
  EXPECT_EQ(symbols.front(), 38);
  EXPECT_EQ(symbols.back(), 1489);
}

TEST_F(HuffbuildTest, MissingScriptsAreSkippedInOrder) {
  WriteBytes("b.dte", Units({0x1F41}));
  ASSERT_EQ(Run({"a", "b", "c"}), 0);
  const std::string kSkips =
      "Could not open puretext file for script \"a\". Skipping...\n"
      "Could not open puretext file for script \"c\". Skipping...\n";
  // Each missing script is told in argument order before the progress line, and the run still
  // succeeds.
  EXPECT_EQ(out_.str().substr(0, kSkips.size() + kProgress.size()),
            kSkips + kProgress);
}

TEST_F(HuffbuildTest, MessagesAndStatuses) {
  testing_support::CheckMessages(
      testing_support::HuffbuildMessages(),
      [](const std::vector<std::string>& args) {
        std::ostringstream out, err;
        const int status = huffbuild::Run(args, out, err);
        return testing_support::RunResult{status, out.str(), err.str()};
      });
}

// Every merge takes the previous merge and the next leaf, so leaf 0 ends up 1451 levels deep.
TEST_F(HuffbuildTest, PatternTooLongForItsFieldIsRefused) {
  // A chain: every merge takes the next leaf, so leaf 0 lies 1451 deep.
  std::vector<NodeEntry> table;
  for (std::size_t i = 0; i < kLeaves; ++i)
    table.push_back({static_cast<std::uint16_t>(0x100 + i), 0xFFFF});
  table.push_back({0, 1});
  for (std::size_t i = 2; i < kLeaves; ++i) {
    table.push_back({static_cast<std::uint16_t>(table.size() - 1),
                     static_cast<std::uint16_t>(i)});
  }
  EXPECT_FALSE(huffbuild::WriteTables(table, out_));
  EXPECT_EQ(out_.str(),
            "Pattern for symbol 0100 is 1451 bits long, more than 99. Shutting "
            "down...\n");
  // A refused pattern leaves nothing written in the directory.
  EXPECT_TRUE(Snapshot(".").empty());
}

TEST_F(HuffbuildTest, FailedWriteLeavesBothTablesAsTheyWere) {
  WriteBytes("a.dte", Units({0x1F41, 0x0001}));
  // The tables of an earlier run.
  WriteBytes("tesk.tbl", testing_support::SmallNodeTable());
  WriteBytes("tesk.bit", testing_support::SmallBitPatternTable());
  const auto before = Snapshot(".");
  const std::string kTableFailed =
      "\nCould not write target Encoded 'Text' file, tesk.tbl. Shutting "
      "down...\n";
  const std::string kBitsFailed =
      "\nCould not write target Bit Pattern Table file, tesk.bit. Shutting "
      "down...\n";
  // The node table takes 11612 bytes, the Bit Pattern Table 148104, then
  // the commit's journal, without which tesk.tbl is the one not written.
  constexpr std::uint64_t kBoth = 11612 + 148104;
  // The room values test the edges: none, one byte short of tesk.tbl, exactly tesk.tbl, one byte
  // short of both tables, and both tables exactly.
  testing_support::ExpectFullDiskChangesNothing(
      [&](storage::Env& env) { return Run({"a"}, env); }, out_, err_,
      [&](std::uint64_t room) {
        return kProgress +
               (room >= 11612 && room < kBoth ? kBitsFailed : kTableFailed);
      },
      {0, 11611, 11612, kBoth - 1, kBoth});
  // Puts back the files as they were before the disk-full runs, for the rename checks.
  for (const auto& [name, bytes] : before) WriteBytes(name, bytes);
  // Renames: tesk.tbl in, tesk.bit in (their old files get second names).
  for (int nth : {0, 1}) {
    SCOPED_TRACE(nth);
    testing_support::FaultEnv faults;
    faults.FailAt(testing_support::FaultPoint::kRename, nth);
    // The first rename failing is told as a tesk.tbl failure and the second as a tesk.bit failure.
    // In both cases every file stays as it was and no commit files remain.
    EXPECT_EQ(Run({"a"}, faults), 1);
    EXPECT_EQ(out_.str(), kProgress + (nth == 0 ? kTableFailed : kBitsFailed));
    EXPECT_EQ(Snapshot("."), before);
    EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
  }
}

TEST_F(HuffbuildTest, ReadFailureOfADteFileChangesNothing) {
  WriteBytes("a.dte", Units({0x1F41, 0x0001, 0x1F42, 0x1F43, 0x0005}));
  WriteBytes("tesk.tbl", {1, 2, 3, 4});
  const auto before = Snapshot(".");
  testing_support::FaultEnv faults;
  // Only the first 4 of a.dte's 10 bytes are read, so reading the file fails after it opened. The
  // run must stop before touching tesk.tbl.
  testing_support::CutShortAfterOpen(faults, "a.dte", 4);
  EXPECT_EQ(Run({"a"}, faults), 1);
  EXPECT_EQ(out_.str(),
            "Could not read dte file for script \"a\". Shutting down...\n");
  WriteBytes("a.dte", Units({0x1F41, 0x0001, 0x1F42, 0x1F43, 0x0005}));
  EXPECT_EQ(Snapshot("."), before);
}

TEST_F(HuffbuildTest, ScriptThatEndsTheRunIsTheLastOneTold) {
  // Scripts whose units overlap, some missing (told, and passed over) and,
  // in a second run, one that ends the run: its message is the last one
  // told, and the tables stay as the first run made them.
  std::mt19937 random(38);
  std::vector<std::string> scripts;
  for (int i = 0; i < 16; ++i) {
    const std::string name = std::string("s").append(std::to_string(i));
    scripts.push_back(name);
    if (i % 5 == 3) continue;
    std::vector<std::uint16_t> units(200 + random() % 400);
    for (auto& unit : units)
      unit = static_cast<std::uint16_t>(0x1F00 + (i * 37 + random() % 60));
    WriteBytes(name + ".dte", UnitBytes(units));
  }
  ASSERT_EQ(Run(scripts), 0) << out_.str();
  EXPECT_NE(out_.str().find("\"s8\""), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("\"s13\""), std::string::npos) << out_.str();
  const Bytes tbl = ReadBytes("tesk.tbl");
  const Bytes bit = ReadBytes("tesk.bit");
  // One byte is an odd length. The run stops at s9, so s13 is never told and both tables keep the
  // first run's contents.
  WriteBytes("s9.dte", {0x41});
  EXPECT_EQ(Run(scripts), 1);
  EXPECT_EQ(out_.str(),
            "Could not open puretext file for script \"s3\". Skipping...\n"
            "Could not open puretext file for script \"s8\". Skipping...\n"
            "Dte file for script \"s9\" has an odd length. Shutting down...\n");
  EXPECT_EQ(ReadBytes("tesk.tbl"), tbl);
  EXPECT_EQ(ReadBytes("tesk.bit"), bit);
}

TEST_F(HuffbuildTest, TargetsThatCannotBeWrittenAreReported) {
  WriteBytes("a.dte", Units({0x1F41}));
  // A directory under the target name makes opening tesk.bit fail. tesk.tbl is not created either.
  fs::create_directory("tesk.bit");
  EXPECT_EQ(Run({"a"}), 1);
  EXPECT_EQ(out_.str(),
            "Building Bit Pattern Table, please be patient...\n"
            "Could not open target Bit Pattern Table file, tesk.bit. Shutting "
            "down...\n");
  EXPECT_FALSE(fs::exists("tesk.tbl"));
  fs::remove("tesk.bit");
  fs::create_directory("tesk.tbl");
  EXPECT_EQ(Run({"a"}), 1);
  // This output has no progress line, so a tesk.tbl that cannot be opened is told before building
  // starts.
  EXPECT_EQ(out_.str(),
            "Could not open target Encoded 'Text' file, tesk.tbl. Shutting "
            "down...\n");
  EXPECT_FALSE(fs::exists("tesk.bit"));
}

}  // namespace
