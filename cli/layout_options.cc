/*
 * Parses the layout options at the front of an argument list into a PackedLayout. A table maps
 * each option name to its LayoutOption, and SetOption checks and stores a value.
 * ParseLayoutOptions walks the arguments until "--" or an operand, stopping at the first problem
 * with its position and option recorded. LayoutOptionTakesValue and LayoutValuesOf answer from the
 * same names for callers' messages.
 */
#include "cli/layout_options.h"

#include <algorithm>
#include <optional>

#include "cli/command_line.h"

namespace cli {
namespace {

using format::Alignment;
using format::BitOrder;
using format::PackedLayout;

// The largest 32-bit value, so the cast to uint32_t in SetOption never truncates, and it stays
// below the 2^60 ParseHexNumber requires.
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
      // The value is one of three one-character strings, so its digit is the byte count: "3" gives
      // 3.
      layout.pointer_bytes = static_cast<std::size_t>(value[0] - '0');
      return true;
    // --big-endian takes no value and is set by ParseLayoutOptions itself, so here it falls
    // through to false.
    case LayoutOption::kBigEndian:
    case LayoutOption::kNone:
      break;
  }
  return false;
}

}  // namespace

bool LayoutOptionTakesValue(const std::string& option) {
  return std::any_of(std::begin(kOptionNames), std::end(kOptionNames),
                     [&](const OptionName& known) {
                       return option == known.name &&
                              known.option != LayoutOption::kBigEndian;
                     });
}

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
      parsed.options_ended = true;
      break;
    }
    // An argument shorter than two characters, such as "-", or one without a leading '-' is the
    // first operand.
    if (arg.size() < 2 || arg[0] != '-') break;
    const auto known = std::find_if(
        std::begin(kOptionNames), std::end(kOptionNames),
        [&](const OptionName& option) { return arg == option.name; });
    // Set before any problem is found so the caller can name the offending argument; a clean end
    // resets it to 0.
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
    // A value-taking option as the last argument has nothing to read: args {"--base"} gives
    // kMissingValue with at 0.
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
  parsed.first_operand = i;
  parsed.at = 0;
  parsed.option = LayoutOption::kNone;
  return parsed;
}

}  // namespace cli
