/*
 * Splits patch data into IPS records and writes them out. PlanRecords fixes each record's offset
 * and size, and AppendRecords writes each one's header and then consumes data from its start in
 * that same order.
 */
#include "format/ips.h"

#include <algorithm>

#include "format/bytes.h"

namespace format {

std::optional<std::vector<RecordSpan>> PlanRecords(std::uint32_t offset,
                                                   std::uint64_t size) {
  std::vector<RecordSpan> records;
  std::uint64_t start = offset;
  while (size > 0) {
    // Checked before every record, the first included, so each start fits in three bytes.
    if (start > kMaxOffset) return std::nullopt;
    std::uint64_t length = std::min<std::uint64_t>(size, kMaxRecordSize);
    // The next record must not start where patchers see the end marker.
    if (length < size && start + length == kEndMarkerOffset) --length;
    // Only a record that takes all the remaining bytes may end at kEndMarkerOffset, because no
    // record follows it.
    records.push_back({static_cast<std::uint32_t>(start),
                       static_cast<std::uint32_t>(length)});
    start += length;
    size -= length;
  }
  return records;
}

void AppendRecords(std::span<const std::uint8_t> data,
                   const std::vector<RecordSpan>& records,
                   std::vector<std::uint8_t>& out) {
  std::size_t at = 0;
  for (const RecordSpan& record : records) {
    AppendBe24(out, record.offset);
    AppendBe16(out, static_cast<std::uint16_t>(record.size));
    // Records are consecutive, so `at` is the sum of the earlier sizes.
    const auto from = data.begin() + static_cast<std::ptrdiff_t>(at);
    out.insert(out.end(), from, from + record.size);
    at += record.size;
  }
}

}  // namespace format
