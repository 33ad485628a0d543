/*
 * Turns leading command-line options into a packed-text layout, packs bit strings into bytes, and
 * walks a node table to decode one unit. ParseLayoutOptions scans arguments from the start, looks
 * each one up in kOptionNames and hands its value to SetOption. It stops at the first problem and
 * records that argument's index and option. BitWriter::Put holds fewer than 8 pending bits between
 * calls; PutPattern feeds it at most kMaxPut pattern characters at a time, and PadToByte flushes
 * the rest with zeros.
 */
#include "common/packed_text.h"

#include <algorithm>

#include "common/command_line.h"

namespace common {
namespace {

// The base is parsed with this ceiling, so the cast to uint32_t in SetOption keeps every accepted
// value.
constexpr std::uint64_t kMaxBase = 0xFFFFFFFF;

struct OptionName {
  const char* name;
  LayoutOption option;
};
constexpr OptionName kOptionNames[] = {
    {"--bit-order", LayoutOption::kBitOrder},
    {"--align", LayoutOption::kAlign},
    {"--base", LayoutOption::kBase},
    {"--pointer-bytes", LayoutOption::kPointerBytes},
    {"--big-endian", LayoutOption::kBigEndian},
};

// Sets the option's value; false when the value is not one it takes.
bool SetOption(LayoutOption option, const std::string& value,
               PackedLayout& layout) {
  switch (option) {
    case LayoutOption::kBitOrder:
      if (value != "msb" && value != "lsb") return false;
      layout.bit_order =
          value == "msb" ? BitOrder::kMsbFirst : BitOrder::kLsbFirst;
      return true;
    case LayoutOption::kAlign:
      if (value != "byte" && value != "bit") return false;
      layout.alignment = value == "byte" ? Alignment::kByte : Alignment::kBit;
      return true;
    case LayoutOption::kBase: {
      const std::optional<std::uint64_t> base = ParseHexNumber(value, kMaxBase);
      if (!base) return false;
      layout.base = static_cast<std::uint32_t>(*base);
      return true;
    }
    case LayoutOption::kPointerBytes:
      if (value != "2" && value != "3" && value != "4") return false;
      // Only "2", "3" and "4" pass the check, so the first character's digit is the byte count:
      // "3" gives 3.
      layout.pointer_bytes = static_cast<std::size_t>(value[0] - '0');
      return true;
    case LayoutOption::kBigEndian:
    // kBigEndian takes no value and is set in ParseLayoutOptions before SetOption is reached.
    case LayoutOption::kNone:
      break;
  }
  return false;
}

}  // namespace

const char* LayoutValuesOf(LayoutOption option) {
  switch (option) {
    case LayoutOption::kBitOrder:
      return "msb or lsb";
    case LayoutOption::kAlign:
      return "byte or bit";
    case LayoutOption::kBase:
      return "a hexadecimal number from 0 to FFFFFFFF";
    case LayoutOption::kPointerBytes:
      return "2, 3 or 4";
    case LayoutOption::kBigEndian:
    case LayoutOption::kNone:
      break;
  }
  return "";
}

LayoutArguments ParseLayoutOptions(const std::vector<std::string>& args) {
  LayoutArguments parsed;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // A lone "-" or any argument not starting with '-' ends the options and becomes the first
    // operand.
    if (arg.size() < 2 || arg[0] != '-') break;
    const auto known = std::find_if(
        std::begin(kOptionNames), std::end(kOptionNames),
        [&](const OptionName& option) { return arg == option.name; });
    // On a problem, `at` names the failing option's index.
    parsed.at = i;
    if (known == std::end(kOptionNames)) {
      parsed.problem = LayoutArguments::Problem::kUnknownOption;
      parsed.option = LayoutOption::kNone;
      return parsed;
    }
    parsed.option = known->option;
    if (known->option == LayoutOption::kBigEndian) {
      parsed.layout.big_endian = true;
      ++i;
      continue;
    }
    // The option is the last argument, so it has no value.
    if (i + 1 == args.size()) {
      parsed.problem = LayoutArguments::Problem::kMissingValue;
      return parsed;
    }
    if (!SetOption(known->option, args[i + 1], parsed.layout)) {
      parsed.problem = LayoutArguments::Problem::kBadValue;
      return parsed;
    }
    i += 2;
  }
  // On success only first_operand carries a result; `at` and option are reset.
  parsed.first_operand = i;
  parsed.at = 0;
  parsed.option = LayoutOption::kNone;
  return parsed;
}

std::uint64_t PatternBits(std::string_view pattern, BitOrder order) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::uint64_t bit = pattern[i] == '1' ? 1 : 0;
    // MSB-first puts the first character highest, so "110" gives 6; LSB-first puts character i at
    // bit i, so "110" gives 3. Any character but '1' counts as 0.
    bits = order == BitOrder::kMsbFirst ? (bits << 1) | bit : bits | bit << i;
  }
  return bits;
}

void BitWriter::Put(std::uint64_t bits, unsigned count) {
  if (order_ == BitOrder::kMsbFirst) {
    // New bits go below the pending ones and bytes leave from the top. With 3 pending bits and a
    // Put of 6, 9 are pending, one byte goes out and 1 bit remains.
    pending_bits_ = pending_bits_ << count | bits;
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes_.push_back(static_cast<std::uint8_t>(pending_bits_ >> pending_));
    }
    // Clears the bits already written, so later shifts carry only unwritten bits.
    pending_bits_ &= (std::uint64_t{1} << pending_) - 1;
  } else {
    // New bits go above the pending ones, and the low byte leaves first.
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
  for (std::size_t at = 0; at < pattern.size(); at += kMaxPut) {
    const std::string_view piece = pattern.substr(at, kMaxPut);
    Put(PatternBits(piece, order_), static_cast<unsigned>(piece.size()));
  }
}

void BitWriter::PadToByte() {
  if (pending_ == 0) return;
  // With 3 bits pending, 5 zero bits complete the byte.
  Put(0, 8 - pending_);
}

bool DecodeUnit(const std::vector<NodeEntry>& table, const BitReader& bits,
                std::uint64_t* position, std::uint16_t* unit) {
  // The root is the last entry. A non-leaf entry's first is the child for a 0 bit, its second the
  // child for a 1 bit.
  std::size_t node = table.size() - 1;
  while (table[node].second != kLeafMarker) {
    // Running out of bits mid-walk yields false, with *position at the end.
    if (*position >= bits.size()) return false;
    node = bits.Bit((*position)++) ? table[node].second : table[node].first;
  }
  *unit = table[node].first;
  return true;
}

}  // namespace common
