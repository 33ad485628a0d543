// puremake: makes each script's puretext and information file from its text.
// It reads a table file (format/table_file.h says what a table and a script
// text hold), then each SCRIPT.txt, and writes SCRIPT.pure, the script's code
// units, and SCRIPT.info, one information record per string: the string's
// number from 0 as its carried word, and its length in bytes. Each script
// is read and made whole, one after the other.
// All or nothing: every script's text is checked, and only when all of them
// pass are the outputs of all of them renamed in, as one commit group.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "format/code_unit.h"
#include "format/table_file.h"
#include "storage/env.h"

namespace puremake {

// What an information record can describe: byteLength is a signed 32-bit
// number, and the carried word numbers strings with 32 bits.
struct RecordLimits {
  std::uint64_t string_bytes = INT32_MAX;
  std::uint64_t strings = std::uint64_t{1} << 32;
};

// Receives a script's units and strings from a ScriptEncoder: the units go
// to the puretext's bytes, little-endian, and a record per string to the
// information file's. Without them it only counts, for a run that checks a
// script it will not write. After a fault it takes nothing more.
class ScriptWriter : public format::EncodeSink {
 public:
  enum class Fault { kNone, kStringTooLong, kTooManyStrings };

  ScriptWriter(std::vector<std::uint8_t>* pure, std::vector<std::uint8_t>* info,
               RecordLimits limits = {})
      : pure_(pure), info_(info), limits_(limits) {}

  void PutUnit(format::CodeUnit unit) override;
  void EndString() override;

  Fault fault() const { return fault_; }
  const RecordLimits& limits() const { return limits_; }
  // Strings ended so far; with kStringTooLong, the number of the string at
  // fault.
  std::uint64_t strings() const { return strings_; }

 private:
  std::vector<std::uint8_t>* pure_;
  std::vector<std::uint8_t>* info_;
  RecordLimits limits_;
  std::uint64_t string_bytes_ = 0;
  std::uint64_t strings_ = 0;
  Fault fault_ = Fault::kNone;
};

// The files of one script: its text, and the puretext and information file
// made from it.
struct ScriptFiles {
  std::string text;
  std::string pure;
  std::string info;
  // The script as named on a command line, when it was: a missing text of
  // one named with an extension (ville.txt) says that a script is named
  // without it.
  std::string named_as = {};
};

// Makes the puretext and information file of every script from its text
// through the table file `table`: all of them, as one commit group, or, on
// any fault, none, after the messages on `err`. On success strings[i], where
// given, is the number of strings of script i. Returns the exit status.
int MakeScripts(const std::string& table,
                const std::vector<ScriptFiles>& scripts, std::ostream& err,
                storage::Env& env,
                std::vector<std::uint64_t>* strings = nullptr);

// Printed when an interrupt ends the run.
extern const char* const kInterrupted;

// Runs the program on `args` (the arguments without the program name);
// returns the exit status.
int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env = storage::Env::Default());

}  // namespace puremake
