#pragma once

// Internal to the translator (shader_translator.h): the expanded text of one
// surface-dialect shader cut into top-level items, and the emission of the
// user's code into a stage's GLSL. The stages are built in their own files:
// translate_vertex.cpp and translate_fragment.cpp (spatial shaders),
// translate_sky.cpp, translate_fog.cpp.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gl/shader_translator.h"

namespace orv::gl::detail {

// ---- Tokens of the expanded text -------------------------------------------

enum class TokKind { Ident, Number, Punct };

struct Tok {
  TokKind kind;
  std::size_t begin;
  std::size_t end;
  int line;  // 1-based line of the expanded text
};

std::vector<Tok> tokenize(const std::string& s);
// Whether a user name must be renamed in the GLSL (a GLSL reserved word, or
// one of the wrapper's own orv_ and gl_ names), and what it becomes.
bool is_reserved_name(std::string_view w);
std::string renamed(std::string_view w);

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

// The built-ins every kind of stage maps the same way.
Substitutions common_substitutions();
// Built-in constants are real constants, so user code may shadow them:
// those the user names at the top level are left out.
std::string constants_block(const std::set<std::string>& user_names);
// "#version" and the #line that marks the wrapper's own text.
std::string stage_head();
// The #line after which the wrapper's lines are those of its main function.
std::string main_line(int stage);

// What both stages of a spatial shader agree on: the functions each runs,
// what the code does, and the defines and substitutions of each stage.
struct SpatialPlan {
  std::set<std::string> vertex_fns, fragment_fns, fragment_only;
  bool has_vertex = false, has_fragment = false;
  bool writes_position = false, normal_map = false, user_fog = false;
  bool world_coords = false, skip_transform = false;
  bool caster = false;  // the shadow caster's program
  std::string defines;
  Substitutions vertex_subst, fragment_subst;
};

class Translation {
 public:
  Translation(const Shader& shader, ShaderPass pass, VertexDeform deform = VertexDeform::Any)
      : shader_(shader), pass_(pass), deform_(deform), src_(shader.expanded()), toks_(tokenize(src_)) {}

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
  void read_samplers(TranslatedShader& t) const;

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

  // Each kind of shader's stages (a spatial shader's in two steps: the
  // vertex stage's file and the fragment stage's).
  void build_spatial(TranslatedShader& t);
  SpatialPlan plan_spatial(TranslatedShader& t);
  std::string spatial_vertex(const SpatialPlan& plan) const;
  std::string spatial_fragment(const SpatialPlan& plan, TranslatedShader& t) const;
  void build_sky(TranslatedShader& t);
  void build_fog(TranslatedShader& t);

  const Shader& shader_;
  ShaderPass pass_;
  VertexDeform deform_;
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

}  // namespace orv::gl::detail
