// huffpack: writes each script's text as the game reads it. It reads
// tesk.tbl and tesk.bit and, for each script, its dte file and its
// information file as pairpick left them (their lengths are the dte
// lengths), and writes SCRIPT.huf, the strings with every unit replaced by
// its bit pattern, packed into bytes, and SCRIPT.ptr, a pointer to where
// each string starts (the layouts are in format/packed_text.h). Before it
// commits anything it has decoded what it wrote through tesk.tbl and found
// every string as it was; either every script of the run is written, or
// none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "format/packed_text.h"
#include "format/tables.h"
#include "storage/env.h"

namespace huffpack {

// What the proof of packed text found wrong first: the pointer to a string
// does not lead to where the string begins, or the string's bits do not
// decode back to its units (a padding bit that is not 0, or bits behind
// the last string, count as the string's). Strings are counted from 1.
struct ProofFault {
  enum class Kind { kPointerAstray, kNotDecodedBack };
  Kind kind;
  std::size_t string;
};

// Reads packed text back as a game does, through the node table alone:
// every pointer must lead to where the decoder stands when its string
// begins, every unit decoded by walking `table` from the root bit by bit
// must be the dte unit it stands for, and every padding bit must be 0; the
// text must end where the last string's padding does. `dte` holds the
// strings' units and `info` their records, of which the first `strings`
// cover it. Returns the first fault, or nullopt when it all reads back.
std::optional<ProofFault> ProvePacked(
    const std::vector<format::NodeEntry>& table,
    const format::PackedLayout& layout, std::span<const std::uint8_t> huf,
    std::span<const std::uint8_t> ptr, std::span<const std::uint8_t> dte,
    std::span<const std::uint8_t> info, std::size_t strings);

// A script to pack, by its base name, and the base of its pointers.
struct ScriptToPack {
  std::string name;
  std::uint32_t base = 0;
};

// Packs every script with `layout`, each with its own base (the layout's
// own is passed over), through tesk.tbl and tesk.bit of the current folder:
// all of them, as one commit group, or, on any fault, none, after the
// messages on `err`. Returns the exit status.
int PackScripts(const format::PackedLayout& layout,
                const std::vector<ScriptToPack>& scripts, std::ostream& err,
                storage::Env& env);

// Printed when an interrupt ends the run.
extern const char* const kInterrupted;

// Runs the program on `args` (the arguments without the program name);
// returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env = storage::Env::Default());

}  // namespace huffpack
