/*
 * Splits an absolute address into the fields of Url and puts them back together, and converts
 * single components to and from percent-encoding. Parsing narrows one view from left to right:
 * scheme, authority, then the tail, and gives up at the first part that does not fit, so a caller
 * gets a whole Url or null. The text builders stack on one another, from the bracketed host up to
 * the full address. Nothing here decodes percent escapes while parsing; the fields keep them as
 * written.
 */
#include "engine/net/url.h"

namespace orv {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed is_hex; anything else falls through to the upper-case branch and
// gives a meaningless number.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::optional<int> parse_port(std::string_view digits) {
  if (digits.empty()) return -1;  // "host:" names no port
  // Five digits cap the value at 99999, so the sum below cannot overflow an int. Leading zeros
  // count: "00080" gives 80, "000080" is refused.
  if (digits.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return std::nullopt;
  }
  Url url;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme.push_back(lower(c));
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);

  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

  // The last "@" splits, so "a@b@c" gives userinfo "a@b" and host "c".
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }

  std::string_view host;
  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (host.empty() || host.find(':') == std::string_view::npos) return std::nullopt;
    // Only the character set is checked here, not the number or length of the groups.
    for (char c : host)
      if (!is_hex(c) && c != ':' && c != '.') return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    // The first colon splits: in "a:b:80" the port text is "b:80", which parse_port refuses. An
    // IPv6 literal therefore has to come in brackets.
    std::size_t pc = authority.find(':');
    host = authority.substr(0, pc);
    if (pc != std::string_view::npos) {
      port_text = authority.substr(pc + 1);
      has_port = true;
    }
    for (char c : host)
      if (c == '[' || c == ']' || c == '\\' || c == '@') return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  url.host = std::string(host);
  if (has_port) {
    auto port = parse_port(port_text);
    if (!port) return std::nullopt;
    url.port = *port;
  }

  // The fragment is cut before the query, because a "?" after the "#" belongs to the fragment:
  // "/a#b?c" has path "/a", fragment "b?c" and no query.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.has_fragment = true;
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.has_query = true;
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path = std::string(rest);
  return url;
}

int Url::effective_port() const {
  if (port >= 0) return port;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

std::string Url::host_text() const { return host_is_ipv6() ? "[" + host + "]" : host; }

std::string Url::host_port() const {
  std::string out = host_text();
  if (port >= 0) out += ":" + std::to_string(port);
  return out;
}

std::string Url::authority() const {
  std::string out;
  if (!userinfo.empty()) out = userinfo + "@";
  return out + host_port();
}

std::string Url::base() const { return scheme + "://" + authority(); }

std::string Url::target() const {
  std::string out = path.empty() ? "/" : path;
  if (has_query) out += "?" + query;
  return out;
}

std::string Url::to_string() const {
  // Uses the path as written, so unlike target() it adds no "/". The flags keep a bare "?" or "#"
  // that the empty strings alone would lose.
  std::string out = base() + path;
  if (has_query) out += "?" + query;
  if (has_fragment) out += "#" + fragment;
  return out;
}

std::optional<Url> Url::http_from_ws() const {
  // An unnamed port stays -1 and still resolves to the same number, as each pair of schemes shares
  // its default.
  Url out = *this;
  if (scheme == "ws") out.scheme = "http";
  else if (scheme == "wss") out.scheme = "https";
  else return std::nullopt;
  return out;
}

std::optional<std::string> hub_http_base(std::string_view ws_url) {
  auto url = Url::parse(ws_url);
  if (!url) return std::nullopt;
  auto http = url->http_from_ws();
  if (!http) return std::nullopt;
  return http->base();
}

std::string percent_encode(std::string_view component) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(component.size());
  for (char c : component) {
    if (is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      // char may be signed; without the cast a byte such as 0xE9 could give a negative index. It
      // becomes "%E9" from indexes 14 and 9.
      auto u = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: "%4" fails with 0 + 2 >= 2, while "%41" passes and gives 4 * 16 + 1
    // = 65, "A".
    if (i + 2 >= text.size()) return std::nullopt;
    if (!is_hex(text[i + 1]) || !is_hex(text[i + 2])) return std::nullopt;
    out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
    i += 2;
  }
  return out;
}

}  // namespace orv
