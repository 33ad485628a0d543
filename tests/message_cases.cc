/*
 * Builds, for each command-line tool (puremake, pairpick, huffbuild, ipsadd, chainreport, textdump
 * and huffpack), a list of MessageCase entries. Each entry gives a case name, the files to lay
 * down, the arguments, the expected status and the exact standard output and standard error text.
 * AddCommandLine puts the same four cases at the head of every list: no argument, --help, -h and
 * --version. CheckMessages runs each case in an emptied current folder and requires the folder to
 * be unchanged afterwards, so every case here describes a run that writes no file. SmallNodeTable
 * and SmallBitPatternTable give a four-unit code shared by the huffbuild, textdump and huffpack
 * cases.
 */
#include "tests/message_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "format/tables.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Usage texts are compared exactly. Each one also begins the matching help text below and is what
// a tool prints when its operands are wrong.
const std::string kPuremakeUsage =
    "puremake usage:\n  puremake table script1 [script2] [script3] ...\n";
const std::string kPairpickUsage =
    "pairpick usage:\n  pairpick script1 [script2] [script3] ...\n";
// Unlike the other usage texts, this one ends without a line break, so its help text adds two.
const std::string kHuffbuildUsage =
    "huffbuild usage:\n  huffbuild script1 [script2] [script3] [...]";
const std::string kIpsaddUsage =
    "ipsadd usage:\n  ipsadd datafile offset\n    datafile - file to link in.\n"
    "    offset - where to link it.\n";
const std::string kChainreportUsage =
    "chainreport usage:\n  chainreport script1 [script2] [script3] ...\n";
// Lists the options huffpack takes before the scripts, with each default in parentheses. The
// huffpack cases below check the refusal text for each option.
const std::string kHuffpackUsage =
    "huffpack usage:\n"
    "  huffpack [options] script1 [script2] [script3] ...\n"
    "options, before the scripts (-- ends them):\n"
    "  --bit-order msb|lsb     the first bit of a byte is its most or least\n"
    "                          significant bit (msb)\n"
    "  --align byte|bit        each string starts on a fresh byte, or right\n"
    "                          behind the one before (byte)\n"
    "  --base HEX              added to every pointer (0)\n"
    "  --pointer-bytes 2|3|4   the width of a pointer (4)\n"
    "  --big-endian            pointers high byte first (low byte first)\n";

// The layout options are the huffpack ones. textdump uses them only with --from huf, to read
// packed text as huffpack wrote it.
const std::string kTextdumpUsage =
    "textdump usage:\n"
    "  textdump [--from pure|dte|huf] [--numbers] [layout options] table "
    "script\n"
    "layout options, with --from huf, as huffpack took them:\n"
    "  --bit-order msb|lsb  --align byte|bit  --base HEX\n"
    "  --pointer-bytes 2|3|4  --big-endian\n";

// Turns each character of the string into one byte, with no terminator, for writing table and
// script files.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Letters, a line break, an end unit and a code that takes an argument.
const std::string kTable =
    "1F41=A\n1F42=B\n0001=\\n\n/0000=[end]\n0110=[name]\n";

// What --help adds to the usage text: what a script name is, and which
// files each program reads and writes.
const std::string kPairpickHelp =
    kPairpickUsage +
    "\n"
    "A script is named by its base name, without an extension. For each\n"
    "script S pairpick reads S.pure (the puretext) and S.info (the\n"
    "information file), writes S.dte and rewrites the string lengths in\n"
    "S.info. Keep the prepared information files: a rewritten one no longer\n"
    "describes the puretext. Name all the game's scripts on one command\n"
    "line, so that they share one table. A missing file is skipped (status\n"
    "0); any other fault ends with status 1, that script's files as they\n"
    "were.\n";
// The two line breaks make up for the usage text's missing one, giving the same blank line the
// other help texts get from one.
const std::string kHuffbuildHelp =
    kHuffbuildUsage +
    "\n\n"
    "A script is named by its base name, without an extension. huffbuild\n"
    "reads each script's S.dte (as pairpick wrote it) and writes one Huffman\n"
    "code over all of them to the current folder: tesk.tbl, the node table\n"
    "the game's decoder walks, and tesk.bit, the Bit Pattern Table.\n";
// States the same offset range and forms that ParseOffset accepts, and says tesk.ips holds only
// records, which is why ExpectLandsAt wraps it in PATCH and EOF.
const std::string kIpsaddHelp =
    kIpsaddUsage +
    "\n"
    "The offset is hexadecimal, from 0 to FFFFFF (1F4000 or 0x1F4000). The\n"
    "data file is appended as IPS records to tesk.ips in the current folder,\n"
    "which is made if it is missing. A complete patch is the five bytes\n"
    "PATCH, the records of tesk.ips, and the three bytes EOF.\n";
// chainreport is the one tool here for which a missing file ends with status 1 instead of being
// skipped.
const std::string kChainreportHelp =
    kChainreportUsage +
    "\n"
    "A script is named by its base name, without an extension. chainreport\n"
    "reads each script's S.pure, S.info and S.dte and tesk.tbl and tesk.bit\n"
    "from the current folder, reports their sizes, and checks that they\n"
    "belong together and that the tables decode the text. It writes nothing;\n"
    "any fault, a missing file included, ends with status 1.\n";

// Matches the puremake cases below, where every fault is listed with its file, line and column and
// is followed by the single line saying no script was written.
const std::string kPuremakeHelp =
    kPuremakeUsage +
    "\n"
    "A script is named by its base name, without an extension. puremake reads\n"
    "the table file and each script's text, S.txt, and writes S.pure (the\n"
    "puretext) and S.info (the information file, one record per string) for\n"
    "every script, or, on any fault, none: the faults are told with the file,\n"
    "line and column, and nothing is written (status 1).\n";
// Describes the three sources textdump reads and the {#0} numbering that the "a marker where an
// end is missing" puremake case relies on.
const std::string kTextdumpHelp =
    kTextdumpUsage +
    "\n"
    "A script is named by its base name, without an extension. textdump\n"
    "writes the script's text to standard output, in the form puremake reads,\n"
    "through the table file; it never writes a file. It reads S.pure and\n"
    "S.info (--from pure, the default), S.dte and S.info (--from dte), or\n"
    "S.huf, S.ptr and S.info with tesk.tbl and tesk.bit from the current\n"
    "folder (--from huf), each pair unit written as its two characters.\n"
    "With --numbers each string begins with its number, {#0} for the first,\n"
    "which puremake checks where it finds one.\n";
// The pointer file written for each script is the one the textdump --from huf cases read back.
const std::string kHuffpackHelp =
    kHuffpackUsage +
    "\n"
    "A script is named by its base name, without an extension. huffpack\n"
    "reads tesk.tbl and tesk.bit from the current folder and each script's\n"
    "S.dte and S.info, and writes S.huf (the packed text) and S.ptr (a\n"
    "pointer to each string) for every script, or, on any fault, none\n"
    "(status 1).\n";
// The usage text, --help, -h and --version, which work only as the sole
// argument.
void AddCommandLine(std::vector<MessageCase>& cases, const std::string& program,
                    const std::string& usage, bool usage_on_error_stream,
                    const std::string& help) {
  // With no argument, each tool prints its usage and exits with status 1. The flag chooses the
  // stream: standard error for puremake, pairpick, chainreport, textdump and huffpack, standard
  // output for huffbuild and ipsadd. --help and -h print the full help on standard output with
  // status 0.
  cases.push_back({"no argument",
                   {},
                   {},
                   1,
                   usage_on_error_stream ? "" : usage,
                   usage_on_error_stream ? usage : ""});
  cases.push_back({"--help", {}, {"--help"}, 0, help, ""});
  cases.push_back({"-h", {}, {"-h"}, 0, help, ""});
  // TESK_VERSION must expand to a string literal, because it is joined to the literals on either
  // side at compile time.
  cases.push_back(
      {"--version", {}, {"--version"}, 0, program + " " TESK_VERSION "\n", ""});
}

}  // namespace

std::vector<MessageCase> PuremakeMessages() {
  std::vector<MessageCase> cases;
  AddCommandLine(cases, "puremake", kPuremakeUsage, true, kPuremakeHelp);
  // Every puremake fault ends with this line, because puremake writes either all its scripts or
  // none.
  const std::string kNothing = "No script was written.\n";
  // The old a.pure and a.info stay in the folder, so the snapshot check proves that a failed run
  // leaves earlier outputs untouched.
  const std::vector<std::pair<std::string, Bytes>> kTableAndOldOutputs = {
      {"t.tbl", Text(kTable)}, {"a.pure", {1, 2}}, {"a.info", {3}}};
  // Puts the table and the old outputs ahead of the case's own files, so each case lists only the
  // scripts it needs.
  const auto with_old_outputs =
      [&](std::vector<std::pair<std::string, Bytes>> files) {
        files.insert(files.begin(), kTableAndOldOutputs.begin(),
                     kTableAndOldOutputs.end());
        return files;
      };
  const std::vector<MessageCase> more = {
      {"a table but no script",
       {{"t.tbl", Text(kTable)}},
       {"t.tbl"},
       1,
       "",
       kPuremakeUsage},
      {"missing table",
       {{"a.txt", Text("A")}},
       {"t.tbl", "a"},
       1,
       "",
       "Could not open table file t.tbl.\n" + kNothing},
      {"--help among the arguments is a table",
       {},
       {"--help", "a"},
       1,
       "",
       "Could not open table file --help.\n" + kNothing},
      {"table line without '='",
       {{"t.tbl", Text("1F41=A\n# two\n1F42\n")}, {"a.txt", Text("A")}},
       {"t.tbl", "a"},
       1,
       "",
       "t.tbl:3: missing '=' (a line reads HHHH=text or /HHHH=text)\n" +
           kNothing},
      {"bad escape in the table",
       {{"t.tbl", Text("1F41=A\n0001=a\\tb\n")}, {"a.txt", Text("A")}},
       {"t.tbl", "a"},
       1,
       "",
       "t.tbl:2:7: bad escape (a backslash begins only \\n or \\\\)\n" +
           kNothing},
      {"invalid UTF-8 in the table",
       {{"t.tbl", Text("1F41=\xC3(\n")}, {"a.txt", Text("A")}},
       {"t.tbl", "a"},
       1,
       "",
       "t.tbl:1:6: invalid UTF-8\n" + kNothing},
      {"missing script",
       with_old_outputs({}),
       {"t.tbl", "a"},
       1,
       "",
       "Could not open script file a.txt.\n" + kNothing},
      {"script named with its extension",
       with_old_outputs({{"a.txt", Text("A")}}),
       {"t.tbl", "a.txt"},
       1,
       "",
       "Could not open script file a.txt.txt: a script is named without its "
       "extension, as a.\n" +
           kNothing},
      {"an option after a script",
       with_old_outputs({{"a.txt", Text("A")}}),
       {"t.tbl", "a", "--force"},
       1,
       "",
       "\"--force\" reads as an option: options come before the scripts.\n" +
           kNothing},
      {"unmatched text",
       with_old_outputs({{"a.txt", Text("AB\nAxyB[end]")}}),
       {"t.tbl", "a"},
       1,
       "",
       "a.txt:2:2: no table text matches \"xy\"\n" + kNothing},
      {"a bracketed name near a table text",
       with_old_outputs({{"a.txt", Text("A[nam]{0001}")}}),
       {"t.tbl", "a"},
       1,
       "",
       "a.txt:1:2: no table text matches \"[nam]\"; did you mean \"[name]\" "
       "(t.tbl:5)?\n" +
           kNothing},
      {"a marker where an end is missing",
       with_old_outputs({{"a.txt", Text("{#0}A[end]\n{#1}AB\n{#2}B")}}),
       {"t.tbl", "a"},
       1,
       "",
       "a.txt:3:1: {#2} stands inside string 1: an end is missing before "
       "here\n" +
           kNothing},
      {"invalid UTF-8 in the text",
       with_old_outputs({{"a.txt", Text("A[end]\nB\xC3(")}}),
       {"t.tbl", "a"},
       1,
       "",
       "a.txt:2:2: invalid UTF-8\n" + kNothing},
      {"argument not written {HHHH}",
       with_old_outputs({{"a.txt", Text("AB[name]A")}}),
       {"t.tbl", "a"},
       1,
       "",
       "a.txt:1:9: unit 0110 takes an argument, written {HHHH}\n" + kNothing},
      {"a script named twice is checked once",
       with_old_outputs({{"a.txt", Text("AB[end]\nA{12}")}}),
       {"t.tbl", "a", "./a", "a"},
       1,
       "",
       "a.txt:2:2: no table text matches \"{12}\"\n" + kNothing},
      {"every script is checked and none written",
       with_old_outputs({{"a.txt", Text("AB[end]\n")},
                         {"b.txt", Text("{12}")},
                         {"d.txt", Text("B\n[name]B")}}),
       {"t.tbl", "a", "b", "c", "d"},
       1,
       "",
       "b.txt:1:1: no table text matches \"{12}\"\n"
       "Could not open script file c.txt.\n"
       "d.txt:2:7: unit 0110 takes an argument, written {HHHH}\n" +
           kNothing},
  };
  // Appends the tool's own cases behind the four command-line cases.
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

std::vector<MessageCase> PairpickMessages() {
  std::vector<MessageCase> cases;
  AddCommandLine(cases, "pairpick", kPairpickUsage, true, kPairpickHelp);
  // Three 2-byte code units make the six bytes that the "holds 6" messages count.
  const Bytes kSix = Units({0x1F41, 0x1F42, 0x1F43});
  // An a.dte is present in most cases, so the snapshot check shows that a refused script keeps its
  // old dte file.
  const Bytes kDte = {0xD7, 0xE0};
  // One whole record followed by five bytes, fewer than the 8 bytes a record takes (the huffpack
  // messages place record 2 at byte 8). The message counts only the whole record's 2 bytes.
  Bytes cut_short = Info({{1, 2}});
  cut_short.insert(cut_short.end(), {4, 0, 0, 0, 4});
  // Lays down the six-byte puretext, the given information file and the old dte file under the
  // script name a.
  const auto script = [&](const Bytes& info) {
    return std::vector<std::pair<std::string, Bytes>>{
        {"a.pure", kSix}, {"a.info", info}, {"a.dte", kDte}};
  };
  // A missing file is skipped with status 0, and pairpick reports each missing script twice, as
  // the first two cases show. A malformed file gives status 1. The byte counts are sums of record
  // lengths: 2 + 2 = 4, and 4 + 4 + 2 = 10, against the 6 bytes of puretext.
  const std::vector<MessageCase> more = {
      {"--help among script names is a script",
       {},
       {"--help", "x"},
       0,
       "",
       "Could not open puretext file --help.pure. Skipping...\n"
       "Could not open puretext file x.pure. Skipping...\n"
       "Could not open puretext file --help.pure. Skipping...\n"
       "Could not open puretext file x.pure. Skipping...\n"},
      {"missing puretext, said twice",
       {},
       {"a"},
       0,
       "",
       "Could not open puretext file a.pure. Skipping...\n"
       "Could not open puretext file a.pure. Skipping...\n"},
      {"missing information file",
       {{"a.pure", kSix}},
       {"a"},
       0,
       "",
       "Could not open information file a.info. Skipping...\n"},
      {"odd puretext",
       {{"a.pure", {0x41, 0x1F, 0x42}},
        {"a.info", Info({{0, 3}})},
        {"a.dte", kDte}},
       {"a"},
       1,
       "",
       "Puretext file a.pure has an odd length. Skipping...\n"},
      {"negative length",
       script(Info({{1, 2}, {2, -2}, {3, 4}})),
       {"a"},
       1,
       "",
       "Information file a.info has a bad length in record 2. Skipping...\n"},
      {"odd length",
       script(Info({{1, 3}, {2, 3}})),
       {"a"},
       1,
       "",
       "Information file a.info has a bad length in record 1. Skipping...\n"},
      {"records run out",
       script(Info({{1, 2}, {2, 2}})),
       {"a"},
       1,
       "",
       "Information file a.info describes 4 bytes, but puretext file a.pure "
       "holds 6: they are from different runs; run puremake again first. "
       "Skipping...\n"},
      {"last record cut short",
       script(cut_short),
       {"a"},
       1,
       "",
       "Information file a.info describes 2 bytes, but puretext file a.pure "
       "holds 6: they are from different runs; run puremake again first. "
       "Skipping...\n"},
      {"no record at all",
       script({}),
       {"a"},
       1,
       "",
       "Information file a.info describes 0 bytes, but puretext file a.pure "
       "holds 6: they are from different runs; run puremake again first. "
       "Skipping...\n"},
      {"last needed record reaches past the end",
       script(Info({{1, 4}, {2, 4}, {3, 2}})),
       {"a"},
       1,
       "",
       "Information file a.info describes 10 bytes, but puretext file a.pure "
       "holds 6: they are from different runs; run puremake again first. "
       "Skipping...\n"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

std::vector<MessageCase> HuffbuildMessages() {
  std::vector<MessageCase> cases;
  // Used when tesk.tbl exists but is not a node table. In that case huffbuild stops before
  // replacing it.
  const std::string kTableIsSomethingElse =
      "tesk.tbl is not a node table, and huffbuild would replace it; rename "
      "it to keep it. Shutting down...\n";
  // huffbuild prints its usage and all its messages on standard output, so the error stream stays
  // empty in every case.
  AddCommandLine(cases, "huffbuild", kHuffbuildUsage, false, kHuffbuildHelp);
  // 1453 distinct units, one more than the 1452 the message says the table can hold.
  std::vector<std::uint16_t> many;
  for (int i = 0; i < 1453; ++i)
    many.push_back(static_cast<std::uint16_t>(0x1000 + i));
  // Four and three bytes match no table size, so these stand for files huffbuild must not replace.
  const Bytes kTbl = {1, 2, 3, 4};
  const Bytes kBit = {5, 6, 7};
  // The odd dte case names good first, so a readable script before the odd one does not stop the
  // shutdown. The two tesk.tbl cases show that any file of the wrong kind at that name is kept.
  const std::vector<MessageCase> more = {
      {"missing dte files",
       {{"tesk.tbl", kTbl}, {"tesk.bit", kBit}},
       {"a", "b"},
       1,
       "Could not open puretext file for script \"a\". Skipping...\n"
       "Could not open puretext file for script \"b\". Skipping...\n"
       "No dte file could be read. Shutting down...\n",
       ""},
      {"odd dte file",
       {{"good.dte", Units({0x1F41})},
        {"odd.dte", {1, 2, 3}},
        {"tesk.tbl", kTbl}},
       {"good", "odd"},
       1,
       "Dte file for script \"odd\" has an odd length. Shutting down...\n",
       ""},
      {"too many symbols",
       {{"a.dte", UnitBytes(many)}, {"tesk.bit", kBit}},
       {"a"},
       1,
       "Too many distinct code units: 1453 found, the table holds 1452. "
       "Shutting down...\n",
       ""},
      // A table file named tesk.tbl, and files of other sizes, are no
      // tables of the code: they are kept.
      {"game's table file at tesk.tbl",
       {{"a.dte", Units({0x1F41})}, {"tesk.tbl", Text(kTable)}},
       {"a"},
       1,
       kTableIsSomethingElse,
       ""},
      {"tesk.tbl of no node table's size",
       {{"a.dte", Units({0x1F41})}, {"tesk.tbl", kTbl}},
       {"a"},
       1,
       kTableIsSomethingElse,
       ""},
      {"tesk.bit of no Bit Pattern Table's size",
       {{"a.dte", Units({0x1F41})},
        {"tesk.tbl", SmallNodeTable()},
        {"tesk.bit", kBit}},
       {"a"},
       1,
       "tesk.bit is not a Bit Pattern Table, and huffbuild would replace it; "
       "rename it to keep it. Shutting down...\n",
       ""},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

std::vector<MessageCase> IpsaddMessages() {
  std::vector<MessageCase> cases;
  AddCommandLine(cases, "ipsadd", kIpsaddUsage, false, kIpsaddHelp);
  // A tesk.ips holding only the header, present so the snapshot proves that refused runs leave it
  // as it was.
  const Bytes kIps = {'P', 'A', 'T', 'C', 'H'};
  const Bytes kData = {1, 2, 3};
  // The shared tail of every invalid-offset message; the offset text goes between the opening
  // quote and this.
  const std::string kInvalid =
      "\": expected a hexadecimal number from 0 to FFFFFF.\n";
  // The offset is checked before the data file is opened: "-1" with a missing data file reports
  // the offset. With 65536 bytes, a second record starts 65535 bytes after the first. From FFFFFF
  // that is above FFFFFF, and from FF0001 it is exactly 0x1000000. The ipsadd test accepts FF0000,
  // where the second record starts at FFFFFF.
  const std::vector<MessageCase> more = {
      {"one operand", {{"tesk.ips", kIps}}, {"d"}, 1, kIpsaddUsage, ""},
      {"three operands", {{"d", kData}}, {"d", "1", "2"}, 1, kIpsaddUsage, ""},
      {"bad offset",
       {{"d", kData}, {"tesk.ips", kIps}},
       {"d", "7E0zz"},
       1,
       "Invalid offset \"7E0zz" + kInvalid,
       ""},
      {"negative offset, with a missing data file",
       {},
       {"gone", "-1"},
       1,
       "Invalid offset \"-1" + kInvalid,
       ""},
      {"offset too large",
       {{"d", kData}},
       {"d", "1000000"},
       1,
       "Invalid offset \"1000000" + kInvalid,
       ""},
      {"end marker offset",
       {{"d", kData}},
       {"d", "454f46"},
       1,
       "Offset 454F46 cannot be used: IPS reads it as the end marker.\n",
       ""},
      {"missing data",
       {{"tesk.ips", kIps}},
       {"gone", "10"},
       1,
       "Could not open data file \"gone\".\n",
       ""},
      {"empty data",
       {{"d", {}}},
       {"d", "10"},
       1,
       "Data file \"d\" is empty; nothing to add.\n",
       ""},
      {"data past FFFFFF",
       {{"d", Bytes(65536, 1)}, {"tesk.ips", kIps}},
       {"d", "FFFFFF"},
       1,
       "Data file \"d\" does not fit: a record would start above FFFFFF.\n",
       ""},
      {"a second record one byte past FFFFFF",
       {{"d", Bytes(65536, 1)}, {"tesk.ips", kIps}},
       {"d", "FF0001"},
       1,
       "Data file \"d\" does not fit: a record would start above FFFFFF.\n",
       ""},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

std::vector<MessageCase> ChainreportMessages() {
  std::vector<MessageCase> cases;
  AddCommandLine(cases, "chainreport", kChainreportUsage, true,
                 kChainreportHelp);
  // Both table files are reported before any script is read, so a script that is also missing gets
  // no message.
  cases.push_back({"no tables",
                   {},
                   {"a"},
                   1,
                   "",
                   "Could not read tesk.tbl.\nCould not read tesk.bit.\n"});
  return cases;
}

std::vector<MessageCase> TextdumpMessages() {
  std::vector<MessageCase> cases;
  AddCommandLine(cases, "textdump", kTextdumpUsage, true, kTextdumpHelp);
  // A, then the end unit 0000, then B, as six bytes. The table gives 0000 the text [end].
  const Bytes kUnits = Units({0x1F41, 0x0000, 0x1F42});
  // Lays down t.tbl, the unit file under the name the source needs, and a.info.
  const auto script = [&](const std::string& units_name, const Bytes& units,
                          const Bytes& info) {
    return std::vector<std::pair<std::string, Bytes>>{
        {"t.tbl", Text(kTable)}, {units_name, units}, {"a.info", info}};
  };
  // In the case of a string that ends too soon, the byte B0 read from its top bit gives the bits 1
  // 0 1 1 0 0 0 0. These decode as 1 (A), 01 (B), 1 (A) and 000 (1F44), leaving one bit. The
  // record asks for 40 bytes, which is 20 units. 1F44 has no entry in t.tbl, so it is written as
  // {1F44}. Pointers are four bytes low byte first by default, so 10 00 00 00 reads as 10, past
  // the one-byte a.huf.
  const std::vector<MessageCase> more = {
      {"one operand",
       {{"t.tbl", Text(kTable)}},
       {"t.tbl"},
       1,
       "",
       kTextdumpUsage},
      {"three operands",
       script("a.pure", kUnits, Info({{0, 6}})),
       {"t.tbl", "a", "b"},
       1,
       "",
       kTextdumpUsage},
      {"--from without a source",
       script("a.pure", kUnits, Info({{0, 6}})),
       {"--from", "t.tbl", "a"},
       1,
       "",
       kTextdumpUsage},
      {"options after the operands",
       script("a.dte", kUnits, Info({{0, 6}})),
       {"t.tbl", "a", "--from", "dte"},
       1,
       "",
       "\"--from\" reads as an option: options come before the table and the "
       "script.\n"},
      {"an option between the operands",
       script("a.pure", kUnits, Info({{0, 6}})),
       {"--from", "pure", "t.tbl", "--numbers", "a"},
       1,
       "",
       "\"--numbers\" reads as an option: options come before the table and "
       "the script.\n"},
      // "--" before the table ends the options, for every source; after
      // it a name may begin with "--".
      {"-- before the table",
       script("a.pure", kUnits, Info({{0, 2}, {0, 4}})),
       {"--", "t.tbl", "a"},
       0,
       "A[end]\nB",
       ""},
      {"-- before a table named --t",
       {{"--t", Text(kTable)}, {"a.dte", kUnits}, {"a.info", Info({{0, 6}})}},
       {"--from", "dte", "--", "--t", "a"},
       0,
       "A[end]\nB",
       ""},
      {"a name beginning with -- without --",
       {{"--t", Text(kTable)}, {"a.pure", kUnits}, {"a.info", Info({{0, 6}})}},
       {"--t", "a"},
       1,
       "",
       kTextdumpUsage},
      {"-- twice",
       script("a.pure", kUnits, Info({{0, 6}})),
       {"--", "--", "t.tbl", "a"},
       1,
       "",
       "Unknown option \"--\".\n"},
      {"packed text without its pointers",
       {{"t.tbl", Text(kTable)},
        {"tesk.tbl", SmallNodeTable()},
        {"tesk.bit", SmallBitPatternTable()},
        {"a.huf", {0xB0}},
        {"a.info", Info({{0, 6}})}},
       {"--from", "huf", "t.tbl", "a"},
       1,
       "",
       "Could not open pointer file a.ptr.\n"},
      {"packed text without tables",
       script("a.huf", {0xB0}, Info({{0, 6}})),
       {"--from", "huf", "t.tbl", "a"},
       1,
       "",
       "Could not open table file tesk.tbl.\n"},
      {"a bad layout option",
       script("a.huf", {0xB0}, Info({{0, 6}})),
       {"--from", "huf", "--align", "word", "t.tbl", "a"},
       1,
       "",
       "Invalid value \"word\" for --align: expected byte or bit.\n"},
      {"more pointers than strings",
       {{"t.tbl", Text(kTable)},
        {"tesk.tbl", SmallNodeTable()},
        {"tesk.bit", SmallBitPatternTable()},
        {"a.huf", {0xB0}},
        {"a.ptr", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a.info", Info({{0, 2}})}},
       {"--from", "huf", "t.tbl", "a"},
       1,
       "",
       "a.ptr: it holds 2 pointers, but a.info describes 1 strings.\n"},
      {"records behind the strings that have pointers",
       // As huffpack gives them no pointer, they are no strings (a dte
       // file of 2 bytes would have one, whatever the records behind).
       {{"t.tbl", Text(kTable)},
        {"tesk.tbl", SmallNodeTable()},
        {"tesk.bit", SmallBitPatternTable()},
        {"a.huf", {0xB0}},
        {"a.ptr", {0, 0}},
        {"a.info", Info({{0, 2}, {1, -3}, {2, 0}})}},
       {"--from", "huf", "--pointer-bytes", "2", "t.tbl", "a"},
       0,
       "A",
       ""},
      {"a pointer file one pointer short of the strings of the dte file",
       {{"t.tbl", Text(kTable)},
        {"tesk.tbl", SmallNodeTable()},
        {"tesk.bit", SmallBitPatternTable()},
        {"a.huf", {0xB0}},
        {"a.ptr", {0, 0, 0, 0}},
        {"a.dte", Units({0x1F41, 0x1F41})},
        {"a.info", Info({{0, 2}, {1, 2}})}},
       {"--from", "huf", "t.tbl", "a"},
       1,
       "",
       "a.ptr: it holds 1 pointers, but a.info describes 2 strings.\n"},
      {"records behind those that cover the dte file",
       {{"t.tbl", Text(kTable)},
        {"tesk.tbl", SmallNodeTable()},
        {"tesk.bit", SmallBitPatternTable()},
        {"a.huf", {0xB0}},
        {"a.ptr", {0, 0, 0, 0}},
        {"a.dte", Units({0x1F41})},
        {"a.info", Info({{0, 2}, {1, 2}})}},
       {"--from", "huf", "t.tbl", "a"},
       0,
       "A",
       ""},
      {"pointers of another width",
       {{"t.tbl", Text(kTable)},
        {"tesk.tbl", SmallNodeTable()},
        {"tesk.bit", SmallBitPatternTable()},
        {"a.huf", {0xB0}},
        {"a.ptr", {0, 0, 0, 0}},
        {"a.info", Info({{0, 2}})}},
       {"--from", "huf", "--pointer-bytes", "3", "t.tbl", "a"},
       1,
       "",
       "a.ptr: 4 bytes are not a whole number of 3-byte pointers.\n"},
      {"a pointer past the packed text",
       {{"t.tbl", Text(kTable)},
        {"tesk.tbl", SmallNodeTable()},
        {"tesk.bit", SmallBitPatternTable()},
        {"a.huf", {0xB0}},
        {"a.ptr", {0x10, 0, 0, 0}},
        {"a.info", Info({{0, 2}})}},
       {"--from", "huf", "t.tbl", "a"},
       1,
       "",
       "a.ptr: the pointer to string 1, 10, does not lead into a.huf.\n"},
      {"a string that ends too soon",
       {{"t.tbl", Text(kTable)},
        {"tesk.tbl", SmallNodeTable()},
        {"tesk.bit", SmallBitPatternTable()},
        {"a.huf", {0xB0}},
        {"a.ptr", {0, 0, 0, 0}},
        {"a.info", Info({{0, 40}})}},
       {"--from", "huf", "t.tbl", "a"},
       1,
       // What was decoded before the packed text ran out stays written.
       "ABA{1F44}",
       "a.huf: string 1 ends after 4 of its 20 units.\n"},
      {"unknown source",
       script("a.pure", kUnits, Info({{0, 6}})),
       {"--from", "txt", "t.tbl", "a"},
       1,
       "",
       "Unknown source \"txt\" after --from: expected pure, dte or huf.\n"},
      {"unknown option",
       script("a.pure", kUnits, Info({{0, 6}})),
       {"--from", "dte", "--bit-order", "msb", "t.tbl", "a"},
       1,
       "",
       "Unknown option \"--bit-order\".\n"},
      {"missing table",
       {{"a.pure", kUnits}, {"a.info", Info({{0, 6}})}},
       {"t.tbl", "a"},
       1,
       "",
       "Could not open table file t.tbl.\n"},
      {"unit given twice in the table",
       {{"t.tbl", Text("1F41=A\n\n/1f41=B\n")},
        {"a.pure", kUnits},
        {"a.info", Info({{0, 6}})}},
       {"t.tbl", "a"},
       1,
       "",
       "t.tbl:3: unit 1F41 is given twice (first on line 1)\n"},
      {"missing puretext",
       {{"t.tbl", Text(kTable)}, {"a.info", Info({{0, 6}})}},
       {"t.tbl", "a"},
       1,
       "",
       "Could not open puretext file a.pure.\n"},
      {"missing dte file",
       script("a.pure", kUnits, Info({{0, 6}})),
       {"--from", "dte", "t.tbl", "a"},
       1,
       "",
       "Could not open dte file a.dte.\n"},
      {"missing information file",
       {{"t.tbl", Text(kTable)}, {"a.dte", kUnits}},
       {"--from", "dte", "t.tbl", "a"},
       1,
       "",
       "Could not open information file a.info.\n"},
      {"odd length",
       script("a.pure", {0x41, 0x1F, 0x00}, Info({{0, 2}})),
       {"t.tbl", "a"},
       1,
       "",
       "a.pure: 3 bytes are not a whole number of code units.\n"},
      {"bad length",
       script("a.pure", kUnits, Info({{0, 2}, {1, -2}, {2, 4}})),
       {"t.tbl", "a"},
       1,
       "",
       "a.info: record 2 has the bad length -2.\n"},
      {"records run out",
       script("a.dte", kUnits, Info({{0, 2}, {1, 2}})),
       {"--from", "dte", "t.tbl", "a"},
       1,
       "",
       "a.info: its records add up to 4 bytes, but a.dte holds 6: they are "
       "from different runs; run pairpick again.\n"},
      {"last record reaches past the end",
       script("a.pure", kUnits, Info({{0, 4}, {1, 4}})),
       {"t.tbl", "a"},
       1,
       "",
       "a.info: its records add up to 8 bytes, but a.pure holds 6: they are "
       "from different runs; run puremake again.\n"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

Bytes SmallNodeTable() {
  // Lists the four units that SmallBitPatternTable codes, each paired with FFFF, followed by three
  // pairs of small numbers. It passes as a node table of the size tesk.tbl must have, as the
  // huffbuild case with the odd tesk.bit shows.
  return format::EncodeNodeTable({{0x1F41, 0xFFFF},
                                  {0x1F42, 0xFFFF},
                                  {0x1F43, 0xFFFF},
                                  {0x1F44, 0xFFFF},
                                  {3, 2},
                                  {4, 1},
                                  {5, 0}});
}

Bytes SmallBitPatternTable() {
  Bytes bit;
  // The codes 1, 01, 001 and 000 form a prefix-free set, so a bit string decodes in only one way.
  // The textdump and huffpack cases trace their bits through these codes.
  format::AppendBitRecord(bit, 0x1F41, "1");
  format::AppendBitRecord(bit, 0x1F42, "01");
  format::AppendBitRecord(bit, 0x1F43, "001");
  format::AppendBitRecord(bit, 0x1F44, "000");
  return bit;
}

std::vector<MessageCase> HuffpackMessages() {
  std::vector<MessageCase> cases;
  AddCommandLine(cases, "huffpack", kHuffpackUsage, true, kHuffpackHelp);
  // The shared start of every bad-value message; the value and the option name follow.
  const std::string kInvalid = "Invalid value \"";
  using Files = std::vector<std::pair<std::string, Bytes>>;
  // A script a of the strings A B and C D, with the tables.
  const Files kScript = {{"tesk.tbl", SmallNodeTable()},
                         {"tesk.bit", SmallBitPatternTable()},
                         {"a.dte", Units({0x1F41, 0x1F42, 0x1F43, 0x1F44})},
                         {"a.info", Info({{0xC0DE0001, 4}, {0xC0DE0002, 4}})}};
  // Replaces any kScript file of the same name and adds new names, so a case can swap one file or
  // add another script's files.
  const auto with = [&](Files more) {
    Files files = kScript;
    for (auto& [name, bytes] : more) {
      const auto same =
          std::find_if(files.begin(), files.end(),
                       [&](const auto& f) { return f.first == name; });
      // Erasing before appending keeps each name in the list once, so only the case's version of a
      // file is written.
      if (same != files.end()) files.erase(same);
      files.emplace_back(std::move(name), std::move(bytes));
    }
    return files;
  };
  // The pointer cases trace the offsets: byte-aligned, string 2 starts one byte in, so FFFF + 1 =
  // 10000. With --align bit, A and B take 3 bits, so FFFD + 3 = 10000. In both, the pointer does
  // not fit in 2 bytes. The last case shows that each script reports its own first fault and the
  // run goes on to the next script.
  const std::vector<MessageCase> more = {
      {"options without a script",
       kScript,
       {"--base", "10"},
       1,
       "",
       kHuffpackUsage},
      {"-- without a script", kScript, {"--"}, 1, "", kHuffpackUsage},
      {"an option after a script",
       kScript,
       {"a", "--base", "8000"},
       1,
       "",
       "\"--base\" reads as an option: options come before the scripts.\n"},
      {"unknown option",
       kScript,
       {"--bits", "a"},
       1,
       "",
       "Unknown option \"--bits\".\n"},
      {"--help among options",
       kScript,
       {"--help", "a"},
       1,
       "",
       "Unknown option \"--help\".\n"},
      {"missing value",
       kScript,
       {"--big-endian", "--align"},
       1,
       "",
       "Option --align needs a value.\n"},
      {"bad bit order",
       kScript,
       {"--bit-order", "big", "a"},
       1,
       "",
       kInvalid + "big\" for --bit-order: expected msb or lsb.\n"},
      {"bad alignment",
       kScript,
       {"--align", "word", "a"},
       1,
       "",
       kInvalid + "word\" for --align: expected byte or bit.\n"},
      {"base too large",
       kScript,
       {"--base", "100000000", "a"},
       1,
       "",
       kInvalid +
           "100000000\" for --base: expected a hexadecimal number from 0 to "
           "FFFFFFFF.\n"},
      {"bad pointer width",
       kScript,
       {"--pointer-bytes", "8", "a"},
       1,
       "",
       kInvalid + "8\" for --pointer-bytes: expected 2, 3 or 4.\n"},
      {"no tables",
       {},
       {"a"},
       1,
       "",
       "Could not read tesk.tbl.\nCould not read tesk.bit.\n"},
      {"tables that are no code",
       with({{"tesk.tbl", {1, 2, 3, 4}}, {"tesk.bit", {5, 6, 7}}}),
       {"a"},
       1,
       "",
       "tesk.bit: 3 bytes are not a whole number of 102-byte records\n"},
      {"missing information file",
       with({}),
       {"a", "b"},
       1,
       "",
       "Could not read b.info.\n"},
      {"missing dte file",
       with({{"b.info", Info({{0, 2}})}}),
       {"b", "a"},
       1,
       "",
       "Could not read b.dte.\n"},
      {"odd dte file",
       with({{"a.dte", {0x41, 0x1F, 0x42}}}),
       {"a"},
       1,
       "",
       "a.dte: 3 bytes are not a whole number of code units\n"},
      {"length that is no whole unit",
       with({{"a.info", Info({{0, 4}, {0, 3}})}}),
       {"a"},
       1,
       "",
       "a.info: record 2 at byte 8 has the bad length 3\n"},
      {"lengths that do not add up",
       with({{"a.info", Info({{0, 2}, {0, 4}})}}),
       {"a"},
       1,
       "",
       "a.info: its records add up to 6 bytes, but a.dte holds 8: they are "
       "from different runs; run pairpick again\n"},
      {"unit without a leaf",
       with({{"a.dte", Units({0x1F41, 0x1F42, 0x1F43, 0x1F45})}}),
       {"a"},
       1,
       "",
       "a.dte: unit 1F45 in string 2 has no leaf in tesk.bit\n"},
      {"pointer too large",
       kScript,
       {"--pointer-bytes", "2", "--base", "FFFF", "a"},
       1,
       "",
       "a.ptr: the pointer to string 2, 10000, does not fit in 2 bytes\n"},
      {"each script's first fault",
       with({{"b.dte", Units({0x1F46})}, {"b.info", Info({{0, 2}})}}),
       {"--align", "bit", "--pointer-bytes", "2", "--base", "FFFD", "a", "b",
        "c"},
       1,
       "",
       "a.ptr: the pointer to string 2, 10000, does not fit in 2 bytes\n"
       "b.dte: unit 1F46 in string 1 has no leaf in tesk.bit\n"
       "Could not read c.info.\n"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

void CheckMessages(const std::vector<MessageCase>& cases, const Runner& run) {
  // Each case starts from an empty folder, so files from earlier cases cannot leak in.
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes everything in the current folder, so callers must run this in a folder whose
    // contents may be deleted.
    for (const auto& entry : fs::directory_iterator("."))
      fs::remove_all(entry.path());
    for (const auto& [name, bytes] : c.files) WriteBytes(name, bytes);
    // The snapshot is taken after the inputs are written. The final comparison requires the tool
    // to have created, changed and removed nothing.
    const auto before = Snapshot(".");
    // The runner gets only the arguments, and it is responsible for capturing both streams and the
    // status.
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(Snapshot("."), before);
  }
}

}  // namespace testing_support
