// Interrupts as console events, which Windows hands to a thread of its own:
// the handler takes the guard that holding interrupts off holds, removes the
// record's temporaries and ends the process.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "storage/env_windows.h"
#include "storage/interrupts_platform.h"

namespace storage::interrupts_platform {

namespace {

// Made where it stays for the life of the process, as a critical section
// must not be copied once it is made. The thread that holds it may enter it
// again.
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
  // Waits for a commit in progress and for a change to the record, then
  // ends the process with the guard held, so the program goes no further.
  EnterCriticalSection(&Guard());
  const State& state = TheState();
  for (const NativeName& name : state.temporaries) DeleteFileW(name.c_str());
  HANDLE out =
      GetStdHandle(state.stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD written = 0;
  WriteFile(out, state.message, static_cast<DWORD>(std::strlen(state.message)),
            &written, nullptr);
  ExitProcess(1);
}

}  // namespace

NativeName NameOf(const std::filesystem::path& path) {
  return NativePath(path);
}

void InstallHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void Hold() { EnterCriticalSection(&Guard()); }

void Release() {
  if (!TheState().until_exit) LeaveCriticalSection(&Guard());
}

// The console handler waits for the guard instead.
bool Pending() { return false; }

}  // namespace storage::interrupts_platform
