// A game's text read out of its image the way the game reads it: each
// string from its pointer, bit by bit down the game's own node table, until
// a unit that ends a string. Pure logic on the image's bytes in memory.
//
// The image holds, at places the caller gives:
//   the node table  `entries` entries of kNodeEntrySize bytes from byte `at`,
//                   each as in tesk.tbl (tables.h): first and second
//                   little-endian, a leaf's second kLeafMarker and its unit
//                   in first; the root is the last entry. The game made it,
//                   not huffbuild: only what a walk needs is checked, as the
//                   walk meets it.
//   a pointer table `count` pointers from byte `at`, each of the layout's
//                   width and byte order (LoadPointer).
//   the packed text the bits of the layout's bit order.
//
// Where a pointer leads: the image is mapped at `address` (0x08000000 for a
// cartridge mapped there, 0 for none). With Alignment::kByte a pointer is
// the address plus a byte offset in the image; with Alignment::kBit the
// address plus a bit offset in the image (byte offset * 8 + the bit, counted
// in the layout's bit order). So text placed at byte `at` has the base
// BaseOfPlace(at, ...), and ImageBitOf() turns a pointer back into its
// place (packed_text.h).
//
// A string ends after a unit that ends a string (UnitEndsString). A unit
// that takes an argument is followed by one argument unit, coded like any
// other unit, which never ends the string; when the unit that takes it is
// an end unit, the string ends after the argument.
//
// Bounded whatever the bytes: a unit's walk takes at most `entries` steps
// (a longer one has gone round a cycle), each step reads one bit, and a
// string has at most `max_units` units.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "format/code_unit.h"
#include "format/packed_text.h"
#include "format/table_file.h"

namespace format {

// A string longer than this is taken for a walk that missed its end. A
// game's string is a line or a page of a dialog box, rarely more than a
// few hundred units. 65536 units is far beyond any, yet bounds what a walk
// that runs on through other strings or garbage keeps to 128 KiB.
inline constexpr std::uint64_t kDefaultMaxUnits = 65536;

// Where a script's text lies in an image and how it reads.
struct ImageText {
  std::uint64_t tree_at = 0;  // byte offset of the node table
  std::uint64_t entries = 0;  // its entries; the root is the last
  std::uint64_t pointers_at = 0;
  std::uint64_t count = 0;
  // Bit order, alignment, pointer width and byte order. Its base is not
  // looked at: `address` places the pointers.
  PackedLayout layout;
  std::uint32_t address = 0;
  std::uint64_t max_units = kDefaultMaxUnits;
};

enum class ImageFault {
  kTreeOutside,      // the node table has no entry or does not lie inside
  kPointersOutside,  // the pointer table does not lie inside the image
  kPointerOutside,   // a pointer leads below the address or past the image
  kWalkOffImage,     // the image ends before the walk reaches a leaf
  kNodeOutside,      // a walk meets a child index of `entries` or more
  kCycle,            // `entries` steps from the root without a leaf
  kNoEnd,            // `max_units` units and no end
};

// Why a string cannot be read. The fields other than `fault` say where:
struct ImageRefusal {
  ImageFault fault = ImageFault::kTreeOutside;
  // The string, from 0 (all but kTreeOutside and kPointersOutside).
  std::uint64_t string = 0;
  // The string's pointer, as the pointer table holds it.
  std::uint32_t pointer = 0;
  // kWalkOffImage, kNodeOutside, kCycle: the bit of the image the walk had
  // reached; kNoEnd: the bit behind the last unit read.
  std::uint64_t bit = 0;
  // kNodeOutside: the child index met; kCycle: the node the walk was at.
  std::uint64_t node = 0;
  bool operator==(const ImageRefusal&) const = default;
};

// Whether a string ends after `unit` read as a unit of a dte file: the
// table marks it as an end unit or, for a pair unit, one of its two
// characters. (A pair unit holds an end character when the end unit is a
// text character that pair substitution joined to the one before it.)
bool UnitEndsString(const Table& table, CodeUnit unit);

// Follows the units of a string one at a time as a game reads them, to
// tell where the string ends: after a unit that ends a string
// (UnitEndsString); a unit that takes an argument is followed by the
// argument, which never ends a string, and when it is an end unit the
// string ends after its argument.
class StringEnd {
 public:
  // `table` must outlive it.
  explicit StringEnd(const Table& table) : table_(table) {}
  // Takes the next unit; true when the string ends after it.
  bool Put(CodeUnit unit);

 private:
  const Table& table_;
  bool argument_next_ = false;
  bool end_after_argument_ = false;
};

// Reads string `string` (from 0) into `units` (emptied first): its dte
// units, pair units as they stand. Returns the refusal when it cannot;
// `units` then holds what was read before the fault.
// Checks where the tables lie each call. REQUIRES: string < count;
// layout.pointer_bytes is 2, 3 or 4.
std::optional<ImageRefusal> ReadImageString(std::span<const std::uint8_t> image,
                                            const ImageText& text,
                                            const Table& table,
                                            std::uint64_t string,
                                            std::vector<CodeUnit>& units);

// Every string, in order; the first refusal when one cannot be read.
std::variant<std::vector<std::vector<CodeUnit>>, ImageRefusal> ReadImageStrings(
    std::span<const std::uint8_t> image, const ImageText& text,
    const Table& table);

}  // namespace format
