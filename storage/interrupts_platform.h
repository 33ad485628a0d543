// What the record of temporaries (interrupts.cc) needs of the platform's
// interrupts (interrupts_posix.cc, interrupts_windows.cc), and what their
// handlers read.
#pragma once

#include <filesystem>
#include <vector>

namespace storage::interrupts_platform {

// A temporary's name as the platform's removal call takes it.
using NativeName = std::filesystem::path::string_type;

// What the handler reads. The record of temporaries changes only while
// interrupts are held off, so the handler never sees it half changed.
struct State {
  std::vector<NativeName> temporaries;
  int stream = 2;
  const char* message = "";
  // Interrupts are held off until the program ends.
  bool until_exit = false;
};

State& TheState();

NativeName NameOf(const std::filesystem::path& path);
// Installs the handlers that remove TheState().temporaries and print
// TheState().message.
void InstallHandlers();
// Holds interrupts off; they may be held several times over.
void Hold();
// Gives back one hold; the last one lets a waiting interrupt through,
// unless interrupts are held off until the program ends.
void Release();
// True when an interrupt arrived and waits.
bool Pending();

}  // namespace storage::interrupts_platform
