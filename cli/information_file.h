// Reading an information file a block at a time, so that a file of any size
// costs memory only for the records a program uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "format/info_record.h"
#include "storage/env.h"
#include "storage/read_file.h"

namespace cli {

// Reads the information file at `path` for a file of strings (a puretext
// or dte file) of `covered_length` bytes, a block at a time. On kOk,
// `coverage` tells how its records cover that file, and where they cover
// it exactly, `records` holds the bytes of the coverage.needed records that
// do (else nothing): the records behind them are never read, and no more
// than a block of the file is held while its coverage is worked out. A file
// that changed while it was read gives kReadError.
storage::ReadResult ReadCoveringRecords(storage::Env& env,
                                        const std::filesystem::path& path,
                                        std::uint64_t covered_length,
                                        std::vector<std::uint8_t>& records,
                                        format::Coverage& coverage,
                                        storage::FileFacts* facts = nullptr);

}  // namespace cli
