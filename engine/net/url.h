#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

// An absolute network address split into its parts:
//   scheme://userinfo@host:port/path?query#fragment
// Only addresses with an authority (the "//" form) are accepted, since every
// address this program dials names a host.
struct Url {
  std::string scheme;    // lower case
  std::string userinfo;  // without the "@"
  std::string host;      // IPv6 literals without their brackets
  int port = -1;         // -1 when the address names none
  std::string path;      // as written; "" when absent
  std::string query;     // without the "?"
  std::string fragment;  // without the "#"
  bool has_query = false;
  bool has_fragment = false;

  // Null for anything that is not a well-formed absolute address: no
  // scheme, no host, a port that is not a number up to 65535, an unclosed
  // or malformed IPv6 literal, or any white space, control or non-ASCII
  // byte (those must be percent-encoded by whoever builds the address).
  static std::optional<Url> parse(std::string_view text);

  bool host_is_ipv6() const { return host.find(':') != std::string::npos; }
  // "https" and "wss".
  bool is_secure() const { return scheme == "https" || scheme == "wss"; }
  // The port, or the scheme's default (80 for http/ws, 443 for https/wss);
  // -1 when neither is known.
  int effective_port() const;

  // The host as it appears in an address: IPv6 literals in brackets.
  std::string host_text() const;
  // host_text plus ":port" when the address names a port.
  std::string host_port() const;
  // userinfo@host:port, as written in the address.
  std::string authority() const;
  // scheme://authority, without path, query or fragment.
  std::string base() const;
  // What a request line asks for: the path ("/" when empty) and the query.
  std::string target() const;
  std::string to_string() const;

  // The same address on the HTTP side of a WebSocket address: "ws" becomes
  // "http" and "wss" becomes "https"; null for any other scheme.
  std::optional<Url> http_from_ws() const;
};

// The hub's HTTP base ("http://127.0.0.1:8770") from its WebSocket address
// ("ws://127.0.0.1:8770/zmp"): the matching HTTP scheme and the authority,
// without path, query or fragment. Null when the address is not ws or wss.
std::optional<std::string> hub_http_base(std::string_view ws_url);

// Percent-encodes one component of an address (a query value, a path
// segment, a file name): every byte except the unreserved letters, digits
// and "-._~" becomes %XX with upper-case hex digits.
std::string percent_encode(std::string_view component);
// The reverse; null when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace orv
