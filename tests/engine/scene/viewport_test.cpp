/*
 * Steps a scene tree against the headless render server and checks when viewports draw, which
 * world and camera they use, and which settings they keep. Most cases build a fresh Tree, add
 * nodes under its root, step the tree, and then read counters, images or lists back from the
 * viewport or server. Drawing happens during a step, so a test sets the update mode first and
 * looks at frame_drawn or get_image afterwards. The last cases use tables of member pointers to
 * write many settings and read them back, either through the server or from a duplicate.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/task.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/render/primitives.h"
#include "engine/render/render_settings.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/scene/world_environment.h"

using namespace orv;

namespace {

struct Tree {
  // The tree owns a manually driven clock, so a test's timing does not depend on the machine;
  // frames happen where the test calls one of the step functions.
  SceneTree tree{std::make_unique<ManualClock>()};
  Node* root() { return tree.root(); }
  RenderServer& server() { return RenderServer::of(tree); }
  Viewport* main() { return server().main_viewport(); }
};

// The lambda holds the counter by reference, so the counter has to stay alive for as long as the
// signal may still emit. The connections are collected in the caller's vector.
void count_emissions(Signal<>& s, std::vector<Connection>& keep, int& counter) {
  keep.push_back(s.connect([&counter] { ++counter; }));
}

}  // namespace

TEST(Viewport, TheNullBackendDrawsEachDueViewportOncePerFrame) {
  Tree t;
  ASSERT_STREQ(t.server().name(), "null");
  EXPECT_TRUE(t.server().is_headless());
  Viewport* main = t.main();
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->is_main());
  EXPECT_EQ(main->size(), Vec2i(1280, 720));

  auto* once = t.root()->make_child<Viewport>("Once");
  auto* always = t.root()->make_child<Viewport>("Always");
  auto* off = t.root()->make_child<Viewport>("Off");
  // The three modes cover the three outcomes over the same frames: one draw, a draw per frame, and
  // none.
  once->set_update_mode(Viewport::UpdateMode::Once);
  always->set_update_mode(Viewport::UpdateMode::Always);
  off->set_update_mode(Viewport::UpdateMode::Disabled);
  int n_once = 0, n_always = 0, n_off = 0, n_main = 0;
  std::vector<Connection> keep;
  count_emissions(once->frame_drawn, keep, n_once);
  count_emissions(always->frame_drawn, keep, n_always);
  count_emissions(off->frame_drawn, keep, n_off);
  count_emissions(main->frame_drawn, keep, n_main);

  // Over three frames, Once draws in the first and then switches itself to Disabled, while Always
  // and the main viewport draw in each, giving counts of 1, 3, 0 and 3.
  t.tree.step_frames(3, 16);
  EXPECT_EQ(n_once, 1);
  EXPECT_EQ(once->update_mode(), Viewport::UpdateMode::Disabled);
  EXPECT_EQ(n_always, 3);
  EXPECT_EQ(n_off, 0);
  EXPECT_EQ(n_main, 3);
  EXPECT_EQ(t.server().frames_drawn(), 3u);
  // Offscreen viewports are drawn before the viewport they sit in.
  ASSERT_EQ(t.server().last_frame_order().size(), 2u);
  // The order list covers just the latest frame. By the third frame Once has turned itself off, so
  // two entries remain: Always, then main.
  EXPECT_EQ(t.server().last_frame_order().back(), main->id());

  // Setting the mode to Once again arms one more draw. The viewport's own frames_drawn keeps its
  // running total through this, so it reads 2 and not 1.
  once->set_update_mode(Viewport::UpdateMode::Once);
  t.tree.step(16);
  EXPECT_EQ(n_once, 2);
  EXPECT_EQ(once->frames_drawn(), 2u);

  // A viewport of no size has nothing to draw.
  always->set_size(Vec2i(0, 100));
  // Always has drawn in four frames by now, three plus the single step above. The count is saved
  // so the check is about the next step alone.
  const int before = n_always;
  t.tree.step(16);
  EXPECT_EQ(n_always, before);
}

TEST(Viewport, ACoroutineAwaitsTheDrawingAndReadsTheImage) {
  Tree t;
  auto* vp = t.root()->make_child<Viewport>("Shot");
  vp->set_size(Vec2i(64, 32));
  // Drawing starts out disabled, so the image stays empty until the coroutine itself asks for a
  // frame.
  vp->set_update_mode(Viewport::UpdateMode::Disabled);
  vp->set_clear_color(Color(0.5f, 0.25f, 1.0f, 1.0f));
  EXPECT_TRUE(vp->get_image().is_empty());  // nothing drawn yet

  Image got;
  std::uint64_t resumed_at = 0;
  // The lambda writes to got and resumed_at by reference, so both are declared outside it and can
  // be checked after the step.
  t.tree.spawn(vp, task_from([&]() -> Task<> {
    vp->set_update_mode(Viewport::UpdateMode::Once);
    co_await frame_drawn(*vp);
    resumed_at = t.tree.process_frames();
    got = vp->get_image();
  }));
  // Spawning alone draws nothing: the coroutine can get its image only once a step has drawn the
  // viewport.
  EXPECT_TRUE(got.is_empty());
  // One step is enough both to draw the viewport and to resume the waiting coroutine, which
  // therefore sees process_frames at 1 and stores the image before step returns.
  t.tree.step(16);
  EXPECT_EQ(resumed_at, 1u);
  ASSERT_EQ(got.size(), Vec2i(64, 32));
  // Pixel (63, 31) is the last one of a 64 by 32 image, so the fill reached the far corner.
  // Channels are rounded to bytes: 0.5 * 255 = 127.5 gives 128, and 0.25 * 255 = 63.75 gives 64.
  EXPECT_EQ(got.get_pixel(63, 31), Color::from_rgba8(128, 64, 255, 255));

  // The camera's colour background wins over the clear colour; a transparent
  // viewport leaves alpha at zero.
  auto* cam = vp->make_child<Camera>();
  auto env = std::make_shared<Environment>();
  env->background = BackgroundMode::Color;
  env->background_color = Color::from_rgba8(0x18, 0x21, 0x2b);
  cam->set_environment(env);
  vp->set_transparent_background(true);
  // The earlier one-shot draw left the viewport disabled, and get_image returns what was last
  // drawn, so a new draw is needed before the camera's background can show up.
  vp->set_update_mode(Viewport::UpdateMode::Once);
  t.tree.step(16);
  EXPECT_EQ(vp->get_image().get_pixel(0, 0), Color::from_rgba8(0x18, 0x21, 0x2b, 0));
}

// Both viewports are due in the same frame, and A's handler destroys B before B has announced its
// own drawing. The server has to cope with B vanishing partway through the frame.
TEST(Viewport, AHandlerMayFreeAnotherViewportDrawnInTheSameFrame) {
  Tree t;
  auto* a = t.root()->make_child<Viewport>("A");
  auto* b = t.root()->make_child<Viewport>("B");
  a->set_update_mode(Viewport::UpdateMode::Always);
  b->set_update_mode(Viewport::UpdateMode::Always);
  // The Ref turns false once its node is freed, unlike the raw pointer b, which must not be used
  // after that.
  Ref<Viewport> b_ref(b);
  int b_drawn = 0;
  a->frame_drawn.connect([&] {
    // A draws again in the second step, when B is already gone, so the handler has to test the
    // reference before freeing.
    if (b_ref) b_ref->free_now();
  });
  b->frame_drawn.connect([&] { ++b_drawn; });
  t.tree.step(16);
  EXPECT_FALSE(b_ref);
  EXPECT_EQ(b_drawn, 0);
  t.tree.step(16);
  // B must also have left the server's own list, or a later frame would still reach for a
  // destroyed node.
  EXPECT_EQ(t.server().viewports().size(), 2u);  // the main one and A
}

TEST(Viewport, OffscreenViewportsShareOrOwnAWorld) {
  Tree t;
  auto mesh = primitives::box({});
  auto* offscreen = t.root()->make_child<Viewport>("Preview");
  auto* inner = offscreen->make_child<Viewport>("Inner");
  auto* shown = offscreen->make_child<MeshInstance>(mesh, "Shown");
  auto* deep = inner->make_child<MeshInstance>(mesh, "Deep");
  auto* in_main = t.root()->make_child<MeshInstance>(mesh, "Room");
  // Membership is tested by pointer, so this asks whether that very node is registered in the
  // world, not whether an equal mesh is.
  auto contains = [](const World3D& w, const GeometryInstance* g) {
    return std::find(w.geometry().begin(), w.geometry().end(), g) != w.geometry().end();
  };
  auto main_world = t.main()->world();
  EXPECT_EQ(offscreen->world(), main_world);
  EXPECT_EQ(inner->world(), main_world);
  // A viewport hands out an owning pointer to its world while a mesh instance gives a raw one,
  // hence the get() here.
  EXPECT_EQ(shown->world(), main_world.get());
  // The three are Shown, Deep and Room: nesting inside offscreen viewports does not take geometry
  // out of the shared world.
  EXPECT_EQ(main_world->geometry().size(), 3u);

  // Switching the world moves geometry that is already in the tree, including what sits under the
  // nested viewport, so nodes need not be added again.
  offscreen->set_own_world(true);
  auto own = offscreen->world();
  EXPECT_NE(own, main_world);
  EXPECT_EQ(inner->world(), own);  // the inner viewport follows its parent's choice
  EXPECT_TRUE(contains(*own, shown));
  EXPECT_TRUE(contains(*own, deep));
  EXPECT_FALSE(contains(*main_world, shown));
  EXPECT_TRUE(contains(*main_world, in_main));

  offscreen->set_own_world(false);
  EXPECT_TRUE(contains(*main_world, shown));
  EXPECT_TRUE(contains(*main_world, deep));
  // A count of exactly three shows that the move back neither lost a node nor registered one
  // twice.
  EXPECT_EQ(main_world->geometry().size(), 3u);

  shown->free_now();
  EXPECT_EQ(main_world->geometry().size(), 2u);
  EXPECT_EQ(offscreen->scene_root(), offscreen);
  EXPECT_EQ(t.main()->scene_root(), t.root());

  // The world's environment comes from its WorldEnvironment node; a camera's own wins.
  auto env = std::make_shared<Environment>();
  auto* we = t.root()->make_child<WorldEnvironment>(env);
  auto* cam = offscreen->make_child<Camera>();
  EXPECT_EQ(main_world->environment(), env);
  EXPECT_EQ(cam->effective_environment(), env);
  // The camera gets a duplicate so that changing its background mode leaves the world's
  // environment as it was, which is checked below.
  auto mine = env->duplicate();
  mine->background = BackgroundMode::Color;
  cam->set_environment(mine);
  EXPECT_EQ(cam->effective_environment(), mine);
  EXPECT_EQ(env->background, BackgroundMode::ClearColor);
  // The test still holds env here, so the world's environment becomes null because the node left,
  // not because the object died.
  we->free_now();
  EXPECT_EQ(main_world->environment(), nullptr);
}

TEST(Viewport, EachViewportHasOneCurrentCamera) {
  std::vector<Camera*> changes;  // outlives the tree, which reports its cameras leaving
  Tree t;
  auto keep = t.main()->camera_changed.connect([&](Camera* c) { changes.push_back(c); });
  auto* first = t.root()->make_child<Camera>("First");
  auto* second = t.root()->make_child<Camera>("Second");
  EXPECT_EQ(t.main()->camera(), first);  // the first to enter
  EXPECT_TRUE(first->is_current());
  EXPECT_FALSE(second->is_current());
  second->make_current();
  EXPECT_EQ(t.main()->camera(), second);
  EXPECT_FALSE(first->is_current());
  // Freeing the current camera hands the role to the one still in the viewport, so the viewport is
  // not left without a camera.
  second->free_now();
  EXPECT_EQ(t.main()->camera(), first);
  // Three changes are reported: First entering, Second being made current, and First taking over
  // again. Second merely entering adds no entry, since it did not become current.
  EXPECT_EQ(changes, (std::vector<Camera*>{first, second, first}));

  // A camera in an offscreen viewport is that viewport's, not the main one's.
  auto* vp = t.root()->make_child<Viewport>();
  auto* shot = vp->make_child<Camera>("Shot");
  EXPECT_EQ(shot->viewport(), vp);
  EXPECT_EQ(vp->camera(), shot);
  EXPECT_EQ(t.main()->camera(), first);

  // A camera told to be current before it enters takes over when it does.
  auto later = std::make_unique<Camera>("Later");
  later->make_current();
  // Ownership passes to the tree here and later is left empty, so the camera is reached through
  // the returned raw pointer from now on.
  Camera* raw = t.root()->add_child(std::move(later));
  EXPECT_EQ(t.main()->camera(), raw);
}

TEST(Viewport, AOneShotCaptureOfChosenLayers) {
  // The shape of a scene preview: an offscreen viewport sharing the main
  // world draws one frame of the nodes put on a capture layer.
  Tree t;
  constexpr int kCaptureLayer = 20;  // bit 19
  auto mesh = primitives::box({});
  auto* content = t.root()->make_child<Node3D>("Content");
  auto* thing = content->make_child<MeshInstance>(mesh, "Thing");
  auto* hidden = content->make_child<MeshInstance>(mesh, "Hidden");
  hidden->hide();
  auto* outside = t.root()->make_child<MeshInstance>(mesh, "Pointer");
  auto* head = t.root()->make_child<Camera>("Head");
  head->set_fov(70);

  auto* vp = t.main()->make_child<Viewport>("Capture");
  vp->set_size(Vec2i(128, 128));
  vp->set_update_mode(Viewport::UpdateMode::Disabled);
  vp->set_disable_2d(true);
  auto* cam = vp->make_child<Camera>("CaptureCamera");
  // Layers are numbered from 1 and bits from 0, so layer 20 is 1u << 19. With this bit alone,
  // nodes on just the default layer are not seen.
  cam->set_cull_mask(1u << (kCaptureLayer - 1));
  cam->set_fov(head->fov());
  cam->make_current();

  // Hidden is put on the capture layer as well, so its absence from the result below is due to its
  // visibility and not to the mask.
  for (MeshInstance* m : {thing, hidden}) ASSERT_EQ(m->set_layer_value(kCaptureLayer, true), Error::Ok);
  // Turning a layer on adds its bit and keeps the default one, so Thing stays visible to ordinary
  // cameras too.
  EXPECT_EQ(thing->layers(), 1u | (1u << 19));
  EXPECT_EQ(outside->layers(), 1u);
  // 33 and 0 are refused with an error instead of being turned into a bit shift.
  EXPECT_EQ(thing->set_layer_value(33, true), Error::InvalidParameter);
  EXPECT_EQ(thing->set_layer_value(0, true), Error::InvalidParameter);

  const auto drawn = vp->world()->geometry_for(cam->cull_mask());
  EXPECT_EQ(drawn, (std::vector<GeometryInstance*>{thing}));
  EXPECT_TRUE(cam->sees(*thing));
  // Pointer has layers 1 and the capture mask is 1 << 19; they have no bit in common, so the
  // camera skips it.
  EXPECT_FALSE(cam->sees(*outside));
  EXPECT_TRUE(head->sees(*outside));

  // Three states matter: empty means the coroutine has not finished waiting, false that the wait
  // ended without a draw, and true that the frame was drawn. The stepping loop below watches for
  // the first to end.
  std::optional<bool> came;
  std::string png;
  t.tree.spawn(vp, task_from([&]() -> Task<> {
    vp->set_update_mode(Viewport::UpdateMode::Once);
    // The deadline is an absolute time on the tree's clock, hence now_ms() plus 1000. It lets the
    // wait finish, and with it step_until, even if the viewport is not drawn.
    auto r = co_await wait_for_until(vp->frame_drawn, t.tree.now_ms() + 1000);
    came = r.has_value();
    if (*came) png = vp->get_image().encode_png();
  }));
  t.tree.step_until([&] { return came.has_value(); });
  ASSERT_TRUE(came.value_or(false));
  Image back;
  // Decoding the encoded text checks that the capture is a readable PNG of the requested size, not
  // merely that some bytes came out.
  ASSERT_EQ(Image::decode(png, back), Error::Ok);
  EXPECT_EQ(back.size(), Vec2i(128, 128));
  // The capture camera is current in its own viewport alone, so the main view keeps Head
  // throughout.
  EXPECT_EQ(t.main()->camera(), head);
}

namespace {

// Each kept value is set to something other than its default and read back
// elsewhere; a value that stays at its default shows a field that was not kept.
template <typename Owner, typename T>
struct Kept {
  const char* name;
  // A pointer to member names the field without an object, so one table row can be applied to a
  // fresh default, to the object being set and to its copy.
  T Owner::*field;
  T value;
};

// Takes each row's field on a default-built Owner first, then writes the value to the given
// object. A failed ASSERT returns from this helper and not from the calling test, and it leaves
// the remaining rows unset.
template <typename Owner, typename T>
void set_all(Owner& owner, const std::vector<Kept<Owner, T>>& table) {
  const Owner fresh{};
  for (const auto& k : table) {
    ASSERT_NE(fresh.*k.field, k.value) << k.name << ": the test value is the default";
    owner.*k.field = k.value;
  }
}

template <typename Owner, typename T>
void expect_all(const Owner& owner, const std::vector<Kept<Owner, T>>& table) {
  // EXPECT is used here so that one lost field does not hide the others; the row's name tells
  // which field failed.
  for (const auto& k : table) EXPECT_EQ(owner.*k.field, k.value) << k.name;
}

}  // namespace

TEST(Viewport, KeepsTheQualitySettingsItIsGiven) {
  Tree t;
  Viewport* vp = t.main();
  vp->scaling_3d_mode = Viewport::Scaling3DMode::Fsr2;
  vp->scaling_3d_scale = 0.77f;
  vp->anisotropic_filtering_level = 4;
  vp->mesh_lod_threshold = 0.0f;
  vp->positional_shadow_atlas_size = 8192;
  vp->positional_shadow_atlas_16_bits = false;
  // Only the last entry differs from the default {2, 2, 3, 4} checked further down, so that entry
  // is what shows the array was kept.
  vp->positional_shadow_atlas_quadrant_subdiv = {2, 2, 3, 3};
  vp->set_vrs_mode(Viewport::VrsMode::XR);
  EXPECT_EQ(vp->set_msaa(2), Error::Ok);
  // The refused count comes after an accepted one, so the later check can tell whether a failed
  // call disturbed the stored value.
  EXPECT_EQ(vp->set_msaa(3), Error::InvalidParameter);

  // The viewport is fetched from the server again, so the values are read from the one it holds.
  const Viewport* again = t.server().main_viewport();
  EXPECT_EQ(again->scaling_3d_mode, Viewport::Scaling3DMode::Fsr2);
  EXPECT_FLOAT_EQ(again->scaling_3d_scale, 0.77f);
  EXPECT_EQ(again->anisotropic_filtering_level, 4);
  EXPECT_FLOAT_EQ(again->mesh_lod_threshold, 0.0f);
  EXPECT_EQ(again->positional_shadow_atlas_size, 8192);
  EXPECT_FALSE(again->positional_shadow_atlas_16_bits);
  EXPECT_EQ(again->positional_shadow_atlas_quadrant_subdiv, (std::array<int, 4>{2, 2, 3, 3}));
  EXPECT_EQ(again->vrs_mode(), Viewport::VrsMode::XR);
  EXPECT_EQ(again->msaa(), 2) << "a refused sample count leaves the last one";

  // An offscreen viewport starts from the defaults, not from the main one's.
  auto* offscreen = t.root()->make_child<Viewport>("Offscreen");
  EXPECT_EQ(offscreen->scaling_3d_mode, Viewport::Scaling3DMode::Bilinear);
  EXPECT_EQ(offscreen->anisotropic_filtering_level, 2);
  EXPECT_EQ(offscreen->positional_shadow_atlas_quadrant_subdiv, (std::array<int, 4>{2, 2, 3, 4}));
  EXPECT_EQ(offscreen->vrs_mode(), Viewport::VrsMode::Disabled);
}

TEST(RenderServer, KeepsTheRendererWideQualitySettings) {
  using Q = RenderSettings::Quality;
  // A table has a single value type, so the settings are split by type into enums, ints, bools and
  // floats. Every value must differ from its default, or set_all fails on that row.
  const std::vector<Kept<RenderSettings, Q>> qualities = {
      {"soft_shadow_filter_quality", &RenderSettings::soft_shadow_filter_quality, Q::Ultra},
      {"ssao_quality", &RenderSettings::ssao_quality, Q::High},
      {"ssil_quality", &RenderSettings::ssil_quality, Q::VeryLow},
      {"subsurface_scattering_quality", &RenderSettings::subsurface_scattering_quality, Q::Off},
  };
  const std::vector<Kept<RenderSettings, int>> ints = {
      {"directional_shadow_size", &RenderSettings::directional_shadow_size, 8192},
      {"positional_shadow_atlas_size", &RenderSettings::positional_shadow_atlas_size, 2048},
      {"volumetric_fog_volume_size", &RenderSettings::volumetric_fog_volume_size, 128},
      {"volumetric_fog_volume_depth", &RenderSettings::volumetric_fog_volume_depth, 96},
      {"anisotropic_filtering_level", &RenderSettings::anisotropic_filtering_level, 4},
  };
  const std::vector<Kept<RenderSettings, bool>> flags = {
      {"ssao_half_size", &RenderSettings::ssao_half_size, false},
      {"ssil_half_size", &RenderSettings::ssil_half_size, false},
      {"volumetric_fog_use_filter", &RenderSettings::volumetric_fog_use_filter, false},
      {"screen_space_roughness_limiter_enabled", &RenderSettings::screen_space_roughness_limiter_enabled, false},
  };
  const std::vector<Kept<RenderSettings, float>> floats = {
      {"screen_space_roughness_limiter_amount", &RenderSettings::screen_space_roughness_limiter_amount, 0.5f},
      {"screen_space_roughness_limiter_limit", &RenderSettings::screen_space_roughness_limiter_limit, 0.3f},
      {"subsurface_scattering_scale", &RenderSettings::subsurface_scattering_scale, 0.2f},
      {"subsurface_scattering_depth_scale", &RenderSettings::subsurface_scattering_depth_scale, 0.04f},
      {"mesh_lod_threshold", &RenderSettings::mesh_lod_threshold, 0.0f},
  };
  Tree t;
  set_all(t.server().settings(), qualities);
  set_all(t.server().settings(), ints);
  set_all(t.server().settings(), flags);
  set_all(t.server().settings(), floats);
  // The server is looked up from the tree again and read through a const reference, so the
  // settings must live in the server itself.
  const RenderServer& server = RenderServer::of(t.tree);
  expect_all(server.settings(), qualities);
  expect_all(server.settings(), ints);
  expect_all(server.settings(), flags);
  expect_all(server.settings(), floats);
}

TEST(Environment, ADuplicateKeepsTheIndirectLightReflectionAndVolumetricFogSettings) {
  using E = EnvironmentFields;
  const std::vector<Kept<E, bool>> flags = {
      {"ssil_enabled", &E::ssil_enabled, true},
      {"ssr_enabled", &E::ssr_enabled, true},
      {"sdfgi_enabled", &E::sdfgi_enabled, true},
      {"sdfgi_use_occlusion", &E::sdfgi_use_occlusion, true},
      {"volumetric_fog_enabled", &E::volumetric_fog_enabled, true},
      {"volumetric_fog_temporal_reprojection", &E::volumetric_fog_temporal_reprojection, false},
  };
  const std::vector<Kept<E, int>> ints = {
      {"ssr_max_steps", &E::ssr_max_steps, 32},
      {"sdfgi_cascades", &E::sdfgi_cascades, 6},
  };
  const std::vector<Kept<E, float>> floats = {
      {"ssil_radius", &E::ssil_radius, 2.5f},
      {"ssil_intensity", &E::ssil_intensity, 0.6f},
      {"ssil_sharpness", &E::ssil_sharpness, 0.5f},
      {"ssil_normal_rejection", &E::ssil_normal_rejection, 0.25f},
      {"ssr_fade_in", &E::ssr_fade_in, 0.3f},
      {"ssr_fade_out", &E::ssr_fade_out, 1.5f},
      {"ssr_depth_tolerance", &E::ssr_depth_tolerance, 0.4f},
      {"sdfgi_min_cell_size", &E::sdfgi_min_cell_size, 0.1f},
      {"sdfgi_energy", &E::sdfgi_energy, 0.7f},
      {"sdfgi_bounce_feedback", &E::sdfgi_bounce_feedback, 0.9f},
      {"volumetric_fog_density", &E::volumetric_fog_density, 0.02f},
      {"volumetric_fog_emission_energy", &E::volumetric_fog_emission_energy, 3.0f},
      {"volumetric_fog_length", &E::volumetric_fog_length, 40.0f},
      {"volumetric_fog_anisotropy", &E::volumetric_fog_anisotropy, 0.6f},
      {"volumetric_fog_sky_affect", &E::volumetric_fog_sky_affect, 0.3f},
      {"volumetric_fog_detail_spread", &E::volumetric_fog_detail_spread, 1.5f},
      {"volumetric_fog_ambient_inject", &E::volumetric_fog_ambient_inject, 0.23f},
      {"volumetric_fog_gi_inject", &E::volumetric_fog_gi_inject, 0.06f},
      {"volumetric_fog_temporal_reprojection_amount", &E::volumetric_fog_temporal_reprojection_amount, 0.5f},
  };
  const std::vector<Kept<E, Color>> colours = {
      {"volumetric_fog_albedo", &E::volumetric_fog_albedo, Color(0.8f, 0.85f, 0.9f, 1)},
      {"volumetric_fog_emission", &E::volumetric_fog_emission, Color(0.1f, 0.05f, 0, 1)},
  };
  Environment env;
  // Owner is given explicitly because env is an Environment while the tables are written for
  // EnvironmentFields; deducing it from both arguments would conflict. The value type is still
  // deduced from the table.
  set_all<E>(env, flags);
  set_all<E>(env, ints);
  set_all<E>(env, floats);
  set_all<E>(env, colours);
  auto copy = env.duplicate();
  expect_all<E>(*copy, flags);
  expect_all<E>(*copy, ints);
  expect_all<E>(*copy, floats);
  expect_all<E>(*copy, colours);
  // The original still has the 32 written from the table, so changing the copy shows that the two
  // do not share storage.
  copy->ssr_max_steps = 8;
  EXPECT_EQ(env.ssr_max_steps, 32) << "the copy is its own";
}

TEST(CameraAttributes, ADuplicateKeepsTheNearBlur) {
  using A = CameraAttributesFields;
  const std::vector<Kept<A, float>> floats = {
      {"dof_blur_near_distance", &A::dof_blur_near_distance, 0.6f},
      {"dof_blur_near_transition", &A::dof_blur_near_transition, 0.35f},
  };
  CameraAttributes attrs;
  set_all<A>(attrs, floats);
  // The switch is a bool and the table holds floats, so it is set and checked by hand.
  attrs.dof_blur_near_enabled = true;
  auto copy = attrs.duplicate();
  EXPECT_TRUE(copy->dof_blur_near_enabled);
  expect_all<A>(*copy, floats);
  // The XR camera takes a copy with its blurs off; the original keeps them.
  copy->dof_blur_near_enabled = false;
  EXPECT_TRUE(attrs.dof_blur_near_enabled);
}
