/*
 * Keeps the one State that the interrupt handlers read, and changes its record of temporaries only
 * while an InterruptsHeld lives, so a handler never runs in the middle of a change. A name enters
 * the record in the same hold in which its file is created. It leaves the record when it is
 * forgotten. HoldInterruptsUntilExit() takes a hold that it never gives back.
 */
#include "storage/interrupts.h"

#include <algorithm>
#include <new>

#include "storage/interrupts_platform.h"

namespace storage {

namespace platform = interrupts_platform;

namespace interrupts_platform {

State& TheState() {
  static State state;
  return state;
}

}  // namespace interrupts_platform

void InstallInterruptHandlers(int stream, const char* message) {
  platform::State& state = platform::TheState();
  // Set before the handlers are installed, so even the first interrupt prints this message to this
  // stream.
  state.stream = stream;
  state.message = message;
  platform::InstallHandlers();
}

bool RegisterWhileCreating(const std::filesystem::path& path,
                           const std::function<bool()>& create) {
  const InterruptsHeld held;
  std::vector<platform::NativeName>& temporaries =
      platform::TheState().temporaries;
  // Pushed before create() runs, so the file never exists without being recorded; the hold keeps
  // any interrupt back until create() returns.
  temporaries.push_back(platform::NameOf(path));
  if (create()) return true;
  // create() may not touch the record, so the name of the failed file is still the last entry.
  temporaries.pop_back();
  return false;
}

void ForgetTemporary(const std::filesystem::path& path) noexcept {
  // Called from destructors, also while an exception for want of memory
  // unwinds, so it must not throw: a name that cannot be made stays in the
  // record, its file already removed.
  platform::NativeName name;
  try {
    name = platform::NameOf(path);
  } catch (const std::bad_alloc&) {
    return;
  }
  const InterruptsHeld held;
  std::vector<platform::NativeName>& temporaries =
      platform::TheState().temporaries;
  // Searches from the end and erases only the latest matching entry; std::next(found).base() is
  // the forward iterator of that same element. A name that is not recorded changes nothing.
  const auto found = std::find(temporaries.rbegin(), temporaries.rend(), name);
  if (found != temporaries.rend()) temporaries.erase(std::next(found).base());
}

namespace {
// How many StepsOfALongerRun live.
int steps_of_a_longer_run = 0;
}  // namespace

StepsOfALongerRun::StepsOfALongerRun() { ++steps_of_a_longer_run; }
StepsOfALongerRun::~StepsOfALongerRun() { --steps_of_a_longer_run; }

void HoldInterruptsUntilExit() {
  if (steps_of_a_longer_run > 0) return;
  // No Release matches this Hold, and until_exit makes every later Release keep interrupts held.
  platform::Hold();
  platform::TheState().until_exit = true;
}

std::vector<std::filesystem::path> OwnTemporaryNames() {
  std::vector<std::filesystem::path> names;
  for (const platform::NativeName& temporary :
       platform::TheState().temporaries) {
    names.push_back(std::filesystem::path(temporary).filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

InterruptsHeld::InterruptsHeld() { platform::Hold(); }

InterruptsHeld::~InterruptsHeld() { platform::Release(); }

bool InterruptsHeld::Pending() const { return platform::Pending(); }

}  // namespace storage
