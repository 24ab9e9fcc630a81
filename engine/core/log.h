#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::log {

// One diagnostic line on standard output, flushed at once: the tag, a space,
// then the printf-formatted text. Example:
//   log::line("ORVANE_OP", "ack seq=%d ms=%d", seq, ms)  ->  "ORVANE_OP ack seq=4 ms=12"
void line(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A line with no tag (the platform's plain print).
void print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Warnings and errors are single lines too, prefixed "WARNING: " and "ERROR: ".
void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Text from outside (hub frames, file contents, names) goes through this
// before it enters a line: C0 and C1 controls, the Unicode line and
// paragraph separators, bytes that are not UTF-8, quotes and backslashes are
// escaped, so no input can end a line early or forge another. So are the
// invisible code points that change how a line reads (direction marks,
// embeddings, overrides and isolates; zero-width spaces and joiners, the
// word joiner, the byte-order mark, tag characters), so what a reader sees
// is what the line holds. Controls and bytes that are not UTF-8 come out
// as "\n", "\x1b", "\xff"; code points as "\u202e", or "\u{e0041}" beyond
// U+FFFF. Other text, non-ASCII letters included, stays as it is.
std::string escape(std::string_view text);

// The address with whatever precedes an "@" in its authority (a user name,
// a password, a token) replaced by "***", for log lines:
// "wss://user:secret@hub.example/zmp" -> "wss://***@hub.example/zmp". An
// address without a scheme ("user:pw@proxy:3128") is read from its
// authority. Every query value and the fragment are masked too, names kept:
// "ws://hub/zmp?token=abc&room=1#frag" -> "ws://hub/zmp?token=***&room=***#***".
// Anything else is left as it is; the result still needs
// `escape` (or use `url`).
std::string redact_url(std::string_view address);
// escape(redact_url(address)): an address from outside, ready for a line.
std::string url(std::string_view address);

// Holds a kind of line to one per `interval_ms`, so that what a flood from
// outside makes (a frame per microsecond) cannot fill the log. Times are
// monotonic milliseconds of the caller's clock.
class LineRate {
 public:
  explicit LineRate(std::int64_t interval_ms) : interval_ms_(interval_ms) {}
  // Whether a line may go out at `now_ms`: the number of lines held back
  // since the last one that went out (0 for the first), or nullopt while the
  // interval since that one runs, counting this one as held back.
  [[nodiscard]] std::optional<std::uint64_t> admit(std::int64_t now_ms);
  // Lines held back since the last one that went out.
  std::uint64_t held() const { return held_; }

 private:
  std::int64_t interval_ms_;
  std::optional<std::int64_t> last_ms_;
  std::uint64_t held_ = 0;
};

// Emits the text as it is. Everything above ends here.
void raw_line(std::string_view text);

// Collects every line while it lives, for tests. Lines still reach standard
// output unless `quiet` is set. Captures nest; the innermost sees the line.
class Capture {
 public:
  explicit Capture(bool quiet = false);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  // Lines that begin with `prefix`.
  std::vector<std::string> matching(std::string_view prefix) const;
  bool contains(std::string_view needle) const;
  void clear() { lines_.clear(); }

 private:
  friend void raw_line(std::string_view text);
  std::vector<std::string> lines_;
  bool quiet_;
  Capture* outer_;
};

}  // namespace orv::log
