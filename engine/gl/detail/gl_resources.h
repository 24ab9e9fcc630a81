#pragma once

// Internal to the backend: GPU copies of the render model's resources.

#include <epoxy/gl.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/gl/detail/gl_state.h"
#include "engine/render/font.h"
#include "engine/gl/shader_translator.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/texture.h"

namespace orv::gl {

struct GpuSurface {
  GLuint vao = 0;
  GLuint vbo = 0;
  GLuint ebo = 0;
  GLenum mode = GL_TRIANGLES;
  GLsizei count = 0;
  bool indexed = false;
  // The surface's levels of detail, finest first: the first index and the
  // count of each, after the full surface's indices in the same buffer.
  std::vector<std::pair<GLsizei, GLsizei>> lods;
  // Its custom channels as a buffer texture (0: it has none), with each
  // channel's texel in a vertex's run plus one and the run's texels, as
  // the vertex stage reads them (orv_vertex_layout, orv_vertex_stride).
  GLuint custom_buffer = 0, custom_texture = 0;
  std::array<int, 4> custom_layout{};
  int custom_stride = 0;
  // Its blend shapes' offsets as a buffer texture (0: it has none): two
  // texels (position, normal) per shape and vertex, as blend_shapes.glsl
  // reads them.
  GLuint blend_buffer = 0, blend_texture = 0;
  int blend_shapes = 0;
  int vertices = 0;
};

struct GpuMesh {
  std::weak_ptr<const Mesh> owner;
  std::uint64_t version = 0;
  std::vector<GpuSurface> surfaces;  // one per mesh surface, in order
};

struct GpuTexture {
  GLuint name = 0;
  GLenum target = GL_TEXTURE_2D;
  bool mipmaps = false;
  bool integer = false;
};

// Each resource is uploaded on first use and again when its version moves
// on; copies of resources that died are dropped by `sweep`. Every call
// expects the backend's context to be current.
class Resources {
 public:
  Resources() = default;
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;
  ~Resources();

  // The cache every upload binds through (the backend's); without one, a
  // cache of its own.
  void use_state(GlState* state) { state_ = state ? state : &own_state_; }

  // The driver's largest textures; a texture beyond them is never handed to
  // the driver. Zeros (the start) check nothing.
  void set_limits(const TextureLimits& limits) { limits_ = limits; }
  const TextureLimits& limits() const { return limits_; }

  const GpuMesh* mesh(const std::shared_ptr<Mesh>& mesh);
  // Whether the mesh's copy on the GPU is of its present version (a draw
  // of it then uploads nothing).
  bool holds_mesh(const Mesh& mesh) const;
  // The same for a multimesh's instance buffer.
  bool holds_instances(const MultiMesh& multimesh) const;
  // Null for a kind this backend cannot sample (a viewport's texture is the
  // render server's business), an empty texture, or one larger than the
  // limits (warned about once per texture, with the side that does not fit);
  // the caller then binds its fallback. `mipmaps`: the sampler filters
  // between levels, so a 2D texture given only its base level has its chain
  // made now if it was not since its pixels last changed.
  const GpuTexture* texture(const std::shared_ptr<Texture>& texture, bool srgb, bool mipmaps = true);
  // The multimesh's instance buffer, uploaded when it changed.
  GLuint instance_buffer(const std::shared_ptr<MultiMesh>& multimesh);
  GLuint font_page(const std::shared_ptr<Font>& font, int page);
  // The list's bone matrices (see kBoneTextureWidth), put up once per list
  // before anything of it is drawn; 0 for none.
  GLuint upload_bones(const std::vector<Transform3D>& bones);
  // The texture of the last list that had bones (only its items have any).
  GLuint bone_texture() const { return bones_; }
  // The list's blend-shape weights as a buffer texture, put up once per
  // list like its bones; 0 for none.
  GLuint upload_blend_weights(const std::vector<float>& weights);
  GLuint blend_weight_texture() const { return blend_weights_texture_; }
  // `anisotropy`: samples along the direction a texture shrinks most, kept
  // within what the driver and set_max_anisotropy allow (1: none).
  GLuint sampler(bool linear, bool mipmaps, bool repeat, int anisotropy = 1);
  // The driver's most anisotropic samples (1 without the extension), read
  // once the context is current, and a lower limit of the backend's own.
  void set_driver_anisotropy(float samples) { driver_anisotropy_ = samples; }
  void set_max_anisotropy(int samples) { max_anisotropy_ = samples; }
  // What a sampler asking for the most gets.
  int max_anisotropy() const;
  // A 1 x 1 stand-in of the sampler's kind.
  GpuTexture fallback(SamplerDefault what, ShaderType type);

  // Textures given new GPU storage, and textures whose pixels were rewritten
  // in the storage they had, since the backend started.
  struct TextureUploads {
    int created = 0;
    int updated = 0;
    int compressed = 0;  // of those created, kept as BC7 blocks on the GPU
    int chains_made = 0;  // mipmap chains the driver made from a base level
  };
  TextureUploads texture_uploads() const { return uploads_; }
  // Meshes whose vertices went up since the backend started.
  int meshes_uploaded() const { return meshes_uploaded_; }
  // Uploads bind what they upload on a texture unit of their own, which no
  // program samples, and leave the active unit and the vertex array the
  // cache knew as they were: what a draw has bound stays bound whatever it
  // uploads.
  static constexpr int kUploadUnit = GlState::kEditUnit;

  void sweep();
  void release();

 private:
  struct TextureEntry;
  const GpuTexture* with_chain(TextureEntry& e, bool mipmaps);
  class UploadScope {
   public:
    explicit UploadScope(GlState& state);
    ~UploadScope();
    UploadScope(const UploadScope&) = delete;
    UploadScope& operator=(const UploadScope&) = delete;

   private:
    GlState& state_;
    std::optional<int> active_;
    std::optional<GLuint> vao_;
  };

  struct TextureEntry {
    std::weak_ptr<const Texture> owner;
    std::uint64_t version = 0;
    std::uint64_t layout = 0;  // of a Texture2D: while it holds, the storage fits
    GpuTexture gpu;
    // Its levels above the base are not made from the pixels it has.
    bool chain_pending = false;
  };
  struct InstanceEntry {
    std::weak_ptr<const MultiMesh> owner;
    std::uint64_t version = 0;
    GLuint vbo = 0;
  };
  struct PageEntry {
    std::weak_ptr<const Font> owner;
    std::uint64_t version = 0;
    GLuint name = 0;
  };

  std::map<ObjectId, GpuMesh> meshes_;
  std::map<std::pair<ObjectId, bool>, TextureEntry> textures_;
  std::map<ObjectId, InstanceEntry> instances_;
  std::map<std::pair<ObjectId, int>, PageEntry> pages_;
  std::map<std::tuple<bool, bool, bool, int>, GLuint> samplers_;
  float driver_anisotropy_ = 1.0f;
  int max_anisotropy_ = 16;
  std::map<std::pair<int, int>, GpuTexture> fallbacks_;
  TextureUploads uploads_;
  int meshes_uploaded_ = 0;
  TextureLimits limits_;
  std::set<ObjectId> oversized_;  // textures already warned about
  GLuint bones_ = 0;
  GLuint blend_weights_buffer_ = 0, blend_weights_texture_ = 0;
  GlState own_state_;
  GlState* state_ = &own_state_;
};

// The run of DrawList::bones one draw skins with, or of
// DrawList::blend_weights it blends with (count 0: none).
struct DrawItemBones {
  int first = 0;
  int count = 0;
};
using DrawItemBlend = DrawItemBones;
// Binds the bone texture to the bound program's `unit` (skipped when it has
// none) and sets its base and count uniforms; a draw without bones, or a
// list without any, is drawn unskinned.
void bind_bones(GLuint texture, int unit, GLint base, GLint count, const DrawItemBones& draw, GlState& state);

void release_surface(GpuSurface& s, GlState& state);
// Draws an uploaded surface with the bound program: once, or once per
// instance of the multimesh (its instance buffer uploaded when it changed).
// Returns the instances drawn (0 without a multimesh).
// `lod`: the level of detail drawn (-1, or one the surface lacks: all of it).
// Binds the vertex array through `state` and counts the draw there.
int draw_geometry(const GpuSurface& s, const std::shared_ptr<MultiMesh>& multimesh, Resources& res, int lod,
                  GlState& state);
// Draws the surface once per row of `rows` (12 floats each: the three rows
// of an instance's 3 x 4 transform), `count` of them from `first`.
void draw_rows(const GpuSurface& s, GLuint rows, int first, int count, int lod, GlState& state);
// The triangles one instance of the surface makes (at that level of detail).
int triangles_of(const GpuSurface& s, int lod = -1);

// The current context's driver samples BC7 blocks itself (core from GL 4.2,
// else the extension).
bool samples_bc7();

// glBufferData and glBufferSubData for what changes from frame to frame, the
// data sent in pieces: a driver that carries the calls out on a thread of its
// own (Mesa's) queues a small piece with its call, but for a larger one it
// first catches up with everything queued, and the frame waits for it.
void send_buffer(GLenum target, GLsizeiptr bytes, const void* data, GLenum usage);
void send_buffer_range(GLenum target, GLintptr offset, GLsizeiptr bytes, const void* data);

}  // namespace orv::gl
