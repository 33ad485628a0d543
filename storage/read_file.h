// Reading a whole file into memory, as the descriptor of the open file
// measures it. Files are opened without ever blocking: anything that is not
// a regular file (a FIFO, a device, a folder) is refused.
#pragma once

#include <cstdint>
#include <filesystem>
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
  kReadError  // a read failed, or gave less than the measured length
};

// Reads a whole file, as Env::OpenForReading() opens it; what its
// descriptor told goes to *facts, the system's reason for a failure to
// *error.
ReadResult ReadFile(Env& env, const std::filesystem::path& path,
                    std::vector<std::uint8_t>& bytes,
                    FileFacts* facts = nullptr,
                    std::error_code* error = nullptr);

}  // namespace storage
