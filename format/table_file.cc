#include "format/table_file.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "format/string_printf.h"

namespace format {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kWrittenUnitSize = 6;  // {HHHH}
// A marker, {#N}: N has one to ten digits, as a string's number has at most.
constexpr std::size_t kMarkerMaxDigits = 10;
constexpr std::size_t kMarkerMaxSize = kMarkerMaxDigits + 3;
// A longer unmatched stretch is shown cut short, so that memory stays flat.
constexpr std::size_t kMaxShownCharacters = 40;
// Bytes taken in before deciding, so a huge chunk is never copied whole.
constexpr std::size_t kFeedPiece = 4096;

std::string Where(std::string_view name, std::uint64_t line,
                  std::uint64_t column) {
  std::string where(name);
  where += ':' + std::to_string(line);
  if (column > 0) where += ':' + std::to_string(column);
  return where;
}

Refusal Refuse(TextFault fault, std::string_view name, std::uint64_t line,
               std::uint64_t column, std::string_view what) {
  return {fault, line, column,
          Where(name, line, column) + ": " + std::string(what)};
}

void AppendHex(std::string& out, CodeUnit unit) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kDigits[(unit >> shift) & 0xF];
  }
}

// {HHHH}, as a script writes a unit by its value.
void AppendWritten(std::string& out, CodeUnit unit) {
  out += '{';
  AppendHex(out, unit);
  out += '}';
}

std::string Hex(CodeUnit unit) {
  std::string hex;
  AppendHex(hex, unit);
  return hex;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// REQUIRES: digits.size() == 4.
std::optional<CodeUnit> ParseHex(std::string_view digits) {
  unsigned value = 0;
  for (const char c : digits) {
    const int digit = HexValue(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return static_cast<CodeUnit>(value);
}

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// REQUIRES: `lead` begins a valid UTF-8 character.
std::size_t CharacterLength(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  return byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
}

// The code point of the valid UTF-8 character of `length` bytes at `p`.
char32_t CodePoint(const char* p, std::size_t length) {
  static constexpr unsigned kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = static_cast<unsigned char>(p[0]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    value = value << 6 | (static_cast<unsigned char>(p[i]) & 0x3Fu);
  }
  return value;
}

// True for a character that a terminal does not show, or that changes how
// it shows what follows: the format characters (zero-width spaces and
// joiners, the bidirectional marks, embeddings, overrides and isolates, the
// byte order mark, the tags) and the line and paragraph separators.
bool IsInvisible(char32_t c) {
  static constexpr char32_t kRanges[][2] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x08E2, 0x08E2},
      {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
      {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const char32_t(&range)[2]) {
                       return c >= range[0] && c <= range[1];
                     });
}

// The 1-based column, in characters, of the byte at `offset`.
std::uint64_t ColumnOf(std::string_view line, std::size_t offset) {
  const std::string_view before = line.substr(0, offset);
  return 1 + static_cast<std::uint64_t>(
                 std::count_if(before.begin(), before.end(),
                               [](char c) { return !IsContinuation(c); }));
}

// Takes the next line off `rest`, without its LF or CRLF.
std::string_view TakeLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  if (end != std::string_view::npos && line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

// The offset of the first invalid UTF-8 character in `line`, or npos.
std::size_t FindInvalidUtf8(std::string_view line) {
  Utf8Checker checker;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!checker.partial()) start = i;
    const auto byte = static_cast<std::uint8_t>(line[i]);
    if (checker.Put(byte) == Utf8Checker::Result::kInvalid) return start;
  }
  return checker.partial() ? start : std::string_view::npos;
}

// Turns "\n" into LF and "\\" into a backslash. Returns the offset of the
// first other backslash, or nullopt.
std::optional<std::size_t> Unescape(std::string_view raw, std::string& text) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      text += raw[i];
      continue;
    }
    const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
    if (next != 'n' && next != '\\') return i;
    text += next == 'n' ? '\n' : '\\';
    ++i;
  }
  return std::nullopt;
}

// Appends one character as a refusal shows it: a line break as \n, a
// carriage return as \r, a tab as \t, a backslash as \\ and any other
// control character by its value, so that none reaches a terminal, and so
// the characters a terminal would not show (IsInvisible()).
void AppendShown(std::string& shown, std::string_view character) {
  const char32_t c = CodePoint(character.data(), character.size());
  if (c == '\n') {
    shown += "\\n";
  } else if (c == '\r') {
    shown += "\\r";
  } else if (c == '\\') {
    shown += "\\\\";
  } else if (c == '\t') {
    shown += "\\t";
  } else if (c < 0x20 || c == 0x7F) {
    // A NUL would end the message, an escape would work on the reader's
    // terminal.
    shown += StringPrintf("\\x%02X", static_cast<unsigned>(c));
  } else if ((c >= 0x80 && c <= 0x9F) || IsInvisible(c)) {
    // The control characters of the second range, and the characters the
    // reader would not see, or that would turn the rest of the line around
    // (U+202E).
    shown += StringPrintf(c > 0xFFFF ? "\\U%08X" : "\\u%04X",
                          static_cast<unsigned>(c));
  } else {
    shown += character;
  }
}

// The characters of valid UTF-8 text.
std::vector<std::string_view> CharactersOf(std::string_view text) {
  std::vector<std::string_view> characters;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = CharacterLength(text[at]);
    characters.push_back(text.substr(at, length));
    at += length;
  }
  return characters;
}

// The edit distance in characters, or more than `limit` when it is.
std::size_t Distance(const std::vector<std::string_view>& a,
                     const std::vector<std::string_view>& b,
                     std::size_t limit) {
  if (a.size() > b.size() + limit || b.size() > a.size() + limit) {
    return limit + 1;
  }
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The table texts nearest to a bracketed name no text matches, with their
// lines: "; did you mean "[attente]" (game.tbl:12)?", or "" when none is
// near. A text that is the name and a space, the commonest slip, says so.
std::string NearestTexts(const Table& table, std::string_view name) {
  constexpr std::size_t kNear = 2;
  constexpr std::size_t kMostShown = 3;
  const std::vector<std::string_view> wanted = CharactersOf(name);
  std::size_t best = kNear + 1;
  std::vector<const TableEntry*> nearest;
  for (const TableEntry& entry : table.entries()) {
    // A text more bytes longer than a character each cannot be near.
    if (entry.text.size() > name.size() + 4 * kNear) continue;
    const std::size_t distance =
        Distance(wanted, CharactersOf(entry.text), std::min(best, kNear));
    if (distance > kNear) continue;
    if (distance < best) {
      best = distance;
      nearest.clear();
    }
    if (distance == best && nearest.size() < kMostShown) {
      nearest.push_back(&entry);
    }
  }
  std::string said;
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    const TableEntry& entry = *nearest[i];
    said += i == 0                   ? "; did you mean \""
            : i + 1 < nearest.size() ? ", \""
                                     : " or \"";
    for (const std::string_view character : CharactersOf(entry.text)) {
      AppendShown(said, character);
    }
    said += "\" (" + table.name() + ":" + std::to_string(entry.line);
    if (entry.text.size() == name.size() + 1 && entry.text.starts_with(name) &&
        entry.text.back() == ' ') {
      said += ", with a space at its end";
    }
    said += ")";
  }
  return said.empty() ? said : said + "?";
}

struct Reserved {
  std::size_t offset;
  const char* what;
};

// Finds what a script file would read otherwise than the table means it.
std::optional<Reserved> FindReserved(std::string_view raw) {
  if (raw.starts_with(kByteOrderMark)) {
    return Reserved{0,
                    "a text may not begin with U+FEFF, which a script "
                    "skips as a byte-order mark"};
  }
  const std::size_t at = raw.find_first_of("{\r");
  if (at == std::string_view::npos) return std::nullopt;
  if (raw[at] == '{') {
    return Reserved{at,
                    "a text may not hold '{', which begins a unit "
                    "written {HHHH} in a script"};
  }
  return Reserved{at,
                  "a text may not hold a carriage return, since a "
                  "script reads CRLF as LF"};
}

// Reads one line of a table; sets `entry` when the line gives one.
std::optional<Refusal> ParseLine(std::string_view name, std::string_view line,
                                 std::uint64_t number,
                                 std::optional<TableEntry>& entry) {
  const std::size_t invalid = FindInvalidUtf8(line);
  if (invalid != std::string_view::npos) {
    return Refuse(TextFault::kInvalidUtf8, name, number,
                  ColumnOf(line, invalid), "invalid UTF-8");
  }
  if (line.empty() || line[0] == '#') return std::nullopt;
  const bool ends_string = line[0] == '/';
  const std::size_t unit_at = ends_string ? 1 : 0;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    return Refuse(TextFault::kMissingEquals, name, number, 0,
                  "missing '=' (a line reads HHHH=text or /HHHH=text)");
  }
  const std::string_view digits = line.substr(unit_at, equals - unit_at);
  const std::optional<CodeUnit> unit =
      digits.size() == 4 ? ParseHex(digits) : std::nullopt;
  if (!unit) {
    return Refuse(TextFault::kBadUnit, name, number, 0,
                  "expected exactly four hex digits before '='");
  }
  const std::string_view raw = line.substr(equals + 1);
  if (raw.empty()) {
    return Refuse(TextFault::kEmptyText, name, number, 0,
                  "unit " + Hex(*unit) + " has no text");
  }
  std::string text;
  if (const std::optional<std::size_t> bad = Unescape(raw, text)) {
    return Refuse(TextFault::kBadEscape, name, number,
                  ColumnOf(line, equals + 1 + *bad),
                  "bad escape (a backslash begins only \\n or \\\\)");
  }
  if (const std::optional<Reserved> reserved = FindReserved(raw)) {
    return Refuse(TextFault::kReservedCharacter, name, number,
                  ColumnOf(line, equals + 1 + reserved->offset),
                  reserved->what);
  }
  entry = TableEntry{*unit, std::move(text), ends_string, number};
  return std::nullopt;
}

}  // namespace

Utf8Checker::Result Utf8Checker::Put(std::uint8_t byte) {
  if (remaining_ == 0) return Start(byte);
  if (byte < low_ || byte > high_) {
    remaining_ = 0;
    return Result::kInvalid;
  }
  low_ = 0x80;
  high_ = 0xBF;
  return --remaining_ == 0 ? Result::kCharacter : Result::kPartial;
}

Utf8Checker::Result Utf8Checker::Start(std::uint8_t byte) {
  if (byte < 0x80) return Result::kCharacter;
  // C0 and C1 would only begin overlong forms, F5 and up values past
  // U+10FFFF.
  if (byte < 0xC2 || byte > 0xF4) return Result::kInvalid;
  remaining_ = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
  // The second byte rules out the overlong forms after E0 and F0, the
  // surrogates after ED and the values past U+10FFFF after F4.
  low_ = byte == 0xE0 ? 0xA0 : byte == 0xF0 ? 0x90 : 0x80;
  high_ = byte == 0xED ? 0x9F : byte == 0xF4 ? 0x8F : 0xBF;
  return Result::kPartial;
}

TextMatcher::TextMatcher()
    : first_child_{1, 1},
      byte_(1),
      fail_(1),
      longest_(1, kNone),
      root_child_(256, kNone) {}

TextMatcher::TextMatcher(const std::vector<std::string_view>& texts)
    : TextMatcher() {
  // First a trie of the reversed texts, each node's children in a list of
  // its own; node 0 is the root. A node's fields lie together, as the
  // numbering below visits the nodes in another order than they were made.
  struct Made {
    std::uint32_t child = kNone;  // the first
    std::uint32_t sibling = kNone;
    std::uint32_t text = kNone;
    std::uint8_t byte = 0;
  };
  std::size_t bytes = 1;
  for (const std::string_view text : texts) bytes += text.size();
  std::vector<Made> made(1);
  made.reserve(bytes);
  for (std::uint32_t index = 0; index < texts.size(); ++index) {
    std::uint32_t node = 0;
    for (auto c = texts[index].rbegin(); c != texts[index].rend(); ++c) {
      const auto b = static_cast<std::uint8_t>(*c);
      std::uint32_t next = made[node].child;
      while (next != kNone && made[next].byte != b) next = made[next].sibling;
      if (next == kNone) {
        next = static_cast<std::uint32_t>(made.size());
        made.push_back({kNone, made[node].child, kNone, b});
        made[node].child = next;
      }
      node = next;
    }
    if (made[node].text == kNone) made[node].text = index;
  }
  // Then numbered breadth first, each node's children in byte order, with
  // the failure links: a node's is the longest proper suffix of its string
  // that is a node, which lies nearer the root and so is numbered already.
  // Until a node is reached in that order, longest_ holds its number in
  // `made`; then the longest text its string ends in, its own or that of its
  // failure link, reached before it.
  const std::size_t nodes = made.size();
  first_child_.assign(1, 1);
  first_child_.reserve(nodes + 1);
  byte_.reserve(nodes);
  fail_.reserve(nodes);
  longest_.assign(1, 0);
  longest_.reserve(nodes);
  std::vector<std::uint32_t> children;
  for (std::uint32_t node = 0; node < longest_.size(); ++node) {
    const Made& old = made[longest_[node]];
    longest_[node] =
        old.text != kNone || node == 0 ? old.text : longest_[fail_[node]];
    children.clear();
    for (std::uint32_t c = old.child; c != kNone; c = made[c].sibling) {
      children.push_back(c);
    }
    std::sort(children.begin(), children.end(),
              [&](std::uint32_t a, std::uint32_t b) {
                return made[a].byte < made[b].byte;
              });
    for (const std::uint32_t c : children) {
      const auto number = static_cast<std::uint32_t>(longest_.size());
      const std::uint8_t b = made[c].byte;
      longest_.push_back(c);
      byte_.push_back(b);
      std::uint32_t fail = 0;
      if (node != 0) {
        std::uint32_t f = fail_[node];
        while (f != 0 && Child(f, b) == kNone) f = fail_[f];
        const std::uint32_t next = Child(f, b);
        fail = next == kNone ? 0 : next;
      }
      fail_.push_back(fail);
      if (node == 0) root_child_[b] = number;
    }
    first_child_.push_back(static_cast<std::uint32_t>(longest_.size()));
  }
}

std::uint32_t TextMatcher::Child(std::uint32_t node, std::uint8_t byte) const {
  if (node == 0) return root_child_[byte];
  const auto begin = byte_.begin() + first_child_[node];
  const auto end = byte_.begin() + first_child_[node + 1];
  const auto found = std::lower_bound(begin, end, byte);
  return found != end && *found == byte
             ? static_cast<std::uint32_t>(found - byte_.begin())
             : kNone;
}

void TextMatcher::LongestAt(std::string_view piece,
                            std::vector<std::uint32_t>& longest) const {
  longest.resize(piece.size());
  std::uint32_t state = 0;
  for (std::size_t i = piece.size(); i-- > 0;) {
    const auto b = static_cast<std::uint8_t>(piece[i]);
    std::uint32_t next = Child(state, b);
    while (next == kNone && state != 0) {
      state = fail_[state];
      next = Child(state, b);
    }
    state = next == kNone ? 0 : next;
    longest[i] = longest_[state];
  }
}

Table::Table() : entry_by_unit_(kUnitValueCount, TextMatcher::kNone) {}

const TableEntry* Table::Find(CodeUnit unit) const {
  const std::uint32_t index = entry_by_unit_[unit];
  return index == TextMatcher::kNone ? nullptr : &entries_[index];
}

bool Table::EndsString(CodeUnit unit) const {
  const TableEntry* entry = Find(unit);
  return entry != nullptr && entry->ends_string;
}

void Table::Add(TableEntry entry) {
  const auto index = static_cast<std::uint32_t>(entries_.size());
  entry_by_unit_[entry.unit] = index;
  longest_text_ = std::max(longest_text_, entry.text.size());
  entries_.push_back(std::move(entry));
}

void Table::MakeMatcher() {
  std::vector<std::string_view> texts;
  texts.reserve(entries_.size());
  for (const TableEntry& entry : entries_) texts.push_back(entry.text);
  matcher_ = TextMatcher(texts);
}

std::variant<Table, Refusal> ParseTable(std::string_view name,
                                        std::span<const std::uint8_t> bytes) {
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()),
                        bytes.size());
  if (rest.starts_with(kByteOrderMark))
    rest.remove_prefix(kByteOrderMark.size());
  Table table;
  table.name_ = std::string(name);
  for (std::uint64_t number = 1; !rest.empty(); ++number) {
    const std::string_view line = TakeLine(rest);
    std::optional<TableEntry> entry;
    if (std::optional<Refusal> refusal = ParseLine(name, line, number, entry)) {
      return *std::move(refusal);
    }
    if (!entry) continue;
    if (const TableEntry* first = table.Find(entry->unit)) {
      return Refuse(TextFault::kUnitGivenTwice, name, number, 0,
                    "unit " + Hex(entry->unit) +
                        " is given twice (first on line " +
                        std::to_string(first->line) + ")");
    }
    table.Add(*std::move(entry));
  }
  table.MakeMatcher();
  return table;
}

ScriptEncoder::ScriptEncoder(const Table& table, std::string name,
                             EncodeSink& sink)
    : table_(table), name_(std::move(name)), sink_(sink) {}

bool ScriptEncoder::Feed(std::span<const std::uint8_t> bytes) {
  // A piece at least as long as the longest text: each Decide looks again
  // at what the one before held back, at most that long.
  const std::size_t most = std::max(kFeedPiece, table_.longest_text());
  while (!bytes.empty() && !input_ended_ && !refusal_) {
    const std::size_t piece = std::min(bytes.size(), most);
    for (const std::uint8_t byte : bytes.first(piece)) {
      Accept(byte);
      if (input_ended_) break;
    }
    bytes = bytes.subspan(piece);
    Decide();
  }
  return !refusal_;
}

bool ScriptEncoder::Finish() {
  if (refusal_) return false;
  if (!input_ended_) {
    if (utf8_.partial()) {
      utf8_fault_ = Refuse(TextFault::kInvalidUtf8, name_, read_line_,
                           read_column_, "invalid UTF-8");
    }
    EndInput();
  }
  Decide();
  if (!refusal_ && marker_) {
    RefuseMarker(TextFault::kMarkerAlone, marker_->line, marker_->column,
                 marker_->written +
                     " starts no string: a unit of its string must follow it");
  }
  if (!refusal_ && string_open_) EndString();
  return !refusal_;
}

std::size_t ScriptEncoder::pending_bytes() const {
  return window_.size() - begin_ + character_.size() +
         (carriage_return_held_ ? 1 : 0);
}

void ScriptEncoder::Accept(std::uint8_t byte) {
  // The common case, a character of one byte between others, goes straight
  // to the window.
  if (byte < 0x80 && byte != '\r' && !utf8_.partial() && !at_start_ &&
      !carriage_return_held_) {
    const bool line_feed = byte == '\n';
    read_line_ += line_feed ? 1 : 0;
    read_column_ = line_feed ? 1 : read_column_ + 1;
    window_ += static_cast<char>(byte);
    return;
  }
  character_ += static_cast<char>(byte);
  switch (utf8_.Put(byte)) {
    case Utf8Checker::Result::kPartial:
      return;
    case Utf8Checker::Result::kInvalid:
      utf8_fault_ = Refuse(TextFault::kInvalidUtf8, name_, read_line_,
                           read_column_, "invalid UTF-8");
      character_.clear();
      EndInput();
      return;
    case Utf8Checker::Result::kCharacter:
      AcceptCharacter();
      character_.clear();
      return;
  }
}

void ScriptEncoder::AcceptCharacter() {
  const bool byte_order_mark = at_start_ && character_ == kByteOrderMark;
  at_start_ = false;
  if (byte_order_mark) return;
  const bool line_feed = character_ == "\n";
  read_line_ += line_feed ? 1 : 0;
  read_column_ = line_feed ? 1 : read_column_ + 1;
  // A carriage return waits for the next character: before LF it goes.
  if (carriage_return_held_ && !line_feed) window_ += '\r';
  carriage_return_held_ = character_ == "\r";
  if (!carriage_return_held_) window_ += character_;
}

void ScriptEncoder::EndInput() {
  if (carriage_return_held_) window_ += '\r';
  carriage_return_held_ = false;
  input_ended_ = true;
}

void ScriptEncoder::Decide() {
  FindLongestTexts();
  while (!refusal_ && DecideNext()) {
  }
  window_.erase(0, begin_);
  begin_ = 0;
}

// Decides what stands at the front of the window. Returns false when that
// needs more input, or there is nothing more to decide.
bool ScriptEncoder::DecideNext() {
  if (stretch_) return ExtendStretch();
  if (begin_ == window_.size()) {
    if (input_ended_ && utf8_fault_) refusal_ = utf8_fault_;
    return false;
  }
  if (argument_next_) return TakeArgument();
  if (after_end_ && window_[begin_] == '\n') {
    Consume(1);
    after_end_ = false;
    return true;
  }
  const Match match = MatchAt(begin_);
  switch (match.kind) {
    case Match::Kind::kNeedMore:
      return false;
    case Match::Kind::kNone:
      BeginStretch();
      return true;
    case Match::Kind::kUnit:
      TakeUnit(match.unit, match.length);
      return true;
    case Match::Kind::kMarker:
      TakeMarker(match);
      return !refusal_;
    case Match::Kind::kBadMarker:
      RefuseMarker(TextFault::kBadMarker, line_, column_,
                   "a marker is written {#N}, N the number of its string in "
                   "one to ten digits");
      return false;
  }
  return false;
}

bool ScriptEncoder::TakeArgument() {
  const Match match = WrittenUnitAt(begin_);
  if (match.kind == Match::Kind::kNeedMore) return false;
  if (match.kind == Match::Kind::kNone) {
    refusal_ = Refuse(
        TextFault::kMissingArgument, name_, line_, column_,
        "unit " + Hex(argument_taker_) + " takes an argument, written {HHHH}");
    return false;
  }
  sink_.PutUnit(match.unit);
  Consume(match.length);
  argument_next_ = false;
  if (argument_ends_string_) EndString();
  return true;
}

void ScriptEncoder::TakeUnit(CodeUnit unit, std::size_t length) {
  sink_.PutUnit(unit);
  string_open_ = true;
  marker_.reset();
  after_end_ = false;
  Consume(length);
  const bool ends_string = table_.EndsString(unit);
  if (TakesArgument(unit)) {
    argument_next_ = true;
    argument_ends_string_ = ends_string;
    argument_taker_ = unit;
  } else if (ends_string) {
    EndString();
  }
}

// A marker is checked against the string it stands at, and kept until the
// first unit of that string.
void ScriptEncoder::TakeMarker(const Match& match) {
  std::string written = window_.substr(begin_, match.length);
  if (string_open_) {
    RefuseMarker(TextFault::kMarkerInString, line_, column_,
                 written + " stands inside string " + std::to_string(strings_) +
                     ": an end is missing before here");
  } else if (marker_) {
    RefuseMarker(TextFault::kMarkerAlone, marker_->line, marker_->column,
                 marker_->written +
                     " starts no string: a unit of its string must follow it");
  } else if (match.number != strings_) {
    RefuseMarker(TextFault::kMarkerMismatch, line_, column_,
                 written + " starts string " + std::to_string(strings_) +
                     ": an end is missing or extra before here");
  }
  if (refusal_) return;
  marker_ = Marker{line_, column_, std::move(written)};
  // A line break after a marker is the string's text.
  after_end_ = false;
  Consume(match.length);
}

void ScriptEncoder::RefuseMarker(TextFault fault, std::uint64_t line,
                                 std::uint64_t column,
                                 const std::string& what) {
  refusal_ = Refuse(fault, name_, line, column, what);
}

void ScriptEncoder::EndString() {
  sink_.EndString();
  ++strings_;
  string_open_ = false;
  after_end_ = true;
}

ScriptEncoder::Match ScriptEncoder::MatchAt(std::size_t at) const {
  if (window_[at] != '{') return TableTextAt(at);
  const Match written = WrittenUnitAt(at);
  if (written.kind != Match::Kind::kNone) return written;
  const Match marker = MarkerAt(at);
  return marker.kind == Match::Kind::kNone ? TableTextAt(at) : marker;
}

ScriptEncoder::Match ScriptEncoder::WrittenUnitAt(std::size_t at) const {
  const std::size_t available = window_.size() - at;
  const std::string_view seen = std::string_view(window_).substr(
      at, std::min(available, kWrittenUnitSize));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const bool fits = i == 0                      ? seen[i] == '{'
                      : i == kWrittenUnitSize - 1 ? seen[i] == '}'
                                                  : HexValue(seen[i]) >= 0;
    if (!fits) return {};
  }
  if (seen.size() < kWrittenUnitSize) {
    return {input_ended_ ? Match::Kind::kNone : Match::Kind::kNeedMore};
  }
  return {Match::Kind::kUnit, *ParseHex(seen.substr(1, 4)), kWrittenUnitSize};
}

// A marker at `at`: "{#" begins one, well written or not.
ScriptEncoder::Match ScriptEncoder::MarkerAt(std::size_t at) const {
  const std::string_view seen =
      std::string_view(window_).substr(at, kMarkerMaxSize);
  if (seen.empty() || seen[0] != '{') return {};
  if (seen.size() == 1) {
    return {input_ended_ ? Match::Kind::kNone : Match::Kind::kNeedMore};
  }
  if (seen[1] != '#') return {};
  std::size_t i = 2;
  std::uint64_t number = 0;
  for (; i < seen.size() && i < 2 + kMarkerMaxDigits && seen[i] >= '0' &&
         seen[i] <= '9';
       ++i) {
    number = number * 10 + static_cast<std::uint64_t>(seen[i] - '0');
  }
  if (i == seen.size() && !input_ended_) return {Match::Kind::kNeedMore};
  if (i > 2 && i < seen.size() && seen[i] == '}') {
    return {Match::Kind::kMarker, 0, i + 1, number};
  }
  return {Match::Kind::kBadMarker};
}

// The longest table text at each place of the window, as far as the window
// tells. REQUIRES: begin_ == 0.
void ScriptEncoder::FindLongestTexts() {
  table_.matcher().LongestAt(window_, longest_);
}

// The longest table text at `at`. It needs more input while a text that
// starts there could go on past the window.
ScriptEncoder::Match ScriptEncoder::TableTextAt(std::size_t at) const {
  if (!input_ended_ && window_.size() - at < table_.longest_text()) {
    return {Match::Kind::kNeedMore};
  }
  const std::uint32_t entry = longest_[at];
  if (entry == TextMatcher::kNone) return {};
  const TableEntry& found = table_.entries()[entry];
  return {Match::Kind::kUnit, found.unit, found.text.size()};
}

void ScriptEncoder::BeginStretch() {
  Stretch stretch;
  stretch.line = line_;
  stretch.column = column_;
  stretch.bracketed = window_[begin_] == '[';
  stretch_ = std::move(stretch);
  TakeIntoStretch();
}

// The stretch goes on while no match can begin, up to a line break; one
// that begins with '[' goes on to the first ']' on its line, to show a
// bracketed name whole, and falls back to where a match could begin when
// none follows.
bool ScriptEncoder::ExtendStretch() {
  Stretch& stretch = *stretch_;
  if (begin_ == window_.size()) {
    if (input_ended_) RefuseStretch(false);
    return false;
  }
  if (!stretch.plain_end) {
    const Match match = MatchAt(begin_);
    if (match.kind == Match::Kind::kNeedMore) return false;
    if (match.kind != Match::Kind::kNone) {
      stretch.plain_end = {stretch.shown.size(), false};
    } else if (stretch.characters == kMaxShownCharacters) {
      stretch.plain_end = {stretch.shown.size(), true};
    }
  }
  if (stretch.plain_end &&
      (!stretch.bracketed || stretch.characters == kMaxShownCharacters)) {
    RefuseStretch(false);
    return false;
  }
  TakeIntoStretch();
  return true;
}

void ScriptEncoder::TakeIntoStretch() {
  const char lead = window_[begin_];
  const std::size_t length = CharacterLength(lead);
  const std::string_view character =
      std::string_view(window_).substr(begin_, length);
  AppendShown(stretch_->shown, character);
  if (stretch_->bracketed) stretch_->text += character;
  ++stretch_->characters;
  Consume(length);
  if (lead == '\n') {
    RefuseStretch(false);
  } else if (stretch_->bracketed && lead == ']') {
    stretch_->plain_end.reset();
    RefuseStretch(false);
  }
}

// Refuses the stretch: a bracketed name whole, with the nearest table texts,
// or the text up to where a match could begin.
void ScriptEncoder::RefuseStretch(bool cut_short) {
  Stretch& stretch = *stretch_;
  const bool named = stretch.bracketed && stretch.text.ends_with(']') &&
                     stretch.characters > 1 && !stretch.plain_end;
  std::string shown = stretch.shown;
  if (stretch.plain_end && !named) {
    shown.resize(stretch.plain_end->shown_size);
    cut_short = cut_short || stretch.plain_end->cut_short;
  }
  std::string what =
      "no table text matches \"" + shown + "\"" + (cut_short ? "..." : "");
  if (named) what += NearestTexts(table_, stretch.text);
  refusal_ = Refuse(TextFault::kUnmatchedText, name_, stretch.line,
                    stretch.column, what);
}

void ScriptEncoder::Consume(std::size_t length) {
  for (const char c : std::string_view(window_).substr(begin_, length)) {
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if (!IsContinuation(c)) {
      ++column_;
    }
  }
  begin_ += length;
}

bool IsPairUnit(const Table& table, CodeUnit unit) {
  return table.Find(unit) == nullptr && !TakesArgument(unit) &&
         !IsTextCharacter(unit);
}

void ScriptDecoder::Put(CodeUnit unit, std::string& out) {
  if (argument_next_) {
    AppendWritten(out, unit);
    argument_next_ = false;
    if (argument_ends_string_) EndString(out);
    return;
  }
  const bool pair = mode_ == DecodeMode::kDte && IsPairUnit(table_, unit);
  if (pair) {
    PutSingle(FirstOfPair(unit), out);
    PutSingle(SecondOfPair(unit), out);
  } else {
    PutSingle(unit, out);
  }
}

void ScriptDecoder::PutSingle(CodeUnit unit, std::string& out) {
  if (numbers_ && !string_open_) {
    out += "{#" + std::to_string(strings_) + "}";
  }
  string_open_ = true;
  const TableEntry* entry = table_.Find(unit);
  if (entry != nullptr) {
    out += entry->text;
  } else {
    AppendWritten(out, unit);
  }
  const bool ends_string = entry != nullptr && entry->ends_string;
  if (TakesArgument(unit)) {
    argument_next_ = true;
    argument_ends_string_ = ends_string;
  } else if (ends_string) {
    EndString(out);
  }
}

void ScriptDecoder::EndString(std::string& out) {
  out += '\n';
  string_open_ = false;
  ++strings_;
}

}  // namespace format
