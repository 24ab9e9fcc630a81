#include "engine/core/toml_guard.h"

#include <vector>

namespace orv::toml_guard {

namespace {

// A small tokenizer of the TOML layout: just enough to tell where strings
// and comments are, which is where the parser never classifies characters.
class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  std::optional<int> run() {
    for (i_ = 0; i_ < t_.size(); ++i_) {
      const unsigned char c = byte(i_);
      if (c == '\n') ++line_;
      if (!step(c)) return line_;
    }
    return std::nullopt;
  }

 private:
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };

  unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(t_[i]); }
  bool at(std::string_view s) const { return t_.substr(i_, s.size()) == s; }
  static bool white(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // False when the character is one the parser must not see.
  bool step(unsigned char c) {
    switch (in_) {
      case In::Code: return code(c);
      case In::Comment:
        if (c == '\n') {
          in_ = In::Code;
          line_start();
        }
        return true;
      case In::Basic:
        if (c == '\\') ++i_;
        else if (c == '"' || c == '\n') in_ = In::Code;
        return true;
      case In::Literal:
        if (c == '\'' || c == '\n') in_ = In::Code;
        return true;
      case In::MultiBasic: return multi_basic(c);
      case In::MultiLiteral:
        if (at("'''")) close_multi('\'');
        return true;
    }
    return true;
  }

  void line_start() {
    if (!nesting_.empty()) return;  // arrays go on across lines
    key_ = true;
    value_start_ = false;
  }

  bool code(unsigned char c) {
    if (c >= 0x80) return false;
    if (scalar_) {
      // A number, date or word runs to the next terminator; a quote inside
      // it opens no string.
      if (!white(c) && c != ',' && c != ']' && c != '}' && c != '#') return true;
      scalar_ = false;
    }
    if (c == ' ' || c == '\t' || c == '\r') return true;
    if (c == '\n') {
      line_start();
      return true;
    }
    if (c == '#') {
      in_ = In::Comment;
      return true;
    }
    if (c == '"' || c == '\'') return quote(c);
    if (key_) return key_char(c);
    return value_char(c);
  }

  bool quote(unsigned char c) {
    if (!key_ && !value_start_) {
      scalar_ = true;
      return true;
    }
    value_start_ = false;
    if (c == '"' && at("\"\"\"")) {
      in_ = In::MultiBasic;
      i_ += 2;
    } else if (c == '\'' && at("'''")) {
      in_ = In::MultiLiteral;
      i_ += 2;
    } else {
      in_ = c == '"' ? In::Basic : In::Literal;
    }
    return true;
  }

  bool key_char(unsigned char c) {
    if (c == '=') {
      key_ = false;
      value_start_ = true;
    } else if (c == '}' && !nesting_.empty() && nesting_.back() == '{') {
      nesting_.pop_back();  // an empty inline table
      key_ = false;
    }
    return true;  // bare keys, dots, table headers
  }

  bool value_char(unsigned char c) {
    const char open = nesting_.empty() ? 0 : nesting_.back();
    if (c == '[' && value_start_) {
      nesting_.push_back('[');
    } else if (c == '{' && value_start_) {
      nesting_.push_back('{');
      key_ = true;
      value_start_ = false;
    } else if (c == ']' && open == '[') {
      nesting_.pop_back();
      value_start_ = false;
    } else if (c == '}' && open == '{') {
      nesting_.pop_back();
      value_start_ = false;
    } else if (c == ',' && open == '[') {
      value_start_ = true;
    } else if (c == ',' && open == '{') {
      key_ = true;
      value_start_ = false;
    } else {
      scalar_ = true;
      value_start_ = false;
    }
    return true;
  }

  bool multi_basic(unsigned char c) {
    if (escape_) {
      escape_ = false;
      if (c >= 0x80) return false;
      skipping_ = white(c);  // a backslash that ends a line
      return true;
    }
    if (skipping_) {
      if (c >= 0x80) return false;
      if (white(c)) return true;
      skipping_ = false;
    }
    if (c == '\\') escape_ = true;
    else if (at("\"\"\"")) close_multi('"');
    return true;
  }

  void close_multi(char quote) {
    in_ = In::Code;
    i_ += 2;
    while (i_ + 1 < t_.size() && t_[i_ + 1] == quote) ++i_;  // quotes just before the closing ones
  }

  std::string_view t_;
  std::size_t i_ = 0;
  int line_ = 1;
  In in_ = In::Code;
  bool key_ = true;          // reading a key (or a table header)
  bool value_start_ = false;  // the next token starts a value
  bool scalar_ = false;       // inside a value that is not a string
  bool escape_ = false;       // multi-line basic string: just after a backslash
  bool skipping_ = false;     // ... and skipping the white space after a line-ending one
  std::vector<char> nesting_;  // open arrays and inline tables
};

}  // namespace

std::optional<int> unsafe_line(std::string_view text) { return Scanner(text).run(); }

}  // namespace orv::toml_guard
