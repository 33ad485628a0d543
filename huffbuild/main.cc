/*
 * Sets the standard streams to binary and installs the interrupt handlers, then runs huffbuild on
 * every argument after the program name and returns its exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "huffbuild/huffbuild.h"
#include "storage/env.h"
#include "storage/interrupts.h"

int main(int argc, char** argv) {
  storage::UseBinaryStandardStreams();
  storage::InstallInterruptHandlers(1, huffbuild::kInterrupted);
  return huffbuild::Run({argv + 1, argv + argc}, std::cout, std::cerr);
}
