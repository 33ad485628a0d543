// Files that every run makes anew from its inputs, such as the chain's files
// in a build's work folder: written, committed and renamed as always, so
// that a failed or killed run leaves each whole or as it was, but never put
// on the disk with a sync. After a power loss one may be empty or old; the
// next run makes it again. Syncs are what a durable file costs most.
#pragma once

#include "storage/env.h"

namespace storage {

class ScratchEnv : public Env {
 public:
  // `base` does the work and must outlive this.
  explicit ScratchEnv(Env& base) : base_(base) {}

  OpenResult OpenForReading(const std::filesystem::path& path,
                            std::unique_ptr<File>& file, std::error_code& ec,
                            FileFacts* facts) override;
  OpenResult OpenForUpdate(const std::filesystem::path& path,
                           std::unique_ptr<File>& file, std::error_code& ec,
                           FileFacts* facts) override;
  bool CreateNew(const std::filesystem::path& path,
                 std::optional<std::uint32_t> permissions,
                 std::unique_ptr<File>& file, std::error_code& ec) override;
  bool Rename(const std::filesystem::path& from,
              const std::filesystem::path& to, std::error_code& ec) override {
    return base_.Rename(from, to, ec);
  }
  bool HardLink(const std::filesystem::path& existing,
                const std::filesystem::path& link,
                std::error_code& ec) override {
    return base_.HardLink(existing, link, ec);
  }
  bool Remove(const std::filesystem::path& path, std::error_code& ec) override {
    return base_.Remove(path, ec);
  }
  PathStatus Status(const std::filesystem::path& path,
                    std::error_code& ec) override {
    return base_.Status(path, ec);
  }
  FileIdentity IdentityAt(const std::filesystem::path& path) override {
    return base_.IdentityAt(path);
  }
  std::vector<std::string> FolderEntries(const std::filesystem::path& folder,
                                         std::error_code& ec) override {
    return base_.FolderEntries(folder, ec);
  }
  bool CreateFolder(const std::filesystem::path& path,
                    std::error_code& ec) override {
    return base_.CreateFolder(path, ec);
  }
  bool OpenFolder(const std::filesystem::path& folder,
                  std::unique_ptr<Folder>& opened,
                  std::error_code& ec) override;
  std::uint32_t DefaultPermissions() override {
    return base_.DefaultPermissions();
  }

 private:
  Env& base_;
};

}  // namespace storage
