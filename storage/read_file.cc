/*
 * Maps the outcome of Env::OpenForReading() to a ReadResult, then reads exactly the size the open
 * measured. It reads either into one vector or through a buffer of at most 64 KiB that is handed
 * to a callback. Both entry points fall back to a local FileFacts and error_code when the caller
 * passes null, so the code below writes them without checks.
 */
#include "storage/read_file.h"

#include <algorithm>

namespace storage {

namespace {

// The reads of a file, a block at a time.
constexpr std::size_t kBlockSize = 64 * 1024;

// Opens `path` for reading; kOk with `file` open, or why not.
ReadResult Open(Env& env, const std::filesystem::path& path,
                std::unique_ptr<File>& file, FileFacts& facts,
                std::error_code& ec) {
  switch (env.OpenForReading(path, file, ec, &facts)) {
    case OpenResult::kOk:
      return ReadResult::kOk;
    case OpenResult::kMissing:
      return ReadResult::kMissing;
    case OpenResult::kDenied:
      return ReadResult::kDenied;
    case OpenResult::kNotRegular:
      return ReadResult::kNotRegular;
    case OpenResult::kFailed:
      return ReadResult::kCannotOpen;
  }
  // Reached only for a value outside the listed OpenResult cases.
  return ReadResult::kCannotOpen;
}

// Reads n bytes to `data`, or fails.
bool ReadExactly(File& file, std::uint8_t* data, std::size_t n,
                 std::error_code& ec) {
  for (std::size_t have = 0; have < n;) {
    const std::size_t got = file.Read(data + have, n - have, ec);
    // A read of zero bytes ends the loop as a failure, so a file that shrank after it was measured
    // gives kReadError instead of a short result.
    if (got == 0) return false;
    have += got;
  }
  return true;
}

}  // namespace

ReadResult ReadFile(Env& env, const std::filesystem::path& path,
                    std::vector<std::uint8_t>& bytes, FileFacts* facts,
                    std::error_code* error, std::uint64_t most) {
  std::unique_ptr<File> file;
  std::error_code own_error;
  std::error_code& ec = error != nullptr ? *error : own_error;
  FileFacts own_facts;
  if (facts == nullptr) facts = &own_facts;
  const ReadResult opened = Open(env, path, file, *facts, ec);
  if (opened != ReadResult::kOk) return opened;
  // Checked before resizing, so a file that is too large allocates nothing; *facts still holds its
  // size.
  if (facts->size > most) {
    bytes.clear();
    return ReadResult::kTooLarge;
  }
  bytes.resize(static_cast<std::size_t>(facts->size));
  return ReadExactly(*file, bytes.data(), bytes.size(), ec)
             ? ReadResult::kOk
             : ReadResult::kReadError;
}

ReadResult ReadInBlocks(
    Env& env, const std::filesystem::path& path,
    const std::function<bool(std::span<const std::uint8_t>)>& take,
    FileFacts* facts, std::error_code* error) {
  std::unique_ptr<File> file;
  std::error_code own_error;
  std::error_code& ec = error != nullptr ? *error : own_error;
  FileFacts own_facts;
  if (facts == nullptr) facts = &own_facts;
  const ReadResult opened = Open(env, path, file, *facts, ec);
  if (opened != ReadResult::kOk) return opened;
  // The buffer is never larger than the file: 10 bytes get a 10-byte buffer, and an empty file
  // gets a zero-sized one and no call to take. For 150000 bytes, take sees 65536, 65536 and 18928.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(
      std::min<std::uint64_t>(facts->size, kBlockSize)));
  for (std::uint64_t left = facts->size; left > 0;) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (!ReadExactly(*file, block.data(), n, ec)) return ReadResult::kReadError;
    left -= n;
    // Stopping early at take's request still returns kOk.
    if (!take(std::span(block.data(), n))) break;
  }
  return ReadResult::kOk;
}

}  // namespace storage
