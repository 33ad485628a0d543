/*
 * Derives a file name's folder, and switches the current folder for a scope, returning to the one
 * before when the scope ends.
 */
#include "storage/env.h"

namespace storage {

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

CurrentFolderScope::CurrentFolderScope(const std::filesystem::path& folder,
                                       std::error_code& ec)
    : previous_(std::filesystem::current_path(ec)) {
  if (!ec) std::filesystem::current_path(folder, ec);
  // A failed step clears previous_, so the destructor changes nothing.
  if (ec) previous_.clear();
}

CurrentFolderScope::~CurrentFolderScope() {
  std::error_code ec;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
}

}  // namespace storage
