// The information file: one 8-byte record per string of a script, in string
// order, with no header. Each record, little-endian:
//   carriedWord  4 bytes  carried over unchanged; no program interprets it
//   byteLength   4 bytes  signed; the string's length in bytes
// Records hold no offsets: a string begins where the strings before it end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace format {

inline constexpr std::size_t kInfoRecordSize = 8;

struct InfoRecord {
  std::uint32_t carriedWord = 0;
  std::int32_t byteLength = 0;
};

// REQUIRES: kInfoRecordSize readable bytes at p.
InfoRecord DecodeInfoRecord(const std::uint8_t* p);

// REQUIRES: kInfoRecordSize writable bytes at p.
void EncodeInfoRecord(const InfoRecord& record, std::uint8_t* p);

// How the first records of an information file cover a file of strings
// (a puretext or dte file): record by record, until their lengths reach
// the file's length. Records behind those are not looked at; where the
// records do not cover the file exactly, every record is, so that the fault
// told is what the whole file says.
struct Coverage {
  enum class Kind {
    kExact,      // the first `needed` records add up to the file's length
    kBadLength,  // a record has a negative or odd length
    kMismatch,   // all the records together add up to another length
  };
  Kind kind = Kind::kExact;
  std::size_t needed = 0;       // with kExact
  std::size_t bad_record = 0;   // counted from 1, with kBadLength
  std::int32_t bad_length = 0;  // with kBadLength
  // What all the records add up to, with kMismatch (at most INT64_MAX).
  std::int64_t described = 0;
};

// Works out a Coverage from an information file taken a block at a time,
// in order; a record may lie across two blocks, and a cut-short record at
// the end of the file is no record.
class CoverageCount {
 public:
  explicit CoverageCount(std::uint64_t file_length);

  // Takes the next bytes of the information file. Returns false once the
  // outcome is known, and no more bytes are needed.
  bool Take(std::span<const std::uint8_t> bytes);
  // The coverage, once every byte of the file was taken (or Take() returned
  // false).
  Coverage Result() const;

 private:
  // Counts one whole record; false once the outcome is known.
  bool Count(const std::uint8_t* record);

  std::int64_t length_;
  std::int64_t sum_ = 0;
  std::size_t records_ = 0;
  std::optional<Coverage> known_;
  std::uint8_t partial_[kInfoRecordSize] = {};
  std::size_t partial_size_ = 0;
};

// The coverage of a file of `file_length` bytes by the information file
// `info`, held whole.
Coverage CoverFile(std::uint64_t file_length,
                   std::span<const std::uint8_t> info);

}  // namespace format
