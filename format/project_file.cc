/*
 * Parses a project file's bytes as TOML and checks them into a Project, or returns the first
 * problem found as one message prefixed with the file name, line and column. ProjectReader walks
 * the root table in a fixed order: the top-level keys and strings, then [layout], [tree], each
 * [[script]], and last the places these name in the image. Every check returns false on failure,
 * and only the first Fault is kept, so the message always names the earliest problem. Layout must
 * come before the scripts, whose pointer base uses project.address and project.layout.
 */
#include "format/project_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

#include "format/ips.h"
#include "format/string_printf.h"

namespace format {

namespace {

// Every message a project file can get, each behind "NAME:LINE:COLUMN: ".
constexpr const char* kUnknownKey =
    "unknown key \"%s\" in %s; the keys there are %s";
constexpr const char* kMissingKey = "%s needs %s";
constexpr const char* kNotString = "%s must be a string, such as %s";
constexpr const char* kEmptyString = "%s must not be empty";
constexpr const char* kNotTable = "%s must be a table, such as %s";
constexpr const char* kNotNumber =
    "%s must be a whole number, decimal or hexadecimal (0x1F4000)";
// The value is printed signed, so a negative integer in the file shows as given, e.g. "not -1".
constexpr const char* kNumberRange = "%s must be from %llu to %llu, not %lld";
constexpr const char* kNotBoolean = "%s must be true or false";
constexpr const char* kBadChoice = "%s must be %s, not \"%s\"";
constexpr const char* kNoScripts =
    "no [[script]]: give each script's name, text and pointers";
constexpr const char* kBadScriptName =
    "script name \"%s\" must be a plain file name, without a folder or an "
    "extension (%s.txt is read from the text folder)";
constexpr const char* kScriptTwice =
    "script \"%s\" is given twice (first on line %llu)";
constexpr const char* kEmptyRoom =
    "the text room of \"%s\" ends at %llX, not above where it starts (%llX)";
constexpr const char* kBaseTooLarge =
    "the pointers of \"%s\" would start at %llX (the text's place plus "
    "layout.address), more than 32 bits hold";
constexpr const char* kEndMarkerPlace =
    "%s cannot start at 454F46: IPS reads that offset as the end marker";
constexpr const char* kPlaceTooFar =
    "%s starts at %llX, above FFFFFF, the last offset IPS can write";
constexpr const char* kOverlap =
    "%s (%llX to %llX) and %s (%llX to %llX, line %llu) overlap";

using Region = toml::source_region;

// The source region and text of the first refusal, later joined by Where() into the whole message.
struct Fault {
  Region where;
  std::string message;
};

// One place in the image that the patch writes or reserves.
struct Place {
  // `line` is where its [tree] or [[script]] begins; it places the message and decides which of
  // two overlapping places is told.
  std::string what;
  std::uint64_t line;
  std::uint64_t at;
  std::uint64_t end;  // exclusive
};

// Every reading method returns false once it has refused, and its callers stop there at once.
class ProjectReader {
 public:
  // Set only by Refuse and only while empty, so a second refusal never replaces the first.
  std::optional<Fault> fault;

  // Refuses every key of `table` that is not in `known`; `where` names the
  // table in the message.
  bool OnlyKeys(const toml::table& table, const char* where,
                std::initializer_list<const char*> known) {
    // Stops at the first unknown key; the message lists every known key, comma-separated, e.g.
    // "at, end".
    for (const auto& entry : table) {
      const toml::key& key = entry.first;
      const bool ok = std::any_of(known.begin(), known.end(),
                                  [&](const char* k) { return key == k; });
      if (ok) continue;
      std::string list;
      for (const char* k : known) {
        if (!list.empty()) list += ", ";
        list += k;
      }
      return Refuse(key.source(),
                    StringPrintf(kUnknownKey, std::string(key.str()).c_str(),
                                 where, list.c_str()));
    }
    return true;
  }

  // Always returns false, so callers can return its result directly.
  bool Refuse(const Region& where, std::string message) {
    if (!fault) fault = Fault{where, std::move(message)};
    return false;
  }

  // A string value; `example` shows one in the message.
  bool String(const toml::table& table, const char* key, const char* what,
              const char* example, bool required, std::string& value) {
    const toml::node* node = table.get(key);
    // A missing optional key leaves `value` untouched, so callers fill it with its default
    // beforehand.
    if (node == nullptr) {
      return !required ||
             Refuse(table.source(),
                    StringPrintf(kMissingKey, "the project", what));
    }
    const auto* text = node->as_string();
    if (text == nullptr) {
      return Refuse(node->source(), StringPrintf(kNotString, what, example));
    }
    // An empty string is refused even for an optional key, so an empty `value` after the call
    // means the key was absent.
    if (text->get().empty()) {
      return Refuse(node->source(), StringPrintf(kEmptyString, what));
    }
    value = text->get();
    return true;
  }

  bool Number(const toml::table& table, const char* key, const char* what,
              const char* owner, bool required, std::uint64_t min,
              std::uint64_t max, std::uint64_t& value) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
      return !required ||
             Refuse(table.source(), StringPrintf(kMissingKey, owner, what));
    }
    const auto* number = node->as_integer();
    if (number == nullptr) {
      return Refuse(node->source(), StringPrintf(kNotNumber, what));
    }
    const std::int64_t n = number->get();
    // The sign is checked before the casts, so a negative integer is never read as a huge unsigned
    // value that could pass the range test.
    if (n < 0 || static_cast<std::uint64_t>(n) < min ||
        static_cast<std::uint64_t>(n) > max) {
      return Refuse(
          node->source(),
          StringPrintf(kNumberRange, what, static_cast<unsigned long long>(min),
                       static_cast<unsigned long long>(max),
                       static_cast<long long>(n)));
    }
    value = static_cast<std::uint64_t>(n);
    return true;
  }

  // A table value (or nullptr when it is optional and missing).
  const toml::table* Table(const toml::table& table, const char* key,
                           const char* what, const char* owner,
                           const char* example, bool required) {
    const toml::node* node = table.get(key);
    // Returns nullptr both when the key is absent and, after refusing, when it is not a table;
    // callers tell these apart by `fault`.
    if (node == nullptr) {
      if (required) {
        Refuse(table.source(), StringPrintf(kMissingKey, owner, what));
      }
      return nullptr;
    }
    const toml::table* inner = node->as_table();
    if (inner == nullptr) {
      Refuse(node->source(), StringPrintf(kNotTable, what, example));
    }
    return inner;
  }

  // Every [layout] key is optional; an absent one keeps the Project's default.
  bool Layout(const toml::table& root, Project& project) {
    const toml::table* layout =
        Table(root, "layout", "[layout]", "the project",
              "[layout] with bit-order = \"msb\"", false);
    // Needed because a nullptr from Table may be a refusal rather than an absent [layout].
    if (fault) return false;
    if (layout == nullptr) return true;
    if (!OnlyKeys(
            *layout, "[layout]",
            {"bit-order", "align", "pointer-bytes", "big-endian", "address"})) {
      return false;
    }
    std::string choice;
    if (!String(*layout, "bit-order", "layout.bit-order", "\"msb\"", false,
                choice)) {
      return false;
    }
    // Empty only when bit-order is absent, since String refuses an empty string.
    if (!choice.empty()) {
      if (choice != "msb" && choice != "lsb") {
        return Refuse(layout->get("bit-order")->source(),
                      StringPrintf(kBadChoice, "layout.bit-order",
                                   "\"msb\" or \"lsb\"", choice.c_str()));
      }
      project.layout.bit_order =
          choice == "msb" ? BitOrder::kMsbFirst : BitOrder::kLsbFirst;
    }
    // Without this, an absent align would see bit-order's value, e.g. "msb", and be refused as a
    // bad choice.
    choice.clear();
    if (!String(*layout, "align", "layout.align", "\"byte\"", false, choice)) {
      return false;
    }
    if (!choice.empty()) {
      if (choice != "byte" && choice != "bit") {
        return Refuse(layout->get("align")->source(),
                      StringPrintf(kBadChoice, "layout.align",
                                   "\"byte\" or \"bit\"", choice.c_str()));
      }
      project.layout.alignment =
          choice == "byte" ? Alignment::kByte : Alignment::kBit;
    }
    // Preloaded with the default so that an absent pointer-bytes keeps it.
    std::uint64_t number = project.layout.pointer_bytes;
    if (!Number(*layout, "pointer-bytes", "layout.pointer-bytes", "[layout]",
                false, 2, kMaxPointerBytes, number)) {
      return false;
    }
    project.layout.pointer_bytes = static_cast<std::size_t>(number);
    // Read directly: no helper takes booleans, and an absent key keeps the default.
    if (const toml::node* node = layout->get("big-endian")) {
      const auto* flag = node->as_boolean();
      if (flag == nullptr) {
        return Refuse(node->source(),
                      StringPrintf(kNotBoolean, "layout.big-endian"));
      }
      project.layout.big_endian = flag->get();
    }
    // An absent address gives 0.
    number = 0;
    if (!Number(*layout, "address", "layout.address", "[layout]", false, 0,
                0xFFFFFFFF, number)) {
      return false;
    }
    // Number limited it to 0xFFFFFFFF, so the cast keeps its value.
    project.address = static_cast<std::uint32_t>(number);
    return true;
  }

  bool Tree(const toml::table& root, Project& project) {
    // [tree] is required, so a nullptr here has always been refused.
    const toml::table* tree = Table(root, "tree", "[tree]", "the project",
                                    "[tree] with at = 0x1F0000", true);
    if (tree == nullptr) return false;
    if (!OnlyKeys(*tree, "[tree]", {"at", "entries"})) return false;
    std::uint64_t at = 0;
    // entries is optional and keeps kTreeEntries when absent; when given it must be from 3 to
    // 0xFFFF.
    if (!Number(*tree, "at", "tree.at", "[tree]", true, 0, kMaxOffset, at) ||
        !Number(*tree, "entries", "tree.entries", "[tree]", false, 3, 0xFFFF,
                project.tree_entries)) {
      return false;
    }
    project.tree_at = static_cast<std::uint32_t>(at);
    return true;
  }

  bool Script(const toml::table& entry, Project& project) {
    if (!OnlyKeys(entry, "[[script]]", {"name", "text", "pointers"})) {
      return false;
    }
    ProjectScript script;
    // Kept for the duplicate-name message and for the places checked in Places.
    script.line = entry.source().begin.line;
    if (!String(entry, "name", "[[script]] name", "\"intro\"", true,
                script.name)) {
      return false;
    }
    const std::string& name = script.name;
    // Any '.', '/', '\\' or ':' is refused, e.g. "intro.txt" or "a/b".
    if (name == "." || name == ".." ||
        name.find_first_of("/\\:") != std::string::npos ||
        name.find('.') != std::string::npos) {
      return Refuse(entry.get("name")->source(),
                    StringPrintf(kBadScriptName, name.c_str(), name.c_str()));
    }
    // Compared with every script read so far; the message cites the first one's line.
    for (const ProjectScript& other : project.scripts) {
      if (other.name == name) {
        return Refuse(
            entry.get("name")->source(),
            StringPrintf(kScriptTwice, name.c_str(),
                         static_cast<unsigned long long>(other.line)));
      }
    }
    // Names the script in missing-key messages, e.g. script "intro" needs text.
    const std::string owner = "script \"" + name + "\"";
    const toml::table* text = Table(entry, "text", "text", owner.c_str(),
                                    "{ at = 0x1F4000, end = 0x1F8000 }", true);
    if (text == nullptr) return false;
    const toml::table* pointers =
        Table(entry, "pointers", "pointers", owner.c_str(),
              "{ at = 0x1F3000, count = 40 }", true);
    if (pointers == nullptr) return false;
    std::uint64_t at = 0;
    std::uint64_t pointers_at = 0;
    // The chain stops at the first failure. text.end may go past kMaxOffset, by up to
    // kMaxRecordSize + 1, as only a place's start is held to an IPS offset in Places.
    if (!OnlyKeys(*text, "text", {"at", "end"}) ||
        !Number(*text, "at", "text.at", owner.c_str(), true, 0, kMaxOffset,
                at) ||
        !Number(*text, "end", "text.end", owner.c_str(), true, 0,
                kMaxOffset + kMaxRecordSize + 1, script.text_end) ||
        !OnlyKeys(*pointers, "pointers", {"at", "count"}) ||
        !Number(*pointers, "at", "pointers.at", owner.c_str(), true, 0,
                kMaxOffset, pointers_at) ||
        !Number(*pointers, "count", "pointers.count", owner.c_str(), true, 0,
                0xFFFFFFFF, script.count)) {
      return false;
    }
    script.text_at = static_cast<std::uint32_t>(at);
    script.pointers_at = static_cast<std::uint32_t>(pointers_at);
    // end is exclusive, so at 0x1F4000 with end 0x1F4000 leaves no room and is refused.
    if (script.text_end <= script.text_at) {
      return Refuse(
          text->get("end")->source(),
          StringPrintf(kEmptyRoom, name.c_str(),
                       static_cast<unsigned long long>(script.text_end),
                       static_cast<unsigned long long>(at)));
    }
    // Uses project.address and project.layout, which Layout has already read.
    const std::uint64_t base = BaseOfPlace(at, project.address, project.layout);
    if (base > 0xFFFFFFFF) {
      return Refuse(text->get("at")->source(),
                    StringPrintf(kBaseTooLarge, name.c_str(),
                                 static_cast<unsigned long long>(base)));
    }
    project.scripts.push_back(std::move(script));
    return true;
  }

  bool Scripts(const toml::table& root, Project& project) {
    const toml::node* node = root.get("script");
    const toml::array* array = node ? node->as_array() : nullptr;
    // E.g. script = "intro": present, but not an array of tables.
    if (node != nullptr && array == nullptr) {
      return Refuse(node->source(),
                    StringPrintf(kNotTable, "script", "[[script]]"));
    }
    // Both an absent and an empty [[script]] list are refused, pointed at the root.
    if (array == nullptr || array->empty()) {
      return Refuse(root.source(), kNoScripts);
    }
    // Scripts are added in file order, the order they are built in.
    for (const toml::node& element : *array) {
      const toml::table* entry = element.as_table();
      if (entry == nullptr) {
        return Refuse(element.source(),
                      StringPrintf(kNotTable, "script", "[[script]]"));
      }
      if (!Script(*entry, project)) return false;
    }
    return true;
  }

  // Every place starts where an IPS record can, and no two overlap.
  bool Places(const toml::table& root, const Project& project) {
    std::vector<Place> places;
    // root.get("tree") cannot be null here, as Tree succeeded earlier in Read. The tree's place
    // always spans kTreeBytes, whatever tree.entries says.
    places.push_back({"the tree", root.get("tree")->source().begin.line,
                      project.tree_at, project.tree_at + kTreeBytes});
    for (const ProjectScript& script : project.scripts) {
      places.push_back({"the text room of \"" + script.name + "\"", script.line,
                        script.text_at, script.text_end});
      // E.g. 40 pointers of 3 bytes take 120 bytes; a count of 0 gives an empty place.
      const std::uint64_t bytes = script.count * project.layout.pointer_bytes;
      places.push_back({"the pointers of \"" + script.name + "\"", script.line,
                        script.pointers_at, script.pointers_at + bytes});
    }
    // Copied from the root so that the source path stays; only begin is replaced, by the place's
    // line and column 1.
    Region region = root.source();
    for (const Place& place : places) {
      region.begin = {static_cast<toml::source_index>(place.line), 1};
      // Only a place's start is checked against the IPS limits, empty places included.
      if (place.at == kEndMarkerOffset) {
        return Refuse(region,
                      StringPrintf(kEndMarkerPlace, place.what.c_str()));
      }
      if (place.at > kMaxOffset) {
        return Refuse(region,
                      StringPrintf(kPlaceTooFar, place.what.c_str(),
                                   static_cast<unsigned long long>(place.at)));
      }
    }
    // In order of where they start, a place overlaps an earlier one exactly
    // when it starts before the farthest end so far.
    std::vector<const Place*> order;
    // An empty place cannot overlap anything and is left out. `places` no longer changes, so these
    // pointers stay valid.
    for (const Place& place : places) {
      if (place.end > place.at) order.push_back(&place);
    }
    // stable_sort keeps places with equal starts in the order they were added: the tree, then each
    // script's text room and pointers.
    std::stable_sort(
        order.begin(), order.end(),
        [](const Place* a, const Place* b) { return a->at < b->at; });
    // Compared with the farthest end so far, not just the previous place, since one long place can
    // cover several later ones. E.g. a text room 0x1F4000 to 0x1F8000 and pointers at 0x1F7000:
    // 0x1F7000 is below 0x1F8000, so they overlap.
    const Place* farthest = nullptr;
    for (const Place* place : order) {
      if (farthest != nullptr && place->at < farthest->end) {
        // Told on the line given later, naming the other.
        const bool later = place->line >= farthest->line;
        const Place& here = later ? *place : *farthest;
        const Place& other = later ? *farthest : *place;
        region.begin = {static_cast<toml::source_index>(here.line), 1};
        return Refuse(
            region, StringPrintf(kOverlap, here.what.c_str(),
                                 static_cast<unsigned long long>(here.at),
                                 static_cast<unsigned long long>(here.end - 1),
                                 other.what.c_str(),
                                 static_cast<unsigned long long>(other.at),
                                 static_cast<unsigned long long>(other.end - 1),
                                 static_cast<unsigned long long>(other.line)));
      }
      // Moves only when this place ends farther out.
      if (farthest == nullptr || place->end > farthest->end) farthest = place;
    }
    return true;
  }

  // The && chain stops at the first false. Layout must precede Scripts for BaseOfPlace, and Tree
  // must precede Places, which reads root.get("tree").
  bool Read(const toml::table& root, Project& project) {
    return OnlyKeys(root, "the project",
                    {"table", "text-folder", "work-folder", "patch", "image",
                     "patched", "layout", "tree", "script"}) &&
           String(root, "table", "table", "\"game.tbl\"", true,
                  project.table) &&
           String(root, "text-folder", "text-folder", "\"text\"", false,
                  project.text_folder) &&
           String(root, "work-folder", "work-folder", "\"build\"", false,
                  project.work_folder) &&
           String(root, "patch", "patch", "\"game.ips\"", true,
                  project.patch) &&
           String(root, "image", "image", "\"game.bin\"", false,
                  project.image) &&
           String(root, "patched", "patched", "\"game-patched.bin\"", false,
                  project.patched) &&
           Layout(root, project) && Tree(root, project) &&
           Scripts(root, project) && Places(root, project);
  }
};

std::string Where(std::string_view name, const Region& where) {
  // %.*s with an explicit length, since a string_view need not end in a NUL.
  return StringPrintf("%.*s:%llu:%llu: ", static_cast<int>(name.size()),
                      name.data(),
                      static_cast<unsigned long long>(where.begin.line),
                      static_cast<unsigned long long>(where.begin.column));
}

}  // namespace

std::variant<Project, ProjectFault> ParseProject(
    std::string_view name, std::span<const std::uint8_t> bytes) {
  // The bytes are viewed as characters in place.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                              bytes.size());
  toml::parse_result parsed = toml::parse(text, name);
  // Syntax errors come from the TOML parser, its description behind the same NAME:LINE:COLUMN
  // prefix.
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return ProjectFault{Where(name, error.source()) +
                        std::string(error.description())};
  }
  Project project;
  ProjectReader reader;
  // Every false return from Read follows a Refuse, so `fault` is set here.
  if (!reader.Read(parsed.table(), project)) {
    return ProjectFault{Where(name, reader.fault->where) +
                        reader.fault->message};
  }
  return project;
}

}  // namespace format
