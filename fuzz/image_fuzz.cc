// Reading a game's text from any image, with any tree and pointers.
//
// Input: a layout byte (bit 0 lsb first, bit 1 bit-aligned, bit 2
// big-endian, bits 3-4 the pointer width: 2, 3, 4, 4), an address byte
// (one of a few addresses, or with its top bit the next 4 bytes), then
// little-endian: the node table's byte (2 bytes) and entries (2 bytes), the
// pointer table's byte (2 bytes), the count (1 byte) and the most units a
// string may have, less one (1 byte); the rest is the image.
//
// Whatever the bytes, the reader ends, within a bounded time (each step of
// a walk reads a bit; a walk of more steps than entries is a cycle), and
// either reads every string or names a fault. A string read ends at its
// first end and nowhere before it, within the limit; reading one string
// alone gives what reading them all gave, and a string of n units reads the
// same with a limit of n and is refused for no end with n - 1.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "format/bytes.h"
#include "format/code_unit.h"
#include "format/game_image.h"
#include "format/table_file.h"
#include "fuzz/fuzz_support.h"

namespace {

using fuzz_support::Check;
using Units = std::vector<format::CodeUnit>;
using Strings = std::vector<Units>;

// End units of both kinds (a control code, a text character that pairs may
// hold, an argument-taking code) and an argument-taking code.
constexpr std::string_view kTable =
    "1F41=A\n"
    "/1F2E=.\n"
    "0001=\\n\n"
    "/0002=[end]\n"
    "0110=[name]\n"
    "/0210=[ask]\n";

const format::Table& TheTable() {
  static const format::Table table = std::get<format::Table>(format::ParseTable(
      "game.tbl",
      std::span(reinterpret_cast<const std::uint8_t*>(kTable.data()),
                kTable.size())));
  return table;
}

// A string ends at its last unit and nowhere before.
void CheckEndsOnce(const format::Table& table, const Units& units) {
  Check(!units.empty(), "a string of no unit");
  for (std::size_t i = 0; i < units.size(); ++i) {
    bool ends = false;
    if (format::TakesArgument(units[i])) {
      Check(i + 1 < units.size(), "an argument-taking code without argument");
      ends = table.EndsString(units[i]);
      ++i;  // the argument never ends the string
    } else {
      ends = format::UnitEndsString(table, units[i]);
    }
    Check(ends == (i + 1 == units.size()), "a string ends off its end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 10) return 0;
  const std::uint32_t kAddresses[] = {
      0, 0x100, 0x8000, 0x400000, 0x08000000, 0xFFFFFF00, 0x1F4000, 0x7FFFFFFF};
  const std::size_t kWidths[] = {2, 3, 4, 4};
  format::ImageText text;
  text.layout.bit_order = (data[0] & 1) != 0 ? format::BitOrder::kLsbFirst
                                             : format::BitOrder::kMsbFirst;
  text.layout.alignment =
      (data[0] & 2) != 0 ? format::Alignment::kBit : format::Alignment::kByte;
  text.layout.big_endian = (data[0] & 4) != 0;
  text.layout.pointer_bytes = kWidths[(data[0] >> 3) & 3];
  text.address = kAddresses[data[1] & 7];
  std::size_t p = 2;
  if ((data[1] & 0x80) != 0) {
    if (size < p + 4 + 8) return 0;
    text.address = format::ReadLe32(data + p);
    p += 4;
  }
  text.tree_at = format::ReadLe16(data + p);
  text.entries = format::ReadLe16(data + p + 2);
  text.pointers_at = format::ReadLe16(data + p + 4);
  text.count = data[p + 6];
  text.max_units = std::uint64_t{data[p + 7]} + 1;
  p += 8;
  const std::span<const std::uint8_t> image(data + p, size - p);
  const format::Table& table = TheTable();

  auto all = format::ReadImageStrings(image, text, table);
  if (const auto* refusal = std::get_if<format::ImageRefusal>(&all)) {
    const bool of_a_string =
        refusal->fault != format::ImageFault::kTreeOutside &&
        refusal->fault != format::ImageFault::kPointersOutside;
    if (!of_a_string) return 0;
    Check(refusal->string < text.count, "a fault of a string not there");
    Units units;
    const std::optional<format::ImageRefusal> alone =
        format::ReadImageString(image, text, table, refusal->string, units);
    Check(alone == *refusal, "a string read alone is refused otherwise");
    Check(units.size() <= text.max_units, "a refused string over the limit");
    return 0;
  }

  const Strings& strings = std::get<Strings>(all);
  Check(strings.size() == text.count, "not a string per pointer");
  for (std::uint64_t k = 0; k < strings.size(); ++k) {
    const Units& units = strings[k];
    Check(units.size() <= text.max_units, "a string over the limit");
    CheckEndsOnce(table, units);
    // The limit checks cost a read each; a few strings show them.
    if (k >= 8) continue;
    Units again;
    format::ImageText exact = text;
    exact.max_units = units.size();
    Check(!format::ReadImageString(image, exact, table, k, again) &&
              again == units,
          "a string reads otherwise alone or at its length as the limit");
    exact.max_units = units.size() - 1;
    const std::optional<format::ImageRefusal> short_of_it =
        format::ReadImageString(image, exact, table, k, again);
    Check(short_of_it && short_of_it->fault == format::ImageFault::kNoEnd &&
              short_of_it->string == k && again.size() == exact.max_units,
          "a limit below a string's length is not refused for no end");
  }
  return 0;
}
