// Interrupts. SIGINT, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and closing the
// console on Windows) remove the run's temporaries and end the program with
// a message and status 1, so the outputs stay as they were; SIGXFSZ is
// ignored, so that a file-size limit shows as a failed write instead of
// killing the program. Commits hold interrupts off until they are done, so
// that no group of outputs is left half renamed.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace storage {

// Installs the handlers for the whole process. On an interrupt `message`
// goes to standard output (stream 1) or standard error (stream 2).
void InstallInterruptHandlers(int stream, const char* message);

// The run's temporaries, which an interrupt removes: registered when they
// are created, forgotten when they are renamed over their targets or
// removed. A temporary that carries this process's id but is not among them
// was left by an earlier process of the same id. The record changes only
// while interrupts are held off.
void ForgetTemporary(const std::filesystem::path& path) noexcept;
// Registers `path` and calls create(), which makes the file, as one step
// for an interrupt: an interrupt that comes meanwhile waits for it, so the
// temporary is never made after the interrupt removed the run's
// temporaries. Where create() fails (returns false), `path` is not
// registered. create() must not register or forget temporaries itself.
bool RegisterWhileCreating(const std::filesystem::path& path,
                           const std::function<bool()>& create);
// The names (without their folders) of the temporaries this process made
// and still has, sorted, so that a folder's entries are looked up among
// them at once.
std::vector<std::filesystem::path> OwnTemporaryNames();

// Holds interrupts off until the program ends: a program calls it before
// its last commit, which rolls back for an interrupt that came before its
// end, so that an interrupt either leaves the files as they were (status 1)
// or comes too late to change the outcome (the run ends as it would have).
void HoldInterruptsUntilExit();

// While one lives, HoldInterruptsUntilExit() does nothing: for a program
// that runs other programs' steps one after another in its own process
// (tesk), where a step's last commit is not the program's, so that an
// interrupt between steps still ends it at once.
class StepsOfALongerRun {
 public:
  StepsOfALongerRun();
  StepsOfALongerRun(const StepsOfALongerRun&) = delete;
  StepsOfALongerRun& operator=(const StepsOfALongerRun&) = delete;
  ~StepsOfALongerRun();
};

// While one lives, an interrupt waits; it takes effect when the last one
// goes away.
class InterruptsHeld {
 public:
  InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
  ~InterruptsHeld();
  // True when an interrupt arrived and waits.
  bool Pending() const;
};

}  // namespace storage
