/*
 * Implements FaultEnv by passing each call on to a base env after checking the fault plans. Files
 * and folders it opens are wrapped in FaultFile and FaultFolder, which keep a reference to the
 * env, so their writes, syncs and locks share its space limit, per-point counters and crashed
 * flag; the env must outlive them. Fails counts each operation at a point and decides whether it
 * fails or throws SimulatedCrash, and Step records the event only after the real call succeeded.
 * Once crashed_ is set, every call that checks Dead sets an io_error and changes nothing.
 */
#include "tests/fault_env.h"

#include <utility>

namespace testing_support {

namespace fs = std::filesystem;

// kCount is not a real point; it, like any value outside the enum, gives "?".
const char* FaultPointName(FaultPoint point) {
  switch (point) {
    case FaultPoint::kCreate:
      return "create";
    case FaultPoint::kSync:
      return "sync";
    case FaultPoint::kLink:
      return "link";
    case FaultPoint::kRename:
      return "rename";
    case FaultPoint::kCount:
      break;
  }
  return "?";
}

// Read, Seek, Truncate and DropSetIdBits refuse only after a crash; Write also spends space first,
// and Sync is a counted fault point that records its event. Close is always passed on, and env_
// must outlive the file.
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
    // The whole write is checked against the space before any byte reaches the base file, so a
    // write that does not fit leaves the file unchanged.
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
    return env_.Step(
        FaultPoint::kSync, ec, [&] { return base_->Sync(ec); },
        "sync " + path_.string());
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

// identity is passed on even after a crash and Lock only refuses then; Sync counts at the same
// kSync point as file syncs, so FailAt(kSync, n) counts both together.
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
    return env_.Step(
        FaultPoint::kSync, ec, [&] { return base_->Sync(ec); },
        "sync folder " + path_.string());
  }

 private:
  std::unique_ptr<storage::Folder> base_;
  fs::path path_;
  FaultEnv& env_;
};

// Dead comes first, so after a kill nothing more is counted; every other call moves the count,
// failing or not. A crash is checked before a failure, so a step chosen for both throws. Example:
// FailAt(kSync, 1) fails only the second sync; FailFrom(kRename, 2) lets two renames through and
// fails each one after.
bool FaultEnv::Fails(FaultPoint point, std::error_code& ec) {
  if (Dead(ec)) return true;
  Plan& plan = plans_[Index(point)];
  const int n = plan.count++;
  if (n == plan.crash_at) {
    crashed_ = true;
    throw SimulatedCrash{};
  }
  if (n != plan.fail_at && (plan.fail_from < 0 || n < plan.fail_from)) {
    return false;
  }
  ec = std::make_error_code(std::errc::io_error);
  return true;
}

// When the point fails, call is never made; the event is kept only when both pass, so events lists
// what really happened.
bool FaultEnv::Step(FaultPoint point, std::error_code& ec,
                    const std::function<bool()>& call, std::string event) {
  if (Fails(point, ec) || !call()) return false;
  events_.push_back(std::move(event));
  return true;
}

bool FaultEnv::Dead(std::error_code& ec) const {
  if (!crashed_) return false;
  ec = std::make_error_code(std::errc::io_error);
  return true;
}

// Unset means no limit. A write that does not fit sets the space to 0, so later nonzero writes
// fail too while a zero-byte write still passes: with 10 left, 6 fits leaving 4, then 5 fails and
// leaves 0.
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

// Opening for reading is not a fault point. The hook runs only after a successful base open and
// before wrapping, so it changes the file under an already open handle, and it gets the path as
// spelled here.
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

// A kCreate failure stops the call before the base creates anything; creating records no event.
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
  return Step(
      FaultPoint::kRename, ec, [&] { return base_.Rename(from, to, ec); },
      "rename " + from.string() + " " + to.string());
}

bool FaultEnv::HardLink(const fs::path& existing, const fs::path& link,
                        std::error_code& ec) {
  return Step(
      FaultPoint::kLink, ec, [&] { return base_.HardLink(existing, link, ec); },
      "link " + existing.string() + " " + link.string());
}

bool FaultEnv::Remove(const fs::path& path, std::error_code& ec) {
  return !Dead(ec) && base_.Remove(path, ec);
}

storage::PathStatus FaultEnv::Status(const fs::path& path,
                                     std::error_code& ec) {
  if (Dead(ec)) return {};
  return base_.Status(path, ec);
}

// With no error code to set, a crash shows as an empty identity.
storage::FileIdentity FaultEnv::IdentityAt(const fs::path& path) {
  return crashed_ ? storage::FileIdentity{} : base_.IdentityAt(path);
}

std::vector<std::string> FaultEnv::FolderEntries(const fs::path& folder,
                                                 std::error_code& ec) {
  if (Dead(ec)) return {};
  // Counted before the base call, so a listing that fails still counts.
  ++folder_listings_;
  return base_.FolderEntries(folder, ec);
}

bool FaultEnv::CreateFolder(const fs::path& path, std::error_code& ec) {
  return !Dead(ec) && base_.CreateFolder(path, ec);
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

// Replaces any earlier hook. Only openings of exactly `name`, as spelled, count, on the lambda's
// own counter: with nth = 1 the first opening moves it to 1 and the second is cut. With
// kEveryOpening the counter is never touched.
void CutShortAfterOpen(FaultEnv& env, const fs::path& name, std::uintmax_t size,
                       int nth) {
  env.AfterOpen([name, size, nth, openings = 0](const fs::path& path) mutable {
    if (path == name && (nth == kEveryOpening || openings++ == nth)) {
      fs::resize_file(path, size);
    }
  });
}

}  // namespace testing_support
