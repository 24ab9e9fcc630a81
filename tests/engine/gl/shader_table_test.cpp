// One small shader per built-in, render mode and output, drawn through EGL
// and read back at a few pixels: what the dialect promises is what shows.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/render/environment.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/world_environment.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;
using orv::test::near_rgba;
using orv::test::Rgba8;
using orv::test::rgba8;

namespace {

// Opaque colours the probes expect. Blended results that are none of these, such as {128, 128, 0,
// 255}, are written out in the cases that need them.
constexpr Rgba8 kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255},
    kWhite{255, 255, 255, 255}, kYellow{255, 255, 0, 255};

// Where the shader's quad sits. The camera looks down -z from (0, 0, 2)
// at a 64 x 64 view over a black background.
enum class Layout {
  // Two units cover about 42 pixels at distance 2, so one unit there is about 21 pixels; the other
  // pixel positions follow from that scale.
  Alone,          // a 2 x 2 quad at the origin (pixels 11..53 across)
  // At z 0.5 the distance is 1.5 and one unit is about 28 pixels, so the front quad spans about
  // 4..60 and overlaps the green one's edges on both sides.
  OverGreen,      // the quad at z 0.5 in front of an opaque green one at the origin
  // At z -0.5 the distance is 2.5 and one unit is about 17 pixels, so the tested quad spans about
  // 15..49 and lies wholly behind the green one.
  UnderGreen,     // the quad at z -0.5 behind an opaque green one at the origin
  Turned,         // the quad turned to show its back
  TwoInstances,   // two 0.8 quads of one multimesh at x -0.5 (pixel 22) and 0.5 (pixel 42)
  InFog,          // alone in depth fog that turns everything blue
  InAmbient,      // alone in white ambient light, no lamps
  // Pixel 32 has green behind the tested quad. Pixel 52 has only the black background behind it,
  // so one draw gives both answers.
  OverSmallGreen, // the quad at z 0.5 over a 1 x 1 green one (pixels 22..42) at the origin
  OverGlass,      // the quad at z 0.5 over opaque green, then half-transparent blue between them drawn later
};

// A pixel of the 64 x 64 result and the colour it must show. Pixel 32, 32 is the middle of the
// view.
struct Probe {
  int x, y;
  Rgba8 want;
};

// One row of a table test, filled by position, so the order of the fields matters. The last two
// have defaults, which lets most rows stop after the probes.
struct Case {
  const char* what;
  std::string code;  // after "shader_type spatial;\n"
  Layout layout;
  std::vector<Probe> probes;
  // While null, draw() sets no "tex" at all, and the cases about a sampler's default colour depend
  // on that difference.
  std::shared_ptr<Texture> texture = nullptr;  // set as uniform "tex"
  // Each name must be a uniform the code declares, with a value the material accepts, because
  // draw() expects Error::Ok for every entry.
  std::vector<std::pair<std::string, ShaderValue>> values = {};  // other material uniforms
};

// Compiles the body behind the type line and wraps it in a material. A shader that fails is
// reported with its own message through EXPECT, since ASSERT cannot be used in a function that
// returns a value; the caller still gets a material.
std::shared_ptr<ShaderMaterial> material_of(const std::string& code) {
  auto shader = Shader::from_code("shader_type spatial;\n" + code);
  EXPECT_TRUE(shader->ok()) << (shader->error() ? shader->error()->message : "");
  return std::make_shared<ShaderMaterial>(shader);
}

// Adds the tested quad and whatever its layout needs around it to a scene that already has its
// camera. The helper surfaces are unshaded, so their colours do not depend on a lamp or ambient
// light, and the tested material m is used as it comes, with its parameters already set.
void place(GlScene& s, Layout layout, const std::shared_ptr<ShaderMaterial>& m) {
  auto green = GlScene::unshaded(Color(0, 1, 0));
  switch (layout) {
    case Layout::Alone:
      s.quad(m, Vec3(0.0f), Vec2(2.0f));
      break;
    case Layout::OverGreen:
      // The green quad is 2 units from the camera and the tested one 1.5. A case that expects
      // green at the middle shows that the nearer surface was discarded, blended away or left no
      // depth.
      s.quad(green, Vec3(0.0f), Vec2(2.0f));
      s.quad(m, Vec3(0, 0, 0.5f), Vec2(2.0f));
      break;
    case Layout::UnderGreen:
      s.quad(green, Vec3(0.0f), Vec2(2.0f));
      s.quad(m, Vec3(0, 0, -0.5f), Vec2(2.0f));
      break;
    case Layout::OverSmallGreen:
      s.quad(green, Vec3(0.0f), Vec2(1.0f));
      s.quad(m, Vec3(0, 0, 0.5f), Vec2(2.0f));
      break;
    case Layout::OverGlass: {
      auto glass = GlScene::unshaded(Color(0, 0, 1, 0.5f));
      // Alpha 0.5 needs this mode to blend. Over red the glass then gives half red and half blue,
      // {128, 0, 128}.
      glass->transparency = Transparency::Alpha;
      // The glass is farther away than the tested quad, so sorting from back to front would draw
      // it first. The raised priority makes it come afterwards, and then only depth written by the
      // tested quad can keep it out.
      glass->set_render_priority(1);
      s.quad(green, Vec3(0.0f), Vec2(2.0f));
      s.quad(glass, Vec3(0, 0, 0.25f), Vec2(2.0f));
      s.quad(m, Vec3(0, 0, 0.5f), Vec2(2.0f));
      break;
    }
    case Layout::Turned:
      // Half a turn about y, in radians, points the front along -z, away from the camera. The quad
      // is centred on the axis, so it still covers the same pixels.
      s.quad(m, Vec3(0.0f), Vec2(2.0f))->set_rotation(Vec3(0, 3.14159265f, 0));
      break;
    case Layout::TwoInstances: {
      // Quads 0.8 wide centred on -0.5 and 0.5 span -0.9..-0.1 and 0.1..0.9. The gap of 0.2
      // between them leaves pixel 32 showing the background.
      primitives::QuadShape shape;
      shape.size = Vec2(0.8f);
      auto mm = std::make_shared<MultiMesh>();
      mm->set_mesh(primitives::quad(shape, m));
      // The case that reads COLOR needs the per-instance colours below to take part, so they are
      // switched on before the instances are filled in.
      mm->set_use_colors(true);
      EXPECT_EQ(mm->try_set_instance_count(2), Error::Ok);
      // Instance 0 is the left quad in yellow and instance 1 the right one in cyan. The
      // INSTANCE_ID, COLOR and flat varying cases all rely on this pairing of index, side and
      // colour.
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(mm->try_set_instance_transform(i, Transform3D::from_origin(Vec3(i == 0 ? -0.5f : 0.5f, 0, 0))), Error::Ok);
        EXPECT_EQ(mm->try_set_instance_color(i, i == 0 ? Color(1, 1, 0) : Color(0, 1, 1)), Error::Ok);
      }
      s.root()->make_child<MultiMeshInstance>(mm);
      break;
    }
    case Layout::InFog: {
      auto env = std::make_shared<Environment>();
      env->fog_enabled = true;
      env->fog_mode = FogMode::Depth;
      // The fog is complete from distance 1 on. The quad is 2 away, so it lies well past the end
      // and turns wholly blue, with no partial mix to allow for.
      env->fog_depth_begin = 0.0f;
      env->fog_depth_end = 1.0f;
      // Blue differs from the white albedo of both fog cases in red and green, so one pixel tells
      // whether the fog was applied.
      env->fog_light_color = Color(0, 0, 1);
      s.root()->make_child<WorldEnvironment>(env);
      s.quad(m, Vec3(0.0f), Vec2(2.0f));
      break;
    }
    case Layout::InAmbient: {
      auto env = std::make_shared<Environment>();
      // A white ambient colour times a white albedo gives white, while the same surface without
      // ambient light stays black because the scene has no lamp.
      env->ambient_source = AmbientSource::Color;
      env->ambient_color = Color(1, 1, 1);
      s.root()->make_child<WorldEnvironment>(env);
      s.quad(m, Vec3(0.0f), Vec2(2.0f));
      break;
    }
  }
}

// Renders one case in a scene of its own, so nothing carries over from the case before. The
// parameters are set before the quad is placed and the frame drawn. Without a GL scene it returns
// an empty image, which the callers take as the sign to stop.
Image draw(const Case& c) {
  GlScene s;
  EXPECT_NE(s.gl, nullptr);
  // The EXPECT above has recorded the failure but does not leave the function, so this return
  // keeps the null scene from being used.
  if (!s.gl) return Image();
  // Black stands for "nothing was drawn here", which the culling cases and the probes outside a
  // quad look for.
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  s.camera(Vec3(0, 0, 2));
  auto m = material_of(c.code);
  if (c.texture) {
    EXPECT_EQ(m->try_set_parameter("tex", c.texture), Error::Ok);
  }
  // The parameter's name is added to the failure, as one case may set several.
  for (const auto& [name, value] : c.values) EXPECT_EQ(m->try_set_parameter(name, value), Error::Ok) << name;
  place(s, c.layout, m);
  return s.render();
}

// With every texel the same colour, the result depends on neither the coordinate nor the filter,
// only on whether the fetch worked.
std::shared_ptr<Texture> solid(const Color& colour) {
  Image img(4, 4, ImageFormat::RGBA8);
  img.fill(colour);
  return Texture2D::from_image(img);
}

// Red on the left half, blue on the right: UV 1.25 wraps into the red
// texel and clamps to the blue one.
std::shared_ptr<Texture> red_then_blue() {
  // One row of two texels: UV 0..0.5 is red and 0.5..1 is blue. From the left, -0.25 clamps to red
  // but would wrap to 0.75, which is blue, so the two repeat modes differ on that side as well.
  // The cases use filter_nearest to keep the colours from mixing.
  Image img(2, 1, ImageFormat::RGBA8);
  EXPECT_EQ(img.set_pixel(0, 0, Color(1, 0, 0)), Error::Ok);
  EXPECT_EQ(img.set_pixel(1, 0, Color(0, 0, 1)), Error::Ok);
  return Texture2D::from_image(img);
}

// Green where `test` holds, red elsewhere.
std::string unshaded_check(const std::string& declarations, const std::string& test) {
  // Builds a whole body for material_of(). `test` is pasted in as one boolean expression and may
  // use the uniforms in `declarations`, which come before the function. The surface is unshaded so
  // that the answer reaches the pixel without lighting.
  return "render_mode unshaded;\n" + declarations + "void fragment() {\n  bool ok = " + test +
         ";\n  ALBEDO = ok ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n";
}

}  // namespace

// Runs the table below through draw() and compares the probed pixels. Cases often come in pairs
// that differ in a single word, such as fog with and without fog_disabled, or culling seen from
// the front and from the back. The second of a pair shows that the first did not pass merely
// because the scene looked that way anyway.
TEST(GlShaderTable, EachBuiltInRenderModeAndOutputShowsAtItsPixels) {
  // Spliced into the fragment functions below as a complete statement with its own line end. Red
  // over the green backdrop makes the mixes readable: alpha 0.5 gives {128, 128, 0}, adding gives
  // yellow, and a premultiplied red with alpha 0.5 keeps its full 255 over half the green, {255,
  // 128, 0}.
  const std::string red = "  ALBEDO = vec3(1.0, 0.0, 0.0);\n";
  // Some probes depend on geometry. With ALPHA = UV.x * 0.8 and a threshold of 0.3 the cut lies at
  // UV.x 0.375; pixel 12 is at about 0.15 and is cut, pixel 52 at about 0.87 and stays fully red.
  // Halving VERTEX shrinks the quad to pixels 22..42, so pixel 14 turns black. For the part
  // see-through at 0.5 under glass, red over green is {128, 128, 0}, and half blue over that is
  // {64, 64, 128}.
  const Case cases[] = {
      // Outputs.
      {"EMISSION shows without any light on a black albedo",
       "void fragment() {\n  ALBEDO = vec3(0.0);\n  EMISSION = vec3(1.0, 0.0, 0.0);\n}\n", Layout::Alone,
       {{32, 32, kRed}}},
      {"unshaded shows ALBEDO as it is", "render_mode unshaded;\nvoid fragment() {\n" + red + "}\n", Layout::Alone,
       {{32, 32, kRed}, {5, 5, kBlack}}},
      {"a lit surface without light or ambient is black", "void fragment() {\n" + red + "}\n", Layout::Alone,
       {{32, 32, kBlack}}},
      {"ALPHA mixes over what is behind",
       "render_mode unshaded;\nvoid fragment() {\n" + red + "  ALPHA = 0.5;\n}\n", Layout::OverGreen,
       {{32, 32, {128, 128, 0, 255}}}},
      {"discard leaves what is behind",
       "render_mode unshaded;\nvoid fragment() {\n  if (UV.x < 0.5) discard;\n" + red + "}\n", Layout::OverGreen,
       {{20, 32, kGreen}, {44, 32, kRed}}},
      {"FOG mixes its colour in", "render_mode unshaded;\nvoid fragment() {\n" + red + "  FOG = vec4(0.0, 0.0, 1.0, 1.0);\n}\n",
       Layout::Alone, {{32, 32, kBlue}}},
      {"DEPTH pushed to the back lets the one behind show",
       "render_mode unshaded;\nvoid fragment() {\n" + red + "  DEPTH = 0.99999;\n}\n", Layout::OverGreen,
       {{32, 32, kGreen}}},
      {"ALPHA scissor cuts where alpha is under the threshold and stays opaque elsewhere",
       "render_mode unshaded;\nvoid fragment() {\n" + red + "  ALPHA = UV.x * 0.8;\n  ALPHA_SCISSOR_THRESHOLD = 0.3;\n}\n",
       Layout::OverGreen, {{12, 32, kGreen}, {52, 32, kRed}}},
      // Render modes.
      {"cull_front hides the front", "render_mode unshaded, cull_front;\nvoid fragment() {\n" + red + "}\n",
       Layout::Alone, {{32, 32, kBlack}}},
      {"cull_front shows the back", "render_mode unshaded, cull_front;\nvoid fragment() {\n" + red + "}\n",
       Layout::Turned, {{32, 32, kRed}}},
      {"cull_back hides the back", "render_mode unshaded;\nvoid fragment() {\n" + red + "}\n", Layout::Turned,
       {{32, 32, kBlack}}},
      {"cull_disabled shows the back, FRONT_FACING false",
       "render_mode unshaded, cull_disabled;\nvoid fragment() {\n  ALBEDO = FRONT_FACING ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::Turned, {{32, 32, kRed}}},
      {"FRONT_FACING true on the front",
       "render_mode unshaded, cull_disabled;\nvoid fragment() {\n  ALBEDO = FRONT_FACING ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::Alone, {{32, 32, kGreen}}},
      {"depth_draw_never lets the one behind show", "render_mode unshaded, depth_draw_never;\nvoid fragment() {\n" + red + "}\n",
       Layout::OverGreen, {{32, 32, kGreen}}},
      {"depth_draw_opaque keeps the one behind hidden", "render_mode unshaded, depth_draw_opaque;\nvoid fragment() {\n" + red + "}\n",
       Layout::OverGreen, {{32, 32, kRed}}},
      {"depth_draw_always on a transparent surface hides what comes behind it later",
       "render_mode unshaded, depth_draw_always;\nvoid fragment() {\n" + red + "  ALPHA = 1.0;\n}\n", Layout::UnderGreen,
       {{32, 32, kGreen}}},
      {"depth_test_disabled draws over what is nearer", "render_mode unshaded, depth_test_disabled;\nvoid fragment() {\n" + red + "}\n",
       Layout::UnderGreen, {{32, 32, kRed}}},
      {"blend_add adds", "render_mode unshaded, blend_add;\nvoid fragment() {\n" + red + "}\n", Layout::OverGreen,
       {{32, 32, kYellow}}},
      {"blend_premul_alpha takes the colour as already multiplied",
       "render_mode unshaded, blend_premul_alpha;\nvoid fragment() {\n" + red + "  ALPHA = 0.5;\n}\n", Layout::OverGreen,
       {{32, 32, {255, 128, 0, 255}}}},
      {"blend_sub takes away", "render_mode unshaded, blend_sub;\nvoid fragment() {\n  ALBEDO = vec3(0.0, 1.0, 0.0);\n}\n",
       Layout::OverGreen, {{32, 32, kBlack}}},
      {"blend_mul multiplies", "render_mode unshaded, blend_mul;\nvoid fragment() {\n  ALBEDO = vec3(1.0, 1.0, 0.0);\n}\n",
       Layout::OverGreen, {{32, 32, kGreen}}},
      {"fog_disabled keeps the surface's colour in fog",
       "render_mode unshaded, fog_disabled;\nvoid fragment() {\n  ALBEDO = vec3(1.0);\n}\n", Layout::InFog,
       {{32, 32, kWhite}}},
      {"without fog_disabled the fog covers it", "render_mode unshaded;\nvoid fragment() {\n  ALBEDO = vec3(1.0);\n}\n",
       Layout::InFog, {{32, 32, kBlue}}},
      {"ambient light lights a surface without lamps", "void fragment() {\n  ALBEDO = vec3(1.0);\n  SPECULAR = 0.0;\n}\n",
       Layout::InAmbient, {{32, 32, kWhite}}},
      {"ambient_light_disabled leaves it dark",
       "render_mode ambient_light_disabled;\nvoid fragment() {\n  ALBEDO = vec3(1.0);\n  SPECULAR = 0.0;\n}\n",
       Layout::InAmbient, {{32, 32, kBlack}}},
      {"a transparent surface without a depth pre-pass lets glass drawn after it show over it",
       "render_mode unshaded;\nvoid fragment() {\n" + red + "  ALPHA = 1.0;\n}\n", Layout::OverGlass,
       {{32, 32, {128, 0, 128, 255}}}},
      {"depth_prepass_alpha keeps glass behind it from drawing over its opaque part, not its see-through part",
       "render_mode unshaded, depth_prepass_alpha;\nvoid fragment() {\n" + red + "  ALPHA = UV.x < 0.5 ? 1.0 : 0.5;\n}\n",
       Layout::OverGlass, {{20, 32, kRed}, {44, 32, {64, 64, 128, 255}}}},
      {"world_vertex_coords gives the vertex stage world positions",
       "render_mode unshaded, world_vertex_coords;\nvarying float z;\nvoid vertex() {\n  z = VERTEX.z;\n}\n"
       "void fragment() {\n  ALBEDO = abs(z - 0.5) < 1e-3 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::OverGreen, {{32, 32, kGreen}}},
      {"skip_vertex_transform leaves VERTEX for the shader to move into view space",
       "render_mode unshaded, skip_vertex_transform;\n"
       "void vertex() {\n  VERTEX = (MODELVIEW_MATRIX * vec4(VERTEX * 0.5, 1.0)).xyz;\n}\n"
       "void fragment() {\n" + red + "}\n",
       Layout::Alone, {{32, 32, kRed}, {14, 32, kBlack}}},
      // Built-ins.
      {"NODE_POSITION_WORLD and CAMERA_DIRECTION_WORLD",
       "render_mode unshaded;\nvoid fragment() {\n"
       "  bool ok = distance(NODE_POSITION_WORLD, vec3(0.0, 0.0, 0.5)) < 1e-3 && distance(CAMERA_DIRECTION_WORLD, vec3(0.0, 0.0, -1.0)) < 1e-3;\n"
       "  ALBEDO = ok ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::OverGreen, {{32, 32, kGreen}}},
      {"INSTANCE_ID colours two instances apart",
       "render_mode unshaded;\nvarying vec3 tint;\n"
       "void vertex() {\n  tint = INSTANCE_ID == 0 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 0.0, 1.0);\n}\n"
       "void fragment() {\n  ALBEDO = tint;\n}\n",
       Layout::TwoInstances, {{22, 32, kRed}, {42, 32, kBlue}, {32, 32, kBlack}}},
      {"COLOR is the vertex colour times the instance colour", "render_mode unshaded;\nvoid fragment() {\n  ALBEDO = COLOR.rgb;\n}\n",
       Layout::TwoInstances, {{22, 32, kYellow}, {42, 32, {0, 255, 255, 255}}}},
      {"flat varyings carry the provoking vertex's value",
       "render_mode unshaded;\nvarying flat int side;\n"
       "void vertex() {\n  side = INSTANCE_ID;\n}\n"
       "void fragment() {\n  ALBEDO = side == 1 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::TwoInstances, {{22, 32, kRed}, {42, 32, kGreen}}},
      {"FRAGCOORD runs in pixels from the left",
       "render_mode unshaded;\nvoid fragment() {\n  ALBEDO = FRAGCOORD.x < 32.0 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 0.0, 1.0);\n}\n",
       Layout::Alone, {{31, 32, kRed}, {32, 32, kBlue}}},
      {"VIEWPORT_SIZE is the view's size in pixels",
       "render_mode unshaded;\nvoid fragment() {\n  ALBEDO = VIEWPORT_SIZE == vec2(64.0) ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::Alone, {{32, 32, kGreen}}},
      {"VERTEX in the fragment stage is the view-space position",
       "render_mode unshaded;\nvoid fragment() {\n  ALBEDO = abs(VERTEX.z + 2.0) < 0.01 && VERTEX.x < 0.0 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::Alone, {{20, 32, kGreen}, {44, 32, kRed}}},
      {"CAMERA_POSITION_WORLD, INV_VIEW_MATRIX and VIEW_MATRIX agree",
       "render_mode unshaded;\nvoid fragment() {\n"
       "  vec3 world = (INV_VIEW_MATRIX * vec4(VERTEX, 1.0)).xyz;\n"
       "  bool ok = distance(CAMERA_POSITION_WORLD, vec3(0.0, 0.0, 2.0)) < 0.01 && abs(world.z) < 0.01\n"
       "      && distance((VIEW_MATRIX * vec4(world, 1.0)).xyz, VERTEX) < 0.01;\n"
       "  ALBEDO = ok ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::Alone, {{20, 40, kGreen}}},
      {"EYE_OFFSET is zero for a mono view",
       "render_mode unshaded;\nvoid fragment() {\n  ALBEDO = length(EYE_OFFSET) < 1e-5 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::Alone, {{32, 32, kGreen}}},
      {"MODEL_MATRIX places the node",
       "render_mode unshaded;\nvoid fragment() {\n  ALBEDO = abs(MODEL_MATRIX[3].z - 0.5) < 1e-4 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::OverGreen, {{32, 32, kGreen}}},
      {"PROJECTION_MATRIX and its inverse undo each other",
       "render_mode unshaded;\nvoid fragment() {\n"
       "  vec4 clip = PROJECTION_MATRIX * vec4(VERTEX, 1.0);\n"
       "  vec4 back = INV_PROJECTION_MATRIX * clip;\n"
       "  ALBEDO = distance(back.xyz / back.w, VERTEX) < 1e-3 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::Alone, {{40, 24, kGreen}}},
      {"POSITION overrides the clip position",
       "render_mode unshaded;\nvoid vertex() {\n  POSITION = vec4(VERTEX.xy, 0.0, 1.0);\n}\n"
       "void fragment() {\n" + red + "}\n",
       Layout::Alone, {{1, 1, kRed}, {62, 62, kRed}}},
      {"the vertex stage fetches textures",
       "render_mode unshaded;\nuniform sampler2D tex;\nvarying vec3 fetched;\n"
       "void vertex() {\n  fetched = textureLod(tex, vec2(0.5), 0.0).rgb;\n}\n"
       "void fragment() {\n  ALBEDO = fetched;\n}\n",
       Layout::Alone, {{32, 32, kBlue}}, solid(Color(0, 0, 1))},
      {"unsigned integer maths",
       "render_mode unshaded;\nvoid fragment() {\n  uint x = uint(FRAGCOORD.x);\n"
       "  ALBEDO = (x & 1u) == 1u ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::Alone, {{31, 32, kGreen}, {32, 32, kRed}}},
      {"dFdx, dFdy and fwidth measure one pixel",
       "render_mode unshaded;\nvoid fragment() {\n"
       "  bool ok = abs(dFdx(FRAGCOORD.x) - 1.0) < 1e-3 && abs(dFdy(FRAGCOORD.y) - 1.0) < 1e-3 && abs(fwidth(FRAGCOORD.x) - 1.0) < 1e-3;\n"
       "  ALBEDO = ok ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::Alone, {{32, 32, kGreen}}},
      {"the depth texture reads the opaque depth in the transparent pass",
       "render_mode unshaded;\nuniform sampler2D depth_tex : hint_depth_texture, filter_nearest;\n"
       "void fragment() {\n"
       "  float d = texture(depth_tex, SCREEN_UV).r;\n"
       "  vec4 v = INV_PROJECTION_MATRIX * vec4(vec3(SCREEN_UV, d) * 2.0 - 1.0, 1.0);\n"
       "  float dist = -v.z / v.w;\n"
       "  ALBEDO = abs(dist - 2.0) < 0.02 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);\n}\n",
       Layout::OverSmallGreen, {{32, 32, kBlue}, {52, 32, kRed}}},
      // Sampler hints with no texture set, then the repeat modes.
      {"an unhinted sampler with no texture reads opaque white",
       unshaded_check("uniform sampler2D tex;\n", "texture(tex, UV) == vec4(1.0)"), Layout::Alone, {{32, 32, kGreen}}},
      {"hint_normal with no texture reads the flat normal",
       unshaded_check("uniform sampler2D tex : hint_normal;\n",
                      "distance(texture(tex, UV), vec4(0.5, 0.5, 1.0, 1.0)) < 0.01"),
       Layout::Alone, {{32, 32, kGreen}}},
      {"hint_default_transparent with no texture reads black with alpha 0",
       unshaded_check("uniform sampler2D tex : hint_default_transparent;\n", "texture(tex, UV) == vec4(0.0)"),
       Layout::Alone, {{32, 32, kGreen}}},
      {"hint_default_transparent lets what is behind show through its alpha",
       "render_mode unshaded;\nuniform sampler2D tex : hint_default_transparent;\n"
       "void fragment() {\n" + red + "  ALPHA = texture(tex, UV).a;\n}\n",
       Layout::OverGreen, {{32, 32, kGreen}}},
      {"hint_default_black with no texture stays opaque",
       unshaded_check("uniform sampler2D tex : hint_default_black;\n", "texture(tex, UV) == vec4(0.0, 0.0, 0.0, 1.0)"),
       Layout::Alone, {{32, 32, kGreen}}},
      {"repeat_enable wraps UV 1.25 back into the first texel",
       "render_mode unshaded;\nuniform sampler2D tex : filter_nearest, repeat_enable;\n"
       "void fragment() {\n  ALBEDO = texture(tex, vec2(1.25, 0.5)).rgb;\n}\n",
       Layout::Alone, {{32, 32, kRed}}, red_then_blue()},
      {"a sampler without a repeat hint repeats",
       "render_mode unshaded;\nuniform sampler2D tex : filter_nearest;\n"
       "void fragment() {\n  ALBEDO = texture(tex, vec2(1.25, 0.5)).rgb;\n}\n",
       Layout::Alone, {{32, 32, kRed}}, red_then_blue()},
      {"repeat_disable holds UV 1.25 at the edge texel",
       "render_mode unshaded;\nuniform sampler2D tex : filter_nearest, repeat_disable;\n"
       "void fragment() {\n  ALBEDO = texture(tex, vec2(1.25, 0.5)).rgb;\n}\n",
       Layout::Alone, {{32, 32, kBlue}}, red_then_blue()},
      {"repeat_disable holds UV -0.25 at the other edge",
       "render_mode unshaded;\nuniform sampler2D tex : filter_nearest, repeat_disable;\n"
       "void fragment() {\n  ALBEDO = texture(tex, vec2(-0.25, 0.5)).rgb;\n}\n",
       Layout::Alone, {{32, 32, kRed}}, red_then_blue()},
  };
  // A wrong pixel is reported and the loop goes on, so one run lists all the cases that differ.
  for (const Case& c : cases) {
    // Adds the case's description to failures raised inside draw() and material_of() too, which
    // cannot know which case they serve.
    SCOPED_TRACE(c.what);
    const Image img = draw(c);
    // Without a GL scene draw() has already recorded the failure, and the remaining cases would
    // only repeat it.
    if (img.is_empty()) return;
    // A slack of 3 levels allows for rounding: half of 255 may be stored as 127 or 128, and two
    // blends in a row round twice.
    for (const Probe& p : c.probes) EXPECT_TRUE(near_rgba(rgba8(img, p.x, p.y), p.want, 3)) << "at " << p.x << ", " << p.y;
  }
}

// Counts pixels instead of probing a few, because which pixels the hash keeps is not fixed by the
// test; only their share and their colours are.
TEST(GlShaderTable, AlphaHashDithersEachPixelToFullyOnOrOff) {
  // Half alpha: about half the pixels are drawn, each in full, none blended.
  const Case c{"hash", "render_mode unshaded;\nvoid fragment() {\n  ALBEDO = vec3(1.0, 0.0, 0.0);\n  ALPHA = 0.5;\n  ALPHA_HASH_SCALE = 1.0;\n}\n",
               Layout::Alone, {}};
  // The case has no probes. It goes through draw() just for the usual scene and the black
  // background that dropped pixels show.
  const Image img = draw(c);
  ASSERT_FALSE(img.is_empty());
  int on = 0, off = 0, other = 0;
  // The window of 32 x 32 = 1024 pixels at 16..47 lies inside the quad's 11..53. Pixels beside the
  // quad would be black and wrongly count as dropped.
  for (int y = 16; y < 48; ++y)
    for (int x = 16; x < 48; ++x) {
      const Rgba8 px = rgba8(img, x, y);
      // The slack is only 1 level here, so a blended pixel, near {128, 0, 0}, matches neither
      // colour and falls into `other`.
      if (near_rgba(px, kRed, 1)) ++on;
      else if (near_rgba(px, kBlack, 1)) ++off;
      else ++other;
    }
  // This check tells dithering from blending: plain alpha 0.5 would put all 1024 pixels here.
  EXPECT_EQ(other, 0);
  // 1024 * 3 / 10 is 307 in integers, so at least 308 pixels must be drawn and, below, at least
  // 308 dropped. An even split is 512, which leaves wide room for the hash's pattern.
  EXPECT_GT(on, 1024 * 3 / 10);
  EXPECT_GT(off, 1024 * 3 / 10);
}

// Compares two renders of one output instead of fixed colours, so the test holds the direction of
// the effect and not the exact lighting formula.
TEST(GlShaderTable, LitOutputsMoveTheLitColourTheWayTheySay) {
  // A white lamp shines along -z onto the quad; each output set one way is
  // brighter than set the other way.
  auto lit = [](const std::string& modes, const std::string& body, bool from_behind = false) {
    // Renders a lit quad under one directional lamp and returns the brightness of the middle
    // pixel. `modes` goes straight before the fragment function and `body` inside it.
    GlScene s;
    EXPECT_NE(s.gl, nullptr);
    // With zero returned for both halves of a pair, the comparison below fails as well.
    if (!s.gl) return 0.0f;
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, 2));
    s.quad(material_of(modes + "void fragment() {\n" + body + "}\n"), Vec3(0.0f), Vec2(2.0f));
    auto* light = s.root()->make_child<Light>(Light::Kind::Directional);
    // Only the direction matters for a directional lamp. From z 1 it shines on the side the camera
    // sees; from z -1 it shines on the back, and the visible front is lit only by what passes
    // through.
    light->look_at_from_position(Vec3(0, 0, from_behind ? -1.0f : 1.0f), Vec3(0.0f));
    return test::brightness(s.render(), 32, 32);
  };
  // Two bodies for the same output, the first expected to come out brighter. They share the lamp's
  // side, so the bodies and darker_modes are the only differences between the two renders.
  struct Pair {
    const char* what;
    std::string brighter, darker;
    // A full render_mode statement including its semicolon, since lit() adds nothing between it
    // and the function.
    std::string darker_modes = "";  // render modes of the darker one only
    bool from_behind = false;
  };
  // An albedo of 0.3 leaves room above it. A result near white would be cut off at 1, and an added
  // highlight or emission could not show.
  const std::string grey = "  ALBEDO = vec3(0.3);\n";
  // A body written without an output tests that output's default as the other side of the pair.
  // Where the normal is replaced, the numbers set the angle: (1, 0, 0.2) normalised has z 0.196,
  // so the lamp along z reaches it with about a fifth of its full cosine, and (1, 0, 1) gives N.V
  // 0.707 and a rim term of about 0.29.
  const Pair pairs[] = {
      {"EMISSION adds", grey + "  EMISSION = vec3(0.4);\n", grey},
      {"METALLIC takes away the diffuse light", grey + "  ROUGHNESS = 1.0;\n", grey + "  ROUGHNESS = 1.0;\n  METALLIC = 1.0;\n"},
      {"a smooth surface shows the lamp's highlight", grey + "  ROUGHNESS = 0.2;\n", grey + "  ROUGHNESS = 1.0;\n"},
      {"SPECULAR scales the highlight", grey + "  ROUGHNESS = 0.3;\n  SPECULAR = 1.0;\n", grey + "  ROUGHNESS = 0.3;\n  SPECULAR = 0.0;\n"},
      {"specular_disabled drops the highlight", grey + "  ROUGHNESS = 0.2;\n", grey + "  ROUGHNESS = 0.2;\n", "render_mode specular_disabled;\n"},
      {"CLEARCOAT adds a second highlight", grey + "  CLEARCOAT = 1.0;\n  CLEARCOAT_ROUGHNESS = 0.2;\n", grey},
      {"AO darkens the light it affects", grey + "  AO = 0.0;\n  AO_LIGHT_AFFECT = 0.0;\n", grey + "  AO = 0.0;\n  AO_LIGHT_AFFECT = 1.0;\n"},
      {"NORMAL turned from the lamp darkens", grey, grey + "  NORMAL = normalize(vec3(1.0, 0.0, 0.2));\n"},
      {"NORMAL_MAP tilted from the lamp darkens", grey, grey + "  NORMAL_MAP = vec3(1.0, 0.5, 0.1);\n"},
      {"BACKLIGHT lets a lamp behind through", grey + "  BACKLIGHT = vec3(1.0);\n", grey, "", true},
      // A normal turned 45 degrees from the eye: the rim term is 1 - N.V there.
      {"RIM brightens a surface seen at an angle", grey + "  ROUGHNESS = 1.0;\n  NORMAL = normalize(vec3(1.0, 0.0, 1.0));\n  RIM = 1.0;\n",
       grey + "  ROUGHNESS = 1.0;\n  NORMAL = normalize(vec3(1.0, 0.0, 1.0));\n"},
      // The rim's colour goes from the lamp's white (0) to the albedo (1); on a
      // grey albedo the tinted rim is the darker.
      {"RIM_TINT takes the rim's colour from the albedo",
       grey + "  ROUGHNESS = 1.0;\n  NORMAL = normalize(vec3(1.0, 0.0, 1.0));\n  RIM = 1.0;\n  RIM_TINT = 0.0;\n",
       grey + "  ROUGHNESS = 1.0;\n  NORMAL = normalize(vec3(1.0, 0.0, 1.0));\n  RIM = 1.0;\n  RIM_TINT = 1.0;\n"},
      // Nearly edge-on to both lamp and eye, Burley's retro-reflection of a
      // rough surface is well above Lambert's cosine.
      {"diffuse_burley brightens a rough surface at grazing angles over diffuse_lambert",
       "  ALBEDO = vec3(1.0);\n  SPECULAR = 0.0;\n  ROUGHNESS = 1.0;\n  NORMAL = normalize(vec3(1.0, 0.0, 0.18));\n",
       "  ALBEDO = vec3(1.0);\n  SPECULAR = 0.0;\n  ROUGHNESS = 1.0;\n  NORMAL = normalize(vec3(1.0, 0.0, 0.18));\n",
       "render_mode diffuse_lambert;\n"},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    // The brighter side has no render modes, so a mode named in a pair is compared with the
    // defaults.
    const float hi = lit("", p.brighter, p.from_behind);
    const float lo = lit(p.darker_modes, p.darker, p.from_behind);
    // The margin of 0.05 keeps rounding or a barely visible change from counting as an effect.
    // Both values are printed, because the direction alone does not say how far off a failure is.
    EXPECT_GT(hi, lo + 0.05f) << "brighter " << hi << ", darker " << lo;
  }
}

// Uses single channels as separate measurements: green shows the white share of the rim, red shows
// the rim's total.
TEST(GlShaderTable, RimTintMixesTheRimsColourFromTheLampsToTheAlbedos) {
  // A red surface under a white lamp along -z, its normal turned 45 degrees
  // from the eye and the lamp. Red alone cannot reflect green, so the green
  // seen is the rim's white: all of it at tint 0, none at tint 1. The red
  // rim is the same at every tint.
  auto draw = [](float rim, float tint) {
    // Returns the middle pixel for one rim strength and tint. Rim and tint are uniforms, so the
    // four calls run the same shader code and differ only in those values.
    GlScene s;
    EXPECT_NE(s.gl, nullptr);
    // -1 is no possible channel value, so the check for zero green below fails too and a missing
    // scene cannot look like a black pixel.
    if (!s.gl) return Rgba8{-1, -1, -1, -1};
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, 2));
    // SPECULAR 0 matters here: a highlight takes the lamp's white and would add green that does
    // not come from the rim.
    auto m = material_of(
        "uniform float rim;\nuniform float tint;\n"
        "void fragment() {\n  ALBEDO = vec3(1.0, 0.0, 0.0);\n  SPECULAR = 0.0;\n  ROUGHNESS = 1.0;\n"
        "  NORMAL = normalize(vec3(1.0, 0.0, 1.0));\n  RIM = rim;\n  RIM_TINT = tint;\n}\n");
    EXPECT_EQ(m->try_set_parameter("rim", rim), Error::Ok);
    EXPECT_EQ(m->try_set_parameter("tint", tint), Error::Ok);
    s.quad(m, Vec3(0.0f), Vec2(2.0f));
    auto* light = s.root()->make_child<Light>(Light::Kind::Directional);
    light->look_at_from_position(Vec3(0, 0, 1), Vec3(0.0f));
    return rgba8(s.render(), 32, 32);
  };
  // `none` is the surface without a rim and serves as the baseline; the other three share a full
  // rim and differ in tint.
  const Rgba8 none = draw(0.0f, 0.0f), white = draw(1.0f, 0.0f), half = draw(1.0f, 0.5f), tinted = draw(1.0f, 1.0f);
  // Exact zero is expected, because the albedo has no green and the scene has no ambient light.
  EXPECT_EQ(none.g, 0) << "no rim, no green";
  EXPECT_GT(white.g, 60) << "the untinted rim is the lamp's white";
  // With the next check this places half tint strictly between the ends: more than 20 levels below
  // the white rim and still above 20, so a tint that acts as an on-off switch fails.
  EXPECT_GT(white.g, half.g + 20);
  EXPECT_GT(half.g, 20);
  // One level is allowed for rounding.
  EXPECT_LE(tinted.g, 1) << "the fully tinted rim is the albedo's red";
  // Without this, a rim that vanished at full tint would pass the green check just above.
  EXPECT_GT(tinted.r, none.r + 10) << "the rim adds red";
  // Red is 1 in both the lamp's white and the albedo, so mixing between them must leave the red
  // channel alone. A difference would mean that tint also changes the rim's strength.
  EXPECT_NEAR(white.r, tinted.r, 2);
  EXPECT_NEAR(half.r, tinted.r, 2);
}

// Runs the same measurements on the two ways of asking for scattering, so the standard material
// and a written shader are held to the same behaviour.
TEST(GlShaderTable, SubsurfaceStrengthLightsTheSideTurnedFromTheLamp) {
  // A white sphere lit along -x and seen from +z, with no ambient light:
  // points whose normal turns 110 and 150 degrees from the lamp get no
  // light unless it scatters under the surface, more the stronger that is.
  struct Way {
    const char* what;
    // Builds a fresh material for a given strength, so the loop below needs to know nothing about
    // the material's kind.
    std::function<std::shared_ptr<Material>(float)> material;
  };
  const Way ways[] = {
      {"the standard material's fields",
       [](float strength) {
         // The highlight is switched off here and in the shader below, so that light found past
         // the terminator can only come from scattering.
         auto m = std::make_shared<StandardMaterial>();
         m->specular = 0.0f;
         // The strength has an effect only together with this flag, which the last check of the
         // test leaves untouched.
         m->subsurface_scattering_enabled = true;
         m->subsurface_scattering_strength = strength;
         return m;
       }},
      {"SSS_STRENGTH",
       [](float strength) {
         auto m = material_of("uniform float strength;\nvoid fragment() {\n  SPECULAR = 0.0;\n  SSS_STRENGTH = strength;\n}\n");
         EXPECT_EQ(m->try_set_parameter("strength", strength), Error::Ok);
         return m;
       }},
  };
  // Must stay in rising order and start at 0: the first entry is checked as the unlit case and the
  // others against the one before them.
  const float strengths[] = {0.0f, 0.5f, 0.75f, 1.0f};
  auto normal_at = [](float degrees) {
    // Angles are measured from +x, where the lamp stands, towards +z, where the camera stands. 90
    // degrees faces the camera; 110 gives about (-0.34, 0, 0.94) and 150 about (-0.87, 0, 0.5),
    // both on the visible side but turned from the lamp.
    const float a = degrees * kPiF / 180.0f;
    return Vec3(std::cos(a), 0.0f, std::sin(a));
  };
  // Brightness 110 and 150 degrees from the lamp.
  auto dark_side = [&](const std::shared_ptr<Material>& material) -> std::pair<float, float> {
    // Draws the sphere with one material and samples two points of a single frame, so both values
    // come from the same lighting.
    GlScene s;
    EXPECT_NE(s.gl, nullptr);
    if (!s.gl) return {-1.0f, -1.0f};
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    // The camera is kept to work out below where a point of the sphere lands in the image.
    Camera* cam = s.camera(Vec3(0, 0, 2));
    auto* ball = s.root()->make_child<MeshInstance>(primitives::sphere({}), "Ball");
    ball->set_material_override(material);
    auto* light = s.root()->make_child<Light>(Light::Kind::Directional);
    // Placed on +x and looking at the origin, the lamp shines along -x and crosses the view from
    // the side.
    light->look_at_from_position(Vec3(1, 0, 0), Vec3(0.0f));
    const Image img = s.render();
    auto at = [&](float degrees) {
      // Scaling the unit normal by 0.5 gives a point on the sphere, taken as having radius 0.5 and
      // centred at the origin. The camera then turns this world position into a pixel, so no pixel
      // numbers need to be worked out by hand.
      const Vec2 px = cam->unproject_position(normal_at(degrees) * 0.5f);
      return test::brightness(img, int(px.x), int(px.y));
    };
    return {at(110.0f), at(150.0f)};
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    std::vector<float> near_side, far_side;
    for (float strength : strengths) {
      const auto [near, far] = dark_side(w.material(strength));
      near_side.push_back(near);
      far_side.push_back(far);
    }
    // The cosine is negative at 110 and 150 degrees, so direct diffuse light gives nothing there
    // and strength 0 must leave both points dark.
    EXPECT_LT(near_side[0], 0.02f) << "no strength, no light past the terminator";
    EXPECT_LT(far_side[0], 0.02f);
    // Starts at 1 because each strength is compared with the one before it.
    for (std::size_t i = 1; i < near_side.size(); ++i) {
      // Near the terminator each step must add a visible amount. On the far side below, a step may
      // add nothing, since weak scattering need not reach 150 degrees, but it must not take light
      // away.
      EXPECT_GT(near_side[i], near_side[i - 1] + 0.05f) << "strength " << strengths[i];
      EXPECT_GE(far_side[i], far_side[i - 1]) << "strength " << strengths[i];
    }
    // Rules out a far side that stays at zero throughout, which the check for not falling would
    // accept.
    EXPECT_GT(far_side.back(), 0.05f) << "the full strength reaches far round";
  }
  // The standard material's strength counts only while scattering is on.
  auto off = std::make_shared<StandardMaterial>();
  // The strength is at its highest and only the enabling flag is missing, so a dark result shows
  // that the flag is what decides.
  off->subsurface_scattering_strength = 1.0f;
  EXPECT_LT(dark_side(off).first, 0.02f);
}

// Sends known values through the mesh and lets the shader compare them, the custom channels in the
// vertex stage and UV2 in the fragment stage, then reads the outcome as a colour.
TEST(GlShaderTable, UV2AndTheFourCustomChannelsReachBothStagesAsTheMeshCarriesThem) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  s.camera(Vec3(0, 0, 2));
  SurfaceArrays a = primitives::quad_arrays({});
  const auto n = std::size_t(a.vertex_count());
  // All vertices get the same value, so interpolation across the quad leaves it unchanged and the
  // fragment stage can compare it with a constant.
  a.uv2s.assign(n, Vec2(0.25f, 0.75f));
  // Each channel a different width, so a channel wired to its neighbour's
  // slot or padded wrongly shows.
  const std::vector<std::vector<float>> values = {{0.1f}, {0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f, 1.0f}};
  // Channel c carries c + 1 floats per vertex, stored one vertex after another: channel 2 holds
  // 0.4, 0.5, 0.6, 0.4, 0.5, 0.6 and so on, n * 3 floats in all. `components` has to agree with
  // that stride.
  for (int c = 0; c < 4; ++c) {
    a.custom[std::size_t(c)].components = int(values[std::size_t(c)].size());
    for (std::size_t v = 0; v < n; ++v)
      a.custom[std::size_t(c)].data.insert(a.custom[std::size_t(c)].data.end(), values[std::size_t(c)].begin(),
                                            values[std::size_t(c)].end());
  }
  // Components a channel does not carry read as 0, and as 1 for the fourth, which is why the
  // single float 0.1 is expected as (0.1, 0, 0, 1). The vertex stage's verdict travels as a float
  // varying and is read back against 0.5.
  auto m = material_of(
      "render_mode unshaded;\nvarying float vertex_ok;\n"
      "bool near(vec4 a, vec4 b) { return distance(a, b) < 1e-3; }\n"
      "void vertex() {\n"
      "  vertex_ok = near(CUSTOM0, vec4(0.1, 0.0, 0.0, 1.0)) && near(CUSTOM1, vec4(0.2, 0.3, 0.0, 1.0))\n"
      "      && near(CUSTOM2, vec4(0.4, 0.5, 0.6, 1.0)) && near(CUSTOM3, vec4(0.7, 0.8, 0.9, 1.0)) ? 1.0 : 0.0;\n}\n"
      "void fragment() {\n"
      "  bool uv2_ok = distance(UV2, vec2(0.25, 0.75)) < 1e-3;\n"
      "  ALBEDO = vec3(vertex_ok > 0.5 ? 0.0 : 1.0, uv2_ok ? 1.0 : 0.0, 0.0);\n}\n");
  auto mesh = std::make_shared<Mesh>();
  // The surface is added from the raw arrays with the material attached, and a mesh the engine
  // refuses stops the test here, before a blank image could confuse the result.
  ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, a, m), Error::Ok);
  s.root()->make_child<MeshInstance>(mesh, "Quad");
  const Image img = s.render();
  ASSERT_FALSE(img.is_empty());
  // The two verdicts use separate channels: yellow means only the custom channels are wrong, black
  // only UV2, and red both.
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), kGreen, 3)) << "red: a custom channel is off; no green: UV2 is off";
}

// Checks the upload in the shader and the stored value through get_parameter(), with two rejected
// writes in between.
TEST(GlShaderTable, AUintArrayUniformReachesTheShaderElementByElement) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  s.main()->set_clear_color(Color(0, 0, 0, 1));
  s.camera(Vec3(0, 0, 2));
  auto m = material_of(
      "render_mode unshaded;\nuniform uint bits[3];\n"
      "void fragment() {\n"
      "  bool ok = bits[0] == 5u && bits[1] == 0u && bits[2] == 4000000000u;\n"
      "  ALBEDO = ok ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n}\n");
  // Past the signed range, so an upload through int would wrap.
  ASSERT_EQ(m->try_set_parameter("bits", std::vector<std::uint32_t>{5u, 0u, 4000000000u}), Error::Ok);
  // The array has three elements and this one four. This write and the next come before the draw,
  // so the green pixel also shows that a refused value leaves the accepted one in place.
  EXPECT_NE(m->try_set_parameter("bits", std::vector<std::uint32_t>{1u, 2u, 3u, 4u}), Error::Ok) << "longer than declared";
  // Signed integers may be offered for a uint array, but -2 has no unsigned counterpart, so the
  // whole vector must be refused.
  EXPECT_NE(m->try_set_parameter("bits", std::vector<std::int32_t>{1, -2}), Error::Ok) << "a negative int is no uint";
  s.quad(m, Vec3(0.0f), Vec2(2.0f));
  const Image img = s.render();
  ASSERT_FALSE(img.is_empty());
  EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), kGreen, 3));
  // std::get throws if the value is held under another type, so this checks that the material kept
  // an unsigned vector as well as its numbers.
  EXPECT_EQ(std::get<std::vector<std::uint32_t>>(m->get_parameter("bits")), (std::vector<std::uint32_t>{5u, 0u, 4000000000u}));
}

// The comparisons in the shaders are mostly exact. That works because the values are small whole
// numbers or binary fractions such as 0.25, which floats hold without error.
TEST(GlShaderTable, MatrixAndArrayUniformsReachTheShaderElementByElement) {
  // Every entry differs, so a transposed matrix, a shifted element or one
  // element given to all shows as red.
  glm::mat2 m2;
  glm::mat4 m4;
  // glm indexes by column and then row, as the shader language does. m4[c][r] is c * 4 + r, so
  // m[1][2] is 6 and m[2][1] is 9, and a transposed upload swaps them. m2 gets the columns (1, 2)
  // and (3, 4).
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      m4[c][r] = float(c * 4 + r);
      if (c < 2 && r < 2) m2[c][r] = float(c * 2 + r + 1);
    }
  // The x of each element is its own index, so a shader that reads v[i].x learns which element it
  // really got. The size must match the 192 declared in the cases.
  std::vector<Vec4> many(192);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = Vec4(float(i), 0.5f, -1.0f, 2.0f);
  // The three vectors are the columns. Multiplying by (0, 1, 0) must therefore give the second,
  // (4, 5, 6), and with the origin (10, 20, 30) the point (0, 0, 1) goes to (7 + 10, 8 + 20, 9 +
  // 30) = (17, 28, 39).
  const Basis basis(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9));
  // Three cases need more than a look at the numbers. The array indexed by FRAGCOORD.x is probed
  // at 12, 32 and 52, where the pixel centre 12.5 must pick element 12, so one constant element
  // cannot pass. The array of two floats in a uniform of four must leave zeros behind it. For
  // source_color, 0.5 becomes about 0.214 in linear light while the alpha of 0.5 stays as it is.
  const Case cases[] = {
      {"a mat2 keeps its columns", unshaded_check("uniform mat2 m;\n", "m[0] == vec2(1.0, 2.0) && m[1] == vec2(3.0, 4.0)"),
       Layout::Alone, {{32, 32, kGreen}}, nullptr, {{"m", m2}}},
      {"a mat3 from a basis has its columns",
       unshaded_check("uniform mat3 m;\n",
                      "m[0] == vec3(1.0, 2.0, 3.0) && m[1] == vec3(4.0, 5.0, 6.0) && m[2] == vec3(7.0, 8.0, 9.0)"
                      " && m * vec3(0.0, 1.0, 0.0) == vec3(4.0, 5.0, 6.0)"),
       Layout::Alone, {{32, 32, kGreen}}, nullptr, {{"m", basis}}},
      {"a mat4 keeps column and row",
       unshaded_check("uniform mat4 m;\n",
                      "m[1][2] == 6.0 && m[2][1] == 9.0 && m[3] == vec4(12.0, 13.0, 14.0, 15.0) && m[0][3] == 3.0"),
       Layout::Alone, {{32, 32, kGreen}}, nullptr, {{"m", m4}}},
      {"a mat4 from a transform has the origin in its last column",
       unshaded_check("uniform mat4 m;\n",
                      "m[3] == vec4(10.0, 20.0, 30.0, 1.0) && m[0] == vec4(1.0, 2.0, 3.0, 0.0)"
                      " && (m * vec4(0.0, 0.0, 1.0, 1.0)).xyz == vec3(17.0, 28.0, 39.0)"),
       Layout::Alone, {{32, 32, kGreen}}, nullptr, {{"m", Transform3D(basis, Vec3(10, 20, 30))}}},
      {"a float array holds each element",
       unshaded_check("uniform float f[5];\n",
                      "f[0] == 0.5 && f[1] == -1.0 && f[2] == 2.0 && f[3] == 0.0 && f[4] == 7.25"),
       Layout::Alone, {{32, 32, kGreen}}, nullptr, {{"f", std::vector<float>{0.5f, -1.0f, 2.0f, 0.0f, 7.25f}}}},
      {"a float array set shorter than declared leaves the rest at zero",
       unshaded_check("uniform float f[4];\n", "f[0] == 3.0 && f[1] == 4.0 && f[2] == 0.0 && f[3] == 0.0"),
       Layout::Alone, {{32, 32, kGreen}}, nullptr, {{"f", std::vector<float>{3.0f, 4.0f}}}},
      {"a vec4[192] reaches its last element",
       unshaded_check("uniform vec4 v[192];\n",
                      "v[191] == vec4(191.0, 0.5, -1.0, 2.0) && v[0] == vec4(0.0, 0.5, -1.0, 2.0) && v[96].x == 96.0"),
       Layout::Alone, {{32, 32, kGreen}}, nullptr, {{"v", many}}},
      {"a vec4 array indexed by a value the shader works out",
       unshaded_check("uniform vec4 v[192];\n", "v[int(FRAGCOORD.x)].x == floor(FRAGCOORD.x)"), Layout::Alone,
       {{12, 32, kGreen}, {32, 32, kGreen}, {52, 32, kGreen}}, nullptr, {{"v", many}}},
      {"a vec3 array holds each element",
       unshaded_check("uniform vec3 p[2];\n", "p[0] == vec3(1.0, 2.0, 3.0) && p[1] == vec3(-4.0, 5.0, 0.25)"),
       Layout::Alone, {{32, 32, kGreen}}, nullptr, {{"p", std::vector<Vec3>{Vec3(1, 2, 3), Vec3(-4, 5, 0.25f)}}}},
      {"a source_color vec4 array turns each colour to linear light, alpha kept",
       unshaded_check("uniform vec4 c[2] : source_color;\n",
                      "abs(c[0].r - 0.2140) < 0.002 && c[0].a == 0.5 && c[1] == vec4(1.0, 0.0, 0.0, 1.0)"),
       Layout::Alone, {{32, 32, kGreen}}, nullptr,
       {{"c", std::vector<Color>{Color(0.5f, 0.5f, 0.5f, 0.5f), Color(1, 0, 0, 1)}}}},
  };
  // Same procedure as for the first table: one scene per case, an early end when there is no GL
  // scene, and a slack of 3 levels per pixel.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Image img = draw(c);
    if (img.is_empty()) return;
    for (const Probe& p : c.probes) EXPECT_TRUE(near_rgba(rgba8(img, p.x, p.y), p.want, 3)) << "at " << p.x << ", " << p.y;
  }
}

TEST(GlShaderTable, PatchedShadersCompileAndDrawTheBranchTheirPatchChose) {
  // Red as written; each patch takes another branch or colour, and a
  // material moved to the patched shader keeps the values it had.
  const std::string code =
      "shader_type spatial;\nrender_mode unshaded;\nuniform vec3 shade = vec3(1.0, 1.0, 0.0);\n"
      "void fragment() {\n"
      "#if defined(USE_SHADE)\n  ALBEDO = shade;\n"
      "#elif defined(GREEN)\n  ALBEDO = vec3(0.0, 1.0, 0.0);\n"
      "#elif defined(LEVEL) && LEVEL > 1\n  ALBEDO = vec3(0.0, 0.0, 1.0);\n"
      "#else\n  ALBEDO = vec3(1.0, 0.0, 0.0);\n#endif\n"
      "}\n";
  // One way of changing the shader and the colour of the branch that must then be drawn. `patch`
  // takes the original and returns the shader to use, which for the first row is the original
  // itself.
  struct Patch {
    const char* what;
    std::function<std::shared_ptr<Shader>(const std::shared_ptr<Shader>&)> patch;
    Rgba8 want;
  };
  // The two text helpers return an optional, empty when they find no place to insert. That is
  // recorded here as a failure of its own, apart from errors in compiling the result.
  auto from_text = [](std::optional<std::string> text) {
    EXPECT_TRUE(text.has_value());
    return Shader::from_code(text.value_or(""));
  };
  // The branches are tested in order, so a define decides the colour only if those above it are
  // absent. LEVEL 2 and 3 pass `LEVEL > 1` and give blue; LEVEL 1 is defined but fails the
  // comparison and falls through to red. The USE_SHADE row wants magenta, the material's value,
  // and not the yellow default of the uniform.
  const Patch patches[] = {
      {"as written", [](const std::shared_ptr<Shader>& s) { return s; }, kRed},
      {"with_define GREEN", [](const std::shared_ptr<Shader>& s) { return s->with_define("GREEN"); }, kGreen},
      {"with_define LEVEL 2", [](const std::shared_ptr<Shader>& s) { return s->with_define("LEVEL", "2"); }, kBlue},
      {"with_define LEVEL 1 keeps the last branch",
       [](const std::shared_ptr<Shader>& s) { return s->with_define("LEVEL", "1"); }, kRed},
      {"with_define USE_SHADE reads the material's value",
       [](const std::shared_ptr<Shader>& s) { return s->with_define("USE_SHADE"); }, {255, 0, 255, 255}},
      {"insert_line_at the start of fragment()",
       [](const std::shared_ptr<Shader>& s) {
         // The define goes in at the start of the body, which still comes before the #if that
         // reads it; any later and the branch would already be chosen.
         const auto at = shader_text::function_body_start(s->code(), "fragment");
         EXPECT_TRUE(at.has_value());
         return Shader::from_code(shader_text::insert_line_at(s->code(), at.value_or(0), "#define GREEN"));
       },
       kGreen},
      {"insert_after_render_mode",
       [&](const std::shared_ptr<Shader>& s) { return from_text(shader_text::insert_after_render_mode(s->code(), "#define GREEN")); },
       kGreen},
      {"insert_after_type_line",
       [&](const std::shared_ptr<Shader>& s) { return from_text(shader_text::insert_after_type_line(s->code(), "#define LEVEL 3")); },
       kBlue},
      {"replace_all in the kept text",
       [](const std::shared_ptr<Shader>& s) {
         // The count guards the test itself: red appears once in the code, in the last branch, and
         // a second match would mean that other colours were changed too.
         auto [text, count] = shader_text::replace_all(s->code(), "vec3(1.0, 0.0, 0.0)", "vec3(1.0, 1.0, 1.0)");
         EXPECT_EQ(count, 1);
         return Shader::from_code(text);
       },
       kWhite},
  };
  // Shared by all rows. Each patch starts from this shader's code, so a define from one row must
  // not show up in the next.
  const auto original = Shader::from_code(code);
  ASSERT_TRUE(original->ok()) << (original->error() ? original->error()->message : "");
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.what);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, 2));
    // The order is the point of the test: the material gets its value while it holds the original
    // shader and is moved to the patched one afterwards, so `shade` has to survive the change.
    auto m = std::make_shared<ShaderMaterial>(original);
    ASSERT_EQ(m->try_set_parameter("shade", Vec3(1, 0, 1)), Error::Ok);
    const auto patched = p.patch(original);
    // Checked before the shader is handed over, so a patch that breaks the code is reported with
    // the compiler's message and not as a wrong pixel.
    ASSERT_TRUE(patched->ok()) << (patched->error() ? patched->error()->message : "");
    m->set_shader(patched);
    s.quad(m, Vec3(0.0f), Vec2(2.0f));
    const Image img = s.render();
    ASSERT_FALSE(img.is_empty());
    EXPECT_TRUE(near_rgba(rgba8(img, 32, 32), p.want, 3));
  }
}
