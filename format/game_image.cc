#include "format/game_image.h"

#include <cstddef>

#include "format/bytes.h"
#include "format/tables.h"

namespace format {

namespace {

// Whether `count` items of `width` bytes from byte `at` lie inside an image
// of `image_size` bytes, worked out so that nothing overflows.
bool LiesInside(std::size_t image_size, std::uint64_t at, std::uint64_t count,
                std::uint64_t width) {
  return at <= image_size && count <= (image_size - at) / width;
}

// Whether the node table and the pointer table lie inside the image.
std::optional<ImageRefusal> CheckPlaces(std::span<const std::uint8_t> image,
                                        const ImageText& text) {
  ImageRefusal refusal;
  if (text.entries == 0 ||
      !LiesInside(image.size(), text.tree_at, text.entries, kNodeEntrySize)) {
    refusal.fault = ImageFault::kTreeOutside;
    return refusal;
  }
  if (!LiesInside(image.size(), text.pointers_at, text.count,
                  text.layout.pointer_bytes)) {
    refusal.fault = ImageFault::kPointersOutside;
    return refusal;
  }
  return std::nullopt;
}

// Walks the game's node table, trusting nothing of it: each step reads a
// bit and checks the child it goes to.
class Walker {
 public:
  Walker(std::span<const std::uint8_t> image, const ImageText& text)
      : bits_(text.layout.bit_order, image),
        tree_(image.subspan(
            static_cast<std::size_t>(text.tree_at),
            static_cast<std::size_t>(text.entries) * kNodeEntrySize)),
        entries_(text.entries) {}

  // Decodes the unit whose bits start at *bit into *unit and moves *bit
  // past them. On a fault fills in the refusal's fault, bit and node and
  // returns false.
  bool Unit(std::uint64_t* bit, CodeUnit* unit, ImageRefusal* refusal) const {
    std::uint64_t node = entries_ - 1;
    for (std::uint64_t steps = 0;; ++steps) {
      const std::uint8_t* entry =
          tree_.data() + static_cast<std::size_t>(node) * kNodeEntrySize;
      const std::uint16_t first = ReadLe16(entry);
      const std::uint16_t second = ReadLe16(entry + 2);
      if (second == kLeafMarker) {
        *unit = first;
        return true;
      }
      refusal->bit = *bit;
      // A path without a cycle visits each entry once at most.
      if (steps == entries_) {
        refusal->fault = ImageFault::kCycle;
        refusal->node = node;
        return false;
      }
      if (*bit >= bits_.size()) {
        refusal->fault = ImageFault::kWalkOffImage;
        return false;
      }
      const std::uint64_t child = bits_.Bit(*bit) ? second : first;
      if (child >= entries_) {
        refusal->fault = ImageFault::kNodeOutside;
        refusal->node = child;
        return false;
      }
      ++*bit;
      node = child;
    }
  }

 private:
  BitReader bits_;
  std::span<const std::uint8_t> tree_;
  std::uint64_t entries_;
};

}  // namespace

bool UnitEndsString(const Table& table, CodeUnit unit) {
  if (table.EndsString(unit)) return true;
  return IsPairUnit(table, unit) && (table.EndsString(FirstOfPair(unit)) ||
                                     table.EndsString(SecondOfPair(unit)));
}

bool StringEnd::Put(CodeUnit unit) {
  if (argument_next_) {
    argument_next_ = false;
    return end_after_argument_;
  }
  if (TakesArgument(unit)) {
    argument_next_ = true;
    end_after_argument_ = table_.EndsString(unit);
    return false;
  }
  return UnitEndsString(table_, unit);
}

std::optional<ImageRefusal> ReadImageString(std::span<const std::uint8_t> image,
                                            const ImageText& text,
                                            const Table& table,
                                            std::uint64_t string,
                                            std::vector<CodeUnit>& units) {
  units.clear();
  if (std::optional<ImageRefusal> refusal = CheckPlaces(image, text)) {
    return refusal;
  }
  ImageRefusal refusal;
  refusal.string = string;
  const std::uint64_t at =
      text.pointers_at + string * text.layout.pointer_bytes;
  refusal.pointer =
      LoadPointer(image.data() + static_cast<std::size_t>(at), text.layout);
  const std::optional<std::uint64_t> start =
      ImageBitOf(refusal.pointer, text.address, text.layout);
  if (!start || *start >= 8 * std::uint64_t{image.size()}) {
    refusal.fault = ImageFault::kPointerOutside;
    return refusal;
  }

  const Walker walker(image, text);
  std::uint64_t bit = *start;
  // Reads the next unit into `units`; false after filling in `refusal`.
  const auto next = [&]() {
    if (units.size() == text.max_units) {
      refusal.fault = ImageFault::kNoEnd;
      refusal.bit = bit;
      return false;
    }
    CodeUnit unit = 0;
    if (!walker.Unit(&bit, &unit, &refusal)) return false;
    units.push_back(unit);
    return true;
  };
  StringEnd end(table);
  for (;;) {
    if (!next()) return refusal;
    if (end.Put(units.back())) return std::nullopt;
  }
}

std::variant<std::vector<std::vector<CodeUnit>>, ImageRefusal> ReadImageStrings(
    std::span<const std::uint8_t> image, const ImageText& text,
    const Table& table) {
  if (std::optional<ImageRefusal> refusal = CheckPlaces(image, text)) {
    return *refusal;
  }
  std::vector<std::vector<CodeUnit>> strings;
  std::vector<CodeUnit> units;
  for (std::uint64_t string = 0; string < text.count; ++string) {
    if (std::optional<ImageRefusal> refusal =
            ReadImageString(image, text, table, string, units)) {
      return *refusal;
    }
    strings.push_back(units);
  }
  return strings;
}

}  // namespace format
