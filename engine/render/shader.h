#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/render/shader_modes.h"
#include "engine/render/shader_source.h"
#include "engine/render/resource.h"
#include "engine/render/shader_hints.h"
#include "engine/render/shader_value.h"

namespace orv {

enum class UniformScope {
  Material,  // `uniform`: set on the material
  Instance,  // `instance uniform`: set per geometry node
  Global,    // `global uniform`: set once for the whole renderer
};

struct ShaderUniform {
  std::string name;
  ShaderType type = ShaderType::Float;
  int array_size = 0;  // 0: not an array
  UniformScope scope = UniformScope::Material;
  std::vector<std::string> hints;  // as written, e.g. "source_color", "hint_range(0, 1)"
  UniformHints hint;               // what they mean
  std::string default_text;        // the expression after "=", empty when none
  ShaderValue default_value;       // evaluated when it is a plain literal or constructor, else unset
  int line = 0;                    // of the declaration in the expanded text (1-based)

  bool has_hint(std::string_view hint) const;
  // Bound by the renderer to what the opaque pass drew, never by a material.
  bool is_screen_texture() const { return hint.screen != ScreenTexture::None; }
};

struct ShaderVarying {
  std::string name;
  std::string type;  // as written
  std::string interpolation;  // "flat", "smooth" or empty
  int array_size = 0;
};

// A shader of the surface dialect. The text is kept exactly as written (read
// it back with `code()`, patch it, set it again); each `set_code` runs the
// preprocessor and the declaration parser again:
//
// - directives `#define NAME [body]`, `#define NAME(a, b) body`, `#undef`,
//   `#if expr`, `#elif expr`, `#ifdef`, `#ifndef`, `#else`, `#endif` and
//   `#include "package/path"`; conditions take C's integer operators and
//   `defined(NAME)`. Macros are shared with the includes both ways and are
//   expanded in the text the backend compiles, so what is listed here is
//   what is drawn. Include paths are relative to the include root
//   (the package folder) and may not leave it; "path", "path.inc" and
//   "path.shader" are tried in that order. Included files guard themselves
//   with #ifndef/#define; including without a guard in a cycle is reported
//   as an error, not followed forever.
// - the first statement is the type, `shader_type spatial;` (or `sky`, `fog`),
//   then optional `render_mode a, b;`, uniforms, varyings, constants, structs
//   and functions (`void vertex()`, `void fragment()`, `void light()` ...).
//   Render modes must be known to the shader's type and not contradict
//   each other; uniform hints must suit their uniform (see shader_hints.h).
//
// A text that does not preprocess or parse keeps its code but lists nothing
// (`ok()` is false, `error()` says why and where).
class Shader : public Resource {
 public:
  // `include_root`: the folder includes resolve in; empty refuses includes.
  static std::shared_ptr<Shader> from_code(std::string code, std::string include_root = "");
  // Reads `relative_path` (tried as written, then with ".shader") under the
  // root. FileNotFound and friends for the file; the shader may still fail
  // to parse (check `ok()`).
  static Error load(const std::string& include_root, std::string_view relative_path, std::shared_ptr<Shader>& out);

  Error set_code(std::string code);
  const std::string& code() const { return code_; }
  const std::string& include_root() const { return include_root_; }

  bool ok() const { return !error_; }
  const std::optional<ShaderDiagnostic>& error() const { return error_; }

  ShaderMode mode() const { return mode_; }
  const std::vector<std::string>& render_modes() const { return render_modes_; }
  bool has_render_mode(std::string_view mode) const;
  // The render modes read into settings (defaults when the text does not parse).
  const RenderModes& render_settings() const { return render_settings_; }
  // Every declared uniform of every scope, includes included, in order.
  const std::vector<ShaderUniform>& uniforms() const { return uniforms_; }
  const ShaderUniform* find_uniform(std::string_view name) const;
  // Names of the material uniforms (those a ShaderMaterial takes; screen
  // textures are the renderer's).
  std::vector<std::string> parameter_names() const;
  const std::vector<ShaderVarying>& varyings() const { return varyings_; }
  const std::vector<std::string>& functions() const { return functions_; }
  bool has_function(std::string_view name) const;
  // The functions with a body that `entries` lead to through calls, the
  // entries themselves included (an entry without a body is left out).
  std::set<std::string> reachable_functions(std::initializer_list<std::string_view> entries) const;
  // Whether `word` is an identifier in the body of one of `functions`.
  bool functions_use(const std::set<std::string>& functions, std::string_view word) const;
  // Whether `word` is used by `entries` or anything they call.
  bool reaches(std::initializer_list<std::string_view> entries, std::string_view word) const {
    return functions_use(reachable_functions(entries), word);
  }

  // The text after preprocessing: directives resolved, comments blanked,
  // macros expanded, includes inlined. One output line per source line.
  const std::string& expanded() const { return expanded_; }
  const std::vector<SourceLine>& line_origins() const { return origins_; }
  // Index 0 is the shader's own text, then each include path as written.
  const std::vector<std::string>& files() const { return files_; }
  // The macros defined at the end of the text (name -> body).
  const std::map<std::string, std::string, std::less<>>& defines() const { return define_bodies_; }

  // A new shader whose text has "#define NAME VALUE" on its own line right
  // after the type declaration (at the very top when there is none).
  std::shared_ptr<Shader> with_define(std::string_view name, std::string_view value = "") const;

 private:
  void parse();

  std::string code_;
  std::string include_root_;
  std::optional<ShaderDiagnostic> error_;
  ShaderMode mode_ = ShaderMode::Spatial;
  std::vector<std::string> render_modes_;
  RenderModes render_settings_;
  std::vector<ShaderUniform> uniforms_;
  std::vector<ShaderVarying> varyings_;
  std::vector<std::string> functions_;
  // Identifiers in each function's body (overloads share one entry).
  std::map<std::string, std::set<std::string>, std::less<>> function_words_;
  std::string expanded_;
  std::vector<SourceLine> origins_;
  std::vector<std::string> files_;
  std::map<std::string, std::string, std::less<>> define_bodies_;
};

// Text surgery on shader sources as written (comments and directives are
// skipped when looking for statements). Positions are byte offsets.
namespace shader_text {

// Just after the ";" that ends the `shader_type` statement.
std::optional<std::size_t> type_end(std::string_view code);
// Just after the ";" that ends the first `render_mode` statement.
std::optional<std::size_t> render_mode_end(std::string_view code);
// Just after the "{" that opens the body of the top-level function `name`.
std::optional<std::size_t> function_body_start(std::string_view code, std::string_view name);
// Puts `text` on a line of its own at `pos` (normally just after a ";").
std::string insert_line_at(std::string_view code, std::size_t pos, std::string_view text);
// `text` on its own line after the type declaration; nothing without one.
std::optional<std::string> insert_after_type_line(std::string_view code, std::string_view text);
// The same after the render-mode declaration, or the type one when there is none.
std::optional<std::string> insert_after_render_mode(std::string_view code, std::string_view text);
// Every non-overlapping occurrence, left to right; the count of replacements.
std::pair<std::string, int> replace_all(std::string_view code, std::string_view from, std::string_view to);

}  // namespace shader_text

}  // namespace orv
