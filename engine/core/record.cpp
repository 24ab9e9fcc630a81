/*
 * Turns text into records and back, and reads typed values out of them without throwing on a wrong
 * type. Text passes a nesting check before the library parses it. The keyed readers go through
 * find, then test the value's type and return the caller's fallback when the key is missing or the
 * type differs.
 */
#include "engine/core/record.h"

#include <cmath>
#include <limits>

namespace orv::rec {

namespace {
// Bracket depth outside strings. Cheaper than a full parse, and it lets us
// refuse hostile nesting before the recursive parser sees it.
bool depth_within(std::string_view text, int max_depth) {
  // With max_depth 1, "[[1]]" is refused at its second bracket, while "[\"[[\"]" passes because
  // brackets inside a string don't count. Mismatched brackets are left for the parser to reject.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}
}  // namespace

std::optional<Record> parse(std::string_view text, int max_depth) {
  if (!depth_within(text, max_depth)) return std::nullopt;
  Record value = Record::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string dump(const Record& value) {
  return value.dump(-1, ' ', false, Record::error_handler_t::replace);
}

std::string dump_pretty(const Record& value) {
  return value.dump(2, ' ', false, Record::error_handler_t::replace);
}

std::string dump_ascii(const Record& value) {
  return value.dump(-1, ' ', true, Record::error_handler_t::replace);
}

bool is_number(const Record& v) {
  if (v.is_number_integer()) return true;
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  return false;
}

// Has no range limit: 1e300 is whole here, yet whole_int64 refuses it.
bool is_whole(const Record& v) {
  if (v.is_number_integer()) return true;
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && std::floor(d) == d;
  }
  return false;
}

// On false, out keeps its old value.
bool whole_int64(const Record& v, std::int64_t& out) {
  // Unsigned comes first because the library's is_number_integer is also true for unsigned values.
  // Without this branch 9223372036854775808 would be read as int64 and turn negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || std::floor(d) != d) return false;
    // 2^63 itself is not representable as int64; the range is [-2^63, 2^63).
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    out = static_cast<std::int64_t>(d);
    return true;
  }
  return false;
}

std::optional<std::int64_t> as_whole(const Record& v) {
  std::int64_t out = 0;
  if (whole_int64(v, out)) return out;
  return std::nullopt;
}

// The pointer refers into the object itself, so it must not outlive the object or the entry's
// removal. A value that is not an object gives null, like a missing key.
const Record* find(const Record& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

bool has(const Record& object, std::string_view key) { return find(object, key) != nullptr; }

std::string get_string(const Record& object, std::string_view key, std::string_view fallback) {
  const Record* v = find(object, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::string(fallback);
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double to_double(const Record& v) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float()) return v.get<double>();
  return 0.0;
}

double get_number(const Record& object, std::string_view key, double fallback) {
  const Record* v = find(object, key);
  if (v && is_number(*v)) return to_double(*v);
  return fallback;
}

// A stored 64.0 reads as 64, while 64.5, "64" and true give the fallback.
std::int64_t get_int(const Record& object, std::string_view key, std::int64_t fallback) {
  const Record* v = find(object, key);
  std::int64_t out = 0;
  if (v && whole_int64(*v, out)) return out;
  return fallback;
}

bool get_bool(const Record& object, std::string_view key, bool fallback) {
  const Record* v = find(object, key);
  if (v && v->is_boolean()) return v->get<bool>();
  return fallback;
}

std::string as_string(const Record& v, std::string_view fallback) {
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

bool as_bool(const Record& v, bool fallback) { return v.is_boolean() ? v.get<bool>() : fallback; }

bool is_string(const Record& object, std::string_view key) {
  const Record* v = find(object, key);
  return v && v->is_string();
}

}  // namespace rec
