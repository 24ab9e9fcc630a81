/*
 * Reads shader text into the tables a renderer asks for: mode, render modes, uniforms, varyings
 * and the words each function body uses. Text enters through `from_code`, `load` or `set_code`;
 * `parse` expands its includes and macros, cuts the result into tokens and walks the top-level
 * declarations with a cursor that keeps the first error. Errors are found on expanded lines and
 * mapped back to the source file and line before they are reported. Function bodies are not
 * checked, only their brackets matched and their words collected, which the reachability queries
 * then use. The `shader_text` functions work on raw, unexpanded text instead and find the places
 * where a line can be inserted; `with_define` uses them to build a variant.
 */
#include "engine/render/shader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/detail/shader_lex.h"
#include "engine/render/detail/shader_preprocessor.h"

namespace orv {

namespace {

using detail::ident_char;
using detail::ident_start;
using detail::number_end;
using detail::number_start;
using detail::trim;

// ---- Declarations ------------------------------------------------------------

struct Token {
  std::string text;
  int line = 0;          // 1-based line of the expanded text
  std::size_t pos = 0;  // offset in the expanded text
  // Tests only for a character that may stand inside an identifier, so code that needs a name must
  // also ask `ident_start`.
  bool word() const { return !text.empty() && (ident_char(text[0])); }
};

// Line breaks count lines and other white space only separates. What is neither a number nor an
// identifier becomes a token of one character, so `==` gives two. There is no case for comments or
// directives, so the text must have been preprocessed.
std::vector<Token> tokenize(const std::string& text) {
  std::vector<Token> tokens;
  int line = 1;
  std::string_view s = text;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (number_start(s, i)) {
      // Numbers are tried before words and single characters, so that a literal is not cut up at
      // its dot or suffix.
      std::size_t j = number_end(s, i);
      tokens.push_back({std::string(s.substr(i, j - i)), line, i});
      i = j;
    } else if (ident_start(c)) {
      std::size_t j = i;
      while (j < s.size() && ident_char(s[j])) ++j;
      tokens.push_back({std::string(s.substr(i, j - i)), line, i});
      i = j;
    } else {
      tokens.push_back({std::string(1, c), line, i});
      ++i;
    }
  }
  return tokens;
}

// The text of tokens [a, b) as it stands in the expanded source, one line.
std::string source_of(const std::string& text, const std::vector<Token>& t, std::size_t a, std::size_t b) {
  // An empty range has no first or last token to measure from, so it is answered before the
  // offsets are read.
  if (a >= b || b > t.size()) return "";
  // Cut from the source rather than joined from the tokens, so the spacing inside stays as
  // written.
  std::string out = text.substr(t[a].pos, t[b - 1].pos + t[b - 1].text.size() - t[a].pos);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return std::string(trim(out));
}

// Reads one literal whole, or nothing: `1.5f` gives 1.5, `16u` gives 16 and `0x1F` gives 31. The
// `f` is not stripped from a hex number, where it is a digit. Base 0 lets strtoll read the prefix
// itself, so `010` is octal and gives 8. `is_int` is written only on success.
std::optional<double> parse_number(std::string text, bool* is_int = nullptr) {
  if (text.empty()) return std::nullopt;
  bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (!hex && (text.back() == 'f' || text.back() == 'F')) text.pop_back();
  if (text.back() == 'u' || text.back() == 'U') text.pop_back();
  bool integer = hex || text.find_first_of(".eE") == std::string::npos;
  char* end = nullptr;
  double v = integer ? double(std::strtoll(text.c_str(), &end, 0)) : std::strtod(text.c_str(), &end);
  // Characters left over mean that the text was not a number, so a name such as `PI` is refused
  // here.
  if (!end || *end != '\0') return std::nullopt;
  if (is_int) *is_int = integer;
  return v;
}

// The value of a plain default: a number, true/false, or a constructor of
// the declared type with number arguments (one argument fills a vector or a
// matrix's diagonal). Anything else stays unset.
ShaderValue evaluate_default(ShaderType type, const std::vector<Token>& t, std::size_t a, std::size_t b) {
  std::vector<double> nums;
  bool is_bool = false, bool_value = false;
  std::size_t i = a;
  if (b - a == 1 && (t[a].text == "true" || t[a].text == "false")) {
    is_bool = true;
    bool_value = t[a].text == "true";
  } else {
    // The constructor's name must give exactly the declared type: `vec3(1.0)` as the default of a
    // vec4 stays unset. The range is then narrowed to the arguments.
    if (b - a >= 3 && t[a].word() && t[a + 1].text == "(" && t[b - 1].text == ")") {
      auto ctor = shader_type_from_name(t[a].text);
      if (!ctor || *ctor != type) return std::monostate();
      i = a + 2;
      b = b - 1;
    }
    // Takes numbers with an optional sign, separated by commas. An expression such as `1.0 + 2.0`
    // stops at the `+`, where a comma is required, and the default stays unset.
    while (i < b) {
      double sign = 1.0;
      if (t[i].text == "-" || t[i].text == "+") {
        sign = t[i].text == "-" ? -1.0 : 1.0;
        ++i;
      }
      if (i >= b) return std::monostate();
      auto n = parse_number(t[i].text);
      if (!n) return std::monostate();
      nums.push_back(sign * *n);
      ++i;
      if (i < b) {
        if (t[i].text != ",") return std::monostate();
        ++i;
      }
    }
  }
  if (is_bool) {
    if (type == ShaderType::Bool) return bool_value;
    return std::monostate();
  }
  const int want = component_count(type);
  if (nums.empty()) return std::monostate();
  const bool matrix = type == ShaderType::Mat2 || type == ShaderType::Mat3 || type == ShaderType::Mat4;
  // `vec3(0.5)` becomes 0.5, 0.5, 0.5, while `mat2(2.0)` becomes 2, 0, 0, 2.
  if (nums.size() == 1 && want > 1) {
    double s = nums[0];
    nums.assign(std::size_t(want), matrix ? 0.0 : s);
    if (matrix) {
      int n = type == ShaderType::Mat2 ? 2 : type == ShaderType::Mat3 ? 3 : 4;
      // The diagonal of an n by n matrix lies n + 1 apart: 0, 4 and 8 for a mat3.
      for (int d = 0; d < n; ++d) nums[std::size_t(d * n + d)] = s;
    }
  }
  // From here the indices used below exist; `vec4(1.0, 2.0, 3.0)` has three numbers for four
  // places and stays unset.
  if (int(nums.size()) != want) return std::monostate();
  auto f = [&](int k) { return float(nums[std::size_t(k)]); };
  switch (type) {
    case ShaderType::Float:
      return f(0);
    case ShaderType::Int:
      return std::int32_t(nums[0]);
    case ShaderType::UInt:
      // Converting a negative double to an unsigned integer is undefined in C++, so a negative
      // default stays unset.
      return nums[0] >= 0 ? ShaderValue(std::uint32_t(nums[0])) : ShaderValue();
    case ShaderType::Vec2:
      return Vec2(f(0), f(1));
    case ShaderType::Vec3:
      return Vec3(f(0), f(1), f(2));
    case ShaderType::Vec4:
      return Vec4(f(0), f(1), f(2), f(3));
    case ShaderType::IVec2:
      return glm::ivec2(int(nums[0]), int(nums[1]));
    case ShaderType::IVec3:
      return glm::ivec3(int(nums[0]), int(nums[1]), int(nums[2]));
    case ShaderType::IVec4:
      return glm::ivec4(int(nums[0]), int(nums[1]), int(nums[2]), int(nums[3]));
    case ShaderType::Mat2:
      return glm::mat2(f(0), f(1), f(2), f(3));
    case ShaderType::Mat3:
      return Basis(Vec3(f(0), f(1), f(2)), Vec3(f(3), f(4), f(5)), Vec3(f(6), f(7), f(8)));
    case ShaderType::Mat4: {
      // The numbers fill the matrix column by column, as in GLSL: number 13, counted from 0, goes
      // to column 3, row 1.
      glm::mat4 m;
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) m[c][r] = f(c * 4 + r);
      return m;
    }
    default:
      return std::monostate();
  }
}

bool is_precision(const std::string& w) { return w == "lowp" || w == "mediump" || w == "highp"; }

// A cursor over the tokens. The methods that can fail return false after recording the error, so a
// caller can break at once and leave the reporting to the end of `Shader::parse`. The tokens are
// held by reference and must outlive the parser.
struct Parser {
  const std::vector<Token>& t;
  std::size_t i = 0;
  std::optional<std::pair<std::string, int>> error;  // message, expanded line

  const Token* peek(std::size_t ahead = 0) const { return i + ahead < t.size() ? &t[i + ahead] : nullptr; }
  // Past the end the last token's line stands in, so text that breaks off is reported where it
  // stops.
  int line_here() const { return i < t.size() ? t[i].line : (t.empty() ? 1 : t.back().line); }
  bool fail(std::string message) {
    // Only the first error is kept, since later ones are often just its consequences.
    if (!error) error = std::make_pair(std::move(message), line_here());
    return false;
  }
  bool expect(const char* text) {
    // The cursor moves only on a match; on a mismatch it stays, so the error gets the line of the
    // unexpected token.
    if (i < t.size() && t[i].text == text) {
      ++i;
      return true;
    }
    return fail(std::string("expected '") + text + "'");
  }
  bool name(std::string& out, const char* what) {
    if (i < t.size() && t[i].word() && ident_start(t[i].text[0])) {
      out = t[i++].text;
      return true;
    }
    return fail(std::string("expected ") + what);
  }
  // From an opening bracket at i to just past its match.
  bool skip_group() {
    // The caller must have checked that an opening bracket stands at `i`. Only this kind of
    // bracket is counted: in `{ a { b } c }` the depth goes 1, 2, 1, 0. An unclosed group leaves
    // the cursor at the end of the tokens.
    const std::string open = t[i].text;
    const std::string close = open == "(" ? ")" : open == "[" ? "]" : "}";
    int depth = 0;
    for (; i < t.size(); ++i) {
      if (t[i].text == open) ++depth;
      else if (t[i].text == close && --depth == 0) {
        ++i;
        return true;
      }
    }
    return fail("'" + open + "' is never closed");
  }
  // To just past the next ";" outside brackets.
  bool skip_statement() {
    while (i < t.size()) {
      const std::string& s = t[i].text;
      if (s == ";") {
        ++i;
        return true;
      }
      // Groups are stepped over whole, so a semicolon inside brackets does not end the statement.
      if (s == "(" || s == "[" || s == "{") {
        if (!skip_group()) return false;
      } else {
        ++i;
      }
    }
    return fail("expected ';'");
  }
  // Position of the next token at bracket depth 0 whose text is in `stops`.
  std::size_t find_top(std::size_t from, std::initializer_list<const char*> stops) const {
    // Returns `t.size()` when no stop is found, which callers must check before they use the
    // result as an index. All kinds of bracket share one depth here.
    int depth = 0;
    for (std::size_t k = from; k < t.size(); ++k) {
      const std::string& s = t[k].text;
      if (s == "(" || s == "[" || s == "{") ++depth;
      else if (s == ")" || s == "]" || s == "}") --depth;
      else if (depth == 0)
        for (const char* stop : stops)
          if (s == stop) return k;
      // A bracket closed that was not opened after `from` ends the surrounding group, and a stop
      // beyond it would belong to something else.
      if (depth < 0) return t.size();
    }
    return t.size();
  }
};

}  // namespace

// Matches a hint with or without arguments: `hint_range` finds `hint_range(0, 1)` but not a longer
// name that merely begins the same.
bool ShaderUniform::has_hint(std::string_view hint) const {
  for (const auto& h : hints) {
    if (h == hint) return true;
    if (h.size() > hint.size() && h.compare(0, hint.size(), hint) == 0 && h[hint.size()] == '(') return true;
  }
  return false;
}

std::shared_ptr<Shader> Shader::from_code(std::string code, std::string include_root) {
  auto s = std::make_shared<Shader>();
  // Set before the code, because parsing resolves includes against it.
  s->include_root_ = std::move(include_root);
  // A text that does not parse is kept; ok() and error() say so.
  (void)s->set_code(std::move(code));
  return s;
}

Error Shader::load(const std::string& include_root, std::string_view relative_path, std::shared_ptr<Shader>& out) {
  // Cleared first, so a failed read leaves null and never the caller's earlier shader. Text that
  // was read but does not parse still gives a shader and Ok.
  out.reset();
  std::string path(relative_path);
  std::string text;
  Error e = fs::read_file(fs::join(include_root, path), text);
  // Only a missing file is tried again with the extension, so `sky/day` finds `sky/day.shader`.
  // Other read errors are returned as they are.
  if (e == Error::FileNotFound) {
    path += ".shader";
    e = fs::read_file(fs::join(include_root, path), text);
  }
  if (e != Error::Ok) return e;
  out = std::make_shared<Shader>();
  out->include_root_ = include_root;
  // Set before the code, so that a parse warning can name the file; this is the path that was
  // found, extension included.
  out->set_path(path);
  (void)out->set_code(std::move(text));  // the file was read: ok() tells whether it parsed
  return Error::Ok;
}

Error Shader::set_code(std::string code) {
  code_ = std::move(code);
  parse();
  // The version rises even when parsing failed, since the text and the tables have changed either
  // way.
  changed();
  if (error_) {
    std::string where = path().empty() ? "" : " " + log::escape(path());
    if (!error_->file.empty()) where += " in " + log::escape(error_->file);
    log::warn("Shader%s, line %d: %s", where.c_str(), error_->line, log::escape(error_->message).c_str());
    return Error::ParseError;
  }
  return Error::Ok;
}

void Shader::parse() {
  // Everything from the previous text goes first, so a parse that stops early leaves no old
  // declarations behind.
  error_.reset();
  mode_ = ShaderMode::Spatial;
  render_modes_.clear();
  render_settings_ = RenderModes();
  uniforms_.clear();
  varyings_.clear();
  functions_.clear();
  function_words_.clear();
  expanded_.clear();
  origins_.clear();
  define_bodies_.clear();

  detail::Preprocessed pp = detail::preprocess(code_, include_root_);
  files_ = std::move(pp.files);
  // Breaks go between the lines and not after the last, so line n of the expanded text belongs to
  // `origins_[n - 1]`.
  for (std::size_t k = 0; k < pp.lines.size(); ++k) {
    if (k) expanded_.push_back('\n');
    expanded_ += pp.lines[k];
  }
  origins_ = std::move(pp.origins);
  define_bodies_ = std::move(pp.defines);
  if (pp.error) {
    error_ = pp.error;
    return;
  }

  std::vector<Token> tokens = tokenize(expanded_);
  Parser p{tokens};
  auto fail_at = [&](const std::string& message, int expanded_line) {
    SourceLine origin = expanded_line >= 1 && std::size_t(expanded_line) <= origins_.size()
                            ? origins_[std::size_t(expanded_line - 1)]
                            : SourceLine{0, expanded_line};
    error_ = ShaderDiagnostic{message, origin.file == 0 ? "" : files_[std::size_t(origin.file)], origin.line};
    render_modes_.clear();
    render_settings_ = RenderModes();
    uniforms_.clear();
    varyings_.clear();
    functions_.clear();
    function_words_.clear();
  };

  bool typed = false;
  // Each pass takes one top-level declaration. A recorded error ends the loop, also where a break
  // left only an inner one.
  while (p.i < tokens.size() && !p.error) {
    const std::string& w = tokens[p.i].text;
    if (w == "shader_type") {
      if (typed) {
        p.fail("a second shader_type");
        break;
      }
      if (p.i != 0) {
        p.fail("shader_type must be the first statement");
        break;
      }
      ++p.i;
      std::string kind;
      if (!p.name(kind, "a shader type")) break;
      if (kind == "spatial") mode_ = ShaderMode::Spatial;
      else if (kind == "sky") mode_ = ShaderMode::Sky;
      else if (kind == "fog") mode_ = ShaderMode::Fog;
      else {
        // The name was consumed already; stepping back gives the error that word's line and not
        // the next token's.
        --p.i;
        p.fail("unknown shader type '" + kind + "'");
        break;
      }
      if (!p.expect(";")) break;
      typed = true;
      continue;
    }
    if (!typed) {
      p.fail("the text must begin with its type, for example 'shader_type spatial;'");
      break;
    }
    if (w == "render_mode") {
      // Kept because the modes are judged once the statement has been passed, when the cursor may
      // stand on a later line.
      const int line = tokens[p.i].line;
      ++p.i;
      for (;;) {
        std::string mode;
        if (!p.name(mode, "a render mode")) break;
        render_modes_.push_back(mode);
        if (p.peek() && p.peek()->text == ",") {
          ++p.i;
          continue;
        }
        p.expect(";");
        break;
      }
      // The loop above may have ended on a syntax error, which must not be replaced by a complaint
      // about the modes read so far.
      if (auto why = parse_render_modes(mode_, render_modes_, render_settings_); why && !p.error)
        p.error = std::make_pair(*why, line);
      continue;
    }
    if (w == "group_uniforms" || w == "const") {
      // Neither is recorded; only the closing semicolon is checked.
      p.skip_statement();
      continue;
    }
    if (w == "struct") {
      ++p.i;
      std::string sname;
      if (!p.name(sname, "a struct name")) break;
      if (!p.peek() || p.peek()->text != "{") {
        p.fail("expected '{'");
        break;
      }
      if (!p.skip_group() || !p.expect(";")) break;
      continue;
    }
    // `instance` and `global` count as scopes only directly before `uniform`; elsewhere they fall
    // through and are read as ordinary words.
    if (w == "uniform" || ((w == "instance" || w == "global") && p.peek(1) && p.peek(1)->text == "uniform")) {
      ShaderUniform u;
      u.scope = w == "instance" ? UniformScope::Instance : w == "global" ? UniformScope::Global : UniformScope::Material;
      u.line = tokens[p.i].line;
      p.i += (w == "uniform") ? 1 : 2;
      if (p.peek() && is_precision(p.peek()->text)) ++p.i;
      std::string type_name;
      if (!p.name(type_name, "a uniform type")) break;
      auto type = shader_type_from_name(type_name);
      if (!type) {
        --p.i;
        p.fail("'" + type_name + "' is not a uniform type");
        break;
      }
      u.type = *type;
      if (!p.name(u.name, "a uniform name")) break;
      if (p.peek() && p.peek()->text == "[") {
        ++p.i;
        bool integer = false;
        auto n = p.peek() ? parse_number(p.peek()->text, &integer) : std::nullopt;
        // `4` passes, while `4.0` is refused as it is not written as an integer. A size of 0 is
        // refused too, because `array_size` 0 marks a uniform that is no array.
        if (!n || !integer || *n < 1 || *n > 65536) {
          p.fail("the array size of '" + u.name + "' must be a whole number of at least 1");
          break;
        }
        u.array_size = int(*n);
        ++p.i;
        if (!p.expect("]")) break;
      }
      if (p.peek() && p.peek()->text == ":") {
        ++p.i;
        // Hints are split at the commas outside brackets: "hint_range(0, 1), repeat_enable".
        std::size_t end = p.find_top(p.i, {"=", ";"});
        std::size_t start = p.i;
        int depth = 0;
        // Commas inside brackets belong to a hint's arguments. Empty pieces between commas are
        // dropped, and the last piece is added after the loop as no comma follows it.
        for (std::size_t k = p.i; k < end; ++k) {
          const std::string& s = tokens[k].text;
          if (s == "(" || s == "[") ++depth;
          else if (s == ")" || s == "]") --depth;
          else if (s == "," && depth == 0) {
            if (k > start) u.hints.push_back(source_of(expanded_, tokens, start, k));
            start = k + 1;
          }
        }
        if (end > start) u.hints.push_back(source_of(expanded_, tokens, start, end));
        p.i = end;
      }
      if (p.peek() && p.peek()->text == "=") {
        ++p.i;
        std::size_t end = p.find_top(p.i, {";"});
        // `find_top` answers the token count when there is no semicolon, so this catches both a
        // missing value and a missing end.
        if (end == p.i || end >= tokens.size()) {
          p.fail("expected a default value and ';'");
          break;
        }
        u.default_text = source_of(expanded_, tokens, p.i, end);
        // The text is kept for every default; the value stays unset for arrays and for expressions
        // that are not plain numbers.
        u.default_value = u.array_size > 0 ? ShaderValue() : evaluate_default(u.type, tokens, p.i, end);
        p.i = end;
      }
      if (!p.expect(";")) break;
      // Hints are judged only now because the check also takes into account whether a default was
      // written.
      const UniformDeclaration decl{u.type, u.array_size, u.scope == UniformScope::Instance, !u.default_text.empty()};
      if (auto why = parse_uniform_hints(decl, u.hints, u.hint)) {
        p.error = std::make_pair("uniform '" + u.name + "': " + *why, u.line);
        break;
      }
      if (find_uniform(u.name)) {
        p.error = std::make_pair("uniform '" + u.name + "' is declared twice", u.line);
        break;
      }
      uniforms_.push_back(std::move(u));
      continue;
    }
    if (w == "varying") {
      ShaderVarying v;
      ++p.i;
      if (p.peek() && (p.peek()->text == "flat" || p.peek()->text == "smooth")) v.interpolation = tokens[p.i++].text;
      if (p.peek() && is_precision(p.peek()->text)) ++p.i;
      // The type is stored as text and not looked up, unlike a uniform's, so an unknown type name
      // passes here.
      if (!p.name(v.type, "a varying type") || !p.name(v.name, "a varying name")) break;
      if (p.peek() && p.peek()->text == "[") {
        ++p.i;
        bool integer = false;
        auto n = p.peek() ? parse_number(p.peek()->text, &integer) : std::nullopt;
        if (!n || !integer || *n < 1) {
          p.fail("the array size of '" + v.name + "' must be a whole number of at least 1");
          break;
        }
        v.array_size = int(*n);
        ++p.i;
        if (!p.expect("]")) break;
      }
      if (!p.expect(";")) break;
      varyings_.push_back(std::move(v));
      continue;
    }
    // A function: [precision] type [array] name (params) { body } or a prototype.
    if (is_precision(w)) ++p.i;
    std::string ret, fname;
    if (!p.name(ret, "a declaration")) break;
    if (p.peek() && p.peek()->text == "[" && !p.skip_group()) break;
    if (!p.name(fname, "a function name")) break;
    if (!p.peek() || p.peek()->text != "(") {
      p.fail("expected '(' after '" + fname + "'");
      break;
    }
    if (!p.skip_group()) break;
    // A prototype records nothing; the function becomes known through its body.
    if (p.peek() && p.peek()->text == ";") {
      ++p.i;
      continue;
    }
    if (!p.peek() || p.peek()->text != "{") {
      p.fail("expected the body of '" + fname + "'");
      break;
    }
    const std::size_t body = p.i;
    if (!p.skip_group()) break;
    // Overloads share one entry, so their words are merged and the name is listed once. Every
    // query by function name therefore speaks for all overloads together.
    std::set<std::string>& words = function_words_[fname];
    for (std::size_t k = body; k < p.i; ++k)
      if (ident_start(tokens[k].text[0])) words.insert(tokens[k].text);
    if (std::find(functions_.begin(), functions_.end(), fname) == functions_.end()) functions_.push_back(fname);
  }
  // Reached without an error only when there are no tokens at all, as the loop reports other
  // untyped text itself.
  if (!p.error && !typed) p.fail("the text must begin with its type, for example 'shader_type spatial;'");
  if (p.error) fail_at(p.error->first, p.error->second);
}

bool Shader::has_render_mode(std::string_view mode) const {
  return std::find(render_modes_.begin(), render_modes_.end(), mode) != render_modes_.end();
}

// The pointer goes into the uniform table and is invalid after the next `set_code`.
const ShaderUniform* Shader::find_uniform(std::string_view name) const {
  for (const auto& u : uniforms_)
    if (u.name == name) return &u;
  return nullptr;
}

std::vector<std::string> Shader::parameter_names() const {
  std::vector<std::string> out;
  // Keeps the order of declaration and leaves out instance and global uniforms as well as screen
  // textures.
  for (const auto& u : uniforms_)
    if (u.scope == UniformScope::Material && !u.is_screen_texture()) out.push_back(u.name);
  return out;
}

bool Shader::has_function(std::string_view name) const {
  return std::find(functions_.begin(), functions_.end(), name) != functions_.end();
}

// Follows names from body to body: if `fragment` mentions `a` and `a` mentions `b`, all three are
// returned. A word equal to a function's name counts as a call even if it is a local variable, so
// the set can be too large. Entries without a body are left out.
std::set<std::string> Shader::reachable_functions(std::initializer_list<std::string_view> entries) const {
  std::set<std::string> seen;
  std::vector<std::string_view> todo;
  for (std::string_view e : entries)
    if (function_words_.count(e)) todo.push_back(e);
  while (!todo.empty()) {
    // Always found, since only names present in the map are pushed.
    auto it = function_words_.find(todo.back());
    todo.pop_back();
    // A name can be pushed twice before its turn comes; the second is dropped here, which also
    // ends recursion.
    if (!seen.insert(it->first).second) continue;
    for (const std::string& w : it->second)
      if (function_words_.count(w) && !seen.count(w)) todo.push_back(w);
  }
  return seen;
}

bool Shader::functions_use(const std::set<std::string>& functions, std::string_view word) const {
  for (const std::string& f : functions)
    if (auto it = function_words_.find(f); it != function_words_.end() && it->second.count(std::string(word))) return true;
  return false;
}

std::shared_ptr<Shader> Shader::with_define(std::string_view name, std::string_view value) const {
  // The define goes after the type statement, because `shader_type` must be the first one. Without
  // a type statement it goes on top. This shader stays unchanged, and the added line moves the
  // later line numbers in the variant's errors down by one.
  std::string line = "#define " + std::string(name);
  if (!value.empty()) line += " " + std::string(value);
  auto text = shader_text::insert_after_type_line(code_, line);
  return from_code(text ? *text : line + "\n" + code_, include_root_);
}

// ---- Text surgery ----------------------------------------------------------

namespace shader_text {

namespace {

// A view into the scanned text, valid only as long as that text is.
struct RawToken {
  std::string_view text;
  std::size_t pos;
};

// Top-level-relevant tokens of raw text with their offsets: comments and
// directive lines skipped, everything else as in the parser.
std::vector<RawToken> raw_tokens(std::string_view s) {
  std::vector<RawToken> out;
  // A `#` starts a directive only as the first thing on its line. Directive lines are skipped but
  // not obeyed, so the code in every branch of an `#if` yields tokens.
  bool line_start = true;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\n') {
      line_start = true;
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t e = s.find("*/", i + 2);
      // A comment that is never closed swallows the rest of the text.
      i = e == std::string_view::npos ? s.size() : e + 2;
      continue;
    }
    if (c == '#' && line_start) {
      // The directive runs to the end of the line (and its continuations).
      while (i < s.size() && !(s[i] == '\n' && s[i - 1] != '\\')) ++i;
      continue;
    }
    line_start = false;
    std::size_t j = i + 1;
    if (number_start(s, i)) j = number_end(s, i);
    else if (ident_start(c))
      while (j < s.size() && ident_char(s[j])) ++j;
    out.push_back({s.substr(i, j - i), i});
    i = j;
  }
  return out;
}

// The offset just past the semicolon of the first such statement outside brackets: for
// `shader_type spatial;` the semicolon is at 19 and the answer is 20. Nothing when the keyword or
// its semicolon is absent.
std::optional<std::size_t> statement_end(std::string_view code, std::string_view keyword) {
  auto toks = raw_tokens(code);
  int depth = 0;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    std::string_view w = toks[k].text;
    if (w == "{" || w == "(") ++depth;
    else if (w == "}" || w == ")") --depth;
    else if (depth == 0 && w == keyword) {
      for (std::size_t m = k + 1; m < toks.size(); ++m)
        if (toks[m].text == ";") return toks[m].pos + 1;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> type_end(std::string_view code) { return statement_end(code, "shader_type"); }

std::optional<std::size_t> render_mode_end(std::string_view code) { return statement_end(code, "render_mode"); }

std::optional<std::size_t> function_body_start(std::string_view code, std::string_view name) {
  auto toks = raw_tokens(code);
  int depth = 0;
  for (std::size_t k = 0; k < toks.size(); ++k) {
    std::string_view w = toks[k].text;
    if (w == "{" || w == "(") {
      ++depth;
    } else if (w == "}" || w == ")") {
      --depth;
    } else if (depth == 0 && w == name && k > 0 && ident_char(toks[k - 1].text[0]) && k + 1 < toks.size() &&
               toks[k + 1].text == "(") {
      // Counts the parameter list on its own, because the outer depth must go on unchanged if this
      // turns out to be a prototype.
      int d = 0;
      std::size_t m = k + 1;
      for (; m < toks.size(); ++m) {
        if (toks[m].text == "(") ++d;
        else if (toks[m].text == ")" && --d == 0) break;
      }
      // Just inside the brace: `void light() {` has it at 13 and gives 14. After a prototype the
      // search continues to the definition.
      if (m + 1 < toks.size() && toks[m + 1].text == "{") return toks[m + 1].pos + 1;
    }
  }
  return std::nullopt;
}

std::string insert_line_at(std::string_view code, std::size_t pos, std::string_view text) {
  pos = std::min(pos, code.size());
  std::size_t eol = code.find('\n', pos);
  std::string_view rest = code.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
  // With position 2, `a; b` becomes `a;`, the new text and ` b` on three lines. When only blanks
  // follow on the line, its own break ends the inserted text and no second one is added.
  std::string out(code.substr(0, pos));
  out += "\n";
  out += text;
  // Whatever followed on the same line moves to a line of its own.
  if (!trim(rest).empty()) out += "\n";
  out += code.substr(pos);
  return out;
}

std::optional<std::string> insert_after_type_line(std::string_view code, std::string_view text) {
  auto pos = type_end(code);
  if (!pos) return std::nullopt;
  return insert_line_at(code, *pos, text);
}

std::optional<std::string> insert_after_render_mode(std::string_view code, std::string_view text) {
  auto pos = render_mode_end(code);
  // Without a render mode statement the line goes directly after the type.
  if (!pos) pos = type_end(code);
  if (!pos) return std::nullopt;
  return insert_line_at(code, *pos, text);
}

std::pair<std::string, int> replace_all(std::string_view code, std::string_view from, std::string_view to) {
  // An empty pattern would match at the same place forever.
  if (from.empty()) return {std::string(code), 0};
  std::string out;
  int count = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = code.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(code.substr(pos, hit - pos));
    out.append(to);
    // The search resumes after the match in the original text, so inserted text is not searched
    // again and matches do not overlap: replacing `aa` by `b` in `aaa` gives `ba` and a count of
    // 1.
    pos = hit + from.size();
    ++count;
  }
  out.append(code.substr(pos));
  return {out, count};
}

}  // namespace shader_text

}  // namespace orv
