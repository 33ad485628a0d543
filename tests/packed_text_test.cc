/*
 * Tests the bit-level helpers of the packed text format against plain references. It covers
 * pointers stored at a width and byte order, pointers counted in bytes or bits from a base, and
 * patterns placed in stream order. BitWriter output is compared with PackByHand, and BitReader
 * reads back what PackByHand stored, in both bit orders. DecodeUnit walks a verified chain code
 * over many random units and fails where the bytes are cut short. Random tests use fixed seeds, so
 * every run checks the same bits.
 */
#include "format/packed_text.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "format/bytes.h"
#include "format/huffman_code.h"
#include "tests/test_support.h"

namespace {

using format::Alignment;
using format::BitOrder;
using format::PackedLayout;
using testing_support::Bytes;

// Both bit orders, so each randomized test below runs once per order on the same patterns.
constexpr BitOrder kOrders[] = {BitOrder::kMsbFirst, BitOrder::kLsbFirst};

// Packs '0' and '1' into bytes the plain way, bit by bit, the last byte
// padded with 0 bits.
Bytes PackByHand(const std::string& bits, BitOrder order) {
  // Rounds up to whole bytes, so 9 bits take 2; bits never set stay 0, which is the padding.
  Bytes bytes((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] != '1') continue;
    // Bit i goes into byte i / 8. For example, bit 10 is bit 2 of byte 1: it is shifted 5 in
    // MSB-first order and 2 in LSB-first order.
    const unsigned shift = order == BitOrder::kMsbFirst
                               ? 7 - static_cast<unsigned>(i % 8)
                               : static_cast<unsigned>(i % 8);
    bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | 1u << shift);
  }
  return bytes;
}

// Gives the same string for the same generator state, so a seeded test repeats exactly.
std::string RandomBits(std::mt19937& random, std::size_t n) {
  std::string bits;
  for (std::size_t i = 0; i < n; ++i) bits.push_back(random() % 2 ? '1' : '0');
  return bits;
}

TEST(Pointers, HaveTheirWidthAndByteOrder) {
  struct Case {
    std::size_t width;
    bool big_endian;
    Bytes bytes;
    std::uint32_t value;
  };
  const Case kCases[] = {
      {2, false, {0x0D, 0x0C}, 0x0C0D},
      {2, true, {0x0C, 0x0D}, 0x0C0D},
      {3, false, {0x0D, 0x0C, 0x0B}, 0x0B0C0D},
      {3, true, {0x0B, 0x0C, 0x0D}, 0x0B0C0D},
      {4, false, {0x0D, 0x0C, 0x0B, 0x0A}, 0x0A0B0C0D},
      {4, true, {0x0A, 0x0B, 0x0C, 0x0D}, 0x0A0B0C0D},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << " bytes, big-endian " << c.big_endian);
    PackedLayout layout;
    layout.pointer_bytes = c.width;
    layout.big_endian = c.big_endian;
    // The 0xEE bytes past the width show whether StorePointer writes beyond its pointer_bytes.
    std::uint8_t stored[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    format::StorePointer(c.value, layout, stored);
    EXPECT_EQ(Bytes(stored, stored + c.width), c.bytes);
    for (std::size_t i = c.width; i < 4; ++i) EXPECT_EQ(stored[i], 0xEE);
    EXPECT_EQ(format::LoadPointer(c.bytes.data(), layout), c.value);
    // The widest pointer is all ones in the width: 3 bytes give 0xFFFFFF.
    EXPECT_EQ(format::MaxPointer(layout),
              (std::uint64_t{1} << (8 * c.width)) - 1);
  }
}

TEST(Pointers, CountBytesOrBitsFromTheBase) {
  PackedLayout bytes;
  bytes.base = 0x1F4000;
  PackedLayout bits = bytes;
  bits.alignment = Alignment::kBit;
  EXPECT_EQ(format::PointerTo(0, bytes), 0x1F4000u);
  // In byte alignment a position counts bits, so 8 * 0x123 bits lands 0x123 bytes past the base;
  // in bit alignment the same offset is counted in bits directly.
  EXPECT_EQ(format::PointerTo(8 * 0x123, bytes), 0x1F4123u);
  EXPECT_EQ(format::PointerTo(0x123, bits), 0x1F4123u);
  EXPECT_EQ(format::PositionOf(0x1F4123, bytes), 8 * 0x123u);
  EXPECT_EQ(format::PositionOf(0x1F4123, bits), 0x123u);
  // A pointer below the base has no position.
  EXPECT_EQ(format::PositionOf(0x1F3FFF, bits), std::nullopt);
  // A pointer may be larger than the widest one; the caller checks.
  bits.base = 0xFFFFFFFF;
  EXPECT_EQ(format::PointerTo(2, bits), 0x100000001u);
}

TEST(Pointers, LeadToTheirPlaceInAnImageAndBack) {
  const PackedLayout bytes;
  PackedLayout bits;
  bits.alignment = Alignment::kBit;
  EXPECT_EQ(format::BaseOfPlace(0x1234, 0x08000000, bytes), 0x08001234u);
  // With bit alignment a place counts bits, so byte 0x1234 of the image is 0x1234 * 8 = 0x91A0
  // bits past the load address.
  EXPECT_EQ(format::BaseOfPlace(0x1234, 0x08000000, bits),
            0x08000000u + 0x91A0);
  // The base may be wider than a pointer; the caller checks.
  EXPECT_EQ(format::BaseOfPlace(0x20000000, 0x08000000, bits), 0x108000000u);
  EXPECT_EQ(format::ImageBitOf(0x08001234, 0x08000000, bytes), 8 * 0x1234u);
  EXPECT_EQ(format::ImageBitOf(0x08001234, 0x08000000, bits), 0x1234u);
  EXPECT_EQ(format::ImageBitOf(0x07FFFFFF, 0x08000000, bytes), std::nullopt);
  // Round trip: the base made for byte offset `at` leads back to bit 8 * at, in either alignment.
  for (const PackedLayout& layout : {bytes, bits}) {
    for (std::uint64_t at : {0u, 1u, 0x777u}) {
      const std::uint64_t base = format::BaseOfPlace(at, 0x300, layout);
      EXPECT_EQ(
          format::ImageBitOf(static_cast<std::uint32_t>(base), 0x300, layout),
          8 * at);
    }
  }
}

TEST(PatternBits, LieInStreamOrder) {
  EXPECT_EQ(format::PatternBits("1101", BitOrder::kMsbFirst), 0b1101u);
  // LSB-first puts the first character in bit 0, so "1101" reverses to 0b1011.
  EXPECT_EQ(format::PatternBits("1101", BitOrder::kLsbFirst), 0b1011u);
  EXPECT_EQ(format::PatternBits("0001", BitOrder::kMsbFirst), 1u);
  EXPECT_EQ(format::PatternBits("0001", BitOrder::kLsbFirst), 8u);
  EXPECT_EQ(format::PatternBits(std::string(64, '1'), BitOrder::kLsbFirst),
            ~std::uint64_t{0});
}

// Puts the patterns through a BitWriter ("pad" pads to a byte); the
// short ones in one put, the long ones piece by piece.
Bytes Write(const std::vector<std::string>& patterns, BitOrder order) {
  Bytes bytes;
  format::BitWriter writer(order, bytes);
  std::uint64_t position = 0;
  for (const std::string& pattern : patterns) {
    if (pattern == "pad") {
      writer.PadToByte();
      position = (position + 7) / 8 * 8;
    } else if (pattern.size() <= format::BitWriter::kMaxPut) {
      writer.Put(format::PatternBits(pattern, order),
                 static_cast<unsigned>(pattern.size()));
      position += pattern.size();
    } else {
      writer.PutPattern(pattern);
      position += pattern.size();
    }
    EXPECT_EQ(writer.position(), position);
  }
  writer.PadToByte();
  return bytes;
}

TEST(BitWriter, PacksHandCheckedBits) {
  struct Case {
    std::vector<std::string> patterns;
    Bytes msb;
    Bytes lsb;
  };
  const Case kCases[] = {
      {{"01", "1", "000"}, {0x60}, {0x06}},
      {{"011000", "pad", "0011", "pad", "00001"},
       {0x60, 0x30, 0x08},
       {0x06, 0x0C, 0x10}},
      {{"011000", "0011", "00001"}, {0x60, 0xC2}, {0x06, 0x43}},
      {{"11111111", "pad", "1"}, {0xFF, 0x80}, {0xFF, 0x01}},
      {{"1" + std::string(54, '0') + "1"},
       {0x80, 0, 0, 0, 0, 0, 0x01},
       {0x01, 0, 0, 0, 0, 0, 0x80}},
      {{"pad"}, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.patterns.front());
    EXPECT_EQ(Write(c.patterns, BitOrder::kMsbFirst), c.msb);
    EXPECT_EQ(Write(c.patterns, BitOrder::kLsbFirst), c.lsb);
  }
}

TEST(BitWriter, WritesWhatPackingByHandGives) {
  // Patterns of every length a code may have, behind any number of bits.
  std::mt19937 random(1452);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> patterns;
    std::string all;
    for (int i = 0; i < 300; ++i) {
      if (random() % 20 == 0) {
        patterns.push_back("pad");
        // The reference string gets the same zero padding to a byte boundary that PadToByte gives.
        all.resize((all.size() + 7) / 8 * 8, '0');
        continue;
      }
      // Lengths run from 1 to 12 mostly, and from 1 to 99 one time in eight.
      const std::size_t length =
          1 + (random() % 8 == 0 ? random() % 99 : random() % 12);
      patterns.push_back(RandomBits(random, length));
      all += patterns.back();
    }
    for (BitOrder order : kOrders) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", lsb "
                                      << (order == BitOrder::kLsbFirst));
      EXPECT_EQ(Write(patterns, order), PackByHand(all, order));
    }
  }
}

TEST(BitReader, ReadsTheBitsThatPackingByHandPutThere) {
  std::mt19937 random(99);
  const std::string bits = RandomBits(random, 200);
  for (BitOrder order : kOrders) {
    const Bytes bytes = PackByHand(bits, order);
    const format::BitReader reader(order, bytes);
    // size() counts bits: 200 bits packed into 25 bytes.
    ASSERT_EQ(reader.size(), 200u);
    for (std::uint64_t position = 0; position < 200; ++position) {
      ASSERT_EQ(reader.Bit(position), bits[position] == '1') << position;
    }
  }
}

// VerifyCode writes its findings to `faults`, which the failure message shows. An empty code is
// returned then, so the caller's own checks fail instead of crashing.
format::HuffmanCode ChainCode(std::size_t n) {
  const auto [tbl, bit] = testing_support::ChainCode(n, 0x1F00);
  std::ostringstream faults;
  std::optional<format::HuffmanCode> code =
      format::VerifyCode(tbl, bit, faults);
  EXPECT_TRUE(code) << faults.str();
  return code ? *code : format::HuffmanCode{};
}

TEST(DecodeUnit, WalksTheTreeToEachUnitAndStopsWhereTheBitsEnd) {
  const format::HuffmanCode code = ChainCode(80);
  std::mt19937 random(5);
  for (BitOrder order : kOrders) {
    SCOPED_TRACE(order == BitOrder::kMsbFirst ? "msb" : "lsb");
    // Mostly short patterns, some as long as 79 bits.
    std::vector<std::uint16_t> units;
    std::vector<std::uint64_t> ends;
    std::string bits;
    for (int i = 0; i < 400; ++i) {
      // Mostly one of the first six leaves, one time in four any of the 80.
      const std::size_t leaf = random() % 4 == 0 ? random() % 80 : random() % 6;
      units.push_back(code.leaves[leaf].symbol);
      bits += code.leaves[leaf].pattern;
      ends.push_back(bits.size());
    }
    const Bytes bytes = PackByHand(bits, order);
    const format::BitReader reader(order, bytes);
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      std::uint16_t unit = 0;
      ASSERT_TRUE(format::DecodeUnit(code.table, reader, &position, &unit))
          << i;
      EXPECT_EQ(unit, units[i]) << i;
      // Decoding must stop exactly after the unit's last bit, or every later unit would be
      // misread.
      ASSERT_EQ(position, ends[i]) << i;
    }
    // With the bytes cut before the one where a unit ends, the unit is not
    // there.
    for (std::size_t i = 0; i < units.size(); ++i) {
      const std::uint64_t start = i == 0 ? 0 : ends[i - 1];
      // kept is the number of bytes before the byte holding the unit's last bit: an end at bit 11
      // gives (18 / 8) - 1 = 1 byte, so bits 8 to 10 are gone.
      const std::size_t kept = static_cast<std::size_t>((ends[i] + 7) / 8 - 1);
      // A unit that starts inside the dropped byte, e.g. start 9 with one byte kept, begins past
      // the data, so it is not tried.
      if (start > 8 * std::uint64_t{kept}) continue;
      const format::BitReader cut(order, std::span(bytes).first(kept));
      std::uint64_t at = start;
      std::uint16_t unit = 0;
      EXPECT_FALSE(format::DecodeUnit(code.table, cut, &at, &unit)) << i;
    }
  }
}

}  // namespace
