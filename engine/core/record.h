#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orv {

// Plain records (string-keyed maps, lists, texts, numbers, booleans, null)
// for everything that crosses the hub or a subsystem boundary. Integers and
// reals stay apart: 64 and 64.0 are different values.
using Record = nlohmann::json;

namespace rec {

inline constexpr int kDefaultMaxDepth = 128;

// Parses without throwing. Null when the text is not JSON, not valid UTF-8,
// or nests deeper than `max_depth` (deep nesting would otherwise exhaust the
// stack of whoever walks the value).
std::optional<Record> parse(std::string_view text, int max_depth = kDefaultMaxDepth);

// Compact text. Invalid UTF-8 inside strings is replaced, never thrown.
std::string dump(const Record& value);
std::string dump_pretty(const Record& value);
// Compact JSON with every character outside ASCII written as \uXXXX, for log
// lines: a text that holds a line or paragraph separator cannot break one.
std::string dump_ascii(const Record& value);

// An integer, or a real that is finite. Booleans are never numbers.
bool is_number(const Record& v);
// A number without a fractional part: 64 and 64.0 are whole, 100.5 is not.
bool is_whole(const Record& v);
// A whole number that fits in int64; the value is written to `out`.
bool whole_int64(const Record& v, std::int64_t& out);
std::optional<std::int64_t> as_whole(const Record& v);

// Safe readers: never throw, never insert keys.
const Record* find(const Record& object, std::string_view key);
bool has(const Record& object, std::string_view key);
std::string get_string(const Record& object, std::string_view key, std::string_view fallback = "");
double get_number(const Record& object, std::string_view key, double fallback = 0.0);
std::int64_t get_int(const Record& object, std::string_view key, std::int64_t fallback = 0);
bool get_bool(const Record& object, std::string_view key, bool fallback = false);
bool is_string(const Record& object, std::string_view key);

// The number as a double (integer or real); 0 for anything else.
double to_double(const Record& v);
// The value itself when it is a text (or a boolean), else the fallback.
std::string as_string(const Record& v, std::string_view fallback = "");
bool as_bool(const Record& v, bool fallback = false);

}  // namespace rec
}  // namespace orv
