#include "engine/core/log.h"

#include "engine/core/log_observer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace orv::log {

namespace {
std::mutex g_out_mutex;
// Captures belong to the thread that made them (tests), so worker threads
// never write into a test's capture by accident.
thread_local Capture* t_capture = nullptr;
std::atomic<Observer> g_observer{nullptr};

std::string vformat(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}
}  // namespace

void set_observer(Observer observer) { g_observer.store(observer); }

void raw_line(std::string_view text) {
  if (Observer observer = g_observer.load()) observer(text);
  bool quiet = false;
  if (t_capture) {
    t_capture->lines_.emplace_back(text);
    quiet = t_capture->quiet_;
  }
  if (quiet) return;
  std::lock_guard<std::mutex> lock(g_out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void line(const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string body = vformat(fmt, args);
  va_end(args);
  std::string text(tag);
  if (!body.empty()) {
    text += ' ';
    text += body;
  }
  raw_line(text);
}

void print(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string body = vformat(fmt, args);
  va_end(args);
  raw_line(body);
}

void warn(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string body = vformat(fmt, args);
  va_end(args);
  raw_line("WARNING: " + body);
}

void error(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string body = vformat(fmt, args);
  va_end(args);
  raw_line("ERROR: " + body);
}

namespace {

// The length of the well-formed UTF-8 sequence at `i` and its code point, or
// 0 when the bytes there are not one (stray continuation, overlong form,
// surrogate, beyond U+10FFFF, cut short).
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4;
  else return 0;
  cp = lead & (0x7F >> n);
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Code points that a terminal or a log reader may take as the end of a line
// or as a control: the C1 set (NEL among them) and the Unicode line and
// paragraph separators.
bool breaks_lines(char32_t cp) { return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

// Code points that change how the rest of a line reads without showing
// themselves: direction marks, embeddings, overrides and isolates (which
// can make "gro.evil" display as "live.org"), zero-width spaces and
// joiners, the word joiner and invisible operators, the byte-order mark,
// interlinear annotation marks and the tag characters (which can carry a
// hidden copy of ASCII text).
bool hides_text(char32_t cp) {
  return cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F);
}

void append_hex(std::string& out, const char* form, unsigned value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, form, value);
  out += buf;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t cp = 0;
      const std::size_t n = utf8_sequence(text, i, cp);
      if (n == 0) {
        append_hex(out, "\\x%02x", c);  // a byte that is not UTF-8 text
        ++i;
      } else {
        if (breaks_lines(cp) || hides_text(cp)) append_hex(out, cp > 0xFFFF ? "\\u{%x}" : "\\u%04x", unsigned(cp));
        else out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7f) append_hex(out, "\\x%02x", c);
        else out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

namespace {

// Where the authority of an address begins: after "scheme://", or at the
// start when the address opens with no scheme.
std::size_t authority_start(std::string_view address) {
  const std::size_t mark = address.find("://");
  if (mark == std::string_view::npos || mark == 0 || !std::isalpha(static_cast<unsigned char>(address[0]))) return 0;
  for (std::size_t i = 1; i < mark; ++i) {
    const unsigned char c = static_cast<unsigned char>(address[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return mark + 3;
}

}  // namespace

std::string redact_url(std::string_view address) {
  const std::size_t start = authority_start(address);
  const std::size_t end = std::min(address.find_first_of("/?#", start), address.size());
  // The last "@" ends the user part: a password may hold an unencoded "@"
  // of its own, a host never does.
  const std::size_t at = address.substr(start, end - start).rfind('@');
  std::string out(address.substr(0, start));
  if (at == std::string_view::npos) {
    out.append(address.substr(start, end - start));
  } else {
    out += "***";
    out.append(address.substr(start + at, end - start - at));
  }
  // The path stays; every query value and the whole fragment go, for a
  // token travels there as often as in the user part. Names are kept, so a
  // line still tells which parameters were given; an item without "=" has
  // no name to keep.
  const std::size_t query = address.find('?', end);
  const std::size_t fragment = address.find('#', end);
  out.append(address.substr(end, std::min(query, fragment) - end));
  if (query < fragment) {
    const std::string_view items = address.substr(query + 1, std::min(fragment, address.size()) - query - 1);
    out += '?';
    std::size_t from = 0;
    while (from <= items.size()) {
      const std::size_t to = std::min(items.find('&', from), items.size());
      const std::string_view item = items.substr(from, to - from);
      const std::size_t eq = item.find('=');
      if (eq != std::string_view::npos) out.append(item.substr(0, eq + 1)).append(eq + 1 < item.size() ? "***" : "");
      else if (!item.empty()) out += "***";
      if (to < items.size()) out += '&';
      from = to + 1;
    }
  }
  if (fragment != std::string_view::npos) out += fragment + 1 < address.size() ? "#***" : "#";
  return out;
}

std::string url(std::string_view address) { return escape(redact_url(address)); }

Capture::Capture(bool quiet) : quiet_(quiet), outer_(t_capture) { t_capture = this; }

Capture::~Capture() { t_capture = outer_; }

std::vector<std::string> Capture::matching(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (l.starts_with(prefix)) out.push_back(l);
  return out;
}

bool Capture::contains(std::string_view needle) const {
  for (const auto& l : lines_)
    if (l.find(needle) != std::string::npos) return true;
  return false;
}

std::optional<std::uint64_t> LineRate::admit(std::int64_t now_ms) {
  if (last_ms_ && now_ms - *last_ms_ < interval_ms_) {
    ++held_;
    return std::nullopt;
  }
  last_ms_ = now_ms;
  const std::uint64_t held = held_;
  held_ = 0;
  return held;
}

}  // namespace orv::log
