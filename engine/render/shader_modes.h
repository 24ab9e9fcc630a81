#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orv {

// The kinds of surface shader text: the first statement says which.
enum class ShaderMode { Spatial, Sky, Fog };

enum class BlendMode { Mix, Add, Subtract, Multiply, PremultipliedAlpha };
enum class CullMode { Back, Front, Disabled };
enum class DepthDraw { OpaqueOnly, Always, Never };
enum class DiffuseModel { Burley, Lambert, LambertWrap, Toon };
enum class SpecularModel { SchlickGGX, Toon, Disabled };

// What a shader's `render_mode` line asks of the renderer, read once when the
// text is parsed. The defaults are those of a shader without the line.
// Fields after `sky_half_res_pass` belong to sky shaders, the others to
// spatial ones; fog shaders take no render modes.
struct RenderModes {
  BlendMode blend = BlendMode::Mix;
  CullMode cull = CullMode::Back;
  DepthDraw depth_draw = DepthDraw::OpaqueOnly;
  bool depth_prepass_alpha = false;  // an alpha surface first writes the depth of its opaque part
  bool depth_test = true;
  bool unshaded = false;
  DiffuseModel diffuse = DiffuseModel::Burley;
  SpecularModel specular = SpecularModel::SchlickGGX;
  bool fog = true;
  bool ambient_light = true;
  bool shadows = true;  // receives shadows
  bool shadow_to_opacity = false;
  bool vertex_lighting = false;
  bool skip_vertex_transform = false;
  bool world_vertex_coords = false;
  bool ensure_correct_normals = false;
  bool wireframe = false;
  bool alpha_to_coverage = false;
  bool alpha_to_coverage_and_one = false;
  bool particle_trails = false;
  bool sss_mode_skin = false;
  // Writes depth and leaves the view's transparent background where it
  // covers (a cut-out through which the room shows).
  bool holdout = false;

  bool sky_half_res_pass = false;
  bool sky_quarter_res_pass = false;
  bool sky_fog = true;
  bool sky_debanding = false;

  bool operator==(const RenderModes&) const = default;
};

// Reads the render modes as written for a shader of `mode` into `out`. The
// first one that is unknown for that kind of shader, or that contradicts an
// earlier one (two blend modes, two cull modes ...), is returned as the reason.
std::optional<std::string> parse_render_modes(ShaderMode mode, const std::vector<std::string>& written, RenderModes& out);

}  // namespace orv
