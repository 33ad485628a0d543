// tesk: the whole road from a game's text to its patch, described once in a
// project file (format/project_file.h).
//
// `tesk build [PROJECT]` runs the chain in the project's work folder, in
// this process: puremake on each script's text, pairpick, huffbuild,
// chainreport's proof (its faults refuse the build) and huffpack, each
// script's pointers based on the place of its text. It then checks each
// script's strings against the game's pointer table and its packed text
// against its room, and writes the complete patch (PATCH, the records of
// the tree, of each text and of each pointer table, EOF) as one commit.
// Any refusal leaves the patch as it was.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "storage/env.h"

namespace tesk {

// The project file read when none is named.
inline constexpr const char* kDefaultProject = "tesk.toml";

// Printed when an interrupt ends the run.
extern const char* const kInterrupted;

// Runs the program on `args` (the arguments without the program name);
// returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env = storage::Env::Default());

}  // namespace tesk
