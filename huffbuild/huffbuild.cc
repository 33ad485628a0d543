#include "huffbuild/huffbuild.h"

#include <algorithm>
#include <new>
#include <optional>
#include <queue>
#include <span>

#include "cli/command_line.h"
#include "cli/output_problem.h"
#include "format/bytes.h"
#include "format/script_files.h"
#include "format/string_printf.h"
#include "storage/commit.h"
#include "storage/env.h"
#include "storage/output_file.h"
#include "storage/read_file.h"

namespace huffbuild {

// Every message, in the order the README lists them. All go to standard
// output. Why a folder's journal keeps a run from writing there is worded
// in cli/output_problem.cc.
constexpr const char* kUsage =
    "huffbuild usage:\n  huffbuild script1 [script2] [script3] [...]";
constexpr const char* kHelpDetails =
    "\n\n"
    "A script is named by its base name, without an extension. huffbuild\n"
    "reads each script's S.dte (as pairpick wrote it) and writes one Huffman\n"
    "code over all of them to the current folder: tesk.tbl, the node table\n"
    "the game's decoder walks, and tesk.bit, the Bit Pattern Table.\n";
// Said when a script's dte file is missing. It speaks of the puretext file
// although the dte file is meant: it is the program's own text, which build
// scripts match, so it stays as it is.
constexpr const char* kCannotOpenDte =
    "Could not open puretext file for script \"%s\". Skipping...\n";
constexpr const char* kDteNotAFile =
    "Dte file for script \"%s\" is not a regular file. Shutting down...\n";
constexpr const char* kOddDte =
    "Dte file for script \"%s\" has an odd length. Shutting down...\n";
constexpr const char* kCannotReadDte =
    "Could not read dte file for script \"%s\". Shutting down...\n";
constexpr const char* kNothingRead =
    "No dte file could be read. Shutting down...\n";
constexpr const char* kTooManyUnits =
    "Too many distinct code units: %d found, the table holds 1452. Shutting "
    "down...\n";
constexpr const char* kPatternTooLong =
    "Pattern for symbol %04X is %d bits long, more than 99. Shutting down...\n";
constexpr const char* kTableIsSomethingElse =
    "tesk.tbl is not a node table, and huffbuild would replace it; rename it "
    "to keep it. Shutting down...\n";
constexpr const char* kBitsAreSomethingElse =
    "tesk.bit is not a Bit Pattern Table, and huffbuild would replace it; "
    "rename it to keep it. Shutting down...\n";
constexpr const char* kCannotOpenTable =
    "Could not open target Encoded 'Text' file, tesk.tbl. Shutting down...\n";
constexpr const char* kBuilding =
    "Building Bit Pattern Table, please be patient...\n";
constexpr const char* kCannotOpenBits =
    "Could not open target Bit Pattern Table file, tesk.bit. Shutting "
    "down...\n";
constexpr const char* kCannotWriteTable =
    "Could not write target Encoded 'Text' file, tesk.tbl. Shutting down...\n";
constexpr const char* kCannotWriteBits =
    "Could not write target Bit Pattern Table file, tesk.bit. Shutting "
    "down...\n";
constexpr const char* kCannotWriteTableBecause =
    "Could not write target Encoded 'Text' file, tesk.tbl: %s. Shutting "
    "down...\n";
constexpr const char* kCannotWriteBitsBecause =
    "Could not write target Bit Pattern Table file, tesk.bit: %s. Shutting "
    "down...\n";
constexpr const char* kLongestPatternIs = "\n\tLongest pattern: %d bits\n";
constexpr const char* kOutOfMemory = "Out of memory. Shutting down...\n";
const char* const kInterrupted = "Interrupted. Shutting down...\n";

namespace {

using format::StringPrintf;

constexpr std::size_t kLeafCount = format::kCodeTableSize;
constexpr int kRecordsPerDot = 50;

// Reads one dte file into the census. Returns false, after its message,
// when the run must end; *read says whether the file was there.
bool CountDteFile(const std::string& script, std::vector<std::uint8_t>& dte,
                  Census& census, bool* read, std::uint32_t* limit,
                  std::ostream& out, storage::Env& env) {
  // The dte file is one of a group that a killed run may have left half
  // committed: that is set right before it is read.
  storage::FileFacts facts;
  switch (storage::ReadCommitted(env, format::DteName(script), dte, &facts)) {
    case storage::ReadResult::kOk:
      break;
    case storage::ReadResult::kMissing:
    case storage::ReadResult::kDenied:
      out << StringPrintf(kCannotOpenDte, script.c_str());
      return true;
    case storage::ReadResult::kCannotOpen:
    case storage::ReadResult::kReadError:
    case storage::ReadResult::kTooLarge:  // no limit is given
      // Not missing: the system could not open or read it (no descriptors
      // left, an I/O error), which no run may take for success.
      out << StringPrintf(kCannotReadDte, script.c_str());
      return false;
    case storage::ReadResult::kNotRegular:
      out << StringPrintf(kDteNotAFile, script.c_str());
      return false;
  }
  if (dte.size() % 2 != 0) {
    out << StringPrintf(kOddDte, script.c_str());
    return false;
  }
  *read = true;
  *limit &= facts.permissions;
  census.CountUnits(dte.data(), dte.size());
  return true;
}

// Reads every named dte file into a census. Returns nullopt, after its
// message, when the run must end.
// *limit keeps the permission bits all dte files share: the tables show no
// more than they do.
std::optional<Census> TakeCensus(const std::vector<std::string>& scripts,
                                 std::uint32_t* limit, std::ostream& out,
                                 storage::Env& env) {
  Census census;
  bool any_read = false;
  std::vector<std::uint8_t> dte;
  for (const std::string& script : scripts) {
    if (!CountDteFile(script, dte, census, &any_read, limit, out, env)) {
      return std::nullopt;
    }
  }
  if (!any_read) {
    out << kNothingRead;
    return std::nullopt;
  }
  if (census.distinct() > format::kCodeTableSize) {
    out << StringPrintf(kTooManyUnits, census.distinct());
    return std::nullopt;
  }
  return census;
}

// The longest pattern, or nullopt after the message when one does not fit
// its field.
std::optional<int> LongestPattern(const std::vector<NodeEntry>& table,
                                  const std::vector<std::string>& patterns,
                                  std::ostream& out) {
  int longest = 0;
  for (std::size_t leaf = 0; leaf < kLeafCount; ++leaf) {
    const int length = static_cast<int>(patterns[leaf].size());
    if (length > kLongestPattern) {
      out << StringPrintf(kPatternTooLong, table[leaf].first, length);
      return std::nullopt;
    }
    longest = std::max(longest, length);
  }
  return longest;
}

// True when the file at `name` is no table of the kind `reads_as` tells
// and would be lost to the new one: a regular file larger than any such
// table, or that does not read as one. A link is replaced, not followed,
// and what cannot be read is told when the output is begun.
bool IsSomethingElse(const char* name, std::uint64_t most,
                     bool (*reads_as)(std::span<const std::uint8_t>),
                     storage::Env& env) {
  std::error_code ec;
  if (env.Status(name, ec).kind != storage::PathKind::kRegular) return false;
  std::vector<std::uint8_t> bytes;
  storage::FileFacts facts;
  switch (storage::ReadFile(env, name, bytes, &facts, nullptr, most)) {
    case storage::ReadResult::kOk:
      return !reads_as(bytes);
    case storage::ReadResult::kTooLarge:
      return true;
    case storage::ReadResult::kMissing:
    case storage::ReadResult::kDenied:
    case storage::ReadResult::kNotRegular:
    case storage::ReadResult::kCannotOpen:
    case storage::ReadResult::kReadError:
      return false;
  }
  return false;
}

// False, after the message, when either target holds something that is no
// table of its kind, such as a game's table file named tesk.tbl: it is not
// replaced, nor anything else written.
bool TargetsAreTables(std::ostream& out, storage::Env& env) {
  if (IsSomethingElse(format::kNodeTableName, format::kMaxNodeTableSize,
                      format::ReadsAsNodeTable, env)) {
    out << kTableIsSomethingElse;
    return false;
  }
  if (IsSomethingElse(format::kBitPatternTableName,
                      format::kMaxBitPatternTableSize,
                      format::ReadsAsBitPatternTable, env)) {
    out << kBitsAreSomethingElse;
    return false;
  }
  return true;
}

bool WriteNodeTable(const std::vector<NodeEntry>& table,
                    storage::OutputFile& tbl, std::uint32_t limit,
                    std::ostream& out) {
  std::error_code ec;
  if (tbl.Begin(format::kNodeTableName, ec, limit) !=
      storage::OutputProblem::kNone) {
    out << kCannotOpenTable;
    return false;
  }
  tbl.Write(format::EncodeNodeTable(table));
  return true;
}

// Writes the Bit Pattern Table with a dot for every 50 records.
bool WriteBitPatternTable(const std::vector<NodeEntry>& table,
                          const std::vector<std::string>& patterns,
                          storage::OutputFile& bit, std::uint32_t limit,
                          std::ostream& out) {
  out << kBuilding;
  std::error_code ec;
  if (bit.Begin(format::kBitPatternTableName, ec, limit) !=
      storage::OutputProblem::kNone) {
    out << kCannotOpenBits;
    return false;
  }
  std::vector<std::uint8_t> records;
  for (std::size_t leaf = 0; leaf < kLeafCount; ++leaf) {
    format::AppendBitRecord(records, table[leaf].first, patterns[leaf]);
    if ((leaf + 1) % kRecordsPerDot == 0) out << ".";
  }
  bit.Write(records);
  return true;
}

// Finishes both tables and renames them over the old ones as one group.
// Failures follow the dots, so their messages start on a line of their own.
bool CommitTables(storage::OutputFile& tbl, storage::OutputFile& bit,
                  std::ostream& out, storage::Env& env) {
  std::error_code ec;
  if (!tbl.Finish(ec)) {
    out << "\n" << kCannotWriteTable;
    return false;
  }
  if (!bit.Finish(ec)) {
    out << "\n" << kCannotWriteBits;
    return false;
  }
  storage::Commit commit(env);
  commit.Add({tbl.HandOver(), bit.HandOver()});
  const storage::Commit::Outcome outcome = commit.CommitAll(true).front();
  if (outcome.ec == std::errc::interrupted) {
    out << "\n" << kInterrupted;
    return false;
  }
  if (!outcome.committed) {
    const bool table = outcome.file == 0;
    out << "\n";
    if (outcome.journal != storage::JournalProblem::kNone) {
      out << StringPrintf(
          table ? kCannotWriteTableBecause : kCannotWriteBitsBecause,
          cli::WhyJournalUnusable(
              outcome.journal,
              table ? format::kNodeTableName : format::kBitPatternTableName,
              outcome.ec)
              .c_str());
    } else {
      out << (table ? kCannotWriteTable : kCannotWriteBits);
    }
    return false;
  }
  return true;
}

int RunStages(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err, storage::Env& env) {
  if (args.empty()) {
    out << kUsage;
    return 1;
  }
  if (const std::optional<int> status = cli::AnswerHelpOrVersion(
          args, "huffbuild", TESK_VERSION, std::string(kUsage) + kHelpDetails,
          out, err)) {
    return *status;
  }
  std::uint32_t limit = 0777;
  const std::optional<Census> census = TakeCensus(args, &limit, out, env);
  if (!census) return 1;
  return WriteTables(BuildNodeTable(census->CompletedNodes()), out, env, limit)
             ? 0
             : 1;
}

}  // namespace

void Census::CountUnits(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    counts_.Count(format::ReadLe16(data + i));
  }
}

std::vector<SymbolNode> Census::CompletedNodes() const {
  std::vector<SymbolNode> nodes;
  nodes.reserve(std::max(counts_.order().size(), kLeafCount));
  for (std::uint16_t unit : counts_.order()) {
    nodes.push_back({unit, kLeafMarker, 0, counts_.count(unit)});
  }
  int filler = kFirstFillerSymbol;
  while (nodes.size() < kLeafCount) {
    while (counts_.count(static_cast<std::uint16_t>(filler)) != 0) ++filler;
    nodes.push_back({static_cast<std::uint16_t>(filler), kLeafMarker, 0, 0});
    ++filler;
  }
  return nodes;
}

namespace {

// A node still to be merged: its count, its depth and its index in the
// node table, which is also the order in which it joined the working nodes.
struct Working {
  std::int64_t count;
  std::int32_t depth;
  std::uint16_t index;
};

// The working nodes stand sorted with larger counts, then larger depths
// first, equal nodes in the order they joined (leaves in census order, each
// merged node behind them all). True when `a` stands before `b`; as the
// queue's order, it puts the node that stands last on top.
bool StandsBefore(const Working& a, const Working& b) {
  if (a.count != b.count) return a.count > b.count;
  if (a.depth != b.depth) return a.depth > b.depth;
  return a.index < b.index;
}

}  // namespace

std::vector<NodeEntry> BuildNodeTable(const std::vector<SymbolNode>& leaves) {
  std::vector<NodeEntry> table;
  table.reserve(2 * leaves.size());
  std::priority_queue<Working, std::vector<Working>, decltype(&StandsBefore)>
      working(&StandsBefore);
  for (const SymbolNode& leaf : leaves) {
    working.push(
        {leaf.count, leaf.depth, static_cast<std::uint16_t>(table.size())});
    table.push_back({leaf.first, leaf.second});
  }
  while (working.size() > 1) {
    const Working last = working.top();
    working.pop();
    const Working before_last = working.top();
    working.pop();
    working.push({last.count + before_last.count,
                  std::max(last.depth, before_last.depth) + 1,
                  static_cast<std::uint16_t>(table.size())});
    table.push_back({last.index, before_last.index});
  }
  return table;
}

std::vector<std::string> BitPatterns(const std::vector<NodeEntry>& table,
                                     std::size_t leaf_count) {
  // Every inner entry stands after both its children, so going from the
  // root (the last entry) towards the first reaches each node after its
  // parent: its pattern is the parent's and one bit more.
  std::vector<std::string> patterns(table.size());
  for (std::size_t node = table.size(); node-- > leaf_count;) {
    patterns[table[node].first] = patterns[node] + '0';
    patterns[table[node].second] = patterns[node] + '1';
  }
  patterns.resize(leaf_count);
  return patterns;
}

bool WriteTables(const std::vector<NodeEntry>& table, std::ostream& out,
                 storage::Env& env, std::uint32_t limit) {
  const std::vector<std::string> patterns = BitPatterns(table, kLeafCount);
  const std::optional<int> longest = LongestPattern(table, patterns, out);
  if (!longest || !TargetsAreTables(out, env)) return false;
  storage::OutputFile tbl(env);
  storage::OutputFile bit(env);
  if (!WriteNodeTable(table, tbl, limit, out)) return false;
  if (!WriteBitPatternTable(table, patterns, bit, limit, out)) return false;
  if (!CommitTables(tbl, bit, out, env)) return false;
  out << StringPrintf(kLongestPatternIs, *longest);
  return true;
}

int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env) {
  // Every message of huffbuild goes to standard output, but the one that says
  // standard output cannot be written.
  return cli::RunReportingOutOfMemory(
      [&] { return RunStages(args, out, err, env); }, out, kOutOfMemory);
}

}  // namespace huffbuild
