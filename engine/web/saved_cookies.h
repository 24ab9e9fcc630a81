#pragma once

#include <string>

#include "engine/core/error.h"
#include "engine/core/record.h"

namespace orv::saved_cookies {

// A browser writes its own cookie store only every half minute or so and
// when it closes, so one that ends any other way (killed, crashed) loses
// what pages set since. These keep a copy of the persistent cookies (never
// the session's) in a file of our own, as the protocol's cookie parameters
// ("Storage.setCookies"), to put back into the next browser on the profile.

// The persistent cookies of a "Storage.getCookies" answer ({"cookies": [...]})
// as cookie parameters: name, value, domain (a leading dot for a domain
// cookie, none for a host-only one), path, expiry (seconds since the epoch),
// flags, priority, source and partition. Cookies without a name, session
// cookies and cookies of an opaque partition are left out. Always an array.
Record persistent(const Record& answer);

// The cookie parameters of `saved` for which the browser's answer `current`
// holds no cookie of the same name, domain, path and partition: what the
// browser lost. A cookie it still has keeps the browser's value, which is
// never older than the saved one.
Record missing(const Record& saved, const Record& current);

// The cookie parameters in the file: an empty array when it is absent or
// unreadable, and only the entries that are objects with a name.
Record read(const std::string& path);

// Writes the cookie parameters atomically, readable by the user alone.
[[nodiscard]] Error write(const std::string& path, const Record& cookies);

}  // namespace orv::saved_cookies
