#include "tests/synthetic_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

namespace testing_support {

namespace {

using Units = std::vector<std::uint16_t>;

// A stretch of a string: its units and its text, written by hand.
struct Piece {
  Units units;
  std::string text;
};

std::string Written(std::uint16_t unit) {
  char written[8];
  std::snprintf(written, sizeof written, "{%04X}", unit);
  return written;
}

// Characters, each its own unit; '~' ends the string.
Piece Say(std::string_view characters) {
  Piece piece;
  for (const char c : characters) {
    piece.units.push_back(static_cast<std::uint16_t>(0x1F00 | c));
    piece.text += c;
    if (c == '~') piece.text += '\n';
  }
  return piece;
}
// Two characters as one pair unit: the first in the low byte.
Piece Pair(char first, char second) {
  Piece piece{{static_cast<std::uint16_t>(second << 8 | first)},
              std::string{first, second}};
  if (second == '~') piece.text += '\n';
  return piece;
}
Piece End() { return {{0x0002}, "[end]\n"}; }
Piece Wait() { return {{0x0003}, "[wait]"}; }
Piece Break() { return {{0x0001}, "\n"}; }
Piece Name(std::uint16_t argument) {
  return {{0x0110, argument}, "[name]" + Written(argument)};
}
Piece Ask(std::uint16_t argument) {
  return {{0x0210, argument}, "[ask]" + Written(argument) + "\n"};
}
Piece Unnamed() { return {{0x1F01}, Written(0x1F01)}; }

using StringPieces = std::vector<Piece>;

struct ScriptPlan {
  const char* name;
  std::vector<StringPieces> strings;
};

// Some units stand in one string only ('Q', {1F01}, the pair "?!"), so
// that a damaged leaf is met first by a known string. An argument may be
// an end unit's or an argument-taking code's value; it is neither.
std::vector<ScriptPlan> Plans() {
  return {
      {"opening",
       {{Say("Long ago, "), Pair('t', 'h'), Say("e kingdom slept."), End()},
        {Say("Wake up, "), Name(0x0007), Say("!"), Wait(), Break(),
         Say("It is morning."), End()},
        {Say("Who goes "), Pair('t', 'h'), Say("ere"), Pair('?', '!'),
         Ask(0x0101)},
        {Say("Only "), Unnamed(), Say(" a shadow~")},
        {Say("G"), Pair('o', '~')}}},
      {"shop",
       {{Say("Welcome"), Pair(',', ' '), Say("traveller!"), End()},
        {Say("Potion: 10 gold"), Wait(), End()},
        {Say("Quit?"), Ask(0x0002)},
        {Say("Thanks"), Pair(',', ' '), Name(0x0110), Say(" come again"),
         End()}}},
      {"ending",
       {{Say("The end"), Pair('.', '.'), End()},
        {Say("Fin"), End()},
        {Say("And so "), Pair('t', 'h'), Say("e story of "), Name(0x0003),
         Say(" comes to its close, for now."), End()}}},
  };
}

std::string TableFile() {
  std::string table = "# a game of the tests' own\n";
  for (int c = 0x20; c <= 0x7A; ++c) {
    if (c >= 0x5B && c <= 0x60) continue;  // [ \ ] ^ _ `
    char line[16];
    std::snprintf(line, sizeof line, "1F%02X=%c\n", c, c);
    table += line;
  }
  table +=
      "0001=\\n\n"
      "/0002=[end]\n"
      "0003=[wait]\n"
      "0110=[name]\n"
      "/0210=[ask]\n"
      "/1F7E=~\n";
  return table;
}

// A Huffman tree built the plain way: the two lightest nodes are joined
// until one is left, the later one first at a tie, the heavier child on
// the 0 branch.
struct TreeNode {
  std::int64_t count = 0;
  std::uint16_t unit = 0;
  int zero = -1;  // children; -1 for a leaf
  int one = -1;
};

std::vector<TreeNode> BuildTree(
    const std::map<std::uint16_t, std::int64_t>& counts) {
  std::vector<TreeNode> nodes;
  std::vector<int> live;
  for (const auto& [unit, count] : counts) {
    live.push_back(static_cast<int>(nodes.size()));
    nodes.push_back({count, unit});
  }
  const auto take_lightest = [&]() {
    std::size_t lightest = 0;
    for (std::size_t i = 1; i < live.size(); ++i) {
      if (nodes[live[i]].count <= nodes[live[lightest]].count) lightest = i;
    }
    const int node = live[lightest];
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(lightest));
    return node;
  };
  while (live.size() > 1) {
    const int light = take_lightest();
    const int heavy = take_lightest();
    live.push_back(static_cast<int>(nodes.size()));
    nodes.push_back({nodes[light].count + nodes[heavy].count, 0, heavy, light});
  }
  return nodes;  // the root is the last
}

// Lays the tree out as the game's node table: an entry no walk reaches
// first (its children far outside the table), then the nodes in post-order
// with the 1 branch before the 0 branch, so that leaves and inner nodes
// mix and the root comes last. Gives each unit's leaf entry and pattern.
struct LaidOut {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;
  std::map<std::uint16_t, std::uint64_t> leaf_of;
  std::map<std::uint16_t, std::string> pattern_of;
};

std::uint16_t LayOut(const std::vector<TreeNode>& nodes, int node,
                     const std::string& pattern, LaidOut& out) {
  const TreeNode& n = nodes[static_cast<std::size_t>(node)];
  std::pair<std::uint16_t, std::uint16_t> entry{n.unit, 0xFFFF};
  if (n.zero < 0) {
    out.leaf_of[n.unit] = out.entries.size();
    out.pattern_of[n.unit] = pattern;
  } else {
    const std::uint16_t one = LayOut(nodes, n.one, pattern + "1", out);
    const std::uint16_t zero = LayOut(nodes, n.zero, pattern + "0", out);
    entry = {zero, one};
  }
  out.entries.push_back(entry);
  return static_cast<std::uint16_t>(out.entries.size() - 1);
}

void PutBit(std::vector<std::uint8_t>& image, std::uint64_t bit, bool value,
            format::BitOrder order) {
  const unsigned shift = order == format::BitOrder::kMsbFirst
                             ? 7 - static_cast<unsigned>(bit % 8)
                             : static_cast<unsigned>(bit % 8);
  std::uint8_t& byte = image[static_cast<std::size_t>(bit / 8)];
  byte = static_cast<std::uint8_t>(value ? byte | 1u << shift
                                         : byte & ~(1u << shift));
}

void PutLe16(std::vector<std::uint8_t>& image, std::uint64_t at,
             std::uint16_t value) {
  image[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(value);
  image[static_cast<std::size_t>(at + 1)] =
      static_cast<std::uint8_t>(value >> 8);
}

void PutPointer(std::vector<std::uint8_t>& image, std::uint64_t at,
                std::uint64_t pointer, std::size_t width, bool big_endian) {
  EXPECT_LT(pointer, std::uint64_t{1} << (8 * width)) << "pointer too wide";
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
    image[static_cast<std::size_t>(at + i)] =
        static_cast<std::uint8_t>(pointer >> shift);
  }
}

}  // namespace

format::ImageText SyntheticGame::TextOf(std::size_t script) const {
  format::ImageText text;
  text.tree_at = tree_at;
  text.entries = entries;
  text.pointers_at = scripts[script].pointers_at;
  text.count = scripts[script].count;
  text.layout = layout;
  text.address = address;
  return text;
}

SyntheticGame MakeSyntheticGame(const SyntheticGameOptions& options) {
  const format::PackedLayout& layout = options.layout;
  SyntheticGame game;
  game.table_file = TableFile();
  game.layout = layout;
  game.layout.base = 0;
  game.address = options.address;

  std::map<std::uint16_t, std::int64_t> counts;
  for (const ScriptPlan& plan : Plans()) {
    SyntheticScript script;
    script.name = plan.name;
    script.count = plan.strings.size();
    for (const StringPieces& pieces : plan.strings) {
      Units units;
      for (const Piece& piece : pieces) {
        units.insert(units.end(), piece.units.begin(), piece.units.end());
        script.text += piece.text;
      }
      for (const std::uint16_t unit : units) ++counts[unit];
      script.strings.push_back(std::move(units));
    }
    game.scripts.push_back(std::move(script));
  }

  LaidOut laid_out;
  laid_out.entries.push_back({0xBEEF, 0x7777});
  const std::vector<TreeNode> tree = BuildTree(counts);
  LayOut(tree, static_cast<int>(tree.size() - 1), "", laid_out);
  game.entries = laid_out.entries.size();
  game.leaf_of = laid_out.leaf_of;
  game.pattern_of = laid_out.pattern_of;

  // The node table, the pointer tables, then the texts, at odd places with
  // gaps between.
  game.tree_at = 0x11;
  std::uint64_t place =
      game.tree_at + std::max(4 * game.entries, options.tree_room) + 0x0D;
  for (SyntheticScript& script : game.scripts) {
    script.pointers_at = place;
    place += script.count * layout.pointer_bytes + 0x05;
  }
  place += 0x20;
  const bool bit_aligned = layout.alignment == format::Alignment::kBit;
  std::vector<bool> bits;  // of the image, from its start
  for (SyntheticScript& script : game.scripts) {
    script.text_at = place;
    std::uint64_t at = 8 * place;
    for (const Units& units : script.strings) {
      if (!bit_aligned) at = (at + 7) / 8 * 8;
      script.starts.push_back(at);
      for (const std::uint16_t unit : units) {
        for (const char c : laid_out.pattern_of.at(unit)) {
          bits.resize(static_cast<std::size_t>(at + 1));
          bits[static_cast<std::size_t>(at++)] = c == '1';
        }
      }
      script.ends.push_back(at);
    }
    script.text_end = (at + 7) / 8 + options.text_slack;
    place = script.text_end + 0x07;
  }

  // Blank but for what the game holds; 0xFF, so that no run of blank bytes
  // reads as a string of zero bits.
  game.image.assign(static_cast<std::size_t>(game.scripts.back().text_end),
                    0xFF);
  std::vector<std::uint8_t>& image = game.image;
  for (std::size_t i = 0; i < laid_out.entries.size(); ++i) {
    PutLe16(image, game.tree_at + 4 * i, laid_out.entries[i].first);
    PutLe16(image, game.tree_at + 4 * i + 2, laid_out.entries[i].second);
  }
  for (const SyntheticScript& script : game.scripts) {
    for (std::uint64_t k = 0; k < script.count; ++k) {
      std::uint64_t position = script.starts[k];
      for (std::uint64_t bit = position; bit < script.ends[k]; ++bit) {
        PutBit(image, bit, bits[static_cast<std::size_t>(bit)],
               layout.bit_order);
      }
      if (!bit_aligned) position /= 8;
      PutPointer(image, script.pointers_at + k * layout.pointer_bytes,
                 options.address + position, layout.pointer_bytes,
                 layout.big_endian);
    }
  }
  return game;
}

}  // namespace testing_support
