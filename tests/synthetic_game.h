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
  std::uint64_t text_at = 0;      // byte where its packed text begins
  // The bit of the image where each string begins, and the bit behind its
  // last unit.
  std::vector<std::uint64_t> starts;
  std::vector<std::uint64_t> ends;
};

struct SyntheticGame {
  std::vector<std::uint8_t> image;  // ends where the last script's text ends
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

// A game whose text is packed in `layout`'s bit order and alignment, with
// pointers of its width and byte order, counted from `address`. Its base is
// not looked at. REQUIRES: every pointer fits the width (with 2-byte
// pointers and bit alignment, an address below 0x8000).
SyntheticGame MakeSyntheticGame(const format::PackedLayout& layout,
                                std::uint32_t address);

}  // namespace testing_support
