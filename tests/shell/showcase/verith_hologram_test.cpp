// The hologram guide: its lines and their timing, the travel into the
// portal with the dissolve and the seat light, placement and the turn
// toward the wearer, on the tree's manual clock.
#include "shell/showcase/verith_hologram.h"

#include <gtest/gtest.h>

#include "engine/audio/sound_player.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/waterfall/figure.h"
#include "shell/showcase/waterfall/loom.h"
#include "shell/widgets/status_pill.h"
#include "tests/shell/showcase/guide_fixture.h"

namespace orv::shell {
namespace {

using Phase = VerithHologram::Phase;

// Drives one guide through speech, placement and the trip into a portal, and compares its state
// with worked-out values after set stretches of time. A GuideScene gets its figure, files or
// settings first, then start() yields the guide and run() moves the clock on in seconds. speak()
// sets a line's length, caption and sound; the running line decides how long enter_portal() waits,
// and the travel that follows drives the dissolve, the light and the ribbon or figure.
// dissolve_of() reads the value back from the hologram's material, so the checks see what the
// shader is given.
float dissolve_of(const VerithHologram& g) { return *value_as_float(g.hologram()->get_parameter("dissolve")); }

// Two scenes cover both shapes of the guide: alone it shows the ribbon view, with a figure that
// view is hidden. The light's energy of 0.45 matters later too, since the dissolve scales it down
// and a reset must bring it back.
TEST(VerithHologram, ItBuildsItsLightVoiceCaptionAndRibbonWhenItEntersTheTree) {
  test::GuideScene s;
  VerithHologram* g = s.start();
  EXPECT_EQ(g->name(), "VerithHologram");
  ASSERT_TRUE(g->seat_light);
  EXPECT_EQ(g->seat_light->kind(), Light::Kind::Omni);
  EXPECT_TRUE(g->seat_light->color.is_equal_approx(Color::from_rgba8(0x1e, 0x7c, 0xff)));
  EXPECT_FLOAT_EQ(g->seat_light->energy, 0.45f);
  EXPECT_FLOAT_EQ(g->seat_light->range, 1.8f);
  EXPECT_FLOAT_EQ(g->seat_light->attenuation, 2.3f);
  EXPECT_EQ(g->seat_light->specular, 0.0f);
  EXPECT_TRUE(is_equal_approx(g->seat_light->position(), Vec3(0.0f, 0.21f, 0.12f)));
  EXPECT_FLOAT_EQ(g->audio()->unit_size(), 2.0f);
  EXPECT_FLOAT_EQ(g->audio()->max_distance(), 12.0f);
  EXPECT_EQ(g->caption()->parent(), g->body());
  // Without a figure the ribbon view shows, with its three strands' inks.
  EXPECT_TRUE(g->ribbon_view()->is_visible());
  EXPECT_EQ(g->ribbon_view()->cast_shadow(), ShadowCasting::Off);
  for (int k = 0; k < 3; ++k) {
    const auto& ink = g->ribbon_ink()[std::size_t(k)];
    EXPECT_EQ(ink->render_priority(), 3);
    EXPECT_EQ(value_as_int(ink->get_parameter("strand")), k);
    EXPECT_TRUE(value_as_texture(ink->get_parameter("glyph_atlas")));
  }
  EXPECT_TRUE(value_as_texture(g->hologram()->get_parameter("glyph_atlas")));
  g->trigger_nod(0.65f);  // nothing to nod without a figure
  g->glance_toward(Vec3(1.0f));

  test::GuideScene f;
  f.with_figure();
  VerithHologram* h = f.start();
  ASSERT_TRUE(h->waterfall());
  EXPECT_FALSE(h->ribbon_view()->is_visible());
  EXPECT_EQ(h->waterfall()->parent(), h->body());
  h->trigger_nod(0.65f);
  EXPECT_TRUE(h->waterfall()->nodding());
  EXPECT_FLOAT_EQ(h->waterfall()->nod_strength(), 0.65f);
}

TEST(VerithHologram, TheOpenLineWithoutAClipThenThePortalRunsOnItsTimetable) {
  test::GuideScene s;
  s.with_figure();
  VerithHologram* g = s.start();
  WaterfallFigure* figure = g->waterfall();
  ASSERT_TRUE(figure);
  auto* portal = s.tree().root()->make_child<Node3D>("Zipper");
  portal->set_position(Vec3(1.0f, 0.0f, -1.5f));
  s.run(0.2);

  std::vector<std::string> spoken;
  g->line_spoken.connect(g, [&](const std::string& t) { spoken.push_back(t); });
  g->speak(VerithHologram::LINE_OPEN_CONSERVATORY);
  // No frame has run since speak(), so the signal, the caption and the giving gesture must all
  // come from the call itself.
  EXPECT_EQ(spoken, std::vector<std::string>{"Right this way."});
  EXPECT_TRUE(g->caption()->shown());
  EXPECT_EQ(g->caption()->text(), "Right this way.");
  EXPECT_DOUBLE_EQ(g->speech_length(), 1.15);
  EXPECT_TRUE(figure->gesture_giving());

  g->enter_portal(portal, Vec3(0.0f, 0.9f, 0.0f), true);
  // The phase changes at once although nothing moves yet: DISSOLVING covers the wait for the line
  // as well as the travel.
  EXPECT_EQ(g->phase, Phase::DISSOLVING);
  EXPECT_NEAR(g->speech_delay(), 0.782, 1e-9);
  EXPECT_NEAR(g->turn_delay(), 0.782 * 0.46, 1e-9);
  EXPECT_DOUBLE_EQ(g->active_duration(), 1.85);

  // 0.35 s lies just short of the turn delay of 0.3597 s and the next 0.01 s crosses it, which
  // pins the start of the glance to one frame.
  s.run(0.35);
  EXPECT_FALSE(figure->glancing());
  s.run(0.01);  // 0.36 s: the glance toward the portal, 1.15 m above it
  ASSERT_TRUE(figure->glancing());
  EXPECT_TRUE(is_equal_approx(figure->glance_point(), Vec3(1.0f, 1.15f, -1.5f), 1e-5f));
  // The glance lasts for the rest of the wait plus the whole travel, less the frame just run:
  // 0.432 + 1.85 - 0.01, about 2.27 s.
  EXPECT_NEAR(figure->glance_left(), (0.782 - 0.35) + 1.85 - 0.01, 0.011);

  s.run(0.42);  // 0.78 s: still waiting for the line
  EXPECT_EQ(g->travel(), 0.0f);
  s.run(0.02);
  // At 0.80 s the travel has had 0.018 s of its 1.85 s, about 0.0097. That holds only if the frame
  // that crosses 0.782 s passes its remainder on to the travel instead of starting it from zero a
  // frame later.
  EXPECT_NEAR(g->travel(), (0.8 - 0.782) / 1.85, 1e-4);

  s.run(0.33);  // 1.13 s: the caption still shows
  EXPECT_TRUE(g->caption()->shown());
  s.run(0.04);
  EXPECT_FALSE(g->caption()->shown());
  EXPECT_FALSE(g->is_speaking());

  s.run(1.45);  // 2.62 s
  EXPECT_EQ(g->phase, Phase::DISSOLVING);
  EXPECT_TRUE(g->body()->is_visible());
  s.run(0.02);  // 0.782 + 1.85 = 2.632 s
  EXPECT_EQ(g->phase, Phase::ENTERED);
  EXPECT_FALSE(g->body()->is_visible());
  EXPECT_EQ(g->travel(), 1.0f);
  // Streaming, the figure does not melt, and the stream's end climbed the
  // zipper to 1.66 m.
  EXPECT_EQ(figure->melt, 0.0f);
  EXPECT_TRUE(is_equal_approx(g->stream_target(), Vec3(0.0f, 1.66f, 0.0f), 1e-5f));
}

// With no line running the travel starts at once and, not streaming, takes 1.42 s. The dissolve
// stays 0 up to a travel of 0.04, then rises in a straight line and is full at 0.04 + 0.85 = 0.89.
// The light fades by the same measure: at a travel of 0.465 the dissolve is 0.5 and the energy
// 0.225.
TEST(VerithHologram, DissolveAndSeatLightFollowTheTravel) {
  test::GuideScene s;
  VerithHologram* g = s.start();
  ASSERT_EQ(g->waterfall(), nullptr);
  auto* portal = s.tree().root()->make_child<Node3D>("Portal");
  portal->set_position(Vec3(0.0f, 0.0f, -2.0f));
  g->enter_portal(portal, Vec3(0.0f, 1.0f, 0.0f));
  EXPECT_DOUBLE_EQ(g->active_duration(), 1.42);
  EXPECT_TRUE(g->ribbon_shown());
  // The flags prove that the loop met both flat ends. A frame of 0.01 s moves the travel by about
  // 0.007, so the fifth frame, at 0.035, falls between 0.03 and 0.04.
  bool saw_before = false, saw_after = false;
  while (g->phase == Phase::DISSOLVING) {
    s.run(0.01);
    const float t = g->travel(), d = dissolve_of(*g);
    EXPECT_NEAR(d, std::clamp((t - 0.04f) / 0.85f, 0.0f, 1.0f), 1e-6f);
    EXPECT_NEAR(g->seat_light->energy, 0.45f * (1.0f - d), 1e-6f);
    if (t < 0.04f) {
      EXPECT_EQ(d, 0.0f);
      saw_before = saw_before || t > 0.03f;
    }
    if (t >= 0.89f) {
      EXPECT_EQ(d, 1.0f);
      EXPECT_EQ(g->seat_light->energy, 0.0f);
      saw_after = true;
    }
    // The phase is asked again because run() may just have ended the travel, and after that the
    // ribbon has no surfaces.
    if (g->phase == Phase::DISSOLVING) {
      // Three strands of 43 point pairs each, drawn every travelling frame.
      ASSERT_EQ(g->ribbon()->surface_count(), 3);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(g->ribbon()->surface(k)->arrays.vertex_count(), 86);
      EXPECT_EQ(g->ribbon()->surface(0)->material, g->ribbon_ink()[0]);
    }
  }
  EXPECT_TRUE(saw_before);
  EXPECT_TRUE(saw_after);
  EXPECT_EQ(g->phase, Phase::ENTERED);
  EXPECT_EQ(g->ribbon()->surface_count(), 0);

  // Back to the seat: the body shows again and the light returns.
  g->reset_to_seat();
  EXPECT_EQ(g->phase, Phase::SEATED);
  EXPECT_TRUE(g->body()->is_visible());
  EXPECT_EQ(g->seat_light->energy, 0.45f);
  EXPECT_EQ(dissolve_of(*g), 0.0f);
  EXPECT_EQ(g->travel(), 0.0f);
}

// The delay is fixed by the line running at entry: 1.72 s times 0.87, the share used without
// streaming, gives 1.4964 s. Neither a new line nor a second request may change it, and a travel
// can begin only while the guide is SEATED.
TEST(VerithHologram, PortalEntryStartsOnlyFromTheSeatAndSpeechKeepsTheDelay) {
  test::GuideScene s;
  VerithHologram* g = s.start();
  auto* portal = s.tree().root()->make_child<Node3D>("Portal");
  g->speak(VerithHologram::LINE_CELL_READY);  // 1.72 s without its clip
  g->enter_portal(portal, Vec3(0.0f), false);
  EXPECT_NEAR(g->speech_delay(), 1.72 * 0.87, 1e-9);
  EXPECT_EQ(g->turn_delay(), -1.0);
  s.run(0.5);
  const double delay = g->speech_delay();
  g->speak("Ready.");
  g->enter_portal(portal, Vec3(1.0f), true);  // ignored while dissolving
  EXPECT_NEAR(g->speech_delay(), delay, 1e-12);
  EXPECT_DOUBLE_EQ(g->active_duration(), 1.42);
  EXPECT_EQ(g->stream_target(), Vec3(0.0f));
  // A portal freed during the travel ends it at once.
  s.run(1.2);
  // 1.7 s have passed since the entry, 0.2 s more than the delay, so the travel stands near 0.14
  // when the portal goes.
  ASSERT_GT(g->travel(), 0.0f);
  portal->free_now();
  s.run(0.01);
  EXPECT_EQ(g->phase, Phase::ENTERED);
  EXPECT_FALSE(g->body()->is_visible());
  g->enter_portal(s.tree().root()->make_child<Node3D>("Other"), Vec3(0.0f));  // ignored when entered
  EXPECT_EQ(g->phase, Phase::ENTERED);
}

// The cases share one guide with no frame between them, so each speak() must also clear what the
// last line left: the caption of the second case is gone in the third, and the recording of
// "Ready." is gone for "Hello there."
TEST(VerithHologram, LinesWithoutTheirSoundAreTimedSilence) {
  test::GuideScene s;
  VerithHologram* g = s.start();
  struct Case {
    const char* text;
    double seconds;  // < 0: the embedded clip's length
    bool caption;
    double offset;
  };
  // The offset is where a line's window begins in the showcase voice, and it is reported even when
  // that voice is absent; -1 marks a line with neither a window nor a clip of its own. A text the
  // guide has no sound for still takes 0.48 s.
  for (const Case& c : {Case{VerithHologram::LINE_CELL_READY, 1.72, true, -1.0},
                        Case{VerithHologram::LINE_OPEN_CONSERVATORY, 1.15, true, -1.0},
                        Case{VerithHologram::SPOKEN_REPORT, 0.48, false, 2.0}, Case{"On it.", -1.0, false, 0.5},
                        Case{"Ready.", -1.0, false, 5.1}, Case{"Hello there.", 0.48, false, -1.0}}) {
    g->speak(c.text);
    EXPECT_EQ(g->caption()->shown(), c.caption) << c.text;
    EXPECT_DOUBLE_EQ(g->line_offset(), c.offset) << c.text;
    if (c.seconds >= 0.0) {
      EXPECT_DOUBLE_EQ(g->speech_length(), c.seconds) << c.text;
      EXPECT_FALSE(g->audio()->stream()) << c.text;
    } else {
      // The two embedded recordings play.
      ASSERT_TRUE(g->audio()->stream()) << c.text;
      EXPECT_GT(g->speech_length(), 0.2) << c.text;
      EXPECT_DOUBLE_EQ(g->speech_length(), g->audio()->stream()->length());
      EXPECT_TRUE(g->audio()->is_playing());
    }
    EXPECT_DOUBLE_EQ(g->speech_left(), g->speech_length());
    if (c.caption) { EXPECT_TRUE(is_equal_approx(g->caption()->position(), Vec3(0.0f, 0.48f, 0.3f))); }
  }
  // The last line is silent and has run no frame, so stop_dialogue() has to end timed silence too,
  // not just a playing sound.
  g->stop_dialogue();
  EXPECT_FALSE(g->is_speaking());
  EXPECT_FALSE(g->audio()->stream());
}

// One long recording holds the lines, each as a window: "On it." begins at 0.5 s and lasts 0.49 s.
// The track runs along the same recording, so sound and face need the same offset, or the mouth
// would move to another line.
TEST(VerithHologram, ACueOfTheShowcaseVoicePlaysItsWindowAndReadsTheTrackFromItsStart) {
  test::GuideScene s;
  s.with_figure();
  const std::string voice = test::touch(fs::join(s.home(), "avatar/voice.ogg"), test::tone_wav(6.0));
  s.tree().os().set_env("ORVANE_CONTENDER_VOICE", voice);
  // The default track: jawOpen climbs by 0.01 per frame of 24 fps.
  std::string frames;
  // 150 frames at 24 per second last 6.25 s and cover the 6 s of voice. At time t the weight is
  // 0.24 * t, so a reading of jawOpen tells which time it was taken from: 0.168 means 0.7 s.
  for (int i = 0; i < 150; ++i) frames += (i ? "," : "") + std::string("[") + std::to_string(i / 100.0) + "]";
  const std::string track =
      test::touch(fs::join(s.home(), "avatar/track.json"), R"({"channels": ["jawOpen"], "frames": [)" + frames + "]}");
  s.tree().os().set_env("ORVANE_CONTENDER_ARKIT", track);
  VerithHologram* g = s.start();
  WaterfallFigure* figure = g->waterfall();
  ASSERT_TRUE(figure);
  ASSERT_TRUE(figure->default_track());
  s.run(0.1);

  g->speak("On it.");
  EXPECT_FALSE(g->caption()->shown());
  EXPECT_NEAR(g->speech_length(), 0.49, 1e-9);
  ASSERT_TRUE(g->audio()->is_playing());
  EXPECT_NEAR(g->audio()->playback_position(), 0.5, 0.02);
  s.run(0.2);
  // The figure reads its default track at 0.5 s + the time since the line began.
  EXPECT_NEAR(figure->face_weights().at("jawOpen"), (0.5 + 0.2) * 24 / 100.0, 0.003);
  s.run(0.3);
  // 0.49 s are over: the voice stops though the recording goes on.
  EXPECT_FALSE(g->is_speaking());
  EXPECT_FALSE(g->audio()->is_playing());
}

// The clip's 2.25 s replace the 1.72 s of silence, and a line with its own clip is read from its
// start, offset 0. The track's 10 frames per second differ from the default of 24, so the fps
// check shows that the figure took this file.
TEST(VerithHologram, AConversationalLineTakesItsClipAndTrackFromTheUserFolder) {
  test::GuideScene s;
  s.with_figure();
  test::touch(s.user("lesson_ready.ogg"), test::tone_wav(2.25));
  test::touch(s.user("lesson_ready_arkit.json"), R"({"fps": 10, "channels": ["jawOpen"], "frames": [[0.2], [0.4]]})");
  test::touch(s.user("right_this_way_arkit.json"), "[1, 2]");  // valid JSON but no object: ignored
  VerithHologram* g = s.start();
  WaterfallFigure* figure = g->waterfall();
  ASSERT_TRUE(figure);
  g->speak(VerithHologram::LINE_CELL_READY);
  EXPECT_NEAR(g->speech_length(), 2.25, 1e-3);
  EXPECT_EQ(g->line_offset(), 0.0);
  ASSERT_TRUE(figure->current_track());
  EXPECT_EQ(figure->current_track()->fps, 10.0);
  EXPECT_TRUE(g->audio()->is_playing());
  EXPECT_FALSE(figure->gesture_giving());
  // The figure stands without a seated library: the caption rides higher.
  EXPECT_TRUE(is_equal_approx(g->caption()->position(), Vec3(0.0f, 1.24f, 0.3f)));
  // Any other line gives the figure its default track back.
  g->speak("Ready.");
  EXPECT_FALSE(figure->current_track());
}

// The figure leaves the first 32 degrees to itself and turns its body only by the rest: 40 degrees
// off gives 8, 30 gives none, and the sign follows the side. The turn takes time, so 8 s are run
// to let it settle.
TEST(VerithHologram, AStandingFigureTurnsTowardTheWearerOnlyByTheExcessOver32Degrees) {
  struct Case {
    float off_deg;
    float settled_deg;
  };
  for (const Case& c : {Case{40.0f, 8.0f}, Case{-40.0f, -8.0f}, Case{30.0f, 0.0f}}) {
    test::GuideScene s;
    s.with_figure();
    VerithHologram* g = s.start();
    ASSERT_TRUE(g->waterfall());
    g->place_on_floor(Vec3(0.0f, 0.0f, -1.0f), Vec3(0.0f, 1.6f, 1.0f));
    EXPECT_NEAR(g->stance_yaw(), 0.0f, 1e-6f);
    const float off = c.off_deg * float(kPi / 180.0);
    // The camera goes onto a circle of 2 m around the figure, at the case's angle from +z: 40
    // degrees give x = 1.29 and z = 0.53.
    s.camera->set_position(Vec3(std::sin(off) * 2.0f, 1.6f, -1.0f + std::cos(off) * 2.0f));
    s.run(8.0);
    EXPECT_NEAR(g->body_yaw(), c.settled_deg * float(kPi / 180.0), 1e-3f) << c.off_deg;
    EXPECT_NEAR(g->body()->rotation().y, c.settled_deg * float(kPi / 180.0), 1e-3f) << c.off_deg;
  }
}

// Without a figure place_seated() moves the guide node as a whole, and light and sound take fixed
// places below it. The facing, read from the third basis axis, follows the viewer only on the
// level: eyes at 1.6 m above a seat at 0.45 m must not tilt the guide.
TEST(VerithHologram, SeatingWithoutSeatedClipsMovesTheGuideItself) {
  test::GuideScene s;
  VerithHologram* g = s.start();
  g->place_seated(Vec3(2.0f, 0.45f, 0.0f), Vec3(2.0f, 1.6f, 3.0f));
  EXPECT_TRUE(is_equal_approx(g->global_position(), Vec3(2.0f, 0.45f, 0.0f)));
  EXPECT_TRUE(is_equal_approx(g->global_basis()[2], Vec3(0, 0, 1), 1e-5f));
  EXPECT_TRUE(is_equal_approx(g->seat_light->position(), Vec3(0.0f, 0.24f, 0.12f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(g->audio()->position(), Vec3(0.0f, 0.92f, 0.08f), 1e-5f));
  // Facing a viewer to the side.
  g->place_seated(Vec3(0.0f, 0.45f, 0.0f), Vec3(-3.0f, 1.6f, 0.0f));
  EXPECT_TRUE(is_equal_approx(g->global_basis()[2], Vec3(-1, 0, 0), 1e-5f));
  // Standing needs the figure.
  const Transform3D before = g->body()->global_transform();
  g->place_on_floor(Vec3(5.0f, 0.0f, 5.0f), Vec3(0.0f));
  EXPECT_TRUE(g->body()->global_transform().is_equal_approx(before));
}

TEST(VerithHologram, AFigureWithSeatedClipsSitsOnTheSeatTopAndSpeaksFromItsMouth) {
  test::GuideScene s;
  s.with_figure(true, 0.5);
  VerithHologram* g = s.start();
  WaterfallFigure* figure = g->waterfall();
  ASSERT_TRUE(figure);
  ASSERT_TRUE(figure->has_seated_clips);
  g->place_seated(Vec3(1.0f, 0.45f, 1.0f), Vec3(1.0f, 1.6f, 3.0f));
  EXPECT_TRUE(figure->seated);
  EXPECT_NEAR(figure->seat_contact_y, 0.5f * 0.878f, 1e-6f);
  EXPECT_TRUE(is_equal_approx(g->body()->global_position(), Vec3(1.0f, 0.45f, 1.0f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(g->to_local(g->seat_light->global_position()),
                              g->to_local(g->body()->to_global(Vec3(0.0f, 0.28f, 0.12f))), 1e-5f));
  s.run(0.05);
  const int head = figure->_head;
  // The mouth is a fixed offset in the head bone's space, carried through the bone's pose and then
  // the rig into the world. A sound placed from the body alone would stay behind when the head
  // moves.
  const Vec3 mouth = figure->rig->global_transform() * (figure->rig->bone_global_pose(head) * Vec3(0.0f, 0.016f, 0.091f));
  EXPECT_TRUE(is_equal_approx(g->audio()->global_position(), mouth, 1e-4f));
  g->speak(VerithHologram::LINE_CELL_READY);
  EXPECT_TRUE(is_equal_approx(g->caption()->position(), Vec3(0.0f, 0.48f, 0.3f)));
  // Streaming with a loom that holds glyphs pours the figure: no ribbon.
  ASSERT_EQ(figure->loom->ink()->try_set_parameter("shell_count", std::int32_t(120)), Error::Ok);
  auto* portal = s.tree().root()->make_child<Node3D>("Zipper");
  portal->set_position(Vec3(-1.0f, 0.0f, -1.0f));
  // The turn of 0.6 rad makes the portal's z axis differ from the world's, so a bend laid along
  // the wrong one misses the point checked below.
  portal->set_rotation(Vec3(0.0f, 0.6f, 0.0f));
  g->enter_portal(portal, Vec3(0.0f), true);
  EXPECT_FALSE(g->ribbon_shown());
  // 1.72 * 0.68 is the wait for the line; 0.8 s more of the 1.85 s bring the travel to about 0.43,
  // past 0.34 and short of the end.
  s.run(1.72 * 0.68 + 0.8);
  ASSERT_EQ(g->phase, Phase::DISSOLVING);
  // Past 34 % of the travel the emitter has left the hand for the point that
  // sweeps across the body; the bends rise above it and before the portal.
  const float travel = g->travel();
  ASSERT_GT(travel, 0.34f);
  // In the body's space x slides from 0.26 to -0.16 while the travel goes from 0.09 to 0.55. At a
  // travel of 0.432 the smoothstep gives 0.837, so x is about -0.092.
  const Vec3 across =
      g->body()->to_global(Vec3(float(lerp(0.26, -0.16, smoothstep(0.09, 0.55, double(travel)))), 0.43f, 0.12f));
  const ShaderMaterial& ink = *figure->loom->ink();
  const Vec3 up(0.0f, 1.0f, 0.0f);
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(ink.get_parameter("source")), across, 1e-4f));
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(ink.get_parameter("bend_a")),
                              across + up * 0.48f + normalized(g->body()->global_basis()[2]) * 0.4f, 1e-4f));
  // stream_target() is given in the portal's own space, while the ink's points are in the world.
  const Vec3 end = portal->global_transform() * g->stream_target();
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(ink.get_parameter("bend_b")),
                              end + normalized(portal->global_basis()[2]) * 0.63f + up * 0.19f, 1e-4f));
}


// On the floor, light and voice are measured from the body, whose origin lies at floor height. Two
// yaws are kept apart: stance_yaw() is the heading chosen at placement, here 90 degrees toward +x,
// and body_yaw() the later turn away from it, which starts at 0.
TEST(VerithHologram, OnTheFloorTheFigureLightsFromItsFeetAndMeltsIntoTheRibbonlessTravel) {
  test::GuideScene s;
  s.with_figure();
  VerithHologram* g = s.start();
  WaterfallFigure* figure = g->waterfall();
  ASSERT_TRUE(figure);
  // Facing a viewer along +x.
  g->place_on_floor(Vec3(1.0f, 0.0f, -1.0f), Vec3(4.0f, 1.6f, -1.0f));
  EXPECT_FALSE(figure->seated);
  EXPECT_TRUE(is_equal_approx(g->body()->global_position(), Vec3(1.0f, 0.0f, -1.0f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(g->body()->global_basis()[2], Vec3(1.0f, 0.0f, 0.0f), 1e-5f));
  EXPECT_NEAR(g->stance_yaw(), float(kPi / 2.0), 1e-5f);
  EXPECT_EQ(g->body_yaw(), 0.0f);
  EXPECT_TRUE(is_equal_approx(g->body()->to_local(g->seat_light->global_position()), Vec3(0.0f, 0.19f, 0.08f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(g->body()->to_local(g->audio()->global_position()), Vec3(0.0f, 1.51f, 0.04f), 1e-5f));

  // A ribbon travel with a figure: no ribbon, the figure melts with the travel.
  auto* portal = s.tree().root()->make_child<Node3D>("Portal");
  portal->set_position(Vec3(-1.0f, 0.0f, -2.0f));
  g->enter_portal(portal, Vec3(0.0f, 1.0f, 0.0f));
  EXPECT_FALSE(g->ribbon_shown());
  EXPECT_FALSE(g->ribbon_view()->is_visible());
  s.run(0.5);
  // Nobody speaks, so the travel starts at once: 0.5 s of 1.42 s is 0.352, and the melt equals it
  // exactly. Without streaming the target stays where it was handed in.
  EXPECT_NEAR(g->travel(), 0.5 / 1.42, 1e-4);
  EXPECT_EQ(figure->melt, g->travel());
  EXPECT_EQ(g->stream_target(), Vec3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(g->ribbon()->surface_count(), 0);

  // Back on the seat and streaming: a loom without surface glyphs cannot pour
  // the figure, so the ribbon flies, and the figure does not melt.
  g->reset_to_seat();
  EXPECT_EQ(figure->melt, 0.0f);
  EXPECT_FALSE(g->ribbon_view()->is_visible());
  g->enter_portal(portal, Vec3(0.0f), true);
  EXPECT_TRUE(g->ribbon_shown());
  EXPECT_TRUE(g->ribbon_view()->is_visible());
  s.run(0.5);
  EXPECT_EQ(figure->melt, 0.0f);
  EXPECT_EQ(g->ribbon()->surface_count(), 3);
  // 0.5 s of 1.85 s is a travel of 0.270, which the smoothstep eases to 0.0125, so the target has
  // climbed only from 0.18 to about 0.199 m.
  EXPECT_NEAR(g->stream_target().y, lerp(0.18, 1.66, smoothstep(0.22, 0.98, double(g->travel()))), 1e-5);
}

// The scripted clock stands still until it is set again: 0.3 s after the start the face still
// reads 3.0 s, a weight of 0.72, and setting 4.0 gives 0.96. A negative time hands the guide back
// to the live clock.
TEST(VerithHologram, OnTheScriptedClockTheFaceIsReadAtThatClockAndTheFigureHoldsItsStance) {
  test::GuideScene s;
  s.with_figure();
  // The default track: jawOpen climbs by 0.01 per frame of 24 fps.
  std::string frames;
  for (int i = 0; i < 150; ++i) frames += (i ? "," : "") + std::string("[") + std::to_string(i / 100.0) + "]";
  s.tree().os().set_env("ORVANE_CONTENDER_ARKIT",
                        test::touch(fs::join(s.home(), "avatar/track.json"),
                                    R"({"channels": ["jawOpen"], "frames": [)" + frames + "]}"));
  VerithHologram* g = s.start();
  WaterfallFigure* figure = g->waterfall();
  ASSERT_TRUE(figure);
  g->place_on_floor(Vec3(0.0f, 0.0f, -1.0f), Vec3(0.0f, 1.6f, 1.0f));
  // A wearer 60 degrees off the stance.
  s.camera->set_position(Vec3(std::sin(1.047f) * 2.0f, 1.6f, -1.0f + std::cos(1.047f) * 2.0f));

  g->start_showcase_speech(3.0);
  EXPECT_EQ(g->line_offset(), 2.0);
  EXPECT_NEAR(g->speech_length(), 0.48, 1e-9);  // no showcase voice: silence
  s.run(0.3);
  // The face follows the scripted clock, not the line's own time.
  EXPECT_NEAR(figure->face_weights().at("jawOpen"), 3.0 * 24 / 100.0, 1e-4);
  g->set_showcase_time(4.0);
  s.run(0.01);
  EXPECT_NEAR(figure->face_weights().at("jawOpen"), 4.0 * 24 / 100.0, 1e-4);
  // Scripted, a standing figure keeps to its stance whatever the wearer does.
  EXPECT_EQ(g->body_yaw(), 0.0f);
  EXPECT_NEAR(g->body()->rotation().y, g->stance_yaw(), 1e-6f);

  // Live again, it turns toward the wearer.
  g->set_showcase_time(-1.0);
  // The wearer is 60 degrees off, so the turn heads for 60 - 32 = 28 degrees, 0.49 rad; 3 s must
  // bring it past 0.3.
  s.run(3.0);
  EXPECT_GT(g->body_yaw(), 0.3f);
}

TEST(VerithHologram, WithoutATrackTheFiguresJawFollowsTheSpokenClip) {
  test::GuideScene s;
  s.with_figure();
  VerithHologram* g = s.start();
  WaterfallFigure* figure = g->waterfall();
  ASSERT_TRUE(figure);
  ASSERT_FALSE(figure->default_track());
  s.run(0.1);
  EXPECT_EQ(figure->face_weights().at("jawOpen"), 0.0f);  // silent
  g->speak("On it.");  // the embedded recording
  ASSERT_TRUE(g->audio()->is_playing());
  for (int frame = 1; frame <= 12; ++frame) {
    s.run(0.01);
    if (!g->is_speaking()) break;
    // The elapsed time comes from the guide's own countdown rather than the frame count, so face
    // and speech are compared on one clock.
    const double elapsed = g->speech_length() - g->speech_left();
    EXPECT_NEAR(figure->face_weights().at("jawOpen"), 0.29 * std::abs(std::sin(14.4 * elapsed)), 1e-5) << frame;
  }
  // Silent speech has no clip: the jaw stays shut.
  g->speak("Hello there.");
  s.run(0.1);
  EXPECT_TRUE(g->is_speaking());
  EXPECT_EQ(figure->face_weights().at("jawOpen"), 0.0f);
}


// A shell_count above 0 in the loom's ink lets the figure make the trip itself and leaves the
// ribbon empty; here the figure brings that count along. Nobody speaks, so after 1 s of the 1.85 s
// the travel is near 0.54.
TEST(VerithHologram, AFigureClothedInGlyphsPoursItselfIntoTheZipperInsteadOfTheRibbon) {
  test::GuideScene s;
  s.with_code_rain_figure();
  VerithHologram* g = s.start();
  WaterfallFigure* figure = g->waterfall();
  ASSERT_TRUE(figure);
  ASSERT_EQ(value_as_int(figure->loom->ink()->get_parameter("shell_count")), 25156);
  auto* portal = s.tree().root()->make_child<Node3D>("Zipper");
  portal->set_position(Vec3(1.0f, 0.0f, -1.5f));
  s.run(0.2);
  g->enter_portal(portal, Vec3(0.0f), true);
  EXPECT_FALSE(g->ribbon_shown());
  EXPECT_FALSE(g->ribbon_view()->is_visible());
  s.run(1.0);
  ASSERT_EQ(g->phase, Phase::DISSOLVING);
  ASSERT_GT(g->travel(), 0.0f);
  EXPECT_EQ(g->ribbon()->surface_count(), 0);
  // The loom is told how far the stream has come and where it ends.
  const ShaderMaterial& ink = *figure->loom->ink();
  EXPECT_FLOAT_EQ(*value_as_float(ink.get_parameter("travel")), g->travel());
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(ink.get_parameter("portal")),
                              portal->global_transform() * g->stream_target(), 1e-4f));
}

}  // namespace
}  // namespace orv::shell
