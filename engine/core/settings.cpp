/*
 * Converts TOML text into sections of typed values and back. Reading uses toml++: `load` fetches
 * the file, `parse` checks the text and its nesting, and `from_toml` turns each value into a
 * Record. Writing uses the `write_*` helpers instead, so `to_text` yields one fixed layout, and
 * `save_atomic` compares that text with the file before touching it. Lookups and edits go through
 * `find`, a linear search over `sections_`. `last_error_` is mutable so that the const save can
 * report a failure too.
 */
#include "engine/core/settings.h"

#include <charconv>
#include <cmath>
#include <sstream>

// toml++ is used header-only and without exceptions, in this one file: a
// malformed file must come back as an error value, never as a throw.
// Its parser also asserts assumptions that some malformed files break (a
// table header "[,x]"), and with NDEBUG turns them into assumptions the
// optimiser relies on. Both are switched off here, so such a file is a
// parse error like any other instead of an abort or undefined behaviour.
#undef NDEBUG
// toml++ reads these macros while it is included, so they must stay above the include. `parse`
// depends on the last one: it tests the returned result with `!result`, which exists only with
// exceptions off.
#define TOML_ASSERT(expr) static_assert(true)
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "engine/core/file_io.h"
#include "engine/core/toml_guard.h"

namespace orv {

namespace {

// Recurses once per nesting level with no limit of its own, so `parse` must run
// `nested_deeper_than` first. The `as_...()` pointers need no null check because the switch has
// already matched the type. Integers stay int64 and reals stay double, which `write_value` needs
// to keep 1 and 1.0 apart.
Record from_toml(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::boolean: return node.as_boolean()->get();
    case toml::node_type::integer: return node.as_integer()->get();
    case toml::node_type::floating_point: return node.as_floating_point()->get();
    case toml::node_type::string: return node.as_string()->get();
    case toml::node_type::array: {
      // Made a list up front, so an empty `[]` still comes out as a list.
      Record out = Record::array();
      for (const auto& item : *node.as_array()) out.push_back(from_toml(item));
      return out;
    }
    case toml::node_type::table: {
      Record out = Record::object();
      for (const auto& [k, v] : *node.as_table()) out[std::string(k.str())] = from_toml(v);
      return out;
    }
    default: {
      // Dates and times: kept as their TOML text.
      std::ostringstream s;
      // The result is plain text from here on: `t = 07:30:00` is saved again as `t = "07:30:00"`.
      if (auto d = node.as_date()) s << *d;
      else if (auto t = node.as_time()) s << *t;
      else if (auto dt = node.as_date_time()) s << *dt;
      return s.str();
    }
  }
}

// Dotted keys nest tables as deep as a line is long, while the inline tables
// and arrays that write them back may nest only as deep as the parser reads
// values: a file deeper than that would save as text that never reads again.
constexpr int MAX_VALUE_DEPTH = 64;

// `depth` is how many more levels may open below this node. With depth 1, `[1]` passes (the 1 is
// visited at depth 0) but `[[1]]` does not (the 1 is visited at -1). Returning at the first
// negative depth also bounds this function's own recursion.
bool nested_deeper_than(const toml::node& node, int depth) {
  if (depth < 0) return true;
  if (const toml::array* a = node.as_array()) {
    for (const auto& item : *a)
      if (nested_deeper_than(item, depth - 1)) return true;
  } else if (const toml::table* t = node.as_table()) {
    for (const auto& [k, v] : *t)
      if (nested_deeper_than(v, depth - 1)) return true;
  }
  return false;
}

// Tells whether a key may stand without quotes. An empty key may not, and neither may `a.b`:
// unquoted, it would read back as key b inside a table a.
bool bare_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

void write_string(std::string& out, std::string_view s) {
  out += '"';
  // Read as unsigned so that the bytes of UTF-8 characters, 0x80 and up, go out unchanged; as
  // negative chars they would pass the `c < 0x20` test and be escaped one by one.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void write_key(std::string& out, std::string_view k) {
  if (bare_key(k)) out += k;
  else write_string(out, k);
}

void write_double(std::string& out, double d) {
  if (std::isnan(d)) { out += "nan"; return; }
  if (std::isinf(d)) { out += d < 0 ? "-inf" : "inf"; return; }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);  // shortest text that reads back exactly
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out += text;
  // Whole numbers come out of to_chars without a point, and would read back as integers: 1.0 gives
  // "1" and becomes "1.0". A text such as "1e+20" is already a real in TOML and stays as it is.
  if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

// Appends `v` as TOML, or returns false for a null or an unsigned number above INT64_MAX at any
// depth. `out` may then hold half a value, so a caller that can fail should pass a scratch string,
// as `set` does. The unsigned test comes before the integer test because an unsigned value counts
// as an integer too.
bool write_value(std::string& out, const Record& v) {
  if (v.is_boolean()) { out += v.get<bool>() ? "true" : "false"; return true; }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out += std::to_string(u);
    return true;
  }
  if (v.is_number_integer()) { out += std::to_string(v.get<std::int64_t>()); return true; }
  if (v.is_number_float()) { write_double(out, v.get<double>()); return true; }
  if (v.is_string()) { write_string(out, v.get_ref<const std::string&>()); return true; }
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ", ";
      first = false;
      if (!write_value(out, item)) return false;
    }
    out += ']';
    return true;
  }
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, item] : v.items()) {
      out += first ? " " : ", ";
      first = false;
      write_key(out, k);
      out += " = ";
      if (!write_value(out, item)) return false;
    }
    // The opening space is written with the first entry, so an empty map gives `{}` and a single
    // entry gives `{ a = 1 }`.
    out += first ? "}" : " }";
    return true;
  }
  return false;  // null
}

}  // namespace

Error Settings::load(const std::string& path) {
  std::string text;
  Error e = fs::read_file(path, text);
  if (e != Error::Ok) {
    last_error_ = error_name(e);
    return e;
  }
  return parse(text);
}

Error Settings::parse(std::string_view text) {
  // Must run before toml::parse sees the text.
  if (auto line = toml_guard::unsafe_line(text)) {
    last_error_ = "a character outside ASCII where TOML allows none at line " + std::to_string(*line);
    return Error::ParseError;
  }
  toml::parse_result result = toml::parse(text);
  if (!result) {
    std::ostringstream s;
    s << result.error().description() << " at line " << result.error().source().begin.line;
    last_error_ = s.str();
    return Error::ParseError;
  }
  // Everything is collected here first, so a failure halfway through leaves `sections_` as it was.
  std::vector<Section> parsed;
  const toml::table& root = result.table();
  // Keys before the first table header have no section; they land in "".
  // A table named "" ([""]) would be a second section of that name, which
  // no reader can tell from the first: such a file is refused.
  Section loose;
  for (const auto& [k, v] : root) {
    const toml::node& values = v;
    bool too_deep = false;
    if (const toml::table* t = values.as_table()) {
      // The section's own table is not counted, since it is written as a header and not inline;
      // each of its values gets the full depth.
      for (const auto& [kk, vv] : *t) too_deep = too_deep || nested_deeper_than(vv, MAX_VALUE_DEPTH);
    } else {
      too_deep = nested_deeper_than(values, MAX_VALUE_DEPTH);
    }
    if (too_deep) {
      last_error_ = "values nested deeper than " + std::to_string(MAX_VALUE_DEPTH) + " levels at line " +
                    std::to_string(values.source().begin.line);
      return Error::ParseError;
    }
    if (v.is_table() && k.str().empty()) {
      last_error_ = "a table without a name";
      return Error::ParseError;
    }
    if (v.is_table()) {
      Section s;
      s.name = std::string(k.str());
      // Only top-level tables become sections. `[a.b]` with `c = 1` is section a holding key b,
      // and is written back as `[a]` with `b = { c = 1 }`.
      for (const auto& [kk, vv] : *v.as_table()) s.keys.emplace_back(std::string(kk.str()), from_toml(vv));
      parsed.push_back(std::move(s));
    } else {
      loose.keys.emplace_back(std::string(k.str()), from_toml(v));
    }
  }
  if (!loose.keys.empty()) parsed.insert(parsed.begin(), std::move(loose));
  sections_ = std::move(parsed);
  last_error_.clear();
  return Error::Ok;
}

std::string Settings::to_text() const {
  std::string out;
  // Keys outside any section must come before the first header.
  std::vector<const Section*> order;
  // The position in `sections_` is not enough: `set` appends the "" section when it is first used,
  // perhaps after `[a]`, and its keys would then read back as keys of a.
  for (const auto& s : sections_)
    if (s.name.empty()) order.insert(order.begin(), &s);
    else order.push_back(&s);
  for (const Section* sp : order) {
    const Section& s = *sp;
    if (s.keys.empty()) continue;
    if (!s.name.empty()) {
      if (!out.empty()) out += '\n';
      out += '[';
      write_key(out, s.name);
      out += "]\n";
    }
    for (const auto& [k, v] : s.keys) {
      write_key(out, k);
      out += " = ";
      // The result needs no check: values get into `sections_` only through `parse`, which makes
      // no nulls or unsigned numbers, or through `set`, which has tried this same call.
      write_value(out, v);
      out += '\n';
    }
  }
  return out;
}

Error Settings::save(const std::string& path) const { return save_atomic(path); }

Error Settings::save_atomic(const std::string& path, std::string_view suffix) const {
  const std::string text = to_text();
  // A save that would store what the file already holds leaves the file as
  // it is: its bytes, its time and the wearer's own layout and comments.
  if (holds_the_same(path, text)) return Error::Ok;
  Error e = fs::write_atomic(path, text, suffix);
  if (e != Error::Ok) last_error_ = error_name(e);
  return e;
}

// A missing or unreadable file, or one that does not parse, counts as different, so the save goes
// ahead. Otherwise the file is parsed into a scratch Settings and its `to_text` compared, which
// drops layout and comments: `a=1 # note` equals `a = 1`.
bool Settings::holds_the_same(const std::string& path, const std::string& text) {
  std::string current;
  if (fs::read_file(path, current) != Error::Ok) return false;
  if (current == text) return true;
  Settings stored;
  return stored.parse(current) == Error::Ok && stored.to_text() == text;
}

// The pointer leads into `sections_`, so it holds only until a section is added or removed or the
// settings are parsed anew.
const Settings::Section* Settings::find(std::string_view section) const {
  for (const auto& s : sections_)
    if (s.name == section) return &s;
  return nullptr;
}

Settings::Section* Settings::find(std::string_view section) {
  for (auto& s : sections_)
    if (s.name == section) return &s;
  return nullptr;
}

// A section without keys counts as absent, as it does in `sections` and `to_text`; `erase` can
// leave such a one behind.
bool Settings::has_section(std::string_view section) const {
  const Section* s = find(section);
  return s && !s->keys.empty();
}

bool Settings::has_key(std::string_view section, std::string_view key) const {
  const Section* s = find(section);
  if (!s) return false;
  for (const auto& [k, v] : s->keys)
    if (k == key) return true;
  return false;
}

std::vector<std::string> Settings::sections() const {
  std::vector<std::string> out;
  for (const auto& s : sections_)
    if (!s.keys.empty()) out.push_back(s.name);
  return out;
}

std::vector<std::string> Settings::keys(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = find(section))
    for (const auto& [k, v] : s->keys) out.push_back(k);
  return out;
}

Record Settings::get(std::string_view section, std::string_view key, const Record& fallback) const {
  if (const Section* s = find(section))
    for (const auto& [k, v] : s->keys)
      if (k == key) return v;
  return fallback;
}

// The typed reads call `get` without a fallback, so a missing key arrives as null, fails the type
// test and gives `fallback` just as a wrong type does.
bool Settings::get_bool(std::string_view section, std::string_view key, bool fallback) const {
  Record v = get(section, key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

std::int64_t Settings::get_int(std::string_view section, std::string_view key, std::int64_t fallback) const {
  Record v = get(section, key);
  // Both integer kinds occur: `parse` stores signed ones, while `set` keeps an unsigned Record as
  // it was given. The bound in the second test keeps the cast in range.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return fallback;
}

double Settings::get_double(std::string_view section, std::string_view key, double fallback) const {
  Record v = get(section, key);
  return v.is_number() ? rec::to_double(v) : fallback;
}

std::string Settings::get_string(std::string_view section, std::string_view key, std::string_view fallback) const {
  Record v = get(section, key);
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

Error Settings::set(std::string_view section, std::string_view key, const Record& value) {
  if (value.is_null()) {
    erase(section, key);
    return Error::Ok;
  }
  std::string probe;
  // Tried before anything changes, so a refused value such as `[1, null]` neither replaces the old
  // one nor leaves a new empty section.
  if (!write_value(probe, value)) return Error::InvalidParameter;
  Section* s = find(section);
  if (!s) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  // An existing key is overwritten in place and keeps its position; a new one goes to the end of
  // its section.
  for (auto& [k, v] : s->keys) {
    if (k == key) {
      v = value;
      return Error::Ok;
    }
  }
  s->keys.emplace_back(std::string(key), value);
  return Error::Ok;
}

// An unknown section or key is ignored. The section itself stays even when its last key goes, so a
// later `set` finds it at its old position.
void Settings::erase(std::string_view section, std::string_view key) {
  if (Section* s = find(section)) std::erase_if(s->keys, [&](const auto& kv) { return kv.first == key; });
}

void Settings::erase_section(std::string_view section) {
  std::erase_if(sections_, [&](const Section& s) { return s.name == section; });
}

}  // namespace orv
