#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/record.h"
#include "engine/math/vector.h"

namespace orv::shell {

// One member of a closed set and the name it goes by on the wire. A set's
// table lists its names in the order its refusal names them.
template <class E>
struct NamedValue {
  const char* name;
  E value;
};

template <class E, std::size_t N>
std::optional<E> value_named(const std::array<NamedValue<E>, N>& names, std::string_view name) {
  for (const NamedValue<E>& n : names)
    if (name == n.name) return n.value;
  return std::nullopt;
}

// The wire name of a member (every member of the set is in its table).
template <class E, std::size_t N>
const char* name_of(const std::array<NamedValue<E>, N>& names, E value) {
  for (const NamedValue<E>& n : names)
    if (n.value == value) return n.name;
  return names[0].name;
}

// The field reader behind every hub record: each read either answers the
// value or records why it cannot, and only the first failure is kept, as
// "where: why" (where is the path of the field, "thing.shape.size[1]").
// A reader that failed keeps answering, so a record reads to its end, but
// its result must not be used.
class HubReader {
 public:
  bool failed() const { return !error_.empty(); }
  // "where: why" of the first failure, or "".
  const std::string& error() const { return error_; }
  void fail(const std::string& where, const std::string& why);

  // The field `key` of an object (null when absent or when `m` is no object).
  static const Record* field(const Record& m, std::string_view key);
  // The field, failing with "missing" when it is absent.
  const Record* required(const Record& m, std::string_view key, const std::string& where);

  bool object(const Record& v, const std::string& where);
  // An integer or a finite real; never a boolean or a text.
  std::optional<double> number(const Record& v, const std::string& where);
  std::optional<double> positive(const Record& v, const std::string& where);
  // A number from 0 to 1, both included.
  std::optional<double> unit(const Record& v, const std::string& where);
  // A whole number (2.0 counts) from `lo` to `hi`, both included.
  std::optional<std::int64_t> whole(const Record& v, std::int64_t lo, std::int64_t hi, const std::string& where);
  std::optional<bool> boolean(const Record& v, const std::string& where);
  std::optional<std::string> text(const Record& v, const std::string& where);
  // A text that is one of `allowed`.
  std::optional<std::string> one_of(const Record& v, std::initializer_list<std::string_view> allowed,
                                    const std::string& where);
  // A text that names a member of a closed set, refused as `one_of` refuses.
  template <class E, std::size_t N>
  std::optional<E> choice(const Record& v, const std::array<NamedValue<E>, N>& names, const std::string& where) {
    if (v.is_string())
      if (std::optional<E> e = value_named(names, v.get_ref<const std::string&>())) return e;
    std::string listed;
    for (const NamedValue<E>& n : names) listed += (listed.empty() ? "\"" : ", \"") + std::string(n.name) + "\"";
    fail(where, "expected one of " + listed);
    return std::nullopt;
  }
  // A list of exactly N numbers, each above 0 when `positive`.
  template <std::size_t N>
  std::optional<std::array<double, N>> numbers(const Record& v, const std::string& where, bool above_zero = false) {
    if (!list_of(v, N, where)) return std::nullopt;
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      const std::string at = where + "[" + std::to_string(i) + "]";
      const std::optional<double> n = above_zero ? positive(v[i], at) : number(v[i], at);
      if (!n) return std::nullopt;
      out[i] = *n;
    }
    return out;
  }
  std::optional<Vec3> vec3(const Record& v, const std::string& where, bool above_zero = false);
  std::optional<Vec2> vec2(const Record& v, const std::string& where, bool above_zero = false);

  // Fields of the object at `where`, read at "where.key". A required field
  // that is absent fails as missing; an optional one that is absent passes
  // (false only when it is present and bad).
  std::optional<std::string> required_text(const Record& m, const char* key, const std::string& where);
  std::optional<Vec3> required_vec3(const Record& m, const char* key, const std::string& where);
  bool optional_text(const Record& m, const char* key, const std::string& where, std::optional<std::string>& out);
  bool optional_bool(const Record& m, const char* key, const std::string& where, std::optional<bool>& out);
  bool optional_number(const Record& m, const char* key, const std::string& where, std::optional<double>& out,
                       bool above_zero = false);
  static std::string path(const std::string& where, const char* key) { return where + "." + key; }

 private:
  bool list_of(const Record& v, std::size_t count, const std::string& where);

  std::string error_;
};

// A record read at the edge: the value, or the first bad field as "where: why".
template <class T>
struct [[nodiscard]] HubRead {
  std::optional<T> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
};

// Runs one reader over a whole record at `where`.
template <class T, class Read>
HubRead<T> read_record(const Record& v, const std::string& where, Read read) {
  HubReader r;
  HubRead<T> out;
  std::optional<T> value = read(r, v, where);
  if (r.failed()) out.error = r.error();
  else out.value = std::move(value);
  return out;
}

}  // namespace orv::shell
