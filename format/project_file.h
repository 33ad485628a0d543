// The project file (tesk.toml by default): one TOML file that says where a
// game's text comes from, how its decoder reads text, and where in the
// image each part of the patch goes.
//
//   table = "game.tbl"          the table file
//   text-folder = "text"        SCRIPT.txt files (".": beside the project)
//   work-folder = "build"       the chain's files of every script
//   patch = "game.ips"          the complete patch
//   image = "game.bin"          optional: the game's image, only ever read
//   patched = "game-new.bin"    optional: the image with the patch applied
//   [layout]                    how the game reads text, huffpack's options:
//     bit-order = "msb"|"lsb", align = "byte"|"bit", pointer-bytes = 2|3|4,
//     big-endian = false, address = 0 (the game sees place P at P + address)
//   [tree]
//     at = 0x1F0000             where the game reads the node table
//     entries = 2903            entries of the game's own table (its root is
//                               the last); the tree written is always
//                               kTreeEntries entries
//   [[script]]                  one per script, in the order they are built
//     name = "intro"            text-folder/intro.txt
//     text = { at = 0x1F4000, end = 0x1F8000 }   room for the packed text;
//                                                end is exclusive
//     pointers = { at = 0x1F3000, count = 40 }   the game's pointer table
//
// Paths are relative to the project file's folder. Numbers are TOML
// integers, decimal or hexadecimal (0x1F4000). Every key is known: an
// unknown one is refused with its line, so that a misspelt key is never
// passed over. The places of the tree, of every text room and of every
// pointer table may not overlap, and every one must start where an IPS
// record can (at most FFFFFF, never at 454F46).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "format/code_unit.h"
#include "format/packed_text.h"
#include "format/tables.h"

namespace format {

// The entries of the node table a build writes: kCodeTableSize leaves and
// one inner entry fewer.
inline constexpr std::uint64_t kTreeEntries = 2 * kCodeTableSize - 1;
inline constexpr std::uint64_t kTreeBytes = kTreeEntries * kNodeEntrySize;

struct ProjectScript {
  std::string name;
  std::uint64_t line = 0;  // where its [[script]] is given
  // The room for its packed text, from text_at up to text_end (exclusive).
  std::uint32_t text_at = 0;
  std::uint64_t text_end = 0;
  std::uint32_t pointers_at = 0;
  std::uint64_t count = 0;  // pointers in the game's table, one a string

  std::uint64_t room() const { return text_end - text_at; }
};

struct Project {
  // Paths as the file gives them, relative to its folder.
  std::string table;
  std::string text_folder = ".";
  std::string work_folder = "build";
  std::string patch;
  std::string image;    // "" when not given
  std::string patched;  // "" when not given
  PackedLayout layout;  // its base is each script's own (BaseOfPlace)
  std::uint32_t address = 0;
  std::uint32_t tree_at = 0;
  std::uint64_t tree_entries = kTreeEntries;
  std::vector<ProjectScript> scripts;
};

// Why a project file was refused: `message` is the whole text to print,
// e.g. "tesk.toml:12:1: unknown key \"ponters\" in [[script]] ...".
struct ProjectFault {
  std::string message;
};

// Reads a project file's bytes; `name` begins each message.
std::variant<Project, ProjectFault> ParseProject(
    std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace format
