// Committing a run's outputs, so that every output ends either as it was or
// complete, also when runs share a folder or one is killed.
//
// Finished temporaries (storage/output_file.h), each already on the disk,
// are handed to a Commit in groups; a group replaces all its targets or
// none. CommitAll(), for each folder involved, in one fixed order:
//   1. takes the folder's lock, so that runs writing in one folder commit one
//      after the other;
//   2. repairs what a run killed during its commit left there (see the
//      journal below) and removes temporaries whose run no longer exists,
//      and those made under the lock (LockedNameBeside());
//      then leaves out each group made from a file that another run has
//      changed since (Commit::Source);
//   3. writes the journal, the list of every rename to come, and puts it
//      and the folder on the disk (fdatasync, then fsync of the folder);
//   4. group by group, gives each existing target a second name (a hard
//      link, or a rename aside) and renames the temporary over it; should a
//      step fail, the group's old files go back;
//   5. puts the folder on the disk, then removes the old files and the
//      journal.
// Interrupts wait while a commit runs (storage/interrupts.h).
//
// The journal is the file kJournalName in the folder, kept only while a
// commit runs or after one was killed. Binary, little-endian:
//   "TESKJRN1"       8 bytes
//   entry count      4 bytes
//   per entry:
//     kind           1 byte   1: a temporary replaces its target,
//                             2: bytes are appended to the target in place
//     group          4 bytes  entries of one group are replaced together
//     flag           1 byte   kind 1: the target existed (so it has an old
//                             file)
//     old length     8 bytes  kind 2: the target's length before
//     old file       16 bytes the identity (device, number) of the target
//                             before: kind 1's old file, kind 2's file
//     new file       16 bytes kind 1: the identity of the temporary
//     3 names        2 bytes of length, then the bytes: the target, the
//                             temporary and the old file's name, without
//                             the folder
//   checksum         8 bytes  FNV-1a over everything before it
// The next run that commits in the folder, or reads files of a group there
// (LockToRead()), finishes each group whose
// temporaries were all renamed in and rolls back every other group; appends
// are cut back to their old length. A repair moves or removes only the
// files the journal names by identity, so nothing planted at one of the
// names is touched. A journal that does not read back whole was never put
// on the disk, so no rename followed it; it is removed. A journal that is
// not this user's alone (another owner, a second name, writable by others)
// is never acted on.
//
// A group whose files lie in several folders has an entry in each folder's
// journal; after a kill each folder is repaired on its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "storage/env.h"
#include "storage/output_file.h"
#include "storage/read_file.h"

namespace storage {

inline constexpr const char* kJournalName = "tesk.journal";

// Why the journal in a folder could not be acted on, which keeps every run
// from committing there until it is dealt with.
enum class JournalProblem {
  kNone,
  kNotAFile,     // a folder, FIFO, device or socket stands at its name
  kLink,         // a symbolic link stands at its name
  kOtherOwner,   // another user's, left by a run of theirs
  kNotPrivate,   // it has a second name, or others may write it
  kUnreadable,   // it could not be opened or read (the system's reason)
  kNotRepaired,  // a killed run's, whose repair failed (the system's reason)
};

class Commit {
 public:
  explicit Commit(Env& env = Env::Default());
  Commit(const Commit&) = delete;
  Commit& operator=(const Commit&) = delete;
  // Removes the temporaries of groups never committed.
  ~Commit();

  // A file a group was made from, as it was read. Under the locks of the
  // commit, once no other run can commit there until it ends, the group
  // goes in only if the file at `path` is still that one, unchanged
  // (SameVersion()); else it is left out whole.
  struct Source {
    std::filesystem::path path;
    FileFacts facts;
  };

  // Adds a group of finished files, made from `sources`; returns its
  // number, from 0 in the order of adding.
  std::size_t Add(std::vector<FinishedFile> group,
                  std::vector<Source> sources = {});
  // True when a pending group replaces `target` (the same name, as written
  // or made absolute).
  bool Replaces(const std::filesystem::path& target) const;

  struct Outcome {
    bool committed = true;
    std::size_t file = 0;  // the group's file at fault, when not committed
    std::error_code ec;
    // Not committed, as one of its sources changed: no file of the group
    // was touched.
    bool source_changed = false;
    // Not committed, as the journal of the folder of the file at fault could
    // not be acted on (`ec` holds the system's reason, where there is one).
    JournalProblem journal = JournalProblem::kNone;
  };
  // Commits every group added since the last call, one Outcome per group in
  // the order of adding. Afterwards the Commit is empty. `last` says that
  // the program does nothing more that matters: once the folders are
  // locked, interrupts wait until it ends, so that one either rolls this
  // commit back or comes too late to change its outcome.
  std::vector<Outcome> CommitAll(bool last = false);

 private:
  struct Pending {
    FinishedFile file;
    std::size_t group;
    std::string key;  // the target, absolute and normal
  };
  // Removes the temporaries of groups never committed.
  void Abandon(std::vector<Pending>& pending);

  Env& env_;
  // The current folder, asked once: relative names are taken from it.
  std::filesystem::path current_;
  std::vector<Pending> pending_;
  // What each group was made from; one per group added.
  std::vector<std::vector<Source>> sources_;
};

enum class AppendOutcome {
  kDone,
  kCannotOpen,   // the target is no regular file, or its folder cannot be
                 // locked or repaired
  kWriteFailed,  // writing or syncing failed; the target is as it was
};

struct AppendResult {
  AppendOutcome outcome = AppendOutcome::kDone;
  std::error_code ec;
  // With kCannotOpen: the journal of the target's folder could not be acted
  // on.
  JournalProblem journal = JournalProblem::kNone;
};

// Appends `bytes` to `target` in place, under its folder's lock and with a
// journal entry, so that a failure or a kill leaves it as it was; a missing
// target is written whole, at LockedNameBeside(target), and renamed in. Of
// leftovers of killed runs it looks only for that temporary, not through
// the folder's names. A symbolic link at `target`, or a
// file with more than one name, is refused; set-id bits are taken away.
// `last` as for Commit::CommitAll(); a target written whole has no
// permission bit that `limit` lacks.
AppendResult AppendInPlace(Env& env, const std::filesystem::path& target,
                           std::span<const std::uint8_t> bytes,
                           bool last = false, std::uint32_t limit = 0777);

// Takes `folder`'s lock shared, to read files of one group together, once
// the folder holds no journal of a killed run: that journal is acted on
// first, so that no reader meets half of a group. The lock is held as long
// as the returned folder lives; nullptr when the folder cannot be locked,
// and reading then goes on without the lock, as it also does past a
// journal that may not be acted on.
// REQUIRES: the caller holds no lock of `folder`.
std::unique_ptr<Folder> LockToRead(Env& env,
                                   const std::filesystem::path& folder);

// Reads one file whole (as ReadFile() does) once its folder holds no
// journal of a killed run (as LockToRead() does, where a journal is), so
// that the file read is not one that the repair of such a run takes back.
// A commit running meanwhile may still replace it, whole, or put in a file
// that it takes back when it fails.
ReadResult ReadCommitted(Env& env, const std::filesystem::path& path,
                         std::vector<std::uint8_t>& bytes,
                         FileFacts* facts = nullptr,
                         std::error_code* error = nullptr);

}  // namespace storage
