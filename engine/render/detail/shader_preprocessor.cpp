/*
 * Turns shader text into plain lines by resolving directives, expanding macros and inlining
 * includes. preprocess makes one Preprocessor, runs the shader's own text as file 0 and collects
 * the result with finish. run blanks comments, splits the text and walks it: lines starting with
 * `#` go to directive, the others through expand when their group is active. An include calls run
 * again, so macros_ and out_ are shared by all files, while open #if groups belong to one file's
 * FileState. The first error goes into out_.error and ends the walk in the including files too.
 */
#include "engine/render/detail/shader_preprocessor.h"

#include <algorithm>

#include "engine/core/file_io.h"
#include "engine/render/detail/shader_lex.h"

namespace orv::detail {

namespace {

// The shader's own text is depth 0, so a chain of 24 nested includes is read and the next one is
// refused.
constexpr int kMaxIncludeDepth = 24;
constexpr int kMaxExpansionDepth = 64;
// Macros that expand into one another can grow a line without bound.
constexpr std::size_t kMaxExpandedLine = std::size_t(1) << 16;

// Comments become spaces (newlines stay), so positions and line numbers hold.
bool blank_comments(std::string& text, int& bad_line) {
  int line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
    } else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') text[i++] = ' ';
      if (i < text.size()) ++line;
    } else if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      int start = line;
      text[i] = text[i + 1] = ' ';
      i += 2;
      while (i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/')) {
        if (text[i] == '\n') ++line;
        else text[i] = ' ';
        ++i;
      }
      if (i + 1 >= text.size()) {
        bad_line = start;
        return false;
      }
      text[i] = text[i + 1] = ' ';
      ++i;
    }
  }
  return true;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // Dropping the '\r' of CRLF endings matters for directives: run looks for a backslash as the
  // very last character when it joins lines.
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  return lines;
}

bool valid_include_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find(':') != std::string_view::npos || path.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  // `<=` lets the loop see the empty part after a trailing slash: for `a/`, start becomes 2, equal
  // to the size, and the path is refused.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Splits the argument list of a macro call starting at `open` (the "(").
// Returns the position after ")" or npos when the list does not close.
std::size_t call_args(std::string_view s, std::size_t open, std::vector<std::string>& args) {
  // Only commas at depth 1 split: `(a, f(b, c))` gives `a` and `f(b, c)`. An empty `()` still
  // gives one empty argument, which expand weighs against the parameter count.
  int depth = 0;
  std::size_t start = open + 1;
  for (std::size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) {
        args.emplace_back(trim(s.substr(start, i - start)));
        return i + 1;
      }
    } else if (c == ',' && depth == 1) {
      args.emplace_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  return std::string_view::npos;
}

struct Macro {
  bool function_like = false;
  std::vector<std::string> params;
  std::string body;
};

// One open #if/#ifdef/#ifndef group of a file.
struct Cond {
  // Whether the text around the group is active; when it is not, no branch of the group may be.
  bool parent_active;
  bool taken;  // a branch of the group has been taken
  bool active;
  bool else_seen;
  int line;
};

class Preprocessor final : public MacroTable {
 public:
  explicit Preprocessor(std::string root) : root_(std::move(root)) { out_.files = {""}; }

  // Moves the result out, so it is to be called once, after run. A function-like macro leaves just
  // its body in defines, without its parameters.
  Preprocessed finish() {
    for (const auto& [name, m] : macros_) out_.defines[name] = m.body;
    return std::move(out_);
  }

  void run(const std::string& source, int file, int depth);

  bool is_defined(std::string_view name) const override { return macros_.find(name) != macros_.end(); }
  bool expand(std::string_view text, std::string& out) override {
    std::set<std::string> active;
    bool ok = true;
    out = expand(text, active, 0, ok);
    return ok;
  }

 private:
  // The state of one file being read.
  struct FileState {
    int file = 0;
    int depth = 0;
    int line = 0;  // of the directive being handled
    std::vector<Cond> conds;
    // The innermost group is enough, because each Cond folds its parent's state into its own
    // active.
    bool active() const { return conds.empty() || conds.back().active; }
  };

  void fail(int file, int line, std::string message) {
    if (out_.error) return;
    out_.error = ShaderDiagnostic{std::move(message), file == 0 ? "" : out_.files[std::size_t(file)], line};
  }
  void fail(const FileState& f, std::string message) { fail(f.file, f.line, std::move(message)); }
  void emit(std::string s, int file, int at) {
    out_.lines.push_back(std::move(s));
    out_.origins.push_back({file, at});
  }

  std::string expand(std::string_view s, std::set<std::string>& active, int depth, bool& ok);
  std::string substitute(const Macro& m, const std::vector<std::string>& args) const;
  // Handles one directive line (without its "#"). False stops the file.
  bool directive(std::string_view d, FileState& f);
  bool conditional(std::string_view kind, std::string_view rest, FileState& f);
  bool define(std::string_view rest, FileState& f);
  bool include(std::string_view rest, FileState& f);
  std::optional<bool> condition(std::string_view expression, FileState& f);

  std::string root_;
  std::map<std::string, Macro, std::less<>> macros_;
  Preprocessed out_;
  // Set by the expand that fails and read by run for its message; `ok`, not this pointer, tells
  // whether expansion failed.
  const char* expand_error_ = nullptr;
};

// Expands every macro in `s`; a macro is not expanded again inside its own
// expansion, so self-reference ends.
std::string Preprocessor::expand(std::string_view s, std::set<std::string>& active, int depth, bool& ok) {
  std::string out;
  if (depth > kMaxExpansionDepth) {
    ok = false;
    expand_error_ = "macros nest too deep";
    return std::string(s);
  }
  constexpr std::size_t kStop = std::string_view::npos;
  rewrite_words(s, out, [&](std::size_t at, std::string_view word) -> std::size_t {
    const std::size_t past = at + word.size();
    const std::string name(word);
    auto it = macros_.find(name);
    // `active` holds the macros whose bodies are being expanded. With A defined as B and B as A,
    // the text `A` goes to B, then to A, which is active by now and stays as it is.
    if (it == macros_.end() || active.count(name)) {
      out += name;
      return past;
    }
    const Macro& m = it->second;
    std::size_t after = past;
    std::string body = m.body;
    if (m.function_like) {
      std::size_t k = past;
      while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k]))) ++k;
      std::vector<std::string> args;
      after = (k < s.size() && s[k] == '(') ? call_args(s, k, args) : kStop;
      if (after == kStop) {
        out += name;  // a function-like macro's name without a call stays a name
        return past;
      }
      // call_args returns one empty argument for `F()`. That means no argument for a macro without
      // parameters, but a valid empty one for a macro with one.
      if (args.size() == 1 && args[0].empty() && m.params.empty()) args.clear();
      if (args.size() != m.params.size()) {
        ok = false;
        expand_error_ = "a macro call does not match its definition";
        return kStop;
      }
      // Arguments are expanded first, then put in place of the parameters.
      for (auto& a : args) a = expand(a, active, depth + 1, ok);
      body = substitute(m, args);
    }
    active.insert(name);
    out += expand(body, active, depth + 1, ok);
    // Taking the name out again lets a second use on the same line expand too.
    active.erase(name);
    if (ok && out.size() > kMaxExpandedLine) {
      ok = false;
      expand_error_ = "macros expand a line too far";
    }
    return ok ? after : kStop;
  });
  return out;
}

std::string Preprocessor::substitute(const Macro& m, const std::vector<std::string>& args) const {
  std::string body;
  // One pass over the body, with arguments not scanned again: for F(a, b) as `a b`, the call `F(b,
  // 1)` gives `b 1`, not `1 1`. The caller has matched the argument count to params, so the index
  // holds.
  rewrite_words(m.body, body, [&](std::size_t at, std::string_view word) {
    auto pi = std::find(m.params.begin(), m.params.end(), word);
    if (pi != m.params.end()) body += args[std::size_t(pi - m.params.begin())];
    else body.append(word);
    return at + word.size();
  });
  return body;
}

void Preprocessor::run(const std::string& source, int file, int depth) {
  std::string text = source;
  int bad = 0;
  if (!blank_comments(text, bad)) {
    fail(file, bad, "unterminated block comment");
    return;
  }
  std::vector<std::string> lines = split_lines(text);
  FileState f;
  f.file = file;
  f.depth = depth;
  for (std::size_t li = 0; li < lines.size() && !out_.error; ++li) {
    const int line_no = int(li) + 1;
    std::string line = lines[li];
    std::string_view t = trim(line);
    if (t.empty() || t.front() != '#') {
      if (!f.active()) {
        emit("", file, line_no);
        continue;
      }
      bool ok = true;
      std::set<std::string> act;
      std::string expanded = expand(line, act, 0, ok);
      if (!ok) {
        fail(file, line_no, expand_error_ ? expand_error_ : "a macro cannot be expanded");
        return;
      }
      emit(std::move(expanded), file, line_no);
      continue;
    }
    // A directive continues over lines that end with a backslash.
    int joined = 0;
    while (!line.empty() && line.back() == '\\' && li + 1 < lines.size()) {
      line.pop_back();
      line += lines[++li];
      ++joined;
    }
    // One empty line for each line the directive took, emitted before it is handled, so that the
    // lines of an include land after them.
    for (int k = 0; k <= joined; ++k) emit("", file, line_no + k);
    f.line = line_no;
    if (!directive(trim(trim(line).substr(1)), f)) return;
  }
  if (!out_.error && !f.conds.empty()) fail(file, f.conds.back().line, "#if without #endif");
}

bool Preprocessor::directive(std::string_view d, FileState& f) {
  std::string_view kind = leading_word(d);
  std::string_view rest = trim(d.substr(kind.size()));
  // These are handled even in skipped text, since nested #if and #endif must still be paired to
  // find the #endif that ends the skipping.
  if (kind == "if" || kind == "ifdef" || kind == "ifndef" || kind == "elif" || kind == "else" || kind == "endif")
    return conditional(kind, rest, f);
  if (!f.active()) return true;  // other directives in a skipped block do nothing
  if (kind == "define") return define(rest, f);
  if (kind == "undef") {
    if (auto it = macros_.find(leading_word(rest)); it != macros_.end()) macros_.erase(it);
    return true;
  }
  if (kind == "include") return include(rest, f);
  fail(f, "unknown directive #" + std::string(kind));
  return false;
}

std::optional<bool> Preprocessor::condition(std::string_view expression, FileState& f) {
  std::string why;
  auto v = evaluate_condition(expression, *this, why);
  if (!v) {
    fail(f, "#if: " + why);
    return std::nullopt;
  }
  return *v != 0;
}

bool Preprocessor::conditional(std::string_view kind, std::string_view rest, FileState& f) {
  if (kind == "ifdef" || kind == "ifndef" || kind == "if") {
    const bool parent = f.active();
    bool cond = false;
    if (kind == "if") {
      // A skipped group's conditions are not evaluated: they may name what is not there.
      if (parent) {
        auto v = condition(rest, f);
        if (!v) return false;
        cond = *v;
      }
    } else {
      std::string_view name = leading_word(rest);
      if (name.empty() || !ident_start(name.front())) {
        fail(f, "#" + std::string(kind) + " needs a macro name");
        return false;
      }
      // #ifdef wants true here and #ifndef wants false: an undefined name under #ifndef compares
      // false with false, so its branch is taken.
      cond = is_defined(name) == (kind == "ifdef");
    }
    f.conds.push_back({parent, cond, parent && cond, false, f.line});
    return true;
  }
  if (f.conds.empty()) {
    fail(f, "#" + std::string(kind) + " without #if");
    return false;
  }
  Cond& c = f.conds.back();
  if (kind == "endif") {
    f.conds.pop_back();
    return true;
  }
  if (c.else_seen) {
    fail(f, "#" + std::string(kind) + " after #else");
    return false;
  }
  if (kind == "else") {
    c.else_seen = true;
    // In `#if 0`, `#elif 1`, `#else`, the #elif has set taken, so the #else stays inactive.
    c.active = c.parent_active && !c.taken;
    c.taken = true;
    return true;
  }
  // #elif
  c.active = false;
  // Once a branch has been taken, later #elif conditions are not evaluated, so an error in them is
  // not reported.
  if (c.parent_active && !c.taken) {
    auto v = condition(rest, f);
    if (!v) return false;
    c.active = c.taken = *v;
  }
  return true;
}

bool Preprocessor::define(std::string_view rest, FileState& f) {
  std::string_view name = leading_word(rest);
  if (name.empty() || !ident_start(name.front())) {
    fail(f, "#define needs a macro name");
    return false;
  }
  // replace_defined consumes this word in conditions before macros expand, so a macro of that name
  // could not work there.
  if (name == "defined") {
    fail(f, "#define: 'defined' cannot be a macro");
    return false;
  }
  Macro m;
  std::string_view after = rest.substr(name.size());
  // Only a parenthesis right after the name opens a parameter list: `#define A(x) x` takes one
  // parameter, while `#define A (x)` has the body `(x)`.
  if (!after.empty() && after.front() == '(') {
    std::size_t close = after.find(')');
    if (close == std::string_view::npos) {
      fail(f, "#define: the parameter list does not close");
      return false;
    }
    m.function_like = true;
    std::string_view params = after.substr(1, close - 1);
    std::size_t s0 = 0;
    // The first test lets `()` through with no parameters; `<=` makes `(a,)` reach its empty last
    // part and fail.
    while (!trim(params).empty() && s0 <= params.size()) {
      std::size_t comma = params.find(',', s0);
      std::string_view p =
          trim(params.substr(s0, comma == std::string_view::npos ? std::string_view::npos : comma - s0));
      if (p.empty() || !ident_start(p.front()) || leading_word(p).size() != p.size()) {
        fail(f, "#define: a parameter is not a name");
        return false;
      }
      m.params.emplace_back(p);
      if (comma == std::string_view::npos) break;
      s0 = comma + 1;
    }
    after = after.substr(close + 1);
  }
  m.body = std::string(trim(after));
  // Reached only after all checks, so a failed define changes nothing. An existing macro of that
  // name is replaced.
  macros_[std::string(name)] = std::move(m);
  return true;
}

bool Preprocessor::include(std::string_view rest, FileState& f) {
  if (rest.size() < 2 || rest.front() != '"' || rest.find('"', 1) == std::string_view::npos ||
      !trim(rest.substr(rest.find('"', 1) + 1)).empty()) {
    fail(f, "#include wants a quoted path");
    return false;
  }
  std::string path(rest.substr(1, rest.find('"', 1) - 1));
  if (!valid_include_path(path)) {
    fail(f, "include path \"" + path + "\" must stay inside the package");
    return false;
  }
  if (root_.empty()) {
    fail(f, "includes are not available for this shader");
    return false;
  }
  if (f.depth + 1 > kMaxIncludeDepth) {
    fail(f, "includes nest too deep (an include without a guard includes itself?)");
    return false;
  }
  std::string body;
  bool found = false;
  // The path is tried as written first, so `noise` is looked for before `noise.inc` and
  // `noise.shader`. A directory or a file that cannot be read moves on to the next candidate.
  for (const char* ext : {"", ".inc", ".shader"}) {
    std::string candidate = fs::join(root_, path + ext);
    if (fs::exists(candidate) && !fs::is_dir(candidate) && fs::read_file(candidate, body) == Error::Ok) {
      found = true;
      break;
    }
  }
  if (!found) {
    fail(f, "cannot open include \"" + path + "\"");
    return false;
  }
  // The name goes in before run so that origins and errors can refer to it by index. It is the
  // path as written, without the extension that matched, and a file included twice gets two
  // entries.
  out_.files.push_back(path);
  run(body, int(out_.files.size()) - 1, f.depth + 1);
  // A failure inside the included file must stop the including one as well.
  return !out_.error;
}

}  // namespace

Preprocessed preprocess(const std::string& code, const std::string& include_root) {
  Preprocessor pp(include_root);
  pp.run(code, 0, 0);
  return pp.finish();
}

}  // namespace orv::detail
