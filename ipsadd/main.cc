/*
 * Sets binary standard streams and interrupt handlers, then returns ipsadd::Run's exit status on
 * the operands after argv[0].
 */
#include <iostream>
#include <string>
#include <vector>

#include "ipsadd/ipsadd.h"
#include "storage/env.h"
#include "storage/interrupts.h"

int main(int argc, char** argv) {
  storage::UseBinaryStandardStreams();
  storage::InstallInterruptHandlers(1, ipsadd::kInterrupted);
  return ipsadd::Run({argv + 1, argv + argc}, std::cout, std::cerr);
}
