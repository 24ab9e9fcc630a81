// The moonlit conservatory's frame: its build on fixture and missing
// folders, the per-frame caustics, lightning and rain, the headset quality
// switch and its undo, the sound switches and the world-orientation sync.
#include "shell/showcase/study_lab/rooms/conservatory_room.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <utility>
#include <numbers>

#include "engine/audio/audio_server.h"
#include "engine/core/staged_build.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/decal.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/render_server.h"
#include "engine/scene/voxel_gi.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/microscope_transition.h"
#include "shell/showcase/study_lab/modules/conservatory_audio_v5.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"
#include "tests/shell/showcase/study_lab/study_room_fixture.h"
#include "tests/support/node_digest.h"

namespace orv::shell {
namespace {

constexpr double kPi = std::numbers::pi;

// Scene that the tests share, built on the study room fixture. The base class is constructed
// before the members, so the shared folder path is already set when the assets path is derived
// from it. The constructor only prepares files, audio and environment. Each test calls build_room
// itself, so it can still change flags, gates or backends first.
struct RoomScene : test::StudyRoomScene<ConservatoryRoom> {
  std::string assets = fs::join(fs::parent_dir(shared), "conservatory_v2");
  // The arguments default to a forward renderer with the glasshouse model written and neither a
  // rendering device nor EGL. The base takes forward before device, the reverse of the order here,
  // so calls with bare booleans need care.
  explicit RoomScene(bool glasshouse = true, bool device = false, bool forward = true, bool egl = false)
      : StudyRoomScene(forward, device, egl) {
    // Cleared before any build, so that a value set on the machine running the tests can't decide
    // which asset folder the room reads.
    t.tree().os().set_env("ORVANE_CONSERVATORY_ASSETS", std::nullopt);
    // A mixed output and the recordings' folder, so the soundscape stands
    // and cues its thunder; its stems may be missing.
    AudioServer::start(t.tree(), {.output = AudioOutputKind::Loopback});
    (void)fs::make_dirs(fs::join(fs::parent_dir(shared), "conservatory_v6/audio"));
    // Without this model the room still builds, but has no rain glass, slate or sills, which is
    // enough for tests of sky, lights, sound and camera. The four names matter: the room picks
    // finishes and layers by them, and the tests find the meshes by them.
    if (glasshouse) {
      test::PropModel::write(assets, "glasshouse.glb",
                             {{.name = "WetSlate", .lo = {-3.0f, -0.05f, -4.0f}, .hi = {3.0f, 0.0f, 4.0f}},
                              {.name = "SlateEdges", .lo = {-3.2f, -0.05f, -4.0f}, .hi = {-3.0f, 0.0f, 4.0f}},
                              {.name = "MossStone", .lo = {-3.0f, 0.0f, -4.0f}, .hi = {3.0f, 0.7f, -3.8f}},
                              {.name = "ConservatoryGlass", .lo = {-3.0f, 0.7f, -4.0f}, .hi = {3.0f, 4.0f, -3.95f}}});
    }
  }
  // Valid only after build_room, because it follows the room's environment to its sky without
  // checking for null. The same holds for sound() and light() below.
  ShaderMaterial& sky() { return *std::dynamic_pointer_cast<ShaderMaterial>(room->environment->sky->material); }
  Soundscape& sound() { return *ConservatoryAudioV5::find(room->sound_side()); }
  // The name must belong to a light in the built room; any other name gives a null pointer that is
  // dereferenced here.
  Light& light(std::string_view name) { return *dynamic_cast<Light*>(room->find_descendant(name)); }
  // Steps the room clock to `to` seconds in frames of at most 1/60 s.
  void run_to(double to) {
    while (room->_time < to - 1e-9) room->tick(std::min(1.0 / 60.0, to - room->_time));
  }
};

// A value that is unset or of another type becomes -1, so a comparison with an expected value of
// zero or more fails plainly instead of throwing from std::get.
float number(const ShaderValue& v) { return std::holds_alternative<float>(v) ? std::get<float>(v) : -1.0f; }

TEST(ConservatoryRoom, TheFirstFrameKeepsCausticZeroAndTheLightningFlashesAtItsTimes) {
  RoomScene s;
  s.room->build_room();
  // A frame of zero length runs the per-frame code with the clock still at 0, which shows the
  // starting state before any caustic turn or flash.
  s.room->tick(0.0);
  EXPECT_EQ(s.room->caustic_frame(), 0);
  EXPECT_EQ(s.room->_last_flash, 0.0f);
  // Before the first flash the room may either leave the uniform unset or write zero; both mean no
  // sheet lightning.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(s.sky().get_parameter("sheet_light")) ||
              number(s.sky().get_parameter("sheet_light")) == 0.0f);
  Light& moon = s.light("MoonThroughWesternFanlight");
  EXPECT_FLOAT_EQ(moon.energy, ConservatoryRoom::MOON_ENERGY);
  // Compares pointers, not pixels: the moon must project the very texture object the room keeps
  // for frame 0.
  EXPECT_EQ(moon.projector, std::shared_ptr<Texture>(s.room->caustic_texture(0)));
  EXPECT_FLOAT_EQ(moon.spot_angle, 16.8f);

  struct At {
    double time;
    float flash, energy;
  };
  // The times must rise, since run_to only moves the clock forward, and its last step is shortened
  // to land on each time exactly. At 8.28 the flash is at full strength and lifts the moon from
  // 8.0 to 9.9; at 8.8 it is over. 36.28 is 8.28 plus one cycle of 28 s, so the same peak returns.
  for (const At& at : {At{8.28, 1.0f, 9.9f}, At{8.8, 0.0f, 8.0f}, At{36.28, 1.0f, 9.9f}}) {
    SCOPED_TRACE(at.time);
    s.run_to(at.time);
    EXPECT_NEAR(s.room->_last_flash, at.flash, 1e-5);
    EXPECT_NEAR(moon.energy, at.energy, 1e-4);
    EXPECT_NEAR(number(s.sky().get_parameter("sheet_light")), at.flash, 1e-5);
  }
  // One clap per flash, cued on the frame it first passes 0.12 (16 ms in):
  // the first has sounded by now, the second waits its delay.
  EXPECT_EQ(s.sound().next_strike, 2);
  // At 36.28 the second flash is only 0.08 s old, so its thunder is still queued, while the first
  // clap left the queue long ago.
  ASSERT_EQ(s.sound().pending.size(), 1u);
  EXPECT_EQ(s.sound().pending[0].strike, 1);
  // From 8.8 the clock needs 27.4 s, or 1644 steps of 1/60 s, to reach 36.2, so the first frame
  // inside the flash falls at about 36.217. The delay counts from that frame; the tolerance of one
  // frame allows for rounding in the summed clock.
  EXPECT_NEAR(s.sound().pending[0].at, 36.2 + 1.0 / 60.0 + ConservatoryAudioV5::kThunderDelays[1], 1.0 / 60.0);
  // The flash is zero at both ends of its 0.58 s window, so the moon and sky return to rest
  // without a jump. At 0.47 s in, it still stands above the 0.12 that cues the thunder.
  EXPECT_EQ(ConservatoryRoom::lightning_flash(8.2), 0.0f);
  EXPECT_EQ(ConservatoryRoom::lightning_flash(8.2 + 0.58), 0.0f);
  EXPECT_GT(ConservatoryRoom::lightning_flash(8.2 + 0.47), 0.12f);
}

TEST(ConservatoryRoom, AFrameSlowerThanTheFlashStillSoundsItsThunder) {
  RoomScene s;
  s.room->build_room();
  // Ticks directly instead of through run_to, which would cut the time into short frames and never
  // skip over the flash.
  s.room->tick(8.0);
  EXPECT_EQ(s.sound().next_strike, 0);
  // One long frame from before the flash to after its window.
  s.room->tick(0.9);
  EXPECT_EQ(s.room->_last_flash, 0.0f);
  EXPECT_EQ(s.sound().next_strike, 1);
  ASSERT_EQ(s.sound().pending.size(), 1u);
  EXPECT_EQ(s.sound().pending[0].strike, 0);
  // Nothing more until the next cycle's flash.
  s.room->tick(10.0);
  // The clock now stands at 18.9 s, well short of the next flash at 36.2, so even a ten second
  // frame must add no strike.
  EXPECT_EQ(s.sound().next_strike, 1);
}

TEST(ConservatoryRoom, TheCausticLoopTurnsTwelveFramesASecondAndComesBackAfterThirtyTwo) {
  RoomScene s(false);
  s.room->build_room();
  Light& moon = s.light("MoonThroughWesternFanlight");
  // The frame is the count of whole twelfths of a second, modulo 32. At 32/12 s the count is 32,
  // which wraps to 0; five twelfths later it is 37, which gives 5. Every time sits on a frame
  // boundary, where a clock summed from small steps may fall a hair short, and the new frame must
  // still be chosen.
  for (const auto& [time, frame] : {std::pair{1.0 / 12.0, 1}, std::pair{1.0, 12}, std::pair{32.0 / 12.0, 0},
                                    std::pair{32.0 / 12.0 + 5.0 / 12.0, 5}}) {
    SCOPED_TRACE(time);
    s.run_to(time);
    EXPECT_EQ(s.room->caustic_frame(), frame);
    EXPECT_EQ(moon.projector, std::shared_ptr<Texture>(s.room->caustic_texture(frame)));
  }
}

TEST(ConservatoryRoom, EveryRendererButTheCompatibilityOneHoldsEachCausticFrameInAnUnplacedDecalUntilTheRoomLeaves) {
  struct Case {
    bool forward, device;
    int decals;
  };
  // The null backend answers compatibility; the forward class holds them
  // with or without a rendering device beside it.
  for (const Case c : {Case{false, false, 0}, Case{true, false, ConservatoryRoom::CAUSTIC_FRAMES},
                       Case{true, true, ConservatoryRoom::CAUSTIC_FRAMES}}) {
    SCOPED_TRACE(testing::Message() << "forward " << c.forward << " device " << c.device);
    // The fixture takes the device flag before the forward flag, so the two fields of the case are
    // passed in swapped order.
    RoomScene s(false, c.device, c.forward);
    s.room->build_room();
    int decals = 0;
    for (int f = 0; f < ConservatoryRoom::CAUSTIC_FRAMES; ++f) {
      // A null decal is the expected answer on the compatibility renderer, so it is skipped here
      // and the count below decides whether that was right.
      const Decal* decal = s.room->caustic_decal(f);
      if (decal == nullptr) continue;
      ++decals;
      // The decal must share the moon's own texture object. A copy with equal pixels would keep a
      // different texture resident and gain nothing.
      EXPECT_EQ(decal->albedo_texture, std::shared_ptr<Texture>(s.room->caustic_texture(f))) << f;
      EXPECT_EQ(decal->parent(), nullptr) << "never placed in the scene";
    }
    EXPECT_EQ(decals, c.decals);
    RenderServer& renderer = RenderServer::of(s.t.tree());
    EXPECT_EQ(renderer.held_decals(), c.decals);
    // remove_child hands ownership to this pointer, so the room is out of the tree but still alive
    // and can be asked for its decals. They must go when the room leaves, not when it is
    // destroyed.
    std::unique_ptr<Node> gone = s.room->parent()->remove_child(s.room);
    auto* room = static_cast<ConservatoryRoom*>(gone.get());
    for (int f = 0; f < ConservatoryRoom::CAUSTIC_FRAMES; ++f) EXPECT_EQ(room->caustic_decal(f), nullptr) << f;
    EXPECT_EQ(renderer.held_decals(), 0);
  }
}

// Drawn through EGL: the moonlight's projector turns through the caustic
// frames, and none of them is a new texture to the GPU when it comes.
TEST(ConservatoryRoom, OnTheGlBackendTheCausticFramesAreResidentBeforeTheMoonTurnsToThem) {
  // Glasshouse on, no device, not the forward class, drawn through EGL.
  RoomScene s(true, false, false, true);
  ASSERT_NE(s.egl_backend, nullptr) << "EGL (Mesa) must be available";
  s.room->build_room();
  RenderServer& renderer = RenderServer::of(s.t.tree());
  // Although the forward flag is off, this backend holds the decals too, one for each frame of the
  // loop.
  EXPECT_EQ(renderer.held_decals(), ConservatoryRoom::CAUSTIC_FRAMES);
  auto* camera = s.t.tree().root()->make_child<Camera>("Camera");
  // The camera looks down at the foot of the moon shaft, so the surface that receives the
  // projected caustics is in the picture.
  camera->look_at_from_position(ConservatoryRoom::SHAFT_FOOT + Vec3(0.0f, 1.6f, 0.4f), ConservatoryRoom::SHAFT_FOOT);
  camera->make_current();
  Viewport& view = *renderer.main_viewport();
  s.room->tick(0.0);
  // The first drawings bring the room's own textures.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(render_viewport(s.t.tree(), view).is_empty());
  int turns = 0;
  for (int i = 0; i < 4; ++i) {
    const int before = s.room->caustic_frame();
    // One period of the caustic rate, so each pass moves the loop on by one frame.
    s.room->tick(1.0 / ConservatoryRoom::CAUSTIC_HZ);
    // Without a real turn the zero count of new textures below would prove nothing.
    ASSERT_NE(s.room->caustic_frame(), before);
    ASSERT_FALSE(render_viewport(s.t.tree(), view).is_empty());
    const gl::DrawStats st = s.egl_backend->stats(view.id());
    // The drawing right after a turn must find its projector texture already on the GPU. An upload
    // at this point would cost time in the very frame where the light changes.
    EXPECT_EQ(st.textures_created, 0) << "frame " << s.room->caustic_frame();
    EXPECT_EQ(st.gl_errors, 0);
    ++turns;
  }
  EXPECT_EQ(turns, 4);
  std::unique_ptr<Node> gone = s.room->parent()->remove_child(s.room);
  EXPECT_EQ(renderer.held_decals(), 0);
}

TEST(ConservatoryRoom, TheTeachersMaterialsAreSeenWholeThroughTheHandedInGate) {
  RoomScene s(false);
  auto* gate = s.t.tree().root()->add_child(std::make_unique<PortalGate>());
  // Both the flag and the gate have to be set before build_room, which decides during the build
  // whether to make a gate of its own.
  s.room->build_internal_gate = false;
  s.room->gate = gate;
  s.room->build_room();
  // The room must not add a second gate beside the one it was given.
  EXPECT_EQ(s.room->find_child("PortalGate"), nullptr);
  const std::vector<std::shared_ptr<ShaderMaterial>> registered = gate->materials();
  ASSERT_FALSE(registered.empty()) << "the muse registers its stone with the gate";
  for (const auto& m : registered) {
    const ShaderValue clip = m->get_parameter("portal_clip");
    // The parameter has to be set explicitly: an unset one holds another alternative of the
    // variant and stops the test here, before std::get could throw.
    ASSERT_TRUE(std::holds_alternative<bool>(clip)) << m->shader()->path();
    EXPECT_FALSE(std::get<bool>(clip)) << m->shader()->path();
  }
}

// The frame formula written out again, in double precision.
int caustic_by_hand(int f, int x, int y) {
  // A smoothstep: 0 up to a, 1 from b on, and 3w² - 2w³ between, so the middle of the range gives
  // 0.5.
  const auto step = [](double a, double b, double v) {
    const double w = std::clamp((v - a) / (b - a), 0.0, 1.0);
    return w * w * (3.0 - 2.0 * w);
  };
  // The phase makes one full turn in 32 frames and enters each sine with a factor of one, so frame
  // 32 would equal frame 0 and the loop closes without a jump. Coordinates are taken at pixel
  // centres and centred on zero: column 0 gives u = 0.5/128 - 0.5, about -0.496, and column 127
  // gives +0.496.
  const double phi = 2.0 * kPi * f / 32.0, u = (x + 0.5) / 128.0 - 0.5, v = (y + 0.5) / 128.0 - 0.5;
  // Each value is zero along a line across the picture and grows with distance from it: a curve
  // for the arch, a slightly tilted straight line for the sash.
  const double arch = std::abs(u + 0.37 * v + 0.15 * v * v - 0.125), sash = std::abs(v - 0.12 * u + 0.22);
  const double mask = (0.29 + 0.71 * step(0.012, 0.047, arch)) * (0.39 + 0.61 * step(0.008, 0.03, sash));
  const double bend = std::sin(26 * v - phi + 1.8 * std::sin(9 * u + 7 * v));
  const double ridge = std::sin(68 * u + 13 * v + 2.6 * bend + 1.4 * std::sin(27 * v + phi));
  // Only crests of the ridge wave above 0.64 make a lens highlight. The second factor runs from
  // 0.06 to 1, so the highlight pulses with the phase but is never negative.
  const double lens = step(0.64, 0.99, ridge) * (0.53 + 0.47 * std::sin(21 * v + 8 * u - phi));
  // The lens adds at most 0.18 to a base of 0.82, so the result needs no clamp: the brightest
  // pixel is 255 and the darkest, where the bars cross, is 255 * 0.113 * 0.82, about 24.
  return int(std::lround(255.0 * mask * (0.82 + 0.18 * lens)));
}

TEST(ConservatoryRoom, EveryCausticPixelIsTheFanlightFormula) {
  RoomScene s(false);
  s.room->build_room();
  int off = 0, lit = 0, dark = 255;
  // The first frame, one inside the loop and the last one, which together would show a wrong phase
  // step or a wrong frame count.
  for (const int f : {0, 7, 31}) {
    const Image& img = s.room->caustic_texture(f)->image();
    ASSERT_EQ(img.width(), 128);
    ASSERT_EQ(img.format(), ImageFormat::L8);
    EXPECT_TRUE(img.has_mipmaps());
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) {
        // One byte per pixel, with the full-size level at the start of the data, so the mipmaps
        // don't disturb this index.
        const int px = img.data()[std::size_t(y * 128 + x)];
        // One grey level of difference is allowed, for a value that rounds the other way when
        // worked out in another precision.
        if (std::abs(px - caustic_by_hand(f, x, y)) > 1) ++off;
        lit = std::max(lit, px);
        dark = std::min(dark, px);
      }
  }
  EXPECT_EQ(off, 0);
  // Guards against a nearly flat picture. By the formula the range can reach about 24 to 255, so a
  // spread above 100 leaves ample room.
  EXPECT_GT(lit - dark, 100) << "the glazing bars and ridges show";
}

TEST(ConservatoryRoom, TheGainIsClampedKeptAndAppliedAgainWhenTheSoundComesOn) {
  RoomScene s(false);
  s.room->build_room();
  ASSERT_NE(ConservatoryAudioV5::find(s.room->sound_side()), nullptr);
  // Gains outside 0 to 1 are pulled to the nearer end, so 1.7 is kept as 1 and -0.2 as 0.
  s.room->set_audio_gain(1.7f);
  EXPECT_EQ(s.room->audio_gain(), 1.0f);
  s.room->set_audio_gain(-0.2f);
  EXPECT_EQ(s.room->audio_gain(), 0.0f);
  s.room->set_audio_gain(0.4f);
  EXPECT_FLOAT_EQ(s.sound().level, 0.4f);
  s.room->set_audio_active(false);
  EXPECT_FALSE(s.sound().active);
  // The level is changed behind the room's back, so that the next calls reveal whether they write
  // the kept gain of 0.4 over it.
  s.sound().level = 0.9f;
  s.room->set_audio_active(false);
  EXPECT_FLOAT_EQ(s.sound().level, 0.9f) << "switching off applies no gain";
  s.room->set_audio_active(true);
  EXPECT_TRUE(s.sound().active);
  EXPECT_FLOAT_EQ(s.sound().level, 0.4f) << "switching on applies the kept gain";
}

TEST(ConservatoryRoom, TheHeadsetQualityChangesOnlyAnXrViewportAndItsUndoPutsEverythingBack) {
  RoomScene s(false);
  s.room->build_room();
  Viewport& vp = *Viewport::of(s.room);
  RenderSettings& rs = RenderServer::of(s.t.tree()).settings();
  // Starts from the ultra preset, then sets MSAA, VRS, screen-space AA and reflections to values
  // that the headset quality changes. A setting that already had its headset value would hide a
  // failed change or a failed undo.
  StudyRoomBase::apply_ultra_quality(&vp);
  (void)vp.set_msaa(4);
  vp.set_vrs_mode(Viewport::VrsMode::XR);
  vp.screen_space_aa = Viewport::ScreenSpaceAA::Fxaa;
  s.room->environment->ssr_enabled = true;
  // This is a copy, while rs is a reference to the live settings, so later reads through rs can be
  // compared with the state before.
  const RenderSettings before = rs;
  const int atlas = vp.positional_shadow_atlas_size;
  const float lod = vp.mesh_lod_threshold;

  // The viewport isn't in XR yet, so the call must neither change a setting nor mark the quality
  // as applied.
  s.room->apply_xr_quality(&vp, true);
  EXPECT_FALSE(s.room->xr_quality_applied()) << "the viewport does not render XR";
  EXPECT_EQ(vp.msaa(), 4);
  EXPECT_EQ(rs.ssao_quality, before.ssao_quality);

  vp.set_use_xr(true);
  s.room->apply_xr_quality(&vp, true);
  EXPECT_TRUE(s.room->xr_quality_applied());
  EXPECT_EQ(vp.msaa(), 2);
  EXPECT_EQ(vp.vrs_mode(), Viewport::VrsMode::Disabled);
  EXPECT_EQ(vp.screen_space_aa, Viewport::ScreenSpaceAA::Disabled);
  EXPECT_EQ(vp.positional_shadow_atlas_size, 4096);
  EXPECT_FALSE(s.room->environment->ssr_enabled);
  EXPECT_EQ(rs.ssao_quality, RenderSettings::Quality::Medium);
  EXPECT_TRUE(rs.ssao_half_size);
  EXPECT_EQ(rs.volumetric_fog_volume_size, 64);
  // A second apply keeps what the first saved.
  s.room->apply_xr_quality(&vp, true);
  // One restore has to undo both applies. Had the second apply saved again, it would have stored
  // the lowered values, and MSAA would come back as 2 instead of 4.
  s.room->restore_xr_quality();
  EXPECT_FALSE(s.room->xr_quality_applied());
  EXPECT_EQ(vp.msaa(), 4);
  EXPECT_EQ(vp.vrs_mode(), Viewport::VrsMode::XR);
  EXPECT_EQ(vp.screen_space_aa, Viewport::ScreenSpaceAA::Fxaa);
  EXPECT_EQ(vp.positional_shadow_atlas_size, atlas);
  EXPECT_EQ(vp.mesh_lod_threshold, lod);
  EXPECT_TRUE(s.room->environment->ssr_enabled);
  EXPECT_EQ(rs.soft_shadow_filter_quality, before.soft_shadow_filter_quality);
  EXPECT_EQ(rs.ssao_quality, before.ssao_quality);
  EXPECT_EQ(rs.ssao_half_size, before.ssao_half_size);
  EXPECT_EQ(rs.ssil_quality, before.ssil_quality);
  EXPECT_EQ(rs.volumetric_fog_volume_size, before.volumetric_fog_volume_size);
  EXPECT_EQ(rs.volumetric_fog_volume_depth, before.volumetric_fog_volume_depth);

  // Saying it came from the ultra preset when it did not still restores
  // what stood before, not the ultra values.
  rs.ssao_quality = RenderSettings::Quality::Low;
  rs.volumetric_fog_volume_size = 32;
  s.room->apply_xr_quality(&vp, true);
  s.room->restore_xr_quality();
  EXPECT_EQ(rs.ssao_quality, RenderSettings::Quality::Low);
  EXPECT_EQ(rs.volumetric_fog_volume_size, 32);
  s.room->restore_xr_quality();  // nothing applied: nothing changes
  EXPECT_EQ(vp.msaa(), 4);

  // The advert flavour keeps its shadow filter in the headset; the others
  // soften it to high until the restore.
  for (const bool advert : {false, true}) {
    SCOPED_TRACE(advert);
    s.t.tree().os().set_feature("pcvr_ad", advert);
    rs.soft_shadow_filter_quality = RenderSettings::Quality::Ultra;
    // False says the ultra preset was not in use. The occlusion quality is still Low from above
    // and has to stay so, where the earlier apply with true set it to Medium.
    s.room->apply_xr_quality(&vp, false);
    EXPECT_EQ(rs.soft_shadow_filter_quality, advert ? RenderSettings::Quality::Ultra : RenderSettings::Quality::High);
    EXPECT_EQ(rs.ssao_quality, RenderSettings::Quality::Low) << "without the ultra preset the screen effects stay";
    s.room->restore_xr_quality();
    EXPECT_EQ(rs.soft_shadow_filter_quality, RenderSettings::Quality::Ultra);
  }
}

TEST(ConservatoryRoom, TurningTheRoomHalfRoundShiftsTheSkyByHalfAndMirrorsTheMoon) {
  RoomScene s(false);
  s.room->build_room();
  const float azimuth = number(s.sky().get_parameter("azimuth"));
  const Vec3 moon = std::get<Vec3>(s.sky().get_parameter("moon_direction"));
  EXPECT_NEAR(azimuth, 0.29f, 1e-5);
  // Rotating the room alone doesn't reach the sky. The sync has to follow, to pass the new
  // orientation to the sky and the glass.
  s.room->set_rotation(Vec3(0.0f, float(kPi), 0.0f));
  s.room->sync_world_transform();
  const float turned = number(s.sky().get_parameter("azimuth"));
  const Vec3 moon_turned = std::get<Vec3>(s.sky().get_parameter("moon_direction"));
  // The azimuth is measured in turns and may wrap, so one is added before the remainder. A change
  // of +0.5 gives 1.5 and one of -0.5 gives 0.5, and both leave 0.5.
  EXPECT_NEAR(std::fmod(turned - azimuth + 1.0f, 1.0f), 0.5f, 1e-4);
  // Half a turn about the vertical axis takes (x, y, z) to (-x, y, -z), so the moon keeps its
  // height.
  EXPECT_NEAR(moon_turned.x, -moon.x, 1e-5);
  EXPECT_NEAR(moon_turned.y, moon.y, 1e-5);
  EXPECT_NEAR(moon_turned.z, -moon.z, 1e-5);
  // The room was unrotated when moon was read, so that vector also holds the direction in room
  // terms. The matrix must bring the turned world direction back to it.
  const Basis into = std::get<Basis>(s.room->_cloche_glass->get_parameter("world_to_glasshouse"));
  EXPECT_NEAR(glm::length(into * moon_turned - moon), 0.0f, 1e-4) << "the glass sees the moon in room terms";
}

TEST(ConservatoryRoom, TheGlasshouseTakesItsFinishesAndTheRoomItsLayers) {
  RoomScene s;
  s.room->build_room();
  auto* glass = dynamic_cast<MeshInstance*>(s.room->find_descendant("ConservatoryGlass"));
  auto* slate = dynamic_cast<MeshInstance*>(s.room->find_descendant("WetSlate"));
  auto* moss = dynamic_cast<MeshInstance*>(s.room->find_descendant("MossStone"));
  ASSERT_TRUE(glass && slate && moss);
  EXPECT_EQ(glass->material_override(), s.room->_rain_glass);
  // The probe captures CAPTURE_LAYER alone, so a mesh on STUDIO_LAYER alone is drawn in the room
  // but not in the reflections.
  EXPECT_EQ(glass->layers(), ConservatoryRoom::STUDIO_LAYER) << "rain glass stays out of the probe captures";
  EXPECT_TRUE(StudyRoomBase::uses_shader(slate->material_override().get(), ConservatoryRoom::FloorShader));
  EXPECT_EQ(slate->layers(),
            ConservatoryRoom::STUDIO_LAYER | ConservatoryRoom::CAPTURE_LAYER | ConservatoryRoom::SLATE_LAYER);
  EXPECT_TRUE(StudyRoomBase::uses_shader(moss->material_override().get(), ConservatoryRoom::MasonryShader));
  // These two return lights are limited to one layer each, so they light the slate and the optics
  // without spilling over the rest of the room.
  EXPECT_EQ(s.light("EastGlassReturn").cull_mask(), ConservatoryRoom::SLATE_LAYER);
  EXPECT_EQ(s.light("FolioReturn").cull_mask(), ConservatoryRoom::OPTICS_LAYER);
  EXPECT_NE(s.light("HoodedLanternLight").layers() & ConservatoryRoom::CAPTURE_LAYER, 0u);
  auto* probe = dynamic_cast<ReflectionProbe*>(s.room->find_descendant("GlasshouseReflections"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->cull_mask(), ConservatoryRoom::CAPTURE_LAYER);
  int sills = 0;
  // rfind from position 0 tests for a prefix, so numbered or suffixed names count too. Only direct
  // children of the room are looked at.
  for (Node* child : s.room->children()) sills += child->name().rfind("DrippingSill", 0) == 0;
  EXPECT_EQ(sills, 2);
  auto* floor = dynamic_cast<ShaderMaterial*>(slate->material_override().get());
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<Texture>>(floor->get_parameter("floor_contact")))
      << "the pots on the floor are printed into the slate";
  // The list of feet is used up once the contact texture has been printed.
  EXPECT_TRUE(s.room->_floor_feet.empty());
  // The lantern flickers within three percent of its energy.
  s.run_to(1.0);
  // The flicker is a sine of the room clock. At 1 s its angle is 6.3 + 1.64 = 7.94, whose sine is
  // about 0.996, so the energy is 1.46 * 0.9999, or about 1.4598.
  const float lantern = s.light("HoodedLanternLight").energy;
  EXPECT_NEAR(lantern, 1.46f * (0.97f + 0.03f * std::sin(6.3f + 1.64f)), 1e-4);
}

TEST(ConservatoryRoom, EveryValueTheRoomAndItsModulesSetLandsOnAUniformItsShaderDeclares) {
  RoomScene s;
  // Capture starts before the build, because the materials report an undeclared parameter on
  // standard output at the moment it is set. The second of frames that follows brings in the
  // values written per frame.
  testing::internal::CaptureStdout();
  s.room->build_room();
  s.run_to(1.0);
  const std::string out = testing::internal::GetCapturedStdout();
  std::size_t at = 0;
  while ((at = out.find("ShaderMaterial: parameter", at)) != std::string::npos) {
    // Every report becomes its own failure, cut at the end of its line, so one run lists all the
    // wrong names. Moving on by one character keeps the search from finding the same report again.
    ADD_FAILURE() << out.substr(at, out.find('\n', at) - at);
    ++at;
  }
  // The weather's thinner banks, its strengths for the panes' lamps and the
  // slate's relief reach the room's own shaders.
  auto* bank = dynamic_cast<FogVolume*>(s.room->find_child("GroundMist"));
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<ShaderMaterial>(bank->material)->get_parameter("bank_density"),
            ShaderValue(0.083f));
  EXPECT_TRUE(std::holds_alternative<std::vector<float>>(s.room->_rain_glass->get_parameter("practical_strengths")));
  auto* slate = dynamic_cast<MeshInstance*>(s.room->find_descendant("WetSlate"));
  EXPECT_EQ(dynamic_cast<ShaderMaterial*>(slate->material_override().get())->get_parameter("normal_strength"),
            ShaderValue(0.89f));
}

TEST(ConservatoryRoom, ARoomThatMakesItsOwnGateOnAHeadsetViewportLowersItsQualityItself) {
  struct Case {
    bool build_internal_gate, handed_gate, applied;
  };
  // The room lowers the quality itself when it makes its own gate and also when there is no gate
  // at all. With a gate handed in it leaves the viewport's quality alone.
  for (const Case c : {Case{true, false, true}, Case{false, false, true}, Case{false, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.build_internal_gate << c.handed_gate);
    RoomScene s(false);
    // Set before build_room, since the decision falls during the build and a viewport outside XR
    // would be left unchanged in each case.
    Viewport::of(s.room)->set_use_xr(true);
    s.room->build_internal_gate = c.build_internal_gate;
    if (c.handed_gate) s.room->gate = s.t.tree().root()->add_child(std::make_unique<PortalGate>());
    s.room->build_room();
    EXPECT_EQ(s.room->xr_quality_applied(), c.applied);
    EXPECT_EQ(Viewport::of(s.room)->msaa() == 2, c.applied);
  }
}

TEST(ConservatoryRoom, TheBakedLightIsTonedDownOnceWhenABackendReportsItsBake) {
  RoomScene s;
  s.room->build_room();
  auto* gi = dynamic_cast<VoxelGI*>(s.room->find_child("RoomVoxelGI"));
  ASSERT_NE(gi, nullptr);
  // The build asks for exactly one bake; a second request would mean the work is done twice.
  EXPECT_EQ(gi->bake_requests(), 1u);
  EXPECT_EQ(gi->size, Vec3(6.5f, 5.3f, 8.0f));
  EXPECT_TRUE(s.room->_voxel_surfaces.empty()) << "the finishes are back on after the request";
  // Kept so that the frames before any bake can be shown to leave the energy untouched.
  const float unbaked = gi->energy;
  s.room->tick(1.0 / 60.0);
  s.t.tree().step(16.0);
  EXPECT_EQ(gi->energy, unbaked) << "no data, no change";
  EXPECT_FALSE(gi->has_baked_data());
  // A backend baking a frame after the request still bakes the plain proxies
  // in, while the room shows its shader finishes.
  for (const char* name : {"WetSlate", "SlateEdges", "MossStone"}) {
    SCOPED_TRACE(name);
    auto* mesh = dynamic_cast<MeshInstance*>(s.room->find_descendant(name));
    ASSERT_NE(mesh, nullptr);
    // The bake asks the voxel volume which material stands for a mesh, so the plain proxy can
    // differ from the shader finish the mesh wears at the same moment.
    auto proxy = std::dynamic_pointer_cast<StandardMaterial>(gi->bake_material(mesh));
    ASSERT_NE(proxy, nullptr);
    EXPECT_NE(std::shared_ptr<Material>(proxy), mesh->material_override());
    EXPECT_NE(std::dynamic_pointer_cast<ShaderMaterial>(mesh->material_override()), nullptr);
  }
  EXPECT_EQ(gi->bake_proxies().size(), 3u);
  // The rain glass has no proxy, and a null answer tells the backend to bake what the mesh wears.
  EXPECT_EQ(gi->bake_material(dynamic_cast<MeshInstance*>(s.room->find_descendant("ConservatoryGlass"))), nullptr);
  // Passing the current request count marks the latest request as served, which gives the volume
  // its baked state and drops the proxies.
  gi->report_baked(gi->bake_requests());
  EXPECT_TRUE(gi->bake_proxies().empty()) << "served, the proxies go";
  // The report alone changes no energy: the room notices the finished bake on its next tick and
  // tones the light down there.
  s.room->tick(1.0 / 60.0);
  EXPECT_FLOAT_EQ(gi->energy, 0.27f);
  EXPECT_FLOAT_EQ(gi->propagation, 0.53f);
  gi->energy = 0.5f;  // a module's own change afterwards stands
  s.room->tick(1.0 / 60.0);
  EXPECT_FLOAT_EQ(gi->energy, 0.5f);
}

// A forward backend that bakes a frame after it is asked: it notes what each
// mesh of the tree wears in the bake and reports the request served.
class BakingStandIn final : public RenderBackend {
 public:
  explicit BakingStandIn(SceneTree& tree) : tree_(&tree) {}
  const char* name() const override { return "baking-stand-in"; }
  bool is_headless() const override { return true; }
  Vec2i main_view_size() const override { return Vec2i(320, 240); }
  // Answers as a forward renderer, unlike the null backend, so the room treats it as one that can
  // bake.
  RendererIdentity identity() const override {
    RendererIdentity id;
    id.tier = 1;
    id.renderer_class = RendererClass::Forward;
    return id;
  }
  // Returning true keeps the walk going in both lambdas, so the whole tree is visited whether or
  // not a volume is found.
  void begin_frame(const std::vector<ObjectId>&) override {
    tree_->root()->walk_descendants([&](Node* n) {
      auto* gi = dynamic_cast<VoxelGI*>(n);
      if (gi == nullptr || !gi->bake_pending()) return true;
      // The first frame that sees a pending request only sets the flag and passes; the next one
      // bakes. The flag is never reset, so only the first request is delayed, which is enough for
      // a room that asks once.
      if (!std::exchange(waited_, true)) return true;
      tree_->root()->walk_descendants([&](Node* m) {
        if (auto* mesh = dynamic_cast<MeshInstance*>(m)) {
          std::shared_ptr<Material> proxy = gi->bake_material(mesh);
          // Stored by mesh name, so a later mesh of the same name replaces an earlier one.
          baked[mesh->name()] = proxy ? proxy : mesh->material_override();
        }
        return true;
      });
      // Reported only after the inner walk has noted every mesh, because the report drops the
      // proxies.
      gi->report_baked(gi->bake_requests());
      return true;
    });
  }
  std::optional<double> draw(const DrawList&) override { return std::nullopt; }
  Image read_back(ObjectId) override { return Image(); }
  // Shared pointers keep the proxies alive for the test after the volume has let go of them.
  std::map<std::string, std::shared_ptr<Material>> baked;

 private:
  // Not owned; the tree must outlive the frames in which this backend runs.
  SceneTree* tree_;
  bool waited_ = false;
};

TEST(ConservatoryRoom, ABackendBakingFramesAfterTheRequestBakesThePlainProxiesWhileTheRoomShowsItsFinishes) {
  RoomScene s(true, false, false);
  auto* backend = static_cast<BakingStandIn*>(
      install_render_backend(s.t.tree(), std::make_unique<BakingStandIn>(s.t.tree())));
  ASSERT_NE(backend, nullptr);
  s.room->build_room();
  auto* gi = dynamic_cast<VoxelGI*>(s.room->find_child("RoomVoxelGI"));
  ASSERT_NE(gi, nullptr);
  // The first frame only notices the request, the second bakes, and the third is a spare.
  for (int frame = 0; frame < 3; ++frame) {
    s.room->tick(1.0 / 60.0);
    s.t.tree().step(16.0);
  }
  ASSERT_TRUE(gi->has_baked_data()) << "the backend never baked";
  for (const char* name : {"WetSlate", "SlateEdges", "MossStone"}) {
    SCOPED_TRACE(name);
    auto* mesh = dynamic_cast<MeshInstance*>(s.room->find_descendant(name));
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(backend->baked.contains(name));
    EXPECT_NE(std::dynamic_pointer_cast<StandardMaterial>(backend->baked[name]), nullptr) << "a plain proxy";
    EXPECT_NE(std::dynamic_pointer_cast<ShaderMaterial>(mesh->material_override()), nullptr) << "the finish shows";
  }
  // What has no proxy bakes in what it wears.
  auto* glass = dynamic_cast<MeshInstance*>(s.room->find_descendant("ConservatoryGlass"));
  ASSERT_NE(glass, nullptr);
  // The subscript would insert a null entry if the mesh had not been visited, and the comparison
  // with the glass's real material would then fail.
  EXPECT_EQ(backend->baked["ConservatoryGlass"], glass->material_override());
  // One more tick after the bake lets the room see the baked data and lower the energy, whichever
  // frame the bake fell in.
  s.room->tick(1.0 / 60.0);
  EXPECT_FLOAT_EQ(gi->energy, 0.27f);
}

TEST(ConservatoryRoom, WithoutTheGlasshouseTheSkyLightsDressingMuseAndWeatherStillStand) {
  RoomScene s(false);
  s.room->build_room();
  EXPECT_EQ(s.room->get_room_id(), "conservatory");
  EXPECT_EQ(s.room->_rain_glass, nullptr);
  // The sills come with the glasshouse, so without its model there must be none anywhere in the
  // room.
  EXPECT_EQ(s.room->find_descendant("DrippingSill"), nullptr);
  EXPECT_TRUE(StudyRoomBase::uses_shader(&s.sky(), ConservatoryRoom::SkyShader));
  for (const char* name : {"MoonThroughWesternFanlight", "HoodedLanternLight", "FolioReturn", "NorthGlassReturn",
                           "EastGlassReturn", "LightOffOpenFolio", "MistInTheFanlight", "GlasshouseReflections",
                           "AirborneSpores", "EaveDrops", "RisingVapour"})
    EXPECT_NE(s.room->find_descendant(name), nullptr) << name;
  EXPECT_NE(s.room->muse.get(), nullptr);
  EXPECT_EQ(s.room->_showers.size(), 4u);
  EXPECT_EQ(s.room->get_camera_presets().size(), 13u);
  s.room->tick(0.5);  // runs every module's frame without the assets
  EXPECT_DOUBLE_EQ(s.room->_time, 0.5);
}

// Built a stage a frame (as a portal built ahead of its mount does), the
// room is the one a single build makes: the same nodes in the same order,
// posed, layered and lit alike, drawing the same geometry, with the same
// sky and the same files missed.
TEST(ConservatoryRoom, BuiltAStageAFrameItIsTheRoomOneBuildMakes) {
  RoomScene once;
  once.room->build_room();
  once.t.tree().step(16);  // what the build deferred, and its frees
  RoomScene s;
  // The stages are moved, not copied, into the queue that StagedBuild takes over, and they have to
  // run in the order the room listed them.
  std::deque<std::function<void()>> stages;
  for (std::function<void()>& stage : s.room->build_stages()) stages.push_back(std::move(stage));
  EXPECT_GE(stages.size(), 10u);
  StagedBuild build(s.t.tree(), std::move(stages));
  while (!build.done()) {
    build.run_next();
    // A whole tree step between stages lets deferred calls and frees run in the middle of the
    // build, which is where a stage that relies on unfinished work would go wrong.
    s.t.tree().step(16);
  }
  const std::vector<std::string> a = test::node_digest(*once.room), b = test::node_digest(*s.room);
  // Makes sure the digests describe a full room, so that two nearly empty ones can't pass as
  // equal.
  EXPECT_GT(a.size(), 100u);
  ASSERT_EQ(a.size(), b.size());
  // Stops at the first difference, since one extra or moved node would shift every entry after it.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "node " << i;
  // The same files missed, each tree in its own folder.
  auto note = [](RoomScene& r) {
    std::string text = r.room->missing_note();
    // Each tree has its own user folder, so equal file lists still differ in their paths until
    // every occurrence of that folder is cut out.
    for (std::size_t at; (at = text.find(r.t.user_dir())) != std::string::npos;) text.erase(at, r.t.user_dir().size());
    return text;
  };
  // An empty note on both sides would make the comparison below meaningless; the fixture lacks
  // enough assets for something to be listed.
  EXPECT_FALSE(note(once).empty());
  EXPECT_EQ(note(s), note(once));
  EXPECT_EQ(s.room->_animated_materials.size(), once.room->_animated_materials.size());
  EXPECT_EQ(s.room->_candle_lights.size(), once.room->_candle_lights.size());
  EXPECT_EQ(s.sky().get_parameter("moon_direction"), once.sky().get_parameter("moon_direction"));
  EXPECT_FLOAT_EQ(s.room->environment->ambient_energy, once.room->environment->ambient_energy);
  EXPECT_FLOAT_EQ(s.light("MoonThroughWesternFanlight").spot_angle, 16.8f);
}

// The dive asks the real room only for its microscope.
struct RoomDive final : DiveRoom {
  explicit RoomDive(ConservatoryRoom& r) : room(&r) {}
  Node3D* get_microscope_node() const override { return room->get_microscope_node(); }
  // Not owned; the room must stay alive as long as the dive asks through this adapter.
  ConservatoryRoom* room;
};

// The bench lamp's flame and the hanging lantern's bear one name. The
// vapour, the flame's camera preset and the dive's eyepiece lamp all look
// for it: in the built room they meet the lamp's, and when the lamp's model
// is missing they meet nothing, though the lantern still burns.
TEST(ConservatoryRoom, EverySearchForTheOilFlameMeetsTheBenchLampsAndNeverTheLanterns) {
  for (const bool lamp : {true, false}) {
    SCOPED_TRACE(lamp ? "the lamp loads" : "the lamp's model is missing");
    RoomScene s(false);
    if (lamp) {
      // Written before the build, into the table folder beside the main asset folder, because the
      // lamp is loaded while the room is being built.
      test::PropModel::write(fs::join(fs::parent_dir(s.assets), "conservatory_v4/table"), "porcelain_lamp.glb",
                             {{.name = "Body", .material = "vintage_oil_lamp"}, {.name = "Chimney", .material = "chimney"}});
    }
    s.room->build_room();
    auto* dive = s.t.tree().root()->make_child<MicroscopeTransition>();
    RoomDive seen(*s.room);
    ASSERT_TRUE(dive->attach_room(s.room, &seen));
    dive->reset();

    // The lantern's flame hangs straight under the room whatever the bench holds.
    auto* lantern = dynamic_cast<Node3D*>(s.room->find_child("OilFlame"));
    ASSERT_NE(lantern, nullptr);
    const Vec3 lantern_at = s.room->to_local(lantern->global_position());
    EXPECT_NEAR(lantern_at.x, 2.26f, 1e-4f);
    auto* vapour = dynamic_cast<MultiMeshInstance*>(s.room->find_descendant("RisingVapour"));
    ASSERT_NE(vapour, nullptr);
    const CameraPreset preset = s.room->get_camera_presets().at("cam_flame");
    const ShaderValue lamp_world = dive->glass_material()->get_parameter("lamp_world");

    Node* first = s.room->find_descendant("OilFlame");
    ASSERT_NE(first, nullptr);
    if (lamp) {
      // Depth first, the bench's flame comes before the lantern's.
      ASSERT_NE(first, lantern);
      auto* flame = dynamic_cast<Node3D*>(first);
      EXPECT_EQ(flame->parent(), s.room->get_meta_node("bench_props_pivot"));
      EXPECT_EQ(find_bench_oil_flame(*s.room), flame);
      // The vapour hangs from the flame itself, so it follows the lamp wherever the bench stands.
      EXPECT_EQ(vapour->parent(), flame);
      // Preset targets are in room coordinates, so the flame's world position is brought into the
      // room before comparing. The eyepiece's lamp_world stays in world coordinates and is
      // compared directly.
      EXPECT_LT(glm::length(preset.target - s.room->to_local(flame->global_position())), 1e-5f);
      ASSERT_TRUE(std::holds_alternative<Vec3>(lamp_world));
      EXPECT_LT(glm::length(std::get<Vec3>(lamp_world) - flame->global_position()), 1e-5f);
    } else {
      EXPECT_EQ(first, lantern) << "only the lantern's flame is left by that name";
      EXPECT_EQ(find_bench_oil_flame(*s.room), nullptr);
      EXPECT_EQ(vapour->parent(), s.room);
      EXPECT_EQ(vapour->position(), Vec3(0.0f));
      // With no flame to hang from, the vapour sits at the room's origin and its first instance
      // keeps its own small lift of 0.136.
      EXPECT_EQ(vapour->multimesh()->instance_transform(0).origin, Vec3(0.0f, 0.136f, 0.0f));
      EXPECT_GT(glm::length(preset.target - lantern_at), 1.0f) << "the flame's view turned to the lantern";
      // The parameter may be unset or hold some other position; the only wrong outcome is a
      // position within a millimetre of the lantern's flame.
      EXPECT_FALSE(std::holds_alternative<Vec3>(lamp_world) &&
                   glm::length(std::get<Vec3>(lamp_world) - lantern->global_position()) < 1e-3f)
          << "the eyepiece took the lantern for its lamp";
    }
  }
}

TEST(ConservatoryRoom, TheMicroscopeIsTheStoredNodeWhileItLivesElseTheFirstOneNamedSo) {
  RoomScene s(false);
  // The room isn't built here, so these two nodes are the only candidates. The stored one bears a
  // different name, which shows whether the answer came from the stored link or from the search by
  // name.
  auto* found = s.room->make_child<Node3D>("Microscope");
  auto* stored = s.room->make_child<Node3D>("StoredScope");
  s.room->set_meta_node("microscope_node", stored);
  EXPECT_EQ(s.room->get_microscope_node(), stored);
  // The link must notice that its node is gone and fall back to the search, not return a dangling
  // pointer.
  stored->free_now();
  EXPECT_EQ(s.room->get_microscope_node(), found);
  found->free_now();
  EXPECT_EQ(s.room->get_microscope_node(), nullptr);
}

TEST(ConservatoryRoom, TheFlythroughLeavesTheEastBayAndEndsAtTheBench) {
  RoomScene s(false);
  s.room->build_room();
  const CameraPreset start = s.room->get_flythrough_pose(0.0f);
  EXPECT_NEAR(glm::length(start.pos - Vec3(2.54f, 1.6f, -0.24f)), 0.0f, 1e-5);
  EXPECT_NEAR(start.fov, 52.0f, 1e-4);
  // The focus distance follows from the pose: it is the distance from the eye to what it looks at.
  EXPECT_NEAR(start.dof_dist, glm::length(start.target - start.pos), 1e-5);
  // The last points of the path are given relative to the bench, so they are carried into the room
  // by the table's own transform and follow it if it moves.
  const Transform3D d = ConservatoryTableV4::get_matched_table_transform(*s.room);
  // Progress beyond 1 is held at the end, so 1.7 gives the same pose as 1.0.
  for (const float t : {1.0f, 1.7f}) {
    const CameraPreset end = s.room->get_flythrough_pose(t);
    EXPECT_NEAR(glm::length(end.pos - d * Vec3(-0.58f, 1.31f, 0.67f)), 0.0f, 1e-4);
    EXPECT_NEAR(glm::length(end.target - d * Vec3(-0.37f, 1.22f, 0.28f)), 0.0f, 1e-4);
    EXPECT_NEAR(end.fov, 43.0f, 1e-4);
  }
  // Halfway along the third segment: the Catmull-Rom middle of eye points
  // 1 to 4, (-p1 + 9 p2 + 9 p3 - p4) / 16.
  const CameraPreset mid = s.room->get_flythrough_pose(2.5f / 6.0f);
  // Points 1 to 3 are given in room coordinates, while point 4 belongs to the bench and passes
  // through its transform first.
  const Vec3 middle = (-Vec3(2.18f, 1.57f, 0.08f) + 9.0f * Vec3(1.61f, 1.7f, -0.3f) + 9.0f * Vec3(0.96f, 1.57f, 0.66f) -
                       d * Vec3(0.35f, 1.61f, 1.47f)) /
                      16.0f;
  EXPECT_NEAR(glm::length(mid.pos - middle), 0.0f, 1e-4);
}

}  // namespace
}  // namespace orv::shell
