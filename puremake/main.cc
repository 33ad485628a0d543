/*
 * Sets binary standard streams and interrupt handlers, then returns puremake::Run's status as the
 * exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "puremake/puremake.h"
#include "storage/env.h"
#include "storage/interrupts.h"

int main(int argc, char** argv) {
  storage::UseBinaryStandardStreams();
  storage::InstallInterruptHandlers(2, puremake::kInterrupted);
  // Run takes the arguments without the program name, hence argv + 1.
  return puremake::Run({argv + 1, argv + argc}, std::cout, std::cerr);
}
