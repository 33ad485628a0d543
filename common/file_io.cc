/*
 * Wraps the file system calls that readers and writers need behind one set of functions, built
 * once for Windows and once for POSIX. NativeFile owns one open handle or descriptor and closes it
 * when it is destroyed or assigned over. FolderLock holds a lock for one folder, and free
 * functions rename, link, remove, list and inspect paths. Opening refuses anything but a regular
 * file and can report size, identity, link count and change time in FileFacts, so a caller can
 * compare what it opened with what it finds later. Errors come back through std::error_code beside
 * a bool or result, and a missing path is often not an error. FolderLock::Open must come before
 * Lock or SyncFolder.
 */
#include "common/file_io.h"

#include <algorithm>
#include <utility>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace common {

namespace fs = std::filesystem;

// A bare file name has an empty parent, so "." stands for the current folder and callers always
// get a folder they can open or stat: "a.txt" gives ".", "d/a.txt" gives "d".
fs::path FolderOf(const fs::path& path) {
  const fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

#if defined(_WIN32)

namespace {

std::error_code LastError() {
  return std::error_code(static_cast<int>(GetLastError()),
                         std::system_category());
}

// What the system tells of an open file, as FileFacts holds it.
void FillFacts(const BY_HANDLE_FILE_INFORMATION& info, FileFacts* facts) {
  // The size and the file index each come as two 32-bit halves, and the high half is shifted up 32
  // bits and joined with the low one. The change time is the last write time. Permissions and
  // owned_by_user are not touched here.
  facts->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts->identity = {
      info.dwVolumeSerialNumber,
      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  facts->links = info.nNumberOfLinks;
  facts->changed = static_cast<std::int64_t>(
      (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
      info.ftLastWriteTime.dwLowDateTime);
}

// ERROR_INVALID_NAME counts as missing too, so a name the system cannot form reads like one that
// is not there, as ENOTDIR does in the POSIX branch.
bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME;
}

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

}  // namespace

// In the extended form no part is read as a device name and no length limit
// of 260 holds; the path is made absolute and normalised here, as the system
// does for a path in the ordinary form.
std::wstring NativePath(const fs::path& path) {
  std::wstring text = path.wstring();
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  fs::path full = path;
  if (!full.is_absolute()) {
    std::error_code ec;
    if (full.has_root_name() && !full.has_root_directory()) {
      // A drive-relative path such as C:name: relative to that drive's
      // current folder.
      const std::wstring drive = full.root_name().wstring();
      wchar_t buffer[32768];
      const DWORD n = GetFullPathNameW(drive.c_str(), 32768, buffer, nullptr);
      // GetFullPathNameW of a bare drive such as "C:" gives that drive's current folder, and n is
      // the count of characters written without the closing null.
      full = fs::path(std::wstring(buffer, n)) / full.relative_path();
    } else if (full.has_root_directory()) {
      // A path such as \name has a root directory but no drive, so it takes the drive of the
      // current folder.
      full = fs::current_path(ec).root_name() / full;
    } else {
      full = fs::current_path(ec) / full;
    }
  }
  // The extended form passes "." and ".." to the system literally, so they are resolved here
  // first.
  text = full.lexically_normal().wstring();
  std::replace(text.begin(), text.end(), L'/', L'\\');
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  // A UNC path \\server\share becomes \\?\UNC\server\share: its two leading separators are
  // replaced, not kept.
  if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

PathKind KindOf(const fs::path& path, std::error_code& ec) {
  return StatusOf(path, ec).kind;
}

PathStatus StatusOf(const fs::path& path, std::error_code& ec) {
  ec.clear();
  PathStatus status;
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A missing path leaves ec clear and returns the PathStatus as constructed. Any other failure
  // sets ec.
  if (!GetFileAttributesExW(NativePath(path).c_str(), GetFileExInfoStandard,
                            &data)) {
    const DWORD error = GetLastError();
    if (!IsMissingError(error)) {
      ec = std::error_code(static_cast<int>(error), std::system_category());
    }
    return status;
  }
  const DWORD attributes = data.dwFileAttributes;
  // A reparse point is reported as a link before the directory bit is looked at, so a junction to
  // a folder reads as kLink.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status.kind = PathKind::kLink;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.kind = PathKind::kDirectory;
  } else {
    status.kind = PathKind::kRegular;
  }
  status.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  // Windows keeps only the read-only attribute, so the permissions are derived from it: 0444 when
  // read-only, else 0666. Every path counts as owned by the user.
  status.permissions = status.read_only ? 0444 : 0666;
  status.owned_by_user = true;
  return status;
}

// The moved-from file keeps a null handle, so its destructor closes nothing.
NativeFile::NativeFile(NativeFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  if (this != &other) {
    std::error_code ignored;
    // This file's own handle is closed first so it is not leaked; a close error is dropped.
    Close(ignored);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

NativeFile::~NativeFile() {
  std::error_code ignored;
  Close(ignored);
}

bool NativeFile::is_open() const { return handle_ != nullptr; }

OpenResult NativeFile::OpenForReading(const fs::path& path, NativeFile& file,
                                      std::error_code& ec, FileFacts* facts) {
  ec.clear();
  const std::wstring native = NativePath(path);
  // Sharing read, write and delete lets other processes keep using, renaming or removing the input
  // while it is read.
  HANDLE handle =
      CreateFileW(native.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (IsMissingError(error)) return OpenResult::kMissing;
    // Opening a folder this way fails instead of opening it. The attribute lookup tells that case
    // apart, so it is reported as kNotRegular rather than as a denial.
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return OpenResult::kNotRegular;
    }
    ec = std::error_code(static_cast<int>(error), std::system_category());
    return error == ERROR_ACCESS_DENIED ? OpenResult::kDenied
                                        : OpenResult::kFailed;
  }
  // The file is reset first, closing whatever it held, before it takes the new handle.
  file = NativeFile();
  file.handle_ = handle;
  // Pipes, consoles and character devices have other file types, so they are closed and refused.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    file.Close(ec);
    return OpenResult::kNotRegular;
  }
  if (facts != nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
      // The query's error is taken before Close, which may overwrite ec.
      const std::error_code error = LastError();
      file.Close(ec);
      ec = error;
      return OpenResult::kFailed;
    }
    FillFacts(info, facts);
  }
  return OpenResult::kOk;
}

OpenResult NativeFile::OpenForUpdate(const fs::path& path, NativeFile& file,
                                     std::error_code& ec, FileFacts* facts) {
  ec.clear();
  // Without FILE_SHARE_WRITE, no other handle may write the file while this one is open.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the check below
  // can refuse it.
  HANDLE handle = CreateFileW(
      NativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (IsMissingError(error)) return OpenResult::kMissing;
    ec = std::error_code(static_cast<int>(error), std::system_category());
    return OpenResult::kFailed;
  }
  file = NativeFile();
  file.handle_ = handle;
  BY_HANDLE_FILE_INFORMATION info;
  // A failed information query is reported as kNotRegular, not as kFailed.
  if (!GetFileInformationByHandle(handle, &info) ||
      GetFileType(handle) != FILE_TYPE_DISK) {
    file.Close(ec);
    return OpenResult::kNotRegular;
  }
  // A link is refused with the ELOOP error code, the same result O_NOFOLLOW gives the POSIX branch
  // for an update.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    file.Close(ec);
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return OpenResult::kFailed;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    file.Close(ec);
    return OpenResult::kNotRegular;
  }
  if (facts != nullptr) FillFacts(info, facts);
  return OpenResult::kOk;
}

bool NativeFile::CreateNew(const fs::path& path,
                           std::optional<std::uint32_t> permissions,
                           NativeFile& file, std::error_code& ec) {
  (void)permissions;  // Windows keeps only the read-only attribute
  ec.clear();
  // CREATE_NEW fails when the name already exists, so an existing file is never written over.
  HANDLE handle = CreateFileW(NativePath(path).c_str(), GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ec = LastError();
    return false;
  }
  file = NativeFile();
  file.handle_ = handle;
  return true;
}

bool NativeFile::Measure(std::uint64_t* size, FileIdentity* identity,
                         std::error_code& ec) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(AsHandle(handle_), &info)) {
    ec = LastError();
    return false;
  }
  FileFacts facts;
  FillFacts(info, &facts);
  // Either output may be null, which skips it.
  if (size != nullptr) *size = facts.size;
  if (identity != nullptr) *identity = facts.identity;
  return true;
}

bool NativeFile::PrivateToThisUser() const { return true; }

std::size_t NativeFile::Read(std::uint8_t* data, std::size_t n,
                             std::error_code& ec) {
  // At most 1u << 30 bytes are asked for per call, since ReadFile takes a 32-bit count. A short
  // count is no error, and 0 with ec clear means end of file.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), data, want, &got, nullptr)) {
    ec = LastError();
    return 0;
  }
  return got;
}

bool NativeFile::WriteAll(const std::uint8_t* data, std::size_t n,
                          std::error_code& ec) {
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD put = 0;
    // A write that puts nothing counts as failure so the loop cannot spin, and io_error is used
    // when the system set no error.
    if (!WriteFile(AsHandle(handle_), data, want, &put, nullptr) || put == 0) {
      ec = LastError();
      if (!ec) ec = std::make_error_code(std::errc::io_error);
      return false;
    }
    data += put;
    n -= put;
  }
  return true;
}

bool NativeFile::Seek(std::uint64_t offset, std::error_code& ec) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN)) {
    ec = LastError();
    return false;
  }
  return true;
}

bool NativeFile::Truncate(std::uint64_t size, std::error_code& ec) {
  // SetEndOfFile cuts or extends the file at the current position, so the position is moved to
  // size first and stays there afterwards.
  if (!Seek(size, ec)) return false;
  if (!SetEndOfFile(AsHandle(handle_))) {
    ec = LastError();
    return false;
  }
  return true;
}

bool NativeFile::Sync(std::error_code& ec) {
  if (!FlushFileBuffers(AsHandle(handle_))) {
    ec = LastError();
    return false;
  }
  return true;
}

// Windows files carry no set-id bits, so there is nothing to drop.
bool NativeFile::DropSetIdBits(std::error_code& ec) {
  ec.clear();
  return true;
}

bool NativeFile::Close(std::error_code& ec) {
  if (handle_ == nullptr) return true;
  const bool closed = CloseHandle(AsHandle(handle_)) != 0;
  if (!closed) ec = LastError();
  // The handle is forgotten even when CloseHandle fails, so neither a second Close nor the
  // destructor closes it twice.
  handle_ = nullptr;
  return closed;
}

bool RenameOver(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk; SyncFolder does nothing on
  // Windows.
  if (!MoveFileExW(NativePath(from).c_str(), NativePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ec = LastError();
    return false;
  }
  return true;
}

bool HardLink(const fs::path& existing, const fs::path& link,
              std::error_code& ec) {
  ec.clear();
  // CreateHardLinkW takes the new name first and the existing file second, the opposite of this
  // function's order.
  if (!CreateHardLinkW(NativePath(link).c_str(), NativePath(existing).c_str(),
                       nullptr)) {
    ec = LastError();
    return false;
  }
  return true;
}

bool RemoveFile(const fs::path& path, std::error_code& ec) {
  ec.clear();
  if (!DeleteFileW(NativePath(path).c_str())) {
    const DWORD error = GetLastError();
    // A file that is already gone counts as removed.
    if (IsMissingError(error)) return true;
    ec = std::error_code(static_cast<int>(error), std::system_category());
    return false;
  }
  return true;
}

std::vector<std::string> FolderEntries(const fs::path& folder,
                                       std::error_code& ec) {
  ec.clear();
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  const std::wstring pattern = NativePath(folder) + L"\\*";
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  // On failure ec is set and the list is empty. On success the names come in the order the system
  // gives them, without "." and "..".
  if (find == INVALID_HANDLE_VALUE) {
    ec = LastError();
    return names;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(fs::path(name).string());
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// The moved-from lock keeps a null mutex, so its Release does nothing.
FolderLock::FolderLock(FolderLock&& other) noexcept
    : identity_(other.identity_),
      name_(std::move(other.name_)),
      mutex_(std::exchange(other.mutex_, nullptr)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    identity_ = other.identity_;
    name_ = std::move(other.name_);
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

FolderLock::~FolderLock() { Release(); }

bool FolderLock::Open(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  Release();
  // One name per folder: its absolute path, upper case, as an FNV-1a hash.
  std::wstring path = NativePath(folder);
  // The name is the hash of the upper-cased extended path, so spellings of one folder that differ
  // in case, ".", ".." or relative form share a lock. Open creates no kernel object and cannot
  // fail.
  CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : path) {
    hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
  }
  wchar_t name[64];
  // "Local\" scopes the name to the session, and %016llx writes the hash as sixteen zero-padded
  // hex digits.
  swprintf(name, 64, L"Local\\tesk-folder-%016llx",
           static_cast<unsigned long long>(hash));
  name_ = name;
  return true;
}

bool FolderLock::Lock(bool shared, std::error_code& ec) {
  (void)shared;  // a mutex is only ever held by one
  ec.clear();
  // The named mutex is opened or created here, and the wait below has no time limit.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name_.c_str());
  if (mutex == nullptr) {
    ec = LastError();
    return false;
  }
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  // WAIT_ABANDONED means the last holder exited without releasing. The mutex then belongs to this
  // process, so it counts as taken.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ec = LastError();
    CloseHandle(mutex);
    return false;
  }
  mutex_ = mutex;
  return true;
}

// Windows keeps no mode bits, so there is no mask to apply.
std::uint32_t DefaultPermissions() { return 0666; }

// Windows gives no identity for a path: every path gets an empty FileIdentity.
FileIdentity IdentityAt(const fs::path&) { return {}; }

void FolderLock::Release() {
  if (mutex_ == nullptr) return;
  // The mutex is released before its handle is closed, since only its owner can release it.
  ReleaseMutex(AsHandle(mutex_));
  CloseHandle(AsHandle(mutex_));
  mutex_ = nullptr;
}

bool FolderLock::SyncFolder(std::error_code& ec) {
  ec.clear();
  // Nothing to flush here: a rename is already written through by RenameOver.
  return true;
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool ProcessIsAlive(int pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(pid));
  // ERROR_INVALID_PARAMETER means no process has that id. Any other failure, such as a denial,
  // counts as alive, so a process this user may not query is never taken for dead.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  // A process whose exit code cannot be read also counts as alive.
  const bool alive =
      !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return alive;
}

void UseBinaryStandardStreams() {
  // In text mode the C runtime would turn each "\n" into "\r\n" on output.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

#else  // POSIX

namespace {

std::error_code LastError() {
  return std::error_code(errno, std::generic_category());
}

// ENOTDIR covers a path that goes through a file, such as "a.txt/b", which counts as missing.
bool IsMissingError(int error) { return error == ENOENT || error == ENOTDIR; }

uid_t User() {
  // The effective user is looked up once and cached.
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
  facts->permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
  facts->links = static_cast<std::uint64_t>(st.st_nlink);
  facts->owned_by_user = st.st_uid == User();
#if defined(__linux__)
  // On Linux this is the status-change time in nanoseconds, seconds times 1000000000 plus the
  // nanosecond part. Elsewhere it is whole seconds, so two changes within one second compare
  // equal. The Windows branch takes the last write time instead.
  facts->changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                   st.st_ctim.tv_nsec;
#else
  facts->changed = static_cast<std::int64_t>(st.st_ctime);
#endif
}

OpenResult FailedOpen(std::error_code& ec) {
  // errno must still be the failed open's, so nothing may run between that open and this call.
  if (IsMissingError(errno)) return OpenResult::kMissing;
  ec = LastError();
  return errno == EACCES || errno == EPERM ? OpenResult::kDenied
                                           : OpenResult::kFailed;
}

// True when the symbolic link at `path` may be followed: it belongs to the
// user, or to the owner of the folder it is in.
bool MayFollow(const fs::path& path) {
  struct stat link;
  // lstat looks at the link itself. A path that is not a link is never followed by this route.
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    return false;
  }
  if (link.st_uid == User()) return true;
  struct stat folder;
  // A link owned by another user is followed only when its folder belongs to that same user. In a
  // folder owned by uid 1000, a link owned by 1000 is followed, but one owned by 1001 is not.
  return ::stat(FolderOf(path).c_str(), &folder) == 0 &&
         folder.st_uid == link.st_uid;
}

int OpenOnce(const fs::path& path, int flags) {
  int fd;
  do {
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer, O_NOCTTY keeps a terminal from
    // becoming the controlling one, and O_CLOEXEC keeps the descriptor from child processes. An
    // interrupted open is retried.
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `path` with `flags`, never blocking on a FIFO or a device, and keeps
// it only if it is a regular file. A link is followed where MayFollow()
// says so, or never with `never_follow`.
OpenResult OpenRegular(const fs::path& path, int flags, bool never_follow,
                       int& fd, std::error_code& ec, FileFacts* facts) {
  ec.clear();
  // The first try never follows a link, so ELOOP here means the last part of the path is a link.
  // Only then is MayFollow asked, and the open is repeated with following allowed.
  fd = OpenOnce(path, flags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP && !never_follow) {
    if (!MayFollow(path)) {
      ec = std::make_error_code(std::errc::operation_not_permitted);
      return OpenResult::kDenied;
    }
    fd = OpenOnce(path, flags);
  }
  if (fd < 0) return FailedOpen(ec);
  struct stat st;
  // fstat checks the opened descriptor, not the path, so what passes the check is what gets read.
  // A folder, FIFO or device is closed, and fd goes back to -1, leaving the NativeFile empty with
  // ec clear.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fd = -1;
    return OpenResult::kNotRegular;
  }
  FillFacts(st, facts);
  return OpenResult::kOk;
}

}  // namespace

PathKind KindOf(const fs::path& path, std::error_code& ec) {
  ec.clear();
  struct stat st;
  // lstat reports a link as kLink and does not look at its target.
  if (::lstat(path.c_str(), &st) != 0) {
    if (!IsMissingError(errno)) ec = LastError();
    return PathKind::kMissing;
  }
  if (S_ISREG(st.st_mode)) return PathKind::kRegular;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  if (S_ISLNK(st.st_mode)) return PathKind::kLink;
  return PathKind::kOther;
}

PathStatus StatusOf(const fs::path& path, std::error_code& ec) {
  ec.clear();
  PathStatus status;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (!IsMissingError(errno)) ec = LastError();
    return status;
  }
  status.owned_by_user = st.st_uid == User();
  if (S_ISREG(st.st_mode)) {
    status.kind = PathKind::kRegular;
    status.permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
    // access() asks whether this process may write the file, which weighs owner and group as well
    // as the mode bits. Permissions are filled only for regular files.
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

// The moved-from file keeps -1, so its destructor closes nothing.
NativeFile::NativeFile(NativeFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  if (this != &other) {
    std::error_code ignored;
    Close(ignored);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NativeFile::~NativeFile() {
  std::error_code ignored;
  Close(ignored);
}

bool NativeFile::is_open() const { return fd_ >= 0; }

OpenResult NativeFile::OpenForReading(const fs::path& path, NativeFile& file,
                                      std::error_code& ec, FileFacts* facts) {
  // The file is reset first, closing what it held. OpenRegular writes the descriptor straight into
  // it and leaves -1 on any failure.
  file = NativeFile();
  return OpenRegular(path, O_RDONLY, false, file.fd_, ec, facts);
}

OpenResult NativeFile::OpenForUpdate(const fs::path& path, NativeFile& file,
                                     std::error_code& ec, FileFacts* facts) {
  file = NativeFile();
  // An update never goes through a link, whoever owns it, so a link ends as kFailed with the ELOOP
  // code.
  return OpenRegular(path, O_RDWR, true, file.fd_, ec, facts);
}

bool NativeFile::CreateNew(const fs::path& path,
                           std::optional<std::uint32_t> permissions,
                           NativeFile& file, std::error_code& ec) {
  ec.clear();
  file = NativeFile();
  // The umask (or a folder's default access list) may narrow the bits at
  // creation, never widen them; where they came out other than asked,
  // fchmod makes them exact before a byte is written. Looking first spares
  // most files a change of status, which the file system records.
  const mode_t mode =
      static_cast<mode_t>(permissions ? *permissions & 0777 : 0666);
  int fd;
  do {
    // O_EXCL with O_NOFOLLOW fails when the name exists, even as a dangling link, so nothing
    // already there is written through.
    fd = ::open(path.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    ec = LastError();
    return false;
  }
  struct stat st;
  // With 0640 asked and umask 027 the file comes out 0640 and is left alone; with umask 077 it
  // comes out 0600, so fchmod sets 0640. If fchmod fails, ec keeps its error and the half-made
  // file is closed and removed. Without permissions no check is made and the umask rules.
  if (permissions && (::fstat(fd, &st) != 0 || (st.st_mode & 07777) != mode) &&
      ::fchmod(fd, mode) != 0) {
    ec = LastError();
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  file.fd_ = fd;
  return true;
}

bool NativeFile::Measure(std::uint64_t* size, FileIdentity* identity,
                         std::error_code& ec) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    ec = LastError();
    return false;
  }
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  if (identity != nullptr) {
    identity->device = static_cast<std::uint64_t>(st.st_dev);
    identity->number = static_cast<std::uint64_t>(st.st_ino);
  }
  return true;
}

bool NativeFile::PrivateToThisUser() const {
  struct stat st;
  // True only for a file owned by the effective user, with a single name, and not writable by
  // group or others: 0644 passes, 0664 does not.
  return ::fstat(fd_, &st) == 0 && st.st_uid == User() && st.st_nlink == 1 &&
         (st.st_mode & 022) == 0;
}

std::size_t NativeFile::Read(std::uint8_t* data, std::size_t n,
                             std::error_code& ec) {
  // An interrupted read is retried. Both end of file and an error return 0, so callers tell them
  // apart by ec.
  for (;;) {
    const ssize_t got = ::read(fd_, data, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) {
      ec = LastError();
      return 0;
    }
  }
}

bool NativeFile::WriteAll(const std::uint8_t* data, std::size_t n,
                          std::error_code& ec) {
  while (n > 0) {
    const ssize_t put = ::write(fd_, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      ec = LastError();
      return false;
    }
    // A write that puts nothing is reported as a full disk so the loop cannot spin. Short writes
    // go on from where the last one stopped.
    if (put == 0) {
      ec = std::make_error_code(std::errc::no_space_on_device);
      return false;
    }
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool NativeFile::Seek(std::uint64_t offset, std::error_code& ec) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    ec = LastError();
    return false;
  }
  return true;
}

bool NativeFile::Truncate(std::uint64_t size, std::error_code& ec) {
  int result;
  do {
    // ftruncate does not move the position, unlike the Windows Truncate, which leaves it at size.
    result = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ec = LastError();
    return false;
  }
  return true;
}

bool NativeFile::Sync(std::error_code& ec) {
  int result;
  do {
#if defined(__linux__)
    // fdatasync flushes the data and the metadata needed to read it back, but may skip times.
    result = ::fdatasync(fd_);
#else
    result = ::fsync(fd_);
#endif
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ec = LastError();
    return false;
  }
  return true;
}

bool NativeFile::DropSetIdBits(std::error_code& ec) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    ec = LastError();
    return false;
  }
  // fchmod is skipped when neither set-id bit is set, sparing a status change.
  if ((st.st_mode & (S_ISUID | S_ISGID)) == 0) return true;
  // Keeping only the 0777 bits drops set-user-id, set-group-id and the sticky bit, so 04755
  // becomes 0755.
  if (::fchmod(fd_, st.st_mode & 0777) != 0) {
    ec = LastError();
    return false;
  }
  return true;
}

bool NativeFile::Close(std::error_code& ec) {
  if (fd_ < 0) return true;
  // After close the descriptor is gone whatever it returns, even EINTR.
  const bool closed = ::close(fd_) == 0 || errno == EINTR;
  if (!closed) ec = LastError();
  // fd_ becomes -1 in every case, so a later Close cannot close a descriptor number that another
  // open has reused.
  fd_ = -1;
  return closed;
}

bool RenameOver(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  // rename replaces an existing `to` in one step, and both names must be on one file system.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    ec = LastError();
    return false;
  }
  return true;
}

bool HardLink(const fs::path& existing, const fs::path& link,
              std::error_code& ec) {
  ec.clear();
  // The link name must not exist yet, and a hard link cannot cross file systems.
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) != 0) {
    ec = LastError();
    return false;
  }
  return true;
}

bool RemoveFile(const fs::path& path, std::error_code& ec) {
  ec.clear();
  // Only ENOENT counts as already gone here, not ENOTDIR as in IsMissingError.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    ec = LastError();
    return false;
  }
  return true;
}

std::vector<std::string> FolderEntries(const fs::path& folder,
                                       std::error_code& ec) {
  ec.clear();
  std::vector<std::string> names;
  // An empty path means the current folder. readdir gives the names in no set order.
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

// The moved-from lock keeps -1, so its Release closes nothing.
FolderLock::FolderLock(FolderLock&& other) noexcept
    : identity_(other.identity_), fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    identity_ = other.identity_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() { Release(); }

bool FolderLock::Open(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  Release();
  // O_DIRECTORY refuses anything but a folder. The descriptor stays open for Lock and SyncFolder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ec = LastError();
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0) identity_ = IdentityOf(st);
  fd_ = fd;
  return true;
}

bool FolderLock::Lock(bool shared, std::error_code& ec) {
  int result;
  do {
    // flock locks belong to the open descriptor, so two FolderLocks opened separately on one
    // folder block each other even in one process. Locking again on the same descriptor converts
    // between shared and exclusive.
    result = ::flock(fd_, shared ? LOCK_SH : LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ec = LastError();
    return false;
  }
  return true;
}

void FolderLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // releases the lock
  fd_ = -1;
}

bool FolderLock::SyncFolder(std::error_code& ec) {
  ec.clear();
  // EINVAL means this file system cannot sync a folder, and that is taken as success.
  if (::fsync(fd_) != 0 && errno != EINVAL) {
    ec = LastError();
    return false;
  }
  return true;
}

std::uint32_t DefaultPermissions() {
  static const std::uint32_t permissions = [] {
    // The umask can only be read by setting it, so it is set to 0 and put straight back. The
    // result is cached: umask 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<std::uint32_t>(0666 & ~mask);
  }();
  return permissions;
}

FileIdentity IdentityAt(const fs::path& path) {
  struct stat st;
  // lstat gives a link its own identity, and a path that cannot be looked up gets an empty one.
  if (::lstat(path.c_str(), &st) != 0) return {};
  return IdentityOf(st);
}

int ProcessId() {
  static const int pid = static_cast<int>(::getpid());
  return pid;
}

bool ProcessIsAlive(int pid) {
  // Signal 0 sends nothing but checks the process. EPERM means it exists under another user and
  // counts as alive, and only ESRCH means gone. A pid of 0 or below would name a process group, so
  // it is refused.
  return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

// POSIX streams do no newline translation.
void UseBinaryStandardStreams() {}

#endif

}  // namespace common
