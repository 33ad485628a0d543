/*
 * Reads a whole file into a byte vector, taking its length from the facts that
 * NativeFile::OpenForReading reports.
 */
#include "common/read_file.h"

namespace common {

ReadResult ReadWholeFile(const std::filesystem::path& path,
                         std::vector<std::uint8_t>& bytes, Faults* faults,
                         FileFacts* facts, std::error_code* error) {
  NativeFile file;
  std::error_code own_error;
  std::error_code& ec = error != nullptr ? *error : own_error;
  FileFacts own_facts;
  if (facts == nullptr) facts = &own_facts;
  switch (NativeFile::OpenForReading(path, file, ec, facts)) {
    case OpenResult::kOk:
      break;
    case OpenResult::kMissing:
      return ReadResult::kMissing;
    case OpenResult::kDenied:
      return ReadResult::kDenied;
    case OpenResult::kNotRegular:
      return ReadResult::kNotRegular;
    case OpenResult::kFailed:
      return ReadResult::kCannotOpen;
  }
  if (faults != nullptr) faults->Opened(path);
  // The size is fixed at open. Reads loop until the vector is full, and any read returning zero
  // gives kReadError.
  bytes.resize(static_cast<std::size_t>(facts->size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const std::size_t got =
        file.Read(bytes.data() + have, bytes.size() - have, ec);
    if (got == 0) return ReadResult::kReadError;
    have += got;
  }
  return ReadResult::kOk;
}

}  // namespace common
