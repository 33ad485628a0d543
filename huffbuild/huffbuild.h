// huffbuild: builds one Huffman code over the code units of the dte files of
// all scripts named on its command line, completed with filler symbols to
// exactly kCodeTableSize leaves, and writes it as the node table tesk.tbl and
// the Bit Pattern Table tesk.bit (their layouts are in format/tables.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "format/code_unit.h"
#include "format/tables.h"
#include "storage/env.h"

namespace huffbuild {

using format::kBitRecordSize;
using format::kLeafMarker;
using format::NodeEntry;

inline constexpr int kFirstFillerSymbol = 38;
// The pattern field keeps a terminating zero byte behind the pattern.
inline constexpr int kLongestPattern =
    static_cast<int>(format::kPatternFieldSize) - 1;

struct SymbolNode {
  std::uint16_t first = 0;
  std::uint16_t second = kLeafMarker;
  std::int32_t depth = 0;
  std::int64_t count = 0;
};

// How often each code unit occurs, with the units in order of first
// occurrence.
class Census {
 public:
  // REQUIRES: size is even; the bytes are little-endian code units.
  void CountUnits(const std::uint8_t* data, std::size_t size);
  int distinct() const { return static_cast<int>(counts_.order().size()); }

  // The units met, in order of first occurrence, followed by filler symbols
  // of count 0 up to kCodeTableSize nodes in all. Each filler takes the next
  // value from kFirstFillerSymbol on that no unit met holds.
  std::vector<SymbolNode> CompletedNodes() const;

 private:
  format::UnitCounts counts_;
};

// Builds the Huffman tree over the leaves: each step merges the working node
// that sorts last (L) with the one before it (P), where larger counts and
// then larger depths sort first and equal nodes keep their order. Returns
// the node table: the leaves, then one entry {L, P} per merge.
std::vector<NodeEntry> BuildNodeTable(const std::vector<SymbolNode>& leaves);

// The bit pattern of each of the first `leaf_count` entries, from the root
// down. REQUIRES: `table` is a tree whose inner entries follow the leaves.
std::vector<std::string> BitPatterns(const std::vector<NodeEntry>& table,
                                     std::size_t leaf_count);

// Writes tesk.tbl and tesk.bit for a node table of kCodeTableSize leaves,
// printing the progress messages on `out`; the tables have no permission
// bit that `limit` lacks. Returns false after its message when the tables
// could not be written; both then stay as they were.
bool WriteTables(const std::vector<NodeEntry>& table, std::ostream& out,
                 storage::Env& env = storage::Env::Default(),
                 std::uint32_t limit = 0777);

// Printed when an interrupt ends the run.
extern const char* const kInterrupted;

// Runs the program on `args` (the arguments without the program name);
// returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env = storage::Env::Default());

}  // namespace huffbuild
