/*
 * Decodes and encodes information records, and works out how many of them cover a file of strings.
 * CoverageCount takes the information file in blocks: Take() first finishes any record split
 * across blocks in partial_, hands each whole record to Count(), then keeps the leftover bytes.
 * Count() adds lengths into sum_ and sets known_ once the outcome is fixed, after which Take()
 * returns false at once.
 */
#include "format/info_record.h"

#include <algorithm>
#include <cstdint>

#include "format/bytes.h"

namespace format {

InfoRecord DecodeInfoRecord(const std::uint8_t* p) {
  return {ReadLe32(p), static_cast<std::int32_t>(ReadLe32(p + 4))};
}

void EncodeInfoRecord(const InfoRecord& record, std::uint8_t* p) {
  StoreLe32(p, record.carriedWord);
  StoreLe32(p + 4, static_cast<std::uint32_t>(record.byteLength));
}

}  // namespace format

namespace format {

CoverageCount::CoverageCount(std::uint64_t file_length)
    : length_(static_cast<std::int64_t>(file_length)) {
  // An empty file is covered exactly by zero records, before any byte is taken.
  if (length_ == 0) known_ = Coverage{};
}

bool CoverageCount::Take(std::span<const std::uint8_t> bytes) {
  if (known_) return false;
  std::size_t at = 0;
  if (partial_size_ > 0) {
    // A record left unfinished by the last block is completed first; if this block is too short to
    // finish it, its bytes wait for the next one.
    at = std::min(kInfoRecordSize - partial_size_, bytes.size());
    std::copy_n(bytes.begin(), at, partial_ + partial_size_);
    partial_size_ += at;
    if (partial_size_ < kInfoRecordSize) return true;
    partial_size_ = 0;
    if (!Count(partial_)) return false;
  }
  for (; bytes.size() - at >= kInfoRecordSize; at += kInfoRecordSize) {
    if (!Count(bytes.data() + at)) return false;
  }
  // The 0 to 7 bytes behind the last whole record wait in partial_; if the file ends there they
  // are never counted.
  partial_size_ = bytes.size() - at;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), partial_size_,
              partial_);
  return true;
}

bool CoverageCount::Count(const std::uint8_t* record) {
  const std::int32_t length = DecodeInfoRecord(record).byteLength;
  ++records_;
  if (length < 0 || length % 2 != 0) {
    Coverage bad;
    bad.kind = Coverage::Kind::kBadLength;
    bad.bad_record = records_;
    bad.bad_length = length;
    known_ = bad;
    return false;
  }
  // Past the file's length the sum only tells what the records say; it
  // stops growing at INT64_MAX.
  sum_ = sum_ > INT64_MAX - length ? INT64_MAX : sum_ + length;
  // Coverage ends at the first record whose running sum equals the length exactly; for example,
  // lengths 4 and 6 against a 10-byte file give needed 2.
  if (sum_ == length_) {
    Coverage exact;
    exact.needed = records_;
    known_ = exact;
    return false;
  }
  return true;
}

Coverage CoverageCount::Result() const {
  if (known_) return *known_;
  Coverage mismatch;
  mismatch.kind = Coverage::Kind::kMismatch;
  mismatch.described = sum_;
  return mismatch;
}

Coverage CoverFile(std::uint64_t file_length,
                   std::span<const std::uint8_t> info) {
  CoverageCount count(file_length);
  count.Take(info);
  return count.Result();
}

}  // namespace format
