// The file system on POSIX systems: descriptors, flock() on folders,
// fdatasync() on Linux and fsync() elsewhere.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "storage/env.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

// Wraps the current errno in the generic category, so it must run straight after the failing call,
// before anything else can overwrite errno.
std::error_code LastError() {
  return std::error_code(errno, std::generic_category());
}

bool IsMissingError(int error) { return error == ENOENT || error == ENOTDIR; }

// Makes a call that returns 0 or -1 with errno, again while a signal
// interrupts it; false with the system's reason when it fails.
template <typename Call>
bool Succeeds(Call call, std::error_code& ec) {
  int result;
  // ec is written only on failure, so callers that want it empty after success clear it first.
  // errno is read only when the result is nonzero, so a stale EINTR never causes a retry.
  do {
    result = call();
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ec = LastError();
    return false;
  }
  return true;
}

uid_t User() {
  // The effective user ID, read at the first call and kept for the life of the process.
  static const uid_t user = ::geteuid();
  return user;
}

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino)};
}

void FillFacts(const struct stat& st, FileFacts* facts) {
  if (facts == nullptr) return;
  facts->size = static_cast<std::uint64_t>(st.st_size);
  facts->identity = IdentityOf(st);
  // Keeps only the nine access bits: a mode of 0100644 gives 0644, dropping the file type and the
  // set-ID and sticky bits.
  facts->permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
  facts->links = static_cast<std::uint64_t>(st.st_nlink);
#if defined(__linux__)
  // Nanoseconds from the status-change time: tv_sec 2 and tv_nsec 5 give 2000000005. The other
  // branch yields whole seconds, so the unit differs by platform.
  facts->changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                   st.st_ctim.tv_nsec;
#else
  facts->changed = static_cast<std::int64_t>(st.st_ctime);
#endif
}

OpenResult FailedOpen(std::error_code& ec) {
  // Reads errno as the failed open left it, so it must be called straight after. A missing path
  // returns kMissing and leaves ec untouched.
  if (IsMissingError(errno)) return OpenResult::kMissing;
  ec = LastError();
  return errno == EACCES || errno == EPERM ? OpenResult::kDenied
                                           : OpenResult::kFailed;
}

// True when the symbolic link at `path` may be followed: it belongs to the
// user, or to the owner of the folder it is in.
bool MayFollow(const fs::path& path) {
  struct stat link;
  // lstat looks at the link itself, not its target; a path that is not a link is refused.
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    return false;
  }
  if (link.st_uid == User()) return true;
  struct stat folder;
  return ::stat(FolderOf(path).c_str(), &folder) == 0 &&
         folder.st_uid == link.st_uid;
}

// Opens `path`, never blocking on a FIFO or a device, again while a signal
// interrupts it; -1 with errno when it fails.
int OpenOnce(const fs::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    // O_NONBLOCK keeps open from waiting for a writer on a FIFO, O_NOCTTY keeps a terminal from
    // becoming the controlling terminal, and O_CLOEXEC keeps the descriptor out of programs
    // started through exec.
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override {
    std::error_code ignored;
    Close(ignored);
  }

  std::size_t Read(std::uint8_t* data, std::size_t n,
                   std::error_code& ec) override {
    for (;;) {
      // Returns 0 both at end of file and on failure; only ec tells them apart. A read may return
      // fewer than n bytes.
      const ssize_t got = ::read(fd_, data, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) {
        ec = LastError();
        return 0;
      }
    }
  }

  bool Write(std::span<const std::uint8_t> bytes,
             std::error_code& ec) override {
    while (!bytes.empty()) {
      // write may take only part of the buffer: with 10 bytes and 4 written, the last 6 go on the
      // next turn.
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        ec = LastError();
        return false;
      }
      // A write of zero bytes would loop forever, so it is reported as a full device.
      if (put == 0) {
        ec = std::make_error_code(std::errc::no_space_on_device);
        return false;
      }
      bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
  }

  bool Seek(std::uint64_t offset, std::error_code& ec) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      ec = LastError();
      return false;
    }
    return true;
  }

  bool Truncate(std::uint64_t size, std::error_code& ec) override {
    return Succeeds([&] { return ::ftruncate(fd_, static_cast<off_t>(size)); },
                    ec);
  }

  bool Sync(std::error_code& ec) override {
#if defined(__linux__)
    // fdatasync flushes the data and the metadata needed to read it back, skipping updates such as
    // timestamps.
    return Succeeds([&] { return ::fdatasync(fd_); }, ec);
#else
    return Succeeds([&] { return ::fsync(fd_); }, ec);
#endif
  }

  bool PrivateToThisUser() const override {
    struct stat st;
    // The file must belong to the effective user, have no other name, and give no write access to
    // group or others: 0644 passes, 0664 fails.
    return ::fstat(fd_, &st) == 0 && st.st_uid == User() && st.st_nlink == 1 &&
           (st.st_mode & 022) == 0;
  }

  bool DropSetIdBits(std::error_code& ec) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      ec = LastError();
      return false;
    }
    if ((st.st_mode & (S_ISUID | S_ISGID)) == 0) return true;
    // Keeping only 0777 also clears the sticky bit: 04755 becomes 0755.
    if (::fchmod(fd_, st.st_mode & 0777) != 0) {
      ec = LastError();
      return false;
    }
    return true;
  }

  bool Close(std::error_code& ec) override {
    if (fd_ < 0) return true;
    // After close the descriptor is gone whatever it returns, even EINTR.
    const bool closed = ::close(fd_) == 0 || errno == EINTR;
    if (!closed) ec = LastError();
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

class PosixFolder : public Folder {
 public:
  PosixFolder(int fd, FileIdentity identity) : fd_(fd), identity_(identity) {}
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;
  // Closing the descriptor gives the lock back.
  ~PosixFolder() override { ::close(fd_); }

  FileIdentity identity() const override { return identity_; }

  bool Lock(bool shared, std::error_code& ec) override {
    // Blocks until the lock is granted. As with any flock, a second call on the same descriptor
    // converts the lock between shared and exclusive.
    return Succeeds([&] { return ::flock(fd_, shared ? LOCK_SH : LOCK_EX); },
                    ec);
  }

  bool Sync(std::error_code& ec) override {
    ec.clear();
    // A file system that cannot sync a folder answers EINVAL, which counts as done. The sync makes
    // the folder's entries, such as a rename or a new file, durable.
    if (::fsync(fd_) != 0 && errno != EINVAL) {
      ec = LastError();
      return false;
    }
    return true;
  }

 private:
  int fd_;
  FileIdentity identity_;
};

class PosixEnv : public Env {
 public:
  OpenResult OpenForReading(const fs::path& path, std::unique_ptr<File>& file,
                            std::error_code& ec, FileFacts* facts) override {
    return Open(path, O_RDONLY, false, file, ec, facts);
  }

  OpenResult OpenForUpdate(const fs::path& path, std::unique_ptr<File>& file,
                           std::error_code& ec, FileFacts* facts) override {
    // never_follow is true, so a link at path fails with ELOOP and comes back as kFailed with that
    // error in ec.
    return Open(path, O_RDWR, true, file, ec, facts);
  }

  bool CreateNew(const fs::path& path, std::optional<std::uint32_t> permissions,
                 std::unique_ptr<File>& file, std::error_code& ec) override {
    ec.clear();
    file.reset();
    // The umask (or a folder's default access list) may narrow the bits at
    // creation, never widen them; where they came out other than asked,
    // fchmod makes them exact before a byte is written. Looking first
    // spares most files a change of status, which the file system records.
    const mode_t mode =
        static_cast<mode_t>(permissions ? *permissions & 0777 : 0666);
    const int fd =
        OpenOnce(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0) {
      ec = LastError();
      return false;
    }
    struct stat st;
    if (permissions &&
        (::fstat(fd, &st) != 0 || (st.st_mode & 07777) != mode) &&
        ::fchmod(fd, mode) != 0) {
      ec = LastError();
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    file = std::make_unique<PosixFile>(fd);
    return true;
  }

  bool Rename(const fs::path& from, const fs::path& to,
              std::error_code& ec) override {
    ec.clear();
    return Succeeds([&] { return ::rename(from.c_str(), to.c_str()); }, ec);
  }

  bool HardLink(const fs::path& existing, const fs::path& link,
                std::error_code& ec) override {
    ec.clear();
    return Succeeds(
        [&] {
          return ::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(),
                          0);
        },
        ec);
  }

  bool Remove(const fs::path& path, std::error_code& ec) override {
    ec.clear();
    // A path that is already missing counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      ec = LastError();
      return false;
    }
    return true;
  }

  PathStatus Status(const fs::path& path, std::error_code& ec) override {
    ec.clear();
    PathStatus status;
    struct stat st;
    // lstat reports a link as a link, not as what it points to. A missing path gives the default
    // status with ec clear.
    if (::lstat(path.c_str(), &st) != 0) {
      if (!IsMissingError(errno)) ec = LastError();
      return status;
    }
    status.owned_by_user = st.st_uid == User();
    if (S_ISREG(st.st_mode)) {
      status.kind = PathKind::kRegular;
      status.permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
      status.read_only = ::access(path.c_str(), W_OK) != 0;
    } else if (S_ISDIR(st.st_mode)) {
      status.kind = PathKind::kDirectory;
    } else if (S_ISLNK(st.st_mode)) {
      status.kind = PathKind::kLink;
    } else {
      status.kind = PathKind::kOther;
    }
    return status;
  }

  FileIdentity IdentityAt(const fs::path& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {};
    return IdentityOf(st);
  }

  std::vector<std::string> FolderEntries(const fs::path& folder,
                                         std::error_code& ec) override {
    ec.clear();
    std::vector<std::string> names;
    // An empty path lists the current folder. Names come in the order readdir gives them,
    // unsorted.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
      ec = LastError();
      return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  bool CreateFolder(const fs::path& path, std::error_code& ec) override {
    ec.clear();
    if (Succeeds([&] { return ::mkdir(path.c_str(), 0777); }, ec)) return true;
    struct stat st;
    // An existing folder counts as created. Because lstat is used, a link to a folder does not
    // count.
    if (ec == std::errc::file_exists && ::lstat(path.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      ec.clear();
      return true;
    }
    return false;
  }

  bool OpenFolder(const fs::path& folder, std::unique_ptr<Folder>& opened,
                  std::error_code& ec) override {
    ec.clear();
    opened.reset();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      ec = LastError();
      return false;
    }
    struct stat st;
    FileIdentity identity;
    if (::fstat(fd, &st) == 0) identity = IdentityOf(st);
    opened = std::make_unique<PosixFolder>(fd, identity);
    return true;
  }

  std::uint32_t DefaultPermissions() override {
    static const std::uint32_t permissions = [] {
      // The umask can be read only by setting it, so it is set to 0 and put back at once. The
      // value is cached at the first call: a umask of 022 gives 0644, and later umask changes are
      // not seen.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      return static_cast<std::uint32_t>(0666 & ~mask);
    }();
    return permissions;
  }

 private:
  // Opens `path` with `flags` and keeps it only if it is a regular file. A
  // link is followed where MayFollow() says so, or never with
  // `never_follow`.
  static OpenResult Open(const fs::path& path, int flags, bool never_follow,
                         std::unique_ptr<File>& file, std::error_code& ec,
                         FileFacts* facts) {
    ec.clear();
    file.reset();
    // With O_NOFOLLOW, a link as the last part of path makes open fail with ELOOP. That error is
    // how a link is detected here.
    int fd = OpenOnce(path, flags | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP && !never_follow) {
      if (!MayFollow(path)) {
        ec = std::make_error_code(std::errc::operation_not_permitted);
        return OpenResult::kDenied;
      }
      fd = OpenOnce(path, flags);
    }
    if (fd < 0) return FailedOpen(ec);
    struct stat st;
    // fstat reads the open descriptor, so the check applies to what was actually opened. A folder,
    // FIFO or device is closed and reported as kNotRegular with ec clear.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return OpenResult::kNotRegular;
    }
    FillFacts(st, facts);
    file = std::make_unique<PosixFile>(fd);
    return OpenResult::kOk;
  }
};

}  // namespace

Env& Env::Default() {
  static PosixEnv env;
  return env;
}

// POSIX paths are plain bytes, so the name is returned as given.
std::optional<std::string> NarrowName(const std::string& utf8) { return utf8; }

int ProcessId() {
  static const int pid = static_cast<int>(::getpid());
  return pid;
}

bool ProcessIsAlive(int pid) {
  // Signal 0 sends nothing but checks that the process exists. EPERM means the process exists
  // under another user, so only ESRCH counts as gone. A pid of 0 or below would address process
  // groups, so it returns false.
  return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

void UseBinaryStandardStreams() {}

}  // namespace storage
