/*
 * Checks single values of a hub record and turns them into typed ones, with one stored error text
 * shared by every check on a reader. The checks build on each other: the narrower number checks
 * start from number, the vectors go through numbers, and the required and optional helpers look a
 * field up and hand it on with its full path. A check that refuses has already recorded why, so
 * its caller can return at once without a message of its own.
 */
#include "shell/core/hub_reader.h"

#include "shell/core/zmp.h"

namespace orv::shell {

void HubReader::fail(const std::string& where, const std::string& why) {
  // Emptiness can serve as the "not failed yet" flag because the stored text holds at least the ":
  // ", even when both parts are empty.
  if (error_.empty()) error_ = where + ": " + why;
}

const Record* HubReader::field(const Record& m, std::string_view key) { return rec::find(m, key); }

const Record* HubReader::required(const Record& m, std::string_view key, const std::string& where) {
  const Record* v = field(m, key);
  if (!v) fail(where, "missing \"" + std::string(key) + "\"");
  return v;
}

bool HubReader::object(const Record& v, const std::string& where) {
  if (v.is_object()) return true;
  fail(where, "expected a map");
  return false;
}

std::optional<double> HubReader::number(const Record& v, const std::string& where) {
  if (!ZMP::number(v)) {
    fail(where, "expected a finite number");
    return std::nullopt;
  }
  return rec::to_double(v);
}

std::optional<double> HubReader::positive(const Record& v, const std::string& where) {
  const std::optional<double> n = number(v, where);
  // An empty n was already reported by number and passes through without a second message. Zero is
  // refused here.
  if (n && !(*n > 0.0)) {
    fail(where, "expected a number above 0");
    return std::nullopt;
  }
  return n;
}

std::optional<double> HubReader::unit(const Record& v, const std::string& where) {
  const std::optional<double> n = number(v, where);
  if (n && !(*n >= 0.0 && *n <= 1.0)) {
    fail(where, "expected a number from 0 to 1");
    return std::nullopt;
  }
  return n;
}

std::optional<std::int64_t> HubReader::whole(const Record& v, std::int64_t lo, std::int64_t hi,
                                             const std::string& where) {
  // The 0.0 is only a filler for a value that is not whole, which the next test refuses anyway.
  // With lo 0 and hi 10, 10.0 answers 10, while 10.5 and 11 are refused.
  const double n = rec::is_whole(v) ? rec::to_double(v) : 0.0;
  if (!rec::is_whole(v) || n < double(lo) || n > double(hi)) {
    fail(where, "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return std::nullopt;
  }
  return static_cast<std::int64_t>(n);
}

std::optional<bool> HubReader::boolean(const Record& v, const std::string& where) {
  if (!v.is_boolean()) {
    fail(where, "expected true or false");
    return std::nullopt;
  }
  return v.get<bool>();
}

std::optional<std::string> HubReader::text(const Record& v, const std::string& where) {
  if (!v.is_string()) {
    fail(where, "expected a text");
    return std::nullopt;
  }
  return v.get<std::string>();
}

std::optional<std::string> HubReader::one_of(const Record& v, std::initializer_list<std::string_view> allowed,
                                             const std::string& where) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    for (std::string_view a : allowed)
      if (s == a) return s;
  }
  // Reached by a value that is no text as well as by an unknown text. For "panel" and "node" the
  // message ends in: one of "panel", "node".
  std::string names;
  for (std::string_view a : allowed) names += (names.empty() ? "\"" : ", \"") + std::string(a) + "\"";
  fail(where, "expected one of " + names);
  return std::nullopt;
}

bool HubReader::list_of(const Record& v, std::size_t count, const std::string& where) {
  // The array test is needed besides the count, since a map has a size too. The exact count lets
  // numbers index every element up to it.
  if (v.is_array() && v.size() == count) return true;
  fail(where, "expected a list of " + std::to_string(count) + " numbers");
  return false;
}

std::optional<Vec3> HubReader::vec3(const Record& v, const std::string& where, bool above_zero) {
  const auto n = numbers<3>(v, where, above_zero);
  if (!n) return std::nullopt;
  return Vec3(float((*n)[0]), float((*n)[1]), float((*n)[2]));
}

std::optional<Vec2> HubReader::vec2(const Record& v, const std::string& where, bool above_zero) {
  const auto n = numbers<2>(v, where, above_zero);
  if (!n) return std::nullopt;
  return Vec2(float((*n)[0]), float((*n)[1]));
}

std::optional<std::string> HubReader::required_text(const Record& m, const char* key, const std::string& where) {
  const Record* v = required(m, key, where);
  // An absent field is reported at its parent (thing: missing "id"), a bad one at its own path
  // (thing.id: expected a text).
  return v ? text(*v, path(where, key)) : std::nullopt;
}

std::optional<Vec3> HubReader::required_vec3(const Record& m, const char* key, const std::string& where) {
  const Record* v = required(m, key, where);
  return v ? vec3(*v, path(where, key)) : std::nullopt;
}

bool HubReader::optional_text(const Record& m, const char* key, const std::string& where,
                              std::optional<std::string>& out) {
  const Record* v = field(m, key);
  // Leaves out untouched, so a value the caller put there beforehand survives an absent field.
  if (!v) return true;
  out = text(*v, path(where, key));
  return out.has_value();
}

bool HubReader::optional_bool(const Record& m, const char* key, const std::string& where, std::optional<bool>& out) {
  const Record* v = field(m, key);
  if (!v) return true;
  out = boolean(*v, path(where, key));
  return out.has_value();
}

bool HubReader::optional_number(const Record& m, const char* key, const std::string& where,
                                std::optional<double>& out, bool above_zero) {
  const Record* v = field(m, key);
  if (!v) return true;
  out = above_zero ? positive(*v, path(where, key)) : number(*v, path(where, key));
  return out.has_value();
}

}  // namespace orv::shell
