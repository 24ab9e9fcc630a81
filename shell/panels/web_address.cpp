/*
 * Checks, shortens and builds web addresses by scanning the text, without a full URL parser.
 * `https_with_host` is the strict test, which follows the whole authority and refuses what does
 * not fit. `card_host` and `site_origin` accept any text and fall back to a fixed answer, and
 * `typed_address` turns what a user typed into an address or a search.
 */
#include "shell/panels/web_address.h"

#include "shell/panels/ar_producer.h"

#include <algorithm>
#include <cctype>

namespace orv::shell {

namespace {

constexpr std::string_view kHttps = "https://";

// The cast matters: these library functions are undefined for negative values, which bytes of
// UTF-8 text can have in a signed char.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The authority: up to the first "/", "?" or "#".
std::string_view authority_of(std::string_view rest) { return rest.substr(0, rest.find_first_of("/?#")); }

// Characters [i, end) up to the first of `stops` or white space.
std::size_t run_until(std::string_view s, std::size_t i, std::string_view stops) {
  while (i < s.size() && stops.find(s[i]) == std::string_view::npos && !is_space(s[i])) ++i;
  return i;
}

}  // namespace

bool WebAddress::https_with_host(std::string_view url) {
  if (url.substr(0, kHttps.size()) != kHttps) return false;
  std::size_t i = kHttps.size();
  // User information, when an "@" comes before the end of the authority.
  const std::size_t at = url.find('@', i);
  const std::size_t stop = url.find_first_of("/?#", i);
  if (at != std::string_view::npos && (stop == std::string_view::npos || at < stop)) {
    // The run must reach the "@" itself, so a backslash or white space in the user information is
    // refused, as is an empty one.
    if (run_until(url, i, "/?#@\\") != at || at == i) return false;
    i = at + 1;
  }
  if (i >= url.size()) return false;
  if (url[i] == '[') {
    const std::size_t close = url.find(']', i);
    if (close == std::string_view::npos || close == i + 1) return false;
    for (std::size_t k = i + 1; k < close; ++k)
      if (!is_hex(url[k]) && url[k] != ':' && url[k] != '.') return false;
    i = close + 1;
  } else {
    const std::size_t end = run_until(url, i, "/:?#@\\");
    if (end == i) return false;
    i = end;
  }
  if (i < url.size() && url[i] == ':') {
    const std::size_t start = ++i;
    while (i < url.size() && is_digit(url[i])) ++i;
    if (i == start) return false;
  }
  if (i == url.size()) return true;
  if (url[i] != '/' && url[i] != '?' && url[i] != '#') return false;
  for (std::size_t k = i; k < url.size(); ++k)
    if (is_space(url[k])) return false;
  return true;
}

std::string WebAddress::card_host(std::string_view url) {
  std::string_view rest = url;
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) rest = url.substr(scheme + 3);
  std::string_view host = authority_of(rest);
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    host = host.substr(0, close);  // a literal without its "]" still gets one
    return std::string(host) + "]";
  }
  host = host.substr(0, host.find(':'));
  return host.empty() ? "site" : std::string(host);
}

std::string WebAddress::failure_message(std::string_view url) { return failure_message(url, PageFailure::Unreachable); }

std::string WebAddress::failure_message(std::string_view url, PageFailure failure) {
  std::string text = "The page did not load: " + card_host(url);
  if (failure == PageFailure::TooMuchMemory) text += " (it was ended for using too much memory)";
  return text;
}

std::string WebAddress::site_origin(std::string_view url) {
  if (url.substr(0, kHttps.size()) != kHttps) return "about:blank";
  std::string_view authority = authority_of(url.substr(kHttps.size()));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  return std::string(kHttps) + std::string(authority);
}

std::string WebAddress::percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // The bound keeps the result to ASCII whatever the locale counts as a letter. Other bytes are
    // written one by one, so "é" in UTF-8 becomes "%C3%A9" and a blank "%20".
    if (std::isalnum(c) && c < 0x80) {
      out += ch;
    } else if (ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string WebAddress::search_endpoint(std::string_view host) {
  return std::string(kHttps) + std::string(host) + "/search?q=";
}

std::string WebAddress::typed_address(std::string_view text, std::string_view search_endpoint) {
  const bool blank = std::any_of(text.begin(), text.end(), is_space);
  if (!blank && text.find("://") != std::string_view::npos) return std::string(text);
  std::string_view host = text.substr(0, text.find('/'));
  host = host.substr(0, host.find('?'));
  if (!blank && (host.find('.') != std::string_view::npos || host == "localhost"))
    return std::string(kHttps) + std::string(text);
  return std::string(search_endpoint) + percent_encode(text);
}

}  // namespace orv::shell
