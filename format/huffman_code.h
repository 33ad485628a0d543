// The Huffman code that the node table (tesk.tbl) and the Bit Pattern Table
// (tesk.bit) describe together, checked before anything relies on it.
//
// Why a checked code always decodes what it encodes: the patterns are
// prefix-free with a Kraft sum of exactly 1, and each one, followed from the
// root of tesk.tbl ('0' to the child in `first`, '1' to the one in
// `second`), leads to its own leaf. Decoding an encoded unit walks exactly
// that path again, from the root, and ends on the unit's leaf at the unit's
// last bit; so every string decodes back to its units and ends on a whole
// unit. Nothing beyond these checks is needed to prove a round trip.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "format/tables.h"

namespace format {

struct HuffmanCode {
  std::vector<NodeEntry> table;
  std::vector<BitRecord> leaves;
  std::vector<std::int32_t> leaf_of;  // by unit value; -1 where no leaf
};

// Checks that the two tables describe one prefix code of at least two
// leaves, their sizes first (VerifyTableSizes). Returns nullopt after
// printing the first fault found on `err`, as "FILE: what is wrong, where".
std::optional<HuffmanCode> VerifyCode(const std::vector<std::uint8_t>& tbl,
                                      const std::vector<std::uint8_t>& bit,
                                      std::ostream& err);

// Checks that tables of these sizes can describe a code: tesk.bit whole
// records, no more than kMaxLeaves of them, and tesk.tbl the 2n - 1
// entries of a tree over its n leaves. False after printing the fault on
// `err`. A table of any other size need not be read.
bool VerifyTableSizes(std::uint64_t tbl_size, std::uint64_t bit_size,
                      std::ostream& err);

}  // namespace format
