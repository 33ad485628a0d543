// tesk build and tesk dump: the whole road from the texts to the patch, read
// back from a patched image as the game reads it, from a game's image to
// its text, and every refusal leaving the files as they were.
#include "tesk/tesk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "format/code_unit.h"
#include "format/packed_text.h"
#include "format/project_file.h"
#include "format/table_file.h"
#include "tests/synthetic_game.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::ReadBytes;
using testing_support::RunResult;
using testing_support::WriteBytes;

std::string Text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
Bytes BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::string ExampleText(const char* name) {
  return Text(ReadBytes(fs::path(EXAMPLES_DIR) / name));
}

// The image as a patch leaves it, applied by a reader of IPS of the test's
// own: PATCH, then records (3-byte offset, 2-byte size, data) up to EOF.
// Fails the test on a patch that does not read so.
Bytes Apply(const Bytes& patch, Bytes image) {
  EXPECT_EQ(Text({patch.begin(), patch.begin() + 5}), "PATCH");
  std::size_t at = 5;
  while (at + 3 <= patch.size() &&
         Text({patch.begin() + static_cast<long>(at),
               patch.begin() + static_cast<long>(at) + 3}) != "EOF") {
    const std::size_t offset = (std::size_t{patch[at]} << 16) |
                               (std::size_t{patch[at + 1]} << 8) |
                               patch[at + 2];
    const std::size_t size = (std::size_t{patch[at + 3]} << 8) | patch[at + 4];
    EXPECT_GT(size, 0u);
    EXPECT_LE(at + 5 + size, patch.size());
    if (image.size() < offset + size) image.resize(offset + size);
    std::copy_n(patch.begin() + static_cast<long>(at) + 5, size,
                image.begin() + static_cast<long>(offset));
    at += 5 + size;
  }
  EXPECT_EQ(at + 3, patch.size()) << "the patch must end with EOF";
  return image;
}

// How the game reads text: the layout as a project file gives it.
struct GameLayout {
  bool msb_first = true;
  bool byte_aligned = true;
  std::size_t pointer_bytes = 4;
  bool big_endian = false;
  std::uint32_t address = 0;

  std::string Toml() const {
    return std::string("[layout]\nbit-order = \"") +
           (msb_first ? "msb" : "lsb") + "\"\nalign = \"" +
           (byte_aligned ? "byte" : "bit") +
           "\"\npointer-bytes = " + std::to_string(pointer_bytes) +
           "\nbig-endian = " + (big_endian ? "true" : "false") +
           "\naddress = " + std::to_string(address) + "\n";
  }
};

// Reads a script back from the image the way its game does, and writes it
// as script text: each pointer of the table at `pointers_at` leads to a
// string, whose bits walk the node table at `tree_at` from its root (the
// last of its 2903 entries) to a leaf, unit after unit, until the unit
// that ends it.
std::string ReadBack(const Bytes& image, const format::Table& table,
                     const GameLayout& layout, std::size_t tree_at,
                     std::size_t pointers_at, std::size_t count) {
  const auto field = [&](std::size_t entry, int k) {
    const std::size_t p = tree_at + 4 * entry + 2 * static_cast<std::size_t>(k);
    return static_cast<std::uint16_t>(image[p] | (image[p + 1] << 8));
  };
  const std::size_t root = 2903 - 1;
  std::string text;
  format::ScriptDecoder decoder(table, format::DecodeMode::kDte);
  for (std::size_t k = 0; k < count; ++k) {
    std::uint64_t pointer = 0;
    for (std::size_t i = 0; i < layout.pointer_bytes; ++i) {
      const std::size_t byte =
          layout.big_endian ? layout.pointer_bytes - 1 - i : i;
      pointer |=
          std::uint64_t{image[pointers_at + k * layout.pointer_bytes + i]}
          << (8 * byte);
    }
    std::uint64_t bit =
        (pointer - layout.address) * (layout.byte_aligned ? 8 : 1);
    // An argument never ends a string; the code that takes it may.
    bool argument_next = false;
    bool end_after_argument = false;
    for (;;) {
      std::size_t node = root;
      while (field(node, 1) != 0xFFFF) {  // a leaf
        const std::uint8_t byte = image.at(bit / 8);
        const unsigned shift = layout.msb_first ? 7 - bit % 8 : bit % 8;
        node = field(node, (byte >> shift) & 1);
        ++bit;
      }
      const std::uint16_t unit = field(node, 0);
      decoder.Put(unit, text);
      if (argument_next) {
        argument_next = false;
        if (end_after_argument) break;
      } else if (format::TakesArgument(unit)) {
        argument_next = true;
        end_after_argument = table.EndsString(unit);
      } else if (table.EndsString(unit)) {
        break;
      }
    }
  }
  return text;
}

format::Table ExampleTable() {
  const Bytes bytes = BytesOf(ExampleText("intro.tbl"));
  auto parsed = format::ParseTable("intro.tbl", bytes);
  return std::get<format::Table>(std::move(parsed));
}

// The example's strings, each with the line break behind its end.
std::vector<std::string> ExampleStrings() {
  const std::string text = ExampleText("intro.txt");
  std::vector<std::string> strings;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find("[end]\n", from)) != std::string::npos;
       from = end + 6) {
    strings.push_back(text.substr(from, end + 6 - from));
  }
  return strings;
}

std::string Join(const std::vector<std::string>& strings, std::size_t from,
                 std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += strings[i];
  return text;
}

class TeskTest : public testing_support::TempDirTest {
 protected:
  RunResult Build(std::vector<std::string> args = {"build"}) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = tesk::Run(args, out, err);
    return {status, out.str(), err.str()};
  }

  // The example as a project: its table, its text and its project file.
  void WriteExample() {
    WriteBytes("intro.tbl", BytesOf(ExampleText("intro.tbl")));
    WriteBytes("intro.txt", BytesOf(ExampleText("intro.txt")));
    WriteBytes("tesk.toml", BytesOf(ExampleText("tesk.toml")));
  }
};

TEST_F(TeskTest, ExampleBuildsAPatchThatTheImageReadsBack) {
  WriteExample();
  const RunResult result = Build();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("intro-patch.ips is ready"), std::string::npos)
      << result.out;
  const Bytes image =
      Apply(ReadBytes("intro-patch.ips"), Bytes(0x200000, 0xFF));
  EXPECT_EQ(ReadBack(image, ExampleTable(), {}, 0x1F0000, 0x1F3000, 40),
            ExampleText("intro.txt"));
  // The chain's files are in the work folder, none beside the project.
  EXPECT_TRUE(fs::exists("build/intro.dte"));
  EXPECT_FALSE(fs::exists("intro.pure"));
  EXPECT_FALSE(fs::exists("tesk.tbl"));
}

// Three scripts in folders of their own, in two layouts, each string read
// back through its pointer table at its place: the bases come from the
// text's place, the records from every file.
TEST_F(TeskTest, SeveralScriptsReadBackInEitherLayout) {
  const std::vector<std::string> strings = ExampleStrings();
  ASSERT_EQ(strings.size(), 40u);
  struct Script {
    const char* name;
    std::size_t from, to;  // its strings among the example's
    std::size_t text_at, pointers_at;
  };
  const Script scripts[] = {{"ville", 0, 12, 0x100000, 0x0F0000},
                            {"forêt", 12, 13, 0x110000, 0x0F0100},
                            {"end", 13, 40, 0x120000, 0x0F0200}};
  const GameLayout layouts[] = {
      {true, true, 4, false, 0x08000000},
      {false, false, 3, true, 0x10},
  };
  for (const GameLayout& layout : layouts) {
    SCOPED_TRACE(layout.Toml());
    fs::create_directories("project/text");
    WriteBytes("project/game.tbl", BytesOf(ExampleText("intro.tbl")));
    std::string toml =
        "table = \"game.tbl\"\ntext-folder = \"text\"\n"
        "work-folder = \"work\"\npatch = \"out.ips\"\n" +
        layout.Toml() + "[tree]\nat = 0x0E0000\n";
    for (const Script& script : scripts) {
      WriteBytes(fs::path("project/text") /
                     fs::u8path(std::string(script.name) + ".txt"),
                 BytesOf(Join(strings, script.from, script.to)));
      toml += "[[script]]\nname = \"" + std::string(script.name) +
              "\"\ntext = { at = " + std::to_string(script.text_at) +
              ", end = " + std::to_string(script.text_at + 0x8000) +
              " }\npointers = { at = " + std::to_string(script.pointers_at) +
              ", count = " + std::to_string(script.to - script.from) + " }\n";
    }
    WriteBytes("project/tesk.toml", BytesOf(toml));
    const RunResult result = Build({"build", "project/tesk.toml"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("project/out.ips is ready: "), std::string::npos)
        << result.out;
    const Bytes image = Apply(ReadBytes("project/out.ips"), Bytes(0x130000, 0));
    for (const Script& script : scripts) {
      EXPECT_EQ(ReadBack(image, ExampleTable(), layout, 0x0E0000,
                         script.pointers_at, script.to - script.from),
                Join(strings, script.from, script.to))
          << script.name;
    }
    fs::remove_all("project");
  }
}

// Each refusal: status 1, a message naming the file and place, and the
// patch of the build before left as it was.
TEST_F(TeskTest, RefusalsLeaveThePatchAsItWas) {
  struct Case {
    const char* what;
    const char* from;  // a line of the example's project file ...
    const char* to;    // ... and what it becomes
    const char* message;
  };
  const Case cases[] = {
      {"a string count the game does not have", "count = 40", "count = 41",
       "intro: intro.txt holds 40 strings, but the game's pointer table holds "
       "41 (tesk.toml:18)"},
      {"packed text over its room", "end = 0x1F8000", "end = 0x1F4100",
       "intro: the packed text takes 1260 bytes, 1004 more than its room of "
       "256 (1F4000 to 1F40FF, tesk.toml:18)"},
      {"places that overlap", "at = 0x1F3000", "at = 0x1F0010",
       "tesk.toml:18:1: the pointers of \"intro\" (1F0010 to 1F00AF) and the "
       "tree (1F0000 to 1F2D5B, line 15) overlap"},
      {"a place IPS cannot write", "at = 0x1F0000", "at = 0x454F46",
       "tesk.toml:15:1: the tree cannot start at 454F46"},
      {"TOML that does not parse", "[tree]", "[tree", "tesk.toml:15:6: "},
      {"an unknown key", "pointers = {", "ponters = {",
       "tesk.toml:21:1: unknown key \"ponters\" in [[script]]; the keys there "
       "are name, text, pointers"},
      {"a number as text", "pointer-bytes = 4", "pointer-bytes = \"4\"",
       "tesk.toml:11:17: layout.pointer-bytes must be a whole number"},
      {"a missing script", "name = \"intro\"", "name = \"outro\"",
       "Could not open script file outro.txt."},
      {"a script name with a folder", "name = \"intro\"", "name = \"a/intro\"",
       "tesk.toml:19:8: script name \"a/intro\" must be a plain file name"},
  };
  WriteExample();
  ASSERT_EQ(Build().status, 0);
  const Bytes patch = ReadBytes("intro-patch.ips");
  const std::string example = ExampleText("tesk.toml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string toml = example;
    const std::size_t at = toml.find(c.from);
    ASSERT_NE(at, std::string::npos);
    toml.replace(at, std::string(c.from).size(), c.to);
    WriteBytes("tesk.toml", BytesOf(toml));
    const RunResult result = Build();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("No patch was written"), std::string::npos)
        << result.err;
    EXPECT_EQ(ReadBytes("intro-patch.ips"), patch);
    EXPECT_TRUE(testing_support::NoCommitLeftovers("."));
  }

  // A lost end, found where it happened by the marker behind it.
  WriteBytes("tesk.toml", BytesOf(example));
  const std::vector<std::string> strings = ExampleStrings();
  std::string text = "{#0}" + strings[0] + "{#1}" +
                     strings[1].substr(0, strings[1].size() - 6) + "\n{#2}" +
                     Join(strings, 2, strings.size());
  WriteBytes("intro.txt", BytesOf(text));
  const RunResult result = Build();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("intro.txt:5:1: {#2} stands inside string 1: an "
                            "end is missing before here"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ReadBytes("intro-patch.ips"), patch);
}

TEST_F(TeskTest, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {{}, 1, "tesk usage:"},
      {{"bulid"}, 1, "Unknown command \"bulid\": tesk knows build and dump."},
      {{"build", "a.toml", "b.toml"}, 1, "tesk usage:"},
      {{"build", "--force"}, 1, "Unknown option \"--force\"."},
      {{"dump", "--to"}, 1, "Option --to needs a value."},
      {{"build"}, 1, "Could not open project file tesk.toml."},
      {{"build", "missing/game.toml"},
       1,
       "Could not open project file missing/game.toml."},
  };
  for (const Case& c : cases) {
    const RunResult result = Build(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  EXPECT_EQ(Build({"--version"}).out, "tesk " TESK_VERSION "\n");
}

// A game made by the tests, not by the chain (tests/synthetic_game.h), as a
// project: its image and table file, and a project file that places each
// script where the game has it.
void WriteGameProject(const testing_support::SyntheticGame& game,
                      const std::string& extra = "") {
  WriteBytes("game.bin", game.image);
  WriteBytes("game.tbl", BytesOf(game.table_file));
  fs::create_directories("text");
  const format::PackedLayout& layout = game.layout;
  std::string toml =
      "table = \"game.tbl\"\ntext-folder = \"text\"\npatch = \"game.ips\"\n"
      "image = \"game.bin\"\n" +
      extra + "[layout]\nbit-order = \"" +
      (layout.bit_order == format::BitOrder::kMsbFirst ? "msb" : "lsb") +
      "\"\nalign = \"" +
      (layout.alignment == format::Alignment::kByte ? "byte" : "bit") +
      "\"\npointer-bytes = " + std::to_string(layout.pointer_bytes) +
      "\nbig-endian = " + (layout.big_endian ? "true" : "false") +
      "\naddress = " + std::to_string(game.address) +
      "\n[tree]\nat = " + std::to_string(game.tree_at) +
      "\nentries = " + std::to_string(game.entries) + "\n";
  for (const testing_support::SyntheticScript& script : game.scripts) {
    toml += "[[script]]\nname = \"" + script.name +
            "\"\ntext = { at = " + std::to_string(script.text_at) +
            ", end = " + std::to_string(script.text_end) +
            " }\npointers = { at = " + std::to_string(script.pointers_at) +
            ", count = " + std::to_string(script.count) + " }\n";
  }
  WriteBytes("tesk.toml", BytesOf(toml));
}

std::string WithoutMarkers(const std::string& text) {
  return std::regex_replace(text, std::regex("\\{#[0-9]+\\}"), "");
}

// From the game to the text and back: tesk dump writes what the game's
// image holds, a build of that text passes the read-back, and the image
// with the patch applied dumps to the same text, in every layout (the
// game's tree replaced by the build's own).
TEST_F(TeskTest, DumpBuildAndDumpAgainGiveTheSameText) {
  struct Case {
    format::BitOrder order;
    format::Alignment alignment;
    std::size_t pointer_bytes;
    bool big_endian;
    std::uint32_t address;
  };
  using format::Alignment;
  using format::BitOrder;
  const Case cases[] = {
      {BitOrder::kMsbFirst, Alignment::kByte, 4, false, 0x08000000},
      {BitOrder::kLsbFirst, Alignment::kBit, 3, true, 0},
      {BitOrder::kMsbFirst, Alignment::kBit, 4, true, 0x10},
      {BitOrder::kLsbFirst, Alignment::kByte, 2, false, 0x200},
      {BitOrder::kMsbFirst, Alignment::kByte, 3, true, 0x1F4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pointer_bytes) + "-byte pointers, align " +
                 std::to_string(static_cast<int>(c.alignment)));
    testing_support::SyntheticGameOptions options;
    options.layout.bit_order = c.order;
    options.layout.alignment = c.alignment;
    options.layout.pointer_bytes = c.pointer_bytes;
    options.layout.big_endian = c.big_endian;
    options.address = c.address;
    options.tree_room = format::kTreeBytes;
    options.text_slack = 256;
    const testing_support::SyntheticGame game =
        testing_support::MakeSyntheticGame(options);
    WriteGameProject(game, "patched = \"game-new.bin\"\n");

    RunResult result = Build({"dump"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> dumped;
    for (const auto& script : game.scripts) {
      dumped.push_back(Text(ReadBytes("text/" + script.name + ".txt")));
      EXPECT_EQ(WithoutMarkers(dumped.back()), script.text) << script.name;
      EXPECT_EQ(
          dumped.back().rfind("{#" + std::to_string(script.count - 1) + "}"),
          dumped.back().rfind("{#"));
    }

    result = Build();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("game.bin: " + std::to_string(game.image.size()) +
                              " bytes; every string reads back"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(Apply(ReadBytes("game.ips"), game.image),
              ReadBytes("game-new.bin"));

    // The patched image holds the build's tree of 2903 entries.
    std::string project = Text(ReadBytes("tesk.toml"));
    project = std::regex_replace(project, std::regex("image = \"game.bin\""),
                                 "image = \"game-new.bin\"");
    project = std::regex_replace(project, std::regex("entries = [0-9]+"),
                                 "entries = 2903");
    WriteBytes("again.toml", BytesOf(project));
    result = Build({"dump", "--to", "again", "again.toml"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (std::size_t i = 0; i < game.scripts.size(); ++i) {
      EXPECT_EQ(Text(ReadBytes("again/" + game.scripts[i].name + ".txt")),
                dumped[i]);
    }
    fs::remove_all("text");
    fs::remove_all("again");
    fs::remove_all("build");
  }
}

// Each refusal of dump names the script and string and writes no text.
TEST_F(TeskTest, DumpRefusalsWriteNothing) {
  testing_support::SyntheticGameOptions options;
  options.tree_room = format::kTreeBytes;
  const testing_support::SyntheticGame game =
      testing_support::MakeSyntheticGame(options);
  const auto& shop = game.scripts[1];
  struct Case {
    const char* what;
    std::size_t at;      // a byte of the image ...
    std::uint8_t value;  // ... and what it becomes
    const char* message;
  };
  const std::size_t root = game.tree_at + 4 * (game.entries - 1);
  const Case cases[] = {
      {"a pointer outside the image", shop.pointers_at + 4 * 1 + 3, 0x7F,
       "shop: string 1 of game.bin: its pointer, "},
      {"a child index outside the tree", root + 1, 0x7F,
       "string 0 of game.bin: the walk down the node table meets entry "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::SyntheticGame damaged = game;
    damaged.image[c.at] = c.value;
    WriteGameProject(damaged);
    const RunResult result = Build({"dump"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("No text was written."), std::string::npos);
    for (const auto& entry : fs::directory_iterator("text"))
      ADD_FAILURE() << entry.path();
  }

  // A text that exists is a translation: kept, unless --force.
  WriteGameProject(game);
  WriteBytes("text/shop.txt", BytesOf("Ma traduction[end]\n"));
  RunResult result = Build({"dump"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("text/shop.txt exists: a translation is never "
                            "overwritten"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(Text(ReadBytes("text/shop.txt")), "Ma traduction[end]\n");
  EXPECT_FALSE(fs::exists("text/opening.txt"));
  result = Build({"dump", "--force", "shop"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(WithoutMarkers(Text(ReadBytes("text/shop.txt"))), shop.text);
  EXPECT_FALSE(fs::exists("text/opening.txt"));
  EXPECT_EQ(Build({"dump", "shop", "--force"}).err,
            "\"--force\" reads as an option: options come before the project "
            "and the scripts.\n");
}

// The read-back refuses what the game would misread: here a last string
// without an end unit, which the game would read on past. Without an image
// nothing reads it back, and the patch is made.
TEST_F(TeskTest, ReadBackRefusesAStringTheGameReadsOnPast) {
  WriteExample();
  std::string text = ExampleText("intro.txt");
  ASSERT_EQ(text.substr(text.size() - 6), "[end]\n");
  WriteBytes("intro.txt", BytesOf(text.substr(0, text.size() - 6)));
  ASSERT_EQ(Build().status, 0);
  const Bytes patch = ReadBytes("intro-patch.ips");

  WriteBytes("game.bin", Bytes(0x200000, 0));
  WriteBytes("tesk.toml",
             BytesOf("image = \"game.bin\"\n" + ExampleText("tesk.toml")));
  const RunResult result = Build();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("intro: string 39 reads back from the patched "
                            "image as other units than were built: it has no "
                            "end unit, so the game reads on past it."),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ReadBytes("intro-patch.ips"), patch);
}

}  // namespace
