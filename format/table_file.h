// The table-file text layer: a table names code units with text, and with it
// script text becomes code units (puremake) and code units become script text
// (textdump). Pure logic: the callers read and write the files.
//
// The table file, UTF-8 (a byte-order mark at the very start is skipped),
// one entry a line, lines ending in LF or CRLF:
//   HHHH=text    unit HHHH (exactly four hex digits, either case) is `text`
//   /HHHH=text   the same, and the unit ends a string
//   #...         a comment; empty lines are ignored as well
// `text` is everything after the first '=', one character or more; in it
// "\n" is a line break and "\\" a backslash, and any other backslash is
// refused. A unit is given once; two units may share a text, and encoding
// uses the first. A text may not hold '{' (in a script it always begins a
// written unit), nor a carriage return (a script reads CRLF as LF), nor begin
// with U+FEFF (a script skips it at the start as a byte-order mark).
//
// The script file, UTF-8 (a byte-order mark at the very start is skipped;
// CRLF reads as LF):
//   text      each stretch is the unit whose table text matches it longest;
//             at a tie, the entry that comes first in the table
//   {HHHH}    unit HHHH as it stands, named by the table or not; it wins
//             over table texts at the same place
//   {#N}      a marker, not text: string N (in decimal, from 0, as puremake
//             numbers the strings in their information records) starts here
// A unit that takes an argument (see code_unit.h) is followed by the
// argument, written {HHHH}; only at the very end of the file may it lack
// one. A string ends after each unit the table marks as an end unit (after
// its argument, when it takes one; an argument never ends a string), and one
// line break right there is layout, not text. Text after the last end unit
// forms a last string; an empty file holds no strings.
//
// Markers are optional, string by string, so that a lost or extra end unit
// is found where it happened, not at the end of the file. A marker stands
// where a string starts: at the start of the file or after a string's end
// (after the line break that is layout, too), right before the string's
// first unit. It is refused, at its line and column,
//   - when it gives another number than the string that starts there: an
//     end unit before it is missing or extra;
//   - inside a string (after a unit of a string that has not ended, or where
//     an argument is due): the end of that string is missing;
//   - when no unit of its string follows it (another marker, or the end of
//     the file);
//   - when it is not written {#N} with one to ten decimal digits.
//
// A refusal gives the line and the column (in characters), and shows
// unmatched text up to where a match can begin or the line ends (text that
// begins with '[' up to the first ']' on its line, as a bracketed name, with
// the table texts nearest to it and their lines): at most 40 characters,
// a line break as \n, a carriage return as \r, a tab as \t, a backslash
// as \\ and any other control character by its value (\xHH, \u00HH), so
// that none reaches a terminal.
//
// Decoding writes a unit the table names as its text and any other as
// {HHHH} (uppercase), an argument always as {HHHH}, a line break after
// each string's end and, when asked, a marker before each string's first
// unit, numbering the strings from 0 as the table ends them. Such text encodes
// back to the same units when no table text begins another. When some do, the
// longest match may choose other units with the same text, as long as it never
// stops where nothing matches and never reads an end unit where there was none,
// or none where there was one: say every character (the line break too) has an
// entry of its own, and the text of each argument-taking unit and each end
// unit, such as "[name]" and "[end]", has brackets no other text holds. (With
// an end unit "A\n" and the characters "A" and "\n", the text of the two
// characters reads back as the end unit, and the string is cut there.)
// Longest match never backs off to a shorter text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "format/code_unit.h"

namespace format {

enum class TextFault {
  kMissingEquals,      // a table line without '='
  kBadUnit,            // not exactly four hex digits before '='
  kEmptyText,          // nothing after '='
  kBadEscape,          // a backslash that begins neither "\n" nor "\\"
  kReservedCharacter,  // '{', a carriage return or a leading U+FEFF in a text
  kUnitGivenTwice,
  kInvalidUtf8,      // in a table or a script
  kUnmatchedText,    // script text that no table text matches
  kMissingArgument,  // no {HHHH} after a unit that takes an argument
  kBadMarker,        // "{#" not followed by one to ten digits and '}'
  kMarkerMismatch,   // a marker at a string start with another number
  kMarkerInString,   // a marker inside a string
  kMarkerAlone,      // a marker that no unit of its string follows
};

// Why and where a table or a script was refused. `message` is the whole text
// to print, e.g. "intro.tbl:12: unit 1F41 is given twice (first on line 3)".
struct Refusal {
  TextFault fault = TextFault::kMissingEquals;
  std::uint64_t line = 0;    // 1-based
  std::uint64_t column = 0;  // 1-based, in characters; 0: the whole line
  std::string message;
  bool operator==(const Refusal&) const = default;
};

// Checks UTF-8 one byte at a time; overlong forms, surrogates and values
// above U+10FFFF are invalid. After kInvalid it starts afresh.
class Utf8Checker {
 public:
  enum class Result { kPartial, kCharacter, kInvalid };
  Result Put(std::uint8_t byte);
  // True while a character has begun but not ended.
  bool partial() const { return remaining_ > 0; }

 private:
  Result Start(std::uint8_t byte);

  unsigned remaining_ = 0;
  std::uint8_t low_ = 0x80;  // range of the next continuation byte
  std::uint8_t high_ = 0xBF;
};

// The longest text at every place of a piece of script, in one pass over
// the piece from its end, in time linear in the piece whatever the texts (a
// walk forwards from each place would take as long as the longest text that
// the place begins, again at every place: quadratic for a text of many "a"
// beside "a"). It is an automaton over the texts read backwards: a trie of
// the reversed texts with failure links. The state after reading the piece
// backwards down to place i is the longest reversed text beginning that is a
// reversed prefix of the piece from i; the texts that start at i are the
// reversed texts that state ends in, the longest of which each node keeps.
// Nodes are numbered breadth first with each node's children in byte order,
// so that they need no list of their own: 13 bytes a byte of text.
class TextMatcher {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // Matches nothing.
  TextMatcher();
  // Matches `texts`; of equal texts, the first.
  explicit TextMatcher(const std::vector<std::string_view>& texts);

  // Sets longest[i] to the index of the longest text that is a prefix of
  // piece[i..], or kNone, for every place i of the piece.
  void LongestAt(std::string_view piece,
                 std::vector<std::uint32_t>& longest) const;

 private:
  std::uint32_t Child(std::uint32_t node, std::uint8_t byte) const;

  std::vector<std::uint32_t> first_child_;  // one more than nodes
  std::vector<std::uint8_t> byte_;          // of the edge into each node
  std::vector<std::uint32_t> fail_;
  std::vector<std::uint32_t> longest_;     // the longest text that ends here
  std::vector<std::uint32_t> root_child_;  // by byte
};

struct TableEntry {
  CodeUnit unit = 0;
  std::string text;  // UTF-8; a line break is LF
  bool ends_string = false;
  std::uint64_t line = 0;  // where the table file gives it
};

class Table;

// Reads a table file's bytes; `name` begins each message.
std::variant<Table, Refusal> ParseTable(std::string_view name,
                                        std::span<const std::uint8_t> bytes);

// The entries of a table file, in file order, found by unit and by text.
class Table {
 public:
  Table();

  // The name ParseTable was given, for messages.
  const std::string& name() const { return name_; }
  const std::vector<TableEntry>& entries() const { return entries_; }
  // The entry naming `unit`, or nullptr when the table lacks it.
  const TableEntry* Find(CodeUnit unit) const;
  bool EndsString(CodeUnit unit) const;
  // Finds the longest text, as an index into entries().
  const TextMatcher& matcher() const { return matcher_; }
  // The length in bytes of the longest text.
  std::size_t longest_text() const { return longest_text_; }

 private:
  friend std::variant<Table, Refusal> ParseTable(
      std::string_view name, std::span<const std::uint8_t> bytes);
  // REQUIRES: Find(entry.unit) is nullptr, and the text passed ParseTable.
  void Add(TableEntry entry);
  // Makes the matcher of every text added.
  void MakeMatcher();

  std::string name_;
  std::vector<TableEntry> entries_;
  std::vector<std::uint32_t> entry_by_unit_;  // TextMatcher::kNone: not named
  TextMatcher matcher_;
  std::size_t longest_text_ = 0;
};

// Receives what a ScriptEncoder reads, in order.
class EncodeSink {
 public:
  virtual ~EncodeSink() = default;
  virtual void PutUnit(CodeUnit unit) = 0;
  // The units put since the last EndString (at least one) form a string.
  virtual void EndString() = 0;
};

// Encodes script text fed in chunks of any size, with the same result however
// it is cut. It holds back only what a pending match may still need: at most
// the longest table text (six bytes for {HHHH}, thirteen for a marker), a
// partial character and a carriage return. After a refusal what the sink
// received is meaningless.
class ScriptEncoder {
 public:
  // `table` and `sink` must outlive the encoder; `name` begins each message.
  ScriptEncoder(const Table& table, std::string name, EncodeSink& sink);

  // Returns false once the script is refused; refusal() says why.
  bool Feed(std::span<const std::uint8_t> bytes);
  // Ends the input and the last string. Call once, after the last Feed.
  bool Finish();
  const std::optional<Refusal>& refusal() const { return refusal_; }
  // Bytes fed but not yet decided.
  std::size_t pending_bytes() const;

 private:
  struct Match {
    enum class Kind { kNeedMore, kNone, kUnit, kMarker, kBadMarker };
    Kind kind = Kind::kNone;
    CodeUnit unit = 0;
    std::size_t length = 0;
    std::uint64_t number = 0;  // kMarker's
  };
  // A marker read, until the first unit of its string.
  struct Marker {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string written;
  };
  // An unmatched stretch, gathered for its refusal.
  struct Stretch {
    // Where it would end if it were no bracketed name: how much of `shown`
    // and whether that was cut short.
    struct PlainEnd {
      std::size_t shown_size = 0;
      bool cut_short = false;
    };
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string shown;
    std::size_t characters = 0;
    bool bracketed = false;  // it begins with '['
    std::string text;        // as written, while bracketed
    std::optional<PlainEnd> plain_end;
  };

  void Accept(std::uint8_t byte);
  void AcceptCharacter();
  void EndInput();
  void Decide();
  bool DecideNext();
  bool TakeArgument();
  void TakeUnit(CodeUnit unit, std::size_t length);
  void EndString();
  Match MatchAt(std::size_t at) const;
  Match WrittenUnitAt(std::size_t at) const;
  Match MarkerAt(std::size_t at) const;
  void TakeMarker(const Match& match);
  void RefuseMarker(TextFault fault, std::uint64_t line, std::uint64_t column,
                    const std::string& what);
  Match TableTextAt(std::size_t at) const;
  void FindLongestTexts();
  void BeginStretch();
  bool ExtendStretch();
  void TakeIntoStretch();
  void RefuseStretch(bool cut_short);
  void Consume(std::size_t length);

  const Table& table_;
  std::string name_;
  EncodeSink& sink_;

  // Reading: UTF-8 checked, the byte-order mark dropped, CRLF made LF.
  Utf8Checker utf8_;
  std::string character_;  // the bytes of the character being read
  std::uint64_t read_line_ = 1;
  std::uint64_t read_column_ = 1;
  bool at_start_ = true;
  bool carriage_return_held_ = false;
  bool input_ended_ = false;           // no byte follows the window
  std::optional<Refusal> utf8_fault_;  // where the input ended early

  // Undecided text from window_[begin_], which stands at line_:column_, and
  // the longest table text at each place of the window.
  std::string window_;
  std::vector<std::uint32_t> longest_;
  std::size_t begin_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 1;

  bool string_open_ = false;
  std::uint64_t strings_ = 0;  // ended so far
  std::optional<Marker> marker_;
  bool after_end_ = false;  // a line break here is layout
  bool argument_next_ = false;
  bool argument_ends_string_ = false;
  CodeUnit argument_taker_ = 0;
  std::optional<Stretch> stretch_;
  std::optional<Refusal> refusal_;
};

enum class DecodeMode {
  kPlain,
  // Units the table lacks, other than text characters and argument-taking
  // codes, are pair units: low byte the first character code, high byte the
  // second, each written as that text character.
  kDte,
};

// Whether a dte unit is a pair unit: one the table does not name that is
// neither a text character nor an argument-taking code. Its low byte is the
// first character code, its high byte the second.
bool IsPairUnit(const Table& table, CodeUnit unit);

// Writes script text for units given one at a time.
class ScriptDecoder {
 public:
  // `table` must outlive the decoder. With `numbers`, each string begins
  // with its marker.
  ScriptDecoder(const Table& table, DecodeMode mode, bool numbers = false)
      : table_(table), mode_(mode), numbers_(numbers) {}
  // Appends the text for the next unit to `out`.
  void Put(CodeUnit unit, std::string& out);

 private:
  void PutSingle(CodeUnit unit, std::string& out);
  void EndString(std::string& out);

  const Table& table_;
  DecodeMode mode_;
  bool numbers_;
  bool string_open_ = false;
  std::uint64_t strings_ = 0;  // ended so far
  bool argument_next_ = false;
  bool argument_ends_string_ = false;
};

}  // namespace format
