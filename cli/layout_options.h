// The options that set how packed text is laid out, as huffpack and
// textdump take them before their other arguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "format/packed_text.h"

namespace cli {

// The options that set a layout on a command line, and their values:
//   --bit-order msb|lsb, --align byte|bit, --base HEX (0 to FFFFFFFF, as
//   ParseHexNumber reads it), --pointer-bytes 2|3|4, --big-endian.
enum class LayoutOption {
  kNone,
  kBitOrder,
  kAlign,
  kBase,
  kPointerBytes,
  kBigEndian
};

struct LayoutArguments {
  enum class Problem { kNone, kUnknownOption, kMissingValue, kBadValue };
  format::PackedLayout layout;
  Problem problem = Problem::kNone;
  // The first argument behind the options (and behind "--").
  std::size_t first_operand = 0;
  // Whether "--" ended the options.
  bool options_ended = false;
  // With a problem: the option's argument (its value follows it) and which
  // option it is.
  std::size_t at = 0;
  LayoutOption option = LayoutOption::kNone;
};

// Reads the layout options at the front of `args`. They end at "--", which
// is passed over, or at the first argument that does not start with '-' or
// is "-" alone. Of an option given twice, the last counts.
LayoutArguments ParseLayoutOptions(const std::vector<std::string>& args);

// True for an option that takes a value: --bit-order, --align, --base and
// --pointer-bytes.
bool LayoutOptionTakesValue(const std::string& option);

// The values an option takes, as a message names them ("msb or lsb" for
// --bit-order); "" for an option that takes none.
const char* LayoutValuesOf(LayoutOption option);

}  // namespace cli
