/*
 * Builds two screen-filling mesh nodes from generated shader text: one writes the nearest depth
 * with zero colour and alpha, the other paints a single colour at the farthest depth and writes no
 * depth. Both pass the quad's xy straight through as the clip position, so neither the camera nor
 * the node's transform moves them on screen.
 */
#include "engine/scene/screen_quads.h"

#include <cstdio>

#include "engine/render/primitives.h"
#include "engine/render/shader.h"

namespace orv::screen_quads {

namespace {

// "z" of a clip position at that reversed depth, as GLSL text.
std::string clip_z_text(float reversed) {
  char buf[32];
  // One decimal keeps the point that marks a GLSL float. Whole values come out exact, but 0.25
  // would become "0.2".
  std::snprintf(buf, sizeof buf, "%.1f", double(clip_z_of_reversed(reversed)));
  return buf;
}

}  // namespace

std::string shield_code() {
  // A holdout writes depth and colour (0, 0, 0, 0) and is opaque.
  return "shader_type spatial;\n"
         "render_mode unshaded, cull_disabled, depth_draw_always, fog_disabled, shadows_disabled, holdout;\n"
         "void vertex() { POSITION = vec4(VERTEX.xy, " +
         clip_z_text(1.0f) +
         ", 1.0); }\n"
         "void fragment() { ALBEDO = vec3(0.0); }\n";
}

std::string background_code(std::string_view colour_uniform) {
  // Pasted unchecked into both the declaration and the fragment code, so it must be a valid GLSL
  // identifier.
  const std::string name(colour_uniform);
  return "shader_type spatial;\n"
         "render_mode unshaded, cull_disabled, depth_draw_never, fog_disabled, shadows_disabled;\n"
         "uniform vec4 " + name + " : source_color = vec4(0.0, 0.0, 0.0, 1.0);\n"
         "void vertex() { POSITION = vec4(VERTEX.xy, " + clip_z_text(0.0f) + ", 1.0); }\n"
         "void fragment() { ALBEDO = " + name + ".rgb; }\n";
}

std::shared_ptr<Mesh> quad_mesh() {
  primitives::QuadShape shape;
  // Centred, a side of 2 spans -1 to 1, the full width and height of clip space at w = 1.
  shape.size = Vec2(2.0f);
  return primitives::quad(shape);
}

namespace {

std::unique_ptr<MeshInstance> screen_node(const std::string& code, std::string name, float cull_margin) {
  auto material = std::make_shared<ShaderMaterial>(Shader::from_code(code));
  material->set_render_priority(kRenderPriorityMin);
  auto node = std::make_unique<MeshInstance>(quad_mesh(), std::move(name));
  node->set_material_override(material);
  // Culling goes by the small quad's box, not by where the shader puts it; the margin stretches
  // that box from 1 unit each way to 33 for a margin of 32.
  node->set_extra_cull_margin(cull_margin);
  node->set_cast_shadow(ShadowCasting::Off);
  return node;
}

}  // namespace

std::unique_ptr<MeshInstance> make_shield(std::uint32_t layers, std::string name) {
  auto node = screen_node(shield_code(), std::move(name), 16384.0f);
  node->set_layers(layers);
  return node;
}

std::unique_ptr<MeshInstance> make_background(const Color& colour, std::string name) {
  auto node = screen_node(background_code(), std::move(name), 32.0f);
  // The cast holds because screen_node gives each node a ShaderMaterial as its override.
  auto* material = static_cast<ShaderMaterial*>(node->material_override().get());
  material->set_parameter("field", colour);  // the uniform its own code declares
  return node;
}

}  // namespace orv::screen_quads
