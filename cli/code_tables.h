// Reading the two tables of a Huffman code, tesk.tbl and tesk.bit, which
// huffpack, chainreport and textdump read before any script.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/env.h"
#include "storage/read_file.h"

namespace cli {

// tesk.tbl and tesk.bit of the current folder as read whole, and how each
// read went.
struct CodeTableFiles {
  std::vector<std::uint8_t> tbl;
  std::vector<std::uint8_t> bit;
  storage::ReadResult tbl_read = storage::ReadResult::kOk;
  storage::ReadResult bit_read = storage::ReadResult::kOk;
  // The permission bits both tables share.
  std::uint32_t permissions = 0777;
};

// Reads both tables under a shared lock of the current folder, so that a
// huffbuild committing meanwhile cannot hand over one old and one new table.
CodeTableFiles ReadCodeTables(storage::Env& env);

}  // namespace cli
