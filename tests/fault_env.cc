#include "tests/fault_env.h"

#include <utility>

namespace testing_support {

namespace fs = std::filesystem;

class FaultFile : public storage::File {
 public:
  FaultFile(std::unique_ptr<storage::File> base, fs::path path, FaultEnv& env)
      : base_(std::move(base)), path_(std::move(path)), env_(env) {}

  std::size_t Read(std::uint8_t* data, std::size_t n,
                   std::error_code& ec) override {
    if (env_.Dead(ec)) return 0;
    return base_->Read(data, n, ec);
  }
  bool Write(std::span<const std::uint8_t> bytes,
             std::error_code& ec) override {
    if (env_.Dead(ec)) return false;
    if (!env_.TakeSpace(bytes.size())) {
      ec = std::make_error_code(std::errc::no_space_on_device);
      return false;
    }
    return base_->Write(bytes, ec);
  }
  bool Seek(std::uint64_t offset, std::error_code& ec) override {
    return !env_.Dead(ec) && base_->Seek(offset, ec);
  }
  bool Truncate(std::uint64_t size, std::error_code& ec) override {
    return !env_.Dead(ec) && base_->Truncate(size, ec);
  }
  bool Sync(std::error_code& ec) override {
    if (env_.Fails(FaultPoint::kSync, ec) || !base_->Sync(ec)) return false;
    env_.events_.push_back("sync " + path_.string());
    return true;
  }
  bool PrivateToThisUser() const override { return base_->PrivateToThisUser(); }
  bool DropSetIdBits(std::error_code& ec) override {
    return !env_.Dead(ec) && base_->DropSetIdBits(ec);
  }
  bool Close(std::error_code& ec) override { return base_->Close(ec); }

 private:
  std::unique_ptr<storage::File> base_;
  fs::path path_;
  FaultEnv& env_;
};

class FaultFolder : public storage::Folder {
 public:
  FaultFolder(std::unique_ptr<storage::Folder> base, fs::path path,
              FaultEnv& env)
      : base_(std::move(base)), path_(std::move(path)), env_(env) {}

  storage::FileIdentity identity() const override { return base_->identity(); }
  bool Lock(bool shared, std::error_code& ec) override {
    return !env_.Dead(ec) && base_->Lock(shared, ec);
  }
  bool Sync(std::error_code& ec) override {
    if (env_.Fails(FaultPoint::kSync, ec) || !base_->Sync(ec)) return false;
    env_.events_.push_back("sync folder " + path_.string());
    return true;
  }

 private:
  std::unique_ptr<storage::Folder> base_;
  fs::path path_;
  FaultEnv& env_;
};

bool FaultEnv::Fails(FaultPoint point, std::error_code& ec) {
  if (Dead(ec)) return true;
  const int n = counts_[Index(point)]++;
  if (n == crash_at_[Index(point)]) {
    crashed_ = true;
    throw SimulatedCrash{};
  }
  const int from = fail_from_[Index(point)];
  if (n != fail_at_[Index(point)] && (from < 0 || n < from)) return false;
  ec = std::make_error_code(std::errc::io_error);
  return true;
}

bool FaultEnv::Dead(std::error_code& ec) const {
  if (!crashed_) return false;
  ec = std::make_error_code(std::errc::io_error);
  return true;
}

bool FaultEnv::TakeSpace(std::uint64_t n) {
  if (!space_) return true;
  if (n > *space_) {
    space_ = 0;
    return false;
  }
  *space_ -= n;
  return true;
}

std::unique_ptr<storage::File> FaultEnv::Wrap(
    std::unique_ptr<storage::File> file, const fs::path& path) {
  return std::make_unique<FaultFile>(std::move(file), path, *this);
}

storage::OpenResult FaultEnv::OpenForReading(
    const fs::path& path, std::unique_ptr<storage::File>& file,
    std::error_code& ec, storage::FileFacts* facts) {
  if (Dead(ec)) return storage::OpenResult::kFailed;
  const storage::OpenResult result =
      base_.OpenForReading(path, file, ec, facts);
  if (result != storage::OpenResult::kOk) return result;
  if (after_open_) after_open_(path);
  file = Wrap(std::move(file), path);
  return result;
}

storage::OpenResult FaultEnv::OpenForUpdate(
    const fs::path& path, std::unique_ptr<storage::File>& file,
    std::error_code& ec, storage::FileFacts* facts) {
  if (Dead(ec)) return storage::OpenResult::kFailed;
  const storage::OpenResult result = base_.OpenForUpdate(path, file, ec, facts);
  if (result == storage::OpenResult::kOk) file = Wrap(std::move(file), path);
  return result;
}

bool FaultEnv::CreateNew(const fs::path& path,
                         std::optional<std::uint32_t> permissions,
                         std::unique_ptr<storage::File>& file,
                         std::error_code& ec) {
  if (Fails(FaultPoint::kCreate, ec) ||
      !base_.CreateNew(path, permissions, file, ec)) {
    return false;
  }
  file = Wrap(std::move(file), path);
  return true;
}

bool FaultEnv::Rename(const fs::path& from, const fs::path& to,
                      std::error_code& ec) {
  if (Fails(FaultPoint::kRename, ec) || !base_.Rename(from, to, ec)) {
    return false;
  }
  events_.push_back("rename " + from.string() + " " + to.string());
  return true;
}

bool FaultEnv::HardLink(const fs::path& existing, const fs::path& link,
                        std::error_code& ec) {
  if (Fails(FaultPoint::kLink, ec) || !base_.HardLink(existing, link, ec)) {
    return false;
  }
  events_.push_back("link " + existing.string() + " " + link.string());
  return true;
}

bool FaultEnv::Remove(const fs::path& path, std::error_code& ec) {
  return !Dead(ec) && base_.Remove(path, ec);
}

storage::PathStatus FaultEnv::Status(const fs::path& path,
                                     std::error_code& ec) {
  if (Dead(ec)) return {};
  return base_.Status(path, ec);
}

storage::FileIdentity FaultEnv::IdentityAt(const fs::path& path) {
  return crashed_ ? storage::FileIdentity{} : base_.IdentityAt(path);
}

std::vector<std::string> FaultEnv::FolderEntries(const fs::path& folder,
                                                 std::error_code& ec) {
  if (Dead(ec)) return {};
  return base_.FolderEntries(folder, ec);
}

bool FaultEnv::OpenFolder(const fs::path& folder,
                          std::unique_ptr<storage::Folder>& opened,
                          std::error_code& ec) {
  if (Dead(ec) || !base_.OpenFolder(folder, opened, ec)) return false;
  opened = std::make_unique<FaultFolder>(std::move(opened), folder, *this);
  return true;
}

std::uint32_t FaultEnv::DefaultPermissions() {
  return base_.DefaultPermissions();
}

}  // namespace testing_support
