// IPS records, as ipsadd appends them and tesk build writes a whole patch.
// A patch is the five bytes "PATCH", records, and the three bytes "EOF".
// Each record is
//   offset  3 bytes, big-endian
//   size    2 bytes, big-endian, 1 to 65535
//   data    `size` bytes
// Data longer than 65535 bytes becomes consecutive records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace format {

inline constexpr std::string_view kPatchHeader = "PATCH";
inline constexpr std::string_view kPatchFooter = "EOF";
inline constexpr std::uint32_t kMaxOffset = 0xFFFFFF;
// The offset whose three bytes spell "EOF", the end marker: no record may
// start there.
inline constexpr std::uint32_t kEndMarkerOffset = 0x454F46;
inline constexpr std::uint32_t kMaxRecordSize = 0xFFFF;

struct RecordSpan {
  std::uint32_t offset;
  std::uint32_t size;
};

// Splits `size` bytes at `offset` into records of at most kMaxRecordSize
// bytes; no record after the first starts at kEndMarkerOffset (the caller
// refuses a first one there). Returns nullopt when a record would have to
// start above kMaxOffset.
std::optional<std::vector<RecordSpan>> PlanRecords(std::uint32_t offset,
                                                   std::uint64_t size);

// Appends the records of `data` as IPS holds them: each one's offset and
// size, then its bytes. REQUIRES: `records` is PlanRecords' plan for
// data.size() bytes.
void AppendRecords(std::span<const std::uint8_t> data,
                   const std::vector<RecordSpan>& records,
                   std::vector<std::uint8_t>& out);

}  // namespace format
