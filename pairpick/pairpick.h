// pairpick: replaces the most frequent pairs of adjacent text characters by
// single pair units. It surveys the puretext files of all scripts, fills a
// substitution table of kCodeTableSize codes (kFixedCodes, then the most
// frequent pairs), then re-encodes each script into its dte file and writes
// the strings' new lengths into its information file.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "format/code_unit.h"
#include "format/info_record.h"
#include "storage/env.h"

namespace pairpick {

inline constexpr int kFixedCodeCount = 133;
extern const std::array<std::uint16_t, kFixedCodeCount> kFixedCodes;

struct PairRecord {
  std::uint16_t pairValue = 0;
  std::int64_t count = 0;
  bool operator==(const PairRecord&) const = default;
};

// Every pair counted so far: a count per pair value, and the values in the
// order in which they were first met; and every unit met that is neither a
// text character nor an argument, which no pair unit may read as.
class PairList {
 public:
  void Count(std::uint16_t pair_value) { counts_.Count(pair_value); }
  void Hold(format::CodeUnit unit) { held_.set(unit); }
  // One record per pair value met, in first-met order.
  std::vector<PairRecord> records() const;
  bool Holds(format::CodeUnit unit) const { return held_[unit]; }

 private:
  format::UnitCounts counts_;
  std::bitset<format::kUnitValueCount> held_;
};

// Counts the pairs of one puretext file, without overlap: after a pair the
// scan goes on behind its second character, a text character followed by a
// control code is consumed with it, and argument units are passed over.
// Every control code met is held.
void SurveyPuretext(std::span<const std::uint8_t> puretext, PairList& pairs);

struct SubstitutionTable {
  std::array<std::uint16_t, format::kCodeTableSize> entries{};
  int usedLength = 0;
  // Entries 0 to usedLength - 1 as a set of pair values.
  std::bitset<format::kUnitValueCount> members;

  bool IsMember(std::uint16_t pair_value) const { return members[pair_value]; }
};

// The fixed codes, then the pair values by count, highest first; pairs of
// equal count keep the order in which they were first met. A pair whose unit
// would read as something else is left out: a second code 0x1F (a text
// character), a first code 0x10 (a code that takes an argument), or a
// control code the puretexts hold.
SubstitutionTable BuildSubstitutionTable(const PairList& pairs);

enum class EncodeResult { kOk, kLengthOverflow };

// Re-encodes the strings that `records` describe, which must cover the
// puretext exactly with even, non-negative lengths. Puts the dte bytes in
// `dte` and sets each record's byteLength to its string's new length. On
// kLengthOverflow, *bad_record is the record whose new length does not fit.
EncodeResult EncodeScript(std::span<const std::uint8_t> puretext,
                          const SubstitutionTable& table,
                          std::vector<format::InfoRecord>& records,
                          std::vector<std::uint8_t>& dte,
                          std::size_t* bad_record);

// Printed when an interrupt ends the run.
extern const char* const kInterrupted;

// Runs the program on `args` (the arguments without the program name);
// returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env = storage::Env::Default());

}  // namespace pairpick
