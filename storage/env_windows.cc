// The file system on Windows: handles opened through extended paths, named
// mutexes as folder locks, FlushFileBuffers as the sync. The folder's
// entries need no sync of their own: MoveFileEx writes a rename through.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include "storage/env_windows.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "storage/env.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

std::error_code LastError() {
  return std::error_code(static_cast<int>(GetLastError()),
                         std::system_category());
}

// What the system tells of an open file, as FileFacts holds it.
void FillFacts(const BY_HANDLE_FILE_INFORMATION& info, FileFacts* facts) {
  // The two halves join into 64 bits: a high half of 1 and a low half of 0 give 4294967296. facts
  // must not be null, so callers check before calling. Permissions are not set here.
  facts->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts->identity = {
      info.dwVolumeSerialNumber,
      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  facts->links = info.nNumberOfLinks;
  // The last write time as a FILETIME count of 100-nanosecond intervals, not a status-change time.
  facts->changed = static_cast<std::int64_t>(
      (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
      info.ftLastWriteTime.dwLowDateTime);
}

bool IsMissingError(DWORD error) {
  // An invalid name counts as missing, so such a path reads as absent rather than as a failure.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME;
}

class WindowsFile : public File {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;
  ~WindowsFile() override {
    std::error_code ignored;
    Close(ignored);
  }

  std::size_t Read(std::uint8_t* data, std::size_t n,
                   std::error_code& ec) override {
    // The DWORD count is capped at 1<<30 bytes per call, so a larger n gets a short read. A return
    // of 0 with ec clear means end of file.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_, data, want, &got, nullptr)) {
      ec = LastError();
      return 0;
    }
    return got;
  }

  bool Write(std::span<const std::uint8_t> bytes,
             std::error_code& ec) override {
    while (!bytes.empty()) {
      const DWORD want =
          static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD put = 0;
      // A write of zero bytes would loop forever, so it fails. If the system set no error code,
      // io_error is used instead.
      if (!WriteFile(handle_, bytes.data(), want, &put, nullptr) || put == 0) {
        ec = LastError();
        if (!ec) ec = std::make_error_code(std::errc::io_error);
        return false;
      }
      // Each turn drops the bytes already written: with 3000 bytes and 1000 written, 2000 remain.
      bytes = bytes.subspan(put);
    }
    return true;
  }

  bool Seek(std::uint64_t offset, std::error_code& ec) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) {
      ec = LastError();
      return false;
    }
    return true;
  }

  bool Truncate(std::uint64_t size, std::error_code& ec) override {
    // SetEndOfFile cuts at the file pointer, so truncating also leaves the pointer at size.
    if (!Seek(size, ec)) return false;
    if (!SetEndOfFile(handle_)) {
      ec = LastError();
      return false;
    }
    return true;
  }

  bool Sync(std::error_code& ec) override {
    if (!FlushFileBuffers(handle_)) {
      ec = LastError();
      return false;
    }
    return true;
  }

  // What the open file is now.
  bool Facts(FileFacts* facts, std::error_code& ec) const {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle_, &info)) {
      ec = LastError();
      return false;
    }
    FillFacts(info, facts);
    return true;
  }

  // No owner, link or mode check is made, so every file passes.
  bool PrivateToThisUser() const override { return true; }

  bool DropSetIdBits(std::error_code& ec) override {
    ec.clear();
    return true;
  }

  bool Close(std::error_code& ec) override {
    if (handle_ == nullptr) return true;
    const bool closed = CloseHandle(handle_) != 0;
    if (!closed) ec = LastError();
    handle_ = nullptr;
    return closed;
  }

 private:
  HANDLE handle_;
};

// A folder's lock is a mutex named after the folder's absolute path, upper
// case, as an FNV-1a hash; a mutex is only ever held by one, so a shared
// lock is an exclusive one.
class WindowsFolder : public Folder {
 public:
  explicit WindowsFolder(std::wstring name) : name_(std::move(name)) {}
  WindowsFolder(const WindowsFolder&) = delete;
  WindowsFolder& operator=(const WindowsFolder&) = delete;
  ~WindowsFolder() override {
    // mutex_ is set only after Lock succeeds, so a folder that was never locked releases nothing.
    if (mutex_ == nullptr) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

  FileIdentity identity() const override { return {}; }

  bool Lock(bool /*shared*/, std::error_code& ec) override {
    ec.clear();
    // Creates the named mutex, or opens it when another process already made it.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name_.c_str());
    if (mutex == nullptr) {
      ec = LastError();
      return false;
    }
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    // WAIT_ABANDONED means the last holder ended without releasing the mutex; ownership still
    // passes to this call.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      ec = LastError();
      CloseHandle(mutex);
      return false;
    }
    mutex_ = mutex;
    return true;
  }

  bool Sync(std::error_code& ec) override {
    ec.clear();
    return true;
  }

 private:
  std::wstring name_;
  HANDLE mutex_ = nullptr;
};

class WindowsEnv : public Env {
 public:
  OpenResult OpenForReading(const fs::path& path, std::unique_ptr<File>& file,
                            std::error_code& ec, FileFacts* facts) override {
    ec.clear();
    file.reset();
    const std::wstring native = NativePath(path);
    // While the file is open, others may still read, write, rename or delete it.
    HANDLE handle =
        CreateFileW(native.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (IsMissingError(error)) return OpenResult::kMissing;
      // A folder cannot be opened this way, so its attributes are read to report kNotRegular
      // instead of an error.
      const DWORD attributes = GetFileAttributesW(native.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return OpenResult::kNotRegular;
      }
      ec = std::error_code(static_cast<int>(error), std::system_category());
      return error == ERROR_ACCESS_DENIED ? OpenResult::kDenied
                                          : OpenResult::kFailed;
    }
    // From here opened owns the handle, so each early return below closes it.
    auto opened = std::make_unique<WindowsFile>(handle);
    // A pipe or character device is not a disk file and is refused.
    if (GetFileType(handle) != FILE_TYPE_DISK) return OpenResult::kNotRegular;
    if (facts != nullptr && !opened->Facts(facts, ec)) {
      return OpenResult::kFailed;
    }
    file = std::move(opened);
    return OpenResult::kOk;
  }

  OpenResult OpenForUpdate(const fs::path& path, std::unique_ptr<File>& file,
                           std::error_code& ec, FileFacts* facts) override {
    ec.clear();
    file.reset();
    // Without FILE_SHARE_WRITE, the open fails while another handle is writing the file, and no
    // one else can open it for writing meanwhile. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself
    // rather than its target.
    HANDLE handle = CreateFileW(
        NativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (IsMissingError(error)) return OpenResult::kMissing;
      ec = std::error_code(static_cast<int>(error), std::system_category());
      // Access denied also ends here, as kFailed rather than kDenied.
      return OpenResult::kFailed;
    }
    auto opened = std::make_unique<WindowsFile>(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        GetFileType(handle) != FILE_TYPE_DISK) {
      return OpenResult::kNotRegular;
    }
    // A link or other reparse point is refused with the same error a POSIX open gives under
    // O_NOFOLLOW.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return OpenResult::kFailed;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return OpenResult::kNotRegular;
    }
    if (facts != nullptr) FillFacts(info, facts);
    file = std::move(opened);
    return OpenResult::kOk;
  }

  bool CreateNew(const fs::path& path,
                 std::optional<std::uint32_t> /*permissions*/,
                 std::unique_ptr<File>& file, std::error_code& ec) override {
    // Windows keeps only the read-only attribute, which a new file lacks.
    ec.clear();
    file.reset();
    // CREATE_NEW fails when anything already exists at path.
    HANDLE handle =
        CreateFileW(NativePath(path).c_str(), GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      ec = LastError();
      return false;
    }
    file = std::make_unique<WindowsFile>(handle);
    return true;
  }

  bool Rename(const fs::path& from, const fs::path& to,
              std::error_code& ec) override {
    ec.clear();
    if (!MoveFileExW(NativePath(from).c_str(), NativePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      ec = LastError();
      return false;
    }
    return true;
  }

  bool HardLink(const fs::path& existing, const fs::path& link,
                std::error_code& ec) override {
    ec.clear();
    // CreateHardLinkW takes the new name first and the existing file second.
    if (!CreateHardLinkW(NativePath(link).c_str(), NativePath(existing).c_str(),
                         nullptr)) {
      ec = LastError();
      return false;
    }
    return true;
  }

  bool Remove(const fs::path& path, std::error_code& ec) override {
    ec.clear();
    if (!DeleteFileW(NativePath(path).c_str())) {
      const DWORD error = GetLastError();
      // A path that is already missing counts as removed.
      if (IsMissingError(error)) return true;
      ec = std::error_code(static_cast<int>(error), std::system_category());
      return false;
    }
    return true;
  }

  PathStatus Status(const fs::path& path, std::error_code& ec) override {
    ec.clear();
    PathStatus status;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(NativePath(path).c_str(), GetFileExInfoStandard,
                              &data)) {
      const DWORD error = GetLastError();
      if (!IsMissingError(error)) {
        ec = std::error_code(static_cast<int>(error), std::system_category());
      }
      return status;
    }
    const DWORD attributes = data.dwFileAttributes;
    // The reparse bit is checked before the folder bit, so a link to a folder reports kLink.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      status.kind = PathKind::kLink;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      status.kind = PathKind::kDirectory;
    } else {
      status.kind = PathKind::kRegular;
    }
    status.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // The mode bits come from the read-only attribute alone: 0444 when it is set, 0666 otherwise.
    status.permissions = status.read_only ? 0444 : 0666;
    status.owned_by_user = true;
    return status;
  }

  FileIdentity IdentityAt(const fs::path&) override { return {}; }

  std::vector<std::string> FolderEntries(const fs::path& folder,
                                         std::error_code& ec) override {
    ec.clear();
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    // The pattern matches every entry in the folder. Names arrive as UTF-16 and are converted to
    // narrow strings through fs::path.
    const std::wstring pattern = NativePath(folder) + L"\\*";
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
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

  bool CreateFolder(const fs::path& path, std::error_code& ec) override {
    ec.clear();
    const std::wstring native = NativePath(path);
    if (CreateDirectoryW(native.c_str(), nullptr)) return true;
    // ec is taken before GetFileAttributesW runs, so it keeps the error from CreateDirectoryW.
    ec = LastError();
    const DWORD attributes = GetFileAttributesW(native.c_str());
    // An existing real folder counts as created; a link to a folder does not.
    if (ec.value() == ERROR_ALREADY_EXISTS &&
        attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ec.clear();
      return true;
    }
    return false;
  }

  bool OpenFolder(const fs::path& folder, std::unique_ptr<Folder>& opened,
                  std::error_code& ec) override {
    ec.clear();
    // Passing through NativePath gives relative and absolute forms of one folder the same mutex
    // name.
    std::wstring path = NativePath(folder);
    // After upper-casing, paths that differ only in case share one mutex.
    CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    // The 64-bit FNV-1a offset basis and prime, applied to each UTF-16 unit in turn.
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : path) {
      hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
    }
    wchar_t name[64];
    // The hash is printed as 16 hex digits. The Local prefix places the mutex in the session's own
    // namespace.
    swprintf(name, 64, L"Local\\tesk-folder-%016llx",
             static_cast<unsigned long long>(hash));
    // Nothing is opened or locked yet, so this never fails; errors appear in Lock.
    opened = std::make_unique<WindowsFolder>(name);
    return true;
  }

  // Matches the bits Status reports for a file that is not read-only.
  std::uint32_t DefaultPermissions() override { return 0666; }
};

}  // namespace

Env& Env::Default() {
  static WindowsEnv env;
  return env;
}

// In the extended form no part is read as a device name and no length limit
// of 260 holds; the path is made absolute and normalised here, as the system
// does for a path in the ordinary form.
std::wstring NativePath(const fs::path& path) {
  std::wstring text = path.wstring();
  // A path already in extended form is returned unchanged and is not normalised.
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  fs::path full = path;
  if (!full.is_absolute()) {
    std::error_code ec;
    if (full.has_root_name() && !full.has_root_directory()) {
      // A drive-relative path such as C:name: relative to that drive's
      // current folder.
      const std::wstring drive = full.root_name().wstring();
      wchar_t buffer[32768];
      // GetFullPathNameW on a bare drive such as C: gives that drive's current folder, and the
      // rest of the path is joined to it.
      const DWORD n = GetFullPathNameW(drive.c_str(), 32768, buffer, nullptr);
      full = fs::path(std::wstring(buffer, n)) / full.relative_path();
    } else if (full.has_root_directory()) {
      // A path such as \data starts at the root of the current folder's drive.
      full = fs::current_path(ec).root_name() / full;
    } else {
      full = fs::current_path(ec) / full;
    }
  }
  // lexically_normal folds "." and ".." parts, which the extended form would otherwise take
  // literally.
  text = full.lexically_normal().wstring();
  std::replace(text.begin(), text.end(), L'/', L'\\');
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  // A network path \\server\share\x becomes \\?\UNC\server\share\x.
  if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

std::optional<std::string> NarrowName(const std::string& utf8) {
  if (utf8.empty()) return utf8;
  const int size = static_cast<int>(utf8.size());
  const int wide_size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                            utf8.data(), size, nullptr, 0);
  // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail here, which yields nullopt.
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size,
                      wide.data(), wide_size);
  // The narrow forms a path may be read in: the runtime's, a character a
  // byte, then the system's code page. The first that reads back as the
  // same name is the one.
  std::string bytes;
  for (wchar_t c : wide) {
    // The loop stops at the first unit above 0xFF, which leaves bytes shorter than wide and skips
    // this form. For é, the UTF-8 bytes C3 A9 become the single unit 0xE9 and so the single byte
    // 0xE9.
    if (c > 0xFF) break;
    bytes.push_back(static_cast<char>(c));
  }
  if (bytes.size() == wide.size() && fs::path(bytes).wstring() == wide) {
    return bytes;
  }
  BOOL lossy = FALSE;
  const int narrow_size =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size,
                          nullptr, 0, nullptr, &lossy);
  // lossy is set when some character has no form in the code page. WC_NO_BEST_FIT_CHARS keeps a
  // look-alike character from being used in its place.
  if (narrow_size <= 0 || lossy) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(narrow_size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size,
                      narrow.data(), narrow_size, nullptr, nullptr);
  if (fs::path(narrow).wstring() != wide) return std::nullopt;
  return narrow;
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool ProcessIsAlive(int pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(pid));
  // Only ERROR_INVALID_PARAMETER, the error for a process ID that does not exist, counts as gone.
  // Any other failure, such as access denied, counts as alive.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  // If the exit code cannot be read, the process is taken as alive.
  const bool alive =
      !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return alive;
}

void UseBinaryStandardStreams() {
  // Binary mode stops "\n" from being written as "\r\n" on standard output and standard error.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace storage
