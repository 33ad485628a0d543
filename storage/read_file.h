// Reading a whole file into memory, as the descriptor of the open file
// measures it. Files are opened without ever blocking: anything that is not
// a regular file (a FIFO, a device, a folder) is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <system_error>
#include <vector>

#include "storage/env.h"

namespace storage {

enum class ReadResult {
  kOk,
  kMissing,
  kDenied,
  kNotRegular,
  kCannotOpen,
  kReadError,  // a read failed, or gave less than the measured length
  kTooLarge,   // larger than the caller takes: nothing was read
};

// No limit on the size of a file read whole.
inline constexpr std::uint64_t kAnySize = UINT64_MAX;

// Reads a whole file, as Env::OpenForReading() opens it; what its
// descriptor told goes to *facts, the system's reason for a failure to
// *error. A file of more than `most` bytes is not read (kTooLarge); *facts
// tells its size.
ReadResult ReadFile(Env& env, const std::filesystem::path& path,
                    std::vector<std::uint8_t>& bytes,
                    FileFacts* facts = nullptr,
                    std::error_code* error = nullptr,
                    std::uint64_t most = kAnySize);

// Reads a file a block at a time, as ReadFile() reads it whole, handing
// each block in order to `take`, until the file's end or until `take`
// returns false; memory holds one block, whatever the file's size.
ReadResult ReadInBlocks(
    Env& env, const std::filesystem::path& path,
    const std::function<bool(std::span<const std::uint8_t>)>& take,
    FileFacts* facts = nullptr, std::error_code* error = nullptr);

}  // namespace storage
