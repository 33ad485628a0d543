/*
 * Reads an information file in two passes of blocks. The first pass only works out the coverage,
 * and the second copies just the bytes of the needed records. A final check confirms that those
 * bytes still give the same exact coverage.
 */
#include "cli/information_file.h"

#include <algorithm>
#include <span>

namespace cli {

storage::ReadResult ReadCoveringRecords(storage::Env& env,
                                        const std::filesystem::path& path,
                                        std::uint64_t covered_length,
                                        std::vector<std::uint8_t>& records,
                                        format::Coverage& coverage,
                                        storage::FileFacts* facts) {
  // Cleared so that the returns before the second pass leave it empty.
  records.clear();
  // First the coverage, from every block in turn; then, where it is exact,
  // the records it needs, which are all that is held.
  format::CoverageCount count(covered_length);
  storage::ReadResult read = storage::ReadInBlocks(
      env, path,
      [&](std::span<const std::uint8_t> block) { return count.Take(block); },
      facts);
  if (read != storage::ReadResult::kOk) return read;
  coverage = count.Result();
  if (coverage.kind != format::Coverage::Kind::kExact) return read;
  const std::uint64_t wanted = coverage.needed * format::kInfoRecordSize;
  if (wanted == 0) return read;
  records.reserve(static_cast<std::size_t>(wanted));
  read = storage::ReadInBlocks(
      env, path,
      [&](std::span<const std::uint8_t> block) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(block.size(), wanted - records.size()));
        records.insert(records.end(), block.begin(),
                       block.begin() + static_cast<std::ptrdiff_t>(n));
        return records.size() < wanted;
      },
      facts);
  if (read != storage::ReadResult::kOk) return read;
  // The kept bytes must give the coverage the first pass found; a file that changed between the
  // passes makes them differ, and its records are dropped as kReadError.
  const format::Coverage again = format::CoverFile(covered_length, records);
  if (again.kind != format::Coverage::Kind::kExact ||
      again.needed != coverage.needed) {
    records.clear();
    return storage::ReadResult::kReadError;
  }
  return read;
}

}  // namespace cli
