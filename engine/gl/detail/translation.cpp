/*
 * Cuts a shader's expanded text into tokens, groups them into top-level items and writes GLSL 330
 * stages from them. run() drives it: collect_items() fills items_ and the name sets,
 * read_samplers() settles the uniforms, then one build function is picked by shader mode. Each
 * stage places wrapper text around emit_user(), which copies the user's items back out with
 * built-ins replaced and reserved names changed, while mark_line() keeps compiler messages
 * pointing at the user's files. For spatial shaders plan_spatial() has to come before both stages,
 * because they read its plan, its flags and the material block it lays out.
 */
#include "engine/gl/detail/translation.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <variant>

namespace orv::gl::detail {

// ---- Tokens of the expanded text -------------------------------------------

namespace {

// The cast matters: isalpha() and its kin are undefined for negative values, which a plain char
// can hold for bytes outside ASCII.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// Tokens hold offsets into s, not text, so the string has to stay unchanged for as long as they
// are used. Punctuation is cut one character at a time: `a += .5` gives `a`, `+`, `=` and `.5`.
std::vector<Tok> tokenize(const std::string& s) {
  std::vector<Tok> out;
  int line = 1;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    TokKind kind = TokKind::Punct;
    // A dot starts a number only when a digit follows, so `.5` is one number while the dot in
    // `v.x` stays punctuation, which the emitters look for to recognise a member.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      kind = TokKind::Number;
      while (j < s.size()) {
        char d = s[j];
        // Letters are taken along, so the suffix of `1.0f` or `0xFFu` never becomes an identifier
        // that could be replaced. A sign joins only after the exponent letter of a decimal: `1e-3`
        // is one token, but `0xE+1` is three, since E is a digit there.
        if (ident_char(d) || d == '.') ++j;
        else if ((d == '+' || d == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E') && !(s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X'))) ++j;
        else break;
      }
    } else if (ident_start(c)) {
      kind = TokKind::Ident;
      while (j < s.size() && ident_char(s[j])) ++j;
    }
    // The range is half open: i is the first character, j the one after the last. emit_range()
    // relies on this to copy the gaps between tokens exactly.
    out.push_back({kind, i, j, line});
    i = j;
  }
  return out;
}

namespace {

// Words GLSL 3.30 reserves that the dialect leaves free for names.
const std::set<std::string, std::less<>>& glsl_reserved() {
  // The transparent comparator (std::less<>) lets a string_view be looked up without building a
  // std::string for every identifier.
  static const std::set<std::string, std::less<>> words = {
      "active", "asm", "attribute", "buffer", "cast", "class", "coherent", "common", "double", "dvec2", "dvec3",
      "dvec4", "dmat2", "dmat3", "dmat4", "enum", "extern", "external", "filter", "fixed", "fvec2", "fvec3",
      "fvec4", "goto", "half", "hvec2", "hvec3", "hvec4", "image1D", "image2D", "image3D", "imageCube", "inline",
      "input", "interface", "long", "main", "namespace", "noinline", "noperspective", "output", "packed",
      "partition", "patch", "precise", "public", "resource", "restrict", "sample", "sampler1D", "sampler2DRect",
      "sampler3DRect", "samplerBuffer", "shared", "short", "sizeof", "static", "subroutine", "superp", "template",
      "this", "typedef", "union", "unsigned", "using", "volatile", "writeonly", "readonly", "texture2D",
      "gl_Position"};
  return words;
}

}  // namespace

// rfind(prefix, 0) can match only at position 0, so it is a prefix test. The orv_ prefix belongs
// to the wrapper and gl_ to GLSL, so a user's name starting with either has to give way.
bool is_reserved_name(std::string_view w) {
  return glsl_reserved().count(w) > 0 || w.rfind("orv_", 0) == 0 || w.rfind("gl_", 0) == 0;
}

// Distinct names stay distinct: `sample` becomes `orv_u_sample`, and a user's own `orv_u_sample`
// becomes `orv_u_orv_u_sample`. The result is itself a reserved name, so a name must go through
// here once only.
std::string renamed(std::string_view w) { return "orv_u_" + std::string(w); }

// ---- Top-level items and their emission ---------------------------------

bool Translation::collect_items() {
  // One pass over the tokens. Each branch sets first and last, both inclusive, and moves i past
  // the item; a branch that failed to advance would loop forever.
  std::size_t i = 0;
  while (i < toks_.size()) {
    Item it;
    it.first = i;
    // These statements have no GLSL counterpart, so no item is kept for them and they vanish from
    // the output. Render modes are asked of shader_ instead.
    if (is(i, "shader_type") || is(i, "render_mode") || is(i, "group_uniforms")) {
      it.last = statement_end(i);
      i = it.last + 1;
      continue;
    }
    if (is(i, "const")) {
      it.kind = Item::Const;
      it.last = statement_end(i);
      // const [precision] type name ...
      for (std::size_t k = i + 1; k < it.last; ++k)
        if (toks_[k].kind == TokKind::Ident && k + 1 <= it.last && (is(k + 1, "=") || is(k + 1, "[") || is(k + 1, ";"))) {
          // The name is the first identifier followed by `=`, `[` or `;`. In `const highp float K
          // = X;` that skips `highp` and `float`, takes K and stops before X.
          it.name = text(k);
          break;
        }
      items_.push_back(it);
      i = it.last + 1;
      continue;
    }
    if (is(i, "struct")) {
      it.kind = Item::Struct;
      it.name = i + 1 < toks_.size() ? text(i + 1) : "";
      std::size_t k = i + 2;
      // skip_group() gives the index after the closing bracket, so k lands on the `;`.
      if (k < toks_.size() && is(k, "{")) k = skip_group(k);
      it.last = std::min(k, toks_.size() - 1);  // the ';' after '}'
      items_.push_back(it);
      i = it.last + 1;
      continue;
    }
    if (is(i, "uniform") || ((is(i, "instance") || is(i, "global")) && is(i + 1, "uniform"))) {
      it.kind = Item::Uniform;
      it.scope = is(i, "instance") ? UniformScope::Instance : is(i, "global") ? UniformScope::Global : UniformScope::Material;
      // Steps over `uniform` alone, or over the scope word and `uniform` together.
      std::size_t k = i + (is(i, "uniform") ? 1 : 2);
      if (is(k, "lowp") || is(k, "mediump") || is(k, "highp")) it.precision = text(k++);
      it.type = text(k++);
      it.name_tok = k;
      it.name = text(k++);
      if (is(k, "[")) {
        std::size_t close = skip_group(k);
        // The text keeps its brackets, as in `[4]`: the emitters append it straight after the
        // name, and read_samplers() skips the first character to reach the number.
        it.array = range_text(k, close - 1, {});
        k = close;
      }
      it.last = statement_end(k);
      if (is(k, ":")) {
        ++k;
        std::size_t start = k;
        // Hints are split at commas outside brackets, so `hint_range(0, 1), source_color` gives
        // two hints, not three. An `=` at depth 0 ends the list and leaves k on it for the default
        // below.
        int depth = 0;
        for (; k < it.last && !(depth == 0 && is(k, "=")); ++k) {
          if (is(k, "(") || is(k, "[")) ++depth;
          else if (is(k, ")") || is(k, "]")) --depth;
          else if (depth == 0 && is(k, ",")) {
            if (k > start) it.hints.push_back(range_text(start, k - 1, {}));
            start = k + 1;
          }
        }
        if (k > start) it.hints.push_back(range_text(start, k - 1, {}));
      }
      if (is(k, "=") && k + 1 < it.last) {
        it.has_default = true;
        // Both ends are inclusive and leave out the `=` and the `;`, so the text can be placed
        // after a new `=`. An empty default fails the test above and counts as none.
        it.default_first = k + 1;
        it.default_last = it.last - 1;
      }
      items_.push_back(it);
      i = it.last + 1;
      continue;
    }
    if (is(i, "varying")) {
      it.kind = Item::Varying;
      std::size_t k = i + 1;
      if (is(k, "flat") || is(k, "smooth")) it.interpolation = text(k++);
      if (is(k, "lowp") || is(k, "mediump") || is(k, "highp")) it.precision = text(k++);
      it.type = text(k++);
      it.name = text(k++);
      if (is(k, "[")) {
        std::size_t close = skip_group(k);
        it.array = range_text(k, close - 1, {});
      }
      it.last = statement_end(k);
      items_.push_back(it);
      i = it.last + 1;
      continue;
    }
    // A function or a prototype: find its parameter list.
    std::size_t k = i;
    // Brackets are skipped whole, so an array return type such as `float[2] f(` does not hide the
    // parameter list.
    while (k < toks_.size() && !is(k, "(") && !is(k, ";") && !is(k, "{")) {
      if (is(k, "[")) k = skip_group(k);
      else ++k;
    }
    // k == i means a parenthesis with no name before it; text(k - 1) would then read a token of
    // the previous item.
    if (k >= toks_.size() || !is(k, "(") || k == i) {
      error_ = "unexpected text at the top level";
      return false;
    }
    it.name = text(k - 1);
    std::size_t after = skip_group(k);
    if (is(after, ";")) {
      it.kind = Item::Prototype;
      it.last = after;
    } else if (is(after, "{")) {
      it.kind = Item::Function;
      // The last token is the closing brace, one before what skip_group() returns.
      it.last = skip_group(after) - 1;
    } else {
      error_ = "expected the body of '" + it.name + "'";
      return false;
    }
    items_.push_back(it);
    i = it.last + 1;
  }
  // A prototype without a body does not enter function_names_, so the wrappers do not call a
  // fragment() or sky() that was merely declared. The sets hold names, not signatures, so
  // overloads share one entry.
  for (const Item& it : items_) {
    if (it.kind == Item::Function) function_names_.insert(it.name);
    if (!it.name.empty()) user_names_.insert(it.name);
  }
  return true;
}

void Translation::mark_line(Out& out, int expanded_line) const {
  const auto& origins = shader_.line_origins();
  if (expanded_line < 1 || std::size_t(expanded_line) > origins.size()) return;
  const SourceLine& o = origins[std::size_t(expanded_line - 1)];
  if (o.file != out.next_file || o.line != out.next_line) {
    out.ensure_line_start();
    out.text += "#line " + std::to_string(o.file * TranslatedShader::kFileLines + o.line) + "\n";
  }
  out.next_file = o.file;
  out.next_line = o.line + 1;
}

// Copies tokens a to b, both inclusive, with the source text between them, so line breaks survive
// and messages name the right line even inside a long function.
void Translation::emit_range(Out& out, std::size_t a, std::size_t b, const Substitutions& subst) const {
  out.ensure_line_start();
  mark_line(out, toks_[a].line);
  int line = toks_[a].line;
  std::size_t pos = toks_[a].begin;
  for (std::size_t k = a; k <= b && k < toks_.size(); ++k) {
    for (; pos < toks_[k].begin; ++pos) {
      if (src_[pos] == '\n') {
        // The newline goes out first, because a directive needs a line of its own; it may then
        // stand in the middle of a statement.
        out.text.push_back('\n');
        mark_line(out, ++line);
      } else {
        out.text.push_back(src_[pos]);
      }
    }
    std::string word = text(k);
    if (toks_[k].kind == TokKind::Ident) {
      // A name after a dot is a field or swizzle, not a built-in, so no substitution applies.
      // Renaming still does, so a struct field called `input` gets the same new name where it is
      // declared and where it is used.
      const bool member = k > 0 && is(k - 1, ".");
      auto it = member ? subst.end() : subst.find(word);
      // Substitution comes first and its result is not looked at again. Otherwise `orv_time`, put
      // in for TIME, would be taken for a reserved name and renamed.
      if (it != subst.end()) word = it->second;
      else if (is_reserved_name(word)) word = renamed(word);
    }
    out.text += word;
    pos = toks_[k].end;
  }
  out.text.push_back('\n');
}

// Like emit_range(), but any gap, line breaks included, becomes one space, and no line marks are
// written. The result can therefore sit inside a declaration or be compared as a hint.
std::string Translation::range_text(std::size_t a, std::size_t b, const Substitutions& subst) const {
  std::string s;
  for (std::size_t k = a; k <= b && k < toks_.size(); ++k) {
    if (k > a && toks_[k].begin > toks_[k - 1].end) s.push_back(' ');
    std::string word = text(k);
    if (toks_[k].kind == TokKind::Ident) {
      auto it = subst.find(word);
      if (it != subst.end() && !(k > 0 && is(k - 1, "."))) word = it->second;
      else if (is_reserved_name(word)) word = renamed(word);
    }
    s += word;
  }
  return s;
}

void Translation::emit_uniform(Out& out, const Item& it, const Substitutions& subst) const {
  out.ensure_line_start();
  mark_line(out, toks_[it.first].line);
  std::string decl = "uniform ";
  if (!it.precision.empty()) decl += it.precision + " ";
  decl += it.type + " " + glsl_name(it.name) + it.array;
  auto type = shader_type_from_name(it.type);
  // GLSL allows no initializer on a sampler, and a type the backend does not know gets none
  // either.
  if (it.has_default && type && !is_sampler(*type)) decl += " = " + range_text(it.default_first, it.default_last, subst);
  out.text += decl + ";\n";
  // The declaration may have spanned lines: the next user line says where it is.
  out.next_file = -1;
}

// A material's values then go to the GPU in one buffer when they change,
// not uniform by uniform at every draw. A block member has no initializer,
// so only uniforms whose default the backend knows as a value (or that have
// none) go in. The block stands before the first function, so that every
// function sees its members; members declared after a function move up to
// it, which is sound while no constant or struct they may need comes later.
void Translation::plan_material_block() {
  // The smallest block every GL 3.3 driver takes.
  constexpr std::size_t kMaxBlockBytes = 16384;
  // items_.size() stands for "none found" in both searches; with no function the block lands after
  // the last item. For uniform a, function f, uniform b, const K, uniform c, first_function is 1
  // and later_type is 3: a and b may join the block, c stays a plain uniform.
  std::size_t first_function = items_.size();
  for (std::size_t i = 0; i < items_.size() && first_function == items_.size(); ++i)
    if (items_[i].kind == Item::Function || items_[i].kind == Item::Prototype) first_function = i;
  std::size_t later_type = items_.size();
  for (std::size_t i = first_function; i < items_.size() && later_type == items_.size(); ++i)
    if (items_[i].kind == Item::Const || items_[i].kind == Item::Struct) later_type = i;
  std::vector<std::size_t> members;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < later_type; ++i) {
    const Item& it = items_[i];
    if (it.kind != Item::Uniform || it.scope != UniformScope::Material) continue;
    const auto type = shader_type_from_name(it.type);
    const ShaderUniform* u = shader_.find_uniform(it.name);
    // Samplers are opaque types, which a uniform block cannot hold.
    if (!type || is_sampler(*type) || !u) continue;
    if (it.has_default && (std::holds_alternative<std::monostate>(u->default_value) ||
                           !value_fits(*type, u->array_size, u->default_value)))
      continue;
    // At most a vec4 a column and element under std140.
    const std::size_t columns = *type == ShaderType::Mat4 ? 4 : *type == ShaderType::Mat3 ? 3 : *type == ShaderType::Mat2 ? 2 : 1;
    // An upper bound, not the real size: a mat3[4] counts 16 * 3 * 4 = 192 bytes, and a lone float
    // counts 16 although std140 may pack it tighter. The max() makes a size of 0, no array, count
    // as one element.
    bytes += 16 * columns * std::size_t(std::max(1, u->array_size));
    members.push_back(i);
  }
  // All or nothing: past the limit no member is recorded, and emit_user() writes each uniform on
  // its own.
  if (bytes > kMaxBlockBytes) return;
  // The members are indices into items_, so the list must not be reordered or added to from here
  // on.
  block_members_ = std::move(members);
  block_at_ = first_function;
}

// The block has no instance name, so its members are in scope under their bare names and user code
// needs no rewriting. Their order decides the std140 offsets. Precision words and defaults are
// left out, so a default has to arrive through the buffer.
void Translation::emit_material_block(Out& out) const {
  out.wrapper(std::string("layout(std140) uniform ") + kMaterialBlockName + " {");
  for (std::size_t i : block_members_) {
    const Item& it = items_[i];
    out.ensure_line_start();
    mark_line(out, toks_[it.first].line);
    out.text += "  " + it.type + " " + glsl_name(it.name) + it.array + ";\n";
    out.next_file = -1;
  }
  out.wrapper("};");
}

// Writes the user's items in source order for one stage. Functions go out only if the stage
// reaches them: a helper that reads FRAGCOORD would not compile in a vertex stage, which has no
// substitution for it.
void Translation::emit_user(Out& out, bool vertex_stage, const std::set<std::string>& functions,
                            const Substitutions& subst) const {
  auto in_block = [this](std::size_t i) {
    return std::find(block_members_.begin(), block_members_.end(), i) != block_members_.end();
  };
  // Runs one step past the last item, since block_at_ equals items_.size() when the shader has no
  // function.
  for (std::size_t i = 0; i <= items_.size(); ++i) {
    if (i == block_at_ && !block_members_.empty()) emit_material_block(out);
    if (i == items_.size()) break;
    const Item& it = items_[i];
    switch (it.kind) {
      case Item::Skip:
        break;
      case Item::Const:
      case Item::Struct:
        emit_range(out, it.first, it.last, subst);
        break;
      case Item::Uniform:
        if (!in_block(i)) emit_uniform(out, it, subst);
        break;
      case Item::Varying: {
        out.ensure_line_start();
        mark_line(out, toks_[it.first].line);
        // GLSL requires integer fragment inputs to be flat. `varying int id;` becomes `flat out
        // int orv_vary_id; int id;` in the vertex stage, and the same with `in` in the fragment
        // stage.
        const bool integer = !it.type.empty() && (it.type[0] == 'i' || it.type[0] == 'u');
        std::string interp = it.interpolation.empty() && integer ? "flat" : it.interpolation;
        std::string prefix = interp.empty() ? "" : interp + " ";
        std::string prec = it.precision.empty() ? "" : it.precision + " ";
        const std::string name = glsl_name(it.name);
        // Both stages work on a plain global: the vertex stage hands it on at
        // its end, and fragment code may write it for light() to read.
        out.text += prefix + (vertex_stage ? "out " : "in ") + prec + it.type + " orv_vary_" + name + it.array + "; " +
                    prec + it.type + " " + name + it.array + ";\n";
        out.next_file = -1;
        break;
      }
      case Item::Function:
      case Item::Prototype:
        if (functions.count(it.name)) emit_range(out, it.first, it.last, subst);
        break;
    }
  }
}

// ---- Wrapper text shared by the stages ------------------------------------

Substitutions common_substitutions() {
  // Holds what both stages read from the same place; callers add the names that differ by stage.
  // The parentheses keep an expression whole: without them `1.0-CAMERA_DIRECTION_WORLD` would turn
  // into `1.0--orv_inv_view...`, which GLSL reads as a decrement.
  return {
      {"TIME", "orv_time"},
      {"VIEW_MATRIX", "orv_view"},
      {"INV_VIEW_MATRIX", "orv_inv_view"},
      {"INV_PROJECTION_MATRIX", "orv_inv_projection"},
      {"VIEWPORT_SIZE", "orv_viewport.xy"},
      {"CAMERA_POSITION_WORLD", "orv_inv_view[3].xyz"},
      {"CAMERA_DIRECTION_WORLD", "(-orv_inv_view[2].xyz)"},
      {"CAMERA_VISIBLE_LAYERS", "orv_camera_layers"},
      {"NODE_POSITION_WORLD", "orv_model[3].xyz"},
      {"NODE_POSITION_VIEW", "(orv_view * orv_model[3]).xyz"},
      {"EYE_OFFSET", "orv_eye_offset"},
      {"VIEW_INDEX", "orv_view_index"},  // the eye a stereo view draws
  };
}

// Built-in constants are real constants, so user code may shadow them.
std::string constants_block(const std::set<std::string>& user_names) {
  static const std::pair<const char*, const char*> kConstants[] = {
      {"PI", "const float PI = 3.14159265358979323846;"},
      {"TAU", "const float TAU = 6.28318530717958647692;"},
      {"E", "const float E = 2.71828182845904523536;"},
      {"VIEW_MONO_LEFT", "const int VIEW_MONO_LEFT = 0;"},
      {"VIEW_RIGHT", "const int VIEW_RIGHT = 1;"},
      {"OUTPUT_IS_SRGB", "const bool OUTPUT_IS_SRGB = true;"},
  };
  std::string out;
  // A constant the user declares at the top level is left out, since a second definition in the
  // same scope is an error.
  for (const auto& [name, decl] : kConstants)
    if (!user_names.count(name)) out += std::string(decl) + "\n";
  return out;
}

// #version has to come before everything but comments and white space, so this text must open the
// stage. The high line number tells wrapper lines from user lines in a compiler message.
std::string stage_head() { return "#version 330 core\n#line " + std::to_string(TranslatedShader::kWrapperLine) + "\n"; }

// Restarts the numbering for the wrapper text after the user's code. The vertex stage passes 1 and
// the fragment stages 2, giving kWrapperLine + 10000000 and + 20000000, so a message shows which
// tail it came from.
std::string main_line(int stage) {
  return "#line " + std::to_string(TranslatedShader::kWrapperLine + 10000000 * stage) + "\n";
}

// ---- Spatial shaders: what both stages share -----------------------------

SpatialPlan Translation::plan_spatial(TranslatedShader& t) {
  // Needs the name sets from collect_items(). fragment_fns includes what light() reaches and
  // decides what is emitted; fragment_only leaves that out, for outputs that count only when
  // fragment() touches them.
  SpatialPlan p;
  p.vertex_fns = reachable({"vertex"});
  p.fragment_fns = reachable({"fragment", "light"});
  p.fragment_only = reachable({"fragment"});
  p.has_vertex = function_names_.count("vertex") > 0;
  p.has_fragment = function_names_.count("fragment") > 0;
  t.has_light_function = function_names_.count("light") > 0;
  // The test is for the name, not for an assignment, so code that merely reads ALPHA is treated as
  // writing it.
  t.writes_alpha = mentions(p.fragment_fns, "ALPHA");
  t.alpha_scissor = mentions(p.fragment_only, "ALPHA_SCISSOR_THRESHOLD");
  t.alpha_hash = mentions(p.fragment_only, "ALPHA_HASH_SCALE");
  t.writes_depth = mentions(p.fragment_only, "DEPTH");
  p.writes_position = mentions(p.vertex_fns, "POSITION");
  p.normal_map = mentions(p.fragment_only, "NORMAL_MAP");
  p.user_fog = mentions(p.fragment_only, "FOG");
  t.unshaded = shader_.has_render_mode("unshaded");
  t.holdout = shader_.has_render_mode("holdout");
  t.reads_time = mentions(p.vertex_fns, "TIME") || mentions(p.fragment_fns, "TIME");
  // Collects the names whose value belongs to one node, which merged draws could not tell apart.
  // MODEL_MATRIX counts in fragment code alone: there it is replaced by orv_model, the per-draw
  // matrix, while the vertex stage leaves the name to its own globals.
  bool per_node = false;
  for (const char* word : {"INSTANCE_ID", "INSTANCE_CUSTOM", "NODE_POSITION_WORLD", "NODE_POSITION_VIEW"})
    per_node = per_node || mentions(p.vertex_fns, word) || mentions(p.fragment_fns, word);
  for (const char* word : {"MODEL_MATRIX", "MODEL_NORMAL_MATRIX"}) per_node = per_node || mentions(p.fragment_fns, word);
  t.instancing_safe = !per_node;
  p.world_coords = shader_.has_render_mode("world_vertex_coords");
  p.skip_transform = shader_.has_render_mode("skip_vertex_transform");

  std::string& d = p.defines;
  // The defines are put before the snippets, which are compiled according to them. The three
  // diffuse modes tested below share one define, so they are lit alike.
  d = "#define ORV_MAX_LIGHTS " + std::to_string(kMaxLightsPerDraw) + "\n";
  if (t.has_light_function) d += "#define ORV_USER_LIGHT\n";
  if (shader_.has_render_mode("diffuse_lambert") || shader_.has_render_mode("diffuse_lambert_wrap") ||
      shader_.has_render_mode("diffuse_toon"))
    d += "#define ORV_DIFFUSE_LAMBERT\n";
  if (shader_.has_render_mode("specular_disabled")) d += "#define ORV_SPECULAR_DISABLED\n";
  if (shader_.has_render_mode("shadows_disabled")) d += "#define ORV_SHADOWS_DISABLED\n";
  if (shader_.has_render_mode("ambient_light_disabled")) d += "#define ORV_AMBIENT_DISABLED\n";
  if (shader_.has_render_mode("shadow_to_opacity")) d += "#define ORV_SHADOW_TO_OPACITY\n";

  p.caster = pass_ == ShaderPass::ShadowCaster;
  // Done once, before either stage is written: both then declare the same block, as GLSL requires
  // of a block shared by linked stages.
  plan_material_block();
  Substitutions vs = common_substitutions();
  vs["IN_SHADOW_PASS"] = p.caster ? "true" : "false";
  p.vertex_subst = without_user_names(vs);
  Substitutions fs = common_substitutions();
  fs["IN_SHADOW_PASS"] = p.caster ? "true" : "false";
  // These names are absent from the vertex map because the vertex wrapper's own main() uses
  // MODEL_MATRIX and PROJECTION_MATRIX as they stand.
  fs["PROJECTION_MATRIX"] = "orv_projection";
  fs["MODEL_MATRIX"] = "orv_model";
  fs["MODEL_NORMAL_MATRIX"] = "orv_model_normal";
  fs["FRAGCOORD"] = "gl_FragCoord";
  fs["POINT_COORD"] = "gl_PointCoord";
  fs["FRONT_FACING"] = "gl_FrontFacing";
  p.fragment_subst = without_user_names(fs);
  return p;
}

void Translation::build_spatial(TranslatedShader& t) {
  // The order is fixed: this sets the flags in t, such as writes_alpha and unshaded, that
  // spatial_fragment() reads. That call adds shapes_shadow to t in turn.
  const SpatialPlan plan = plan_spatial(t);
  t.vertex = spatial_vertex(plan);
  t.fragment = spatial_fragment(plan, t);
}

// ---- The translation as a whole ----------------------------------------------

// Every uniform's GLSL name, and what each sampler's hints ask of it.
void Translation::read_samplers(TranslatedShader& t) const {
  for (const Item& it : items_) {
    if (it.kind != Item::Uniform) continue;
    // Recorded before the type checks, so plain values have an entry too, not just samplers.
    t.glsl_names[it.name] = glsl_name(it.name);
    auto type = shader_type_from_name(it.type);
    if (!type) continue;
    if (*type == ShaderType::SamplerCubeArray) {
      t.error = "uniform '" + it.name + "': samplerCubeArray needs more than GL 3.3";
      return;
    }
    if (!is_sampler(*type)) continue;
    TranslatedSampler s;
    s.name = it.name;
    s.glsl_name = glsl_name(it.name);
    s.type = *type;
    s.scope = it.scope;
    // The + 1 steps over the bracket: `[4]` gives 4. A sampler that is no array gets 0.
    s.array_size = it.array.empty() ? 0 : std::max(1, std::atoi(it.array.c_str() + 1));
    // Hints apply in order, so the later of two that set the same field wins. One that matches
    // nothing here leaves the sampler as it is.
    for (const std::string& h : it.hints) {
      if (h == "source_color") s.srgb = true;
      else if (h == "hint_default_black") s.fallback = SamplerDefault::Black;
      else if (h == "hint_default_transparent") s.fallback = SamplerDefault::Transparent;
      else if (h == "hint_normal") s.fallback = SamplerDefault::Normal;
      else if (h == "hint_screen_texture") {
        s.fallback = SamplerDefault::ScreenColor;
        t.uses_screen_texture = true;
      } else if (h == "hint_depth_texture") {
        s.fallback = SamplerDefault::ScreenDepth;
        t.uses_depth_texture = true;
      } else if (h == "hint_normal_roughness_texture") s.fallback = SamplerDefault::Black;
      else if (h == "filter_nearest") s.filter_linear = false, s.mipmaps = false;
      else if (h == "filter_linear") s.filter_linear = true, s.mipmaps = false;
      else if (h == "filter_nearest_mipmap") s.filter_linear = false, s.mipmaps = true, s.anisotropic = false;
      else if (h == "filter_linear_mipmap") s.filter_linear = true, s.mipmaps = true, s.anisotropic = false;
      else if (h == "filter_nearest_mipmap_anisotropic") s.filter_linear = false, s.mipmaps = true, s.anisotropic = true;
      else if (h == "filter_linear_mipmap_anisotropic") s.filter_linear = true, s.mipmaps = true, s.anisotropic = true;
      else if (h == "repeat_enable") s.repeat = true;
      else if (h == "repeat_disable") s.repeat = false;
    }
    t.samplers.push_back(std::move(s));
  }
}

TranslatedShader Translation::run() {
  TranslatedShader t;
  t.mode = shader_.mode();
  if (!shader_.ok()) {
    const auto& e = *shader_.error();
    // Names the file in the error, else the shader's path, else the word "shader", giving for
    // example `shader:12: message`.
    const std::string file = !e.file.empty() ? e.file : shader_.path().empty() ? std::string("shader") : shader_.path();
    t.error = file + ":" + std::to_string(e.line) + ": " + e.message;
    return t;
  }
  if (!collect_items()) {
    t.error = error_;
    return t;
  }
  read_samplers(t);
  // Stops before any stage is built, so a uniform type GL 3.3 lacks is reported by name and not as
  // a compile error in generated text.
  if (!t.error.empty()) return t;
  switch (shader_.mode()) {
    case ShaderMode::Spatial:
      build_spatial(t);
      break;
    case ShaderMode::Sky:
      build_sky(t);
      break;
    case ShaderMode::Fog:
      build_fog(t);
      break;
  }
  // Reached only when nothing above returned early; each early return leaves a message in t.error
  // instead.
  t.ok = true;
  return t;
}


}  // namespace orv::gl::detail
