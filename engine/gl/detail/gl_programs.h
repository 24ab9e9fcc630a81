#pragma once

// Internal to the backend: linked programs of surface-dialect shaders, with
// the locations every draw sets.

#include <epoxy/gl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/gl/detail/gl_state.h"
#include "engine/gl/shader_translator.h"
#include "engine/render/shader.h"

namespace orv::gl {

// The kind of GL uniform call a shader type takes.
enum class Base { Float, Int, UInt };
Base base_of(ShaderType t);

// The uniform locations of a pass's own programs, each asked of GL the
// first time only: asking waits for the driver's queue (and a driver with a
// thread of its own runs what is queued on the caller's thread then), so
// what is queued goes to the driver's thread first. Cleared when the
// programs go.
class UniformLocations {
 public:
  GLint operator()(GLuint program, const char* name, GlState& state);
  void clear() { known_.clear(); }

 private:
  std::map<std::pair<GLuint, std::string>, GLint, std::less<>> known_;
};

struct Program {
  bool ok = false;
  // A shadow caster that was not built because the shader casts the plain
  // shape of its mesh (TranslatedShader::shapes_shadow): the plain caster
  // draws it.
  bool plain_shadow = false;
  // Why it is not ok: the translator's or the compiler's words.
  std::string message;
  TranslatedShader info;
  GLuint id = 0;
  std::vector<ShaderUniform> decls;

  struct Slot {
    std::vector<GLint> locs;  // one per element (one for a plain uniform)
    int unit = -1;            // first texture unit of a sampler
    const TranslatedSampler* sampler = nullptr;
    // The linked program's own values, for uniforms nobody set (defaults
    // that are expressions rather than literals).
    std::vector<std::vector<float>> init_f;
    std::vector<std::vector<GLint>> init_i;
    std::vector<std::vector<GLuint>> init_u;
    // A member of the material block: its first element's byte offset
    // there (-1: a plain uniform), the bytes from one element to the next
    // and from one matrix column to the next.
    GLint block_offset = -1, block_array_stride = 0, block_matrix_stride = 0;
  };
  std::vector<Slot> slots;  // one per declared uniform

  // The view's values come from the frame block (gl_frame_block.h).
  GLint model = -1, model_normal = -1;
  GLint light_count = -1, light_color = -1, light_position = -1, light_direction = -1, light_params = -1;
  GLint light_area_right = -1, light_area_up = -1;
  GLint opaque_pass = -1, depth_prepass = -1;
  GLint sky_light_direction = -1, sky_light_color = -1, sky_rotation = -1, background_energy = -1, radiance = -1;
  int radiance_unit = -1;
  GLint shadow_matrix = -1, shadow_params = -1, shadow_texel = -1, shadow_maps = -1;
  int shadow_unit = -1;  // the shadow maps' texture unit, after every declared sampler
  GLint light_projector = -1, projectors = -1;
  GLint reflection = -1, probe = -1, probe_position = -1, probe_min = -1, probe_max = -1, probe_ambient = -1;
  int reflection_unit = -1;  // the probe's cube, after the spot pictures
  int projectors_unit = -1;  // the spot pictures' texture unit, after the shadow maps'
  GLint bones = -1, bone_base = -1, bone_count = -1;
  int bones_unit = -1;  // the bone texture's unit, after the shadow maps'
  // What a buffer texture carries of a vertex beyond the attributes
  // (vertex_inputs.glsl), its unit after the bones'.
  GLint vertex_data = -1, vertex_layout = -1, vertex_stride = -1;
  int vertex_data_unit = -1;
  // Blend shapes (blend_shapes.glsl), their units after that one.
  GLint blend_deltas = -1, blend_weights = -1, blend = -1;
  int blend_deltas_unit = -1, blend_weights_unit = -1;
  int units = 0;
  // The bytes each location of the default block was last given through
  // put_uniform (none: unknown), so that a value set again is skipped.
  std::vector<std::vector<std::uint8_t>> uniform_values;
  // The material block's size in bytes (0: the program has none), and a
  // buffer for values that no cache keeps (see set_declared_uniforms).
  GLint material_block_size = 0;
  GLuint scratch_block = 0;
  // Locations of uniforms a pass sets by name beside the declared ones (a
  // fog volume's box, for one).
  UniformLocations named;
  // Never the same for two links: values laid out for one program are
  // not taken for another that reused its place.
  std::uint64_t serial = 0;
  // The stages of a link the driver may still be making (see
  // start_program): read, and the program finished, when it is first
  // asked for after.
  GLuint linking_vs = 0, linking_fs = 0;
  bool linking() const { return linking_vs != 0; }

  // The slot of a declared uniform; null when the shader has none of that name.
  const Slot* slot(std::string_view name) const;
  // Through `state` when given, so that a bound block it held is known gone.
  void release(GlState* state = nullptr);
};

// Translates, compiles and links; `p.ok` says whether it worked. The
// program in use (through `state`) is in use again after.
void link_program(Program& p, const Shader& shader, GlState& state, ShaderPass pass = ShaderPass::Color,
                  VertexDeform deform = VertexDeform::Any);
// The same in two halves. `start_program` translates and sends the compiles
// and the link to the driver, asking nothing back (`p.linking()` after,
// unless translating failed or a shadow is plain); `finish_program` reads
// the outcome, which waits for the driver to have made it, and sets `p` up
// as link_program does. A driver that compiles on a thread of its own (Mesa's
// with its GL thread, or one that compiles in parallel) does it between the
// two: a frame that starts and a later one that finishes never waits for it.
void start_program(Program& p, const Shader& shader, GlState& state, ShaderPass pass = ShaderPass::Color,
                   VertexDeform deform = VertexDeform::Any);
void finish_program(Program& p, const Shader& shader, GlState& state);

// A program of the backend's own GLSL, both stages compiled and linked; 0
// with the compiler's or linker's words in `why` when that fails.
[[nodiscard]] GLuint link_glsl(const char* vertex, const char* fragment, std::string& why);

// The programs of a pass that few views ask for, linked when it is first
// drawn rather than at start: each linked program keeps about a megabyte of
// the software driver's memory, for a view that may never want it. Linked
// once per context; a failure is warned about once, with `what`.
class LinkOnFirstUse {
 public:
  explicit LinkOnFirstUse(const char* what) : what_(what) {}
  // Whether `link` (called the first time only) made the programs.
  bool ready(const std::function<bool(std::string& why)>& link);
  // The context's programs are gone: the next use links again.
  void reset() { tried_ = linked_ = false; }

 private:
  const char* what_;
  bool tried_ = false;
  bool linked_ = false;
};

// The vertex stage of the backend's full-screen passes: one triangle drawn
// with three vertices and no buffers, `v_uv` running 0..1 over the screen.
extern const char* const kScreenTriangleVertex;

// A 2D texture on a texture unit for a full-screen pass, read without a
// sampler object (by the texture's own filtering), and the program's
// sampler uniform `name` pointed at that unit.
void bind_screen_texture(GLuint program, int unit, GLuint texture, const char* name, UniformLocations& at,
                         GlState& state);

// Programs of user shaders (by shader, rebuilt when its text changes) and of
// the backend's own dialect texts (by text), each for the meshes it serves
// (VertexDeform: a shader drawn on rigid and on skinned meshes has two).
// Every call expects the backend's context to be current.
class ProgramCache {
 public:
  ProgramCache() = default;
  ProgramCache(const ProgramCache&) = delete;
  ProgramCache& operator=(const ProgramCache&) = delete;

  // The cache a program's build goes through (the backend's); without one,
  // a cache of its own.
  void use_state(GlState* state) { state_ = state ? state : &own_state_; }

  // `owner`: the shared shader, so that its program goes when it does;
  // null for a build on request. A failed build is logged once per version.
  Program* user(const Shader& shader, const std::shared_ptr<Shader>& owner, VertexDeform deform = VertexDeform::Any);
  // The same shader's shadow caster program, kept and dropped alike; not
  // built (`plain_shadow`) when the shader casts its mesh's plain shape.
  Program* caster(const Shader& shader, const std::shared_ptr<Shader>& owner);
  // A failed built-in is logged as the backend's own fault.
  Program* builtin(const std::string& code, VertexDeform deform = VertexDeform::Any);
  // The built-in for a variant key (see standard_material_variant): `code`
  // is called only the first time a key is asked for.
  Program* builtin_variant(std::uint64_t key, const std::function<std::string()>& code,
                           VertexDeform deform = VertexDeform::Any);
  // The shadow caster program of that variant's text.
  Program* builtin_caster(std::uint64_t key, const std::function<std::string()>& code);

  // Programs translated and linked (or tried) through the cache so far.
  std::uint64_t links() const { return links_; }

  // While on, a program asked for that is not made yet is only started
  // (start_program) and returned unfinished; the first call for it with this
  // off finishes it. So a frame starts the links a later frame draws with.
  void set_starting_ahead(bool on) { starting_ahead_ = on; }
  // Programs started and not finished yet.
  int linking() const;
  // Started programs finished so far (each once).
  std::uint64_t finishes() const { return finishes_; }

  // Drops the programs of shaders that died.
  void sweep();
  // While on, the programs asked for are built ahead of any drawing (a
  // prewarm): they count as not drawn until a drawing asks for them.
  void set_building_ahead(bool on) { building_ahead_ = on; }
  // Drops the programs (and shadow casters) of shared shaders that were
  // built ahead and that no drawing has asked for since; how many went.
  int release_undrawn();
  // Linked programs of shaders (and their shadow casters) held now; the
  // backend's own are not counted.
  int user_programs_held() const;
  void release();

 private:
  struct UserProgram {
    std::weak_ptr<const Shader> owner;
    bool tracked = false;  // false for programs built on request, whose shader the cache never held
    bool drawn = false;    // a drawing asked for it (see set_building_ahead)
    std::uint64_t version = 0;
    Program program;
    bool logged = false;
  };
  struct BuiltinProgram {
    std::shared_ptr<Shader> shader;
    Program program;
    bool logged = false;
  };
  // A started program finished (unless starting ahead) and its failure logged once.
  void finish(UserProgram& up, const Shader& shader, ShaderPass pass);
  Program* finish(BuiltinProgram& bp, bool caster);

  using UserKey = std::pair<ObjectId, VertexDeform>;
  Program* user_in(std::map<UserKey, UserProgram>& programs, const Shader& shader,
                   const std::shared_ptr<Shader>& owner, ShaderPass pass, VertexDeform deform);

  std::map<UserKey, UserProgram> user_;
  std::map<UserKey, UserProgram> casters_;
  std::map<std::pair<std::string, VertexDeform>, BuiltinProgram> builtin_;
  // Into builtin_, whose nodes stay put; one map for each VertexDeform.
  std::unordered_map<std::uint64_t, BuiltinProgram*> by_variant_[2];
  std::map<std::string, BuiltinProgram> builtin_casters_;
  std::unordered_map<std::uint64_t, BuiltinProgram*> by_caster_variant_;  // into builtin_casters_
  bool building_ahead_ = false;
  bool starting_ahead_ = false;
  GlState own_state_;
  GlState* state_ = &own_state_;
  std::uint64_t links_ = 0;
  std::uint64_t finishes_ = 0;
};

}  // namespace orv::gl
