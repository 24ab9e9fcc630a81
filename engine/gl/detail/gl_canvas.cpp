/*
 * Draws a 2D canvas with one program and one set of buffers. draw uploads the geometry whole, then
 * goes through the batches in order, asks batch_texture what to sample, sets the scissor and
 * issues one draw call for each batch it does not skip. create has to succeed first, as draw does
 * nothing without a program. draw sets neither framebuffer nor viewport, so the caller must have
 * both in place; it puts back part of the state it changes at its end.
 */
#include "engine/gl/detail/gl_canvas.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_resources.h"
#include "engine/render/texture.h"

namespace orv::gl {

namespace {

// u_size is the view's size, so positions stay in view pixels whatever the target's resolution:
// (50, 25) in a view of 200 by 100 lands at (-0.5, 0.5), or at (-0.5, -0.5) with u_down at 1.
const char* kVertex = R"(#version 330 core
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform vec2 u_size;
uniform float u_down;  // 1: the target's first row is its top one
out vec2 v_uv;
out vec4 v_color;
void main() {
  // Target pixels, y down from the top left, to clip space.
  float y = 1.0 - a_position.y / u_size.y * 2.0;
  gl_Position = vec4(a_position.x / u_size.x * 2.0 - 1.0, mix(y, -y, u_down), 0.0, 1.0);
  v_uv = a_uv;
  v_color = a_color;
}
)";

const char* kFragment = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform int u_fill;  // 0 solid, 1 image, 2 distance field
uniform float u_edge;
uniform sampler2D u_image;
out vec4 frag;
void main() {
  vec4 c = v_color;
  if (u_fill == 1) {
    c *= texture(u_image, v_uv);
  } else if (u_fill == 2) {
    // The median of a multichannel page's three fields is the glyph's field;
    // a single-channel page reads as grey, whose median is its one value.
    vec3 s = texture(u_image, v_uv).rgb;
    float d = max(min(s.r, s.g), min(max(s.r, s.g), s.b));
    // One pixel of screen-space ramp across the edge keeps glyphs smooth at any size.
    float w = max(fwidth(d), 1e-4);
    c.a *= clamp((d - u_edge) / w + 0.5, 0.0, 1.0);
  }
  frag = c;
}
)";

// The clip is in view pixels; the scissor in the target's.
void set_scissor(const CanvasBatch& b, const Vec2& scale, const Vec2i& size, bool top_first, GlState& state) {
  if (!b.clipped) {
    state.enable(GL_SCISSOR_TEST, false);
    return;
  }
  state.enable(GL_SCISSOR_TEST, true);
  const Vec2 start = b.clip.position * scale, end = b.clip.end() * scale;
  // Rounds outwards so that partly covered pixels stay: 5 to 15 at a scale of 1.5 gives 7 to 23.
  const int x0 = int(std::floor(start.x)), x1 = int(std::ceil(end.x));
  // Rows flip unless the target starts at its top: 10 to 30 in a height of 100 starts at 70. The
  // max against 0 turns an inverted clip into an empty one, as GL rejects negative sizes.
  const int y0 = int(std::floor(start.y)), y1 = int(std::ceil(end.y));
  // GL counts rows from the target's first one.
  state.scissor(x0, top_first ? y0 : size.y - y1, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

}  // namespace

bool CanvasPass::create(std::string& why, GlState& state) {
  program_ = link_glsl(kVertex, kFragment, why);
  if (!program_) return false;
  size_loc_ = glGetUniformLocation(program_, "u_size");
  down_loc_ = glGetUniformLocation(program_, "u_down");
  fill_loc_ = glGetUniformLocation(program_, "u_fill");
  edge_loc_ = glGetUniformLocation(program_, "u_edge");
  image_loc_ = glGetUniformLocation(program_, "u_image");
  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &vbo_);
  glGenBuffers(1, &ebo_);
  // Bound before the buffers and attributes because it records the index buffer and, for each
  // attribute, the vertex buffer bound at that moment.
  state.bind_vertex_array(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
  const GLsizei stride = sizeof(CanvasVertex);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(CanvasVertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(CanvasVertex, uv)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(CanvasVertex, color)));
  state.bind_vertex_array(0);
  return true;
}

// Zeroing the names lets a second call delete nothing, since GL ignores buffer name 0, and makes a
// later draw return at once.
void CanvasPass::release() {
  if (program_) glDeleteProgram(program_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  GLuint bufs[] = {vbo_, ebo_};
  glDeleteBuffers(2, bufs);
  program_ = vao_ = vbo_ = ebo_ = 0;
}

// Returns 0 for a solid fill and for anything that cannot be sampled; draw tells the two apart by
// the fill.
GLuint CanvasPass::batch_texture(const CanvasBatch& b, Resources& res, const Targets& targets, ObjectId own_view) {
  if (b.fill == CanvasFill::DistanceField) return b.font ? res.font_page(b.font, b.page) : 0;
  if (b.fill != CanvasFill::Image || !b.texture) return 0;
  if (b.texture->kind() == TextureKind::Viewport) {
    const auto& vt = static_cast<const ViewportTexture&>(*b.texture);
    const Target* other = targets.find(vt.viewport_id());
    // A view cannot show the image it is drawing into.
    return other && other->drawn && vt.viewport_id() != own_view ? other->color : 0;
  }
  const GpuTexture* g = res.texture(b.texture, false, false);
  return g && g->target == GL_TEXTURE_2D ? g->name : 0;
}

int CanvasPass::draw(const CanvasGeometry& canvas, const Vec2i& view, const Vec2i& target, bool top_first,
                     Resources& res, const Targets& targets, ObjectId own_view, GlState& state) {
  // The size checks also keep the scale below from dividing by 0.
  if (!program_ || canvas.batches.empty() || view.x <= 0 || view.y <= 0 || target.x <= 0 || target.y <= 0) return 0;
  const Vec2 scale = Vec2(target) / Vec2(view);
  state.use_program(program_);
  state.bind_vertex_array(vao_);
  // The vertex array does not record this binding, unlike that of the index buffer, so the upload
  // needs it again.
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  send_buffer(GL_ARRAY_BUFFER, GLsizeiptr(canvas.vertices.size() * sizeof(CanvasVertex)), canvas.vertices.data(),
              GL_STREAM_DRAW);
  send_buffer(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(canvas.indices.size() * sizeof(std::uint32_t)),
              canvas.indices.data(), GL_STREAM_DRAW);
  glUniform2f(size_loc_, float(view.x), float(view.y));
  glUniform1f(down_loc_, top_first ? 1.0f : 0.0f);
  glUniform1i(image_loc_, 0);
  // With the depth test off, order alone decides: later batches cover earlier ones.
  state.enable(GL_DEPTH_TEST, false);
  state.depth_mask(false);
  state.enable(GL_CULL_FACE, false);
  state.enable(GL_BLEND, true);
  // Colour blends as it comes; alpha adds up, so a transparent target keeps
  // colour times coverage. Added, whatever a subtracting item of the scene
  // left set.
  state.blend_equation(GL_FUNC_ADD);
  // Two layers of alpha 0.5 on an empty target add up to 0.5 + 0.5 * 0.5 = 0.75.
  state.blend_func(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  state.bind_sampler(0, res.sampler(true, false, false));
  int drawn = 0;
  for (const CanvasBatch& b : canvas.batches) {
    if (b.index_count == 0) continue;
    const GLuint texture = batch_texture(b, res, targets, own_view);
    // A page or image that cannot be had draws nothing rather than a solid block.
    if (b.fill != CanvasFill::Solid && !texture) continue;
    glUniform1i(fill_loc_, b.fill == CanvasFill::Solid ? 0 : b.fill == CanvasFill::Image ? 1 : 2);
    glUniform1f(edge_loc_, b.edge);
    state.bind_texture(0, GL_TEXTURE_2D, texture);
    set_scissor(b, scale, target, top_first, state);
    glDrawElements(GL_TRIANGLES, GLsizei(b.index_count), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(std::uintptr_t(b.first_index) * sizeof(std::uint32_t)));
    state.draw_queued();
    ++drawn;
  }
  state.enable(GL_SCISSOR_TEST, false);
  // A sampler left on unit 0 would override the settings of textures bound there later.
  state.bind_sampler(0, 0);
  state.bind_vertex_array(0);
  // With depth writes off, a later depth clear would do nothing.
  state.depth_mask(true);
  state.enable(GL_DEPTH_TEST, true);
  state.enable(GL_BLEND, false);
  return drawn;
}


}  // namespace orv::gl
