// A file system for tests that fails what a test asks for, to show that
// every failure leaves the files as they were: a disk that fills up at a
// chosen byte, a chosen create, sync, hard link or rename that fails, a run
// stopped at any step as if it were killed, and a hook that may change an
// input right after it was opened. It records the syncs, hard links and
// renames in their order, so that a test can see what was on the disk
// before each rename. Everything else goes to the platform's file system.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "storage/env.h"

namespace testing_support {

enum class FaultPoint {
  kCreate,  // creating a temporary, a journal or a new file
  kSync,    // putting a file's bytes or a folder's entries on the disk
  kLink,    // giving a target a second name before it is replaced
  kRename,  // renaming a file aside, in or back
  kCount,
};

// Every point, in the order above.
inline constexpr FaultPoint kFaultPoints[] = {
    FaultPoint::kCreate, FaultPoint::kSync, FaultPoint::kLink,
    FaultPoint::kRename};

// "create", "sync", "link" or "rename".
const char* FaultPointName(FaultPoint point);

// What a kill at a chosen step throws; only tests catch it.
struct SimulatedCrash {};

class FaultEnv : public storage::Env {
 public:
  explicit FaultEnv(storage::Env& base = storage::Env::Default())
      : base_(base) {}

  // The outputs together may take `bytes`; a write that does not fit fails
  // as it would on a full disk, and writes nothing.
  void LimitSpace(std::uint64_t bytes) { space_ = bytes; }
  // The nth operation (from 0) at `point` fails.
  void FailAt(FaultPoint point, int nth) { plans_[Index(point)].fail_at = nth; }
  // Every operation at `point` from the nth (from 0) on fails.
  void FailFrom(FaultPoint point, int nth) {
    plans_[Index(point)].fail_from = nth;
  }
  // Every operation at `point` fails.
  void FailAlways(FaultPoint point) { FailFrom(point, 0); }
  // The run stops at the nth operation (from 0) at `point`, before it, as
  // if it were killed there: SimulatedCrash is thrown, and from then on
  // every call fails and changes nothing, so that no file is cleaned up, as
  // nothing is after a real kill.
  void CrashAt(FaultPoint point, int nth) {
    plans_[Index(point)].crash_at = nth;
  }
  // Called with an input's name right after it was opened for reading.
  void AfterOpen(std::function<void(const std::filesystem::path&)> hook) {
    after_open_ = std::move(hook);
  }

  // What was done, in order: "sync PATH" (a file, named as it was created
  // or opened), "sync folder PATH", "link EXISTING LINK" and
  // "rename FROM TO".
  const std::vector<std::string>& events() const { return events_; }
  // How many times a folder's names were listed.
  int folder_listings() const { return folder_listings_; }

  storage::OpenResult OpenForReading(const std::filesystem::path& path,
                                     std::unique_ptr<storage::File>& file,
                                     std::error_code& ec,
                                     storage::FileFacts* facts) override;
  storage::OpenResult OpenForUpdate(const std::filesystem::path& path,
                                    std::unique_ptr<storage::File>& file,
                                    std::error_code& ec,
                                    storage::FileFacts* facts) override;
  bool CreateNew(const std::filesystem::path& path,
                 std::optional<std::uint32_t> permissions,
                 std::unique_ptr<storage::File>& file,
                 std::error_code& ec) override;
  bool Rename(const std::filesystem::path& from,
              const std::filesystem::path& to, std::error_code& ec) override;
  bool HardLink(const std::filesystem::path& existing,
                const std::filesystem::path& link,
                std::error_code& ec) override;
  bool Remove(const std::filesystem::path& path, std::error_code& ec) override;
  storage::PathStatus Status(const std::filesystem::path& path,
                             std::error_code& ec) override;
  storage::FileIdentity IdentityAt(const std::filesystem::path& path) override;
  std::vector<std::string> FolderEntries(const std::filesystem::path& folder,
                                         std::error_code& ec) override;
  bool CreateFolder(const std::filesystem::path& path,
                    std::error_code& ec) override;
  bool OpenFolder(const std::filesystem::path& folder,
                  std::unique_ptr<storage::Folder>& opened,
                  std::error_code& ec) override;
  std::uint32_t DefaultPermissions() override;

 private:
  friend class FaultFile;
  friend class FaultFolder;

  static std::size_t Index(FaultPoint point) {
    return static_cast<std::size_t>(point);
  }
  // Counts an operation at `point`; true, with `ec` set, when it must fail.
  // Throws SimulatedCrash at the step chosen for a kill.
  bool Fails(FaultPoint point, std::error_code& ec);
  // An operation at `point` that may fail there (see Fails): unless it
  // does, `call` does it, and `event` is recorded when that succeeded.
  bool Step(FaultPoint point, std::error_code& ec,
            const std::function<bool()>& call, std::string event);
  // True, with `ec` set, once the run was killed.
  bool Dead(std::error_code& ec) const;
  // Takes n bytes of the space; false, leaving none, when they do not fit.
  bool TakeSpace(std::uint64_t n);
  // Wraps an open file so that its writes and syncs go through the faults.
  std::unique_ptr<storage::File> Wrap(std::unique_ptr<storage::File> file,
                                      const std::filesystem::path& path);

  storage::Env& base_;
  std::optional<std::uint64_t> space_;
  // The operations at one point that fail or stop the run, each counted
  // from 0 (-1 for none), and how many were counted there so far.
  struct Plan {
    int fail_at = -1;
    int fail_from = -1;
    int crash_at = -1;
    int count = 0;
  };
  std::array<Plan, static_cast<std::size_t>(FaultPoint::kCount)> plans_;
  bool crashed_ = false;
  std::function<void(const std::filesystem::path&)> after_open_;
  std::vector<std::string> events_;
  int folder_listings_ = 0;
};

// For CutShortAfterOpen: not one opening, but each of them.
inline constexpr int kEveryOpening = -1;
// Cuts the file `name` to `size` bytes right after it is opened for
// reading: at its nth opening (from 0), or at every opening. Takes the
// place of any other AfterOpen hook.
void CutShortAfterOpen(FaultEnv& env, const std::filesystem::path& name,
                       std::uintmax_t size, int nth = kEveryOpening);

}  // namespace testing_support
