/*
 * Tests reading a script's strings out of a synthetic game image. It covers which units end a
 * string, reading every script back in each packed pointer layout, the game's script text encoding
 * back to its strings, and blank room leaving the reading unchanged. It also checks that each kind
 * of damage is refused with an ImageRefusal. Expected values come from the synthetic game's own
 * record of where each string, pattern and tree entry lies, not from the reader. Most tests loop
 * over AllCases and build a fresh game per case, because the fault test edits the image and
 * reading facts in place.
 */
#include "format/game_image.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "format/project_file.h"
#include "format/table_file.h"
#include "tests/synthetic_game.h"

namespace {

using format::Alignment;
using format::BitOrder;
using format::ImageFault;
using format::ImageRefusal;
using format::PackedLayout;
using testing_support::MakeSyntheticGame;
using testing_support::SyntheticGame;
using Units = std::vector<std::uint16_t>;
using Strings = std::vector<Units>;

// On a parse failure this records a test failure and returns an empty Table, so the calling test
// carries on and reports its own mismatches too.
format::Table ParsedTable(const std::string& text) {
  auto parsed = format::ParseTable(
      "game.tbl", std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                            text.size()));
  EXPECT_TRUE(std::holds_alternative<format::Table>(parsed));
  return std::holds_alternative<format::Table>(parsed)
             ? std::get<format::Table>(std::move(parsed))
             : format::Table();
}

PackedLayout Layout(BitOrder order, Alignment alignment, std::size_t width,
                    bool big_endian) {
  PackedLayout layout;
  layout.bit_order = order;
  layout.alignment = alignment;
  layout.pointer_bytes = width;
  layout.big_endian = big_endian;
  return layout;
}

// Every layout, each width with an address its pointers can hold.
struct Case {
  PackedLayout layout;
  std::uint32_t address;
};

// Gives 2 bit orders x 2 alignments x 3 widths x 2 byte orders = 24 cases. kAddressFor is indexed
// by width, so its first two entries are never used, and each address used fits in its width's
// bytes.
std::vector<Case> AllCases() {
  const std::uint32_t kAddressFor[] = {0, 0, 0x0200, 0x1F4000, 0x08000000};
  std::vector<Case> cases;
  for (BitOrder order : {BitOrder::kMsbFirst, BitOrder::kLsbFirst}) {
    for (Alignment alignment : {Alignment::kByte, Alignment::kBit}) {
      for (std::size_t width : {2, 3, 4}) {
        for (bool big_endian : {false, true}) {
          cases.push_back({Layout(order, alignment, width, big_endian),
                           kAddressFor[width]});
        }
      }
    }
  }
  return cases;
}

// Builds the SCOPED_TRACE label that tells which of the 24 layouts a failure came from.
std::string Describe(const Case& c) {
  return testing::PrintToString(c.layout.bit_order == BitOrder::kLsbFirst) +
         " lsb, bit-aligned " +
         testing::PrintToString(c.layout.alignment == Alignment::kBit) + ", " +
         std::to_string(c.layout.pointer_bytes) + " bytes, big-endian " +
         testing::PrintToString(c.layout.big_endian);
}

TEST(UnitEndsString, AnEndUnitOrAPairHoldingAnEndCharacter) {
  // The lines written with a leading '/' are the characters and units the expectations below treat
  // as string ends.
  const format::Table table =
      ParsedTable("1F41=A\n/1F7E=~\n/0002=[end]\n0110=[name]\n0141=AA\n");
  EXPECT_TRUE(format::UnitEndsString(table, 0x0002));
  EXPECT_TRUE(format::UnitEndsString(table, 0x1F7E));
  // A pair unit ends a string when either of its two character bytes is an end character, here
  // 0x7E in the high or the low byte.
  EXPECT_TRUE(format::UnitEndsString(table, 0x7E41));  // the pair "A~"
  EXPECT_TRUE(format::UnitEndsString(table, 0x417E));  // the pair "~A"
  EXPECT_FALSE(format::UnitEndsString(table, 0x1F41));
  EXPECT_FALSE(format::UnitEndsString(table, 0x4242));
  EXPECT_FALSE(format::UnitEndsString(table, 0x0141));  // named: no pair
  EXPECT_FALSE(format::UnitEndsString(table, 0x7E10));  // takes an argument
}

// The game's own strings come back in every layout, and written as a dump
// writes them they are the script text the game was made from.
TEST(ReadImageStrings, GiveEachScriptsUnitsInEveryLayout) {
  for (const Case& c : AllCases()) {
    SCOPED_TRACE(Describe(c));
    const SyntheticGame game =
        MakeSyntheticGame({.layout = c.layout, .address = c.address});
    const format::Table table = ParsedTable(game.table_file);
    for (std::size_t s = 0; s < game.scripts.size(); ++s) {
      SCOPED_TRACE(game.scripts[s].name);
      // The result is either the strings or an ImageRefusal. This test needs the strings branch
      // for every script.
      auto read = format::ReadImageStrings(game.image, game.TextOf(s), table);
      ASSERT_TRUE(std::holds_alternative<Strings>(read));
      const Strings& strings = std::get<Strings>(read);
      EXPECT_EQ(strings, game.scripts[s].strings);
      // One decoder is fed every unit of every string in order into a single text. That text must
      // equal the script text byte for byte.
      format::ScriptDecoder decoder(table, format::DecodeMode::kDte);
      std::string text;
      for (const Units& units : strings) {
        for (const std::uint16_t unit : units) decoder.Put(unit, text);
      }
      EXPECT_EQ(text, game.scripts[s].text);
    }
  }
}

// The synthetic game's text is script text: read as puremake reads it, it
// gives the game's strings with each pair unit as its two characters.
TEST(SyntheticGame, TextReadsAsItsStrings) {
  const SyntheticGame game = MakeSyntheticGame({});
  const format::Table table = ParsedTable(game.table_file);
  struct Sink : format::EncodeSink {
    // This starts with one open string, and each EndString opens the next. After Finish the last,
    // still-empty string is popped.
    Strings strings{{}};
    void PutUnit(std::uint16_t unit) override {
      strings.back().push_back(unit);
    }
    void EndString() override { strings.emplace_back(); }
  };
  for (const auto& script : game.scripts) {
    SCOPED_TRACE(script.name);
    Sink sink;
    format::ScriptEncoder encoder(table, script.name, sink);
    ASSERT_TRUE(encoder.Feed(
        std::span(reinterpret_cast<const std::uint8_t*>(script.text.data()),
                  script.text.size())));
    ASSERT_TRUE(encoder.Finish());
    sink.strings.pop_back();
    Strings expected;
    for (const Units& units : script.strings) {
      expected.emplace_back();
      for (std::size_t i = 0; i < units.size(); ++i) {
        // A unit following an argument-taking unit is its argument, so it is kept whole even when
        // its value looks like a pair.
        const bool argument = i > 0 && format::TakesArgument(units[i - 1]);
        // The script text spells each pair as its two characters, so the encoder gives two units
        // where the game stores one.
        if (!argument && format::IsPairUnit(table, units[i])) {
          expected.back().push_back(format::FirstOfPair(units[i]));
          expected.back().push_back(format::SecondOfPair(units[i]));
        } else {
          expected.back().push_back(units[i]);
        }
      }
    }
    EXPECT_EQ(sink.strings, expected);
  }
}

// Room asked for is kept blank, and the game reads the same.
TEST(SyntheticGame, KeepsTheRoomAskedFor) {
  const SyntheticGame plain = MakeSyntheticGame({});
  testing_support::SyntheticGameOptions options;
  // Asks for a full tree's worth of room and 0x40 blank bytes after each script's text.
  options.tree_room = format::kTreeBytes;
  options.text_slack = 0x40;
  const SyntheticGame roomy = MakeSyntheticGame(options);
  // The pointer table must not begin inside the room kept for the tree.
  EXPECT_LE(roomy.tree_at + format::kTreeBytes, roomy.scripts[0].pointers_at);
  const format::Table table = ParsedTable(roomy.table_file);
  for (std::size_t s = 0; s < roomy.scripts.size(); ++s) {
    const auto& script = roomy.scripts[s];
    SCOPED_TRACE(script.name);
    // The text ends at the byte holding the last string's last bit, rounded up, plus the slack.
    // For example, an end at bit 100 gives 13 + 0x40.
    EXPECT_EQ(script.text_end, (script.ends.back() + 7) / 8 + 0x40);
    if (s + 1 < roomy.scripts.size()) {
      EXPECT_LT(script.text_end, roomy.scripts[s + 1].text_at);
    }
    auto read = format::ReadImageStrings(roomy.image, roomy.TextOf(s), table);
    ASSERT_TRUE(std::holds_alternative<Strings>(read));
    // The strings read from the roomy game must match those of the game made without room.
    EXPECT_EQ(std::get<Strings>(read), plain.scripts[s].strings);
  }
  EXPECT_EQ(roomy.image.size(), roomy.scripts.back().text_end);
  // With no slack, the image stops at the byte holding the last bit of text.
  EXPECT_EQ(plain.image.size(), (plain.scripts.back().ends.back() + 7) / 8);
}

// Where the first string of a script that holds `unit` is, and its first
// `unit` in it.
struct Place {
  std::uint64_t string = 0;
  std::size_t index = 0;
};
// When no string holds the unit, this adds a failure and returns the first unit of string 0.
Place FirstPlaceOf(const SyntheticGame& game, std::size_t script,
                   std::uint16_t unit) {
  const Strings& strings = game.scripts[script].strings;
  for (std::uint64_t k = 0; k < strings.size(); ++k) {
    for (std::size_t i = 0; i < strings[k].size(); ++i) {
      if (strings[k][i] == unit) return {k, i};
    }
  }
  ADD_FAILURE() << "no string holds " << unit;
  return {};
}

// The bit of the image behind the first `n` units of a string.
std::uint64_t BitBehind(const SyntheticGame& game, std::size_t script,
                        std::uint64_t string, std::size_t n) {
  const auto& s = game.scripts[script];
  std::uint64_t bit = s.starts[string];
  for (std::size_t i = 0; i < n; ++i) {
    bit += game.pattern_of.at(s.strings[string][i]).size();
  }
  return bit;
}

// The pointer to a string, worked out from where it starts.
std::uint32_t PointerOf(const SyntheticGame& game, std::size_t script,
                        std::uint64_t string) {
  const std::uint64_t start = game.scripts[script].starts[string];
  return static_cast<std::uint32_t>(
      game.address +
      (game.layout.alignment == Alignment::kBit ? start : start / 8));
}

// Each tree entry is 4 bytes holding two little-endian 16-bit children. This overwrites entry
// `entry` in the image in place.
void PutEntry(SyntheticGame& game, std::uint64_t entry, std::uint16_t first,
              std::uint16_t second) {
  const std::size_t at = static_cast<std::size_t>(game.tree_at + 4 * entry);
  game.image[at] = static_cast<std::uint8_t>(first);
  game.image[at + 1] = static_cast<std::uint8_t>(first >> 8);
  game.image[at + 2] = static_cast<std::uint8_t>(second);
  game.image[at + 3] = static_cast<std::uint8_t>(second >> 8);
}

// The pointer for string `string` sits pointer_bytes x string bytes into the script's pointer
// table. StorePointer writes it with the layout's width and byte order.
void PutPointer(SyntheticGame& game, std::size_t script, std::uint64_t string,
                std::uint32_t pointer) {
  const std::uint64_t at =
      game.scripts[script].pointers_at + string * game.layout.pointer_bytes;
  format::StorePointer(pointer, game.layout,
                       game.image.data() + static_cast<std::size_t>(at));
}

// Each fault names the first string that meets it; the strings before it
// read as they should.
TEST(ReadImageStrings, RefuseEachFaultNamingTheString) {
  struct Fault {
    const char* what;
    std::size_t script;
    // Damages the game (or the facts of its reading), and gives the
    // refusal expected.
    ImageRefusal (*damage)(SyntheticGame& game, format::ImageText& text);
  };
  const Fault kFaults[] = {
      {"a pointer past the image", 1,
       [](SyntheticGame& game, format::ImageText&) {
         // BaseOfPlace of the image size gives the first pointer value past the image's last byte.
         const auto pointer = static_cast<std::uint32_t>(
             format::BaseOfPlace(game.image.size(), game.address, game.layout));
         PutPointer(game, 1, 2, pointer);
         return ImageRefusal{.fault = ImageFault::kPointerOutside,
                             .string = 2,
                             .pointer = pointer};
       }},
      {"a pointer below the address", 2,
       [](SyntheticGame& game, format::ImageText&) {
         PutPointer(game, 2, 1, game.address - 1);
         return ImageRefusal{.fault = ImageFault::kPointerOutside,
                             .string = 1,
                             .pointer = game.address - 1};
       }},
      {"a child index outside the table", 0,
       [](SyntheticGame& game, format::ImageText&) {
         // The leaf of the unnamed character becomes an inner node whose
         // children lie outside.
         const Place place = FirstPlaceOf(game, 0, 0x1F01);
         // entries is one past the highest entry index, so both children point just outside the
         // table.
         const auto outside = static_cast<std::uint16_t>(game.entries);
         PutEntry(game, game.leaf_of.at(0x1F01), outside, outside);
         // The refusal is expected at the bit where the old leaf's pattern ends, when the walk
         // goes on from the damaged entry.
         return ImageRefusal{
             .fault = ImageFault::kNodeOutside,
             .string = place.string,
             .pointer = PointerOf(game, 0, place.string),
             .bit = BitBehind(game, 0, place.string, place.index + 1),
             .node = outside};
       }},
      {"a cycle", 1,
       [](SyntheticGame& game, format::ImageText&) {
         // The leaf of 'Q' leads back to itself both ways.
         // The walk stops after as many steps as the table has entries,
         // from the bit where the unit begins.
         const Place place = FirstPlaceOf(game, 1, 0x1F51);
         const std::uint64_t leaf = game.leaf_of.at(0x1F51);
         PutEntry(game, leaf, static_cast<std::uint16_t>(leaf),
                  static_cast<std::uint16_t>(leaf));
         // Each step of the walk takes one bit, so the refusal bit is the unit's first bit plus
         // the number of entries.
         return ImageRefusal{
             .fault = ImageFault::kCycle,
             .string = place.string,
             .pointer = PointerOf(game, 1, place.string),
             .bit =
                 BitBehind(game, 1, place.string, place.index) + game.entries,
             .node = leaf};
       }},
      {"a walk off the image", 2,
       [](SyntheticGame& game, format::ImageText&) {
         // The image ends in the middle of the last string's bits.
         const auto& script = game.scripts[2];
         const std::uint64_t last = script.count - 1;
         // Cuts at the byte holding the bit 64 past the last string's start. For example, a start
         // of 1000 keeps 133 bytes, and the refusal is at bit 1064, the first bit past the image.
         const std::uint64_t cut = (script.starts[last] + 64) / 8;
         EXPECT_LT(8 * cut, script.ends[last]);
         game.image.resize(static_cast<std::size_t>(cut));
         return ImageRefusal{.fault = ImageFault::kWalkOffImage,
                             .string = last,
                             .pointer = PointerOf(game, 2, last),
                             .bit = 8 * cut};
       }},
      {"no end within the limit", 0,
       [](SyntheticGame& game, format::ImageText& text) {
         // Longer than the first string, shorter than the second.
         const auto& strings = game.scripts[0].strings;
         EXPECT_LT(strings[0].size(), strings[1].size());
         // One unit short of string 1's length lets string 0 read whole and stops string 1 once
         // max_units units are read.
         text.max_units = strings[1].size() - 1;
         return ImageRefusal{
             .fault = ImageFault::kNoEnd,
             .string = 1,
             .pointer = PointerOf(game, 0, 1),
             .bit = BitBehind(game, 0, 1,
                              static_cast<std::size_t>(text.max_units))};
       }},
      {"the tree past the image", 0,
       [](SyntheticGame& game, format::ImageText& text) {
         // Puts the tree's last byte one past the end of the image.
         text.tree_at = game.image.size() - 4 * text.entries + 1;
         return ImageRefusal{.fault = ImageFault::kTreeOutside};
       }},
      {"a tree of no entry", 0,
       [](SyntheticGame&, format::ImageText& text) {
         text.entries = 0;
         return ImageRefusal{.fault = ImageFault::kTreeOutside};
       }},
      {"the pointer table past the image", 0,
       [](SyntheticGame& game, format::ImageText& text) {
         // One pointer more than fits between the pointer table's start and the end of the image.
         text.count = (game.image.size() - text.pointers_at) /
                          game.layout.pointer_bytes +
                      1;
         return ImageRefusal{.fault = ImageFault::kPointersOutside};
       }},
  };
  for (const Case& c : AllCases()) {
    SCOPED_TRACE(Describe(c));
    for (const Fault& fault : kFaults) {
      SCOPED_TRACE(fault.what);
      SyntheticGame game =
          MakeSyntheticGame({.layout = c.layout, .address = c.address});
      const format::Table table = ParsedTable(game.table_file);
      format::ImageText text = game.TextOf(fault.script);
      // The damage is done before reading, on a game made fresh for this case, so no fault carries
      // over to the next.
      const ImageRefusal expected = fault.damage(game, text);
      auto read = format::ReadImageStrings(game.image, text, table);
      ASSERT_TRUE(std::holds_alternative<ImageRefusal>(read));
      EXPECT_EQ(std::get<ImageRefusal>(read), expected);
    }
  }
}

}  // namespace
