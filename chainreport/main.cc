/*
 * Makes the standard streams binary, installs interrupt handlers that print kInterrupted, and runs
 * chainreport on the arguments after argv[0].
 */
#include <iostream>
#include <string>
#include <vector>

#include "chainreport/chainreport.h"
#include "storage/env.h"
#include "storage/interrupts.h"

int main(int argc, char** argv) {
  storage::UseBinaryStandardStreams();
  storage::InstallInterruptHandlers(2, chainreport::kInterrupted);
  return chainreport::Run({argv + 1, argv + argc}, std::cout, std::cerr);
}
