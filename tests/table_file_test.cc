/*
 * Tests a table format that maps four-hex-digit code units to UTF-8 texts, and the two converters
 * built on it. The parser turns table bytes into entries or a Refusal, the streaming encoder turns
 * script text into units grouped into strings, and the decoder writes units back as text.
 * Collector gathers what the encoder emits. EncodeInChunks and EncodeEveryWay feed the same text
 * at every chunk size and require identical results. Decode, SplitStrings and RandomUnits drive
 * round trips that compare units or text after encoding and decoding again.
 */
#include "format/table_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace {

using format::CodeUnit;
using format::DecodeMode;
using format::Refusal;
using format::Table;
using format::TextFault;
using Units = std::vector<CodeUnit>;
using Strings = std::vector<Units>;

// Letters with a pair and a triple that begin one another, codes, an
// argument-taking code that also ends a string, and a text given twice.
constexpr std::string_view kTable =
    "\xEF\xBB\xBF# letters, then codes\r\n"
    "1F41=A\r\n"
    "1F42=B\n"
    "1f43=C\n"
    "0141=AB\n"
    "0241=ABC\n"
    "1F44=\xC3\xA9\n"          // e acute, two bytes
    "1F45=\xE6\x97\xA5\n"      // a CJK character, three bytes
    "1F46=\xF0\x9D\x84\x9E\n"  // a musical symbol, four bytes
    "/1F2E=.\n"
    "\n"
    "0001=\\n\n"
    "/0002=[end]\n"
    "0003=[wait]\n"
    "0110=[name]\n"
    "/0210=[ask]\n"
    "0004=\\\\\n"
    "0005=A";

// No text begins another; '}', hex digits and a line break as text sit next
// to written units, and one end unit's text ends in a line break.
constexpr std::string_view kPrefixFreeTable =
    "1F30=0\n"
    "1F31=1\n"
    "1F41=A\n"
    "1F46=F\n"
    "1F61=a\n"
    "1F7D=}\n"
    "1F5D=]\n"
    "1F20= \n"
    "1F80=\xC3\xA9\n"
    "1F81=\xE6\x97\xA5\n"
    "1F82=\xF0\x9D\x84\x9E\n"
    "1F83=\\\\\n"
    "0001=\\n\n"
    "/0002=[end]\n"
    "0003=[wait]\n"
    "0110=[name]\n"
    "/0210=[ask]\n"
    "/0005=[page]\\n\n";

// Texts that begin others; every character outside the codes' brackets has
// an entry of its own.
constexpr std::string_view kPairTable =
    "1F41=A\n"
    "1F42=B\n"
    "1F43=C\n"
    "1F20= \n"
    "1F44=\xC3\xA9\n"
    "0141=AB\n"
    "0241=ABC\n"
    "0142=BA\n"
    "0143=CA\n"
    "0144=A B\n"
    "0145=\xC3\xA9"
    "A\n"
    "0146=\\nA\n"
    "0001=\\n\n"
    "/0002=[end]\n"
    "0003=[wait]\n"
    "0110=[name]\n"
    "/0210=[ask]\n";

// Reinterprets the same characters as unsigned bytes without copying, so the span is valid only
// while `text`'s storage lives.
std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A refusal becomes a non-fatal test failure carrying the parser's message, and a
// default-constructed Table is returned so the test can go on to fail on its own checks.
Table MustParse(std::string_view text) {
  std::variant<Table, Refusal> parsed =
      format::ParseTable("test.tbl", AsBytes(text));
  if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) {
    ADD_FAILURE() << refusal->message;
    return Table();
  }
  // Moves the Table out of the variant; `parsed` is not used again.
  return std::get<Table>(std::move(parsed));
}

// For tables a case expects to be refused; nullopt means the table parsed.
std::optional<Refusal> ParseRefusal(std::string_view text) {
  std::variant<Table, Refusal> parsed =
      format::ParseTable("test.tbl", AsBytes(text));
  if (const Refusal* refusal = std::get_if<Refusal>(&parsed)) return *refusal;
  return std::nullopt;
}

// What an encoder gave: whole strings, units of a string not yet ended,
// and the refusal, if any.
struct Encoded {
  // Strings closed by EndString, in the order the encoder ended them.
  Strings strings;
  // Units put since the last EndString; every test here expects it empty after Finish.
  Units open;
  // Copied from the encoder after feeding, so that results from different chunk sizes are also
  // compared on fault, place and message.
  std::optional<Refusal> refusal;
  // Compares all three members, which is what lets EncodeEveryWay test chunked results against the
  // whole-text result.
  bool operator==(const Encoded&) const = default;
};

// gtest finds this overload by argument-dependent lookup and uses it to print Encoded values in
// failure messages; units are shown in uppercase hex, one bracket group per string.
void PrintTo(const Encoded& encoded, std::ostream* os) {
  *os << std::hex << std::uppercase;
  for (const Units& string : encoded.strings) {
    *os << "[";
    for (const CodeUnit unit : string) *os << " " << unit;
    *os << " ] ";
  }
  *os << "open:";
  for (const CodeUnit unit : encoded.open) *os << " " << unit;
  if (encoded.refusal) *os << " refused: " << encoded.refusal->message;
}

// Records the encoder's output: PutUnit extends the open string and EndString closes it.
class Collector : public format::EncodeSink {
 public:
  void PutUnit(CodeUnit unit) override { encoded_.open.push_back(unit); }
  void EndString() override {
    // An end with no unit since the previous one would be an empty string, which the encoder must
    // never emit.
    EXPECT_FALSE(encoded_.open.empty());
    encoded_.strings.push_back(std::move(encoded_.open));
    // A moved-from vector is valid but unspecified, so it is cleared before reuse.
    encoded_.open.clear();
  }
  Encoded& encoded() { return encoded_; }

 private:
  Encoded encoded_;
};

// Byte length of the longest entry text, 0 for a table with no entries; used to bound what the
// encoder may hold back.
std::size_t LongestText(const Table& table) {
  std::size_t longest = 0;
  for (const format::TableEntry& entry : table.entries()) {
    longest = std::max(longest, entry.text.size());
  }
  return longest;
}

// Feeds `text` in chunks of `chunk` bytes, checking after each that the
// encoder holds back no more than a pending match may need.
Encoded EncodeInChunks(const Table& table, std::string_view text,
                       std::size_t chunk) {
  // {#N} with ten digits is the longest thing written other than a text.
  const std::size_t held_at_most =
      std::max<std::size_t>(LongestText(table), 13) + 4;
  // Units go straight into the sink as the encoder emits them; the name "test.txt" is the prefix
  // of every refusal message.
  Collector sink;
  format::ScriptEncoder encoder(table, "test.txt", sink);
  bool accepted = true;
  // Stops at the first refused feed. substr clamps the last chunk: 10 bytes in chunks of 4 are fed
  // as 4, 4 and 2.
  for (std::size_t at = 0; accepted && at < text.size(); at += chunk) {
    accepted = encoder.Feed(AsBytes(text.substr(at, chunk)));
    // For kTable the longest text is 6 bytes, so the bound is max(6, 13) + 4 = 17 bytes, whatever
    // the chunk size.
    EXPECT_LE(encoder.pending_bytes(), held_at_most) << "after byte " << at;
  }
  // Finish runs only when every feed was accepted, so a refusal comes from whichever call refused
  // first.
  if (accepted) accepted = encoder.Finish();
  // The boolean result and refusal() must agree on every path.
  EXPECT_EQ(accepted, !encoder.refusal().has_value());
  sink.encoded().refusal = encoder.refusal();
  return sink.encoded();
}

// Encodes `text` whole, and checks that every chunk size gives the same.
Encoded EncodeEveryWay(const Table& table, std::string_view text) {
  // Uses a chunk of at least 1 so an empty text never gets a chunk size of 0; with empty text the
  // loop feeds nothing and only Finish runs.
  const Encoded whole =
      EncodeInChunks(table, text, std::max<std::size_t>(text.size(), 1));
  // Each smaller chunk size is compared with the whole feed: "ABA" is also fed in chunks of 1 and
  // 2. The cost grows with the square of the length, so callers keep texts short or run this on a
  // few rounds only.
  for (std::size_t chunk = 1; chunk < text.size(); ++chunk) {
    EXPECT_EQ(EncodeInChunks(table, text, chunk), whole)
        << "chunks of " << chunk;
  }
  return whole;
}

// Feeds units one at a time into one decoder, which carries state between calls, such as a unit
// waiting for its argument or the next string number. With `numbers` set it writes a {#N} marker
// before each string.
std::string Decode(const Table& table, const Units& units,
                   DecodeMode mode = DecodeMode::kPlain, bool numbers = false) {
  format::ScriptDecoder decoder(table, mode, numbers);
  std::string text;
  for (const CodeUnit unit : units) decoder.Put(unit, text);
  return text;
}

// Joins the strings and the open tail, dropping string boundaries; used where only the decoded
// text is compared.
Units Flatten(const Encoded& encoded) {
  Units units;
  for (const Units& string : encoded.strings) {
    units.insert(units.end(), string.begin(), string.end());
  }
  units.insert(units.end(), encoded.open.begin(), encoded.open.end());
  return units;
}

// The strings of `units`: each ends after an end unit, or after the
// argument of one that takes an argument.
Strings SplitStrings(const Table& table, const Units& units) {
  // Builds the expected strings from units the way the encoder should group them.
  Strings strings;
  Units string;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const CodeUnit unit = units[i];
    string.push_back(unit);
    // An argument-taking unit takes the next unit as its argument, even an end unit; at the last
    // position there is no argument and the unit stands alone.
    if (format::TakesArgument(unit) && i + 1 < units.size()) {
      string.push_back(units[++i]);
    }
    // Only the unit itself is checked, not its argument. Trace with kTable: {0210, 0002, 1F41}
    // gives {0210, 0002}, because 0210 ends a string, and then {1F41}.
    if (table.EndsString(unit)) {
      strings.push_back(std::move(string));
      string.clear();
    }
  }
  // Units after the last end form a final string, as the encoder's Finish closes an open string.
  if (!string.empty()) strings.push_back(std::move(string));
  return strings;
}

// Mostly units of `table`, a few of any value; arguments are drawn alike.
Units RandomUnits(std::mt19937& random, const Table& table,
                  std::size_t max_length) {
  // Both bounds are inclusive, so lengths run from 0 to max_length.
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  // Three of the entries().size() + 3 choices draw any value instead of a table unit.
  // kPrefixFreeTable has 18 entries, so 3 draws in 21 are any value, and such values may still
  // match a table unit.
  std::uniform_int_distribution<std::size_t> pick(0,
                                                  table.entries().size() + 2);
  std::uniform_int_distribution<unsigned> any(0, 0xFFFF);
  Units units(length(random));
  for (CodeUnit& unit : units) {
    const std::size_t index = pick(random);
    unit = index < table.entries().size() ? table.entries()[index].unit
                                          : static_cast<CodeUnit>(any(random));
  }
  return units;
}

TEST(TableFile, ReadsEntriesInFileOrder) {
  const Table table = MustParse(kTable);
  struct Expected {
    CodeUnit unit;
    std::string_view text;
    bool ends_string;
    std::uint64_t line;
  };
  const Expected kExpected[] = {
      {0x1F41, "A", false, 2},
      {0x1F42, "B", false, 3},
      {0x1F43, "C", false, 4},
      {0x0141, "AB", false, 5},
      {0x0241, "ABC", false, 6},
      {0x1F44, "\xC3\xA9", false, 7},
      {0x1F45, "\xE6\x97\xA5", false, 8},
      {0x1F46, "\xF0\x9D\x84\x9E", false, 9},
      {0x1F2E, ".", true, 10},
      {0x0001, "\n", false, 12},
      {0x0002, "[end]", true, 13},
      {0x0003, "[wait]", false, 14},
      {0x0110, "[name]", false, 15},
      {0x0210, "[ask]", true, 16},
      {0x0004, "\\", false, 17},
      {0x0005, "A", false, 18},
  };
  // Two units, 1F41 and 0005, share the text "A", and both are kept.
  ASSERT_EQ(table.entries().size(), std::size(kExpected));
  for (std::size_t i = 0; i < std::size(kExpected); ++i) {
    const Expected& expected = kExpected[i];
    SCOPED_TRACE(testing::Message() << "entry " << i);
    const format::TableEntry& entry = table.entries()[i];
    EXPECT_EQ(entry.unit, expected.unit);
    EXPECT_EQ(entry.text, expected.text);
    EXPECT_EQ(entry.ends_string, expected.ends_string);
    EXPECT_EQ(entry.line, expected.line);
    // Find must return the address of the stored entry itself, not an equal copy.
    EXPECT_EQ(table.Find(expected.unit), &entry);
    EXPECT_EQ(table.EndsString(expected.unit), expected.ends_string);
  }
  // A unit absent from the table gives nullptr, and EndsString is false for it.
  EXPECT_EQ(table.Find(0x1F47), nullptr);
  EXPECT_FALSE(table.EndsString(0x1F47));
}

TEST(TableFile, RefusesBadLinesWithTheirPlace) {
  struct Case {
    std::string_view table;
    TextFault fault;
    std::uint64_t line;
    std::uint64_t column;
    std::string_view message;
  };
  const Case kCases[] = {
      {"1F41=A\n1F42\n", TextFault::kMissingEquals, 2, 0,
       "test.tbl:2: missing '=' (a line reads HHHH=text or /HHHH=text)"},
      {"1F41=A\r\n 1F42\r\n", TextFault::kMissingEquals, 2, 0, ""},
      {"1F4=A", TextFault::kBadUnit, 1, 0,
       "test.tbl:1: expected exactly four hex digits before '='"},
      {"1F411=A", TextFault::kBadUnit, 1, 0, ""},
      {"1G41=A", TextFault::kBadUnit, 1, 0, ""},
      {"=A", TextFault::kBadUnit, 1, 0, ""},
      {"/=A", TextFault::kBadUnit, 1, 0, ""},
      {" 1F41=A", TextFault::kBadUnit, 1, 0, ""},
      {"//1F41=A", TextFault::kBadUnit, 1, 0, ""},
      {"1F41=A\n\xEF\xBB\xBF"
       "1F42=B",
       TextFault::kBadUnit, 2, 0, ""},
      {"# x\n\n/1F41=", TextFault::kEmptyText, 3, 0,
       "test.tbl:3: unit 1F41 has no text"},
      {"1F41=a\\tb", TextFault::kBadEscape, 1, 7,
       "test.tbl:1:7: bad escape (a backslash begins only \\n or \\\\)"},
      {"1F41=ab\\", TextFault::kBadEscape, 1, 8, ""},
      {"1F41=\\\\\\", TextFault::kBadEscape, 1, 8, ""},
      {"1F41=\xC3\xA9\xE6\x97\xA5\\N\n", TextFault::kBadEscape, 1, 8, ""},
      {"1F41=a{b", TextFault::kReservedCharacter, 1, 7,
       "test.tbl:1:7: a text may not hold '{', which begins a unit written "
       "{HHHH} in a script"},
      {"1F41={1F42}", TextFault::kReservedCharacter, 1, 6, ""},
      {"1F41=a\rb\n", TextFault::kReservedCharacter, 1, 7,
       "test.tbl:1:7: a text may not hold a carriage return, since a script "
       "reads CRLF as LF"},
      {"1F41=\xEF\xBB\xBFx", TextFault::kReservedCharacter, 1, 6,
       "test.tbl:1:6: a text may not begin with U+FEFF, which a script skips "
       "as a byte-order mark"},
      {"1F41=A\n\n0001=B\n/1f41=C", TextFault::kUnitGivenTwice, 4, 0,
       "test.tbl:4: unit 1F41 is given twice (first on line 1)"},
      {"1F41=\xC3", TextFault::kInvalidUtf8, 1, 6,
       "test.tbl:1:6: invalid UTF-8"},
      {"1F41=\xC3\n1F42=B", TextFault::kInvalidUtf8, 1, 6, ""},
      {"1F41=\xC0\xAF", TextFault::kInvalidUtf8, 1, 6, ""},          // overlong
      {"1F41=\xE0\x80\xAF", TextFault::kInvalidUtf8, 1, 6, ""},      // overlong
      {"1F41=\xF0\x80\x80\xAF", TextFault::kInvalidUtf8, 1, 6, ""},  // overlong
      {"# \xC3\xA9\xED\xA0\x80", TextFault::kInvalidUtf8, 1, 4,
       ""},  // surrogate
      {"1F41=A\n1F42=\xF4\x90\x80\x80", TextFault::kInvalidUtf8, 2, 6, ""},
      {"1F41=\x80", TextFault::kInvalidUtf8, 1, 6, ""},
      {"\xFF", TextFault::kInvalidUtf8, 1, 1, ""},
  };
  // An empty expected message means only fault, line and column are checked for that case.
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "table \"" << c.table << "\"");
    const std::optional<Refusal> refusal = ParseRefusal(c.table);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->fault, c.fault);
    EXPECT_EQ(refusal->line, c.line);
    EXPECT_EQ(refusal->column, c.column);
    if (!c.message.empty()) {
      EXPECT_EQ(refusal->message, c.message);
    }
  }
}

// Each case is a single line whose unit and text must come through exactly.
TEST(TableFile, AcceptsTheEdgesOfValidLines) {
  struct Case {
    std::string_view table;
    CodeUnit unit;
    std::string_view text;
  };
  // Only the first '=' splits a line, so "abCD==" has the text "=". After '=', '#' does not begin
  // a comment and a leading space is kept. Escapes are read left to right, so "\\n\\\\n" gives a
  // newline, a backslash and the letter n. U+FEFF is refused only at the start of a text.
  const Case kCases[] = {
      {"abCD==", 0xABCD, "="},
      {"0000=a=b", 0x0000, "a=b"},
      {"FFFF=}]", 0xFFFF, "}]"},
      {"1F41=\\n\\\\n", 0x1F41, "\n\\n"},
      {"1F41= #x", 0x1F41, " #x"},
      {"1F41=\xF4\x8F\xBF\xBF", 0x1F41, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"1F41=x\xEF\xBB\xBF", 0x1F41, "x\xEF\xBB\xBF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "table \"" << c.table << "\"");
    const Table table = MustParse(c.table);
    ASSERT_EQ(table.entries().size(), 1u);
    EXPECT_EQ(table.entries()[0].unit, c.unit);
    EXPECT_EQ(table.entries()[0].text, c.text);
  }
}

// The longest text at each place, as a walk from each place finds it, the
// first of equal texts.
TEST(TextMatcher, FindsTheLongestTextAtEachPlace) {
  // A fixed seed makes any failing round repeat.
  std::mt19937 random(31);
  for (int round = 0; round < 300; ++round) {
    // Few letters, so that texts begin, end and hold one another.
    const auto some_text = [&](std::size_t most) {
      std::string text(1 + random() % most, ' ');
      for (char& c : text) c = "abc"[random() % 3];
      return text;
    };
    std::vector<std::string> texts;
    // n is drawn once and may be 0, so some rounds have no texts and expect kNone everywhere;
    // duplicate texts are possible.
    for (std::size_t n = random() % 12; texts.size() < n;) {
      texts.push_back(some_text(6));
    }
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    const format::TextMatcher matcher(views);
    const std::string piece = some_text(40);
    std::vector<std::uint32_t> longest;
    // Fills one index per byte of `piece`.
    matcher.LongestAt(piece, longest);
    ASSERT_EQ(longest.size(), piece.size());
    for (std::size_t at = 0; at < piece.size(); ++at) {
      std::uint32_t expected = format::TextMatcher::kNone;
      for (std::uint32_t i = 0; i < texts.size(); ++i) {
        // The strict '>' keeps the lowest index among equal-length matches, which is the rule
        // LongestAt must follow.
        if (std::string_view(piece).substr(at).starts_with(texts[i]) &&
            (expected == format::TextMatcher::kNone ||
             texts[i].size() > texts[expected].size())) {
          expected = i;
        }
      }
      EXPECT_EQ(longest[at], expected)
          << "piece " << piece << " at " << at << ", round " << round;
    }
  }
}

// A text that begins with many of a shorter one: the encoder once walked it
// from every place again, and a script of 100000 "a" took a minute.
TEST(ScriptEncoder, LongestMatchTakesLinearTimeWhateverTheTable) {
  // The table has "a" and a 100001-byte text of a's ending in "b". A script of 100000 a's always
  // comes close to that text but never matches it, so every "a" becomes 1F61.
  constexpr std::size_t kLength = 100000;
  const std::string table_text =
      "1F61=a\n0001=" + std::string(kLength, 'a') + "b\n";
  const Table table = MustParse(table_text);
  const std::string script(kLength, 'a');
  const auto start = std::chrono::steady_clock::now();
  // Fed as one chunk, so only the matching cost is timed.
  const Encoded encoded = EncodeInChunks(table, script, script.size());
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(encoded.refusal.has_value());
  // 0001 has no '/', so nothing ends a string until Finish closes the only one.
  ASSERT_EQ(encoded.strings.size(), 1u);
  EXPECT_EQ(encoded.strings[0], Units(kLength, 0x1F61));
  // A generous wall-clock bound that still separates linear work from work that walks the long
  // text again from each place.
  EXPECT_LT(took.count(), 2.0);
}

TEST(ScriptEncoder, ReadsTextByLongestMatchIntoStrings) {
  struct Case {
    std::string_view text;
    Strings strings;
  };
  // "A" gives 1F41 rather than 0005, the first of equal texts. "ABCA" takes the longest match ABC
  // and then A. "BAC" has no BA text in kTable. A line break right after an end unit is taken with
  // it, and a second one becomes 0001. CRLF reads as LF. {HHHH} writes any unit in either case of
  // hex. An end unit used as an argument ends nothing, while [ask] ends its string after its
  // argument. {#N} markers count strings from 0 and encode to nothing; "{#00}" reads as 0.
  const Case kCases[] = {
      {"", {}},
      {"\xEF\xBB\xBF", {}},
      {"A", {{0x1F41}}},  // 0005 has the same text, later
      {"ABCA", {{0x0241, 0x1F41}}},
      {"ABA", {{0x0141, 0x1F41}}},
      {"BAC", {{0x1F42, 0x1F41, 0x1F43}}},
      {"A[end]\nB", {{0x1F41, 0x0002}, {0x1F42}}},
      {"A[end]B[end]\n", {{0x1F41, 0x0002}, {0x1F42, 0x0002}}},
      {"[end]\n\nA", {{0x0002}, {0x0001, 0x1F41}}},
      {"[end]", {{0x0002}}},
      {"A[end]\r\nB\r\n", {{0x1F41, 0x0002}, {0x1F42, 0x0001}}},
      {"\xEF\xBB\xBF"
       "A\n",
       {{0x1F41, 0x0001}}},
      {"A.\nB.", {{0x1F41, 0x1F2E}, {0x1F42, 0x1F2E}}},
      {"{0141}{1f41}{aBcD}", {{0x0141, 0x1F41, 0xABCD}}},
      {"{0002}\nA", {{0x0002}, {0x1F41}}},
      {"[name]{0007}A", {{0x0110, 0x0007, 0x1F41}}},
      {"[name]{0002}\nA", {{0x0110, 0x0002, 0x0001, 0x1F41}}},
      {"[ask]{1F41}\nB", {{0x0210, 0x1F41}, {0x1F42}}},
      {"{0210}{0003}[end]", {{0x0210, 0x0003}, {0x0002}}},
      {"{0110}{0110}{0110}", {{0x0110, 0x0110, 0x0110}}},
      {"A[name]", {{0x1F41, 0x0110}}},
      {"[ask]", {{0x0210}}},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9D\x84\x9E\\",
       {{0x1F44, 0x1F45, 0x1F46, 0x0004}}},
      // Markers, on some strings or all: not text.
      {"{#0}A[end]\n{#1}B", {{0x1F41, 0x0002}, {0x1F42}}},
      {"{#0}A[end]{#1}B[end]\n", {{0x1F41, 0x0002}, {0x1F42, 0x0002}}},
      {"A[end]\nB[end]\n{#2}C", {{0x1F41, 0x0002}, {0x1F42, 0x0002}, {0x1F43}}},
      {"\xEF\xBB\xBF{#0}\nA", {{0x0001, 0x1F41}}},
      {"[ask]{1F41}\n{#1}{0002}\n{#2}B",
       {{0x0210, 0x1F41}, {0x0002}, {0x1F42}}},
      {"{#00}A", {{0x1F41}}},
  };
  const Table table = MustParse(kTable);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
    const Encoded encoded = EncodeEveryWay(table, c.text);
    // gtest evaluates the streamed message only when the expectation fails, that is, only when a
    // refusal exists.
    EXPECT_FALSE(encoded.refusal.has_value()) << encoded.refusal->message;
    EXPECT_EQ(encoded.strings, c.strings);
    EXPECT_TRUE(encoded.open.empty());
  }
}

// Every case runs at every chunk size, so the fault, place and message may not depend on how the
// input is split.
TEST(ScriptEncoder, RefusesWithLineColumnAndTheTextAtFault) {
  // No line break has a text here, and "ab" hides "a" before "bc".
  constexpr std::string_view kSmallTable =
      "1F61=a\n1F62=b\n0161=ab\n0162=bc\n/0002=[end]\n";
  const std::string long_stretch(45, 'x');
  const std::string stretch_of_40 = std::string(40, 'x') + "A";
  const std::string long_bracket = std::string("[").append(45, 'x').append("]");
  struct Case {
    std::string_view table;
    std::string_view text;
    TextFault fault;
    std::uint64_t line;
    std::uint64_t column;
    std::string message;
  };
  // An unmatched stretch runs until some text matches again: "AxyB" reports "xy", and "x\\y"
  // reports "x" because 0004's text is a backslash. It is cut to 40 characters followed by "...".
  // Invisible and control characters are shown by value. "abc" shows there is no backtracking,
  // since "ab" is taken and "c" fails at column 3. A missing argument is reported at the column
  // just after its unit, and a marker cannot stand as an argument. Markers must count the strings
  // ended so far, may not stand inside a string, and must be followed by a unit. At most ten
  // digits are allowed, so "{#4294967296}" is a mismatch while eleven digits is a bad marker.
  const Case kCases[] = {
      {kTable, "AxyB", TextFault::kUnmatchedText, 1, 2,
       "test.txt:1:2: no table text matches \"xy\""},
      {kTable, "A\nB\n\xC3\xA9x\xE6\x97\xA5", TextFault::kUnmatchedText, 3, 2,
       "test.txt:3:2: no table text matches \"x\""},
      {kTable, "\xE6\x97\xA5\xE6\x97\xA5xy\n", TextFault::kUnmatchedText, 1, 3,
       "test.txt:1:3: no table text matches \"xy\""},
      {kTable, "{12G4}", TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"{12G4}\""},
      {kTable, "A{", TextFault::kUnmatchedText, 1, 2,
       "test.txt:1:2: no table text matches \"{\""},
      {kTable, "A{01}B", TextFault::kUnmatchedText, 1, 2,
       "test.txt:1:2: no table text matches \"{01}\""},
      {kTable, "A\r", TextFault::kUnmatchedText, 1, 2,
       "test.txt:1:2: no table text matches \"\\r\""},
      {kTable, "A\r\r\nB", TextFault::kUnmatchedText, 1, 2,
       "test.txt:1:2: no table text matches \"\\r\""},
      // Characters a terminal does not show, or that turn the rest of the
      // line around (U+202E), by value too: U+FEFF, U+200B, U+202E, U+2028,
      // U+E0041 (a tag); a character the terminal shows (U+00F8) stays as it
      // is.
      {kTable, "A\xEF\xBB\xBF", TextFault::kUnmatchedText, 1, 2,
       "test.txt:1:2: no table text matches \"\\uFEFF\""},
      {kTable, "A\xE2\x80\x8B\xE2\x80\xAEx\xE2\x80\xA8\xF3\xA0\x81\x81\xC3\xB8",
       TextFault::kUnmatchedText, 1, 2,
       "test.txt:1:2: no table text matches "
       "\"\\u200B\\u202Ex\\u2028\\U000E0041\xC3\xB8\""},
      // Control characters by value: none reaches the terminal, and a NUL
      // does not end the message.
      {kTable, std::string_view("A\0\x1B\tx\xC2\x9B\x7F\xC2\xA0", 10),
       TextFault::kUnmatchedText, 1, 2,
       "test.txt:1:2: no table text matches "
       "\"\\x00\\x1B\\tx\\u009B\\x7F\xC2\xA0\""},
      {kTable, "x\\y", TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"x\""},
      {kTable, long_stretch, TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"" + std::string(40, 'x') +
           "\"..."},
      {kTable, stretch_of_40, TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"" + std::string(40, 'x') + "\""},
      {kSmallTable, "x\ny", TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"x\\n\""},
      {kSmallTable, "a\n", TextFault::kUnmatchedText, 1, 2,
       "test.txt:1:2: no table text matches \"\\n\""},
      {kSmallTable, "a[end]\n\n", TextFault::kUnmatchedText, 2, 1,
       "test.txt:2:1: no table text matches \"\\n\""},
      {kSmallTable, "abc", TextFault::kUnmatchedText, 1, 3,
       "test.txt:1:3: no table text matches \"c\""},
      {kTable, "[name]A", TextFault::kMissingArgument, 1, 7,
       "test.txt:1:7: unit 0110 takes an argument, written {HHHH}"},
      {kTable, "A[ask]{12", TextFault::kMissingArgument, 1, 7,
       "test.txt:1:7: unit 0210 takes an argument, written {HHHH}"},
      {kTable, "B\n{0110}\n", TextFault::kMissingArgument, 2, 7,
       "test.txt:2:7: unit 0110 takes an argument, written {HHHH}"},
      {kTable, "[name][name]", TextFault::kMissingArgument, 1, 7, ""},
      {kTable, "A\xC3(", TextFault::kInvalidUtf8, 1, 2,
       "test.txt:1:2: invalid UTF-8"},
      {kTable, "AB\r\n\xC0\xAF", TextFault::kInvalidUtf8, 2, 1, ""},
      {kTable, "\xED\xA0\x80", TextFault::kInvalidUtf8, 1, 1, ""},
      {kTable, "\xF4\x90\x80\x80", TextFault::kInvalidUtf8, 1, 1, ""},
      {kTable, "\xE6\x97\xA5\xE6\x97", TextFault::kInvalidUtf8, 1, 2, ""},
      {kTable, "[name]\x80", TextFault::kInvalidUtf8, 1, 7, ""},
      {kTable, "A\r\xFF", TextFault::kUnmatchedText, 1, 2, ""},
      {kTable, "A[end]\n{#2}B", TextFault::kMarkerMismatch, 2, 1,
       "test.txt:2:1: {#2} starts string 1: an end is missing or extra "
       "before here"},
      {kTable, "{#1}A", TextFault::kMarkerMismatch, 1, 1, ""},
      {kTable, "{#4294967296}A", TextFault::kMarkerMismatch, 1, 1, ""},
      {kTable, "{#0}A[end][end]\n{#1}B", TextFault::kMarkerMismatch, 2, 1,
       "test.txt:2:1: {#1} starts string 2: an end is missing or extra "
       "before here"},
      {kTable, "{#0}AB{#1}C", TextFault::kMarkerInString, 1, 7,
       "test.txt:1:7: {#1} stands inside string 0: an end is missing before "
       "here"},
      {kTable, "A[end]\nB\n{#2}", TextFault::kMarkerInString, 3, 1,
       "test.txt:3:1: {#2} stands inside string 1: an end is missing before "
       "here"},
      {kTable, "[name]{#0}", TextFault::kMissingArgument, 1, 7, ""},
      {kTable, "{#0}{#0}A", TextFault::kMarkerAlone, 1, 1,
       "test.txt:1:1: {#0} starts no string: a unit of its string must "
       "follow it"},
      {kTable, "A[end]\n{#1}", TextFault::kMarkerAlone, 2, 1, ""},
      {kTable, "A[end]\n{#02}\n", TextFault::kMarkerMismatch, 2, 1,
       "test.txt:2:1: {#02} starts string 1: an end is missing or extra "
       "before here"},
      {kTable, "A[end]{#}B", TextFault::kBadMarker, 1, 7,
       "test.txt:1:7: a marker is written {#N}, N the number of its string "
       "in one to ten digits"},
      {kTable, "{#1x}", TextFault::kBadMarker, 1, 1, ""},
      {kTable, "{#-1}A", TextFault::kBadMarker, 1, 1, ""},
      {kTable, "{#12345678901}A", TextFault::kBadMarker, 1, 1, ""},
      {kTable, "A\n{#", TextFault::kBadMarker, 2, 1, ""},
      {kTable, "{#0", TextFault::kBadMarker, 1, 1, ""},
      {kTable, "xy{#0}A", TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"xy\""},
      // A bracketed name is shown whole when ']' follows on its line, with
      // the nearest table texts.
      {kTable, "A[wiat]B", TextFault::kUnmatchedText, 1, 2,
       "test.txt:1:2: no table text matches \"[wiat]\"; did you mean "
       "\"[wait]\" (test.tbl:14)?"},
      {kTable, "B\n[nam]{1F41}", TextFault::kUnmatchedText, 2, 1,
       "test.txt:2:1: no table text matches \"[nam]\"; did you mean "
       "\"[name]\" (test.tbl:15)?"},
      {kTable, "[xyz]", TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"[xyz]\""},
      {kTable, "[ATE\nB]", TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"[\""},
      {kTable, long_bracket, TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"" + long_bracket.substr(0, 40) +
           "\"..."},
      {"1F61=a\n/0002=[end]\n0003=[wait] \n", "a[wait]\n",
       TextFault::kUnmatchedText, 1, 2,
       "test.txt:1:2: no table text matches \"[wait]\"; did you mean "
       "\"[wait] \" (test.tbl:3, with a space at its end)?"},
      {"0003=[wait]\n0004=[wail]\n0005=[\\n]\n", "[wai]",
       TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"[wai]\"; did you mean "
       "\"[wait]\" (test.tbl:1) or \"[wail]\" (test.tbl:2)?"},
      {"0003=[wait]\n0004=[wail]\n0005=[\\n]\n", "[n]",
       TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"[n]\"; did you mean "
       "\"[\\n]\" (test.tbl:3)?"},
      {kTable, "x\xFF", TextFault::kUnmatchedText, 1, 1,
       "test.txt:1:1: no table text matches \"x\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
    const Table table = MustParse(c.table);
    // The table is parsed per case because some cases bring their own table.
    const Encoded encoded = EncodeEveryWay(table, c.text);
    ASSERT_TRUE(encoded.refusal.has_value());
    EXPECT_EQ(encoded.refusal->fault, c.fault);
    EXPECT_EQ(encoded.refusal->line, c.line);
    EXPECT_EQ(encoded.refusal->column, c.column);
    if (!c.message.empty()) {
      EXPECT_EQ(encoded.refusal->message, c.message);
    }
  }
}

// Plain mode writes table units by their text and other units as {HHHH} in uppercase hex. An end
// unit's text is followed by a line break, and [ask] gets it after its argument. An argument is
// always written by value, even when it is named, and an argument-taking unit at the end is
// written alone. In DTE mode the cases show an unknown unit split into its low byte, then its high
// byte, each read as 1F00 plus the byte: 0x4443 gives 1F43 "C" then 1F44. Units 1F47 and 1F10 stay
// whole, and so does the argument after 0310.
TEST(ScriptDecoder, WritesNamedUnitsAsTextAndOthersByValue) {
  struct Case {
    DecodeMode mode;
    Units units;
    std::string_view text;
  };
  constexpr DecodeMode kPlain = DecodeMode::kPlain;
  constexpr DecodeMode kDte = DecodeMode::kDte;
  const Case kCases[] = {
      {kPlain, {}, ""},
      {kPlain, {0x1F41, 0x0141, 0x0241, 0x0005}, "AABABCA"},
      {kPlain, {0x1F47, 0xABCD, 0x4443}, "{1F47}{ABCD}{4443}"},
      {kPlain, {0x0002, 0x1F41}, "[end]\nA"},
      {kPlain, {0x1F42, 0x1F2E, 0x0001, 0x0004}, "B.\n\n\\"},
      {kPlain, {0x0110, 0x1F41, 0x1F42}, "[name]{1F41}B"},
      {kPlain, {0x0210, 0x0002, 0x1F41}, "[ask]{0002}\nA"},
      {kPlain, {0x0110}, "[name]"},
      {kPlain, {0x0210}, "[ask]"},
      {kPlain, {0x0310, 0x0001, 0x0001}, "{0310}{0001}\n"},
      {kPlain, {0x0110, 0x0110, 0x0110, 0x0210}, "[name]{0110}[name]{0210}"},
      {kDte, {0x1F41, 0x0141, 0x0002}, "AAB[end]\n"},
      {kDte, {0x4443}, "C\xC3\xA9"},
      {kDte, {0x4746}, "\xF0\x9D\x84\x9E{1F47}"},
      {kDte, {0x2E41, 0x4241}, "A.\nAB"},
      {kDte, {0x0007}, "{1F07}{1F00}"},
      {kDte, {0x1F47, 0x1F10}, "{1F47}{1F10}"},
      {kDte, {0x0310, 0x4241, 0x4241}, "{0310}{4241}AB"},
      {kDte, {0x0110, 0x4443}, "[name]{4443}"},
  };
  const Table table = MustParse(kTable);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "expected \"" << c.text << "\"");
    EXPECT_EQ(Decode(table, c.units, c.mode), c.text);
  }
}

// Markers number strings from 0. Nothing follows the final end of {0002, 0002}, so there is no
// third marker, and no units give no marker. In the DTE case 0x412E, its low byte 2E is the
// string-ending ".", so the "A" of its high byte starts string 1.
TEST(ScriptDecoder, WritesAMarkerBeforeEachStringWhenAsked) {
  struct Case {
    DecodeMode mode;
    Units units;
    std::string_view text;
  };
  constexpr DecodeMode kPlain = DecodeMode::kPlain;
  constexpr DecodeMode kDte = DecodeMode::kDte;
  const Case kCases[] = {
      {kPlain, {}, ""},
      {kPlain, {0x1F41, 0x0002, 0x1F42}, "{#0}A[end]\n{#1}B"},
      {kPlain, {0x0002, 0x0002}, "{#0}[end]\n{#1}[end]\n"},
      {kPlain, {0x0210, 0x0002, 0x1F41}, "{#0}[ask]{0002}\n{#1}A"},
      {kPlain, {0x0110, 0x0002, 0x1F41}, "{#0}[name]{0002}A"},
      // A pair unit whose first character ends a string starts the next.
      {kDte, {0x412E, 0x0002}, "{#0}.\n{#1}A[end]\n"},
  };
  const Table table = MustParse(kTable);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "expected \"" << c.text << "\"");
    EXPECT_EQ(Decode(table, c.units, c.mode, true), c.text);
  }
}

// With no text beginning another, longest match can only rebuild the same units, so the strings
// must equal SplitStrings of the drawn units.
TEST(TableFileRoundTrip, DecodedUnitsEncodeBackWhenNoTextBeginsAnother) {
  const Table table = MustParse(kPrefixFreeTable);
  std::mt19937 random(20240611);
  for (int round = 0; round < 800; ++round) {
    const Units units = RandomUnits(random, table, 40);
    // Every other round with markers, which must read as no text.
    const std::string text =
        Decode(table, units, DecodeMode::kPlain, round % 2 == 1);
    SCOPED_TRACE(testing::Message() << "text \"" << text << "\"");
    // The first 24 rounds try every chunk size; later rounds try one random size from 1 to the
    // length plus one.
    const Encoded encoded =
        round < 24
            ? EncodeEveryWay(table, text)
            : EncodeInChunks(table, text, 1 + random() % (text.size() + 1));
    ASSERT_FALSE(encoded.refusal.has_value()) << encoded.refusal->message;
    EXPECT_EQ(encoded.strings, SplitStrings(table, units));
    EXPECT_TRUE(encoded.open.empty());
  }
}

// Pair texts can be encoded into other units than were drawn, so only the decoded text is
// compared, and no markers are written.
TEST(TableFileRoundTrip, DecodedTextDecodesTheSameAfterEncoding) {
  struct Case {
    std::string_view name;
    std::string_view table;
  };
  const Case kCases[] = {{"prefix-free", kPrefixFreeTable},
                         {"pairs", kPairTable}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Table table = MustParse(c.table);
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
      const std::string text = Decode(table, RandomUnits(random, table, 40));
      SCOPED_TRACE(testing::Message() << "text \"" << text << "\"");
      const Encoded encoded =
          round < 12
              ? EncodeEveryWay(table, text)
              : EncodeInChunks(table, text, 1 + random() % (text.size() + 1));
      ASSERT_FALSE(encoded.refusal.has_value()) << encoded.refusal->message;
      EXPECT_EQ(Decode(table, Flatten(encoded)), text);
    }
  }
}

TEST(TableFileRoundTrip, PairTextsEncodeShorterAndDecodeTheSame) {
  const Table table = MustParse(kPairTable);
  // Encoding takes the longest match at each place: ABC becomes 0241, A is 1F41 and "[end]\n" is
  // 0002. Then BA becomes 0142, the space is 1F20 and "\nA" is 0146, so ten units become six.
  const Units units = {0x1F41, 0x1F42, 0x1F43, 0x1F41, 0x0002,
                       0x1F42, 0x1F41, 0x1F20, 0x0001, 0x1F41};
  const std::string text = Decode(table, units);
  ASSERT_EQ(text,
            "ABCA[end]\nBA \n"
            "A");
  const Encoded encoded = EncodeEveryWay(table, text);
  const Strings shorter = {{0x0241, 0x1F41, 0x0002}, {0x0142, 0x1F20, 0x0146}};
  EXPECT_EQ(encoded.strings, shorter);
  EXPECT_EQ(Decode(table, Flatten(encoded)), text);
}

// Every unit's text, next to each other unit's, reads back as written: a
// written unit such as {0031} is never taken for text "{", "0", "0", ...
TEST(TableFileRoundTrip, EveryPairOfUnitsEncodesBack) {
  const Table table = MustParse(kPrefixFreeTable);
  // Units outside the table are added so written {HHHH} units sit next to texts such as "0", "1",
  // "F" and "}". That makes 7 plus the 18 entries, 25 units and 625 pairs, each run without and
  // with markers.
  Units sample = {0x1F47, 0x0031, 0x007D, 0xFFFF, 0x0000, 0x1F10, 0x0310};
  for (const format::TableEntry& entry : table.entries()) {
    sample.push_back(entry.unit);
  }
  for (const bool numbers : {false, true}) {
    for (const CodeUnit first : sample) {
      for (const CodeUnit second : sample) {
        // Each pair is followed by 1F7D, whose text "}" must not merge with a written unit before
        // it.
        const Units units = {first, second, 0x1F7D};
        const std::string text =
            Decode(table, units, DecodeMode::kPlain, numbers);
        SCOPED_TRACE(testing::Message() << "text \"" << text << "\"");
        const Encoded encoded = EncodeEveryWay(table, text);
        ASSERT_FALSE(encoded.refusal.has_value()) << encoded.refusal->message;
        EXPECT_EQ(encoded.strings, SplitStrings(table, units));
      }
    }
  }
}

}  // namespace
