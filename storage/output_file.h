// Writing a new version of a file. The bytes go to a temporary beside the
// target, made for this run alone: its name carries the program's process id
// and a random part (TARGET.<pid>-<random>.tesk-tmp, the target's name cut
// short if it is long), it is created exclusively (never following or opening
// anything already there), and it has its permission bits from the start:
// those of the target where the user owns it (another user's bits are never
// taken over), never wider than the program's inputs, set-id bits never. It
// is put on the disk as it is finished. A finished temporary is handed to a
// Commit (storage/commit.h), which renames it over its target; one that is
// never handed over is removed.
//
// Only a regular file, or a symbolic link, is replaced: the rename replaces a
// link itself and never follows it. A folder, device, FIFO or socket at the
// target is refused, and so is a file its permission bits or read-only
// attribute keep the user from writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "storage/env.h"

namespace storage {

inline constexpr const char* kTempSuffix = ".tesk-tmp";
inline constexpr const char* kAsideSuffix = ".tesk-old";

// A name beside `target` for this run alone, ending in `suffix`.
std::filesystem::path UniqueNameBeside(const std::filesystem::path& target,
                                       const char* suffix);
// The one name, TARGET.0-00000000.tesk-tmp (the process id of no run), of
// the temporary of a run that holds the lock of the target's folder
// exclusively from before it makes it until it is renamed in or removed. No
// run can make another at that name meanwhile, so one met under that lock
// is a killed run's.
std::filesystem::path LockedNameBeside(const std::filesystem::path& target);
// True for a name that LockedNameBeside() made.
bool IsLockedName(const std::string& name);
// The process id in a name that UniqueNameBeside made with `suffix`, or 0.
int ProcessIdInName(const std::string& name, const char* suffix);

// Why an output could not be begun.
enum class OutputProblem {
  kNone,
  kNotAFile,      // a folder, device, FIFO or socket is at the target
  kReadOnly,      // the user may not write the target
  kCannotCreate,  // the temporary cannot be created (ec says why)
};

// A finished temporary and the target it replaces, ready for a Commit.
struct FinishedFile {
  std::filesystem::path target;
  std::filesystem::path temporary;
};

class OutputFile {
 public:
  explicit OutputFile(Env& env = Env::Default()) : env_(env) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes a temporary that was never handed over.
  ~OutputFile();

  // Looks at the target and creates the temporary beside it. The new file
  // has the permission bits of a target the user owns (or those the system
  // gives a new file), less any bit that `limit` lacks: a program passes the
  // bits its inputs share, so that no output shows more than they do.
  OutputProblem Begin(const std::filesystem::path& target, std::error_code& ec,
                      std::uint32_t limit = 0777);
  // As Begin(), for a run that holds the folder's lock exclusively until
  // the temporary is renamed in or removed: it is made at
  // LockedNameBeside(target).
  OutputProblem BeginUnderLock(const std::filesystem::path& target,
                               std::error_code& ec, std::uint32_t limit = 0777);
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temp_; }

  // Writes the bytes to the temporary at once; a failure is remembered and
  // reported by Finish().
  void Write(std::span<const std::uint8_t> bytes);

  // Puts what was written on the disk and closes the temporary. Returns
  // false if any write or the sync failed.
  bool Finish(std::error_code& ec);
  // REQUIRES: Finish() returned true. The temporary is the Commit's now.
  FinishedFile HandOver();

 private:
  OutputProblem BeginAt(const std::filesystem::path& target,
                        const std::filesystem::path& temp, std::error_code& ec,
                        std::uint32_t limit);

  Env& env_;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::unique_ptr<File> file_;
  std::error_code error_;
  bool handed_over_ = false;
};

}  // namespace storage
