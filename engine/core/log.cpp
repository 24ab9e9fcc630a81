#include "engine/core/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace orv::log {

namespace {
std::mutex g_out_mutex;
// Captures belong to the thread that made them (tests), so worker threads
// never write into a test's capture by accident.
thread_local Capture* t_capture = nullptr;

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

void raw_line(std::string_view text) {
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

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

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

}  // namespace orv::log
