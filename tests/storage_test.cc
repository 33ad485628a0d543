// Outputs: temporaries made for one run, commits of groups that replace all
// their targets or none, appends in place, and the repair of what a killed
// run left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/commit.h"
#include "storage/env.h"
#include "storage/interrupts.h"
#include "storage/output_file.h"
#include "storage/read_file.h"
#include "tests/fault_env.h"
#include "tests/test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::FaultPoint;
using testing_support::FaultPointName;
using testing_support::kFaultPoints;
using testing_support::NoCommitLeftovers;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

// The event of a journal's sync in the current folder.
const std::string kJournalSynced =
    "sync " + (fs::path(".") / storage::kJournalName).string();

// A finished temporary for `target` holding `bytes`.
storage::FinishedFile Finished(const fs::path& target, const Bytes& bytes,
                               storage::Env& env = storage::Env::Default()) {
  storage::OutputFile file(env);
  std::error_code ec;
  EXPECT_EQ(file.Begin(target, ec), storage::OutputProblem::kNone)
      << ec.message();
  file.Write(bytes);
  EXPECT_TRUE(file.Finish(ec)) << ec.message();
  return file.HandOver();
}

class CommitTest : public testing_support::TempDirTest {
 protected:
  // What the next run that commits in the folder does first.
  static void CommitSomethingElse() {
    storage::Commit commit;
    commit.Add({Finished("unrelated", {0x99})});
    ASSERT_TRUE(commit.CommitAll().front().committed);
    fs::remove("unrelated");
  }
};

// Three targets, two of them existing, replaced as one group, beside a
// second group. Where the system allows, `a` may be a symbolic link (to
// a.real) and `b` may be named with a backslash, an ordinary character
// there.
struct Scene {
  const Bytes old_a = {0xA0, 0xA1};
  const Bytes old_c = {0xC0};
  const Bytes new_a = {0x1A, 0x2A, 0x3A};
  const Bytes new_b = {0x1B};
  const Bytes new_c = {0x1C, 0x2C};
  const Bytes new_d = {0x1D};
  bool a_is_link = false;
  std::string b = "b";

  void Prepare() const {
    for (const auto& entry : fs::directory_iterator("."))
      fs::remove_all(entry.path());
    if (a_is_link) {
      WriteBytes("a.real", old_a);
      fs::create_symlink("a.real", "a");
    } else {
      WriteBytes("a", old_a);
    }
    WriteBytes("c", old_c);
  }
  // Which state the first group's files are in: "old", "new" or "mixed".
  std::string GroupState() const {
    const bool a_old = a_is_link ? fs::is_symlink("a") &&
                                       fs::read_symlink("a") == "a.real" &&
                                       ReadBytes("a.real") == old_a
                                 : ReadBytes("a") == old_a;
    const bool is_old = a_old && !fs::exists(b) && ReadBytes("c") == old_c;
    const bool is_new = !fs::is_symlink("a") && ReadBytes("a") == new_a &&
                        fs::exists(b) && ReadBytes(b) == new_b &&
                        ReadBytes("c") == new_c;
    return is_old ? "old" : is_new ? "new" : "mixed";
  }
};

// Commits the scene's two groups through `env`, their temporaries written
// through `files_env`.
std::vector<storage::Commit::Outcome> CommitScene(
    const Scene& scene, storage::Env& env,
    storage::Env& files_env = storage::Env::Default()) {
  storage::Commit commit(env);
  commit.Add({Finished("a", scene.new_a, files_env),
              Finished(scene.b, scene.new_b, files_env),
              Finished("c", scene.new_c, files_env)});
  commit.Add({Finished("d", scene.new_d, files_env)});
  return commit.CommitAll();
}

// The plain scene, and where the system allows, the scene with a link at a
// target and a name that holds a backslash.
std::vector<Scene> Scenes() {
  std::vector<Scene> scenes(1);
#if !defined(_WIN32)
  scenes.emplace_back().a_is_link = true;
  scenes.emplace_back().b = "b\\1";
#endif
  return scenes;
}

TEST_F(CommitTest, GroupReplacesAllItsTargetsOrNoneWhateverStepFails) {
  const Scene scene;
  int failures = 0;
  // Where no second name can be made, targets are renamed aside instead.
  for (bool links : {true, false}) {
    for (FaultPoint point : kFaultPoints) {
      for (int nth = 0;; ++nth) {
        SCOPED_TRACE(testing::Message()
                     << FaultPointName(point) << " " << nth << " " << links);
        scene.Prepare();
        testing_support::FaultEnv faults;
        if (!links) faults.FailAlways(FaultPoint::kLink);
        faults.FailAt(point, nth);
        const std::vector<storage::Commit::Outcome> outcomes =
            CommitScene(scene, faults);
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(scene.GroupState(), outcomes[0].committed ? "new" : "old");
        EXPECT_EQ(fs::exists("d"), outcomes[1].committed);
        EXPECT_TRUE(NoCommitLeftovers("."));
        if (outcomes[0].committed && outcomes[1].committed) break;
        EXPECT_TRUE(outcomes[0].ec || outcomes[1].ec);
        ++failures;
        ASSERT_LT(nth, 50);
      }
    }
  }
  std::cout << "[          ] " << failures
            << " failed steps, each left the group whole\n";
  EXPECT_GE(failures, 16);
}

TEST_F(CommitTest, EachFileIsOnTheDiskBeforeItsRenameAndTheFolderAfter) {
  // What the file system was asked, in order: every temporary is synced
  // before it is renamed over its target; the journal, and the folder that
  // holds its name, before the first rename; the folder again after the
  // last, so that no rename can be lost after the commit ended.
  const Scene scene;
  scene.Prepare();
  testing_support::FaultEnv env;
  for (const storage::Commit::Outcome& outcome : CommitScene(scene, env, env)) {
    ASSERT_TRUE(outcome.committed) << outcome.ec.message();
  }
  const std::vector<std::string>& events = env.events();
  const auto at = [&](const std::string& event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
  };
  const std::ptrdiff_t journal_synced = at(kJournalSynced);
  ASSERT_LT(journal_synced, std::ssize(events)) << kJournalSynced;
  std::ptrdiff_t first_rename = std::ssize(events);
  std::ptrdiff_t last_rename = -1;
  int renamed_in = 0;
  for (std::ptrdiff_t i = 0; i < std::ssize(events); ++i) {
    if (!events[i].starts_with("rename ")) continue;
    first_rename = std::min(first_rename, i);
    last_rename = i;
    const std::string from = events[i].substr(7, events[i].find(' ', 7) - 7);
    if (!from.ends_with(storage::kTempSuffix)) continue;
    ++renamed_in;
    EXPECT_LT(at("sync " + from), i) << events[i];
  }
  EXPECT_EQ(renamed_in, 4);
  const auto folder_synced = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    return std::find(events.begin() + from, events.begin() + to,
                     "sync folder .") != events.begin() + to;
  };
  EXPECT_TRUE(folder_synced(journal_synced, first_rename));
  EXPECT_TRUE(folder_synced(last_rename, std::ssize(events)));
}

TEST_F(CommitTest, AnAppendIsOnTheDiskBeforeItsJournalGoes) {
  WriteBytes("target", {'P'});
  testing_support::FaultEnv env;
  ASSERT_EQ(storage::AppendInPlace(env, "target", Bytes{1, 2}).outcome,
            storage::AppendOutcome::kDone);
  EXPECT_EQ(env.events(),
            (std::vector<std::string>{kJournalSynced, "sync folder .",
                                      "sync target", "sync folder ."}));
  EXPECT_EQ(ReadBytes("target"), (Bytes{'P', 1, 2}));
}

TEST_F(CommitTest, KillAtAnyStepIsRepairedByTheNextCommitOrReader) {
  int kills = 0, left_old = 0, left_new = 0;
  for (const Scene& scene : Scenes()) {
    for (bool links : {true, false}) {
      for (FaultPoint point : kFaultPoints) {
        for (int nth = 0;; ++nth) {
          SCOPED_TRACE(testing::Message()
                       << FaultPointName(point) << " " << nth << " " << links
                       << " " << scene.a_is_link << " " << scene.b);
          scene.Prepare();
          testing_support::FaultEnv faults;
          if (!links) faults.FailAlways(FaultPoint::kLink);
          faults.CrashAt(point, nth);
          bool crashed = false;
          try {
            CommitScene(scene, faults);
          } catch (const testing_support::SimulatedCrash&) {
            crashed = true;
          }
          if (!crashed) break;
          // Every other kill is repaired by a run that only reads in the
          // folder; it leaves temporaries to the next commit.
          const bool by_reader = ++kills % 2 == 0;
          if (by_reader) {
            EXPECT_NE(storage::LockToRead(storage::Env::Default(), "."),
                      nullptr);
            EXPECT_FALSE(fs::exists(storage::kJournalName));
          } else {
            CommitSomethingElse();
          }
          const std::string state = scene.GroupState();
          EXPECT_NE(state, "mixed");
          (state == "old" ? left_old : left_new) += 1;
          if (by_reader) {
            CommitSomethingElse();
            EXPECT_EQ(scene.GroupState(), state);
          }
          EXPECT_TRUE(NoCommitLeftovers("."));
          ASSERT_LT(nth, 50);
        }
      }
    }
  }
  std::cout << "[          ] " << kills << " kills: " << left_old
            << " repaired to the old files, " << left_new
            << " to the new ones\n";
  EXPECT_GT(left_old, 0);
  EXPECT_GT(left_new, 0);
}

TEST_F(CommitTest, KillDuringARollbackIsFinishedBackwards) {
  const Scene scene;
  // The last sync fails once every file went in, so both groups roll back;
  // the kill comes at each of the rollback's renames.
  int kills = 0;
  for (int nth = 4;; ++nth) {
    SCOPED_TRACE(nth);
    scene.Prepare();
    testing_support::FaultEnv faults;
    // Syncs: the journal (0) and its folder (1), the folder after the
    // renames (2).
    faults.FailAt(FaultPoint::kSync, 2);
    faults.CrashAt(FaultPoint::kRename, nth);
    try {
      const std::vector<storage::Commit::Outcome> outcomes =
          CommitScene(scene, faults);
      EXPECT_FALSE(outcomes[0].committed);
      EXPECT_EQ(scene.GroupState(), "old");
      break;
    } catch (const testing_support::SimulatedCrash&) {
      ++kills;
    }
    CommitSomethingElse();
    EXPECT_EQ(scene.GroupState(), "old");
    // The second group's rollback had not begun: it is whole, and new.
    EXPECT_EQ(ReadBytes("d"), scene.new_d);
    EXPECT_TRUE(NoCommitLeftovers("."));
  }
  EXPECT_EQ(kills, 2);
}

TEST_F(CommitTest, RollbackThatCannotFinishLeavesItsJournalForTheNextRun) {
  // The group's second file fails to go in, and every rename after it
  // fails too, so the first file's old one cannot be put back: it keeps
  // only its second name. The journal stays, and the next run that commits
  // in the folder, or reads from it, puts the old file back.
  const Scene scene;
  for (const bool by_reader : {false, true}) {
    SCOPED_TRACE(by_reader ? "reader" : "commit");
    scene.Prepare();
    testing_support::FaultEnv faults;
    faults.FailFrom(FaultPoint::kRename, 1);
    const std::vector<storage::Commit::Outcome> outcomes =
        CommitScene(scene, faults);
    EXPECT_FALSE(outcomes[0].committed);
    EXPECT_FALSE(outcomes[1].committed);
    EXPECT_EQ(scene.GroupState(), "mixed");
    EXPECT_TRUE(fs::exists(storage::kJournalName));
    if (by_reader) {
      EXPECT_NE(storage::LockToRead(storage::Env::Default(), "."), nullptr);
    } else {
      CommitSomethingElse();
    }
    EXPECT_EQ(scene.GroupState(), "old");
    EXPECT_FALSE(fs::exists("d"));
    EXPECT_TRUE(NoCommitLeftovers("."));
  }
}

TEST_F(CommitTest, AppendFailureOrKillLeavesTheFileAsItWasOrComplete) {
  const Bytes kOld = {'P', 'A', 'T', 'C', 'H'};
  const Bytes kAdded(300, 0x42);
  const auto append = [&](storage::Env& env) {
    return storage::AppendInPlace(env, "target", kAdded);
  };
  Bytes complete = kOld;
  complete.insert(complete.end(), kAdded.begin(), kAdded.end());
  int runs = 0;
  for (bool existing : {true, false}) {
    const Bytes before = existing ? kOld : Bytes{};
    const Bytes after = existing ? complete : kAdded;
    for (FaultPoint point : kFaultPoints) {
      for (int nth = 0;; ++nth) {
        bool reached = false;
        for (bool crash : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << existing << " " << FaultPointName(point) << " " << nth
                       << (crash ? " kill" : " failure"));
          fs::remove("target");
          if (existing) WriteBytes("target", kOld);
          testing_support::FaultEnv faults;
          crash ? faults.CrashAt(point, nth) : faults.FailAt(point, nth);
          storage::AppendOutcome outcome = storage::AppendOutcome::kWriteFailed;
          try {
            outcome = append(faults).outcome;
          } catch (const testing_support::SimulatedCrash&) {
            CommitSomethingElse();
          }
          if (outcome == storage::AppendOutcome::kDone) {
            EXPECT_EQ(ReadBytes("target"), after);
            continue;
          }
          reached = true;
          ++runs;
          if (fs::exists("target")) {
            // After a kill the next run may find it complete, never partial.
            const Bytes now = ReadBytes("target");
            EXPECT_TRUE(now == before || (crash && now == after));
          } else {
            EXPECT_FALSE(existing);
          }
          EXPECT_TRUE(NoCommitLeftovers("."));
        }
        if (!reached) break;
        ASSERT_LT(nth, 20);
      }
    }
  }
  std::cout << "[          ] " << runs
            << " failed or killed appends, each left the file whole\n";
}

TEST_F(CommitTest, LeftoversOfRunsThatNoLongerExistGoThoseOfLiveRunsStay) {
  // No process has the first id; the second (init) always runs on POSIX.
  const std::string dead = "a.2147480000-0badcafe.tesk-tmp";
  const std::string dead_aside = "a.2147480000-0badcaff.tesk-old";
#if defined(_WIN32)
  const std::string live = "a.tesk-tmp";  // no process id that surely runs
#else
  const std::string live = "a.1-0badcafe.tesk-tmp";
#endif
  const std::string mine_lookalike = "notes.tesk-tmp";
  // This process's id, but no temporary it has: an earlier process of the
  // same id left it.
  const std::string same_id_earlier =
      "a." + std::to_string(storage::ProcessId()) + "-0badcafe.tesk-tmp";
  for (const std::string& name :
       {dead, dead_aside, live, mine_lookalike, same_id_earlier}) {
    WriteBytes(name, {1});
  }
  // Temporaries this run is writing stay, however many there are.
  std::vector<storage::OutputFile> writing(5);
  std::error_code ec;
  for (std::size_t i = 0; i < writing.size(); ++i) {
    ASSERT_EQ(writing[i].Begin("out" + std::to_string(i), ec),
              storage::OutputProblem::kNone);
  }
  EXPECT_EQ(storage::ProcessIdInName(dead, storage::kTempSuffix), 2147480000);
  EXPECT_EQ(storage::ProcessIdInName(mine_lookalike, storage::kTempSuffix), 0);
  CommitSomethingElse();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(dead_aside));
  EXPECT_FALSE(fs::exists(same_id_earlier));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(mine_lookalike));
  for (const storage::OutputFile& output : writing) {
    EXPECT_TRUE(fs::exists(output.temporary()));
  }
}

TEST_F(CommitTest, TemporariesAliveAreExactlyThoseAnInterruptRemoves) {
  // Each temporary that lives is in the record that an interrupt removes,
  // under a name of its own; each one dropped is gone from the folder and
  // the record.
  constexpr std::size_t kItems = 300;
  std::vector<std::optional<storage::OutputFile>> outputs(kItems);
  for (std::size_t item = 0; item < kItems; ++item) {
    std::error_code ec;
    storage::OutputFile& output = outputs[item].emplace();
    ASSERT_EQ(output.Begin("out" + std::to_string(item % 7), ec),
              storage::OutputProblem::kNone)
        << ec.message();
    if (item % 3 == 0) {
      outputs[item].reset();
    } else {
      EXPECT_TRUE(output.Finish(ec)) << ec.message();
    }
  }
  std::vector<fs::path> kept;
  for (const std::optional<storage::OutputFile>& output : outputs) {
    if (!output) continue;
    EXPECT_TRUE(fs::exists(output->temporary()));
    kept.push_back(output->temporary().filename());
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(storage::OwnTemporaryNames(), kept);
  outputs.clear();
  EXPECT_TRUE(storage::OwnTemporaryNames().empty());
  EXPECT_TRUE(NoCommitLeftovers("."));
}

TEST_F(CommitTest, EveryOldFileGoesAndOnlyTheNewFilesStay) {
  for (const std::size_t count : {1, 20}) {
    SCOPED_TRACE(count);
    for (const auto& entry : fs::directory_iterator("."))
      fs::remove_all(entry.path());
    const auto name = [](std::size_t k) {
      std::string n = "t";
      n += std::to_string(k);
      return n;
    };
    storage::Commit commit;
    for (std::size_t k = 0; k < count; ++k) {
      const std::string target = name(k);
      WriteBytes(target, {0xEE, static_cast<std::uint8_t>(k)});
      commit.Add({Finished(target, {0x11, static_cast<std::uint8_t>(k)})});
    }
    commit.Add({Finished("missing-before", {0x22})});
    for (const storage::Commit::Outcome& outcome : commit.CommitAll()) {
      EXPECT_TRUE(outcome.committed) << outcome.ec.message();
    }
    for (std::size_t k = 0; k < count; ++k) {
      EXPECT_EQ(ReadBytes(name(k)),
                Bytes({0x11, static_cast<std::uint8_t>(k)}));
    }
    EXPECT_TRUE(NoCommitLeftovers("."));
    EXPECT_EQ(
        std::distance(fs::directory_iterator("."), fs::directory_iterator()),
        static_cast<std::ptrdiff_t>(count + 1));
  }
}

TEST_F(CommitTest, TemporariesAreUniqueAndShortWhateverTheTarget) {
  const std::string long_name(200, 'n');
  storage::OutputFile first, second;
  std::error_code ec;
  ASSERT_EQ(first.Begin(long_name, ec), storage::OutputProblem::kNone)
      << ec.message();
  ASSERT_EQ(second.Begin(long_name, ec), storage::OutputProblem::kNone)
      << ec.message();
  EXPECT_NE(first.temporary(), second.temporary());
  EXPECT_LT(first.temporary().filename().string().size(), 70u);
  EXPECT_EQ(storage::ProcessIdInName(first.temporary().filename().string(),
                                     storage::kTempSuffix),
            storage::ProcessId());
}

TEST_F(CommitTest, WhatIsNotARegularFileIsNeverReplaced) {
  fs::create_directory("folder");
  storage::OutputFile file;
  std::error_code ec;
  EXPECT_EQ(file.Begin("folder", ec), storage::OutputProblem::kNotAFile);
#if !defined(_WIN32)
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  EXPECT_EQ(file.Begin("fifo", ec), storage::OutputProblem::kNotAFile);
  EXPECT_EQ(file.Begin("/dev/null", ec), storage::OutputProblem::kNotAFile);
  // Appending in place refuses them too, and a link at the target.
  EXPECT_EQ(
      storage::AppendInPlace(storage::Env::Default(), "fifo", Bytes{1}).outcome,
      storage::AppendOutcome::kCannotOpen);
  WriteBytes("real", {7});
  fs::create_symlink("real", "link");
  EXPECT_EQ(
      storage::AppendInPlace(storage::Env::Default(), "link", Bytes{1}).outcome,
      storage::AppendOutcome::kCannotOpen);
  EXPECT_EQ(ReadBytes("real"), Bytes{7});
#endif
  EXPECT_TRUE(NoCommitLeftovers("."));
}

#if !defined(_WIN32)
TEST_F(CommitTest, LinkAtTheTargetIsReplacedNotFollowed) {
  WriteBytes("real", {1, 2});
  fs::create_symlink("real", "target");
  fs::create_symlink("/dev/null", "thrown-away");
  storage::Commit commit;
  commit.Add({Finished("target", {3}), Finished("thrown-away", {4})});
  ASSERT_TRUE(commit.CommitAll().front().committed);
  EXPECT_FALSE(fs::is_symlink("target"));
  EXPECT_EQ(ReadBytes("target"), Bytes{3});
  EXPECT_EQ(ReadBytes("real"), (Bytes{1, 2}));
  EXPECT_FALSE(fs::is_symlink("thrown-away"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(CommitTest, PermissionBitsComeFromTheTargetFromTheStartNeverSetId) {
  WriteBytes("private", {1});
  fs::permissions("private", fs::perms(0600));
  WriteBytes("program", {1});
  fs::permissions("program", fs::perms(04755));
  if (testing_support::RunningAsRoot()) {
    ASSERT_EQ(chown("program", 65534, 65534), 0);  // another user's
  }
  // Bits that the umask takes from a new file are set all the same.
  WriteBytes("shared", {1});
  fs::permissions("shared", fs::perms(0666));
  const mode_t umask_before = umask(022);
  struct RestoreUmask {
    mode_t mask;
    ~RestoreUmask() { umask(mask); }
  } restore{umask_before};
  for (const char* name : {"private", "program", "shared"}) {
    SCOPED_TRACE(name);
    // Another user's bits are never taken over: the new file has the bits
    // the system gives one.
    const bool others =
        testing_support::RunningAsRoot() && std::string(name) == "program";
    const fs::perms expected =
        others ? fs::perms(storage::Env::Default().DefaultPermissions())
               : fs::status(name).permissions() & fs::perms::all;
    storage::OutputFile file;
    std::error_code ec;
    ASSERT_EQ(file.Begin(name, ec), storage::OutputProblem::kNone);
    // Before a byte is written, the temporary has the bits it keeps.
    EXPECT_EQ(fs::status(file.temporary()).permissions(), expected);
    file.Write(Bytes{2});
    ASSERT_TRUE(file.Finish(ec));
    storage::Commit commit;
    commit.Add({file.HandOver()});
    ASSERT_TRUE(commit.CommitAll().front().committed);
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(expected));
    EXPECT_EQ(st.st_uid, geteuid());
  }
}

// What a journal holds must come from this user alone: one of another
// owner, with a second name (which another user may have made), or that
// others may write, is never acted on.
TEST_F(CommitTest, JournalThatIsNotThisUsersAloneIsNotActedOn) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case kCases[] = {
      {"writable by others",
       [] { fs::permissions(storage::kJournalName, fs::perms(0666)); }},
      {"a second name",
       [] { fs::create_hard_link(storage::kJournalName, "other"); }},
      {"another owner",
       [] {
         if (testing_support::RunningAsRoot()) {
           ASSERT_EQ(chown(storage::kJournalName, 65534, 65534), 0);
         } else {
           fs::permissions(storage::kJournalName, fs::perms(0666));
         }
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator("."))
      fs::remove_all(entry.path());
    WriteBytes(storage::kJournalName, {1, 2, 3});
    fs::permissions(storage::kJournalName, fs::perms(0600));
    c.spoil();
    WriteBytes("a", {5});
    storage::Commit commit;
    commit.Add({Finished("a", {6})});
    const storage::Commit::Outcome outcome = commit.CommitAll().front();
    EXPECT_FALSE(outcome.committed);
    EXPECT_EQ(ReadBytes("a"), Bytes{5});
    EXPECT_EQ(ReadBytes(storage::kJournalName), (Bytes{1, 2, 3}));
  }
}

TEST_F(CommitTest, GroupWhoseSourceChangedIsLeftOutWhole) {
  // Each group was made from a source read before the commit; one source is
  // then replaced, one rewritten in place, one removed, one left alone.
  const char* kSources[] = {"replaced", "rewritten", "removed", "kept"};
  std::vector<storage::Commit::Source> read;
  for (const char* source : kSources) {
    WriteBytes(source, {1, 2});
    storage::FileFacts facts;
    Bytes bytes;
    ASSERT_EQ(storage::ReadFile(storage::Env::Default(), source, bytes, &facts),
              storage::ReadResult::kOk);
    read.push_back({source, facts});
  }
  storage::Commit commit;
  for (std::size_t g = 0; g < read.size(); ++g) {
    const std::string target = std::string("out-") + kSources[g];
    WriteBytes(target, {0});
    commit.Add({Finished(target, {9}), Finished(target + "-2", {9})},
               {read[g]});
  }
  WriteBytes("new", {3, 4});
  fs::rename("new", "replaced");
  // Past the coarsest tick of the file system's clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ofstream("rewritten", std::ios::binary | std::ios::in).put(7);
  fs::remove("removed");
  const std::vector<storage::Commit::Outcome> outcomes = commit.CommitAll();
  for (std::size_t g = 0; g < read.size(); ++g) {
    SCOPED_TRACE(kSources[g]);
    const bool kept = g + 1 == read.size();
    EXPECT_EQ(outcomes[g].committed, kept);
    EXPECT_EQ(outcomes[g].source_changed, !kept);
    const std::string target = std::string("out-") + kSources[g];
    EXPECT_EQ(ReadBytes(target), kept ? Bytes{9} : Bytes{0});
    EXPECT_EQ(fs::exists(target + "-2"), kept);
  }
  EXPECT_TRUE(NoCommitLeftovers("."));
}

TEST_F(CommitTest, FilePlantedAtATemporarysNameDoesNotMisleadTheRepair) {
  const Scene scene;
  scene.Prepare();
  // Killed after every rename, before the old files went: the repair
  // finishes the group. A file planted meanwhile where a temporary was
  // must not make it roll back (this one, being the test's own, then goes
  // with the killed run's leftovers; another user's would stay).
  testing_support::FaultEnv faults;
  faults.CrashAt(FaultPoint::kSync, 2);
  std::string temporary;
  {
    storage::Commit commit(faults);
    storage::FinishedFile a = Finished("a", scene.new_a);
    temporary = a.temporary.string();
    commit.Add({a, Finished("b", scene.new_b), Finished("c", scene.new_c)});
    commit.Add({Finished("d", scene.new_d)});
    EXPECT_THROW(commit.CommitAll(), testing_support::SimulatedCrash);
  }
  WriteBytes(temporary, {0x66});
  CommitSomethingElse();
  EXPECT_EQ(scene.GroupState(), "new");
}

#if !defined(_WIN32)
TEST_F(CommitTest, FolderNamedTwoWaysIsLockedOnce) {
  fs::create_directory_symlink(".", "same");
  storage::Commit commit;
  commit.Add({Finished("x", {1}), Finished("same/y", {2})});
  ASSERT_TRUE(commit.CommitAll().front().committed);
  EXPECT_EQ(ReadBytes("x"), Bytes{1});
  EXPECT_EQ(ReadBytes("y"), Bytes{2});
  EXPECT_TRUE(NoCommitLeftovers("."));
}
#endif
#endif

TEST_F(CommitTest, JournalThatDoesNotReadBackWholeIsDroppedUnacted) {
  // A journal that does not read back whole never led to a rename.
  WriteBytes(storage::kJournalName, {'T', 'E', 'S', 'K', 'J'});
  WriteBytes("a", {5});
  CommitSomethingElse();
  EXPECT_EQ(ReadBytes("a"), Bytes{5});
  EXPECT_TRUE(NoCommitLeftovers("."));
}

class ReadFileTest : public testing_support::TempDirTest {};

TEST_F(ReadFileTest, OnlyRegularFilesAreRead) {
  fs::create_directory("folder");
  Bytes bytes;
  EXPECT_EQ(storage::ReadFile(storage::Env::Default(), "missing", bytes),
            storage::ReadResult::kMissing);
  EXPECT_EQ(storage::ReadFile(storage::Env::Default(), "folder", bytes),
            storage::ReadResult::kNotRegular);
#if !defined(_WIN32)
  // A FIFO with no writer would block an ordinary open for ever.
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  EXPECT_EQ(storage::ReadFile(storage::Env::Default(), "fifo", bytes),
            storage::ReadResult::kNotRegular);
#endif
}

#if !defined(_WIN32)
// As the kernel does in sticky folders: a link is followed only if it is
// the user's, or belongs to the folder's owner.
TEST_F(ReadFileTest, LinkOfAnotherUserIsNotFollowed) {
  if (!testing_support::RunningAsRoot())
    GTEST_SKIP() << "needs a link of another user";
  WriteBytes("secret", {7});
  fs::create_symlink("secret", "mine");
  fs::create_symlink("secret", "theirs");
  ASSERT_EQ(lchown("theirs", 65534, 65534), 0);
  Bytes bytes;
  EXPECT_EQ(storage::ReadFile(storage::Env::Default(), "mine", bytes),
            storage::ReadResult::kOk);
  EXPECT_EQ(storage::ReadFile(storage::Env::Default(), "theirs", bytes),
            storage::ReadResult::kDenied);
  // In a folder of theirs, their link is followed.
  fs::create_directory("their-folder");
  fs::create_symlink("../secret", "their-folder/link");
  ASSERT_EQ(lchown("their-folder/link", 65534, 65534), 0);
  ASSERT_EQ(chown("their-folder", 65534, 65534), 0);
  EXPECT_EQ(
      storage::ReadFile(storage::Env::Default(), "their-folder/link", bytes),
      storage::ReadResult::kOk);
}
#endif

TEST_F(ReadFileTest, FileCutShortAfterOpeningIsAFailedRead) {
  const Bytes bytes(100, 0x5A);
  WriteBytes("data", bytes);
  testing_support::FaultEnv faults;
  testing_support::CutShortAfterOpen(faults, "data", 37);
  Bytes whole;
  EXPECT_EQ(storage::ReadFile(faults, "data", whole),
            storage::ReadResult::kReadError);
}

}  // namespace
