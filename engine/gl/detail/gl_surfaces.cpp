/*
 * Puts a mesh surface into GL objects and draws it, plain or instanced. upload_surface fills one
 * vertex buffer, one index buffer with all detail levels, and buffer textures for custom channels
 * and blend shapes; a vertex array records the layout. The draw functions bind that array through
 * GlState, add per-instance attributes for a single call and take them off again, so the surface's
 * array is the same between draws. Buffer targets that GlState doesn't follow are bound directly.
 * release_surface deletes through GlState, which keeps its cache true.
 */
#include "engine/gl/detail/gl_surfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/gl/detail/gl_state.h"

namespace orv::gl {

namespace {

// Must stay in step with triangles_of, which counts by the mode chosen here.
GLenum gl_mode(PrimitiveType p) {
  switch (p) {
    case PrimitiveType::Triangles:
      return GL_TRIANGLES;
    case PrimitiveType::TriangleStrip:
      return GL_TRIANGLE_STRIP;
    case PrimitiveType::Lines:
      return GL_LINES;
  }
  return GL_TRIANGLES;
}

// A vertex's influences as the skinning attribute holds them. A bone index
// too large to pack points past every draw's bones, which leaves the vertex
// unmoved by that influence, as on the CPU.
std::vector<std::uint32_t> packed_skin(const SurfaceArrays& a) {
  const std::size_t n = std::size_t(a.vertex_count()) * std::size_t(kBonesPerVertex);
  std::vector<std::uint32_t> out;
  // Arrays too short for every vertex give an empty result, and upload_surface then adds no skin
  // attribute at all.
  if (a.bones.size() < n || a.weights.size() < n) return out;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t bone = std::min<std::uint32_t>(a.bones[i], 0xFFFFu);
    // Non-finite weights are caught first: clamp lets a NaN through, and lround has no defined
    // result for it.
    const float w = std::isfinite(a.weights[i]) ? std::clamp(a.weights[i], 0.0f, 1.0f) : 0.0f;
    // The bone takes the upper 16 bits, the weight the lower 16 in steps of 1/65535. Bone 3 at
    // weight 0.5 rounds 32767.5 up to 32768 and gives 0x38000.
    out[i] = bone << 16 | std::uint32_t(std::lround(w * 65535.0f));
  }
  return out;
}

// The custom channels the mesh has, each vertex's in one run of texels.
void upload_custom_channels(const SurfaceArrays& a, GpuSurface& out, GlState& state) {
  const std::size_t n = std::size_t(a.vertex_count());
  std::vector<int> present;
  for (int c = 0; c < 4; ++c) {
    const CustomChannel& ch = a.custom[std::size_t(c)];
    if (ch.components > 0 && ch.data.size() >= n * std::size_t(ch.components)) {
      // Holds the channel's place in the vertex's run, counted from one, so it stays apart from 0.
      // With channels 0 and 2 present, their entries are 1 and 2 and the stride is 2: channel 2 of
      // vertex 5 is texel 5 * 2 + 1 = 11.
      out.custom_layout[std::size_t(c)] = int(present.size()) + 1;
      present.push_back(c);
    }
  }
  if (present.empty()) return;
  out.custom_stride = int(present.size());
  std::vector<float> texels;
  texels.reserve(n * present.size() * 4);
  for (std::size_t v = 0; v < n; ++v)
    for (int c : present) {
      const CustomChannel& ch = a.custom[std::size_t(c)];
      // Components the channel lacks read as 0, 0, 0, 1, GL's own defaults for a short vertex
      // attribute.
      float texel[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      for (int k = 0; k < ch.components; ++k) texel[k] = ch.data[v * std::size_t(ch.components) + std::size_t(k)];
      texels.insert(texels.end(), texel, texel + 4);
    }
  glGenBuffers(1, &out.custom_buffer);
  // Binding is what creates the buffer behind the generated name; glTexBuffer below needs it to
  // exist.
  glBindBuffer(GL_TEXTURE_BUFFER, out.custom_buffer);
  glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(texels.size() * sizeof(float)), texels.data(), GL_STATIC_DRAW);
  glGenTextures(1, &out.custom_texture);
  // The edit unit is used so that textures bound for a draw stay bound; it is emptied again below.
  state.edit_texture(GL_TEXTURE_BUFFER, out.custom_texture);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, out.custom_buffer);
  state.edit_texture(GL_TEXTURE_BUFFER, 0);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
}

// Each blend shape's offsets, position then normal per vertex (zeros for an
// array the shape leaves out; no normal offsets for a surface without
// normals, whose vertices keep the default normal as the CPU keeps it).
void upload_blend_shapes(const SurfaceArrays& a, GpuSurface& out, GlState& state) {
  if (a.blend_shapes.empty()) return;
  const std::size_t n = std::size_t(a.vertex_count());
  // Eight floats, two RGBA texels, per vertex and shape; the fourth float of each texel stays 0.
  // Zero-filling here is what makes missing arrays count as no offset.
  std::vector<float> texels(a.blend_shapes.size() * n * 8, 0.0f);
  for (std::size_t s = 0; s < a.blend_shapes.size(); ++s) {
    const BlendShapeArrays& shape = a.blend_shapes[s];
    for (std::size_t v = 0; v < n; ++v) {
      // Shapes follow one another, each holding all vertices. With 100 vertices, shape 1, vertex 3
      // starts at float (100 + 3) * 8 = 824, which is texel 206.
      float* at = &texels[(s * n + v) * 8];
      if (v < shape.positions.size()) at[0] = shape.positions[v].x, at[1] = shape.positions[v].y, at[2] = shape.positions[v].z;
      if (!a.normals.empty() && v < shape.normals.size())
        at[4] = shape.normals[v].x, at[5] = shape.normals[v].y, at[6] = shape.normals[v].z;
    }
  }
  glGenBuffers(1, &out.blend_buffer);
  glBindBuffer(GL_TEXTURE_BUFFER, out.blend_buffer);
  glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(texels.size() * sizeof(float)), texels.data(), GL_STATIC_DRAW);
  glGenTextures(1, &out.blend_texture);
  state.edit_texture(GL_TEXTURE_BUFFER, out.blend_texture);
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, out.blend_buffer);
  state.edit_texture(GL_TEXTURE_BUFFER, 0);
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  out.blend_shapes = int(a.blend_shapes.size());
  // The vertex count is kept because it is the distance from one shape to the next.
  out.vertices = int(n);
}

}  // namespace

// Arrays lie one after another in the vertex buffer, not interleaved. Positions are required; an
// optional array that isn't empty must hold an entry for each vertex, since that many bytes are
// read from it.
void upload_surface(const Surface& s, GpuSurface& out, GlState& state) {
  const SurfaceArrays& a = s.arrays;
  const std::size_t n = std::size_t(a.vertex_count());
  struct Block {
    int slot;
    int components;
    const void* data;
    std::size_t bytes;
    bool integer = false;
  };
  std::vector<Block> blocks;
  // The attribute pointers use stride 0, meaning tightly packed, so Vec3 must be exactly three
  // floats. For 100 vertices, positions then take bytes 0 to 1199 and normals start at 1200.
  blocks.push_back({kAttribPosition, 3, a.positions.data(), n * sizeof(Vec3)});
  if (!a.normals.empty()) blocks.push_back({kAttribNormal, 3, a.normals.data(), n * sizeof(Vec3)});
  if (!a.tangents.empty()) blocks.push_back({kAttribTangent, 4, a.tangents.data(), n * sizeof(Vec4)});
  static_assert(sizeof(Color) == 4 * sizeof(float), "colours upload as four floats");
  if (!a.colors.empty()) blocks.push_back({kAttribColor, 4, a.colors.data(), n * sizeof(Color)});
  if (!a.uvs.empty()) blocks.push_back({kAttribUv, 2, a.uvs.data(), n * sizeof(Vec2)});
  if (!a.uv2s.empty()) blocks.push_back({kAttribUv2, 2, a.uv2s.data(), n * sizeof(Vec2)});
  // The block keeps only a pointer, so this vector has to live until the upload loop is done.
  const std::vector<std::uint32_t> skin = packed_skin(a);
  if (!skin.empty()) blocks.push_back({kAttribSkin, kBonesPerVertex, skin.data(), skin.size() * sizeof(std::uint32_t), true});
  std::size_t total = 0;
  for (const Block& b : blocks) total += b.bytes;

  glGenVertexArrays(1, &out.vao);
  // Must come before the attribute and index setup: GL records the pointers, their buffer and the
  // element buffer in the vertex array bound at that time.
  state.bind_vertex_array(out.vao);
  glGenBuffers(1, &out.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, out.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(total), nullptr, GL_STATIC_DRAW);
  std::size_t offset = 0;
  for (const Block& b : blocks) {
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr(offset), GLsizeiptr(b.bytes), b.data);
    glEnableVertexAttribArray(GLuint(b.slot));
    // Packed skin values have to reach the shader as integers; the float path would convert them
    // and lose low bits, as a float holds 24.
    if (b.integer)
      glVertexAttribIPointer(GLuint(b.slot), b.components, GL_UNSIGNED_INT, 0, reinterpret_cast<const void*>(offset));
    else
      glVertexAttribPointer(GLuint(b.slot), b.components, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<const void*>(offset));
    offset += b.bytes;
  }
  out.indexed = !a.indices.empty();
  if (out.indexed) {
    std::vector<std::uint32_t> all = a.indices;
    for (const SurfaceLod& lod : s.lods) {
      // Stores where the level starts and its length, both in indices. With 300 base indices and
      // levels of 150 and 60, the pairs are (300, 150) and (450, 60). The levels index the same
      // vertices.
      out.lods.emplace_back(GLsizei(all.size()), GLsizei(lod.indices.size()));
      all.insert(all.end(), lod.indices.begin(), lod.indices.end());
    }
    glGenBuffers(1, &out.ebo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, out.ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(all.size() * sizeof(std::uint32_t)), all.data(), GL_STATIC_DRAW);
  }
  out.count = GLsizei(a.element_count());
  out.mode = gl_mode(s.primitive);
  // Unbound so that a later element buffer bind can't replace the one recorded in this surface.
  state.bind_vertex_array(0);
  upload_custom_channels(a, out, state);
  upload_blend_shapes(a, out, state);
}

namespace {

// The per-instance rows of a multimesh: three of the transform, then colour
// and custom data when it has them.
void bind_instances(GLuint vbo, const MultiMesh& mm) {
  // Needs the surface's vertex array bound, as the slots below are recorded there. A divisor of 1
  // moves a slot on once per instance and not per vertex.
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  const GLsizei stride = GLsizei(mm.stride() * sizeof(float));
  for (int r = 0; r < 3; ++r) {
    const GLuint slot = GLuint(kAttribInstanceRow0 + r);
    glEnableVertexAttribArray(slot);
    glVertexAttribPointer(slot, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(std::size_t(r) * 16));
    glVertexAttribDivisor(slot, 1);
  }
  // The transform's three rows take 3 * 16 = 48 bytes. The lambda moves this on only for a channel
  // in use, so custom data lies at 64 after colours and at 48 without them; colour must be handled
  // first.
  std::size_t offset = 48;
  auto channel = [&](GLuint slot, bool used) {
    if (!used) {
      glDisableVertexAttribArray(slot);
      return;
    }
    glEnableVertexAttribArray(slot);
    glVertexAttribPointer(slot, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
    glVertexAttribDivisor(slot, 1);
    offset += 16;
  };
  channel(kAttribInstanceColor, mm.use_colors());
  channel(kAttribInstanceCustom, mm.use_custom_data());
}

void unbind_instances() {
  // The mesh's vertex array also serves plain draws of the same mesh.
  for (GLuint slot = kAttribInstanceRow0; slot <= GLuint(kAttribInstanceCustom); ++slot) {
    // The loop covers every slot from the first row to the custom data, so no attribute of the
    // mesh itself may be numbered between them.
    glDisableVertexAttribArray(slot);
    glVertexAttribDivisor(slot, 0);
  }
}

// The elements of the surface at that level: the first index and the count.
std::pair<GLsizei, GLsizei> elements_at(const GpuSurface& s, int lod) {
  // Level 0 is the first reduced level, not the full mesh. A negative or too high level falls back
  // to the full mesh at index 0.
  if (lod >= 0 && std::size_t(lod) < s.lods.size()) return s.lods[std::size_t(lod)];
  return {0, s.count};
}

void draw_elements(const GpuSurface& s, int lod, int instances) {
  const auto [first, count] = elements_at(s, lod);
  // GL takes a byte offset into the bound element buffer, passed as a pointer: first index 300
  // becomes 1200. Surfaces without indices ignore the level.
  const void* at = reinterpret_cast<const void*>(std::uintptr_t(first) * sizeof(std::uint32_t));
  if (instances <= 0) {
    if (s.indexed) glDrawElements(s.mode, count, GL_UNSIGNED_INT, at);
    else glDrawArrays(s.mode, 0, s.count);
  } else if (s.indexed) {
    glDrawElementsInstanced(s.mode, count, GL_UNSIGNED_INT, at, instances);
  } else {
    glDrawArraysInstanced(s.mode, 0, s.count, instances);
  }
}

}  // namespace

// Three elements make a triangle in a list; in a strip each one after the second adds one, so 5
// give 3. Lines count as none.
int triangles_of(const GpuSurface& s, int lod) {
  const GLsizei count = s.indexed ? elements_at(s, lod).second : s.count;
  switch (s.mode) {
    case GL_TRIANGLES:
      return int(count / 3);
    case GL_TRIANGLE_STRIP:
      return int(std::max(count - 2, 0));
    default:
      return 0;
  }
}

int draw_geometry(const GpuSurface& s, const std::shared_ptr<MultiMesh>& mm, Resources& res, int lod, GlState& state) {
  // Before the vertex array is bound: an upload keeps what is bound.
  const GLuint rows = mm ? res.instance_buffer(mm) : 0;
  state.bind_vertex_array(s.vao);
  ++state.counts().draws;
  // Tells GlState that a draw is waiting, so that the next hand_over flushes before something asks
  // GL for an answer.
  state.draw_queued();
  if (!mm) {
    draw_elements(s, lod, 0);
    return 0;
  }
  const int instances = mm->draw_count();
  bind_instances(rows, *mm);
  draw_elements(s, lod, instances);
  unbind_instances();
  return instances;
}

// Draws `count` instances from a shared buffer of bare transforms, 12 floats each, starting at row
// `first`. The colour and custom slots aren't touched here: they are off because unbind_instances
// leaves them so.
void draw_rows(const GpuSurface& s, GLuint rows, int first, int count, int lod, GlState& state) {
  state.bind_vertex_array(s.vao);
  ++state.counts().draws;
  state.draw_queued();
  glBindBuffer(GL_ARRAY_BUFFER, rows);
  constexpr GLsizei stride = 12 * sizeof(float);
  for (int r = 0; r < 3; ++r) {
    const GLuint slot = GLuint(kAttribInstanceRow0 + r);
    glEnableVertexAttribArray(slot);
    // The start goes into the pointer, as core GL has base-instance draws only from 4.2. For first
    // = 10, row 2 of the transform begins at 10 * 48 + 32 = 512.
    glVertexAttribPointer(slot, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(std::uintptr_t(first) * stride + std::uintptr_t(r) * 16));
    glVertexAttribDivisor(slot, 1);
  }
  draw_elements(s, lod, count);
  unbind_instances();
}

void release_surface(GpuSurface& s, GlState& state) {
  GLuint textures[] = {s.custom_texture, s.blend_texture};
  // Zero names, from a surface without these textures, are ignored by GL and by the cache.
  state.delete_textures(2, textures);
  GLuint buffers[] = {s.custom_buffer, s.blend_buffer};
  state.delete_buffers(2, buffers);
  if (s.vao) state.delete_vertex_arrays(1, &s.vao);
  if (s.vbo) state.delete_buffers(1, &s.vbo);
  if (s.ebo) state.delete_buffers(1, &s.ebo);
  // Drops the deleted names, which GL may hand out again for other objects.
  s = GpuSurface();
}

}  // namespace orv::gl
