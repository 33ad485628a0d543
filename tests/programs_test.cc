// The real binaries, run the way a build script runs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/message_cases.h"
#include "tests/test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::Bytes;
using testing_support::ReadBytes;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Wraps the text in double quotes so a path with spaces reaches the shell as one argument; quotes
// already inside the text are not escaped.
std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// FNV-1a, 64 bits: a fingerprint of a file's bytes.
std::uint64_t Fingerprint(const Bytes& bytes) {
  // This is the standard FNV-1a 64-bit offset basis. Every expected value in kFingerprints assumes
  // exactly this start and the prime below.
  std::uint64_t hash = 14695981039346656037ull;
  // Each byte is XORed in first and then multiplied by the FNV prime. Unsigned arithmetic wraps
  // modulo 2^64, so the result is the same on every platform.
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

// Turns the file's bytes into a string unchanged, so binary output compares byte for byte.
std::string ReadText(const char* path) {
  const Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Every file name these tests use is relative, so binaries and checks all work in the current
// working directory.
class ProgramsTest : public testing_support::TempDirTest {
 protected:
  // `out` redirects standard output, to stdout.txt unless it says otherwise.
  Result Start(const std::string& binary, const std::string& args,
               const std::string& out = ">stdout.txt") {
    // The arguments are pasted in verbatim, so callers quote them where needed. Standard error
    // always goes to stderr.txt. Standard input comes from the null device, so a program that
    // reads input gets end of file at once instead of waiting.
    const std::string command = Quote(binary) + " " + args + " " + out +
                                " 2>stderr.txt <" +
#if defined(_WIN32)
                                "NUL";
#else
                                "/dev/null";
#endif
#if defined(_WIN32)
    // cmd /c drops the first and the last quote of a line that starts with
    // one; a pair around the whole line keeps the quotes inside.
    const int raw = std::system(("\"" + command + "\"").c_str());
#else
    // On POSIX, std::system returns a wait status, not the exit code.
    const int raw = std::system(command.c_str());
#endif
#if defined(_WIN32)
    const int status = raw;
#else
    // A run killed by a signal becomes -1, which fails every status check in these tests.
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    // When `out` sends standard output elsewhere (/dev/full, or a closed descriptor with >&-),
    // stdout.txt is never created and out is left empty. stderr.txt always exists because the
    // shell creates it for the redirect.
    Result result{status,
                  fs::exists("stdout.txt") ? ReadText("stdout.txt") : "",
                  ReadText("stderr.txt")};
    // Both files are removed so the next Start can never read output left by this run.
    fs::remove("stdout.txt");
    fs::remove("stderr.txt");
    return result;
  }
  // copy_file with default options throws if the target exists, so each test may call this only
  // once.
  void CopyExample() {
    for (const char* ext : {".pure", ".info"}) {
      fs::copy_file(fs::path(EXAMPLES_DIR) / (std::string("intro") + ext),
                    std::string("intro") + ext);
    }
  }
};

// pairpick reads intro.pure and intro.info and writes intro.dte. It also rewrites the lengths in
// intro.info, in place and at the same size.
TEST_F(ProgramsTest, PairpickShrinksTheExampleScript) {
  CopyExample();
  const Bytes info_before = ReadBytes("intro.info");
  const Result r = Start(PAIRPICK_BINARY, "intro");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Integer arithmetic: if intro.pure were 1000 bytes, intro.dte would have to be under 750.
  EXPECT_LT(fs::file_size("intro.dte"), fs::file_size("intro.pure") * 3 / 4);
  const Bytes info_after = ReadBytes("intro.info");
  ASSERT_EQ(info_after.size(), info_before.size());
  std::int64_t total = 0;
  // The lengths in the rewritten records must add up exactly to the size of intro.dte, so the
  // records cover the whole file and nothing beyond it.
  for (std::int32_t length : testing_support::InfoLengths(info_after)) {
    total += length;
  }
  EXPECT_EQ(total, static_cast<std::int64_t>(fs::file_size("intro.dte")));
}

// Each step reads the files the step before it wrote. The order pairpick, huffbuild, chainreport,
// huffpack, ipsadd cannot change.
TEST_F(ProgramsTest, WholeChainOnTheExampleScript) {
  CopyExample();
  ASSERT_EQ(Start(PAIRPICK_BINARY, "intro").status, 0);
  const Result r = Start(HUFFBUILD_BINARY, "intro");
  ASSERT_EQ(r.status, 0) << r.out;
  // Only the start of huffbuild's progress text is pinned: the banner, a row of 29 dots, then the
  // label of the longest-pattern figure, whose value may follow.
  const std::string kProgress =
      "Building Bit Pattern Table, please be patient...\n" +
      std::string(29, '.') + "\n\tLongest pattern: ";
  EXPECT_EQ(r.out.substr(0, kProgress.size()), kProgress);
  EXPECT_EQ(fs::file_size("tesk.tbl"), 11612u);
  EXPECT_EQ(fs::file_size("tesk.bit"), 148104u);
  const Result report = Start(CHAINREPORT_BINARY, "intro");
  EXPECT_EQ(report.status, 0) << report.err;
  // The report must contain at least one line that starts with "script ".
  EXPECT_NE(report.out.find("\nscript "), std::string::npos);
  const Result packed = Start(HUFFPACK_BINARY, "--base 1F4000 intro");
  EXPECT_EQ(packed.status, 0) << packed.err;
  // On success huffpack prints nothing on either stream.
  EXPECT_EQ(packed.out + packed.err, "");
  // Every string starts on a byte of its own: chainreport's bytes.
  EXPECT_EQ(fs::file_size("intro.huf"), 1260u);
  // Four bytes for each of 40 pointers.
  EXPECT_EQ(fs::file_size("intro.ptr"), 4 * 40u);
  ASSERT_EQ(Start(IPSADD_BINARY, "tesk.tbl 1F0000").status, 0);
  const Bytes ips = ReadBytes("tesk.ips");
  const Bytes tbl = ReadBytes("tesk.tbl");
  // The IPS file is a 5-byte head followed by the table, unchanged.
  ASSERT_EQ(ips.size(), 5 + tbl.size());
  EXPECT_EQ(Bytes(ips.begin(), ips.begin() + 5),
            (Bytes{0x1F, 0x00, 0x00, 0x2D, 0x5C}));
  EXPECT_EQ(Bytes(ips.begin() + 5, ips.end()), tbl);

  // Every build, on every platform, makes exactly these bytes.
  const std::pair<const char*, std::uint64_t> kFingerprints[] = {
      {"intro.dte", 13321486340755107866ull},
      {"intro.info", 15444626413566641541ull},
      {"tesk.tbl", 9523077883579688518ull},
      {"tesk.bit", 4993070071907815831ull},
      {"intro.huf", 13947075449329130974ull},
      {"intro.ptr", 4109485748915342318ull},
      {"tesk.ips", 7421260701236760020ull}};
  // Any change to a single byte of any output fails here, and the message names the file.
  for (const auto& [name, fingerprint] : kFingerprints) {
    EXPECT_EQ(Fingerprint(ReadBytes(name)), fingerprint) << name;
  }
}

// The whole road from the table and the text and back: puremake makes the
// committed prepared files, and textdump gives the text back byte for byte
// from the puretext, after pairpick from the dte file, and after huffbuild
// and huffpack from the packed text.
TEST_F(ProgramsTest, TextMadeAndDumpedBackOnTheExampleScript) {
  // Unlike CopyExample, this starts from the table and the plain text, not from the prepared
  // files.
  for (const char* name : {"intro.tbl", "intro.txt"}) {
    fs::copy_file(fs::path(EXAMPLES_DIR) / name, name);
  }
  const Bytes text = ReadBytes("intro.txt");
  Result r = Start(PUREMAKE_BINARY, "intro.tbl intro");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // What puremake writes must equal the committed intro.pure and intro.info byte for byte.
  for (const char* name : {"intro.pure", "intro.info"}) {
    EXPECT_EQ(ReadBytes(name), ReadBytes(fs::path(EXAMPLES_DIR) / name))
        << name;
  }
  // With no --from, textdump reads the puretext. Its standard output must be exactly intro.txt.
  r = Start(TEXTDUMP_BINARY, "intro.tbl intro");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), text);
  ASSERT_EQ(Start(PAIRPICK_BINARY, "intro").status, 0);
  // --from dte needs the intro.dte that pairpick wrote on the line above.
  r = Start(TEXTDUMP_BINARY, "--from dte intro.tbl intro");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), text);
  ASSERT_EQ(Start(HUFFBUILD_BINARY, "intro").status, 0);
  ASSERT_EQ(Start(HUFFPACK_BINARY, "--base 1F4000 intro").status, 0);
  r = Start(TEXTDUMP_BINARY, "--from huf --base 1F4000 intro.tbl intro");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), text);
}

TEST_F(ProgramsTest, ScriptNamesWithFolders) {
  fs::create_directory("sub");
  for (const char* ext : {".pure", ".info"}) {
    fs::copy_file(fs::path(EXAMPLES_DIR) / (std::string("intro") + ext),
                  std::string("sub/intro") + ext);
  }
  // The platform's own separator: '/' on POSIX and '\\' on Windows.
  const std::string separator(1,
                              static_cast<char>(fs::path::preferred_separator));
  // A relative name, then an absolute one (with its drive letter on Windows).
  const std::string relative = "sub" + separator + "intro";
  const std::string absolute =
      fs::absolute("sub").string() + separator + "intro";
  // pairpick writes intro.dte beside its inputs in sub, not in the working directory.
  Result r = Start(PAIRPICK_BINARY, Quote(relative));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists("sub/intro.dte"));
  // The second name points at a script that does not exist. huffbuild names it, skips it and still
  // exits 0.
  r = Start(HUFFBUILD_BINARY, Quote(absolute) + " " + Quote(absolute + "x"));
  EXPECT_EQ(r.status, 0);
  const std::string kSkip = "Could not open puretext file for script \"" +
                            absolute + "x\". Skipping...\n";
  EXPECT_EQ(r.out.substr(0, kSkip.size()), kSkip);
  // Only the real script was used, so tesk.bit has the same size as in
  // WholeChainOnTheExampleScript. It is written to the working directory, not to sub.
  EXPECT_EQ(fs::file_size("tesk.bit"), 148104u);
  r = Start(CHAINREPORT_BINARY, Quote(relative));
  EXPECT_EQ(r.status, 0) << r.err;
}

// Tables and information files far larger than the memory (sparse files of
// terabytes): a table of a size no code has is refused by its size alone,
// and an information file is read only as far as its records cover the
// file beside it. A run that read either whole would run out of memory.
TEST_F(ProgramsTest, FilesLargerThanMemoryAreNeverReadWhole) {
  CopyExample();
  fs::copy_file(fs::path(EXAMPLES_DIR) / "intro.tbl", "intro.tbl");
  ASSERT_EQ(Start(PAIRPICK_BINARY, "intro").status, 0);
  ASSERT_EQ(Start(HUFFBUILD_BINARY, "intro").status, 0);
  ASSERT_EQ(Start(HUFFPACK_BINARY, "intro").status, 0);
  // With the error_code overload, a file system that refuses the size makes this return false
  // instead of throwing. Growing a file this way adds zero bytes, and they take no disk space on
  // file systems that keep files sparse.
  const auto grow = [](const char* name, std::uintmax_t size) {
    std::error_code ec;
    fs::resize_file(name, size, ec);
    return !ec;
  };
  // 2^41 = 2199023255552 bytes, the figure in the expected messages below.
  const std::uintmax_t kHuge = std::uintmax_t{1} << 41;
  // Zero records behind the ones that cover intro.dte.
  if (!grow("intro.info", kHuge)) {
    GTEST_SKIP() << "this file system holds no file of 2 TiB";
  }
  const char* kReaders[][2] = {{CHAINREPORT_BINARY, "intro"},
                               {HUFFPACK_BINARY, "intro"},
                               {TEXTDUMP_BINARY, "--from dte intro.tbl intro"},
                               {TEXTDUMP_BINARY, "--from huf intro.tbl intro"}};
  // With intro.info at 2 TiB, every reader must still succeed and stay silent.
  for (const auto& [binary, args] : kReaders) {
    SCOPED_TRACE(testing::Message() << binary << " " << args);
    const Result r = Start(binary, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  // The built table and bit file are kept so each case below can start from them.
  const Bytes tbl = ReadBytes("tesk.tbl");
  const Bytes bit = ReadBytes("tesk.bit");
  const struct {
    const char* name;
    std::uintmax_t size;
    std::string fault;
  } kTables[] = {
      {"tesk.tbl", kHuge,
       "tesk.tbl: 2199023255552 bytes, but a tree of 1452 leaves takes "
       "11612\n"},
      {"tesk.bit", kHuge,
       "tesk.bit: 2199023255552 bytes are not a whole number of 102-byte "
       "records\n"},
      {"tesk.bit", std::uintmax_t{102} << 34,
       "tesk.bit: 1752346656768 bytes hold more than the 32768 records of "
       "the largest code\n"},
  };
  for (const auto& table : kTables) {
    // Both files are restored because the previous case grew one of them. intro.info stays at 2
    // TiB throughout.
    testing_support::WriteBytes("tesk.tbl", tbl);
    testing_support::WriteBytes("tesk.bit", bit);
    ASSERT_TRUE(grow(table.name, table.size));
    for (const auto& [binary, args] : kReaders) {
      // Only the readers without --from dte are run against a grown table; each must exit 1 with
      // exactly the expected message.
      if (std::string(args).starts_with("--from dte")) continue;
      SCOPED_TRACE(testing::Message()
                   << table.name << " " << binary << " " << args);
      const Result r = Start(binary, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, table.fault);
    }
  }
}

#if !defined(_WIN32)
// Whatever stands at the name of a folder's journal that cannot be acted on
// keeps every program from writing there, and each says which file it is
// and why, with nothing written.
TEST_F(ProgramsTest, JournalThatCannotBeUsedIsNamedWithWhy) {
  CopyExample();
  // tesk.toml is copied so that `tesk build` has a project in this folder.
  for (const char* name : {"intro.tbl", "intro.txt", "tesk.toml"}) {
    fs::copy_file(fs::path(EXAMPLES_DIR) / name, name);
  }
  ASSERT_EQ(Start(PAIRPICK_BINARY, "intro").status, 0);
  ASSERT_EQ(Start(HUFFBUILD_BINARY, "intro").status, 0);
  ASSERT_EQ(Start(HUFFPACK_BINARY, "intro").status, 0);
  // A script as prepared, for pairpick.
  for (const char* ext : {".pure", ".info"}) {
    fs::copy_file(fs::path(EXAMPLES_DIR) / (std::string("intro") + ext),
                  std::string("fresh") + ext);
  }
  const char* kOutputs[] = {"intro.pure", "intro.info", "intro.dte",
                            "tesk.tbl",   "tesk.bit",   "intro.huf",
                            "intro.ptr",  "fresh.info"};
  // A snapshot of every existing output. After each refused run, all of them are compared byte for
  // byte.
  std::vector<Bytes> before;
  for (const char* name : kOutputs) before.push_back(ReadBytes(name));
  const std::string kJournal = "tesk.journal";
  const struct {
    const char* name;
    std::function<void()> plant;
    std::string why;
  } kJournals[] = {
      {"folder", [&] { fs::create_directory(kJournal); },
       "the journal tesk.journal is not a regular file; remove it"},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(kJournal.c_str(), 0600), 0); },
       "the journal tesk.journal is not a regular file; remove it"},
      {"link", [&] { fs::create_symlink("elsewhere", kJournal); },
       "the journal tesk.journal is a symbolic link; remove it"},
      {"second name",
       [&] {
         testing_support::WriteBytes("other", {1});
         fs::permissions("other", fs::perms(0600));
         // The hard link gives the file a link count of 2. Its mode is 0600, so only the second
         // name makes it unusable.
         fs::create_hard_link("other", kJournal);
       },
       "the journal tesk.journal has a second name, or others may write it, "
       "so it is not acted on; remove it"},
      {"another user's",
       [&] {
         testing_support::WriteBytes(kJournal, {1});
         ASSERT_EQ(chown(kJournal.c_str(), 65534, 65534), 0);
       },
       "the journal tesk.journal is another user's, left by a run of theirs "
       "that was killed; their next run there sets it right"},
  };
  const std::string kDots(29, '.');
  for (const auto& journal : kJournals) {
    SCOPED_TRACE(journal.name);
    if (std::string(journal.name) == "another user's" &&
        !testing_support::RunningAsRoot()) {
      continue;  // only root gives a file away
    }
    journal.plant();
    // `why` is copied out so the expected messages below can be built from it.
    const std::string why = journal.why;
    const struct {
      const char* binary;
      const char* args;
      std::string out;
      std::string err;
    } kRuns[] = {
        {PUREMAKE_BINARY, "intro.tbl intro", "",
         "Could not write puretext file intro.pure: " + why +
             ".\nNo script was written.\n"},
        {PAIRPICK_BINARY, "fresh", "",
         "Could not write dte file fresh.dte: " + why + ". Skipping...\n"},
        {HUFFBUILD_BINARY, "intro",
         "Building Bit Pattern Table, please be patient...\n" + kDots +
             "\nCould not write target Encoded 'Text' file, tesk.tbl: " + why +
             ". Shutting down...\n",
         ""},
        {HUFFPACK_BINARY, "intro", "",
         "Could not write intro.huf: " + why + ".\n"},
        {IPSADD_BINARY, "tesk.tbl 0",
         "Could not open IPS file to add data: " + why + ".\n", ""},
        {TESK_BINARY, "build", "",
         "Could not write intro-patch.ips: " + why +
             ".\nNo patch was written; intro-patch.ips is as it was.\n"},
    };
    for (const auto& run : kRuns) {
      SCOPED_TRACE(run.binary);
      const Result r = Start(run.binary, run.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, run.out);
      EXPECT_EQ(r.err, run.err);
    }
    // No refused run may change any earlier output.
    for (std::size_t i = 0; i < std::size(kOutputs); ++i) {
      EXPECT_EQ(ReadBytes(kOutputs[i]), before[i]) << kOutputs[i];
    }
    EXPECT_FALSE(fs::exists("tesk.ips"));
    EXPECT_FALSE(fs::exists("fresh.dte"));
    EXPECT_FALSE(fs::exists("intro-patch.ips"));
    // remove_all clears every kind planted above. For the symbolic link it removes the link, not
    // "elsewhere".
    fs::remove_all(kJournal);
  }
}

// A standard output that takes nothing, a full device or a closed one, fails
// the usage text, the version and chainreport's report.
TEST_F(ProgramsTest, StandardOutputThatCannotBeWrittenFailsTheRun) {
  CopyExample();
  ASSERT_EQ(Start(PAIRPICK_BINARY, "intro").status, 0);
  ASSERT_EQ(Start(HUFFBUILD_BINARY, "intro").status, 0);
  // /dev/full fails every write. With >&- standard output is closed, so writes to it fail too. In
  // both cases stdout.txt is never created.
  for (const char* sink : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(sink);
    for (const char* binary :
         {PUREMAKE_BINARY, PAIRPICK_BINARY, HUFFBUILD_BINARY, IPSADD_BINARY,
          CHAINREPORT_BINARY, HUFFPACK_BINARY, TEXTDUMP_BINARY, TESK_BINARY}) {
      // Every binary must notice the failed write, even for short texts like --help and --version,
      // and exit 1.
      for (const char* args : {"--help", "--version"}) {
        SCOPED_TRACE(testing::Message() << binary << " " << args);
        const Result r = Start(binary, args, sink);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Could not write to standard output.\n");
      }
    }
    const Result r = Start(CHAINREPORT_BINARY, "intro", sink);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not write the report to standard output.\n");
  }
  // tesk build's report, behind a patch it wrote.
  fs::create_directory("project");
  for (const char* name : {"tesk.toml", "intro.tbl", "intro.txt"}) {
    fs::copy_file(fs::path(EXAMPLES_DIR) / name, fs::path("project") / name);
  }
  for (const char* sink : {">/dev/full", ">&-"}) {
    SCOPED_TRACE(sink);
    const Result r = Start(TESK_BINARY, "build project/tesk.toml", sink);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not write the report to standard output.\n");
  }
}
#endif

// The messages and statuses of each program, through the real binaries: the
// same cases the in-process tests run.
class MessagesTest : public ProgramsTest {
 protected:
  // Each argument is quoted on its own and joined with a trailing space. The result of every run
  // goes to CheckMessages, which compares it with the case.
  void Check(const char* binary,
             const std::vector<testing_support::MessageCase>& cases) {
    testing_support::CheckMessages(
        cases, [&](const std::vector<std::string>& args) {
          std::string line;
          for (const std::string& arg : args) line += Quote(arg) + " ";
          const Result r = Start(binary, line);
          return testing_support::RunResult{r.status, r.out, r.err};
        });
  }
};

// Each test below feeds one binary the message cases that share its name.
TEST_F(MessagesTest, Puremake) {
  Check(PUREMAKE_BINARY, testing_support::PuremakeMessages());
}
TEST_F(MessagesTest, Pairpick) {
  Check(PAIRPICK_BINARY, testing_support::PairpickMessages());
}
TEST_F(MessagesTest, Huffbuild) {
  Check(HUFFBUILD_BINARY, testing_support::HuffbuildMessages());
}
TEST_F(MessagesTest, Ipsadd) {
  Check(IPSADD_BINARY, testing_support::IpsaddMessages());
}
TEST_F(MessagesTest, Chainreport) {
  Check(CHAINREPORT_BINARY, testing_support::ChainreportMessages());
}
TEST_F(MessagesTest, Textdump) {
  Check(TEXTDUMP_BINARY, testing_support::TextdumpMessages());
}

TEST_F(MessagesTest, Huffpack) {
  Check(HUFFPACK_BINARY, testing_support::HuffpackMessages());
}

}  // namespace
