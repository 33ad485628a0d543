#include "storage/output_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <random>

#include "storage/interrupts.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

// Long enough to tell which target a temporary belongs to, short enough that
// the temporary's name fits wherever the target's does.
constexpr std::size_t kNamePrefixLength = 40;
// Where a unique name has the process id and its random part.
constexpr const char* kLockedTail = ".0-00000000";

// A generator seeded once per process from the system's randomness, so
// that no run can tell the names of another's next temporaries; together
// with the process id in the name, names do not meet.
std::uint32_t RandomPart() {
  static std::mt19937 generator = [] {
    std::random_device random;
    std::seed_seq seed{random(), random(), random(), random()};
    return std::mt19937(seed);
  }();
  return static_cast<std::uint32_t>(generator());
}

// The start of the names of the target's temporaries.
std::string NamePrefix(const fs::path& target) {
  std::string name = target.filename().string();
  if (name.size() > kNamePrefixLength) name.resize(kNamePrefixLength);
  return name;
}

}  // namespace

fs::path UniqueNameBeside(const fs::path& target, const char* suffix) {
  const std::string name = NamePrefix(target);
  char tail[40];
  std::snprintf(tail, sizeof tail, ".%d-%08x", ProcessId(),
                static_cast<unsigned>(RandomPart()));
  fs::path result = target;
  result.replace_filename(fs::path(name + tail + suffix));
  return result;
}

fs::path LockedNameBeside(const fs::path& target) {
  fs::path result = target;
  result.replace_filename(
      fs::path(NamePrefix(target) + kLockedTail + kTempSuffix));
  return result;
}

bool IsLockedName(const std::string& name) {
  return name.ends_with(std::string(kLockedTail) + kTempSuffix);
}

int ProcessIdInName(const std::string& name, const char* suffix) {
  const std::string ending = suffix;
  if (name.size() <= ending.size() ||
      name.compare(name.size() - ending.size(), ending.size(), ending) != 0) {
    return 0;
  }
  // ...<name>.<pid>-<8 hex digits><suffix>
  const std::size_t hex_end = name.size() - ending.size();
  if (hex_end < 9 || name[hex_end - 9] != '-') return 0;
  for (std::size_t i = hex_end - 8; i < hex_end; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return 0;
  }
  const std::size_t dash = hex_end - 9;
  const std::size_t dot = name.rfind('.', dash);
  if (dot == std::string::npos || dot + 1 == dash || dash - dot > 11) return 0;
  long long pid = 0;
  for (std::size_t i = dot + 1; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid <= INT_MAX ? static_cast<int>(pid) : 0;
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || error_) return;
  if (file_ == nullptr) {
    error_ = std::make_error_code(std::errc::bad_file_descriptor);
  } else {
    file_->Write(bytes, error_);
  }
}

OutputFile::~OutputFile() {
  if (temp_.empty() || handed_over_) return;
  std::error_code ec;
  if (file_ != nullptr) file_->Close(ec);
  env_.Remove(temp_, ec);
  ForgetTemporary(temp_);
}

OutputProblem OutputFile::Begin(const fs::path& target, std::error_code& ec,
                                std::uint32_t limit) {
  return BeginAt(target, UniqueNameBeside(target, kTempSuffix), ec, limit);
}

OutputProblem OutputFile::BeginUnderLock(const fs::path& target,
                                         std::error_code& ec,
                                         std::uint32_t limit) {
  return BeginAt(target, LockedNameBeside(target), ec, limit);
}

OutputProblem OutputFile::BeginAt(const fs::path& target, const fs::path& temp,
                                  std::error_code& ec, std::uint32_t limit) {
  ec.clear();
  target_ = target;
  const PathStatus status = env_.Status(target, ec);
  if (ec) return OutputProblem::kCannotCreate;
  std::uint32_t permissions = env_.DefaultPermissions();
  switch (status.kind) {
    case PathKind::kMissing:
    case PathKind::kLink:
      break;
    case PathKind::kRegular:
      if (status.read_only) return OutputProblem::kReadOnly;
      if (status.owned_by_user) permissions = status.permissions;
      break;
    case PathKind::kDirectory:
    case PathKind::kOther:
      return OutputProblem::kNotAFile;
  }
  // Registered as it is made, so that an interrupt cannot leave it.
  if (!RegisterWhileCreating(temp, [&] {
        return env_.CreateNew(temp, permissions & limit & 0777, file_, ec);
      })) {
    return OutputProblem::kCannotCreate;
  }
  temp_ = temp;
  return OutputProblem::kNone;
}

bool OutputFile::Finish(std::error_code& ec) {
  ec = error_;
  bool ok = !error_ && file_ != nullptr && file_->Sync(ec);
  std::error_code close_ec;
  if (file_ != nullptr && !file_->Close(close_ec) && ok) {
    ec = close_ec;
    ok = false;
  }
  return ok;
}

FinishedFile OutputFile::HandOver() {
  // Marked only once the names are copied: should the copy fail, the
  // temporary is still this file's to remove.
  FinishedFile finished{target_, temp_};
  handed_over_ = true;
  return finished;
}

}  // namespace storage
