// The two files that describe the Huffman code, written by huffbuild.
//
// The node table (tesk.tbl): 4 bytes per entry, in index order, no header.
//   first   2 bytes LE  leaf: the symbol;  inner node: index of one child
//   second  2 bytes LE  leaf: kLeafMarker; inner node: index of the other
//   The leaves come first, every inner entry stands after both of its
//   children, and the last entry is the root.
//
// The Bit Pattern Table (tesk.bit): one 102-byte record per leaf, in leaf
// order, no header.
//   symbol   2 bytes LE
//   pattern  kPatternFieldSize bytes: '0' and '1' from the root down to the
//            leaf, then zero bytes (at least one). '0' is the branch to the
//            child named in `first`, '1' the one named in `second`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace format {

inline constexpr const char* kNodeTableName = "tesk.tbl";
inline constexpr const char* kBitPatternTableName = "tesk.bit";

inline constexpr std::uint16_t kLeafMarker = 0xFFFF;
inline constexpr std::size_t kNodeEntrySize = 4;
inline constexpr std::size_t kPatternFieldSize = 100;
inline constexpr std::size_t kBitRecordSize = 2 + kPatternFieldSize;

// The size of a node table over n leaves, n >= 1: its 2n - 1 entries.
constexpr std::uint64_t NodeTableSize(std::uint64_t leaves) {
  return (2 * leaves - 1) * kNodeEntrySize;
}

// The most leaves a code can have: the 2n - 1 entries of its node table are
// numbered in 16 bits, below kLeafMarker. So neither table of a code is
// larger than these.
inline constexpr std::size_t kMaxLeaves = 32768;
inline constexpr std::uint64_t kMaxNodeTableSize = NodeTableSize(kMaxLeaves);
inline constexpr std::uint64_t kMaxBitPatternTableSize =
    kMaxLeaves * kBitRecordSize;

struct NodeEntry {
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  bool operator==(const NodeEntry&) const = default;
};

struct BitRecord {
  std::uint16_t symbol = 0;
  std::string pattern;
};

std::vector<std::uint8_t> EncodeNodeTable(const std::vector<NodeEntry>& table);

// REQUIRES: bytes.size() is a multiple of kNodeEntrySize.
std::vector<NodeEntry> DecodeNodeTable(const std::vector<std::uint8_t>& bytes);

// REQUIRES: pattern holds at most kPatternFieldSize - 1 characters.
void AppendBitRecord(std::vector<std::uint8_t>& out, std::uint16_t symbol,
                     const std::string& pattern);

// REQUIRES: kBitRecordSize readable bytes at p. Returns nullopt when the
// pattern field is not '0's and '1's followed by zero bytes only.
std::optional<BitRecord> DecodeBitRecord(const std::uint8_t* p);

// Whether a file is one of these tables at all, whatever code it holds,
// before it is replaced: a node table has the size of one over 2 to
// kMaxLeaves leaves, with its leaves first, marked kLeafMarker, and no
// other entry marked (a text never reads so: UTF-8 holds no byte FF); a
// Bit Pattern Table is whole records, at most kMaxLeaves, each with a
// well-formed pattern field.
bool ReadsAsNodeTable(std::span<const std::uint8_t> bytes);
bool ReadsAsBitPatternTable(std::span<const std::uint8_t> bytes);

}  // namespace format
