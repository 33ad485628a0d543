/*
 * Puts the standard streams in binary mode, installs interrupt handling, then runs tesk on the
 * arguments.
 */
#include <iostream>
#include <string>
#include <vector>

#include "storage/env.h"
#include "storage/interrupts.h"
#include "tesk/tesk.h"

int main(int argc, char** argv) {
  storage::UseBinaryStandardStreams();
  storage::InstallInterruptHandlers(2, tesk::kInterrupted);
  // argv[0], the program's name, is skipped, and Run's status becomes the exit status.
  return tesk::Run({argv + 1, argv + argc}, std::cout, std::cerr);
}
