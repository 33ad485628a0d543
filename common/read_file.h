// Reading a whole file into memory, as the descriptor of the open file
// measures it. Files are opened without ever blocking: anything that is not
// a regular file (a FIFO, a device, a folder) is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/faults.h"
#include "common/file_io.h"

namespace common {

enum class ReadResult {
  kOk,
  kMissing,
  kDenied,
  kNotRegular,
  kCannotOpen,
  kReadError  // a read failed, or gave less than the measured length
};

// Reads a whole file, as OpenForReading() opens it; what its descriptor told
// goes to *facts, the system's reason for a failure to *error.
ReadResult ReadWholeFile(const std::filesystem::path& path,
                         std::vector<std::uint8_t>& bytes,
                         Faults* faults = nullptr, FileFacts* facts = nullptr,
                         std::error_code* error = nullptr);

}  // namespace common
