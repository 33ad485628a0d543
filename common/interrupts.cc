#include "common/interrupts.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/file_io.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace common {
namespace {

#if defined(_WIN32)
using NativeName = std::wstring;
NativeName NameOf(const std::filesystem::path& path) {
  return NativePath(path);
}
#else
using NativeName = std::string;
NativeName NameOf(const std::filesystem::path& path) { return path.string(); }
#endif

// What the handler needs. The record of temporaries changes only while
// interrupts are held off, so the handler never sees it half changed.
struct InterruptState {
  std::vector<NativeName> temporaries;
  int stream = 2;
  const char* message = "";
};

InterruptState& State() {
  static InterruptState state;
  return state;
}

// Whether interrupts are held off until the program ends.
bool until_exit = false;

#if defined(_WIN32)

// Held while interrupts wait. The console handler runs on a thread of its
// own and takes it before it acts, so it waits for a commit in progress and
// for a change to the record. A critical section may be entered again by
// the thread that holds it. It is made where it stays for the life of the
// process, as one must not be copied once it is made.
struct Section {
  Section() { InitializeCriticalSection(&value); }
  CRITICAL_SECTION value;
};

CRITICAL_SECTION& Guard() {
  static Section guard;
  return guard.value;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // Ends the process with the guard held, so the program goes no further.
  EnterCriticalSection(&Guard());
  InterruptState& state = State();
  for (const NativeName& name : state.temporaries) DeleteFileW(name.c_str());
  HANDLE out =
      GetStdHandle(state.stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD written = 0;
  WriteFile(out, state.message, static_cast<DWORD>(std::strlen(state.message)),
            &written, nullptr);
  ExitProcess(1);
}

void Hold() { EnterCriticalSection(&Guard()); }
void Release() {
  if (!until_exit) LeaveCriticalSection(&Guard());
}

#else

void OnSignal(int) {
  // Only calls that are safe in a signal handler: unlink, write, _exit.
  InterruptState& state = State();
  for (const NativeName& name : state.temporaries) ::unlink(name.c_str());
  const std::size_t length = std::strlen(state.message);
  if (::write(state.stream, state.message, length) < 0) {
    // Nothing more can be done about a message that cannot be written.
  }
  ::_exit(1);
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// How many holds there are, and the signal mask before the first, given
// back by the last release.
int held = 0;
sigset_t mask_before_hold;

void Hold() {
  if (held++ == 0) {
    const sigset_t set = InterruptSignals();
    sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
  }
}

void Release() {
  if (--held == 0 && !until_exit) {
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
  }
}

#endif

}  // namespace

void InstallInterruptHandlers(int stream, const char* message) {
  InterruptState& state = State();
  state.stream = stream;
  state.message = message;
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigfillset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal_number, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool RegisterWhileCreating(const std::filesystem::path& path,
                           const std::function<bool()>& create) {
  const InterruptsHeld held;
  std::vector<NativeName>& temporaries = State().temporaries;
  temporaries.push_back(NameOf(path));
  if (create()) return true;
  temporaries.pop_back();
  return false;
}

void TrackTemporary(const std::filesystem::path& path) {
  RegisterWhileCreating(path, [] { return true; });
}

void ForgetTemporary(const std::filesystem::path& path) noexcept {
  // Called from destructors, also while an exception for want of memory
  // unwinds, so it must not throw. Where the record holds names as paths
  // hold them, the path's own name is looked for; elsewhere a name that
  // cannot be made stays in the record, its file already removed.
#if defined(_WIN32)
  NativeName name;
  try {
    name = NameOf(path);
  } catch (const std::bad_alloc&) {
    return;
  }
#else
  const NativeName& name = path.native();
#endif
  const InterruptsHeld held;
  std::vector<NativeName>& temporaries = State().temporaries;
  const auto found = std::find(temporaries.rbegin(), temporaries.rend(), name);
  if (found != temporaries.rend()) temporaries.erase(std::next(found).base());
}

void HoldInterruptsUntilExit() {
  Hold();
  until_exit = true;
}

std::vector<std::filesystem::path> OwnTemporaryNames() {
  std::vector<std::filesystem::path> names;
  names.reserve(State().temporaries.size());
  for (const NativeName& temporary : State().temporaries) {
    names.push_back(std::filesystem::path(temporary).filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

InterruptsHeld::InterruptsHeld() { Hold(); }

InterruptsHeld::~InterruptsHeld() { Release(); }

bool InterruptsHeld::Pending() const {
#if defined(_WIN32)
  return false;
#else
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1 ||
         sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
#endif
}

}  // namespace common
