#pragma once

#include <string>
#include <string_view>

namespace orv::shell {

// The address texts of web windows: which addresses a window may open off
// the headset, the host its status card names, and the origin its site
// report sends. All three read an address the same way, so the site the
// hub hears of is the one the page loads.
struct WebAddress {
  // "https://" in that letter case; optional user information of one or
  // more characters other than "/", "?", "#", "@", backslash and white
  // space, then "@"; a host: an address literal in brackets (hex digits,
  // ":" and ".") or one or more characters other than "/", ":", "?", "#",
  // "@", backslash and white space; an optional ":" with decimal digits;
  // then nothing, or a path, query or fragment starting "/", "?" or "#"
  // without white space. A backslash in the user information is refused:
  // browsers read it as the end of the host, so "https://a.example\@b.example"
  // loads a.example while the text after "@" names b.example.
  [[nodiscard]] static bool https_with_host(std::string_view url);

  // The host a status card names: after the first "://" (the whole text
  // without one), before the first "/", "?" and "#", after the last "@";
  // a bracketed literal keeps its brackets, any other host drops its port.
  // "site" when that leaves nothing.
  static std::string card_host(std::string_view url);

  // The origin of a site report: "https://" with the host and port (no user
  // information) for an https address, else "about:blank".
  static std::string site_origin(std::string_view url);
};

}  // namespace orv::shell
