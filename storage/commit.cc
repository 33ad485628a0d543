#include "storage/commit.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "storage/interrupts.h"

namespace storage {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[] = "TESKJRN1";
constexpr std::size_t kMagicSize = 8;
// Behind the checksum: one mark per group whose rollback began, the byte
// kRollbackMark and the group's number.
constexpr std::uint8_t kRollbackMark = 'R';
constexpr std::size_t kRollbackMarkSize = 5;

enum class EntryKind : std::uint8_t { kReplace = 1, kAppend = 2 };

struct JournalEntry {
  EntryKind kind = EntryKind::kReplace;
  std::uint32_t group = 0;
  bool flag = false;  // kReplace: the target had an old file
  std::uint64_t old_length = 0;
  // The old file (the target before, and so its second name aside) and the
  // new one (the temporary), so that a repair touches these files only.
  FileIdentity old_identity;
  FileIdentity new_identity;
  std::string target;
  std::string temporary;
  std::string aside;  // empty when there is no old file
};

struct Journal {
  std::vector<JournalEntry> entries;
  std::vector<std::uint32_t> rolled_back;
};

// The journal's numbers, little-endian, one byte at a time.
void AppendLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t ReadLe(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
std::uint16_t ReadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(ReadLe(p, 2));
}
std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(ReadLe(p, 4));
}
std::uint64_t ReadLe64(const std::uint8_t* p) { return ReadLe(p, 8); }

std::uint64_t Fnv1a(const std::uint8_t* data, std::size_t n) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < n; ++i)
    hash = (hash ^ data[i]) * 1099511628211ull;
  return hash;
}

void AppendLe64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void AppendName(std::vector<std::uint8_t>& out, const std::string& name) {
  AppendLe16(out, static_cast<std::uint16_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

// A file's name within its folder, as the bytes the journal keeps.
std::string NameBytes(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

fs::path InFolder(const fs::path& folder, const std::string& name) {
  return folder / fs::path(std::u8string(name.begin(), name.end()));
}

std::vector<std::uint8_t> EncodeJournal(
    const std::vector<JournalEntry>& entries) {
  std::vector<std::uint8_t> out(kMagic, kMagic + kMagicSize);
  const std::uint32_t count = static_cast<std::uint32_t>(entries.size());
  out.resize(out.size() + 4);
  StoreLe32(out.data() + kMagicSize, count);
  for (const JournalEntry& e : entries) {
    out.push_back(static_cast<std::uint8_t>(e.kind));
    out.resize(out.size() + 4);
    StoreLe32(out.data() + out.size() - 4, e.group);
    out.push_back(e.flag ? 1 : 0);
    AppendLe64(out, e.old_length);
    for (const FileIdentity& id : {e.old_identity, e.new_identity}) {
      AppendLe64(out, id.device);
      AppendLe64(out, id.number);
    }
    AppendName(out, e.target);
    AppendName(out, e.temporary);
    AppendName(out, e.aside);
  }
  AppendLe64(out, Fnv1a(out.data(), out.size()));
  return out;
}

// A name the journal may act on: one file in the folder itself. (A
// backslash is a separator on Windows, elsewhere a character like any other
// of a name.)
bool PlainName(const std::string& name) {
  const char separator = static_cast<char>(fs::path::preferred_separator);
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos &&
         name.find(separator) == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Reads a journal back; nullopt when it is not whole or names anything but
// plain files of the folder.
std::optional<Journal> DecodeJournal(const std::vector<std::uint8_t>& bytes) {
  std::size_t p = 0;
  const auto have = [&](std::size_t n) { return bytes.size() - p >= n; };
  if (!have(kMagicSize + 4) ||
      !std::equal(kMagic, kMagic + kMagicSize, bytes.begin())) {
    return std::nullopt;
  }
  const std::uint32_t count = ReadLe32(bytes.data() + kMagicSize);
  p = kMagicSize + 4;
  Journal journal;
  const auto read_name = [&](std::string& name) {
    if (!have(2)) return false;
    const std::size_t n = ReadLe16(bytes.data() + p);
    p += 2;
    if (!have(n)) return false;
    name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(p),
                bytes.begin() + static_cast<std::ptrdiff_t>(p + n));
    p += n;
    return true;
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    JournalEntry e;
    if (!have(46)) return std::nullopt;
    e.kind = static_cast<EntryKind>(bytes[p]);
    e.group = ReadLe32(bytes.data() + p + 1);
    e.flag = bytes[p + 5] != 0;
    e.old_length = ReadLe64(bytes.data() + p + 6);
    e.old_identity = {ReadLe64(bytes.data() + p + 14),
                      ReadLe64(bytes.data() + p + 22)};
    e.new_identity = {ReadLe64(bytes.data() + p + 30),
                      ReadLe64(bytes.data() + p + 38)};
    p += 46;
    if (!read_name(e.target) || !read_name(e.temporary) ||
        !read_name(e.aside)) {
      return std::nullopt;
    }
    const bool sound =
        PlainName(e.target) &&
        (e.kind == EntryKind::kAppend ||
         (e.kind == EntryKind::kReplace && PlainName(e.temporary) &&
          e.temporary.ends_with(kTempSuffix) &&
          (e.aside.empty()
               ? !e.flag
               : PlainName(e.aside) && e.aside.ends_with(kAsideSuffix))));
    if (!sound) return std::nullopt;
    journal.entries.push_back(std::move(e));
  }
  if (!have(8) || ReadLe64(bytes.data() + p) != Fnv1a(bytes.data(), p)) {
    return std::nullopt;
  }
  p += 8;
  // Rollback marks; a mark cut short was never on the disk.
  while (have(kRollbackMarkSize) && bytes[p] == kRollbackMark) {
    journal.rolled_back.push_back(ReadLe32(bytes.data() + p + 1));
    p += kRollbackMarkSize;
  }
  return journal;
}

// A path as one key, absolute and normal, whatever its spelling.
std::string PathKey(const fs::path& current, const fs::path& path) {
  return (path.is_absolute() ? path : current / path)
      .lexically_normal()
      .string();
}

bool Exists(Env& env, const fs::path& path) {
  std::error_code ec;
  return env.Status(path, ec).kind != PathKind::kMissing || ec;
}

// Opens a folder and waits for its lock; nullptr when either fails.
std::unique_ptr<Folder> Acquire(Env& env, const fs::path& folder, bool shared,
                                std::error_code& ec) {
  std::unique_ptr<Folder> opened;
  if (!env.OpenFolder(folder, opened, ec) || !opened->Lock(shared, ec)) {
    return nullptr;
  }
  return opened;
}

// True when the file at `path` is the one `identity` names (where the
// system tells identities; elsewhere, when a regular file is there). A
// symbolic link counts as a file of its own: a link at a target is replaced,
// and its second name is a link too, never followed.
bool IsFile(Env& env, const fs::path& path, const FileIdentity& identity) {
  std::error_code ec;
  const PathKind kind = env.Status(path, ec).kind;
  if (kind != PathKind::kRegular &&
      !(kind == PathKind::kLink && identity.known())) {
    return false;
  }
  return !identity.known() || env.IdentityAt(path) == identity;
}

// Puts a replace group of a killed run back in order: forward when every
// temporary went in and no rollback began, else back to the old files. It
// only ever moves or removes the files the journal names by identity, so a
// file planted at one of the names is left alone.
bool RepairGroup(Env& env, const fs::path& folder,
                 const std::vector<const JournalEntry*>& group,
                 bool rolled_back) {
  bool any_temporary = false;
  for (const JournalEntry* e : group) {
    any_temporary = any_temporary || IsFile(env, InFolder(folder, e->temporary),
                                            e->new_identity);
  }
  bool ok = true;
  std::error_code ec;
  for (const JournalEntry* e : group) {
    const fs::path target = InFolder(folder, e->target);
    const fs::path temporary = InFolder(folder, e->temporary);
    const fs::path aside =
        e->aside.empty() ? fs::path() : InFolder(folder, e->aside);
    const bool aside_there =
        !aside.empty() && IsFile(env, aside, e->old_identity);
    if (!any_temporary && !rolled_back) {
      if (aside_there) ok = env.Remove(aside, ec) && ok;
      continue;
    }
    if (IsFile(env, temporary, e->new_identity)) {
      // The new file never went in; the old one may be only aside.
      if (aside_there) {
        ok = (IsFile(env, target, e->old_identity)
                  ? env.Remove(aside, ec)
                  : env.Rename(aside, target, ec)) &&
             ok;
      }
      ok = env.Remove(temporary, ec) && ok;
    } else if (e->flag) {
      if (aside_there) ok = env.Rename(aside, target, ec) && ok;
    } else if (IsFile(env, target, e->new_identity)) {
      ok = env.Remove(target, ec) && ok;
    }
  }
  return ok;
}

// Cuts an append of a killed run back to its old length, if the file at
// the name is still the one appended to, and has no other name.
bool RepairAppend(Env& env, const fs::path& folder, const JournalEntry& e) {
  const fs::path target = InFolder(folder, e.target);
  std::unique_ptr<File> file;
  std::error_code ec;
  FileFacts facts;
  if (env.OpenForUpdate(target, file, ec, &facts) != OpenResult::kOk ||
      facts.identity != e.old_identity || facts.links != 1 ||
      facts.size <= e.old_length) {
    return true;  // nothing of that append is left to take back
  }
  return file->Truncate(e.old_length, ec) && file->Sync(ec);
}

// Why the journal at `path`, which could not be opened, or is not this
// user's alone, is no journal to act on: what stands at its name tells.
JournalProblem WhyUnusable(Env& env, const fs::path& path, bool opened) {
  std::error_code ec;
  const PathStatus status = env.Status(path, ec);
  switch (status.kind) {
    case PathKind::kLink:
      return JournalProblem::kLink;
    case PathKind::kDirectory:
    case PathKind::kOther:
      return JournalProblem::kNotAFile;
    case PathKind::kMissing:
    case PathKind::kRegular:
      break;
  }
  if (status.kind == PathKind::kRegular && !status.owned_by_user) {
    return JournalProblem::kOtherOwner;
  }
  return opened ? JournalProblem::kNotPrivate : JournalProblem::kUnreadable;
}

// Repairs what a killed run's commit left in the folder. Returns why not
// when a journal is there that cannot be acted on or repaired: one that is
// not this user's alone (another owner, another name, or writable by
// others) is never acted on.
JournalProblem RecoverFolder(Env& env, const fs::path& folder, Folder& lock,
                             std::error_code& ec) {
  const fs::path path = folder / kJournalName;
  std::unique_ptr<File> file;
  FileFacts facts;
  switch (env.OpenForUpdate(path, file, ec, &facts)) {
    case OpenResult::kOk:
      break;
    case OpenResult::kMissing:
      return JournalProblem::kNone;
    case OpenResult::kDenied:
    case OpenResult::kNotRegular:
    case OpenResult::kFailed:
      if (!ec) ec = std::make_error_code(std::errc::file_exists);
      return WhyUnusable(env, path, false);
  }
  if (!file->PrivateToThisUser()) {
    ec = std::make_error_code(std::errc::permission_denied);
    return WhyUnusable(env, path, true);
  }
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::min<std::uint64_t>(facts.size, 1u << 26)));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const std::size_t got =
        file->Read(bytes.data() + have, bytes.size() - have, ec);
    if (got == 0) break;
    have += got;
  }
  bytes.resize(have);
  file->Close(ec);
  ec.clear();

  bool ok = true;
  if (const std::optional<Journal> journal = DecodeJournal(bytes)) {
    std::map<std::uint32_t, std::vector<const JournalEntry*>> groups;
    for (const JournalEntry& e : journal->entries) {
      if (e.kind == EntryKind::kAppend) {
        ok = RepairAppend(env, folder, e) && ok;
      } else {
        groups[e.group].push_back(&e);
      }
    }
    for (const auto& [group, entries] : groups) {
      const bool rolled_back =
          std::find(journal->rolled_back.begin(), journal->rolled_back.end(),
                    group) != journal->rolled_back.end();
      ok = RepairGroup(env, folder, entries, rolled_back) && ok;
    }
  }
  if (!ok) {
    ec = std::make_error_code(std::errc::io_error);
    return JournalProblem::kNotRepaired;
  }
  return lock.Sync(ec) && env.Remove(path, ec) && lock.Sync(ec)
             ? JournalProblem::kNone
             : JournalProblem::kNotRepaired;
}

// Removes what a run left at `path`, if it is the user's file or link (the
// second name of a link at a target is a link; removing it follows
// nothing).
void RemoveLeftover(Env& env, const fs::path& path) {
  std::error_code ec;
  const PathStatus status = env.Status(path, ec);
  if ((status.kind == PathKind::kRegular || status.kind == PathKind::kLink) &&
      status.owned_by_user) {
    env.Remove(path, ec);
  }
}

// Removes temporaries and old files of runs that no longer exist, and the
// temporaries made under the folder's lock (LockedNameBeside()), which the
// caller now holds.
void RemoveLeftovers(Env& env, const fs::path& folder) {
  std::error_code ec;
  const int self = ProcessId();
  // Looked up once, when the first name of this process is met: a run of
  // many scripts has many temporaries in the folder at its commit.
  std::optional<std::vector<fs::path>> own;
  const auto is_own = [&own](const std::string& name) {
    if (!own) own = OwnTemporaryNames();
    return std::binary_search(own->begin(), own->end(),
                              fs::path(name).filename());
  };
  for (const std::string& name : env.FolderEntries(folder, ec)) {
    int pid = ProcessIdInName(name, kTempSuffix);
    if (pid == 0) pid = ProcessIdInName(name, kAsideSuffix);
    if (!IsLockedName(name) &&
        (pid == 0 || (pid == self ? is_own(name) : ProcessIsAlive(pid)))) {
      continue;
    }
    RemoveLeftover(env, folder / name);
  }
}

// A folder's lock and journal for one commit.
struct FolderWork {
  fs::path folder;
  std::unique_ptr<Folder> lock;
  std::unique_ptr<File> journal;  // open until the clean-up
  bool usable = true;
  // Why it is not usable, when its journal is the cause.
  JournalProblem journal_problem = JournalProblem::kNone;
  bool rolled_back = false;
  // A step of a rollback failed: the journal stays for the next run.
  bool rollback_unfinished = false;
  std::error_code ec;
};

// Repairs the locked folder and removes what dead runs left there.
bool RepairFolder(Env& env, FolderWork& work) {
  work.journal_problem = RecoverFolder(env, work.folder, *work.lock, work.ec);
  if (work.journal_problem != JournalProblem::kNone) return false;
  RemoveLeftovers(env, work.folder);
  return true;
}

// Writes the journal and puts it, and its name in the folder, on the disk:
// it must be there before the first rename.
bool WriteJournal(Env& env, FolderWork& work,
                  const std::vector<JournalEntry>& entries) {
  const fs::path path = work.folder / kJournalName;
  std::error_code& ec = work.ec;
  if (!env.CreateNew(path, 0600, work.journal, ec)) return false;
  const bool ok = work.journal->Write(EncodeJournal(entries), ec) &&
                  work.journal->Sync(ec) && work.lock->Sync(ec);
  if (!ok) {
    std::error_code ignored;
    work.journal.reset();
    env.Remove(path, ignored);
  }
  return ok;
}

bool RemoveJournal(Env& env, FolderWork& work) {
  work.journal.reset();
  std::error_code ec;
  return env.Remove(work.folder / kJournalName, ec);
}

// Marks a group's rollback in the journal before it begins, so that a kill
// during the rollback is finished backwards, not forwards.
void MarkRollback(FolderWork& work, std::uint32_t group) {
  if (work.journal == nullptr) return;
  std::uint8_t mark[kRollbackMarkSize] = {kRollbackMark};
  StoreLe32(mark + 1, group);
  // The journal was written in one piece: the mark follows it.
  std::error_code ec;
  if (work.journal->Write(mark, ec)) work.journal->Sync(ec);
}

// One CommitAll(): the stages in order, with what each file went through.
class GroupCommit {
 public:
  using Outcome = Commit::Outcome;

  // `files` stand in group order; group_of[i] is the group of files[i],
  // sources[g] what group g was made from. With `last`, interrupts wait
  // until the program ends once the folders are locked
  // (storage/interrupts.h).
  GroupCommit(const std::vector<FinishedFile>& files,
              const std::vector<std::size_t>& group_of,
              const std::vector<std::vector<Commit::Source>>& sources,
              const fs::path& current, bool last, Env& env)
      : files_(files),
        sources_(sources),
        outcomes_(sources.size()),
        last_(last),
        env_(env),
        state_(files.size()) {
    std::map<std::string, FolderWork*> by_name;
    std::vector<std::size_t> group_size(sources.size(), 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path folder = FolderOf(files[i].target);
      FolderWork*& work = by_name[PathKey(current, folder)];
      if (work == nullptr) {
        owned_.push_back(std::make_unique<FolderWork>());
        work = owned_.back().get();
        work->folder = folder;
      }
      state_[i].folder = work;
      state_[i].group = group_of[i];
      state_[i].index_in_group = group_size[group_of[i]]++;
    }
  }

  // Commits every group it can; returns an Outcome per group.
  std::vector<Outcome> Run() {
    if (files_.empty()) return outcomes_;
    // An interrupt while waiting for a lock ends the run at once.
    OpenFolders();
    LockFolders();
    InterruptsHeld held;
    if (last_) HoldInterruptsUntilExit();
    if (held.Pending()) {
      // The interrupt takes effect as soon as it is let through: nothing of
      // this commit may happen before.
      for (Outcome& outcome : outcomes_) {
        outcome = {false, 0, std::make_error_code(std::errc::interrupted)};
      }
      CleanUp();
      return outcomes_;
    }
    RepairFolders();
    LeaveOutChangedSources();
    WriteJournals();
    ReplaceGroups();
    SyncFolders(held);
    CleanUp();
    return outcomes_;
  }

 private:
  enum class Aside { kNone, kLinked, kRenamed };
  struct FileState {
    FolderWork* folder = nullptr;
    std::size_t group = 0;
    std::size_t index_in_group = 0;
    JournalEntry entry;
    Aside aside = Aside::kNone;
    bool moved_in = false;
  };

  bool GroupGoesOn(std::size_t i) const {
    return outcomes_[state_[i].group].committed;
  }
  void FailFile(std::size_t i, const std::error_code& ec,
                JournalProblem journal = JournalProblem::kNone) {
    Outcome& outcome = outcomes_[state_[i].group];
    if (outcome.committed) {
      outcome = {false, state_[i].index_in_group, ec, false, journal};
    }
  }
  void FailFolder(FolderWork& work) {
    work.usable = false;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (state_[i].folder == &work) {
        FailFile(i, work.ec, work.journal_problem);
      }
    }
  }
  fs::path AsidePath(std::size_t i) const {
    return InFolder(FolderOf(files_[i].target), state_[i].entry.aside);
  }

  // Opens each folder, and makes one of the folders that are one however
  // they were named; then puts them in one order for every run (by
  // identity), so that runs never wait for each other in a circle.
  void OpenFolders() {
    std::map<FileIdentity, FolderWork*> by_identity;
    for (const std::unique_ptr<FolderWork>& work : owned_) {
      if (!env_.OpenFolder(work->folder, work->lock, work->ec)) {
        FailFolder(*work);
        continue;
      }
      const FileIdentity identity = work->lock->identity();
      FolderWork* same = identity.known() ? by_identity[identity] : nullptr;
      if (same != nullptr) {
        for (FileState& state : state_) {
          if (state.folder == work.get()) state.folder = same;
        }
        continue;
      }
      if (identity.known()) by_identity[identity] = work.get();
      folders_.push_back(work.get());
    }
    std::stable_sort(folders_.begin(), folders_.end(),
                     [](const FolderWork* a, const FolderWork* b) {
                       return a->lock->identity() < b->lock->identity();
                     });
  }

  void LockFolders() {
    for (FolderWork* work : folders_) {
      if (!work->lock->Lock(false, work->ec)) FailFolder(*work);
    }
  }

  // Repairs what a killed run left in each folder.
  void RepairFolders() {
    for (FolderWork* work : folders_) {
      if (work->usable && !RepairFolder(env_, *work)) FailFolder(*work);
    }
  }

  // Leaves out each group a source of which another run has changed since
  // it was read. The folders are locked: no run of these programs can
  // change one of their files again until this commit ends.
  void LeaveOutChangedSources() {
    for (std::size_t g = 0; g < sources_.size(); ++g) {
      for (const Commit::Source& source : sources_[g]) {
        std::unique_ptr<File> file;
        std::error_code ec;
        FileFacts now;
        if (env_.OpenForReading(source.path, file, ec, &now) ==
                OpenResult::kOk &&
            SameVersion(now, source.facts)) {
          continue;
        }
        if (outcomes_[g].committed) outcomes_[g] = {false, 0, {}, true};
        break;
      }
    }
  }

  // The journal of each folder lists the renames of its groups still going.
  void WriteJournals() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      JournalEntry& e = state_[i].entry;
      e.kind = EntryKind::kReplace;
      e.group = static_cast<std::uint32_t>(state_[i].group);
      e.target = NameBytes(files_[i].target);
      e.temporary = NameBytes(files_[i].temporary);
      e.flag = Exists(env_, files_[i].target);
      if (e.flag) {
        e.aside = NameBytes(UniqueNameBeside(files_[i].target, kAsideSuffix));
        e.old_identity = env_.IdentityAt(files_[i].target);
      }
      e.new_identity = env_.IdentityAt(files_[i].temporary);
    }
    for (FolderWork* work : folders_) {
      if (!work->usable) continue;
      std::vector<JournalEntry> listed;
      for (std::size_t i = 0; i < files_.size(); ++i) {
        if (state_[i].folder == work && GroupGoesOn(i)) {
          listed.push_back(state_[i].entry);
        }
      }
      if (!listed.empty() && !WriteJournal(env_, *work, listed)) {
        FailFolder(*work);
      }
    }
  }

  // Group by group: old files aside, new ones in; on a failure, back.
  void ReplaceGroups() {
    for (std::size_t start = 0; start < files_.size();) {
      std::size_t end = start;
      while (end < files_.size() && state_[end].group == state_[start].group) {
        ++end;
      }
      bool touched = false;
      for (std::size_t i = start; i < end && GroupGoesOn(i); ++i) {
        touched = true;
        ReplaceFile(i);
      }
      if (touched && !GroupGoesOn(start)) RollBack(state_[start].group);
      start = end;
    }
  }

  void ReplaceFile(std::size_t i) {
    const FinishedFile& file = files_[i];
    FileState& state = state_[i];
    std::error_code ec;
    if (state.entry.flag) {
      // A second name keeps the target in place for readers meanwhile;
      // where the file system has none, the target is renamed aside.
      if (env_.HardLink(file.target, AsidePath(i), ec)) {
        state.aside = Aside::kLinked;
      } else if (env_.Rename(file.target, AsidePath(i), ec)) {
        state.aside = Aside::kRenamed;
      } else {
        FailFile(i, ec);
        return;
      }
    }
    if (!env_.Rename(file.temporary, file.target, ec)) {
      FailFile(i, ec);
      return;
    }
    state.moved_in = true;
  }

  // Puts a group's old files back. A step that fails here leaves the
  // journal, and the next run that commits in the folder finishes it.
  void RollBack(std::size_t group) {
    for (FolderWork* work : folders_) {
      MarkRollback(*work, static_cast<std::uint32_t>(group));
      work->rolled_back = true;
    }
    std::error_code ec;
    for (std::size_t i = files_.size(); i-- > 0;) {
      FileState& state = state_[i];
      if (state.group != group) continue;
      const fs::path& target = files_[i].target;
      bool back = true;
      if (state.moved_in) {
        back = state.entry.flag ? env_.Rename(AsidePath(i), target, ec)
                                : env_.Remove(target, ec);
      } else if (state.aside == Aside::kLinked) {
        back = env_.Remove(AsidePath(i), ec);
      } else if (state.aside == Aside::kRenamed) {
        back = env_.Rename(AsidePath(i), target, ec);
      }
      if (!back) state.folder->rollback_unfinished = true;
      state.aside = Aside::kNone;
      state.moved_in = false;
    }
  }

  void RollBackFolder(FolderWork& work) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (state_[i].folder != &work || !GroupGoesOn(i)) continue;
      FailFile(i, work.ec);
      RollBack(state_[i].group);
    }
  }

  // The new names on the disk. An interrupt that came meanwhile rolls every
  // group back, so that the run ends with the files as they were.
  void SyncFolders(const InterruptsHeld& held) {
    for (FolderWork* work : folders_) {
      if (work->usable && !work->lock->Sync(work->ec)) {
        RollBackFolder(*work);
      }
    }
    if (!held.Pending()) return;
    for (FolderWork* work : folders_) {
      if (!work->usable) continue;
      work->ec = std::make_error_code(std::errc::interrupted);
      RollBackFolder(*work);
    }
  }

  // The old files, temporaries left over and journals go.
  void CleanUp() {
    std::error_code ec;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (state_[i].aside != Aside::kNone && GroupGoesOn(i)) {
        env_.Remove(AsidePath(i), ec);
      }
      if (!state_[i].moved_in) env_.Remove(files_[i].temporary, ec);
    }
    for (FolderWork* work : folders_) {
      if (work->journal == nullptr) continue;
      // What a rollback put back goes on the disk before the journal goes.
      if (work->rolled_back) work->lock->Sync(ec);
      // An old file that could not be put back keeps its second name, which
      // only the journal tells from a dead run's leftover: the journal stays
      // until the next run that commits in the folder, or reads from it,
      // finishes the rollback.
      if (work->rollback_unfinished) {
        work->journal.reset();
        continue;
      }
      RemoveJournal(env_, *work);
    }
  }

  const std::vector<FinishedFile>& files_;
  const std::vector<std::vector<Commit::Source>>& sources_;
  std::vector<Outcome> outcomes_;
  bool last_;
  Env& env_;
  std::vector<std::unique_ptr<FolderWork>> owned_;
  std::vector<FolderWork*> folders_;  // one each, in locking order
  std::vector<FileState> state_;
};

}  // namespace

Commit::Commit(Env& env) : env_(env) {
  std::error_code ec;
  current_ = fs::current_path(ec);
}

Commit::~Commit() { Abandon(pending_); }

void Commit::Abandon(std::vector<Pending>& pending) {
  std::error_code ec;
  for (const Pending& p : pending) {
    env_.Remove(p.file.temporary, ec);
    ForgetTemporary(p.file.temporary);
  }
  pending.clear();
}

std::size_t Commit::Add(std::vector<FinishedFile> group,
                        std::vector<Source> sources) {
  const std::size_t number = sources_.size();
  for (FinishedFile& file : group) {
    std::string key = PathKey(current_, file.target);
    pending_.push_back({std::move(file), number, std::move(key)});
  }
  sources_.push_back(std::move(sources));
  return number;
}

bool Commit::Replaces(const fs::path& target) const {
  const std::string key = PathKey(current_, target);
  return std::any_of(pending_.begin(), pending_.end(),
                     [&](const Pending& p) { return p.key == key; });
}

std::vector<Commit::Outcome> Commit::CommitAll(bool last) {
  std::vector<Pending> pending = std::move(pending_);
  pending_.clear();
  const std::vector<std::vector<Source>> sources = std::move(sources_);
  sources_.clear();
  std::vector<FinishedFile> files;
  std::vector<std::size_t> group_of;
  for (const Pending& p : pending) {
    files.push_back(p.file);
    group_of.push_back(p.group);
  }
  std::vector<Outcome> outcomes;
  try {
    outcomes =
        GroupCommit(files, group_of, sources, current_, last, env_).Run();
  } catch (...) {
    // Should the run stop half-way (out of memory, or a test's simulated
    // kill), the temporaries are no longer the run's.
    Abandon(pending);
    throw;
  }
  for (const Pending& p : pending) ForgetTemporary(p.file.temporary);
  pending.clear();
  return outcomes;
}

namespace {

// Writes a missing target whole: a temporary, renamed in. Under the
// folder's lock the name stays free meanwhile, and a kill leaves the target
// missing or complete, with nothing for a journal to do.
AppendResult CreateWhole(Env& env, FolderWork& work, const fs::path& target,
                         std::span<const std::uint8_t> bytes,
                         const InterruptsHeld& held, std::uint32_t limit) {
  AppendResult result;
  std::error_code& ec = result.ec;
  // The temporary goes with `output` unless it was renamed in.
  OutputFile output(env);
  if (output.BeginUnderLock(target, ec, limit) != OutputProblem::kNone) {
    result.outcome = AppendOutcome::kCannotOpen;
    return result;
  }
  output.Write(bytes);
  bool written = output.Finish(ec);
  if (written && held.Pending()) {
    ec = std::make_error_code(std::errc::interrupted);
    written = false;
  }
  const bool renamed = written && env.Rename(output.temporary(), target, ec);
  written = renamed && work.lock->Sync(ec);
  if (!written) {
    std::error_code ignored;
    if (renamed) env.Remove(target, ignored);
    result.outcome = AppendOutcome::kWriteFailed;
  }
  return result;
}

}  // namespace

AppendResult AppendInPlace(Env& env, const fs::path& target,
                           std::span<const std::uint8_t> bytes, bool last,
                           std::uint32_t limit) {
  AppendResult result;
  std::error_code& ec = result.ec;
  const auto fail = [&](AppendOutcome outcome) {
    result.outcome = outcome;
    return result;
  };
  FolderWork work;
  work.folder = FolderOf(target);
  // An interrupt while waiting for the lock ends the run at once.
  work.lock = Acquire(env, work.folder, false, work.ec);
  if (work.lock == nullptr) {
    ec = work.ec;
    return fail(AppendOutcome::kCannotOpen);
  }
  InterruptsHeld held;
  if (last) HoldInterruptsUntilExit();
  if (held.Pending()) {
    ec = std::make_error_code(std::errc::interrupted);
    return fail(AppendOutcome::kWriteFailed);
  }
  // A killed run's journal is acted on, whoever left it; of leftovers only
  // what an append may leave is looked for, its temporary, without going
  // through the folder's names.
  work.journal_problem = RecoverFolder(env, work.folder, *work.lock, work.ec);
  if (work.journal_problem != JournalProblem::kNone) {
    ec = work.ec;
    result.journal = work.journal_problem;
    return fail(AppendOutcome::kCannotOpen);
  }
  RemoveLeftover(env, LockedNameBeside(target));

  std::unique_ptr<File> file;
  FileFacts facts;
  switch (env.OpenForUpdate(target, file, ec, &facts)) {
    case OpenResult::kOk:
      break;
    case OpenResult::kMissing:
      return CreateWhole(env, work, target, bytes, held, limit);
    case OpenResult::kNotRegular:
      ec = std::make_error_code(std::errc::invalid_argument);
      return fail(AppendOutcome::kCannotOpen);
    case OpenResult::kDenied:
    case OpenResult::kFailed:
      return fail(AppendOutcome::kCannotOpen);
  }
  // A file with another name could be anyone's: appending to it would
  // write through that name too.
  if (facts.links != 1) {
    ec = std::make_error_code(std::errc::too_many_links);
    return fail(AppendOutcome::kCannotOpen);
  }
  if (!file->DropSetIdBits(ec)) return fail(AppendOutcome::kCannotOpen);
  JournalEntry entry;
  entry.kind = EntryKind::kAppend;
  entry.target = NameBytes(target);
  entry.old_length = facts.size;
  entry.old_identity = facts.identity;
  if (!WriteJournal(env, work, {entry})) {
    ec = work.ec;
    return fail(AppendOutcome::kWriteFailed);
  }

  bool written = file->Seek(entry.old_length, ec) && file->Write(bytes, ec) &&
                 file->Sync(ec);
  if (written && held.Pending()) {
    // An interrupt came meanwhile: the run ends with the file as it was.
    ec = std::make_error_code(std::errc::interrupted);
    written = false;
  }
  if (written) {
    // Once the journal is gone for good, the bytes stay.
    written = RemoveJournal(env, work) && work.lock->Sync(ec);
    if (written) return result;
  }
  std::error_code ignored;
  file->Truncate(entry.old_length, ignored);
  file->Sync(ignored);
  RemoveJournal(env, work);
  work.lock->Sync(ignored);
  return fail(AppendOutcome::kWriteFailed);
}

std::unique_ptr<Folder> LockToRead(Env& env, const fs::path& folder) {
  const fs::path journal = folder / kJournalName;
  std::error_code ec;
  // A journal met under the shared lock is a killed run's: no commit runs
  // meanwhile. It is repaired under the exclusive lock, which this one may
  // not hold at the same time (a process's two locks of a folder exclude
  // each other too); a run killed in the instant between is met in the
  // next round.
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<Folder> lock = Acquire(env, folder, true, ec);
    if (lock == nullptr) return nullptr;
    if (!Exists(env, journal)) return lock;
    lock.reset();
    std::unique_ptr<Folder> repair = Acquire(env, folder, false, ec);
    if (repair == nullptr ||
        RecoverFolder(env, folder, *repair, ec) != JournalProblem::kNone) {
      break;  // read as it stands
    }
  }
  return Acquire(env, folder, true, ec);
}

ReadResult ReadCommitted(Env& env, const fs::path& path,
                         std::vector<std::uint8_t>& bytes, FileFacts* facts,
                         std::error_code* error) {
  // One file alone needs no lock against a run that commits meanwhile (a
  // rename puts it in place whole): where no journal is, it is read at
  // once, which spares a run of many small files most of its system calls.
  if (!Exists(env, FolderOf(path) / kJournalName)) {
    return ReadFile(env, path, bytes, facts, error);
  }
  const std::unique_ptr<Folder> lock = LockToRead(env, FolderOf(path));
  return ReadFile(env, path, bytes, facts, error);
}

}  // namespace storage
