// Packed text: a script's strings with every dte unit replaced by its bit
// pattern from the Bit Pattern Table, packed into bytes, and a pointer to
// where each string starts. huffpack writes them; a decoder reads a string
// by following its bits through the node table from its pointer on.
//
// SCRIPT.huf: the strings in order, no header. The bits of a byte follow
//   each other from its most significant bit down (BitOrder::kMsbFirst) or
//   from its least significant bit up (kLsbFirst). With Alignment::kByte
//   each string starts on a fresh byte and the unused bits of its last byte
//   are 0; with kBit each string starts at the bit behind the one before.
//   The last byte is padded with 0 bits.
// SCRIPT.ptr: one pointer per string, in order, no header: pointer_bytes
//   (2, 3 or 4) bytes each, little-endian or, with big_endian, high byte
//   first. A pointer is the base plus where its string starts in SCRIPT.huf,
//   counted in bytes (kByte) or in bits (kBit).
//
// Bits in stream order: a run of up to 64 bits is held in an integer with
// its first bit as the most significant of the run (kMsbFirst) or as bit 0
// (kLsbFirst), the way the run lies in the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/tables.h"

namespace format {

enum class BitOrder { kMsbFirst, kLsbFirst };
enum class Alignment { kByte, kBit };

inline constexpr std::size_t kMaxPointerBytes = 4;

struct PackedLayout {
  BitOrder bit_order = BitOrder::kMsbFirst;
  Alignment alignment = Alignment::kByte;
  std::uint32_t base = 0;
  std::size_t pointer_bytes = 4;
  bool big_endian = false;
  bool operator==(const PackedLayout&) const = default;
};

// The pointer to a string that starts at bit `position`: the base plus the
// position counted in bytes or bits. It may be larger than pointer_bytes
// hold. REQUIRES: with Alignment::kByte, position is a multiple of 8.
inline std::uint64_t PointerTo(std::uint64_t position,
                               const PackedLayout& layout) {
  return layout.base +
         (layout.alignment == Alignment::kByte ? position / 8 : position);
}

// The base of the pointers to text placed at byte `place` of a game's image,
// where the game sees every place `address` higher: a pointer counts bytes
// (Alignment::kByte) or bits (kBit) from the start of the image, plus the
// address. It may be larger than 32 bits hold.
inline std::uint64_t BaseOfPlace(std::uint64_t place, std::uint32_t address,
                                 const PackedLayout& layout) {
  return address + (layout.alignment == Alignment::kByte ? place : 8 * place);
}

// The largest pointer that pointer_bytes bytes hold.
inline std::uint64_t MaxPointer(const PackedLayout& layout) {
  return (std::uint64_t{1} << (8 * layout.pointer_bytes)) - 1;
}

// The bit where a pointer's string starts; nullopt when it lies below the
// base.
inline std::optional<std::uint64_t> PositionOf(std::uint32_t pointer,
                                               const PackedLayout& layout) {
  if (pointer < layout.base) return std::nullopt;
  const std::uint64_t offset = pointer - layout.base;
  return layout.alignment == Alignment::kByte ? offset * 8 : offset;
}

// The bit of a game's image where a pointer leads: the inverse of
// BaseOfPlace (and of PointerTo from a base it gave). nullopt below the
// address.
inline std::optional<std::uint64_t> ImageBitOf(std::uint32_t pointer,
                                               std::uint32_t address,
                                               const PackedLayout& layout) {
  PackedLayout mapped = layout;
  mapped.base = address;
  return PositionOf(pointer, mapped);
}

// REQUIRES: pointer <= MaxPointer(layout); pointer_bytes writable bytes at
// p.
inline void StorePointer(std::uint32_t pointer, const PackedLayout& layout,
                         std::uint8_t* p) {
  const std::size_t n = layout.pointer_bytes;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t byte = layout.big_endian ? n - 1 - i : i;
    p[i] = static_cast<std::uint8_t>(pointer >> (8 * byte));
  }
}

// REQUIRES: pointer_bytes readable bytes at p.
inline std::uint32_t LoadPointer(const std::uint8_t* p,
                                 const PackedLayout& layout) {
  const std::size_t n = layout.pointer_bytes;
  std::uint32_t pointer = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t byte = layout.big_endian ? n - 1 - i : i;
    pointer |= static_cast<std::uint32_t>(p[i]) << (8 * byte);
  }
  return pointer;
}

// The bits of a pattern ('0' and '1', the first bit first) in stream order.
// REQUIRES: pattern.size() <= 64.
std::uint64_t PatternBits(std::string_view pattern, BitOrder order);

// Appends bits to a buffer of bytes in a bit order. Bits that do not fill a
// byte yet wait in the writer; PadToByte() puts them in with 0 bits behind.
class BitWriter {
 public:
  // The most bits one Put() takes.
  static constexpr unsigned kMaxPut = 57;

  // `bytes` outlives the writer; the bits go behind what it holds.
  BitWriter(BitOrder order, std::vector<std::uint8_t>& bytes)
      : order_(order), bytes_(bytes) {}

  // Appends `count` bits given in stream order (as PatternBits() gives
  // them). REQUIRES: count <= kMaxPut; no bit set above the count.
  void Put(std::uint64_t bits, unsigned count);
  // Appends a pattern of any length.
  void PutPattern(std::string_view pattern);
  // Appends 0 bits up to the next byte boundary.
  void PadToByte();
  // The bits appended so far, counted from the buffer's first byte.
  std::uint64_t position() const {
    return 8 * std::uint64_t{bytes_.size()} + pending_;
  }

 private:
  BitOrder order_;
  std::vector<std::uint8_t>& bytes_;
  std::uint64_t pending_bits_ = 0;  // the bits of the byte not yet full
  unsigned pending_ = 0;            // how many, 0 to 7
};

// Reads single bits of packed text that lies in memory.
class BitReader {
 public:
  BitReader(BitOrder order, std::span<const std::uint8_t> bytes)
      : order_(order), bytes_(bytes) {}

  // How many bits there are.
  std::uint64_t size() const { return 8 * std::uint64_t{bytes_.size()}; }
  // REQUIRES: position < size().
  bool Bit(std::uint64_t position) const {
    const unsigned shift = order_ == BitOrder::kMsbFirst
                               ? 7 - static_cast<unsigned>(position % 8)
                               : static_cast<unsigned>(position % 8);
    return (bytes_[static_cast<std::size_t>(position / 8)] >> shift) & 1;
  }

 private:
  BitOrder order_;
  std::span<const std::uint8_t> bytes_;
};

// Decodes one unit from bit *position on as a game's decoder does: from the
// root, the last entry of `table`, a 0 bit goes to the entry named in its
// `first` field and a 1 bit to the one in `second`, until a leaf, whose
// `first` field is the unit. Moves *position past the unit's bits. Returns
// false when the bits end before a leaf is reached.
// REQUIRES: `table` passed VerifyCode(): a tree of two leaves at least.
bool DecodeUnit(const std::vector<NodeEntry>& table, const BitReader& bits,
                std::uint64_t* position, std::uint16_t* unit);

}  // namespace format
