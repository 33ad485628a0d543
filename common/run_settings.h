// What a caller may set for a run in place of the defaults: tests hand in
// faults, so that every failure path is crossed on purpose. A program's
// main() uses the defaults.
#pragma once

#include <cstddef>

#include "common/faults.h"

namespace common {

struct RunSettings {
  Faults* faults = nullptr;
};

}  // namespace common
