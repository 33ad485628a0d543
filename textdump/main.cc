/*
 * Prepares the standard streams and interrupt handling, then runs textdump on the arguments.
 */
#include <iostream>
#include <string>
#include <vector>

#include "storage/env.h"
#include "storage/interrupts.h"
#include "textdump/textdump.h"

int main(int argc, char** argv) {
  storage::UseBinaryStandardStreams();
  storage::InstallInterruptHandlers(2, textdump::kInterrupted);
  // The program name is skipped, and Run's status becomes the exit code.
  return textdump::Run({argv + 1, argv + argc}, std::cout, std::cerr);
}
