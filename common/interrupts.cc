#include "common/interrupts.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>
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

// What the handler needs. Any thread may change the record of temporaries;
// a change is made under RecordLock, which the handler takes before it
// reads the record, so it never sees the record half changed.
struct InterruptState {
  std::vector<NativeName> temporaries;
  int stream = 2;
  const char* message = "";
};

InterruptState& State() {
  static InterruptState state;
  return state;
}

// Whether this thread holds interrupts off until the program ends.
thread_local bool until_exit = false;

#if defined(_WIN32)

// A critical section made where it stays for the life of the process (one
// must not be copied once it is made).
struct Section {
  Section() { InitializeCriticalSection(&value); }
  CRITICAL_SECTION value;
};

CRITICAL_SECTION& Guard() {
  static Section guard;
  return guard.value;
}

// The record's own lock, taken after the guard where both are: the first
// thread may hold the guard until the program ends, and a change to the
// record made on another thread must not wait for that.
CRITICAL_SECTION& RecordGuard() {
  static Section guard;
  return guard.value;
}

class RecordLock {
 public:
  RecordLock() { EnterCriticalSection(&RecordGuard()); }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  ~RecordLock() { LeaveCriticalSection(&RecordGuard()); }
};

// The console handler runs on a thread of its own, which waits for the
// record's lock: a change to the record need not hold interrupts off.
class HeldForRecord {
 public:
  HeldForRecord() {}
  HeldForRecord(const HeldForRecord&) = delete;
  HeldForRecord& operator=(const HeldForRecord&) = delete;
  ~HeldForRecord() {}
};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // Waits for a commit in progress and for a change to the record, then
  // ends the process with both held, so the program goes no further.
  EnterCriticalSection(&Guard());
  EnterCriticalSection(&RecordGuard());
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

// Taken by a thread while it changes the record, and by the handler before
// it reads it. A thread holds interrupts off while it holds the lock, so the
// handler never waits for its own thread; it waits only the few steps
// another thread needs to finish a change. Such a change neither allocates
// nor frees memory, which could wait for the allocator that the handler
// interrupted.
std::atomic_flag record_busy = ATOMIC_FLAG_INIT;

class RecordLock {
 public:
  RecordLock() {
    while (record_busy.test_and_set(std::memory_order_acquire)) {
      std::this_thread::yield();  // the holder may be waiting for a core
    }
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  ~RecordLock() { record_busy.clear(std::memory_order_release); }
};

void OnSignal(int) {
  // Only calls that are safe in a signal handler: unlink, write, _exit; the
  // lock is a lock-free atomic flag, and is never given back.
  while (record_busy.test_and_set(std::memory_order_acquire)) {
  }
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

// How many holds this thread has, and its signal mask before the first,
// given back by the last release: a thread that started with interrupts
// held off keeps them so.
thread_local int held = 0;
thread_local sigset_t mask_before_hold;

void Hold() {
  if (held++ == 0) {
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
  }
}

void Release() {
  if (--held == 0 && !until_exit) {
    pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
  }
}

// A thread changes the record with interrupts held off on itself, so that
// the handler never waits for the lock on the thread that holds it.
using HeldForRecord = InterruptsHeld;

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

namespace {

// Makes room in the record for one more name, so that adding it under the
// lock allocates nothing; the old names move over (moving a name allocates
// nothing), and the old array is freed after the lock is given back.
// REQUIRES: a HeldForRecord lives on this thread.
void MakeRoomForOne() {
  std::vector<NativeName>& temporaries = State().temporaries;
  while (true) {
    std::size_t wanted = 0;
    {
      const RecordLock lock;
      if (temporaries.size() < temporaries.capacity()) return;
      wanted = 2 * temporaries.capacity() + 16;
    }
    std::vector<NativeName> larger;
    larger.reserve(wanted);
    {
      const RecordLock lock;
      if (temporaries.size() < temporaries.capacity()) return;
      if (temporaries.size() < wanted) {
        for (NativeName& name : temporaries) larger.push_back(std::move(name));
        temporaries.swap(larger);
        return;
      }
    }
    // Another thread grew the record meanwhile; `larger` goes unused.
  }
}

}  // namespace

bool RegisterWhileCreating(const std::filesystem::path& path,
                           const std::function<bool()>& create) {
  const HeldForRecord held;
  NativeName name = NameOf(path);
  NativeName unused;  // freed after the lock is given back
  while (true) {
    MakeRoomForOne();
    const RecordLock lock;
    std::vector<NativeName>& temporaries = State().temporaries;
    // Another thread may have taken the room meanwhile.
    if (temporaries.size() == temporaries.capacity()) continue;
    temporaries.push_back(std::move(name));
    if (create()) return true;
    unused = std::move(temporaries.back());
    temporaries.pop_back();
    return false;
  }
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
  const HeldForRecord held;
  NativeName forgotten;  // freed after the lock is given back
  const RecordLock lock;
  std::vector<NativeName>& temporaries = State().temporaries;
  const auto found = std::find(temporaries.rbegin(), temporaries.rend(), name);
  if (found == temporaries.rend()) return;
  forgotten = std::move(*found);
  // The names behind it move up; each one's place was moved from, so none
  // frees memory.
  temporaries.erase(std::next(found).base());
}

void HoldInterruptsUntilExit() {
  Hold();
  until_exit = true;
}

std::vector<std::filesystem::path> OwnTemporaryNames() {
  std::vector<NativeName> temporaries;
  {
    const HeldForRecord held;
    // Copying allocates under the lock, which only the thread that takes
    // interrupts may do: while it holds them off, the handler runs on no
    // thread, as every other one keeps them held off.
    const RecordLock lock;
    temporaries = State().temporaries;
  }
  std::vector<std::filesystem::path> names;
  names.reserve(temporaries.size());
  for (const NativeName& temporary : temporaries) {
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
