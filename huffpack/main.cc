/*
 * Sets the standard streams to binary and installs the interrupt handlers, then runs huffpack on
 * every argument after the program name and returns its exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "huffpack/huffpack.h"
#include "storage/env.h"
#include "storage/interrupts.h"

int main(int argc, char** argv) {
  storage::UseBinaryStandardStreams();
  storage::InstallInterruptHandlers(2, huffpack::kInterrupted);
  return huffpack::Run({argv + 1, argv + argc}, std::cout, std::cerr);
}
