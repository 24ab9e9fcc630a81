#include "engine/gl/shader_translator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string_view>
#include <variant>

#include "engine/gl/detail/gl_light_values.h"

namespace orv::gl {

namespace {

// ---- Tokens of the expanded text -------------------------------------------

enum class TokKind { Ident, Number, Punct };

struct Tok {
  TokKind kind;
  std::size_t begin;
  std::size_t end;
  int line;  // 1-based line of the expanded text
};

bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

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
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      kind = TokKind::Number;
      while (j < s.size()) {
        char d = s[j];
        if (ident_char(d) || d == '.') ++j;
        else if ((d == '+' || d == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E') && !(s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X'))) ++j;
        else break;
      }
    } else if (ident_start(c)) {
      kind = TokKind::Ident;
      while (j < s.size() && ident_char(s[j])) ++j;
    }
    out.push_back({kind, i, j, line});
    i = j;
  }
  return out;
}

// Words GLSL 3.30 reserves that the dialect leaves free for names.
const std::set<std::string, std::less<>>& glsl_reserved() {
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

bool is_reserved_name(std::string_view w) {
  return glsl_reserved().count(w) > 0 || w.rfind("orv_", 0) == 0 || w.rfind("gl_", 0) == 0;
}

std::string renamed(std::string_view w) { return "orv_u_" + std::string(w); }

// ---- Top-level items ---------------------------------------------------------

struct Item {
  enum Kind { Skip, Uniform, Varying, Const, Struct, Function, Prototype } kind = Skip;
  std::size_t first = 0, last = 0;  // token range, inclusive
  std::string name;
  // Uniforms
  UniformScope scope = UniformScope::Material;
  std::string precision, type;
  std::size_t name_tok = 0;
  std::string array;  // "[N]" or empty
  std::vector<std::string> hints;
  std::size_t default_first = 0, default_last = 0;  // tokens of the default, when has_default
  bool has_default = false;
  // Varyings
  std::string interpolation;
};

// Maps an identifier of one stage to what the GLSL says in its place.
using Substitutions = std::map<std::string, std::string, std::less<>>;

class Translation {
 public:
  Translation(const Shader& shader, ShaderPass pass)
      : shader_(shader), pass_(pass), src_(shader.expanded()), toks_(tokenize(src_)) {}

  TranslatedShader run();

 private:
  std::string text(std::size_t k) const { return src_.substr(toks_[k].begin, toks_[k].end - toks_[k].begin); }
  bool is(std::size_t k, std::string_view w) const {
    return k < toks_.size() && std::string_view(src_).substr(toks_[k].begin, toks_[k].end - toks_[k].begin) == w;
  }
  // The token after the group opened at k.
  std::size_t skip_group(std::size_t k) const {
    const std::string open = text(k);
    const std::string close = open == "(" ? ")" : open == "[" ? "]" : "}";
    int depth = 0;
    for (; k < toks_.size(); ++k) {
      if (is(k, open)) ++depth;
      else if (is(k, close) && --depth == 0) return k + 1;
    }
    return toks_.size();
  }
  // The index of the ';' that ends the statement starting at k (outside brackets).
  std::size_t statement_end(std::size_t k) const {
    while (k < toks_.size()) {
      if (is(k, ";")) return k;
      if (is(k, "(") || is(k, "[") || is(k, "{")) k = skip_group(k);
      else ++k;
    }
    return toks_.size() - 1;
  }
  bool collect_items();
  void analyse();

  // Emission ----------------------------------------------------------------
  struct Out {
    std::string text;
    int next_file = -1, next_line = -1;  // where the next user line is expected to come from
    void ensure_line_start() {
      if (!text.empty() && text.back() != '\n') text.push_back('\n');
    }
    void wrapper(std::string_view s) {
      ensure_line_start();
      text += s;
      ensure_line_start();
      next_file = -1;
    }
  };
  void mark_line(Out& out, int expanded_line) const;
  // The source of tokens [a, b] with the stage's substitutions and renames.
  void emit_range(Out& out, std::size_t a, std::size_t b, const Substitutions& subst) const;
  std::string range_text(std::size_t a, std::size_t b, const Substitutions& subst) const;
  void emit_uniform(Out& out, const Item& it, const Substitutions& subst) const;
  void plan_material_block();
  void emit_material_block(Out& out) const;
  void emit_user(Out& out, bool vertex_stage, const std::set<std::string>& functions, const Substitutions& subst) const;
  std::set<std::string> reachable(std::initializer_list<std::string_view> entries) const {
    return shader_.reachable_functions(entries);
  }
  bool mentions(const std::set<std::string>& functions, std::string_view word) const {
    return shader_.functions_use(functions, word);
  }
  std::string glsl_name(const std::string& name) const { return is_reserved_name(name) ? renamed(name) : name; }
  Substitutions without_user_names(Substitutions s) const {
    for (const auto& n : user_names_) s.erase(n);
    return s;
  }

  void build_spatial(TranslatedShader& t);
  void build_sky(TranslatedShader& t);
  void build_fog(TranslatedShader& t);

  const Shader& shader_;
  ShaderPass pass_;
  const std::string& src_;
  std::vector<Tok> toks_;
  std::vector<Item> items_;
  std::set<std::string> function_names_;
  std::set<std::string> user_names_;
  std::string error_;
  // Material uniforms declared in one std140 block instead of one by one
  // (items_ indices), and the item the block is written before.
  std::vector<std::size_t> block_members_;
  std::size_t block_at_ = 0;
};

bool Translation::collect_items() {
  std::size_t i = 0;
  while (i < toks_.size()) {
    Item it;
    it.first = i;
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
      if (k < toks_.size() && is(k, "{")) k = skip_group(k);
      it.last = std::min(k, toks_.size() - 1);  // the ';' after '}'
      items_.push_back(it);
      i = it.last + 1;
      continue;
    }
    if (is(i, "uniform") || ((is(i, "instance") || is(i, "global")) && is(i + 1, "uniform"))) {
      it.kind = Item::Uniform;
      it.scope = is(i, "instance") ? UniformScope::Instance : is(i, "global") ? UniformScope::Global : UniformScope::Material;
      std::size_t k = i + (is(i, "uniform") ? 1 : 2);
      if (is(k, "lowp") || is(k, "mediump") || is(k, "highp")) it.precision = text(k++);
      it.type = text(k++);
      it.name_tok = k;
      it.name = text(k++);
      if (is(k, "[")) {
        std::size_t close = skip_group(k);
        it.array = range_text(k, close - 1, {});
        k = close;
      }
      it.last = statement_end(k);
      if (is(k, ":")) {
        ++k;
        std::size_t start = k;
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
    while (k < toks_.size() && !is(k, "(") && !is(k, ";") && !is(k, "{")) {
      if (is(k, "[")) k = skip_group(k);
      else ++k;
    }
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
      it.last = skip_group(after) - 1;
    } else {
      error_ = "expected the body of '" + it.name + "'";
      return false;
    }
    items_.push_back(it);
    i = it.last + 1;
  }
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

void Translation::emit_range(Out& out, std::size_t a, std::size_t b, const Substitutions& subst) const {
  out.ensure_line_start();
  mark_line(out, toks_[a].line);
  int line = toks_[a].line;
  std::size_t pos = toks_[a].begin;
  for (std::size_t k = a; k <= b && k < toks_.size(); ++k) {
    for (; pos < toks_[k].begin; ++pos) {
      if (src_[pos] == '\n') {
        out.text.push_back('\n');
        mark_line(out, ++line);
      } else {
        out.text.push_back(src_[pos]);
      }
    }
    std::string word = text(k);
    if (toks_[k].kind == TokKind::Ident) {
      const bool member = k > 0 && is(k - 1, ".");
      auto it = member ? subst.end() : subst.find(word);
      if (it != subst.end()) word = it->second;
      else if (is_reserved_name(word)) word = renamed(word);
    }
    out.text += word;
    pos = toks_[k].end;
  }
  out.text.push_back('\n');
}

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
    if (!type || is_sampler(*type) || !u) continue;
    if (it.has_default && (std::holds_alternative<std::monostate>(u->default_value) ||
                           !value_fits(*type, u->array_size, u->default_value)))
      continue;
    // At most a vec4 a column and element under std140.
    const std::size_t columns = *type == ShaderType::Mat4 ? 4 : *type == ShaderType::Mat3 ? 3 : *type == ShaderType::Mat2 ? 2 : 1;
    bytes += 16 * columns * std::size_t(std::max(1, u->array_size));
    members.push_back(i);
  }
  if (bytes > kMaxBlockBytes) return;
  block_members_ = std::move(members);
  block_at_ = first_function;
}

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

void Translation::emit_user(Out& out, bool vertex_stage, const std::set<std::string>& functions,
                            const Substitutions& subst) const {
  auto in_block = [this](std::size_t i) {
    return std::find(block_members_.begin(), block_members_.end(), i) != block_members_.end();
  };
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

// ---- Wrapper text ------------------------------------------------------------

const char* kCommonUniforms = R"(uniform mat4 orv_model;
uniform mat3 orv_model_normal;
uniform mat4 orv_view;
uniform mat4 orv_inv_view;
uniform mat4 orv_projection;
uniform mat4 orv_inv_projection;
uniform vec4 orv_viewport;
uniform float orv_time;
uniform vec3 orv_eye_offset;
uniform uint orv_camera_layers;
uniform bool orv_orthogonal;
)";

Substitutions common_substitutions() {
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
  };
}

// Built-in constants are real constants, so user code may shadow them.
std::string constants_block(const std::set<std::string>& user_names) {
  static const std::pair<const char*, const char*> kConstants[] = {
      {"PI", "const float PI = 3.14159265358979323846;"},
      {"TAU", "const float TAU = 6.28318530717958647692;"},
      {"E", "const float E = 2.71828182845904523536;"},
      {"VIEW_INDEX", "uniform int VIEW_INDEX;"},  // the eye a stereo view draws
      {"VIEW_MONO_LEFT", "const int VIEW_MONO_LEFT = 0;"},
      {"VIEW_RIGHT", "const int VIEW_RIGHT = 1;"},
      {"OUTPUT_IS_SRGB", "const bool OUTPUT_IS_SRGB = true;"},
  };
  std::string out;
  for (const auto& [name, decl] : kConstants)
    if (!user_names.count(name)) out += std::string(decl) + "\n";
  return out;
}

const char* kVertexInputs = R"(layout(location = 0) in vec3 orv_a_position;
layout(location = 1) in vec3 orv_a_normal;
layout(location = 2) in vec4 orv_a_tangent;
layout(location = 3) in vec4 orv_a_color;
layout(location = 4) in vec2 orv_a_uv;
layout(location = 5) in vec2 orv_a_uv2;
layout(location = 6) in vec4 orv_a_custom0;
layout(location = 7) in vec4 orv_a_custom1;
layout(location = 8) in vec4 orv_a_custom2;
layout(location = 9) in vec4 orv_a_custom3;
layout(location = 10) in vec4 orv_i_row0;
layout(location = 11) in vec4 orv_i_row1;
layout(location = 12) in vec4 orv_i_row2;
layout(location = 13) in vec4 orv_i_color;
layout(location = 14) in vec4 orv_i_custom;
layout(location = 15) in uvec4 orv_a_skin;
)";

// A bone index past the draw's bones counts as the identity, and the kept
// weights are scaled to sum 1, as the CPU deformation does.
const char* kSkinning = R"(uniform sampler2D orv_bones;
uniform int orv_bone_base;
uniform int orv_bone_count;
vec4 orv_bone_row(int bone, int row) {
  int t = (orv_bone_base + bone) * 3 + row;
  return texelFetch(orv_bones, ivec2(t % orv_bone_texture_width, t / orv_bone_texture_width), 0);
}
bool orv_skin_matrix(uvec4 skin, out mat4 m) {
  m = mat4(0.0);
  float total = 0.0;
  for (int k = 0; k < 4; ++k) {
    float w = float(skin[k] & 0xFFFFu) / 65535.0;
    if (w <= 0.0) continue;
    int bone = int(skin[k] >> 16u);
    mat4 b = mat4(1.0);
    if (bone < orv_bone_count)
      b = transpose(mat4(orv_bone_row(bone, 0), orv_bone_row(bone, 1), orv_bone_row(bone, 2), vec4(0.0, 0.0, 0.0, 1.0)));
    m += b * w;
    total += w;
  }
  if (total <= 0.0) return false;
  m /= total;
  return true;
}
)";

const char* kSpatialVertexGlobals = R"(out vec3 orv_v_vertex;
out vec3 orv_v_normal;
out vec3 orv_v_tangent;
out vec3 orv_v_binormal;
out vec2 orv_v_uv;
out vec2 orv_v_uv2;
out vec4 orv_v_color;
vec3 VERTEX;
vec3 NORMAL;
vec3 TANGENT;
vec3 BINORMAL;
vec2 UV;
vec2 UV2;
vec4 COLOR;
vec4 CUSTOM0;
vec4 CUSTOM1;
vec4 CUSTOM2;
vec4 CUSTOM3;
int INSTANCE_ID;
vec4 INSTANCE_CUSTOM;
int VERTEX_ID;
vec4 POSITION;
float POINT_SIZE;
float ROUGHNESS;
mat4 MODEL_MATRIX;
mat3 MODEL_NORMAL_MATRIX;
mat4 MODELVIEW_MATRIX;
mat3 MODELVIEW_NORMAL_MATRIX;
mat4 PROJECTION_MATRIX;
uvec4 BONE_INDICES;
vec4 BONE_WEIGHTS;
// Normals move with the cofactor matrix: it needs no inverse, survives a
// zero scale and keeps mirrored transforms facing the right way.
mat3 orv_cofactor(mat3 m) {
  return mat3(cross(m[1], m[2]), cross(m[2], m[0]), cross(m[0], m[1]));
}
)";

const char* kSpatialFragmentGlobals = R"(in vec3 orv_v_vertex;
in vec3 orv_v_normal;
in vec3 orv_v_tangent;
in vec3 orv_v_binormal;
in vec2 orv_v_uv;
in vec2 orv_v_uv2;
in vec4 orv_v_color;
layout(location = 0) out vec4 orv_frag;
uniform int orv_light_count;
uniform vec4 orv_light_color[ORV_MAX_LIGHTS];
uniform vec4 orv_light_position[ORV_MAX_LIGHTS];
uniform vec4 orv_light_direction[ORV_MAX_LIGHTS];
uniform vec4 orv_light_params[ORV_MAX_LIGHTS];
uniform vec4 orv_light_area_right[ORV_MAX_LIGHTS];
uniform vec4 orv_light_area_up[ORV_MAX_LIGHTS];
uniform mat4 orv_shadow_matrix[ORV_MAX_LIGHTS];
uniform vec4 orv_shadow_params[ORV_MAX_LIGHTS];
uniform vec4 orv_shadow_texel[ORV_MAX_LIGHTS];
uniform sampler2DArrayShadow orv_shadow_maps;
uniform vec4 orv_light_projector[ORV_MAX_LIGHTS];
uniform sampler2DArray orv_projectors;
uniform samplerCube orv_reflection;
uniform vec4 orv_probe;           // intensity, box projection, on, mip levels
uniform vec4 orv_probe_position;  // world, w = blend distance
uniform vec3 orv_probe_min;
uniform vec3 orv_probe_max;
uniform vec3 orv_ambient;
uniform vec4 orv_fog_color;
uniform vec4 orv_fog_params;
uniform vec4 orv_fog_params2;
uniform vec4 orv_fog_sun;
uniform vec4 orv_fog_sun_color;
uniform vec4 orv_tonemap;
uniform bool orv_opaque_pass;
uniform bool orv_depth_prepass;
vec3 VERTEX;
vec3 VIEW;
vec3 NORMAL;
vec3 TANGENT;
vec3 BINORMAL;
vec2 UV;
vec2 UV2;
vec4 COLOR;
vec2 SCREEN_UV;
vec3 ALBEDO;
float ALPHA;
float ALPHA_SCISSOR_THRESHOLD;
float ALPHA_HASH_SCALE;
float ALPHA_ANTIALIASING_EDGE;
vec2 ALPHA_TEXTURE_COORDINATE;
vec3 EMISSION;
float METALLIC;
float SPECULAR;
float ROUGHNESS;
float RIM;
float RIM_TINT;
float CLEARCOAT;
float CLEARCOAT_ROUGHNESS;
float ANISOTROPY;
vec2 ANISOTROPY_FLOW;
float SSS_STRENGTH;
vec4 SSS_TRANSMITTANCE_COLOR;
float SSS_TRANSMITTANCE_DEPTH;
float SSS_TRANSMITTANCE_BOOST;
vec3 BACKLIGHT;
float AO;
float AO_LIGHT_AFFECT;
vec3 NORMAL_MAP;
float NORMAL_MAP_DEPTH;
vec3 BENT_NORMAL_MAP;
vec4 FOG;
vec4 RADIANCE;
vec4 IRRADIANCE;
float DEPTH;
vec3 LIGHT_VERTEX;
vec3 LIGHT;
vec3 LIGHT_COLOR;
bool LIGHT_IS_DIRECTIONAL;
float ATTENUATION;
float SPECULAR_AMOUNT;
vec3 DIFFUSE_LIGHT;
vec3 SPECULAR_LIGHT;
)";

// Lighting, fog, tone mapping and the output encoding, after the user's code
// (the light loop calls the user's light() when there is one).
const char* kSpatialFragmentShading = R"(
float orv_pow5(float x) { float x2 = x * x; return x2 * x2 * x; }

// Schlick-GGX specular lobe: GGX distribution, Smith-Schlick visibility and
// Schlick's Fresnel, scaled like the diffuse term (light energy 1 on a white
// surface facing the light reads 1).
vec3 orv_ggx(float NdotL, float NdotV, float NdotH, float LdotH, float roughness, vec3 f0) {
  float a = max(roughness * roughness, 0.002);
  float a2 = a * a;
  float d = NdotH * NdotH * (a2 - 1.0) + 1.0;
  float D = a2 / (3.14159265 * d * d);
  float k = a * 0.5;
  float vis = 1.0 / ((NdotL * (1.0 - k) + k) * (NdotV * (1.0 - k) + k));
  vec3 F = f0 + (1.0 - f0) * orv_pow5(1.0 - LdotH);
  return F * (D * vis * 0.25 * NdotL * 3.14159265);
}

void orv_light(vec3 L, vec3 color, float atten, float spec_amount, bool directional, vec3 N, vec3 V, vec3 f0,
               inout vec3 diffuse, inout vec3 specular) {
#ifdef ORV_USER_LIGHT
  LIGHT = L;
  LIGHT_COLOR = color;
  ATTENUATION = atten;
  SPECULAR_AMOUNT = spec_amount;
  LIGHT_IS_DIRECTIONAL = directional;
  DIFFUSE_LIGHT = diffuse;
  SPECULAR_LIGHT = specular;
  light();
  diffuse = DIFFUSE_LIGHT;
  specular = SPECULAR_LIGHT;
#else
  float NdotL_raw = dot(N, L);
  float NdotL = max(NdotL_raw, 0.0);
  float NdotV = max(dot(N, V), 1e-4);
  vec3 H = normalize(L + V);
  float LdotH = max(dot(L, H), 0.0);
  float NdotH = max(dot(N, H), 0.0);
  vec3 radiance = color * atten;
#ifdef ORV_DIFFUSE_LAMBERT
  float term = NdotL;
#else
  // Burley: retro-reflection grows with roughness at grazing angles.
  float fd90 = 0.5 + 2.0 * LdotH * LdotH * ROUGHNESS;
  float term = (1.0 + (fd90 - 1.0) * orv_pow5(1.0 - NdotL)) * (1.0 + (fd90 - 1.0) * orv_pow5(1.0 - NdotV)) * NdotL;
#endif
  diffuse += radiance * term;
  diffuse += BACKLIGHT * radiance * max(-NdotL_raw, 0.0);
  // Light scattered under the surface, cheaply: it wraps past the
  // terminator as far as the strength says (1: to the far pole), reaching
  // the side turned away from the light; the albedo tints it like the rest.
  if (SSS_STRENGTH > 0.0) {
    float s = min(SSS_STRENGTH, 1.0);
    float wrapped = max((NdotL_raw + s) / (1.0 + s), 0.0);
    diffuse += radiance * max(wrapped - NdotL, 0.0) * s;
  }
  // The rim carries its own colour (the light's at tint 0, the albedo's at
  // 1), so it stays out of the diffuse sum that the albedo multiplies later.
  if (RIM > 0.0) {
    float rim = pow(1.0 - NdotV, max((1.0 - ROUGHNESS) * 16.0, 1.0));
    specular += radiance * rim * RIM * mix(vec3(1.0), ALBEDO, RIM_TINT) * NdotL * (1.0 - METALLIC);
  }
#ifndef ORV_SPECULAR_DISABLED
  if (NdotL > 0.0) {
    specular += radiance * spec_amount * 2.0 * orv_ggx(NdotL, NdotV, NdotH, LdotH, ROUGHNESS, f0);
    if (CLEARCOAT > 0.0)
      specular += radiance * CLEARCOAT * 0.25 * orv_ggx(NdotL, NdotV, NdotH, LdotH, CLEARCOAT_ROUGHNESS, vec3(0.04));
  }
#endif
#endif
}

// The cube face (+x, -x, +y, -y, +z, -z) a direction from an omni light
// falls in, and that face's clip space (a 90 degree view with the face's up,
// as the backend draws its casters; near as the backend takes it).
int orv_cube_face(vec3 d) {
  vec3 a = abs(d);
  if (a.x >= a.y && a.x >= a.z) return d.x > 0.0 ? 0 : 1;
  if (a.y >= a.z) return d.y > 0.0 ? 2 : 3;
  return d.z > 0.0 ? 4 : 5;
}

vec4 orv_omni_face_clip(int face, vec3 d, float range) {
  const vec3 dirs[6] = vec3[](vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1));
  const vec3 ups[6] = vec3[](vec3(0, -1, 0), vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1), vec3(0, -1, 0), vec3(0, -1, 0));
  vec3 f = dirs[face];
  vec3 s = normalize(cross(f, ups[face]));
  vec3 u = cross(s, f);
  vec3 v = vec3(dot(s, d), dot(u, d), -dot(f, d));
  float n = max(0.01, range * 0.002);
  float fr = range;
  return vec4(v.x, v.y, (fr + n) / (n - fr) * v.z + 2.0 * fr * n / (n - fr), -v.z);
}

// How much of light i reaches LIGHT_VERTEX past what casts shadows: 1 for
// a light without a map and outside its map. L points to the light; `dist`
// is the distance to it (0 for a directional light).
float orv_shadow(int i, vec3 L, float dist) {
  vec4 sp = orv_shadow_params[i];
  if (sp.x < 0.0) return 1.0;
  vec4 st = orv_shadow_texel[i];
  float texel = st.x + st.y * dist;
  // The geometric normal: a normal map's detail would only move the acne.
  vec3 n = normalize(orv_v_normal) * (gl_FrontFacing ? 1.0 : -1.0);
  float cos_nl = clamp(dot(n, L), 0.0, 1.0);
  float sin_nl = sqrt(1.0 - cos_nl * cos_nl);
  vec3 p = LIGHT_VERTEX + n * (sp.w * texel * sin_nl) + L * (sp.z * texel);
  vec4 m = orv_shadow_matrix[i] * vec4(p, 1.0);
  float layer = sp.x;
  if (int(orv_light_position[i].w + 0.5) == 1) {
    // An omni light's cube: the face the point lies in, seen from the light.
    int face = orv_cube_face(m.xyz);
    layer += float(face);
    m = orv_omni_face_clip(face, m.xyz, orv_light_direction[i].w);
    m.xyz = m.xyz * 0.5 + 0.5 * m.w;
  }
  vec3 c = m.xyz / m.w;
  if (m.w <= 0.0 || any(lessThan(c, vec3(0.0))) || any(greaterThan(c, vec3(1.0)))) return 1.0;
  float lit = texture(orv_shadow_maps, vec4(c.xy, layer, c.z));
  // A light with a size widens the edge by how large it looks in its map:
  // its radius in texels across a directional light's map, or the angle it
  // spans from here in a positional light's.
  float size = orv_light_params[i].w;
  float spread = 0.0;
  if (size > 0.0)
    spread = dist > 0.0 ? size / dist / max(st.y, 1e-6) : size / max(st.x, 1e-6);
  float r = (st.z + min(spread, 32.0)) * st.w;
  if (r > 0.0 && int(orv_light_position[i].w + 0.5) == 3) {
    // An area light's edge is wide enough for a ring of taps to step over a
    // small caster: sixteen more, spread evenly over the disc.
    for (int k = 0; k < 16; ++k) {
      float a = float(k) * 2.39996;
      lit += texture(orv_shadow_maps, vec4(c.xy + vec2(cos(a), sin(a)) * r * sqrt((float(k) + 0.5) / 16.0), layer, c.z));
    }
    lit /= 17.0;
  } else if (r > 0.0) {
    // Eight more taps on a ring around the point soften the edge.
    for (int k = 0; k < 8; ++k) {
      float a = float(k) * 0.785398 + 0.392699;
      lit += texture(orv_shadow_maps, vec4(c.xy + vec2(cos(a), sin(a)) * r, layer, c.z));
    }
    lit /= 9.0;
  }
  return 1.0 - sp.y * (1.0 - lit);
}

// What the probe's cube shows along the reflected view (where the ray
// leaves the probe's box, with box projection), rougher surfaces reading
// blurrier levels; it fades in from the box's faces over the blend distance.
vec3 orv_probe_light(vec3 n, vec3 ambient) {
  vec3 wn = normalize(mat3(orv_inv_view) * n);
  vec3 wp = (orv_inv_view * vec4(VERTEX, 1.0)).xyz;
  vec3 wv = normalize(orv_inv_view[3].xyz - wp);
  vec3 r = reflect(-wv, wn);
  if (orv_probe.y > 0.5) {
    vec3 safe = vec3(abs(r.x) < 1e-5 ? 1e-5 : r.x, abs(r.y) < 1e-5 ? 1e-5 : r.y, abs(r.z) < 1e-5 ? 1e-5 : r.z);
    vec3 far = max((orv_probe_max - wp) / safe, (orv_probe_min - wp) / safe);
    r = wp + r * min(min(far.x, far.y), far.z) - orv_probe_position.xyz;
  }
  vec3 seen = textureLod(orv_reflection, r, ROUGHNESS * orv_probe.w).rgb * orv_probe.x;
  vec3 inside = min(wp - orv_probe_min, orv_probe_max - wp);
  float w = clamp(min(min(inside.x, inside.y), inside.z) / max(orv_probe_position.w, 1e-4), 0.0, 1.0);
  return mix(ambient, seen, w);
}

vec3 orv_apply_fog(vec3 color) {
  if (orv_fog_color.a > 0.5) {
    float dist = length(VERTEX);
    float amount;
    if (orv_fog_params.y < 0.5) {
      amount = 1.0 - exp(-orv_fog_params.x * dist);
      if (orv_fog_params2.z > 0.0) {
        float y = (orv_inv_view * vec4(VERTEX, 1.0)).y;
        amount = max(amount, clamp((orv_fog_params2.y - y) * orv_fog_params2.z, 0.0, 1.0));
      }
    } else {
      float span = max(orv_fog_params.w - orv_fog_params.z, 1e-4);
      amount = pow(clamp((dist - orv_fog_params.z) / span, 0.0, 1.0), orv_fog_params2.x);
    }
    // Looking toward the sun, the fog glows with its light.
    vec3 fog = orv_fog_color.rgb;
    if (orv_fog_sun_color.a > 0.5 && orv_fog_sun.w > 0.0)
      fog += orv_fog_sun_color.rgb * orv_fog_sun.w * pow(max(dot(normalize(VERTEX), orv_fog_sun.xyz), 0.0), 8.0);
    color = mix(color, fog, clamp(amount, 0.0, 1.0));
  }
  return color;
}

float orv_hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
)";

// Display curves over linear light, shared by the surface shaders (drawing
// straight to a display target) and the HDR resolve. The AgX curve works in
// log2 space between -12.47 and +4.03 stops, through its own primaries; its
// polynomial gives display values, brought back to linear by a 2.2 power so
// that one encoding to sRGB follows every curve alike.
const char* kToneMapGlsl = R"(
vec3 orv_agx(vec3 c) {
  const mat3 inset = mat3(0.842479062253094, 0.0423282422610123, 0.0423756549057051,
                          0.0784335999999992, 0.878468636469772, 0.0784336,
                          0.0792237451477643, 0.0791661274605434, 0.879142973793104);
  const mat3 outset = mat3(1.19687900512017, -0.0528968517574562, -0.0529716355144438,
                           -0.0980208811401368, 1.15190312990417, -0.0980434501171241,
                           -0.0990297440797205, -0.0989611768448433, 1.15107367264116);
  const float min_ev = -12.47393, max_ev = 4.026069;
  vec3 l = clamp(log2(max(inset * c, vec3(1e-10))), min_ev, max_ev);
  l = (l - min_ev) / (max_ev - min_ev);
  vec3 l2 = l * l;
  vec3 l4 = l2 * l2;
  vec3 d = 15.5 * l4 * l2 - 40.14 * l4 * l + 31.96 * l4 - 6.868 * l2 * l + 0.4298 * l2 + 0.1191 * l - 0.00232;
  return pow(max(outset * d, vec3(0.0)), vec3(2.2));
}

// mode: 0 linear, 1 Reinhard, 2 filmic, 3 ACES, 4 AgX; `white` is the linear
// value that reaches full white (Reinhard, filmic).
vec3 orv_tonemap_curve(vec3 c, int mode, float white) {
  c = max(c, vec3(0.0));
  white = max(white, 1e-3);
  if (mode == 1) {
    c = c * (1.0 + c / (white * white)) / (1.0 + c);
  } else if (mode == 2) {
    const float A = 0.15, B = 0.50, C = 0.10, D = 0.20, Ef = 0.02, F = 0.30;
    vec3 x = c * 2.0;
    vec3 curve = ((x * (A * x + C * B) + D * Ef) / (x * (A * x + B) + D * F)) - Ef / F;
    float w = white * 2.0;
    float wc = ((w * (A * w + C * B) + D * Ef) / (w * (A * w + B) + D * F)) - Ef / F;
    c = curve / wc;
  } else if (mode == 3) {
    c = (c * (2.51 * c + 0.03)) / (c * (2.43 * c + 0.59) + 0.14);
  } else if (mode == 4) {
    c = orv_agx(c);
  }
  return clamp(c, 0.0, 1.0);
}

vec3 orv_linear_to_srgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}
)";

// orv_tonemap: mode, exposure, white, and 1 when the target is HDR: then the
// shader writes linear light and the view's resolve maps it.
const char* kOutputGlsl = R"(
vec3 orv_output(vec3 c) {
  if (orv_tonemap.w > 0.5) return c;
  return orv_linear_to_srgb(orv_tonemap_curve(c * orv_tonemap.y, int(orv_tonemap.x + 0.5), orv_tonemap.z));
}
)";

// ---- Spatial ---------------------------------------------------------------

void Translation::build_spatial(TranslatedShader& t) {
  const auto vertex_fns = reachable({"vertex"});
  const auto fragment_fns = reachable({"fragment", "light"});
  const bool has_vertex = function_names_.count("vertex") > 0;
  const bool has_fragment = function_names_.count("fragment") > 0;
  t.has_light_function = function_names_.count("light") > 0;
  const auto fragment_only = reachable({"fragment"});
  t.writes_alpha = mentions(fragment_fns, "ALPHA");
  t.alpha_scissor = mentions(fragment_only, "ALPHA_SCISSOR_THRESHOLD");
  t.alpha_hash = mentions(fragment_only, "ALPHA_HASH_SCALE");
  t.writes_depth = mentions(fragment_only, "DEPTH");
  const bool writes_position = mentions(vertex_fns, "POSITION");
  const bool normal_map = mentions(fragment_only, "NORMAL_MAP");
  const bool user_fog = mentions(fragment_only, "FOG");
  t.unshaded = shader_.has_render_mode("unshaded");
  t.holdout = shader_.has_render_mode("holdout");
  const bool world_coords = shader_.has_render_mode("world_vertex_coords");
  const bool skip_transform = shader_.has_render_mode("skip_vertex_transform");

  std::string defines = "#define ORV_MAX_LIGHTS " + std::to_string(kMaxLightsPerDraw) + "\n";
  if (t.has_light_function) defines += "#define ORV_USER_LIGHT\n";
  if (shader_.has_render_mode("diffuse_lambert") || shader_.has_render_mode("diffuse_lambert_wrap") ||
      shader_.has_render_mode("diffuse_toon"))
    defines += "#define ORV_DIFFUSE_LAMBERT\n";
  if (shader_.has_render_mode("specular_disabled")) defines += "#define ORV_SPECULAR_DISABLED\n";

  const bool caster = pass_ == ShaderPass::ShadowCaster;
  plan_material_block();
  Substitutions vs = common_substitutions();
  vs["IN_SHADOW_PASS"] = caster ? "true" : "false";
  vs = without_user_names(vs);
  Substitutions fs = common_substitutions();
  fs["IN_SHADOW_PASS"] = caster ? "true" : "false";
  fs["PROJECTION_MATRIX"] = "orv_projection";
  fs["MODEL_MATRIX"] = "orv_model";
  fs["MODEL_NORMAL_MATRIX"] = "orv_model_normal";
  fs["FRAGCOORD"] = "gl_FragCoord";
  fs["POINT_COORD"] = "gl_PointCoord";
  fs["FRONT_FACING"] = "gl_FrontFacing";
  fs = without_user_names(fs);

  // Vertex stage.
  Out v;
  v.wrapper("#version 330 core\n#line " + std::to_string(TranslatedShader::kWrapperLine) + "\n" + defines);
  v.wrapper(kVertexInputs);
  v.wrapper(kCommonUniforms);
  v.wrapper(skinning_glsl());
  v.wrapper(constants_block(user_names_));
  v.wrapper(kSpatialVertexGlobals);
  emit_user(v, true, vertex_fns, vs);
  std::string vm = "#line " + std::to_string(TranslatedShader::kWrapperLine + 10000000) + "\nvoid main() {\n";
  vm += "  mat4 orv_instance = transpose(mat4(orv_i_row0, orv_i_row1, orv_i_row2, vec4(0.0, 0.0, 0.0, 1.0)));\n";
  vm += "  MODEL_MATRIX = orv_model * orv_instance;\n";
  vm += "  MODEL_NORMAL_MATRIX = orv_cofactor(mat3(MODEL_MATRIX));\n";
  vm += "  PROJECTION_MATRIX = orv_projection;\n";
  vm += "  MODELVIEW_MATRIX = orv_view * MODEL_MATRIX;\n";
  vm += "  MODELVIEW_NORMAL_MATRIX = mat3(orv_view) * MODEL_NORMAL_MATRIX;\n";
  vm += "  VERTEX = orv_a_position;\n  NORMAL = orv_a_normal;\n  TANGENT = orv_a_tangent.xyz;\n";
  vm += "  BINORMAL = cross(orv_a_normal, orv_a_tangent.xyz) * orv_a_tangent.w;\n";
  vm += "  UV = orv_a_uv;\n  UV2 = orv_a_uv2;\n  COLOR = orv_a_color * orv_i_color;\n";
  vm += "  CUSTOM0 = orv_a_custom0;\n  CUSTOM1 = orv_a_custom1;\n  CUSTOM2 = orv_a_custom2;\n  CUSTOM3 = orv_a_custom3;\n";
  vm += "  INSTANCE_ID = gl_InstanceID;\n  INSTANCE_CUSTOM = orv_i_custom;\n  VERTEX_ID = gl_VertexID;\n";
  vm += "  POSITION = vec4(0.0);\n  POINT_SIZE = 1.0;\n  ROUGHNESS = 1.0;\n  BONE_INDICES = uvec4(0u);\n  BONE_WEIGHTS = vec4(0.0);\n";
  // Skinned before the user's vertex code, which sees the posed vertex.
  vm += "  if (orv_bone_count > 0) {\n    BONE_INDICES = orv_a_skin >> 16u;\n    BONE_WEIGHTS = vec4(orv_a_skin & 0xFFFFu) / 65535.0;\n";
  vm += "    mat4 orv_s;\n    if (orv_skin_matrix(orv_a_skin, orv_s)) {\n      VERTEX = (orv_s * vec4(VERTEX, 1.0)).xyz;\n";
  vm += "      vec3 orv_n = mat3(orv_s) * NORMAL;\n      if (dot(orv_n, orv_n) > 0.0) NORMAL = normalize(orv_n);\n";
  vm += "      TANGENT = mat3(orv_s) * TANGENT;\n      BINORMAL = mat3(orv_s) * BINORMAL;\n    }\n  }\n";
  if (world_coords) {
    vm += "  VERTEX = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;\n  NORMAL = MODEL_NORMAL_MATRIX * NORMAL;\n";
    vm += "  TANGENT = mat3(MODEL_MATRIX) * TANGENT;\n  BINORMAL = mat3(MODEL_MATRIX) * BINORMAL;\n";
  }
  if (has_vertex) vm += "  vertex();\n";
  if (!skip_transform) {
    if (world_coords) {
      vm += "  VERTEX = (orv_view * vec4(VERTEX, 1.0)).xyz;\n  NORMAL = mat3(orv_view) * NORMAL;\n";
      vm += "  TANGENT = mat3(orv_view) * TANGENT;\n  BINORMAL = mat3(orv_view) * BINORMAL;\n";
    } else {
      vm += "  VERTEX = (MODELVIEW_MATRIX * vec4(VERTEX, 1.0)).xyz;\n  NORMAL = MODELVIEW_NORMAL_MATRIX * NORMAL;\n";
      vm += "  TANGENT = mat3(MODELVIEW_MATRIX) * TANGENT;\n  BINORMAL = mat3(MODELVIEW_MATRIX) * BINORMAL;\n";
    }
  }
  vm += "  orv_v_vertex = VERTEX;\n  orv_v_normal = NORMAL;\n  orv_v_tangent = TANGENT;\n  orv_v_binormal = BINORMAL;\n";
  vm += "  orv_v_uv = UV;\n  orv_v_uv2 = UV2;\n  orv_v_color = COLOR;\n";
  for (const Item& it : items_)
    if (it.kind == Item::Varying) vm += "  orv_vary_" + glsl_name(it.name) + " = " + glsl_name(it.name) + ";\n";
  vm += writes_position ? "  gl_Position = POSITION;\n" : "  gl_Position = PROJECTION_MATRIX * vec4(VERTEX, 1.0);\n";
  vm += "}\n";
  v.wrapper(vm);
  t.vertex = std::move(v.text);

  // Fragment stage.
  Out f;
  f.wrapper("#version 330 core\n#line " + std::to_string(TranslatedShader::kWrapperLine) + "\n" + defines);
  f.wrapper(kCommonUniforms);
  f.wrapper(constants_block(user_names_));
  f.wrapper(kSpatialFragmentGlobals);
  emit_user(f, false, fragment_fns, fs);
  f.wrapper("#line " + std::to_string(TranslatedShader::kWrapperLine + 20000000) + "\n");
  f.wrapper(kSpatialFragmentShading);
  f.wrapper(kToneMapGlsl);
  f.wrapper(kOutputGlsl);
  std::string fm = "void main() {\n";
  fm += "  VERTEX = orv_v_vertex;\n";
  fm += "  VIEW = orv_orthogonal ? vec3(0.0, 0.0, 1.0) : normalize(-orv_v_vertex);\n";
  fm += "  float orv_side = gl_FrontFacing ? 1.0 : -1.0;\n";
  fm += "  NORMAL = normalize(orv_v_normal) * orv_side;\n";
  fm += "  TANGENT = orv_v_tangent;\n  BINORMAL = orv_v_binormal;\n";
  fm += "  UV = orv_v_uv;\n  UV2 = orv_v_uv2;\n  COLOR = orv_v_color;\n";
  fm += "  SCREEN_UV = gl_FragCoord.xy / orv_viewport.xy;\n";
  fm += "  ALBEDO = vec3(1.0);\n  ALPHA = 1.0;\n  ALPHA_SCISSOR_THRESHOLD = 0.5;\n  ALPHA_HASH_SCALE = 1.0;\n";
  fm += "  ALPHA_ANTIALIASING_EDGE = 0.0;\n  ALPHA_TEXTURE_COORDINATE = vec2(0.0);\n";
  fm += "  EMISSION = vec3(0.0);\n  METALLIC = 0.0;\n  SPECULAR = 0.5;\n  ROUGHNESS = 1.0;\n";
  fm += "  RIM = 0.0;\n  RIM_TINT = 0.5;\n  CLEARCOAT = 0.0;\n  CLEARCOAT_ROUGHNESS = 0.5;\n";
  fm += "  ANISOTROPY = 0.0;\n  ANISOTROPY_FLOW = vec2(1.0, 0.0);\n  SSS_STRENGTH = 0.0;\n";
  fm += "  SSS_TRANSMITTANCE_COLOR = vec4(0.0);\n  SSS_TRANSMITTANCE_DEPTH = 0.1;\n  SSS_TRANSMITTANCE_BOOST = 0.0;\n";
  fm += "  BACKLIGHT = vec3(0.0);\n  AO = 1.0;\n  AO_LIGHT_AFFECT = 0.0;\n";
  fm += "  NORMAL_MAP = vec3(0.5, 0.5, 1.0);\n  NORMAL_MAP_DEPTH = 1.0;\n  BENT_NORMAL_MAP = vec3(0.5, 0.5, 1.0);\n";
  fm += "  FOG = vec4(0.0);\n  RADIANCE = vec4(0.0);\n  IRRADIANCE = vec4(0.0);\n";
  fm += "  DEPTH = gl_FragCoord.z;\n  LIGHT_VERTEX = orv_v_vertex;\n";
  fm += "  DIFFUSE_LIGHT = vec3(0.0);\n  SPECULAR_LIGHT = vec3(0.0);\n";
  for (const Item& it : items_)
    if (it.kind == Item::Varying) fm += "  " + glsl_name(it.name) + " = orv_vary_" + glsl_name(it.name) + ";\n";
  // A caster runs the fragment code only when it can remove fragments.
  const bool prepass_alpha = t.writes_alpha && shader_.has_render_mode("depth_prepass_alpha");
  const bool cuts = mentions(fragment_only, "discard") || t.alpha_scissor || t.alpha_hash || t.writes_depth ||
                    prepass_alpha;
  // What reaches gl_Position: anything the vertex code does with the
  // position or the matrices that carry it (a read counts: telling it from
  // a write is not worth the risk), and a transform the wrapper skips.
  bool moves = skip_transform;
  if (has_vertex)
    for (const char* word : {"VERTEX", "POSITION", "MODEL_MATRIX", "MODELVIEW_MATRIX", "PROJECTION_MATRIX"})
      moves = moves || mentions(vertex_fns, word);
  t.shapes_shadow = cuts || moves;
  if (has_fragment && (!caster || cuts)) fm += "  fragment();\n";
  if (t.writes_alpha) fm += "  if (orv_depth_prepass && ALPHA < 0.99) discard;\n";
  if (t.alpha_scissor) fm += "  if (ALPHA < ALPHA_SCISSOR_THRESHOLD) discard;\n  ALPHA = 1.0;\n";
  // The scale is the side of the hash's cells in pixels: larger, coarser dither.
  else if (t.alpha_hash)
    fm += "  if (ALPHA < orv_hash(floor(gl_FragCoord.xy / max(ALPHA_HASH_SCALE, 1.0)))) discard;\n  ALPHA = 1.0;\n";
  if (caster) {
    // Only the cut-out shapes a shadow: what the depth pre-pass draws of a
    // transparent surface, or what a scissor or hash keeps.
    if (prepass_alpha && !t.alpha_scissor && !t.alpha_hash) fm += "  if (ALPHA < 0.99) discard;\n";
    fm += "  orv_frag = vec4(0.0);\n";
    if (t.writes_depth) fm += "  gl_FragDepth = DEPTH;\n";
    fm += "}\n";
    f.wrapper(fm);
    t.fragment = std::move(f.text);
    return;
  }
  if (normal_map) {
    fm += "  vec3 orv_nm = NORMAL_MAP * 2.0 - 1.0;\n  orv_nm.xy *= NORMAL_MAP_DEPTH;\n";
    fm += "  orv_nm.z = sqrt(max(1.0 - dot(orv_nm.xy, orv_nm.xy), 0.0));\n";
    fm += "  NORMAL = normalize(TANGENT * orv_side * orv_nm.x + BINORMAL * orv_side * orv_nm.y + NORMAL * orv_nm.z);\n";
  }
  if (t.unshaded) {
    fm += "  vec3 orv_color = ALBEDO;\n";
  } else {
    fm += "  vec3 orv_n = normalize(NORMAL);\n";
    fm += "  vec3 orv_f0 = mix(vec3(0.16 * SPECULAR * SPECULAR), ALBEDO, METALLIC);\n";
    fm += "  vec3 orv_diffuse = DIFFUSE_LIGHT;\n  vec3 orv_specular = SPECULAR_LIGHT;\n";
    fm += "  float orv_shadowed = 0.0;\n";
    fm += "  for (int i = 0; i < orv_light_count; ++i) {\n";
    fm += "    vec4 pos = orv_light_position[i];\n    vec4 dir = orv_light_direction[i];\n";
    fm += "    vec4 par = orv_light_params[i];\n    int kind = int(pos.w + 0.5);\n";
    fm += "    vec3 L;\n    float atten = 1.0;\n    float dist = 0.0;\n";
    fm += "    if (kind == 0) {\n      L = -dir.xyz;\n    } else {\n";
    // An area light shines from the point of its rectangle nearest the surface.
    fm += "      vec3 from = pos.xyz;\n      if (kind == 3) {\n"
          "        vec3 ar = orv_light_area_right[i].xyz, au = orv_light_area_up[i].xyz;\n"
          "        vec3 off = LIGHT_VERTEX - pos.xyz;\n"
          "        from += ar * clamp(dot(off, ar) / max(dot(ar, ar), 1e-8), -1.0, 1.0) +\n"
          "                au * clamp(dot(off, au) / max(dot(au, au), 1e-8), -1.0, 1.0);\n      }\n";
    fm += "      vec3 d = from - LIGHT_VERTEX;\n      dist = length(d);\n      L = d / max(dist, 1e-4);\n";
    fm += "      atten = pow(max(1.0 - dist / max(dir.w, 1e-4), 0.0), par.x);\n";
    fm += "      float c = dot(-L, dir.xyz);\n";
    fm += "      if (kind == 2) {\n";
    fm += "        float rim = (1.0 - c) / max(1.0 - par.y, 1e-4);\n";
    fm += "        atten *= c > par.y ? max(1.0 - pow(rim, par.z), 0.0) : 0.0;\n";
    fm += "      } else if (kind == 3) {\n        atten *= max(c, 0.0);\n      }\n    }\n";
    if (!shader_.has_render_mode("shadows_disabled"))
      fm += "    if (atten > 0.0) {\n      float orv_lit = orv_shadow(i, L, dist);\n      atten *= orv_lit;\n"
            "      orv_shadowed = max(orv_shadowed, 1.0 - orv_lit);\n    }\n";
    // A spot's picture, or the panorama around an omni light, colours its
    // light where it falls.
    fm += "    vec3 orv_lc = orv_light_color[i].rgb;\n";
    fm += "    if (orv_light_projector[i].x >= 0.0 && atten > 0.0) {\n"
          "      vec2 puv;\n"
          "      if (kind == 1) {\n"
          "        vec3 f = dir.xyz, u = orv_light_area_up[i].xyz;\n"
          "        vec3 d = -L;\n"
          "        vec3 ld = vec3(dot(d, cross(f, u)), dot(d, u), -dot(d, f));\n"
          "        puv = vec2(atan(ld.x, -ld.z) / 6.28318530718 + 0.5, 1.0 - acos(clamp(ld.y, -1.0, 1.0)) / 3.14159265359);\n"
          // Its left and right edges meet behind the light: no frame there.
          "        float half_texel = 0.5 / float(textureSize(orv_projectors, 0).x);\n"
          "        puv.x = clamp(puv.x, half_texel, 1.0 - half_texel);\n"
          "      } else {\n"
          "        vec4 pm = orv_shadow_matrix[i] * vec4(LIGHT_VERTEX, 1.0);\n"
          "        puv = pm.xy / pm.w;\n"
          "      }\n"
          "      orv_lc *= texture(orv_projectors, vec3(puv.x, 1.0 - puv.y, orv_light_projector[i].x)).rgb;\n    }\n";
    fm += "    orv_light(L, orv_lc, atten, orv_light_color[i].a, kind == 0, orv_n, VIEW, orv_f0, "
          "orv_diffuse, orv_specular);\n";
    fm += "  }\n";
    fm += "  orv_diffuse *= mix(1.0, AO, AO_LIGHT_AFFECT);\n";
    fm += shader_.has_render_mode("ambient_light_disabled") ? "  vec3 orv_ambient_light = vec3(0.0);\n"
                                                            : "  vec3 orv_ambient_light = orv_ambient * AO;\n";
    fm += "  float orv_nv = max(dot(orv_n, VIEW), 1e-4);\n";
    if (!shader_.has_render_mode("specular_disabled")) {
      fm += "  vec3 orv_env = orv_probe.z > 0.5 ? orv_probe_light(orv_n, orv_ambient_light) : orv_ambient_light;\n";
      fm += "  orv_specular += orv_env * (orv_f0 + (max(vec3(1.0 - ROUGHNESS), orv_f0) - orv_f0) * "
            "orv_pow5(1.0 - orv_nv));\n";
    }
    fm += "  vec3 orv_color = ALBEDO * (1.0 - METALLIC) * (orv_diffuse + orv_ambient_light) + orv_specular + EMISSION;\n";
    // Only the shadow shows: over the room, a surface that catches shadows.
    if (shader_.has_render_mode("shadow_to_opacity")) fm += "  ALPHA = min(ALPHA, orv_shadowed);\n";
  }
  if (!shader_.has_render_mode("fog_disabled")) {
    fm += "  orv_color = orv_apply_fog(orv_color);\n";
    if (user_fog) fm += "  orv_color = mix(orv_color, FOG.rgb, FOG.a);\n";
  }
  fm += "  orv_color = orv_output(orv_color);\n";
  // A holdout leaves the view's transparent background where it covers.
  if (t.holdout) fm += "  orv_frag = vec4(0.0);\n";
  else fm += "  orv_frag = vec4(orv_color, orv_opaque_pass ? 1.0 : ALPHA);\n";
  if (t.writes_depth) fm += "  gl_FragDepth = DEPTH;\n";
  fm += "}\n";
  f.wrapper(fm);
  t.fragment = std::move(f.text);
}

// ---- Sky ---------------------------------------------------------------------

const char* kFullscreenVertex = R"(out vec2 orv_ndc;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
  orv_ndc = p;
  gl_Position = vec4(p, 1.0, 1.0);
}
)";

void Translation::build_sky(TranslatedShader& t) {
  const auto fns = reachable({"sky"});
  Substitutions s = common_substitutions();
  s["POSITION"] = "orv_inv_view[3].xyz";
  s["PROJECTION_MATRIX"] = "orv_projection";
  s["FRAGCOORD"] = "gl_FragCoord";
  s["AT_CUBEMAP_PASS"] = "false";
  s["AT_HALF_RES_PASS"] = "false";
  s["AT_QUARTER_RES_PASS"] = "false";
  s["RADIANCE"] = "orv_radiance";
  for (int i = 0; i < kSkyLights; ++i) {
    const std::string n = "LIGHT" + std::to_string(i) + "_";
    const std::string at = "[" + std::to_string(i) + "]";
    s[n + "DIRECTION"] = "orv_sky_light_direction" + at + ".xyz";
    s[n + "SIZE"] = "orv_sky_light_direction" + at + ".w";
    s[n + "COLOR"] = "orv_sky_light_color" + at + ".rgb";
    s[n + "ENERGY"] = "orv_sky_light_color" + at + ".a";
    s[n + "ENABLED"] = "(orv_sky_light_color" + at + ".a > 0.0)";
  }
  s = without_user_names(s);

  const std::string head = "#version 330 core\n#line " + std::to_string(TranslatedShader::kWrapperLine) + "\n";
  t.vertex = head + kFullscreenVertex;

  Out f;
  f.wrapper(head);
  f.wrapper(kCommonUniforms);
  f.wrapper(constants_block(user_names_));
  f.wrapper("in vec2 orv_ndc;\nlayout(location = 0) out vec4 orv_frag;\n"
            "uniform vec4 orv_sky_light_direction[" + std::to_string(kSkyLights) + "];\n"
            "uniform vec4 orv_sky_light_color[" + std::to_string(kSkyLights) + "];\n"
            "uniform mat3 orv_sky_rotation;\nuniform float orv_background_energy;\nuniform vec4 orv_tonemap;\n"
            "uniform vec4 orv_fog_color;\nuniform vec4 orv_fog_params2;\n"
            "uniform samplerCube orv_radiance;\n"
            "vec3 COLOR;\nfloat ALPHA;\nvec3 EYEDIR;\nvec2 SKY_COORDS;\nvec2 SCREEN_UV;\nvec4 HALF_RES_COLOR;\n"
            "vec4 QUARTER_RES_COLOR;\nvec4 FOG;\n");
  emit_user(f, false, fns, s);
  // The sky needs only the tone mapping and encoding helpers; the light
  // loop's globals do not exist here.
  f.wrapper("#line " + std::to_string(TranslatedShader::kWrapperLine + 20000000) + "\n" + kToneMapGlsl + kOutputGlsl);
  std::string m = "void main() {\n";
  m += "  vec4 p = orv_inv_projection * vec4(orv_ndc, 1.0, 1.0);\n";
  m += "  vec3 dir = orv_orthogonal ? vec3(0.0, 0.0, -1.0) : normalize(p.xyz / p.w);\n";
  m += "  EYEDIR = normalize(orv_sky_rotation * (mat3(orv_inv_view) * dir));\n";
  m += "  SKY_COORDS = vec2(atan(EYEDIR.x, -EYEDIR.z) / 6.28318530718 + 0.5, acos(clamp(EYEDIR.y, -1.0, 1.0)) / "
       "3.14159265359);\n";
  m += "  SCREEN_UV = orv_ndc * 0.5 + 0.5;\n  COLOR = vec3(0.0);\n  ALPHA = 1.0;\n";
  m += "  HALF_RES_COLOR = vec4(0.0);\n  QUARTER_RES_COLOR = vec4(0.0);\n  FOG = vec4(0.0);\n";
  if (function_names_.count("sky")) m += "  sky();\n";
  // Fog lies over the sky as far as its sky affect says.
  m += "  vec3 orv_sky = COLOR * orv_background_energy;\n";
  m += "  if (orv_fog_color.a > 0.5) orv_sky = mix(orv_sky, orv_fog_color.rgb, clamp(orv_fog_params2.w, 0.0, 1.0));\n";
  m += "  vec3 c = orv_output(orv_sky);\n";
  m += "  orv_frag = vec4(c, 1.0);\n}\n";
  f.wrapper(m);
  t.fragment = std::move(f.text);
  t.unshaded = true;
}

// ---- Fog ---------------------------------------------------------------------

// A fog volume is drawn as the inside of its box, once per pixel it covers:
// the pixel's view ray is marched through the volume from where it enters
// (or the eye) to where it leaves or meets the scene's depth, running fog()
// at each step. The light the fog adds goes out premultiplied, and alpha is
// how much of what lies behind the fog it hides.
const char* kFogVertex = R"(uniform vec3 orv_fog_size;
out vec3 orv_v_world;
// The box's twelve triangles, counter-clockwise seen from outside, over its
// corners (bit 0: +x, bit 1: +y, bit 2: +z).
const int orv_box[36] = int[](0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4,
                              2, 6, 7, 2, 7, 3, 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6);
void main() {
  int c = orv_box[gl_VertexID];
  vec3 p = (vec3(float(c & 1), float((c >> 1) & 1), float((c >> 2) & 1)) - 0.5) * orv_fog_size;
  vec4 w = orv_model * vec4(p, 1.0);
  orv_v_world = w.xyz;
  gl_Position = orv_projection * orv_view * w;
}
)";

const char* kFogFragmentGlobals = R"(in vec3 orv_v_world;
layout(location = 0) out vec4 orv_frag;
uniform vec3 orv_fog_size;
uniform int orv_fog_shape;  // 0 box, 1 ellipsoid
uniform mat4 orv_fog_inv_model;
uniform sampler2D orv_scene_depth;
// What the opaque pass left, read on a display target (which cannot blend
// in linear light).
uniform sampler2D orv_scene_color;
// The light that reaches the fog from everywhere: ambient and directional.
uniform vec3 orv_fog_light;
// Omni, spot and area lights, world space, as the surfaces' light loop
// takes them (an area light from its centre); no shadows.
uniform int orv_fog_light_count;
uniform vec4 orv_fog_light_color[ORV_FOG_LIGHTS];
uniform vec4 orv_fog_light_position[ORV_FOG_LIGHTS];   // w = kind
uniform vec4 orv_fog_light_direction[ORV_FOG_LIGHTS];  // w = range
uniform vec4 orv_fog_light_params[ORV_FOG_LIGHTS];     // falloff, cos of the cone, cone falloff
vec3 orv_fog_light_at(vec3 p) {
  vec3 sum = orv_fog_light;
  for (int i = 0; i < orv_fog_light_count; ++i) {
    vec4 pos = orv_fog_light_position[i], dir = orv_fog_light_direction[i], par = orv_fog_light_params[i];
    vec3 L;
    sum += orv_fog_light_color[i].rgb * orv_local_light(pos, dir, par, p, L);
  }
  return sum;
}
uniform vec4 orv_tonemap;
vec3 WORLD_POSITION;
vec3 OBJECT_POSITION;
vec3 UVW;
vec3 SIZE;
float SDF;
float DENSITY;
vec3 ALBEDO;
vec3 EMISSION;
)";

// Steps along each ray through a volume.
constexpr int kFogSteps = 32;

void Translation::build_fog(TranslatedShader& t) {
  const auto fns = reachable({"fog"});
  Substitutions s = common_substitutions();
  s["PROJECTION_MATRIX"] = "orv_projection";
  s["MODEL_MATRIX"] = "orv_model";
  s = without_user_names(s);
  const std::string head = "#version 330 core\n#line " + std::to_string(TranslatedShader::kWrapperLine) + "\n";
  Out v;
  v.wrapper(head);
  v.wrapper(kCommonUniforms);
  v.wrapper(kFogVertex);
  t.vertex = std::move(v.text);

  Out f;
  f.wrapper(head);
  f.wrapper(kCommonUniforms);
  f.wrapper(constants_block(user_names_));
  f.wrapper("#define ORV_FOG_LIGHTS " + std::to_string(kMaxLightsPerDraw) + "\n");
  f.wrapper(std::string(kLocalLightGlsl) + kFogFragmentGlobals);
  emit_user(f, false, fns, s);
  f.wrapper("#line " + std::to_string(TranslatedShader::kWrapperLine + 20000000) + "\n" + kToneMapGlsl + kOutputGlsl);
  std::string m = "void main() {\n";
  m += "  vec3 cam = orv_inv_view[3].xyz;\n  vec3 fwd = normalize(-orv_inv_view[2].xyz);\n";
  // An orthogonal view's rays run parallel, from the camera's plane.
  m += "  vec3 dir = orv_orthogonal ? fwd : normalize(orv_v_world - cam);\n";
  m += "  vec3 origin = orv_orthogonal ? orv_v_world - fwd * dot(orv_v_world - cam, fwd) : cam;\n";
  // In the volume's space; t stays in world metres along the ray.
  m += "  vec3 lo = (orv_fog_inv_model * vec4(origin, 1.0)).xyz;\n";
  m += "  vec3 ld = (orv_fog_inv_model * vec4(dir, 0.0)).xyz;\n";
  m += "  vec3 h = orv_fog_size * 0.5;\n";
  m += "  vec3 safe = vec3(abs(ld.x) < 1e-6 ? 1e-6 : ld.x, abs(ld.y) < 1e-6 ? 1e-6 : ld.y, abs(ld.z) < 1e-6 ? 1e-6 : ld.z);\n";
  m += "  vec3 ta = (-h - lo) / safe, tb = (h - lo) / safe;\n";
  m += "  vec3 tlo = min(ta, tb), thi = max(ta, tb);\n";
  m += "  float t0 = max(max(tlo.x, tlo.y), max(tlo.z, 0.0));\n";
  m += "  float t1 = min(min(thi.x, thi.y), thi.z);\n";
  // The scene's depth here, as metres along the ray.
  m += "  float z = texelFetch(orv_scene_depth, ivec2(gl_FragCoord.xy), 0).r * 2.0 - 1.0;\n";
  m += "  float vz = orv_orthogonal ? (z - orv_projection[3][2]) / orv_projection[2][2]\n"
       "                          : -orv_projection[3][2] / (z + orv_projection[2][2]);\n";
  m += "  t1 = min(t1, -vz / max(dot(dir, fwd), 1e-4));\n";
  m += "  if (t1 <= t0) discard;\n";
  m += "  OBJECT_POSITION = orv_model[3].xyz;\n  SIZE = orv_fog_size;\n";
  m += "  float dt = (t1 - t0) / " + std::to_string(kFogSteps) + ".0;\n";
  m += "  float trans = 1.0;\n  vec3 added = vec3(0.0);\n";
  m += "  for (int k = 0; k < " + std::to_string(kFogSteps) + "; ++k) {\n";
  m += "    float at = t0 + (float(k) + 0.5) * dt;\n    vec3 lp = lo + ld * at;\n";
  m += "    if (orv_fog_shape == 1) {\n"
       "      float e = length(lp / max(h, vec3(1e-4)));\n"
       "      if (e > 1.0) continue;\n"
       "      SDF = (e - 1.0) * min(h.x, min(h.y, h.z));\n"
       "    } else {\n"
       "      vec3 q = abs(lp) - h;\n"
       "      SDF = length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0);\n"
       "    }\n";
  m += "    vec3 wp = origin + dir * at;\n";
  m += "    WORLD_POSITION = wp;\n    UVW = lp / max(orv_fog_size, vec3(1e-4)) + 0.5;\n";
  m += "    DENSITY = 1.0;\n    ALBEDO = vec3(1.0);\n    EMISSION = vec3(0.0);\n";
  if (function_names_.count("fog")) m += "    fog();\n";
  // Light scattered toward the eye and given off, over the step, dimmed by
  // the fog already passed.
  m += "    float sigma = max(DENSITY, 0.0);\n    float keep = exp(-sigma * dt);\n";
  m += "    vec3 source = sigma > 0.0 ? ALBEDO * orv_fog_light_at(wp) * sigma : vec3(0.0);\n";
  m += "    source += max(EMISSION, vec3(0.0));\n";
  m += "    added += trans * source * (sigma > 1e-5 ? (1.0 - keep) / sigma : dt);\n";
  m += "    trans *= keep;\n  }\n";
  m += "  float a = 1.0 - trans;\n";
  m += "  if (orv_tonemap.w > 0.5) {\n    orv_frag = vec4(added, a);\n    return;\n  }\n";
  // A display target holds encoded light under a linear curve: decoded,
  // fogged and encoded again, it is written whole.
  m += "  vec4 seen = texelFetch(orv_scene_color, ivec2(gl_FragCoord.xy), 0);\n";
  m += "  vec3 lin = mix(seen.rgb / 12.92, pow((seen.rgb + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), seen.rgb));\n";
  m += "  lin /= max(orv_tonemap.y, 1e-6);\n";
  m += "  orv_frag = vec4(orv_output(lin * trans + added), seen.a + (1.0 - seen.a) * a);\n}\n";
  f.wrapper(m);
  t.fragment = std::move(f.text);
  t.writes_alpha = true;
  t.unshaded = true;
}

TranslatedShader Translation::run() {
  TranslatedShader t;
  t.mode = shader_.mode();
  if (!shader_.ok()) {
    const auto& e = *shader_.error();
    const std::string file = !e.file.empty() ? e.file : shader_.path().empty() ? std::string("shader") : shader_.path();
    t.error = file + ":" + std::to_string(e.line) + ": " + e.message;
    return t;
  }
  if (!collect_items()) {
    t.error = error_;
    return t;
  }
  for (const Item& it : items_) {
    if (it.kind != Item::Uniform) continue;
    t.glsl_names[it.name] = glsl_name(it.name);
    auto type = shader_type_from_name(it.type);
    if (!type) continue;
    if (*type == ShaderType::SamplerCubeArray) {
      t.error = "uniform '" + it.name + "': samplerCubeArray needs more than GL 3.3";
      return t;
    }
    if (!is_sampler(*type)) continue;
    TranslatedSampler s;
    s.name = it.name;
    s.glsl_name = glsl_name(it.name);
    s.type = *type;
    s.scope = it.scope;
    s.array_size = it.array.empty() ? 0 : std::max(1, std::atoi(it.array.c_str() + 1));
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
  t.ok = true;
  return t;
}

}  // namespace

TranslatedShader translate_shader(const Shader& shader, ShaderPass pass) { return Translation(shader, pass).run(); }

std::string describe_compile_log(const Shader& shader, const std::string& log) {
  // Mesa writes "S:L(C): error: ..."; glslang "ERROR: S:L: ...".
  static const std::regex place(R"((\d+):(\d+)(\(\d+\))?:)");
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t nl = log.find('\n', start);
    std::string line = log.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? log.size() : nl + 1;
    // Warnings about the wrapper's globals say nothing about the shader.
    if (line.empty() || line.find("warning") != std::string::npos) continue;
    std::smatch m;
    if (std::regex_search(line, m, place)) {
      const long folded = std::atol(m[2].str().c_str());
      std::string where;
      if (folded >= TranslatedShader::kWrapperLine) {
        where = "(backend wrapper)";
      } else {
        const std::size_t file = std::size_t(folded / TranslatedShader::kFileLines);
        const long at = folded % TranslatedShader::kFileLines;
        std::string name = file < shader.files().size() ? shader.files()[file] : "";
        if (name.empty()) name = shader.path().empty() ? std::string("shader") : shader.path();
        where = name + ":" + std::to_string(at);
      }
      std::string rest = m.suffix().str();
      while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
      line = where + ": " + rest;
    }
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

const char* skinning_glsl() {
  static const std::string text =
      "const int orv_bone_texture_width = " + std::to_string(kBoneTextureWidth) + ";\n" + kSkinning;
  return text.c_str();
}

const char* tonemap_glsl() { return kToneMapGlsl; }

}  // namespace orv::gl
