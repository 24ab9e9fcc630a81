/*
 * Turns a browser's cookie answer into cookie parameters, keeps them in a file and works out which
 * ones a later answer lacks. Data runs from `persistent` through `write` and `read` to `missing`,
 * which compares the saved list with a fresh answer. The functions share no state, and malformed
 * input yields an empty array.
 */
#include "engine/web/saved_cookies.h"

#include <algorithm>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"

namespace orv::saved_cookies {

namespace {

// What tells two cookies apart in a browser's store.
struct Key {
  std::string name;
  std::string domain;
  std::string path;
  Record partition;
  bool operator==(const Key&) const = default;
};

// A cookie without a partition gets an empty Record here, so two unpartitioned cookies compare
// equal. The value is no part of the key.
Key key_of(const Record& cookie) {
  const Record* partition = rec::find(cookie, "partitionKey");
  return Key{rec::get_string(cookie, "name"), rec::get_string(cookie, "domain"), rec::get_string(cookie, "path"),
             partition ? *partition : Record()};
}

// The fallback is static because the result is a reference that must outlive the call.
const Record& cookies_of(const Record& answer) {
  static const Record none = Record::array();
  const Record* list = answer.is_object() ? rec::find(answer, "cookies") : nullptr;
  return list && list->is_array() ? *list : none;
}

bool named(const Record& cookie) { return cookie.is_object() && !rec::get_string(cookie, "name").empty(); }

// The fields a cookie parameter takes over from a cookie as they are.
constexpr const char* kKept[] = {"name",     "value",    "domain",   "path",         "expires",    "httpOnly",
                                 "secure",   "sameSite", "priority", "sourceScheme", "sourcePort", "partitionKey"};

}  // namespace

Record persistent(const Record& answer) {
  Record out = Record::array();
  for (const Record& cookie : cookies_of(answer)) {
    // A cookie that does not say whether it is a session cookie counts as one and is left out.
    if (!named(cookie) || rec::get_bool(cookie, "session", true) || rec::get_bool(cookie, "partitionKeyOpaque"))
      continue;
    Record param = Record::object();
    // A field the cookie lacks stays absent from the parameter.
    for (const char* field : kKept)
      if (const Record* v = rec::find(cookie, field)) param[field] = *v;
    out.push_back(std::move(param));
  }
  return out;
}

Record missing(const Record& saved, const Record& current) {
  std::vector<Key> held;
  for (const Record& cookie : cookies_of(current))
    if (named(cookie)) held.push_back(key_of(cookie));
  Record out = Record::array();
  if (!saved.is_array()) return out;
  // With a and b saved and only a current, even with another value, the result is b alone.
  for (const Record& param : saved)
    if (named(param) && std::find(held.begin(), held.end(), key_of(param)) == held.end()) out.push_back(param);
  return out;
}

Record read(const std::string& path) {
  Record out = Record::array();
  std::string text;
  if (fs::read_file(path, text) != Error::Ok) return out;
  const std::optional<Record> parsed = rec::parse(text);
  if (!parsed || !parsed->is_array()) return out;
  for (const Record& param : *parsed)
    if (named(param)) out.push_back(param);
  return out;
}

Error write(const std::string& path, const Record& cookies) {
  std::string why;
  const Error e = fs::write_atomic(path, rec::dump(cookies), ".tmp", why, 0600);
  if (e != Error::Ok) log::warn("saved cookies not written to %s: %s", log::escape(path).c_str(), why.c_str());
  return e;
}

}  // namespace orv::saved_cookies
