// The voice globe: its states and timeline, where it stands, its pill and
// the meshes it builds from the coastline file.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "shell/host/scene.h"
#include "shell/host/shell_start.h"
#include "shell/input/pointer.h"
#include "shell/ui/globe_meshes.h"
#include "shell/widgets/status_pill.h"
#include "shell/ui/voice_globe.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using orv::shell::GlobeMeshes;
using orv::shell::Hand;
using orv::shell::VoiceGlobe;

namespace {

// The shell's singletons with the pointer's own sampling stopped, so that
// the hand samples are the test's to set; a camera at head height.
struct GlobeRig {
  test::TempTree t;
  shell::Pointer* pointer = nullptr;
  VoiceGlobe* globe = nullptr;
  Transform3D head = Transform3D::from_origin(Vec3(0.0f, 1.6f, 0.0f));

  GlobeRig() {
    // The singletons have to exist before the pointer and the globe can be fetched below; the
    // camera is made current before the first frame is stepped.
    shell::install_singletons(t.tree());
    auto* camera = t.tree().root()->make_child<Camera>("Camera");
    camera->set_position(head.origin);
    camera->make_current();
    pointer = t.tree().singleton<shell::Pointer>();
    pointer->set_physics_process(false);
    pointer->set_process(false);
    globe = t.tree().singleton<shell::Scene>()->voice_globe();
    t.tree().step(10);
  }
  void step(double seconds, double frame = 0.01) {
    // The frame count is rounded, not cut off, because a quotient that lands just under a whole
    // number would lose a frame. The tree takes milliseconds, hence the factor of 1000.
    for (int i = 0; i < int(std::lround(seconds / frame)); ++i) t.tree().step(frame * 1000.0);
  }
  void track(Hand hand, bool open, const Vec3& palm = Vec3(0.1f, 1.2f, -0.3f), const Vec3& normal = Vec3(0, 1, 0)) {
    auto& s = pointer->gestures().sample(hand);
    // Both flags are set even for a closed palm: the hand then counts as tracked, which is a
    // different case from no hand at all.
    s.valid = true;
    s.optical = true;
    s.open_palm = open;
    s.palm_position = palm;
    s.palm_normal = normal;
  }
};

bool near(const Vec3& a, const Vec3& b, float eps = 1e-4f) { return length(a - b) <= eps; }

TEST(VoiceGlobe, FinishingPulsesFadesAndReturnsToIdleOnItsTimeline) {
  struct Case {
    double hold;
    double pill_gone;  // seconds after finish
    double idle;
  };
  // Without a hold the pill goes at 0.61 s and the globe ends at 1.35 s. With a hold of 2 s the
  // pill stays for the whole hold and idle follows 0.25 s later, at 2.25 s.
  const Case cases[] = {{0.0, 0.61, 1.35}, {2.0, 2.0, 2.25}};
  for (const Case& c : cases) {
    GlobeRig rig;
    rig.globe->work(rig.head, "Working on it\u2026");
    rig.step(0.5);
    rig.globe->finish("Done", c.hold);
    ASSERT_EQ(rig.globe->state(), VoiceGlobe::State::Finishing);
    EXPECT_EQ(rig.globe->_pill()->text(), "Done");
    double t = 0.0;
    // A value of -1 means that the event has not been seen yet, so each time is recorded once, at
    // its first frame.
    double pill_gone = -1.0, globe_hidden = -1.0, idle = -1.0, peak_pulse = 0.0, pulse_after = -1.0;
    // The limit of 4 s ends the loop when the globe never becomes idle; idle then stays at -1 and
    // the check below fails instead of hanging.
    while (t < 4.0 && idle < 0.0) {
      rig.step(0.01);
      t += 0.01;
      const float pulse = std::get<float>(rig.globe->wire_material()->get_parameter("pulse"));
      peak_pulse = std::max(peak_pulse, double(pulse));
      if (t > 0.3 && pulse_after < 0.0) pulse_after = pulse;
      if (pill_gone < 0.0 && !rig.globe->_pill()->shown()) pill_gone = t;
      if (globe_hidden < 0.0 && !rig.globe->globe()->is_visible()) globe_hidden = t;
      if (rig.globe->idle()) idle = t;
    }
    EXPECT_NEAR(pill_gone, c.pill_gone, 0.011) << c.hold;
    // The globe fades at 1.35 s even while a longer hold keeps the pill up, so in the second case
    // it is hidden 0.9 s before the state turns idle.
    EXPECT_NEAR(globe_hidden, std::min(1.35, c.idle), 0.011) << c.hold;
    EXPECT_NEAR(idle, c.idle, 0.011) << c.hold;
    EXPECT_NEAR(peak_pulse, 0.53, 0.01) << "the pulse rises to 0.53 within the first 0.25 s";
    EXPECT_FLOAT_EQ(pulse_after, 0.0f) << "and stays 0 after it";
    EXPECT_FALSE(rig.globe->is_visible()) << "an idle globe is hidden";
  }
}

TEST(VoiceGlobe, StatesFollowTheirTableAndIgnoreCallsOutOfTurn) {
  GlobeRig rig;
  VoiceGlobe& g = *rig.globe;
  std::vector<VoiceGlobe::State> seen;
  // The signal's record also proves that the calls out of turn changed nothing, since each of them
  // would have left an extra entry in the list.
  g.state_changed.connect([&](VoiceGlobe::State s) { seen.push_back(s); });
  g.finish("x");
  g.update_status("x");
  EXPECT_TRUE(g.idle()) << "finish and status lines need a working globe";
  g.listen(rig.head, std::nullopt, "Listening\u2026");
  g.update_status("toast");
  EXPECT_EQ(g.state(), VoiceGlobe::State::Listening);
  EXPECT_EQ(g._pill()->text(), "Listening\u2026") << "a status line does not reach a listening globe";
  g.work(rig.head, "Working on it\u2026");
  g.update_status("Placing");
  EXPECT_EQ(g._pill()->text(), "Placing");
  g.set_voice_level(1.0);
  EXPECT_EQ(g.voice_target(), 0.0) << "levels only while listening";
  g.finish();
  // Half a second into finishing, the globe is still short of its end at 1.35 s, so the next call
  // meets it in the Finishing state.
  rig.step(0.5);
  const double spun = g.elapsed();
  g.work(rig.head, "Again");
  EXPECT_EQ(g.state(), VoiceGlobe::State::Working) << "work during finishing works again";
  EXPECT_EQ(g._pill()->text(), "Again");
  EXPECT_LT(g.elapsed(), spun) << "and restarts the spin time";
  g.reset();
  EXPECT_EQ(seen, (std::vector<VoiceGlobe::State>{VoiceGlobe::State::Listening, VoiceGlobe::State::Working,
                                                  VoiceGlobe::State::Finishing, VoiceGlobe::State::Working,
                                                  VoiceGlobe::State::Idle}));
  // A reset forgets the pill's text, so the same line shows again.
  g.work(rig.head, "Again");
  EXPECT_EQ(g._pill()->text(), "Again");
  EXPECT_TRUE(g._pill()->shown());
}

TEST(VoiceGlobe, TheWorkingGlobeSpinsAboutTheVerticalAfterItsTilt) {
  GlobeRig rig;
  rig.globe->work(rig.head, "Working");
  rig.step(1.0);
  // The globe turns 0.44 radians for each second of its elapsed time, so about 25 degrees after
  // this one second.
  const float spin = float(0.44 * rig.globe->elapsed());
  const float tilt = float(-14.0 * 3.14159265358979 / 180.0);
  // The right-hand factor acts first: the globe is tilted and the tilted globe is then turned
  // about the world's vertical. Swapping the factors would turn it about its own leaning axis
  // instead.
  const Basis expected = Basis::from_axis_angle(Vec3(0, 1, 0), spin) * Basis::from_axis_angle(Vec3(1, 0, 0), tilt);
  const Basis got = rig.globe->globe()->transform().basis;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(near(got[i], expected[i], 1e-4f)) << i;
  const float phase = std::get<float>(rig.globe->points_material()->get_parameter("phase"));
  // The phase runs from 0 to 1 every three seconds and then wraps, so it stands near 0.33 here.
  EXPECT_NEAR(phase, std::fmod(rig.globe->elapsed() / 3.0, 1.0), 1e-5);
}

TEST(VoiceGlobe, OverHandsItPeeksOutOnlyAboveAnOpenPalm) {
  GlobeRig rig;
  VoiceGlobe& g = *rig.globe;
  // Tracked hands are what suppress the place ahead of the head; the globe then waits for a palm
  // to open.
  rig.track(Hand::Left, false);
  rig.track(Hand::Right, false);
  g.work(rig.head, "Working");
  rig.step(0.05);
  EXPECT_FALSE(g.is_visible()) << "tracked hands without an open palm hide the globe";

  const Vec3 palm(0.1f, 1.2f, -0.3f), normal = normalized(Vec3(0.0f, 1.0f, 0.3f));
  rig.track(Hand::Left, true, palm, normal);
  rig.step(0.05);
  EXPECT_EQ(g.open_palm_hand(), "left");
  EXPECT_TRUE(g.is_visible());
  // The globe floats 9.5 cm off the palm along its normal and 1.2 cm further up. With this tilted
  // palm that is about (0.1, 1.303, -0.273).
  EXPECT_TRUE(near(g.global_position(), palm + normal * 0.095f + Vec3(0, 0.012f, 0)));
  // The length of a basis column is the scale, so over a palm the globe is drawn at 0.46 of its
  // size and its pill at 0.56.
  EXPECT_NEAR(length(g.globe()->transform().basis[0]), 0.46f, 1e-4f);
  EXPECT_NEAR(g._pill()->scale().x, 0.56f, 1e-4f);

  rig.track(Hand::Left, false);
  rig.step(0.05);
  EXPECT_FALSE(g.is_visible()) << "closing the palm hides it again";

  // With the fallback kept, it stands ahead of the head at full size.
  g.work(rig.head, "Fun Mode", true);
  // The last argument of work keeps the fallback, so the globe shows although both hands are still
  // tracked and neither palm is open.
  rig.step(0.05);
  EXPECT_TRUE(g.is_visible());
  EXPECT_TRUE(near(g.global_position(), g.fallback()));
  EXPECT_NEAR(length(g.globe()->transform().basis[0]), 1.0f, 1e-4f);

  // The launcher, the home sheet or locked gestures leave no open palm.
  rig.track(Hand::Left, true);
  rig.pointer->gestures().locked = true;
  EXPECT_EQ(g.open_palm_hand(), "");
}

TEST(VoiceGlobe, TheFallbackPointLiesAheadEvenForAHeadLookingDown) {
  struct Case {
    const char* what;
    Transform3D head;
    Vec3 point;
  };
  const Vec3 eye(0.0f, 1.6f, 0.0f);
  // The point lies 0.75 m ahead on the level and 7.5 cm below the eye, however far the head is
  // tilted. A head looking straight down has no level gaze; the expected point then lies where the
  // top of the head points.
  const Case cases[] = {
      {"level", Transform3D::from_origin(eye), eye + Vec3(0, -0.075f, -0.75f)},
      {"tilted up", Transform3D::looking_at_from(eye, eye + Vec3(0, 1, -1)), eye + Vec3(0, -0.075f, -0.75f)},
      {"turned", Transform3D::looking_at_from(eye, eye + Vec3(1, 0, 0)), eye + Vec3(0.75f, -0.075f, 0)},
      {"straight down", Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), -1.5707964f), eye),
       eye + Vec3(0, -0.075f, -0.75f)},
  };
  for (const Case& c : cases) EXPECT_TRUE(near(VoiceGlobe::point_ahead(c.head), c.point, 1e-3f)) << c.what;
}

TEST(VoiceGlobe, ListeningFollowsTheFingerAndTheVoiceLevel) {
  GlobeRig rig;
  VoiceGlobe& g = *rig.globe;
  const std::string long_line(200, 'a');
  // The line has 250 characters and the pill keeps the last 149 after an ellipsis. The b's at the
  // front must be gone, so the newest words of a long transcript stay in view.
  g.listen(rig.head, Vec3(0.2f, 1.3f, -0.4f), std::string(50, 'b') + long_line);
  EXPECT_EQ(g._pill()->text(), "\u2026" + std::string(149, 'a'));
  // The globe stands 2.8 cm above the finger; once the finger is lost it goes back to the fallback
  // point.
  EXPECT_TRUE(near(g.global_position(), Vec3(0.2f, 1.3f + 0.028f, -0.4f)));
  g.update_finger(std::nullopt);
  EXPECT_TRUE(near(g.global_position(), g.fallback()));
  EXPECT_TRUE(g.dot()->is_visible());
  EXPECT_FALSE(g.globe()->is_visible());

  struct Level {
    double level;
    double target;
  };
  // In decibels the last three levels are about -47, -13 and -30, which give 0, 1 and 0.5: the
  // target follows loudness, (-30 + 47) / 34 = 0.5. Levels beyond either end are clamped.
  for (const Level& l : {Level{0.00001, 0.0}, Level{0.000001, 0.0}, Level{1.0, 1.0}, Level{0.004466, 0.0}, Level{0.2239, 1.0}, Level{0.0316, 0.5}})
    EXPECT_NEAR(VoiceGlobe::level_target(l.level), l.target, 1e-3) << l.level;
  g.set_voice_level(1.0);
  rig.step(0.05);
  // After 0.05 s the level is 1 - exp(-1.4), about 0.75. The check has to fall within the 0.06 s
  // for which a reported level is held.
  EXPECT_NEAR(g.voice_level(), 1.0 - std::exp(-28.0 * 0.05), 1e-3) << "rises at 28 per second while held";
  EXPECT_GT(g.dot()->transform().basis[0].x, 1.3f) << "the dot grows with the level";
  rig.step(0.02);  // past the 0.06 s hold
  // The fall is measured from a value taken after it has begun, so the exact frame in which the
  // hold ends does not matter. Over 0.1 s the level drops to exp(-0.9), about 0.41 of it.
  const double from = g.voice_level();
  rig.step(0.1);
  EXPECT_NEAR(g.voice_level(), from * std::exp(-9.0 * 0.1), 1e-3) << "falls back at 9 per second";
}

TEST(VoiceGlobe, TheAdvertWaveformRevealsOnSoundAndItsPillShowsNothing) {
  GlobeRig rig;
  // The flavour is set before the first listen, which then shows the waveform in place of the dot.
  rig.t.tree().os().set_feature("pcvr_ad", true);
  VoiceGlobe& g = *rig.globe;
  g.listen(rig.head, std::nullopt, "Listening", true);
  EXPECT_TRUE(g.wave()->is_visible());
  EXPECT_FALSE(g.dot()->is_visible());
  EXPECT_FALSE(g._pill()->shown());
  rig.step(0.2);
  // Listening alone, even for 0.2 s, does not start the reveal; a reported voice level does.
  EXPECT_EQ(g.reveal(), 0.0) << "no reveal before sound";
  g.set_voice_level(0.5);
  rig.step(0.07);
  EXPECT_NEAR(g.reveal(), 0.5, 0.08);
  EXPECT_GT(g.envelope()[0], 0.5);
  EXPECT_GT(g.envelope()[1], 0.0) << "older entries follow the newest";
  g.work(rig.head, "Working");
  EXPECT_FALSE(g._pill()->shown()) << "the advert flavour shows no line";
  EXPECT_FALSE(g.shows_line());
}

TEST(GlobeMeshes, TheCoastlinesAndTheGraticuleBecomeLineSegments) {
  // The second ring's last point has a third element, which is accepted and ignored; only the
  // first two are read as longitude and latitude.
  const std::string json = R"([{"pts":[[0,0],[90,0],[0,90]]},{"pts":[[-180,-45],[10,20,"extra"]]}])";
  std::string why;
  const GlobeMeshes m = GlobeMeshes::build(json, 0.055f, &why);
  EXPECT_EQ(why, "");
  ASSERT_EQ(m.points.size(), 5u);
  // Closing a ring gives it as many segments as points: 3 for the first and 2 for the second.
  EXPECT_EQ(m.coast_segments, 5) << "every ring is closed";
  // The graticule has 360 + 432 = 792 segments. With the 5 of the coast that makes 797 segments
  // and, at two vertices each, 1594 vertices.
  const int graticule = 5 * 72 + 12 * 36;
  ASSERT_EQ(m.wire.vertex_count(), 2 * (5 + graticule));
  // These three fix the axes: longitude 0 on the equator is +Z, longitude 90 is +X and the north
  // pole is +Y. The points have unit length, while the wire is already scaled to the radius.
  EXPECT_TRUE(near(m.points[0], Vec3(0, 0, 1)));
  EXPECT_TRUE(near(m.points[1], Vec3(1, 0, 0)));
  EXPECT_TRUE(near(m.points[2], Vec3(0, 1, 0)));
  // The first ring's closing segment runs from its last point to its first.
  EXPECT_TRUE(near(m.wire.positions[4], Vec3(0, 0.055f, 0)));
  EXPECT_TRUE(near(m.wire.positions[5], Vec3(0, 0, 0.055f)));
  EXPECT_EQ(m.wire.colors[0], Color(1, 1, 1, 1));
  EXPECT_EQ(m.wire.colors[2 * 5], Color(0, 0, 0, 1)) << "the graticule is black";
  EXPECT_TRUE(m.wire.validate(PrimitiveType::Lines) == Error::Ok);
}

TEST(GlobeMeshes, AMalformedFileLeavesTheMeshesEmptyAndSaysWhere) {
  struct Case {
    const char* json;
    const char* why;
  };
  // The message names the ring and point at fault. In the fourth case the first ring is valid, yet
  // its point must not survive: a file is taken whole or not at all.
  const Case cases[] = {
      {"{", "coastlines: not JSON"},
      {R"({"pts":[]})", "coastlines: not an array of rings"},
      {R"([{"points":[]}])", "coastlines[0].pts: missing or not an array"},
      {R"([{"pts":[[0,0]]},{"pts":[[0]]}])", "coastlines[1].pts[0]: not a [longitude, latitude] pair"},
      {R"([{"pts":[[0,"north"]]}])", "coastlines[0].pts[0]: not a [longitude, latitude] pair"},
      {R"([{"pts":[[0,91]]}])", "coastlines[0].pts[0]: outside the globe"},
  };
  for (const Case& c : cases) {
    std::string why;
    const GlobeMeshes m = GlobeMeshes::build(c.json, 0.055f, &why);
    EXPECT_EQ(why, c.why) << c.json;
    EXPECT_TRUE(m.empty()) << c.json;
    EXPECT_TRUE(m.points.empty()) << c.json;
  }
}

TEST(VoiceGlobe, ThePackagedCoastlinesBuildOnceAtTheFirstWork) {
  GlobeRig rig;
  // The file is not read when the globe is created; the first call to work builds the meshes.
  EXPECT_FALSE(rig.globe->built());
  rig.globe->work(rig.head, "Working");
  ASSERT_TRUE(rig.globe->built());
  ASSERT_TRUE(rig.globe->wire() && rig.globe->points());
  const auto& mesh = rig.globe->wire()->mesh();
  ASSERT_EQ(mesh->surface_count(), 1);
  const auto* surface = mesh->surface(0);
  EXPECT_EQ(surface->primitive, PrimitiveType::Lines);
  const int points = rig.globe->points()->multimesh()->instance_count();
  EXPECT_GT(points, 300) << "the package's coastlines";
  // Closed rings have one segment for each point, so the point count also stands for the coast
  // segments in this sum.
  EXPECT_EQ(surface->arrays.vertex_count(), 2 * (points + 5 * 72 + 12 * 36));
  const Vec4 custom = rig.globe->points()->multimesh()->instance_custom_data(0);
  // Dividing by the radius gives the unit direction, which the custom data holds packed into 0 to
  // 1 as half of it plus 0.5.
  const Vec3 unit = rig.globe->points()->multimesh()->instance_transform(0).origin / VoiceGlobe::RADIUS;
  EXPECT_TRUE(near(Vec3(custom.x, custom.y, custom.z), unit * 0.5f + Vec3(0.5f)));
  EXPECT_TRUE(rig.globe->wire_material()->shader()) << "the wire shader compiled";
  EXPECT_TRUE(rig.globe->points_material()->shader());
}

TEST(VoiceGlobe, AMissingCoastlineFileLeavesEmptyMeshesAndOneWarning) {
  // The cast gives both entries of the list the same type; with a bare nullptr the list's type
  // could not be deduced.
  for (const char* content : {static_cast<const char*>(nullptr), "[{\"pts\": 3}]"}) {
    GlobeRig rig;
    const std::string package = fs::join(rig.t.user_dir(), "package");
    ASSERT_EQ(fs::make_dirs(fs::join(package, "assets/globe")), Error::Ok);
    if (content) {
      ASSERT_EQ(fs::write_file(fs::join(package, VoiceGlobe::COASTLINES), content), Error::Ok);
    }
    // The folder is changed after the rig is built but before the first work, in time for the
    // globe's single read of the coastlines.
    rig.t.tree().paths().set_package_dir(package);
    log::Capture lines(true);
    rig.globe->work(rig.head, "Working");
    rig.step(0.1);
    rig.globe->reset();
    // A second round of work after the reset must not try the build again, or at least must not
    // warn again, so the count below stays at one.
    rig.globe->work(rig.head, "Working again");
    rig.step(0.1);
    int warnings = 0;
    // Each matching line adds 1. Both words are required, so other warnings logged in the meantime
    // are not counted.
    for (const auto& l : lines.lines()) warnings += l.find("voice globe: ") != std::string::npos && l.find("coast") != std::string::npos;
    EXPECT_EQ(warnings, 1) << (content ? "malformed" : "missing");
    EXPECT_EQ(rig.globe->wire()->mesh()->surface_count(), 0);
    EXPECT_EQ(rig.globe->points()->multimesh()->instance_count(), 0);
    EXPECT_EQ(rig.globe->state(), VoiceGlobe::State::Working) << "the globe still works, only without a mesh";
  }
}

}  // namespace
