/*
 * Sets binary standard streams and interrupt handlers, then returns pairpick::Run's exit status
 * for the script names after argv[0].
 */
#include <iostream>
#include <string>
#include <vector>

#include "pairpick/pairpick.h"
#include "storage/env.h"
#include "storage/interrupts.h"

int main(int argc, char** argv) {
  storage::UseBinaryStandardStreams();
  storage::InstallInterruptHandlers(2, pairpick::kInterrupted);
  return pairpick::Run({argv + 1, argv + argc}, std::cout, std::cerr);
}
