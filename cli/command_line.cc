/*
 * Shared command-line helpers: answering a lone --help, -h or --version, flushing with a check,
 * reading hexadecimal numbers, and counting and padding UTF-8 names for columns.
 */
#include "cli/command_line.h"

#include <algorithm>

namespace cli {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args,
                                       const char* program, const char* version,
                                       const std::string& usage,
                                       std::ostream& out, std::ostream& err) {
  // With any other count of arguments, even --help is left to the program's own parsing.
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--help" || args[0] == "-h") {
    out << usage;
  } else if (args[0] == "--version") {
    out << program << " " << version << "\n";
  } else {
    return std::nullopt;
  }
  if (Flushed(out)) return 0;
  err << kCannotWriteStandardOutput;
  return 1;
}

bool Flushed(std::ostream& out) {
  out.flush();
  return out.good();
}

std::optional<std::uint64_t> ParseHexNumber(const std::string& text,
                                            std::uint64_t max) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  if (i + 1 < text.size() && text[i] == '0' &&
      (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
  }
  // Nothing left after the prefixes, as with "+" or "0x", is no number.
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Checking after each digit keeps value*16 below 2^64 while max < 2^60; with max FFFFFFFF,
    // "100000000" fails at its ninth digit.
    if (value > max) return std::nullopt;
  }
  return value;
}

std::size_t CharacterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(),
      [](char c) { return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u; }));
}

std::string PaddedName(const std::string& name, std::size_t width) {
  // min keeps a name wider than width from wrapping the subtraction; such a name gets no spaces.
  return name + std::string(width - std::min(width, CharacterCount(name)), ' ');
}

}  // namespace cli
