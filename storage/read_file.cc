#include "storage/read_file.h"

namespace storage {

ReadResult ReadFile(Env& env, const std::filesystem::path& path,
                    std::vector<std::uint8_t>& bytes, FileFacts* facts,
                    std::error_code* error) {
  std::unique_ptr<File> file;
  std::error_code own_error;
  std::error_code& ec = error != nullptr ? *error : own_error;
  FileFacts own_facts;
  if (facts == nullptr) facts = &own_facts;
  switch (env.OpenForReading(path, file, ec, facts)) {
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
  bytes.resize(static_cast<std::size_t>(facts->size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const std::size_t got =
        file->Read(bytes.data() + have, bytes.size() - have, ec);
    if (got == 0) return ReadResult::kReadError;
    have += got;
  }
  return ReadResult::kOk;
}

}  // namespace storage
