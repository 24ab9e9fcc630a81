/*
 * Turns the text after an `#if` or `#elif` into a 64-bit integer, or into no value with a reason
 * in `why`. evaluate_condition works in a fixed order: `defined` tests become 1 or 0, the macro
 * table expands what is left, and an Evaluator parses and computes in one go, without building a
 * tree. The evaluator's methods share the cursor pos_ and call one another from the loosest
 * operator down to single numbers. The first failure stays in error_, and empty optionals carry it
 * up to run.
 */
#include <cstdlib>
#include <limits>

#include "engine/render/detail/shader_lex.h"
#include "engine/render/detail/shader_preprocessor.h"

namespace orv::detail {

namespace {

// `defined NAME` and `defined(NAME)` become 1 or 0 before macros expand, so
// a macro named in them is asked about, not replaced.
bool replace_defined(std::string_view s, const MacroTable& macros, std::string& out, std::string& why) {
  bool ok = true;
  rewrite_words(s, out, [&](std::size_t at, std::string_view word) -> std::size_t {
    std::size_t i = at + word.size();
    if (word != "defined") {
      out.append(word);
      return i;
    }
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const bool paren = i < s.size() && s[i] == '(';
    if (paren) ++i;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::string_view name = leading_word(s.substr(i));
    // leading_word also accepts a digit in front, so without the ident_start test `defined 2D`
    // would ask about a name `2D`.
    if (name.empty() || !ident_start(name.front())) {
      why = "'defined' needs a macro name";
      ok = false;
      return std::string_view::npos;
    }
    i += name.size();
    if (paren) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      if (i >= s.size() || s[i] != ')') {
        why = "'defined(' is not closed";
        ok = false;
        return std::string_view::npos;
      }
      ++i;
    }
    // The spaces keep the digit from merging with a neighbour: `defined(A)2` gives ` 1 2`, which
    // run rejects, and not the number 12.
    out += macros.is_defined(name) ? " 1 " : " 0 ";
    return i;
  });
  return ok;
}

// Precedence climbing over the expanded text; every operator of C's integer
// constant expressions, evaluated in 64 bits.
class Evaluator {
 public:
  explicit Evaluator(std::string_view s) : s_(s) {}

  std::optional<long long> run(std::string& why) {
    auto v = ternary();
    skip_space();
    if (v && pos_ < s_.size()) fail("unexpected '" + std::string(s_.substr(pos_, 1)) + "'");
    if (!error_.empty()) {
      why = error_;
      return std::nullopt;
    }
    return v;
  }

 private:
  void fail(std::string message) {
    // The first message stays, so a caller further up can call fail again without hiding the
    // deeper cause.
    if (error_.empty()) error_ = std::move(message);
  }
  void skip_space() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool eat(std::string_view op) {
    skip_space();
    if (s_.substr(pos_, op.size()) != op) return false;
    // "<" must not take the first half of "<<" or "<=", and so on.
    const std::size_t next = pos_ + op.size();
    if (op.size() == 1 && next < s_.size()) {
      const char c = s_[next];
      if ((op == "<" || op == ">") && (c == op[0] || c == '=')) return false;
      if ((op == "&" || op == "|") && c == op[0]) return false;
      if ((op == "!" || op == "=") && c == '=') return false;
    }
    pos_ = next;
    return true;
  }

  // The last part recurses, so `a ? b : c ? d : e` groups as `a ? b : (c ? d : e)`. Both parts are
  // parsed whatever the condition is, because parsing is what moves pos_ past them.
  std::optional<long long> ternary() {
    auto c = binary(0);
    if (!c) return c;
    if (!eat("?")) return c;
    auto a = ternary();
    if (!a || !eat(":")) {
      fail("'?' without ':'");
      return std::nullopt;
    }
    auto b = ternary();
    if (!b) return b;
    return *c ? a : b;
  }

  // Binary operators from the loosest (level 0) to the tightest.
  std::optional<long long> binary(int level) {
    static constexpr std::string_view kLevels[][4] = {
        {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"<<", ">>"}, {"+", "-"},
        {"*", "/", "%"}};
    constexpr int kCount = int(sizeof kLevels / sizeof kLevels[0]);
    if (level == kCount) return unary();
    auto lhs = binary(level + 1);
    while (lhs) {
      std::string_view op;
      // Rows with fewer than four operators are padded with empty views, which eat would match.
      for (std::string_view candidate : kLevels[level])
        if (!candidate.empty() && eat(candidate)) {
          op = candidate;
          break;
        }
      if (op.empty()) break;
      auto rhs = binary(level + 1);
      if (!rhs) return rhs;
      // Folding into lhs groups operators of one level from the left: `10 - 4 - 3` becomes 6, then
      // 3. The right side is read one level tighter, so `1 + 2 * 3` gets 6 as its right operand.
      lhs = apply(op, *lhs, *rhs);
    }
    return lhs;
  }

  std::optional<long long> apply(std::string_view op, long long a, long long b) {
    if ((op == "/" || op == "%") && b == 0) {
      fail("division by zero");
      return std::nullopt;
    }
    // This quotient does not fit in 64 bits and dividing would be undefined behaviour, so it wraps
    // back to a, with remainder 0.
    if ((op == "/" || op == "%") && a == std::numeric_limits<long long>::min() && b == -1) return op == "/" ? a : 0;
    const auto ua = static_cast<unsigned long long>(a), ub = static_cast<unsigned long long>(b);
    if (op == "||") return (a || b) ? 1 : 0;
    if (op == "&&") return (a && b) ? 1 : 0;
    if (op == "|") return a | b;
    if (op == "^") return a ^ b;
    if (op == "&") return a & b;
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == "<=") return a <= b;
    if (op == ">=") return a >= b;
    if (op == "<") return a < b;
    if (op == ">") return a > b;
    // C++ leaves shifts by a negative count or by more than 63 undefined. Here they act as if
    // every bit were shifted out: 0, or -1 when a negative value goes right.
    if (op == "<<") return static_cast<long long>(b < 0 || b > 63 ? 0 : ua << b);
    if (op == ">>") return b < 0 || b > 63 ? (a < 0 ? -1 : 0) : a >> b;
    if (op == "+") return static_cast<long long>(ua + ub);
    if (op == "-") return static_cast<long long>(ua - ub);
    if (op == "*") return static_cast<long long>(ua * ub);
    if (op == "/") return a / b;
    return a % b;
  }

  std::optional<long long> unary() {
    // Parentheses come back here through primary and ternary, so depth_ counts them as well as
    // prefix operators: `-(1)` reaches 3.
    if (++depth_ > 200) {
      fail("the expression nests too deep");
      return std::nullopt;
    }
    std::optional<long long> v;
    if (eat("!")) {
      if ((v = unary())) v = !*v;
    } else if (eat("~")) {
      if ((v = unary())) v = ~*v;
    } else if (eat("-")) {
      if ((v = unary())) v = static_cast<long long>(0ULL - static_cast<unsigned long long>(*v));
    } else if (eat("+")) {
      v = unary();
    } else {
      v = primary();
    }
    --depth_;
    return v;
  }

  std::optional<long long> primary() {
    skip_space();
    if (pos_ >= s_.size()) {
      fail("the expression ends early");
      return std::nullopt;
    }
    if (eat("(")) {
      auto v = ternary();
      if (v && !eat(")")) fail("'(' is not closed");
      return error_.empty() ? v : std::nullopt;
    }
    if (number_start(s_, pos_)) {
      std::size_t end = number_end(s_, pos_);
      std::string text(s_.substr(pos_, end - pos_));
      pos_ = end;
      // strtoll knows no suffixes, so `16UL` is cut to `16` first. Base 0 then reads `0x10` as 16
      // and `010` as 8, and a leftover such as the `.5` of `1.5` is refused.
      while (!text.empty() && (text.back() == 'u' || text.back() == 'U' || text.back() == 'l' || text.back() == 'L'))
        text.pop_back();
      char* stop = nullptr;
      long long v = std::strtoll(text.c_str(), &stop, 0);
      if (text.empty() || *stop != '\0') {
        fail("'" + text + "' is not a whole number");
        return std::nullopt;
      }
      return v;
    }
    if (ident_start(s_[pos_])) {
      std::string_view word = leading_word(s_.substr(pos_));
      pos_ += word.size();
      // Names left after expansion are no macros: they count as 0, as in C.
      return word == "true" ? 1 : 0;
    }
    fail("unexpected '" + std::string(s_.substr(pos_, 1)) + "'");
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

}  // namespace

std::optional<long long> evaluate_condition(std::string_view expression, MacroTable& macros, std::string& why) {
  if (trim(expression).empty()) {
    why = "the condition is empty";
    return std::nullopt;
  }
  std::string resolved;
  // With A defined as 3, `defined(A) && A > 2` becomes ` 1  && A > 2`, then ` 1  && 3 > 2`, then
  // 1. Expanding first would leave `defined(3)`, which names no macro.
  if (!replace_defined(expression, macros, resolved, why)) return std::nullopt;
  std::string expanded;
  if (!macros.expand(resolved, expanded)) {
    why = "a macro in the condition cannot be expanded";
    return std::nullopt;
  }
  return Evaluator(expanded).run(why);
}

}  // namespace orv::detail
