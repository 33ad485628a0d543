#include "huffbuild/huffbuild.h"

#include <algorithm>
#include <new>
#include <optional>

#include "common/block_reader.h"
#include "common/bytes.h"
#include "common/command_line.h"
#include "common/commit.h"
#include "common/file_io.h"
#include "common/format.h"
#include "common/interrupts.h"
#include "common/output_file.h"
#include "common/script_files.h"

namespace huffbuild {

// Every message, in the order the README lists them. All go to standard
// output.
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
constexpr const char* kLongestPatternIs = "\n\tLongest pattern: %d bits\n";
constexpr const char* kOutOfMemory = "Out of memory. Shutting down...\n";
const char* const kInterrupted = "Interrupted. Shutting down...\n";

namespace {

using common::Format;

constexpr std::size_t kLeafCount = common::kCodeTableSize;
constexpr int kRecordsPerDot = 50;

// Reads one dte file into the census. Returns false, after its message,
// when the run must end; *read says whether the file was there.
bool CountDteFile(const std::string& script, common::BlockReader& dte,
                  Census& census, bool* read, std::uint32_t* limit,
                  std::ostream& out) {
  // The dte file is one of a group that a killed run may have left half
  // committed: that is set right before it is opened.
  std::error_code ec;
  switch (common::OpenToRead(dte, common::DteName(script), ec)) {
    case common::OpenResult::kOk:
      break;
    case common::OpenResult::kMissing:
    case common::OpenResult::kDenied:
      out << Format(kCannotOpenDte, script.c_str());
      return true;
    case common::OpenResult::kFailed:
      // Not missing: the system could not open it (no descriptors left,
      // an I/O error), which no run may take for success.
      out << Format(kCannotReadDte, script.c_str());
      return false;
    case common::OpenResult::kNotRegular:
      out << Format(kDteNotAFile, script.c_str());
      return false;
  }
  if (dte.size() % 2 != 0) {
    out << Format(kOddDte, script.c_str());
    return false;
  }
  *read = true;
  *limit &= dte.facts().permissions;
  while (dte.remaining() > 0) {
    // The reader fills to the block's size or the file's end; both are
    // even, so every block holds whole units.
    const std::size_t readable = dte.Fill(2);
    if (readable == 0 || readable % 2 != 0) break;
    census.CountUnits(dte.data(), readable);
    dte.Consume(readable);
  }
  if (dte.failed() || dte.remaining() > 0) {
    out << Format(kCannotReadDte, script.c_str());
    return false;
  }
  return true;
}

// Reads every named dte file into a census. Returns nullopt, after its
// message, when the run must end.
// *limit keeps the permission bits all dte files share: the tables show no
// more than they do.
std::optional<Census> TakeCensus(const std::vector<std::string>& scripts,
                                 std::span<std::uint8_t> block,
                                 std::uint32_t* limit, std::ostream& out,
                                 const common::RunSettings& settings) {
  std::optional<Census> census;
  census.emplace();
  bool any_read = false;
  for (const std::string& script : scripts) {
    common::BlockReader dte(block, settings.faults);
    if (!CountDteFile(script, dte, *census, &any_read, limit, out)) {
      return std::nullopt;
    }
  }
  if (!any_read) {
    out << kNothingRead;
    return std::nullopt;
  }
  if (census->distinct() > common::kCodeTableSize) {
    out << Format(kTooManyUnits, census->distinct());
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
      out << Format(kPatternTooLong, table[leaf].first, length);
      return std::nullopt;
    }
    longest = std::max(longest, length);
  }
  return longest;
}

bool WriteNodeTable(const std::vector<NodeEntry>& table,
                    common::OutputFile& tbl, std::uint32_t limit,
                    std::ostream& out) {
  std::error_code ec;
  if (tbl.Begin(common::kNodeTableName, ec, limit) !=
      common::OutputProblem::kNone) {
    out << kCannotOpenTable;
    return false;
  }
  tbl.Write(common::EncodeNodeTable(table));
  return true;
}

// Writes the Bit Pattern Table with a dot for every 50 records.
bool WriteBitPatternTable(const std::vector<NodeEntry>& table,
                          const std::vector<std::string>& patterns,
                          common::OutputFile& bit, std::uint32_t limit,
                          std::ostream& out) {
  out << kBuilding;
  std::error_code ec;
  if (bit.Begin(common::kBitPatternTableName, ec, limit) !=
      common::OutputProblem::kNone) {
    out << kCannotOpenBits;
    return false;
  }
  std::vector<std::uint8_t> record;
  for (std::size_t leaf = 0; leaf < kLeafCount; ++leaf) {
    record.clear();
    common::AppendBitRecord(record, table[leaf].first, patterns[leaf]);
    bit.Write(record);
    if ((leaf + 1) % kRecordsPerDot == 0) out << ".";
  }
  return true;
}

// Finishes both tables and renames them over the old ones as one group.
// Failures follow the dots, so their messages start on a line of their own.
bool CommitTables(common::OutputFile& tbl, common::OutputFile& bit,
                  std::ostream& out, const common::RunSettings& settings) {
  std::error_code ec;
  if (!tbl.Finish(ec)) {
    out << "\n" << kCannotWriteTable;
    return false;
  }
  if (!bit.Finish(ec)) {
    out << "\n" << kCannotWriteBits;
    return false;
  }
  common::Commit commit(settings.faults);
  commit.Add({tbl.HandOver(), bit.HandOver()});
  const common::Commit::Outcome outcome = commit.CommitAll(true).front();
  if (outcome.ec == std::errc::interrupted) {
    out << "\n" << kInterrupted;
    return false;
  }
  if (!outcome.committed) {
    out << "\n" << (outcome.file == 0 ? kCannotWriteTable : kCannotWriteBits);
    return false;
  }
  return true;
}

int RunStages(const std::vector<std::string>& args, std::ostream& out,
              const common::RunSettings& settings) {
  if (args.empty()) {
    out << kUsage;
    return 1;
  }
  if (const std::optional<int> status = common::AnswerHelpOrVersion(
          args, "huffbuild", TESK_VERSION, std::string(kUsage) + kHelpDetails,
          out)) {
    return *status;
  }
  // One block serves the reading of the dte files, then the writing.
  const common::Block block(settings.block_size);
  std::uint32_t limit = 0777;
  const std::optional<Census> census =
      TakeCensus(args, block, &limit, out, settings);
  if (!census) return 1;
  return WriteTables(BuildNodeTable(census->CompletedNodes()), block, out,
                     settings, limit)
             ? 0
             : 1;
}

}  // namespace

// The tables are zeroed by calloc, which takes a block of this size from the
// system in zeroed pages (unless one as large was freed before): a run, which
// meets a few hundred units, then touches only the pages that hold them.
Census::Census(std::uint64_t fold_every)
    : tables_(static_cast<UnitTables*>(std::calloc(1, sizeof(UnitTables)))),
      fold_every_(fold_every) {
  if (tables_ == nullptr) throw std::bad_alloc();
}

void Census::CountUnits(const std::uint8_t* data, std::size_t size) {
  const std::size_t units = size / 2;
  if (recent_units_ + units > fold_every_) Fold();
  recent_units_ += units;
  const std::size_t met_before = order_.size();
  if (watching_) {
    CountAndMeet(data, units);
  } else {
    CountBlind(data, units);
    MeetAfterCounting(data, units);
  }
  met_counted_ += units;
  // Units met for the first time come in runs at the start of a text and
  // wherever it turns to new words: while they do, each unit is looked at
  // as it is counted; once a piece brings none, counting goes blind.
  watching_ = order_.size() != met_before;
}

void Census::CountAndMeet(const std::uint8_t* data, std::size_t units) {
  // Each count goes up without being looked at, and a unit met for the first
  // time is told by its mark, so that no count waits for the one before it.
  // Four units come in one load and share one look at their marks. (In
  // locals, as the stores to the tables could otherwise be taken to change
  // where they are.)
  std::uint32_t* const recent = tables_->recent;
  const std::uint8_t* const met = tables_->met;
  const std::uint8_t* const end = data + 2 * (units & ~std::size_t{3});
  for (const std::uint8_t* at = data; at != end; at += 8) {
    const std::uint64_t four = common::ReadLe64(at);
    const auto u0 = static_cast<std::uint16_t>(four);
    const auto u1 = static_cast<std::uint16_t>(four >> 16);
    const auto u2 = static_cast<std::uint16_t>(four >> 32);
    const auto u3 = static_cast<std::uint16_t>(four >> 48);
    ++recent[u0];
    ++recent[u1];
    ++recent[u2];
    ++recent[u3];
    if ((met[u0] & met[u1] & met[u2] & met[u3]) == 0) {
      Meet(u0);
      Meet(u1);
      Meet(u2);
      Meet(u3);
    }
  }
  for (const std::uint8_t* at = end; at != data + 2 * units; at += 2) {
    const std::uint16_t unit = common::ReadLe16(at);
    ++recent[unit];
    Meet(unit);
  }
}

void Census::CountBlind(const std::uint8_t* data, std::size_t units) {
  // Eight counts go up in a step, each unit loaded on its own: fewer
  // instructions than taking units out of wider loads.
  std::uint32_t* const recent = tables_->recent;
  const std::uint8_t* const end = data + 2 * (units & ~std::size_t{7});
  for (const std::uint8_t* at = data; at != end; at += 16) {
    ++recent[common::ReadLe16(at)];
    ++recent[common::ReadLe16(at + 2)];
    ++recent[common::ReadLe16(at + 4)];
    ++recent[common::ReadLe16(at + 6)];
    ++recent[common::ReadLe16(at + 8)];
    ++recent[common::ReadLe16(at + 10)];
    ++recent[common::ReadLe16(at + 12)];
    ++recent[common::ReadLe16(at + 14)];
  }
  for (const std::uint8_t* at = end; at != data + 2 * units; at += 2) {
    ++recent[common::ReadLe16(at)];
  }
}

void Census::MeetAfterCounting(const std::uint8_t* data, std::size_t units) {
  // The units met before now hold all that was just counted unless some
  // units were met for the first time; what those hold is what is missing.
  std::uint64_t missing = met_counted_ + units - MetCounted();
  // A unit met for the first time had no count before these units, so its
  // count now is how often they hold it: once every such unit is met, in
  // order, nothing is missing and the rest need no look.
  const std::uint8_t* const end = data + 2 * units;
  for (const std::uint8_t* at = data; missing != 0 && at != end; at += 2) {
    const std::uint16_t unit = common::ReadLe16(at);
    if (tables_->met[unit] != 0) continue;
    Meet(unit);
    missing -= tables_->recent[unit];
  }
}

std::uint64_t Census::MetCounted() const {
  std::uint64_t counted = 0;
  for (std::uint16_t unit : order_) counted += tables_->recent[unit];
  return counted;
}

void Census::Meet(std::uint16_t unit) {
  if (tables_->met[unit] != 0) return;
  tables_->met[unit] = 1;
  order_.push_back(unit);
}

void Census::Fold() {
  folded_.resize(common::kUnitValueCount, 0);
  for (std::size_t unit = 0; unit < common::kUnitValueCount; ++unit) {
    std::uint32_t& recent = tables_->recent[unit];
    if (recent == 0) continue;
    folded_[unit] += recent - 1;
    recent = 1;
  }
  recent_units_ = 0;
  met_counted_ = order_.size();
}

std::int64_t Census::Count(std::uint16_t unit) const {
  return tables_->recent[unit] + (folded_.empty() ? 0 : folded_[unit]);
}

std::vector<SymbolNode> Census::CompletedNodes() const {
  std::vector<SymbolNode> nodes;
  nodes.reserve(std::max(order_.size(), kLeafCount));
  for (std::uint16_t unit : order_) {
    nodes.push_back({unit, kLeafMarker, 0, Count(unit)});
  }
  int filler = kFirstFillerSymbol;
  while (nodes.size() < kLeafCount) {
    while (tables_->met[static_cast<std::size_t>(filler)] != 0) ++filler;
    nodes.push_back({static_cast<std::uint16_t>(filler), kLeafMarker, 0, 0});
    ++filler;
  }
  return nodes;
}

namespace {

// A node still to be merged: its count, its depth and its index in the node
// table.
struct Working {
  std::int64_t count;
  std::int32_t depth;
  std::uint16_t index;
};

bool SortsBefore(const Working& a, const Working& b) {
  return a.count > b.count || (a.count == b.count && a.depth > b.depth);
}

// The merged nodes not yet merged again, in the order they were made. Each
// is made of the two nodes that sorted last and sorts before both, so it
// never sorts behind one made before it: those that sort last are the
// oldest, the run of equal nodes at the front (the group). In the working
// array the newest of equal nodes stands last, so the group is taken from
// its end. Nodes made after one of the group was taken sort before it: the
// group never grows.
class MergedNodes {
 public:
  explicit MergedNodes(std::size_t capacity) { nodes_.reserve(capacity); }

  // The merged node that sorts last, or nullptr.
  const Working* Last() const {
    if (front_ != taken_from_) return &nodes_[front_];
    return group_end_ != nodes_.size() ? &nodes_[group_end_] : nullptr;
  }

  // Takes the newest of the nodes that sort last. REQUIRES: Last() is one.
  Working Take() {
    if (front_ == taken_from_) {
      // The group is used up: the next run of equal nodes takes its place.
      front_ = group_end_;
      group_end_ = front_ + 1;
      while (group_end_ != nodes_.size() &&
             !SortsBefore(nodes_[group_end_], nodes_[front_])) {
        ++group_end_;
      }
      taken_from_ = group_end_;
    }
    return nodes_[--taken_from_];
  }

  void Add(const Working& merged) { nodes_.push_back(merged); }

 private:
  std::vector<Working> nodes_;
  // The group: nodes_[front_, taken_from_) still there, the rest of it up
  // to group_end_ taken.
  std::size_t front_ = 0;
  std::size_t taken_from_ = 0;
  std::size_t group_end_ = 0;
};

}  // namespace

std::vector<NodeEntry> BuildNodeTable(const std::vector<SymbolNode>& leaves) {
  std::vector<NodeEntry> table;
  table.reserve(2 * leaves.size());
  std::vector<Working> sorted;
  sorted.reserve(leaves.size());
  for (const SymbolNode& leaf : leaves) {
    sorted.push_back(
        {leaf.count, leaf.depth, static_cast<std::uint16_t>(table.size())});
    table.push_back({leaf.first, leaf.second});
  }
  std::stable_sort(sorted.begin(), sorted.end(), SortsBefore);
  // The working array is the sorted leaves and the merged nodes, each merged
  // node behind every node that sorts before it or equal to it. Its last
  // node is the last leaf or the merged node that sorts last, whichever
  // sorts after the other; the merged node where they are equal, as it
  // stands behind the leaf.
  MergedNodes merged(leaves.size());
  const auto take_last = [&] {
    const Working* last_merged = merged.Last();
    if (last_merged != nullptr &&
        (sorted.empty() || !SortsBefore(*last_merged, sorted.back()))) {
      return merged.Take();
    }
    const Working leaf = sorted.back();
    sorted.pop_back();
    return leaf;
  };
  for (std::size_t left = leaves.size(); left > 1; --left) {
    const Working last = take_last();
    const Working before_last = take_last();
    merged.Add({last.count + before_last.count,
                std::max(last.depth, before_last.depth) + 1,
                static_cast<std::uint16_t>(table.size())});
    table.push_back({last.index, before_last.index});
  }
  return table;
}

std::vector<std::string> BitPatterns(const std::vector<NodeEntry>& table,
                                     std::size_t leaf_count) {
  std::vector<std::string> patterns(leaf_count);
  if (table.size() <= leaf_count) return patterns;
  // Down the tree from the root, the last entry, with the pattern of the
  // node at hand in `path`; each node is reached once, each child from an
  // entry after it.
  struct Step {
    std::size_t node;
    std::size_t depth;  // of the node: its bit is path[depth - 1]
    char bit;
  };
  std::vector<Step> steps{{table.size() - 1, 0, '0'}};
  std::vector<bool> reached(table.size(), false);
  std::string path;
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    path.resize(step.depth);
    if (step.depth > 0) path.back() = step.bit;
    if (step.node < leaf_count) {
      patterns[step.node] = path;
      continue;
    }
    const NodeEntry& entry = table[step.node];
    for (const auto& [child, bit] :
         {std::pair{entry.second, '1'}, std::pair{entry.first, '0'}}) {
      if (child >= step.node || reached[child]) continue;
      reached[child] = true;
      steps.push_back({child, step.depth + 1, bit});
    }
  }
  return patterns;
}

bool WriteTables(const std::vector<NodeEntry>& table, std::ostream& out,
                 const common::RunSettings& settings) {
  return WriteTables(table, common::Block(settings.block_size), out, settings);
}

bool WriteTables(const std::vector<NodeEntry>& table,
                 std::span<std::uint8_t> buffer, std::ostream& out,
                 const common::RunSettings& settings, std::uint32_t limit) {
  const std::vector<std::string> patterns = BitPatterns(table, kLeafCount);
  const std::optional<int> longest = LongestPattern(table, patterns, out);
  if (!longest) return false;
  // The node table goes out in one write; the Bit Pattern Table record by
  // record through the buffer.
  common::OutputFile tbl({}, settings.faults);
  common::OutputFile bit(buffer, settings.faults);
  if (!WriteNodeTable(table, tbl, limit, out)) return false;
  if (!WriteBitPatternTable(table, patterns, bit, limit, out)) return false;
  if (!CommitTables(tbl, bit, out, settings)) return false;
  out << Format(kLongestPatternIs, *longest);
  return true;
}

int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& /*err*/, const common::RunSettings& settings) {
  // Every message of huffbuild goes to standard output.
  return common::RunReportingOutOfMemory(
      [&] { return RunStages(args, out, settings); }, out, kOutOfMemory);
}

}  // namespace huffbuild
