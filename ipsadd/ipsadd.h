// ipsadd: appends a data file to the IPS file tesk.ips as records at a
// hexadecimal offset (format/ips.h says what a record holds). No header and
// no end marker are written; records go behind whatever the file holds, in
// place, so that a patch built from many data files costs what its bytes
// cost (storage/commit.h keeps a failed or killed append from showing).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "format/ips.h"
#include "storage/env.h"

namespace ipsadd {

using format::kEndMarkerOffset;
using format::kMaxOffset;
using format::kMaxRecordSize;
using format::PlanRecords;
using format::RecordSpan;

enum class OffsetResult { kOk, kInvalid, kEndMarker };

// Accepts optional leading white space, an optional '+', an optional 0x or
// 0X and one or more hexadecimal digits, nothing after them, with a value
// from 0 to kMaxOffset.
OffsetResult ParseOffset(const std::string& text, std::uint32_t* offset);

// Printed when an interrupt ends the run.
extern const char* const kInterrupted;

// Runs the program on `args` (the operands without the program name);
// returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env = storage::Env::Default());

}  // namespace ipsadd
