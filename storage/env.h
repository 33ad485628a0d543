// The file system, as the programs see it: one interface, Env, through which
// every file is opened, created, written, synced, linked, renamed and
// removed, and every folder locked and synced. Each platform has one
// implementation (env_posix.cc, env_windows.cc); tests wrap it to fail a
// chosen call, fill the disk at a chosen byte, stop a run as if it were
// killed, or record the order of syncs and renames.
//
// On Windows every path is opened through its absolute extended form
// (\\?\C:\...), so device names such as aux or con and paths longer than 260
// characters are ordinary file names there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace storage {

// What lies at a path, seen without following a symbolic link.
enum class PathKind { kMissing, kRegular, kDirectory, kLink, kOther };

struct PathStatus {
  PathKind kind = PathKind::kMissing;
  // The permission bits (0777) of a regular file; Windows has only the
  // write bits, which follow its read-only attribute.
  std::uint32_t permissions = 0;
  // The user may not write the file (its permission bits or read-only
  // attribute forbid it).
  bool read_only = false;
  // The file or link belongs to the user running the program.
  bool owned_by_user = false;
};

// Which file an open descriptor refers to, to tell two names of one file.
// All zero where the system does not tell (Windows, for a path).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileIdentity&) const = default;
  auto operator<=>(const FileIdentity&) const = default;
  bool known() const { return device != 0 || number != 0; }
};

// What the open descriptor of a file tells about it.
struct FileFacts {
  std::uint64_t size = 0;
  FileIdentity identity;
  std::uint32_t permissions = 0666;  // the 0777 bits
  std::uint64_t links = 1;
  // When the file's bytes or status last changed, in the system's own
  // units (the last write on Windows): equal values of one file at two
  // openings say it was not rewritten in between. 0 where not told.
  std::int64_t changed = 0;
};

// True when two openings met the same file, unchanged between them: the
// same identity, size and time of last change.
inline bool SameVersion(const FileFacts& a, const FileFacts& b) {
  return a.identity == b.identity && a.size == b.size && a.changed == b.changed;
}

enum class OpenResult {
  kOk,
  kMissing,     // nothing at the path, or a folder on the way is missing
  kDenied,      // the user may not read it
  kNotRegular,  // a folder, FIFO, device or socket
  kFailed,      // anything else: the system's reason is in `ec`
};

// An open file, closed when it goes away.
class File {
 public:
  virtual ~File() = default;

  // Reads up to n bytes; returns how many (0 at the end, or with `ec` set).
  virtual std::size_t Read(std::uint8_t* data, std::size_t n,
                           std::error_code& ec) = 0;
  // Writes all of `bytes`, or fails.
  virtual bool Write(std::span<const std::uint8_t> bytes,
                     std::error_code& ec) = 0;
  virtual bool Seek(std::uint64_t offset, std::error_code& ec) = 0;
  virtual bool Truncate(std::uint64_t size, std::error_code& ec) = 0;
  // Puts what was written on the disk itself, with the size that reading
  // it back needs (fdatasync where the system has it).
  virtual bool Sync(std::error_code& ec) = 0;
  // True when the open file belongs to the user running the program, has
  // no other name and nobody else may write it: then what it holds came
  // from this user.
  virtual bool PrivateToThisUser() const = 0;
  // Takes set-uid and set-gid away, should the file carry them.
  virtual bool DropSetIdBits(std::error_code& ec) = 0;
  virtual bool Close(std::error_code& ec) = 0;
};

// An open folder, whose lock runs that write in it take exclusively around
// their commits and readers of files that belong together take shared. The
// lock leaves nothing behind (a lock on the folder itself on POSIX, a named
// mutex on Windows) and is given back when the folder goes away.
class Folder {
 public:
  virtual ~Folder() = default;

  // Which folder it is, however it was named; unknown on Windows.
  virtual FileIdentity identity() const = 0;
  // Waits for the lock.
  virtual bool Lock(bool shared, std::error_code& ec) = 0;
  // Puts the folder's entries (new names, renames, removals) on the disk.
  virtual bool Sync(std::error_code& ec) = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The platform's file system.
  static Env& Default();

  // Opens an existing file for reading. Never blocks: anything that is not
  // a regular file (a FIFO, a device, a folder) gives kNotRegular. A
  // symbolic link is followed only if it belongs to the user or to the
  // owner of its folder (as the kernel protects sticky folders); another
  // user's link gives kDenied. What the open descriptor tells goes to
  // *facts where given.
  virtual OpenResult OpenForReading(const std::filesystem::path& path,
                                    std::unique_ptr<File>& file,
                                    std::error_code& ec,
                                    FileFacts* facts = nullptr) = 0;
  // Opens an existing regular file for reading and writing. A symbolic link
  // at `path` is not followed (kFailed, with the system's reason).
  virtual OpenResult OpenForUpdate(const std::filesystem::path& path,
                                   std::unique_ptr<File>& file,
                                   std::error_code& ec,
                                   FileFacts* facts = nullptr) = 0;
  // Creates a new file, failing if anything at all is at `path`, a link
  // included. It has exactly the permission bits `permissions` (never a
  // set-id bit) from the start, or without them those the system gives a
  // new file.
  virtual bool CreateNew(const std::filesystem::path& path,
                         std::optional<std::uint32_t> permissions,
                         std::unique_ptr<File>& file, std::error_code& ec) = 0;
  // Renames `from` over `to` in one step, replacing whatever file or link
  // is at `to` (a link is replaced, not followed).
  virtual bool Rename(const std::filesystem::path& from,
                      const std::filesystem::path& to, std::error_code& ec) = 0;
  // Makes `link` a second name of the file `existing` (not following a
  // link).
  virtual bool HardLink(const std::filesystem::path& existing,
                        const std::filesystem::path& link,
                        std::error_code& ec) = 0;
  // Removes a file or link; a missing one counts as removed.
  virtual bool Remove(const std::filesystem::path& path,
                      std::error_code& ec) = 0;
  // What lies at `path`, or `ec` set when it cannot be looked at (a
  // missing path is not an error).
  virtual PathStatus Status(const std::filesystem::path& path,
                            std::error_code& ec) = 0;
  // The identity of what is at `path` (not following a link), or an unknown
  // one where it is missing or the system does not tell.
  virtual FileIdentity IdentityAt(const std::filesystem::path& path) = 0;
  // The names in a folder, without . and ..
  virtual std::vector<std::string> FolderEntries(
      const std::filesystem::path& folder, std::error_code& ec) = 0;
  // Makes a folder at `path` unless one is there already; fails with the
  // system's reason when anything else is there, a link to a folder
  // included. The folder above must exist.
  virtual bool CreateFolder(const std::filesystem::path& path,
                            std::error_code& ec) = 0;
  // Opens a folder to lock and sync it.
  virtual bool OpenFolder(const std::filesystem::path& folder,
                          std::unique_ptr<Folder>& opened,
                          std::error_code& ec) = 0;
  // The permission bits the system gives a new file (0666 less the umask).
  virtual std::uint32_t DefaultPermissions() = 0;
};

// The folder of a file name: its parent, or "." for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& path);

// Makes `folder` the current folder for as long as it lives, then the one
// before it again. A program that runs others' steps in a folder of their
// own uses it; every path it keeps for afterwards must be absolute.
class CurrentFolderScope {
 public:
  CurrentFolderScope(const std::filesystem::path& folder, std::error_code& ec);
  CurrentFolderScope(const CurrentFolderScope&) = delete;
  CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;
  ~CurrentFolderScope();

 private:
  std::filesystem::path previous_;
};

// A UTF-8 name (from a file, not the command line) as the narrow names that
// paths and messages are made of elsewhere: the same bytes on POSIX; on
// Windows, in the code page that narrow paths are read in. nullopt where a
// character has no place in that code page.
std::optional<std::string> NarrowName(const std::string& utf8);

// The process and its standard streams.
int ProcessId();
// False only when no process with this id runs.
bool ProcessIsAlive(int pid);
// Makes standard output and error binary, so that messages are printed
// byte for byte (no CR before LF on Windows).
void UseBinaryStandardStreams();

}  // namespace storage
