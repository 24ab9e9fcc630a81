#pragma once

#include <string>
#include <string_view>

namespace orv::shell {
enum class PageFailure;
}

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

  // What the hub hears of a page that did not load: "The page did not
  // load: " and its card host. A put's answer carries it, and so does the
  // page report of a window whose page failed after the answer.
  // A page ended for its memory says so after the host: "The page did not
  // load: docs.example (it was ended for using too much memory)".
  static std::string failure_message(std::string_view url);
  static std::string failure_message(std::string_view url, PageFailure failure);

  // The origin of a site report: "https://" with the host and port (no user
  // information) for an https address, else "about:blank".
  static std::string site_origin(std::string_view url);

  // The address that text typed into the address bar stands for (the text
  // trimmed and not empty): text with "://" and no blank as it is; text
  // without a blank whose host part (before the first "/", then the first
  // "?") holds a "." or is "localhost" behind "https://"; anything else a
  // search: `search_endpoint` followed by the text percent-encoded.
  static std::string typed_address(std::string_view text, std::string_view search_endpoint);
  // Every byte of the text but ASCII letters, digits, "-", "_", "." and "~"
  // as "%" and two upper-case hexadecimal digits.
  static std::string percent_encode(std::string_view text);
  // The search endpoint for a host: "https://" + host + "/search?q=".
  static std::string search_endpoint(std::string_view host);
};

}  // namespace orv::shell
