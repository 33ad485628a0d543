/*
 * Writes and reads packed text bit by bit. BitWriter packs stream-order bits into bytes in either
 * bit order and holds up to seven leftover bits, and DecodeUnit walks the node table one bit at a
 * time until it reaches a leaf.
 */
#include "format/packed_text.h"

namespace format {

std::uint64_t PatternBits(std::string_view pattern, BitOrder order) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::uint64_t bit = pattern[i] == '1' ? 1 : 0;
    // For example, "110" gives 6 with kMsbFirst and 3 with kLsbFirst.
    bits = order == BitOrder::kMsbFirst ? (bits << 1) | bit : bits | bit << i;
  }
  return bits;
}

void BitWriter::Put(std::uint64_t bits, unsigned count) {
  if (order_ == BitOrder::kMsbFirst) {
    pending_bits_ = pending_bits_ << count | bits;
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      // The finished byte is the eight bits above the pending_ bits that still wait. Masking
      // afterwards keeps at most 7 + kMaxPut = 64 bits in play, so the shift never overflows.
      bytes_.push_back(static_cast<std::uint8_t>(pending_bits_ >> pending_));
    }
    pending_bits_ &= (std::uint64_t{1} << pending_) - 1;
  } else {
    pending_bits_ |= bits << pending_;
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes_.push_back(static_cast<std::uint8_t>(pending_bits_));
      pending_bits_ >>= 8;
    }
  }
}

void BitWriter::PutPattern(std::string_view pattern) {
  // Cutting the pattern into pieces of kMaxPut bits keeps each Put() within its limit.
  for (std::size_t at = 0; at < pattern.size(); at += kMaxPut) {
    const std::string_view piece = pattern.substr(at, kMaxPut);
    Put(PatternBits(piece, order_), static_cast<unsigned>(piece.size()));
  }
}

void BitWriter::PadToByte() {
  if (pending_ == 0) return;
  Put(0, 8 - pending_);
}

bool DecodeUnit(const std::vector<NodeEntry>& table, const BitReader& bits,
                std::uint64_t* position, std::uint16_t* unit) {
  const NodeEntry* const nodes = table.data();
  const std::uint64_t end = bits.size();
  std::uint64_t at = *position;
  std::size_t node = table.size() - 1;
  while (nodes[node].second != kLeafMarker) {
    // The position is left where the bits ran out, so the caller can tell where the walk stopped.
    if (at >= end) {
      *position = at;
      return false;
    }
    node = bits.Bit(at++) ? nodes[node].second : nodes[node].first;
  }
  *position = at;
  *unit = nodes[node].first;
  return true;
}

}  // namespace format
