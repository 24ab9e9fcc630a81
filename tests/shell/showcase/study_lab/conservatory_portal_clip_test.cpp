// The conservatory clipped at the door while the wearer stands outside a
// live portal: room shaders patched once, standard materials behind one
// proxy each, what cannot be clipped hidden, every slot put back inside,
// and the preview sky; drawn through EGL, the clip keeps the room to the
// door's opening.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/cpu_particles.h"
#include "engine/scene/draw_preparer.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "tests/shell/showcase/study_lab/conservatory_portal_fixture.h"
#include "tests/shell/showcase/showcase_render.h"
#include "tests/support/pixels.h"

namespace orv::shell {
namespace {

using test::PortalFixture;
using test::StandInConservatory;

class PortalClip : public PortalFixture {
 protected:
  void SetUp() override {
    PortalFixture::SetUp();
    make_portal();
    room = parts.conservatory;
    ASSERT_NE(room, nullptr);
    original_hedge_mesh = room->hedge_mesh;
  }
  std::shared_ptr<ShaderMaterial> proxy(const std::shared_ptr<StandardMaterial>& m) const {
    return portal->proxy_for(m.get());
  }
  StandInConservatory* room = nullptr;
  std::shared_ptr<Mesh> original_hedge_mesh;
};

TEST_F(PortalClip, OutsideEveryStandardSlotShowsItsOneProxyAndRoomShadersTheirClippedCopy) {
  ASSERT_TRUE(portal->clip_on());
  const auto paper = proxy(room->paper);
  ASSERT_NE(paper, nullptr);
  // The bench's override and the folio's surface share the paper's proxy.
  EXPECT_EQ(room->bench->material_override(), paper);
  EXPECT_EQ(room->folio->surface_override_material(0), paper);
  EXPECT_EQ(value_as_bool(paper->get_parameter("portal_clip")), true);
  EXPECT_FLOAT_EQ(*value_as_float(paper->get_parameter("roughness_val")), 0.88f);
  // The garden's batch draws a copy of its mesh with the hedge's proxy; the
  // mesh the batch was made with keeps its own material for other users.
  const std::shared_ptr<Mesh>& drawn = room->garden_batch->multimesh()->mesh();
  EXPECT_NE(drawn, original_hedge_mesh);
  EXPECT_EQ(drawn->surface_material(0), proxy(room->hedge));
  EXPECT_EQ(original_hedge_mesh->surface_material(0), room->hedge);
  // The pot's surface had no override: the proxy goes into that slot.
  EXPECT_EQ(room->pot->surface_override_material(0), proxy(room->clay));
  EXPECT_EQ(portal->slot_swap_count(), 4);
  // Two materials of one room shader share one clipped copy.
  EXPECT_EQ(room->lamp_a->shader(), room->lamp_b->shader());
  EXPECT_NE(room->lamp_a->shader()->code().find("outside_portal"), std::string::npos);
  // A shader that includes the clip is registered unchanged; one without a
  // fragment stage stays as it was, unregistered.
  EXPECT_EQ(room->clip_aware->shader()->code().find("discard"), std::string::npos);
  EXPECT_EQ(value_as_bool(room->clip_aware->get_parameter("portal_clip")), true);
  EXPECT_EQ(room->vertex_only->shader()->code().find("outside_portal"), std::string::npos);
  int registered_vertex_only = 0;
  for (const auto& m : portal->gate()->materials()) registered_vertex_only += m == room->vertex_only;
  EXPECT_EQ(registered_vertex_only, 0);
  // The billboard card, the particles, the eave drops and the catch light
  // are hidden outside.
  EXPECT_FALSE(room->card_node->is_visible());
  EXPECT_FALSE(dynamic_cast<Node3D*>(room->find_child("EaveDrops"))->is_visible());
  EXPECT_FALSE(dynamic_cast<Node3D*>(room->find_child("Spores"))->is_visible());
  EXPECT_FALSE(parts.dive->ocular_light()->is_visible());
  EXPECT_EQ(portal->hidden_outside().size(), 4u);
}

TEST_F(PortalClip, CrossingInPutsEverySlotBackAndTheClipOff) {
  const std::shared_ptr<Shader> lamp_clipped = room->lamp_a->shader();
  const std::shared_ptr<Shader> aware = room->clip_aware->shader();
  portal->enter_studio();
  EXPECT_FALSE(portal->clip_on());
  EXPECT_EQ(room->bench->material_override(), room->paper);
  EXPECT_EQ(room->folio->surface_override_material(0), room->paper);
  // The pot's surface had no override before and has none again.
  EXPECT_EQ(room->pot->surface_override_material(0), nullptr);
  EXPECT_EQ(room->pot->active_material(0), room->clay);
  EXPECT_EQ(room->card_node->surface_override_material(0), room->card);
  EXPECT_EQ(room->garden_batch->multimesh()->mesh()->surface_material(0), room->hedge);
  EXPECT_EQ(room->lamp_a->shader()->code().find("outside_portal"), std::string::npos);
  EXPECT_EQ(room->clip_aware->shader(), aware);
  EXPECT_EQ(value_as_bool(room->clip_aware->get_parameter("portal_clip")), false);
  for (const auto& m : portal->gate()->materials()) {
    if (m->shader()->find_uniform("portal_clip")) {
      EXPECT_EQ(value_as_bool(m->get_parameter("portal_clip")), false);
    }
  }
  EXPECT_TRUE(room->card_node->is_visible());
  EXPECT_TRUE(parts.dive->ocular_light()->is_visible());
  EXPECT_FALSE(portal->preview_sky()->is_visible());
  // Out again: the same clipped copy and the same proxies come back.
  portal->exit_studio();
  EXPECT_TRUE(portal->clip_on());
  EXPECT_EQ(room->lamp_a->shader(), lamp_clipped);
  EXPECT_EQ(room->bench->material_override(), proxy(room->paper));
  EXPECT_TRUE(portal->preview_sky()->is_visible());
  EXPECT_FALSE(room->card_node->is_visible());
}

TEST_F(PortalClip, EveryFlagCombinationHasOneCompilingProxyShader) {
  const std::string add = ConservatoryPortal::proxy_source(true, false, true, int(CullMode::Back));
  EXPECT_NE(add.find("render_mode cull_back, blend_add, depth_draw_never, diffuse_burley, specular_schlick_ggx;"),
            std::string::npos);
  EXPECT_NE(add.find("ALPHA = albedo.a;"), std::string::npos);
  // The clip leaves the shadow pass alone, so clipped casters still cast.
  EXPECT_NE(add.find("void fragment() {\n  if (!IN_SHADOW_PASS && outside_portal("), std::string::npos);
  const std::string opaque = ConservatoryPortal::proxy_source(false, true, false, int(CullMode::Disabled));
  EXPECT_NE(opaque.find("render_mode cull_disabled, depth_draw_opaque, unshaded;"), std::string::npos);
  EXPECT_EQ(opaque.find("ALPHA"), std::string::npos);
  EXPECT_EQ(opaque.find("ROUGHNESS"), std::string::npos);
  for (bool tr : {false, true}) {
    for (bool un : {false, true}) {
      for (bool ad : {false, true}) {
        for (int c = 0; c < 3; ++c) {
          auto shader = Shader::from_code(ConservatoryPortal::proxy_source(tr, un, ad, c), t.tree().paths().package_dir());
          ASSERT_TRUE(shader->ok()) << tr << un << ad << c << ": " << (shader->error() ? shader->error()->message : "");
          for (const char* name : {"albedo_color", "albedo_tex", "normal_tex", "normal_scale", "rough_tex",
                                   "roughness_val", "rough_channel", "metal_tex", "metallic_val", "metal_channel",
                                   "emission_color", "emission_energy", "uv_scale", "uv_offset", "alpha_scissor",
                                   "alpha_scissor_threshold", "vertex_color_albedo", "portal_clip", "world_to_portal",
                                   "portal_open"}) {
            EXPECT_NE(shader->find_uniform(name), nullptr) << name;
          }
        }
      }
    }
  }
  EXPECT_EQ(ConservatoryPortal::texture_channel_vec(int(TextureChannel::Green)), Vec4(0, 1, 0, 0));
  EXPECT_EQ(ConservatoryPortal::texture_channel_vec(int(TextureChannel::Blue)), Vec4(0, 0, 1, 0));
  EXPECT_EQ(ConservatoryPortal::texture_channel_vec(int(TextureChannel::Alpha)), Vec4(0, 0, 0, 1));
  EXPECT_EQ(ConservatoryPortal::texture_channel_vec(int(TextureChannel::Grayscale)), Vec4(1, 0, 0, 0));
}

class PortalClipLooks : public PortalFixture {};

TEST_F(PortalClipLooks, AStandardMaterialsLookReachesItsProxy) {
  auto glow = std::make_shared<StandardMaterial>();
  glow->blend = BlendMode::Add;
  glow->emission_enabled = true;
  glow->emission = Color(1.0f, 0.5f, 0.25f, 1.0f);
  glow->emission_energy = 3.0f;
  glow->roughness_texture = std::make_shared<Texture2D>();
  glow->roughness_texture_channel = TextureChannel::Green;
  glow->uv1_scale = Vec3(2.0f, 3.0f, 4.0f);
  glow->uv1_offset = Vec3(0.5f, 0.25f, 9.0f);
  auto cutout = std::make_shared<StandardMaterial>();
  cutout->transparency = Transparency::AlphaScissor;
  cutout->alpha_scissor_threshold = 0.3f;
  cutout->cull = CullMode::Disabled;
  cutout->set_render_priority(5);
  cutout->vertex_color_use_as_albedo = true;
  parts.dress = [&](StandInConservatory& r) {
    primitives::BoxShape b;
    auto mesh = primitives::box(b);
    mesh->surface_set_material(0, glow);
    r.add_child(std::make_unique<MeshInstance>(mesh, "GlowLamp"));
    r.add_child(std::make_unique<MeshInstance>(mesh, "Leaf"))->set_material_override(cutout);
  };
  make_portal();
  const auto g = portal->proxy_for(glow.get());
  ASSERT_NE(g, nullptr);
  EXPECT_NE(g->shader()->code().find("blend_add, depth_draw_never"), std::string::npos);
  EXPECT_NE(g->shader()->code().find("ALPHA = albedo.a;"), std::string::npos);
  EXPECT_EQ(*value_as_color(g->get_parameter("emission_color")), Color(1.0f, 0.5f, 0.25f, 1.0f));
  EXPECT_FLOAT_EQ(*value_as_float(g->get_parameter("emission_energy")), 3.0f);
  EXPECT_EQ(*value_as_vec4(g->get_parameter("rough_channel")), Vec4(0, 1, 0, 0));
  EXPECT_EQ(*value_as_vec2(g->get_parameter("uv_scale")), Vec2(2.0f, 3.0f));
  EXPECT_EQ(*value_as_vec2(g->get_parameter("uv_offset")), Vec2(0.5f, 0.25f));
  const auto c = portal->proxy_for(cutout.get());
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->shader()->code().find("render_mode cull_disabled, depth_draw_opaque"), std::string::npos);
  EXPECT_EQ(value_as_bool(c->get_parameter("alpha_scissor")), true);
  EXPECT_FLOAT_EQ(*value_as_float(c->get_parameter("alpha_scissor_threshold")), 0.3f);
  EXPECT_EQ(value_as_bool(c->get_parameter("vertex_color_albedo")), true);
  EXPECT_EQ(c->render_priority(), 5);
  // One shader per flag combination: the paper, the hedge (opaque, shaded,
  // back faces), the glow and the cut-out.
  EXPECT_EQ(portal->proxy_shader_count(), 3);
  EXPECT_EQ(portal->proxy_for(parts.conservatory->clay.get())->shader(), portal->proxy_for(parts.conservatory->paper.get())->shader());
}

TEST_F(PortalClipLooks, AShaderThatCannotBePatchedIsToldOnceForAllItsMaterials) {
  // A second material of the room's vertex-only shader.
  parts.dress = [](StandInConservatory& r) {
    auto twin = std::make_shared<ShaderMaterial>(r.vertex_only->shader());
    primitives::BoxShape b;
    r.add_child(std::make_unique<MeshInstance>(primitives::box(b), "RailTwin"))->set_material_override(twin);
  };
  log::Capture lines(true);
  make_portal();
  auto told = [&] {
    int n = 0;
    for (const std::string& l : lines.lines()) n += l.find("cannot patch a room shader") != std::string::npos;
    return n;
  };
  EXPECT_EQ(told(), 1);
  ASSERT_TRUE(portal->clip_on());
  portal->enter_studio();
  portal->exit_studio();
  ASSERT_TRUE(portal->clip_on());
  EXPECT_EQ(told(), 1) << "the answer is kept for the shader";
  auto* twin = dynamic_cast<MeshInstance*>(parts.conservatory->find_child("RailTwin"));
  ASSERT_NE(twin, nullptr);
  auto kept = std::dynamic_pointer_cast<ShaderMaterial>(twin->material_override());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->shader(), parts.conservatory->vertex_only->shader()) << "it stays unclipped";
}

TEST_F(PortalClip, PatchedSourcesReadAsWritten) {
  const std::string lamp = StandInConservatory::lamp_source();
  const std::optional<std::string> patched = ConservatoryPortal::clipped_source(lamp);
  ASSERT_TRUE(patched);
  EXPECT_EQ(*patched,
            "shader_type spatial;\n"
            "render_mode cull_disabled;\n"
            "#include \"showcase/creative_studio/portal_clip\"\n"
            "uniform vec4 glow : source_color = vec4(1.0, 0.7, 0.3, 1.0);\n"
            "uniform float time_override = 0.0;\n"
            "void fragment() {\n"
            "  if (!IN_SHADOW_PASS && outside_portal((INV_VIEW_MATRIX * vec4(VERTEX, 1.0)).xyz, (INV_VIEW_MATRIX * "
            "vec4(0.0, 0.0, 0.0, 1.0)).xyz)) {\n"
            "    discard;\n"
            "  }\n"
            "  ALBEDO = glow.rgb;\n"
            "  EMISSION = glow.rgb * (0.8 + 0.2 * sin(time_override));\n"
            "}\n");
  // Without a render mode the include follows the type line.
  const std::optional<std::string> bare =
      ConservatoryPortal::clipped_source("shader_type spatial;\nvoid fragment() {\n  ALBEDO = vec3(1.0);\n}\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->rfind("shader_type spatial;\n#include \"showcase/creative_studio/portal_clip\"\nvoid fragment() {", 0),
            0u);
  auto compiled = Shader::from_code(*patched, t.tree().paths().package_dir());
  EXPECT_TRUE(compiled->ok()) << (compiled->error() ? compiled->error()->message : "");
  EXPECT_FALSE(ConservatoryPortal::clipped_source("shader_type spatial;\nvoid vertex() {\n}\n"));
}

TEST_F(PortalClip, ThePreviewSkyStandsBehindTheGlassWhileOutside) {
  MeshInstance* sky = portal->preview_sky();
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(sky->name(), "PreviewSky");
  EXPECT_EQ(sky->parent(), portal->conservatory());
  EXPECT_EQ(sky->layers(), ConservatoryPortal::STUDIO_LAYER);
  EXPECT_EQ(sky->cast_shadow(), ShadowCasting::Off);
  EXPECT_NEAR(sky->mesh()->aabb().size.y, 104.0f, 1e-3f);
  EXPECT_NEAR(sky->mesh()->aabb().size.x, 104.0f, 0.2f);  // a 64-sided round
  auto material = std::dynamic_pointer_cast<ShaderMaterial>(sky->material_override());
  ASSERT_NE(material, nullptr);
  ASSERT_TRUE(material->shader()->ok());
  EXPECT_EQ(material->shader()->mode(), ShaderMode::Spatial);
  EXPECT_EQ(material->shader()->code().rfind("#define PORTAL_PREVIEW\n", 0), 0u);
  EXPECT_TRUE(sky->is_visible());
  // The live values follow the room's sky while the room is seen.
  flat_camera(Vec3(0.0f, 1.5f, -1.0f), Vec3(0.0f, 1.4f, 1.0f));
  portal->bind_viewer(camera);
  portal->set_portal_open(1.0f);
  ASSERT_EQ(room->sky->try_set_parameter("moon_direction", Vec3(0.0f, 1.0f, 0.0f)), Error::Ok);
  step(2);
  EXPECT_EQ(*value_as_vec3(material->get_parameter("moon_direction")), Vec3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(*value_as_float(material->get_parameter("sheet_light")),
            *value_as_float(room->sky->get_parameter("sheet_light")));
}

TEST_F(PortalClip, ARoomWithoutAShaderSkyGetsNoPreviewSkyAndOneWarning) {
  parts.with_sky = false;
  testing::internal::CaptureStdout();
  make_portal();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(portal->preview_sky(), nullptr);
  std::size_t count = 0;
  for (std::size_t at = out.find("no shader sky"); at != std::string::npos; at = out.find("no shader sky", at + 1)) ++count;
  EXPECT_EQ(count, 1u);
  portal->enter_studio();
  portal->exit_studio();
  EXPECT_TRUE(portal->clip_on());
}

TEST_F(PortalClip, APortalThatIsNotLiveClipsNothing) {
  parts.conservatory = nullptr;
  make_portal(false);
  StandInConservatory* plain = parts.conservatory;
  EXPECT_FALSE(portal->clip_on());
  EXPECT_EQ(portal->slot_swap_count(), 0);
  EXPECT_EQ(portal->preview_sky(), nullptr);
  EXPECT_EQ(plain->bench->material_override(), plain->paper);
}

// ---- Drawn ---------------------------------------------------------------------------------

class PortalClipRender : public test::ShowcaseRender {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(96, 96), Color(0.0f, 0.0f, 1.0f), 70.0f));
    test::register_study_stand_ins(t.tree(), parts);
    // A red wall filling the view behind the door, on the room's paper.
    parts.dress = [this](StandInConservatory& r) {
      r.paper->albedo_color = Color(1.0f, 0.0f, 0.0f, 1.0f);
      r.paper->shading = ShadingMode::Unshaded;
      primitives::QuadShape q;
      q.size = Vec2(30.0f, 30.0f);
      auto* wall = r.add_child(std::make_unique<MeshInstance>(primitives::quad(q), "RedWall"));
      wall->set_position(Vec3(0.0f, 1.2f, -0.5f));  // 2.64 m behind the door once the room stands turned
      wall->set_material_override(r.paper);
      if (extra) extra(r);
    };
    auto p = std::make_unique<ConservatoryPortal>();
    p->show_zipper_frame = false;
    p->live_portal = true;
    portal = t.tree().root()->add_child(std::move(p));
    room = parts.conservatory;
    camera->set_cull_mask(ConservatoryPortal::STUDIO_LAYER | 1u);
    camera->look_at_from_position(Vec3(0.0f, 1.2f, -2.5f), Vec3(0.0f, 1.2f, 0.0f));
    camera->make_current();
    portal->bind_viewer(camera);
    portal->set_portal_open(0.5f);
  }
  float red_share(const Image& img, Vec2 pixel_at) const {
    return float(test::pixel(img, pixel_at).r) / 255.0f;
  }
  Vec2 through(float x, float y) const { return camera->unproject_position(Vec3(x, y, 0.0f)); }
  test::StudyStandIns parts;
  ConservatoryPortal* portal = nullptr;
  StandInConservatory* room = nullptr;
  // More dressing, set before SetUp builds the room.
  std::function<void(StandInConservatory&)> extra;
};

// The red wall lit by a shadowed lamp beside the door, and a small grey
// box of the room's beside the opening, between the lamp and the wall.
class PortalClipShadow : public PortalClipRender {
 protected:
  PortalClipShadow() {
    extra = [this](StandInConservatory& r) {
      r.paper->shading = ShadingMode::PerPixel;
      primitives::BoxShape b;
      b.size = Vec3(0.2f, 0.2f, 0.2f);
      grey = std::make_shared<StandardMaterial>();
      clipped = r.add_child(std::make_unique<MeshInstance>(primitives::box(b), "ClippedBox"));
      clipped->set_material_override(grey);
    };
  }
  std::shared_ptr<StandardMaterial> grey;
  MeshInstance* clipped = nullptr;
};

TEST_F(PortalClipRender, OutsideTheDoorOnlyTheOpeningShowsTheRoom) {
  // The wall stands behind the portal's door (portal z 2.64 m after the turn).
  t.tree().step_frames(2, 16);
  Image clipped = draw();
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(clipped.save_png(fs::join(dir, "conservatory_portal_clipped.png")), Error::Ok);
  EXPECT_GT(test::pixel(clipped, through(0.0f, 1.0f)).r, 150);
  for (const Vec2 beside : {Vec2(0.9f, 1.0f), Vec2(-0.9f, 0.6f), Vec2(0.0f, 2.6f)}) {
    const test::Pixel p = test::pixel(clipped, through(beside.x, beside.y));
    EXPECT_LT(p.r, 40) << beside.x << "," << beside.y;
    EXPECT_GT(p.b, 150) << beside.x << "," << beside.y;
  }
  // Inside the clip is off: the room covers the whole view. (The eye stays
  // where it was, so the door is not sampled.)
  portal->direct_entry = true;
  portal->enter_studio();
  t.tree().step_frames(2, 16);
  Image open = draw();
  ASSERT_EQ(open.save_png(fs::join(dir, "conservatory_portal_inside.png")), Error::Ok);
  for (const Vec2 beside : {Vec2(0.9f, 1.0f), Vec2(-0.9f, 0.6f), Vec2(0.0f, 2.6f)}) {
    EXPECT_GT(test::pixel(open, through(beside.x, beside.y)).r, 150) << beside.x << "," << beside.y;
  }
}

// The clip hides what lies beside the opening from the wearer, not from the
// light: a box the clip hides still throws its shadow onto the wall the
// wearer sees through the door, as a box nothing clips does.
TEST_F(PortalClipShadow, AClippedBoxStillShadowsTheWallSeenThroughTheDoor) {
  auto* lamp = t.tree().root()->add_child(std::make_unique<Light>(Light::Kind::Omni, "ShadowLamp"));
  lamp->set_position(Vec3(1.1f, 1.2f, 0.2f));
  lamp->range = 8.0f;
  lamp->energy = 4.0f;
  lamp->shadow_enabled = true;
  primitives::BoxShape b;
  b.size = Vec3(0.2f, 0.2f, 0.2f);
  const Vec3 box_at(0.9f, 1.2f, 0.6f);
  ASSERT_NE(clipped, nullptr);
  clipped->set_global_position(box_at);
  auto* plain = t.tree().root()->add_child(std::make_unique<MeshInstance>(primitives::box(b), "PlainBox"));
  plain->set_global_position(box_at);
  t.tree().step_frames(2, 16);
  ASSERT_TRUE(portal->clip_on());
  ASSERT_NE(portal->proxy_for(grey.get()), nullptr) << "the room's box is clipped";
  // Where the lamp's line past the box meets the wall, and a spot the box
  // never shades.
  const Vec2 shade = camera->unproject_position(box_at + (box_at - lamp->position()) * 5.1f);
  const Vec2 lit = shade - Vec2(0.0f, 20.0f);
  const auto red = [&](const Image& img, Vec2 at) { return test::pixel(img, at).r; };
  const auto with = [&](bool clipped_box, bool plain_box) {
    clipped->set_visible(clipped_box);
    plain->set_visible(plain_box);
    t.tree().step_frames(1, 16);
    return draw();
  };
  const Image bare = with(false, false);
  const Image by_clipped = with(true, false);
  const Image by_plain = with(false, true);
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(by_clipped.save_png(fs::join(dir, "conservatory_portal_clipped_shadow.png")), Error::Ok);
  // The pixels within 12 of where the shadow falls that a box darkens.
  const auto shaded = [&](const Image& img) {
    int n = 0;
    for (int y = int(shade.y) - 12; y <= int(shade.y) + 12; ++y)
      for (int x = int(shade.x) - 12; x <= int(shade.x) + 12; ++x)
        n += int(red(img, Vec2(x, y))) < int(red(bare, Vec2(x, y))) - 30 ? 1 : 0;
    return n;
  };
  ASSERT_GT(red(bare, shade), 60) << "the lamp lights the wall";
  ASSERT_GT(red(bare, lit), 60);
  const int by_plain_box = shaded(by_plain);
  EXPECT_GT(by_plain_box, 20) << "a box nothing clips shades the wall";
  EXPECT_GT(shaded(by_clipped), 20) << "so does the clipped one";
  EXPECT_NEAR(shaded(by_clipped), by_plain_box, 6);
  EXPECT_NEAR(red(by_clipped, lit), red(bare, lit), 6);
  // The clipped box itself is not drawn beside the opening.
  EXPECT_LT(std::abs(int(test::pixel(by_clipped, camera->unproject_position(box_at)).b) -
                     int(test::pixel(bare, camera->unproject_position(box_at)).b)),
            8);
}


// The room's own shadowed lamp: its map is made while the portal builds,
// off the frames, and the first drawing that shows the room draws into it.
class PortalClipLampAhead : public PortalClipRender {
 protected:
  PortalClipLampAhead() {
    extra = [this](StandInConservatory& r) {
      r.paper->shading = ShadingMode::PerPixel;
      lamp = r.add_child(std::make_unique<Light>(Light::Kind::Omni, "RoomLamp"));
      lamp->set_position(Vec3(0.3f, 1.2f, 0.4f));
      lamp->range = 8.0f;
      lamp->shadow_enabled = true;
      primitives::BoxShape b;
      b.size = Vec3(0.2f, 0.2f, 0.2f);
      auto* box = r.add_child(std::make_unique<MeshInstance>(primitives::box(b), "LampBox"));
      box->set_position(Vec3(0.3f, 1.2f, 0.0f));
    };
  }
  Light* lamp = nullptr;
};

TEST_F(PortalClipLampAhead, TheRoomsShadowMapsAreMadeBeforeTheDoorShowsThem) {
  ASSERT_NE(lamp, nullptr);
  t.tree().step_frames(2, 16);
  (void)draw();
  EXPECT_GE(gl->stats(viewport->id()).shadow_maps, 1) << "the room's lamp casts through the open door";
  EXPECT_EQ(gl->shadow_textures_made_ahead(), 1);
  EXPECT_EQ(gl->shadow_textures_made_drawing(), 0) << "a frame made the maps the portal's build could have";
}

// The room's own tone curve: the view draws linear light while it shows the
// room through the door, and plain colour while the door is shut.
class PortalClipPreviewAhead : public PortalClipRender {
 protected:
  PortalClipPreviewAhead() {
    extra = [](StandInConservatory& r) { r.environment()->tonemap = ToneMapper::Filmic; };
  }
};

TEST_F(PortalClipPreviewAhead, TheViewsLinearImagesAreMadeWhileTheDoorIsShut) {
  portal->set_portal_open(0.0f);
  t.tree().step_frames(2, 16);
  // What the portal queued to prepare is prepared now: the small image its
  // preparing draws into is not the view's.
  (void)DrawPreparer::of(t.tree()).prepare_all();
  (void)draw();
  const int before = gl->view_targets_made_drawing();
  // Bound again to the viewer whose view now has a target: its images for
  // the room's light are made then, while the door stays shut.
  portal->bind_viewer(camera);
  t.tree().step_frames(1, 16);
  portal->set_portal_open(0.5f);
  t.tree().step_frames(2, 16);
  const Image open = draw();
  EXPECT_GT(test::pixel(open, through(0.0f, 1.0f)).r, 100) << "the room shows through the opening";
  EXPECT_EQ(gl->view_targets_made_ahead(), 1);
  EXPECT_EQ(gl->view_targets_made_drawing(), before) << "the frame the door opened made the view's images";
}
}  // namespace
}  // namespace orv::shell
