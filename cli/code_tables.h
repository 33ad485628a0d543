// Reading the two tables of a Huffman code, tesk.tbl and tesk.bit, which
// huffpack, chainreport and textdump read before any script.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "format/huffman_code.h"
#include "storage/env.h"
#include "storage/read_file.h"

namespace cli {

// tesk.tbl and tesk.bit of the current folder as read whole, and how each
// read went. A table larger than any code's is not read: its bytes are
// empty, its read is kOk and its size tells the fault.
struct CodeTableFiles {
  std::vector<std::uint8_t> tbl;
  std::vector<std::uint8_t> bit;
  storage::ReadResult tbl_read = storage::ReadResult::kOk;
  storage::ReadResult bit_read = storage::ReadResult::kOk;
  // Their sizes, as their descriptors measured them.
  std::uint64_t tbl_size = 0;
  std::uint64_t bit_size = 0;
  // The permission bits both tables share.
  std::uint32_t permissions = 0777;
};

// Reads both tables under a shared lock of the current folder, so that a
// huffbuild committing meanwhile cannot hand over one old and one new table.
CodeTableFiles ReadCodeTables(storage::Env& env);

// The code the tables describe (format::VerifyCode), their sizes checked
// first; nullopt after the first fault found. REQUIRES: both were read.
std::optional<format::HuffmanCode> VerifyCodeTables(const CodeTableFiles& files,
                                                    std::ostream& err);

}  // namespace cli
