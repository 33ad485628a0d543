// Interrupts as signals: the handler removes the record's temporaries and
// ends the process; holding interrupts off blocks the signals.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "storage/interrupts_platform.h"

namespace storage::interrupts_platform {

namespace {

void OnSignal(int) {
  // Only calls that are safe in a signal handler: unlink, write, _exit.
  const State& state = TheState();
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
int holds = 0;
sigset_t mask_before_hold;

}  // namespace

NativeName NameOf(const std::filesystem::path& path) { return path.native(); }

void InstallHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigfillset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal_number, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

void Hold() {
  if (holds++ == 0) {
    const sigset_t set = InterruptSignals();
    sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
  }
}

void Release() {
  if (--holds == 0 && !TheState().until_exit) {
    sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
  }
}

bool Pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1 ||
         sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

}  // namespace storage::interrupts_platform
