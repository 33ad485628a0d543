/*
 * Converts the node table between entries and little-endian bytes, writes and reads the fixed-size
 * Bit Pattern Table records, and tests whether a file's bytes read as either table.
 * ReadsAsBitPatternTable judges each record with DecodeBitRecord, so a record is accepted by the
 * same rule whether it is read alone or as part of a table.
 */
#include "format/tables.h"

#include "format/bytes.h"

namespace format {

std::vector<std::uint8_t> EncodeNodeTable(const std::vector<NodeEntry>& table) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(table.size() * kNodeEntrySize);
  for (const NodeEntry& entry : table) {
    AppendLe16(bytes, entry.first);
    AppendLe16(bytes, entry.second);
  }
  return bytes;
}

std::vector<NodeEntry> DecodeNodeTable(const std::vector<std::uint8_t>& bytes) {
  std::vector<NodeEntry> table;
  table.reserve(bytes.size() / kNodeEntrySize);
  // Bytes after the last whole entry are ignored: 10 bytes give 2 entries.
  for (std::size_t i = 0; i + kNodeEntrySize <= bytes.size();
       i += kNodeEntrySize) {
    table.push_back(
        {ReadLe16(bytes.data() + i), ReadLe16(bytes.data() + i + 2)});
  }
  return table;
}

void AppendBitRecord(std::vector<std::uint8_t>& out, std::uint16_t symbol,
                     const std::string& pattern) {
  AppendLe16(out, symbol);
  out.insert(out.end(), pattern.begin(), pattern.end());
  // The zero padding fills the field out to kPatternFieldSize, so the pattern "0" gives 2 + 1 + 99
  // bytes.
  out.resize(out.size() + kPatternFieldSize - pattern.size(), 0);
}

std::optional<BitRecord> DecodeBitRecord(const std::uint8_t* p) {
  BitRecord record;
  record.symbol = ReadLe16(p);
  const std::uint8_t* field = p + 2;
  std::size_t length = 0;
  while (length < kPatternFieldSize &&
         (field[length] == '0' || field[length] == '1')) {
    ++length;
  }
  // A field made only of digits has no zero byte after its pattern, so it is refused.
  if (length == kPatternFieldSize) return std::nullopt;
  for (std::size_t k = length; k < kPatternFieldSize; ++k) {
    if (field[k] != 0) return std::nullopt;
  }
  record.pattern.assign(field, field + length);
  return record;
}

bool ReadsAsNodeTable(std::span<const std::uint8_t> bytes) {
  const std::size_t entries = bytes.size() / kNodeEntrySize;
  // With 2n - 1 entries there are n leaves. Sizes that are not exactly 2n - 1 whole entries fail
  // the check below: 16 bytes give 4 entries and 2 leaves, but 2 leaves need 12 bytes.
  const std::size_t leaves = (entries + 1) / 2;
  if (leaves < 2 || leaves > kMaxLeaves ||
      bytes.size() != NodeTableSize(leaves)) {
    return false;
  }
  for (std::size_t i = 0; i < entries; ++i) {
    const bool marked =
        ReadLe16(bytes.data() + i * kNodeEntrySize + 2) == kLeafMarker;
    // The first `leaves` entries must carry kLeafMarker, and no entry after them may.
    if (marked != (i < leaves)) return false;
  }
  return true;
}

bool ReadsAsBitPatternTable(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() % kBitRecordSize != 0 ||
      bytes.size() > kMaxBitPatternTableSize) {
    return false;
  }
  for (std::size_t at = 0; at < bytes.size(); at += kBitRecordSize) {
    if (!DecodeBitRecord(bytes.data() + at)) return false;
  }
  return true;
}

}  // namespace format
