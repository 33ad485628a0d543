/*
 * Wraps another Env, base_, so that the files and folders returned by its OpenForReading,
 * OpenForUpdate, CreateNew and OpenFolder skip syncing. Each opener calls the base, then wraps
 * whatever handle the base left, and returns the base's own result unchanged. The wrappers pass
 * every call straight to the base handle except Sync, which writes nothing and reports success.
 */
#include "storage/scratch_env.h"

#include <utility>

namespace storage {
namespace {

// A file of the base whose Sync does nothing.
class ScratchFile : public File {
 public:
  explicit ScratchFile(std::unique_ptr<File> base) : base_(std::move(base)) {}

  std::size_t Read(std::uint8_t* data, std::size_t n,
                   std::error_code& ec) override {
    return base_->Read(data, n, ec);
  }
  bool Write(std::span<const std::uint8_t> bytes,
             std::error_code& ec) override {
    return base_->Write(bytes, ec);
  }
  bool Seek(std::uint64_t offset, std::error_code& ec) override {
    return base_->Seek(offset, ec);
  }
  bool Truncate(std::uint64_t size, std::error_code& ec) override {
    return base_->Truncate(size, ec);
  }
  // Clears ec and returns true without touching the disk, so OutputFile::Finish(), which syncs
  // before it closes, goes straight on to Close() with no error from this step.
  bool Sync(std::error_code& ec) override {
    ec.clear();
    return true;
  }
  bool PrivateToThisUser() const override { return base_->PrivateToThisUser(); }
  bool DropSetIdBits(std::error_code& ec) override {
    return base_->DropSetIdBits(ec);
  }
  bool Close(std::error_code& ec) override { return base_->Close(ec); }

 private:
  std::unique_ptr<File> base_;
};

// A folder of the base whose Sync does nothing.
class ScratchFolder : public Folder {
 public:
  explicit ScratchFolder(std::unique_ptr<Folder> base)
      : base_(std::move(base)) {}

  FileIdentity identity() const override { return base_->identity(); }
  bool Lock(bool shared, std::error_code& ec) override {
    return base_->Lock(shared, ec);
  }
  // As with ScratchFile::Sync(), the base folder's own Sync is never called.
  bool Sync(std::error_code& ec) override {
    ec.clear();
    return true;
  }

 private:
  std::unique_ptr<Folder> base_;
};

}  // namespace

OpenResult ScratchEnv::OpenForReading(const std::filesystem::path& path,
                                      std::unique_ptr<File>& file,
                                      std::error_code& ec, FileFacts* facts) {
  const OpenResult result = base_.OpenForReading(path, file, ec, facts);
  // Wraps the file whenever the base left one, whatever result it gave; with no file there is
  // nothing to wrap, and file stays null.
  if (file) file = std::make_unique<ScratchFile>(std::move(file));
  return result;
}

OpenResult ScratchEnv::OpenForUpdate(const std::filesystem::path& path,
                                     std::unique_ptr<File>& file,
                                     std::error_code& ec, FileFacts* facts) {
  const OpenResult result = base_.OpenForUpdate(path, file, ec, facts);
  if (file) file = std::make_unique<ScratchFile>(std::move(file));
  return result;
}

bool ScratchEnv::CreateNew(const std::filesystem::path& path,
                           std::optional<std::uint32_t> permissions,
                           std::unique_ptr<File>& file, std::error_code& ec) {
  const bool created = base_.CreateNew(path, permissions, file, ec);
  if (file) file = std::make_unique<ScratchFile>(std::move(file));
  return created;
}

bool ScratchEnv::OpenFolder(const std::filesystem::path& folder,
                            std::unique_ptr<Folder>& opened,
                            std::error_code& ec) {
  const bool done = base_.OpenFolder(folder, opened, ec);
  // Same rule as for files: the base's return value is passed on untouched.
  if (opened) opened = std::make_unique<ScratchFolder>(std::move(opened));
  return done;
}

}  // namespace storage
