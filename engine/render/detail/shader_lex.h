#pragma once

// Character classes and number tokens of the shader dialect, shared by the
// preprocessor, the declaration parser and the text surgery helpers.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace orv::detail {

inline bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
inline bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The end of a number token starting at i (digits, a point, exponent, suffix).
inline std::size_t number_end(std::string_view s, std::size_t i) {
  std::size_t j = i;
  const bool hex = s.size() > i + 1 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
  while (j < s.size()) {
    char c = s[j];
    if (ident_char(c) || c == '.') {
      ++j;
    } else if ((c == '+' || c == '-') && j > i && (s[j - 1] == 'e' || s[j - 1] == 'E') && !hex) {
      ++j;
    } else {
      break;
    }
  }
  return j;
}

inline bool number_start(std::string_view s, std::size_t i) {
  if (std::isdigit(static_cast<unsigned char>(s[i]))) return true;
  return s[i] == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]));
}

// The identifier at the start of `s` (empty when there is none).
inline std::string_view leading_word(std::string_view s) {
  std::size_t e = 0;
  while (e < s.size() && ident_char(s[e])) ++e;
  return s.substr(0, e);
}

// Copies `s` to `out` as it stands, except that every identifier (not the
// letters inside a number such as 1e5 or 2u) goes to `word(at, name)`
// instead, which appends what it stands for and returns where to go on
// (past the name, or past what it took after it); npos stops the walk.
template <typename Word>
void rewrite_words(std::string_view s, std::string& out, Word word) {
  for (std::size_t i = 0; i < s.size();) {
    if (number_start(s, i)) {
      const std::size_t j = number_end(s, i);
      out.append(s.substr(i, j - i));
      i = j;
    } else if (!ident_start(s[i])) {
      out.push_back(s[i++]);
    } else {
      i = word(i, leading_word(s.substr(i)));
    }
  }
}

}  // namespace orv::detail
