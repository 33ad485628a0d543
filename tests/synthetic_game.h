// A small game made by the tests themselves, not by the chain: a blank
// image holding a node table, pointer tables and packed text, built with a
// Huffman code of its own (its own tree building and node order, an entry
// no walk reaches, its own bit packing and pointers). A reader of game
// images meets a tree it did not write.
//
// Its table file names the characters from ' ' to 'Z' and from 'a' to 'z'
// (not '[', '\' or ']'), a line break 0001=\n, the end units /0002=[end]
// and /1F7E=~ (a text character: pair units may hold it), 0003=[wait],
// the argument-taking 0110=[name] and the end unit /0210=[ask]. Its strings
// hold pair units (written as their two characters), a character the table
// does not name ({1F01}) and arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "format/game_image.h"
#include "format/packed_text.h"

namespace testing_support {

struct SyntheticScript {
  std::string name;  // "opening", "shop", "ending"
  // Its strings as dte units: what reading the image must give.
  std::vector<std::vector<std::uint16_t>> strings;
  // The strings as script text in the form puremake reads, each pair unit
  // as its two characters and a line break after each end: what a dump of
  // the image writes.
  std::string text;
  std::uint64_t pointers_at = 0;  // byte of its pointer table
  std::uint64_t count = 0;        // its pointers
  // Its room: from the byte where its packed text begins to the byte
  // behind it and the slack asked for (exclusive).
  std::uint64_t text_at = 0;
  std::uint64_t text_end = 0;
  // The bit of the image where each string begins, and the bit behind its
  // last unit.
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> ends;
};

struct SyntheticGame {
  std::vector<std::uint8_t> image;  // ends where the last script's room ends
  std::string table_file;           // the game's table file text
  std::uint64_t tree_at = 0;        // byte of its node table
  std::uint64_t entries = 0;        // entries of the node table, root last
  format::PackedLayout layout;      // its base is not used
  std::uint32_t address = 0;        // where the image is mapped
  std::vector<SyntheticScript> scripts;
  // The node table's entry of each unit's leaf, and its pattern ('0' and
  // '1' from the root down).
  std::map<std::uint16_t, std::uint64_t> leaf_of;
  std::map<std::uint16_t, std::string> pattern_of;

  // What a reader of the image needs for script `script`.
  format::ImageText TextOf(std::size_t script) const;
};

struct SyntheticGameOptions {
  // The text's bit order and alignment, the pointers' width and byte
  // order; its base is not looked at.
  format::PackedLayout layout;
  // Where the image is mapped: a pointer is the address plus a byte or bit
  // offset in the image.
  std::uint32_t address = 0;
  // Bytes kept from the node table's place on, when more than its own
  // entries take: room for a table a build writes there (format::kTreeBytes).
  std::uint64_t tree_room = 0;
  // Blank bytes behind each script's packed text, room for a text packed
  // anew.
  std::uint64_t text_slack = 0;
};

// The node table comes first, then the pointer tables and the texts, each
// at an odd place with a gap before it; the image ends with the last
// script's room. REQUIRES: every pointer fits the width (without room or
// slack the image is under 1 KiB, so with 2-byte pointers and bit alignment
// an address below 0xE000 does).
SyntheticGame MakeSyntheticGame(const SyntheticGameOptions& options);

}  // namespace testing_support
