// The conservatory portal as Fun Mode drives it through the study contract:
// table depth and placement, looking in through the door, crossing in and
// out, the dive, the doorway sound and the shared reading of XR scale.
#include <cmath>
#include <functional>
#include <memory>
#include <vector>
#include <limits>

#include <gtest/gtest.h>

#include "engine/render/environment.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/cobalt_hands.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/studio_room.h"
#include "shell/showcase/matrix_study.h"
#include "shell/showcase/study_lab/rooms/conservatory_room.h"
#include "tests/shell/showcase/study_lab/conservatory_portal_fixture.h"
#include "tests/support/node_digest.h"

namespace orv::shell {
namespace {

using test::PortalFixture;
using test::StandInConservatory;

class PortalContract : public PortalFixture {};

// The microscope point in portal space.
Vec3 microscope_in_portal(const ConservatoryPortal& p) {
  return p.to_local(p.conservatory()->to_global(ConservatoryRoomLink::SCOPE));
}

TEST_F(PortalContract, TheTableDepthIsClampedAndCarriesTheMicroscope) {
  make_portal();
  ASSERT_NE(portal->conservatory(), nullptr);
  EXPECT_EQ(portal->conservatory()->name(), "MoonlitConservatoryV4");
  EXPECT_TRUE(is_equal_approx(microscope_in_portal(*portal), Vec3(-0.06f, 0.8f, 1.95f), 1e-5f));
  struct Case {
    float requested, taken;
  } cases[] = {{0.5f, 0.95f}, {3.0f, 2.38f}, {1.4f, 1.4f}, {std::numeric_limits<float>::quiet_NaN(), 1.4f}};
  for (const Case& c : cases) {
    const int syncs = parts.conservatory->syncs;
    portal->set_table_depth(c.requested);
    EXPECT_FLOAT_EQ(portal->table_center.y, c.taken) << c.requested;
    EXPECT_TRUE(is_equal_approx(microscope_in_portal(*portal), Vec3(-0.06f, 0.8f, c.taken), 1e-5f)) << c.requested;
    EXPECT_EQ(parts.conservatory->syncs, syncs + (std::isnan(c.requested) ? 0 : 1)) << c.requested;
  }
  portal->set_table_depth(3.0f);
  EXPECT_TRUE(is_equal_approx(microscope_in_portal(*portal), Vec3(-0.06f, 0.8f, 2.38f), 1e-5f));
}

TEST_F(PortalContract, ATableMatchStandsTheBenchAtTheTableAndADepthWaitsForItsEnd) {
  make_portal();
  StandInConservatory& room = *parts.conservatory;
  room.matched_bench = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), -0.38f), Vec3(-0.2f, 0.0f, 0.3f));
  struct Case {
    double z;
    float depth;
  } cases[] = {{0.5, 0.95f}, {2.0, 2.0f}, {9.0, 2.38f}, {std::nan(""), 1.95f}};
  for (const Case& c : cases) {
    Record spec = Record::object();
    spec["table_center_z"] = c.z;
    spec["width"] = 1.2;
    portal->apply_table_match(spec);
    EXPECT_FLOAT_EQ(portal->table_center.y, c.depth) << c.z;
    // The matched bench stands at the table centre, facing the door.
    const Transform3D bench = portal->global_transform().affine_inverse() *
                              portal->conservatory()->global_transform() * room.matched_bench;
    EXPECT_TRUE(is_equal_approx(bench.origin, Vec3(0.0f, 0.0f, c.depth), 1e-5f)) << c.z;
    EXPECT_TRUE(is_equal_approx(bench.basis[2], Vec3(0, 0, -1), 1e-5f)) << c.z;
  }
  EXPECT_EQ(room.matches.size(), 4u);
  // A depth asked while the match holds is kept for when it ends.
  portal->set_table_depth(1.3f);
  EXPECT_FLOAT_EQ(portal->table_center.y, 1.95f);
  portal->apply_table_match(Record::object());
  EXPECT_FLOAT_EQ(portal->table_center.y, 1.3f);
  EXPECT_TRUE(is_equal_approx(microscope_in_portal(*portal), Vec3(-0.06f, 0.8f, 1.3f), 1e-5f));
  // An empty spec while no match holds changes nothing.
  portal->apply_table_match(Record::object());
  EXPECT_EQ(room.matches.size(), 5u);
}

TEST_F(PortalContract, TheWearerViewsThePortalOnlyThroughTheOpenDoor) {
  make_portal();
  EXPECT_FALSE(portal->is_viewing_portal());  // no viewer
  flat_camera(Vec3(0.0f, 1.4f, -1.0f), Vec3(0.0f, 1.2f, 1.0f));
  portal->bind_viewer(camera);
  EXPECT_FALSE(portal->is_viewing_portal());  // shut
  portal->set_portal_open(1.0f);
  struct Case {
    const char* what;
    Vec3 eye, target;
    bool viewing;
  } cases[] = {
      {"in front, through the opening", {0.0f, 1.4f, -1.0f}, {0.0f, 1.2f, 1.0f}, true},
      {"on the plane", {0.0f, 1.4f, 0.0f}, {0.0f, 1.2f, 1.0f}, false},
      {"behind the plane", {0.0f, 1.4f, 0.5f}, {0.0f, 1.2f, 2.0f}, false},
      {"gazing away", {0.0f, 1.4f, -1.0f}, {0.0f, 1.4f, -3.0f}, false},
      {"meeting the plane beside the door", {0.0f, 1.4f, -1.0f}, {3.0f, 1.4f, 1.0f}, false},
      {"meeting it above the arch", {0.0f, 1.4f, -1.0f}, {0.0f, 3.5f, 0.5f}, false},
  };
  for (const Case& c : cases) {
    look(c.eye, c.target);
    EXPECT_EQ(portal->is_viewing_portal(), c.viewing) << c.what;
  }
  look(Vec3(0.0f, 1.4f, -1.0f), Vec3(0.0f, 1.2f, 1.0f));
  portal->set_portal_open(0.0f);
  EXPECT_FALSE(portal->is_viewing_portal());
}

TEST_F(PortalContract, LeavingFromInsideTellsOnceAndFromOutsideNever) {
  make_portal();
  flat_camera(Vec3(0.0f, 1.5f, -1.0f), Vec3(0.0f, 1.5f, 1.0f));
  portal->bind_viewer(camera);
  int entered = 0, exited = 0;
  portal->studio_entered.connect(portal, [&] { ++entered; });
  portal->studio_exited.connect(portal, [&] { ++exited; });
  portal->exit_studio();
  EXPECT_EQ(exited, 0);
  portal->enter_studio();
  portal->enter_studio();
  EXPECT_EQ(entered, 1);
  EXPECT_TRUE(portal->gate()->inside());
  portal->exit_studio();
  EXPECT_EQ(exited, 1);
  portal->exit_studio();
  EXPECT_EQ(exited, 1);
  EXPECT_FALSE(portal->gate()->inside());
}

TEST_F(PortalContract, TheDiveStartsOnceAndReportsItsArrival) {
  make_portal();
  flat_camera(Vec3(0.0f, 1.5f, -1.0f), Vec3(0.0f, 1.5f, 1.0f));
  portal->bind_viewer(camera);
  int arrived = 0;
  portal->microscopic_entered.connect(portal, [&] { ++arrived; });
  EXPECT_TRUE(portal->enter_microscopic_world());
  EXPECT_TRUE(portal->gate()->inside());  // crossed in first
  step(10);
  EXPECT_TRUE(portal->enter_microscopic_world());
  EXPECT_EQ(parts.dive->dives, 1);
  step(120);
  EXPECT_EQ(arrived, 1);
  EXPECT_TRUE(portal->microscopic_visible());
  EXPECT_FLOAT_EQ(portal->transition_progress(), 1.0f);
  // Leaving resets the dive and the published state.
  portal->exit_studio();
  EXPECT_FALSE(portal->microscopic_visible());
  EXPECT_FLOAT_EQ(portal->transition_progress(), 0.0f);
  EXPECT_GE(parts.dive->resets, 1);
}

TEST_F(PortalContract, WithoutAFlightTheDiveIsRefused) {
  parts.with_dive = false;
  make_portal();
  EXPECT_FALSE(portal->enter_microscopic_world());
  EXPECT_FALSE(portal->prewarm_living_scale());
  EXPECT_TRUE(is_equal_approx(portal->get_eyepiece_world_position(), portal->global_position()));
}

// What every study behind a door answers alike: a dive that cannot start
// is refused, and so is the spoken request for it; only a study that holds
// its dive through arrival offers it from the doorway.
TEST_F(PortalContract, EveryStudyAnswersTheDiveAndItsSpokenRequestAlike) {
  struct Minimal : StudioPortal {
    PortalGate* gate() const override { return nullptr; }
  };
  struct Row {
    const char* name;
    std::function<StudioPortal*()> make;
    bool dives;
    bool from_doorway;
  };
  std::vector<std::unique_ptr<StudioPortal>> kept;
  const auto keep = [&](std::unique_ptr<StudioPortal> p) { return kept.emplace_back(std::move(p)).get(); };
  const auto studio = [&](bool whole) -> StudioPortal* {
    auto room = std::make_unique<StudioRoom>();
    if (!whole) room->cathedral_resources.remove(MolecularCathedral::Abyss);
    return t.tree().root()->add_child(std::move(room));
  };
  const Row rows[] = {
      {"a minimal study", [&] { return keep(std::make_unique<Minimal>()); }, false, false},
      {"the bare study", [&] { return t.tree().root()->add_child(std::make_unique<BareStudy>()); }, false, true},
      {"the bare study with a microscope",
       [&] {
         auto* bare = t.tree().root()->add_child(std::make_unique<BareStudy>());
         bare->microscope_available = true;
         return bare;
       },
       true, true},
      {"the creative studio", [&] { return studio(true); }, true, false},
      {"the creative studio without its molecular world", [&] { return studio(false); }, false, false},
      {"the creative studio as Fun Mode mounts it",
       [&] { return t.tree().root()->add_child(std::make_unique<PortalStudy>(std::make_unique<StudioRoom>())); }, true,
       false},
      {"the conservatory", [&] { return make_portal(); }, true, true},
      {"the conservatory as Fun Mode mounts it",
       [&] {
         auto p = std::make_unique<ConservatoryPortal>();
         return t.tree().root()->add_child(std::make_unique<PortalStudy>(std::move(p)));
       },
       true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StudioPortal* study = row.make();
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(study->dives_from_doorway(), row.from_doorway);
    if (study->gate()) study->enter_studio();
    // A study with a voice takes the request only from inside, and says
    // whether it acted on it: the same answer the dive itself gives.
    const bool heard = study->handle_voice("take me inside");
    if (study->gate() && dynamic_cast<BareStudy*>(study) == nullptr) {
      EXPECT_EQ(heard, row.dives);
    } else {
      EXPECT_FALSE(heard);
    }
    EXPECT_EQ(study->enter_microscopic_world(), row.dives);
  }
  // The conservatory without a flight refuses the request as well.
  parts.with_dive = false;
  ConservatoryPortal* without = make_portal();
  without->enter_studio();
  EXPECT_FALSE(without->handle_voice("take me inside"));
}

// Inside, the study's glow rises from nothing at the door's plane to full
// 0.3 m in, so that the doorway does not flash on crossing.
TEST_F(PortalContract, TheDoorwayGlowRisesFromTheDoorsPlaneToFullAStepInside) {
  make_portal();
  flat_camera(Vec3(0.0f, 1.5f, -1.0f), Vec3(0.0f, 1.5f, 1.0f));
  portal->bind_viewer(camera);
  portal->set_portal_open(1.0f);
  step();
  walk(Vec3(0.0f, 1.5f, -1.0f), Vec3(0.0f, 1.5f, 0.6f), 10);
  ASSERT_TRUE(portal->gate()->inside());
  std::shared_ptr<Environment> air = portal->studio_environment();
  ASSERT_NE(air, nullptr);
  const float full = air->glow_intensity;
  ASSERT_GT(full, 0.0f);
  struct Case {
    float depth;
    float share;  // smoothstep(0, 0.3, depth)
  };
  for (const Case c : {Case{0.45f, 1.0f}, Case{0.3f, 1.0f}, Case{0.15f, 0.5f}, Case{0.075f, 0.15625f}, Case{0.0f, 0.0f}}) {
    look(Vec3(0.0f, 1.5f, c.depth), Vec3(0.0f, 1.5f, c.depth + 1.0f));
    step();
    ASSERT_TRUE(portal->gate()->inside()) << c.depth;
    EXPECT_NEAR(air->glow_intensity, full * c.share, 1e-4f) << c.depth;
  }
}

// A flat view draws the flight at its own scale, a step above a headset's.
TEST_F(PortalContract, TheFlightOnAFlatViewDrawsAtItsOwnScale) {
  make_portal();
  flat_camera(Vec3(0.0f, 1.5f, 0.6f), Vec3(0.0f, 1.5f, 1.6f));
  portal->bind_viewer(camera);
  step();
  Viewport* vp = Viewport::of(t.tree().root());
  ASSERT_NE(vp, nullptr);
  ASSERT_TRUE(portal->enter_microscopic_world());
  step(70);
  EXPECT_FLOAT_EQ(vp->scaling_3d_scale, 0.76f);
  EXPECT_EQ(vp->msaa(), 2);
  EXPECT_EQ(vp->scaling_3d_mode, Viewport::Scaling3DMode::Bilinear);
}

TEST_F(PortalContract, TheBuildWiresTheDoorTheRoomTheHandsAndTheDive) {
  make_portal();
  ASSERT_NE(portal->gate(), nullptr);
  EXPECT_EQ(portal->gate()->name(), "PortalGate");
  EXPECT_EQ(parts.conservatory->handed_gate(), portal->gate());
  EXPECT_FALSE(parts.conservatory->autoplay);
  EXPECT_EQ(parts.conservatory->builds, 1);
  EXPECT_FALSE(portal->conservatory()->is_visible());  // live: drawn only when seen
  EXPECT_EQ(portal->studio_environment(), parts.conservatory->environment());
  auto* hands = dynamic_cast<CobaltHands*>(portal->hands());
  ASSERT_NE(hands, nullptr);
  EXPECT_EQ(hands->name(), "CobaltHands");
  EXPECT_FLOAT_EQ(hands->presence(), 0.0f);
  hands->walk_descendants([](Node* n) {
    if (auto* v = dynamic_cast<VisualInstance*>(n)) {
      EXPECT_EQ(v->layers(), ConservatoryPortal::STUDIO_LAYER) << n->name();
    }
    return true;
  });
  EXPECT_EQ(parts.dive->attached, parts.conservatory->microscope);
  EXPECT_EQ(portal->as_conservatory(), portal);
}

// Built a stage a frame, as a cell build has it built ahead of its mount,
// the portal with the real conservatory room runs nothing until its last
// stage and is then the portal one build makes: the same nodes, poses,
// layers, lights and geometry. Finished at once from any stage, likewise.
TEST_F(PortalContract, BuiltAStageAFrameThePortalIsTheOneASingleBuildMakes) {
  register_conservatory_room(t.tree());
  make_portal();
  step();  // what the build deferred, and its frees
  const std::vector<std::string> once = test::node_digest(*portal);
  EXPECT_GT(once.size(), 100u);
  EXPECT_TRUE(portal->is_processing());
  portal->free_now();
  int stages = 0;
  for (int finish_after = -1; finish_after < 20; finish_after += (finish_after < 3 ? 1 : 5)) {
    SCOPED_TRACE(testing::Message() << "finished at once after " << finish_after << " frames");
    make_portal(true, false);
    portal->build_in_steps = true;
    add_portal();
    EXPECT_TRUE(portal->building());
    int frames = 0;
    while (portal->building() && frames < 200) {
      if (frames == finish_after) {
        portal->finish_build_now();
        break;
      }
      EXPECT_FALSE(portal->is_processing());
      step();
      ++frames;
    }
    if (finish_after < 0) stages = frames;
    EXPECT_FALSE(portal->building());
    EXPECT_TRUE(portal->is_processing());
    step();
    const std::vector<std::string> made = test::node_digest(*portal);
    ASSERT_EQ(made.size(), once.size());
    for (std::size_t i = 0; i < made.size(); ++i) ASSERT_EQ(made[i], once[i]) << "node " << i;
    // Nothing runs twice once finished.
    step(2);
    EXPECT_EQ(test::node_digest(*portal).size(), once.size());
    portal->free_now();
  }
  // The door and the room's node on the frame that adds it, then a frame for
  // each of the room's stages, the hands and the dive.
  EXPECT_GE(stages, 12);
}

TEST_F(PortalContract, TheDoorwaySoundFollowsTheOpeningAndTheApproach) {
  make_portal();
  flat_camera(Vec3(0.0f, 1.5f, -1.35f), Vec3(0.0f, 1.5f, 1.0f));
  portal->bind_viewer(camera);
  StandInConservatory& room = *parts.conservatory;
  // A first small opening starts the sound fully muffled; the frame's mix follows.
  portal->set_portal_open(0.2f);
  EXPECT_TRUE(portal->hearing_door());
  EXPECT_TRUE(room.audio_active);
  EXPECT_FLOAT_EQ(room.door_mix, 0.0f);
  step();
  EXPECT_NEAR(room.door_mix, 0.36f * (0.2f / 0.72f) * (0.2f / 0.72f) * (3.0f - 2.0f * 0.2f / 0.72f), 1e-4f);
  portal->set_portal_open(1.0f);
  step();
  EXPECT_NEAR(room.door_mix, 0.36f, 1e-4f);
  look(Vec3(0.0f, 1.5f, -0.04f), Vec3(0.0f, 1.5f, 1.0f));
  step();
  EXPECT_NEAR(room.door_mix, 1.0f, 1e-4f);
  // Fully opened from 0.72 on; the lesson's shower is the floor.
  portal->set_portal_open(0.72f);
  step();
  EXPECT_NEAR(room.door_mix, 1.0f, 1e-4f);
  look(Vec3(0.0f, 1.5f, -3.0f), Vec3(0.0f, 1.5f, 1.0f));
  portal->lesson_shower = 0.5f;
  step();
  EXPECT_NEAR(room.door_mix, 0.5f, 1e-4f);
  // Shutting the door outside stops the sound.
  portal->set_portal_open(0.0f);
  EXPECT_FALSE(portal->hearing_door());
  EXPECT_FALSE(room.audio_active);
  // Inside, shutting keeps it.
  portal->set_portal_open(1.0f);
  portal->enter_studio();
  EXPECT_FLOAT_EQ(room.door_mix, 1.0f);
  EXPECT_FLOAT_EQ(room.audio_gain, 1.0f);
  portal->set_portal_open(0.0f);
  EXPECT_TRUE(room.audio_active);
}

TEST_F(PortalContract, WithDirectEntryWalkingAwayNeverLeaves) {
  make_portal(true, false);
  portal->direct_entry = true;
  add_portal();
  flat_camera(Vec3(0.0f, 1.5f, 1.0f), Vec3(0.0f, 1.5f, 2.0f));
  portal->bind_viewer(camera);
  portal->set_portal_open(1.0f);
  portal->enter_studio();
  int exited = 0;
  portal->studio_exited.connect(portal, [&] { ++exited; });
  walk(Vec3(0.0f, 1.5f, 1.0f), Vec3(0.0f, 1.5f, -4.0f), 20);
  walk(Vec3(0.0f, 1.5f, -4.0f), Vec3(3.0f, 1.5f, -1.0f), 10);
  EXPECT_TRUE(portal->gate()->inside());
  EXPECT_EQ(exited, 0);
  // Without it the same walk leaves through the door.
  portal->exit_studio();
  portal->direct_entry = false;
  look(Vec3(0.0f, 1.5f, 1.0f), Vec3(0.0f, 1.5f, 2.0f));
  portal->enter_studio();
  walk(Vec3(0.0f, 1.5f, 1.0f), Vec3(0.0f, 1.5f, -4.0f), 20);
  EXPECT_FALSE(portal->gate()->inside());
  EXPECT_EQ(exited, 2);
}

TEST_F(PortalContract, AClosedPortalWithoutLiveViewPlaysNoDoorway) {
  make_portal(false);
  portal->begin_doorway_audio();
  EXPECT_FALSE(portal->hearing_door());
  EXPECT_TRUE(portal->conservatory()->is_visible());
}

TEST(StudyViewScale, WideTargetsAreScaledDownNeverUp) {
  struct Case {
    Vec2i target;
    float incoming, scale;
  } cases[] = {{{2880, 2880}, 1.0f, 0.75f}, {{2000, 2000}, 0.9f, 0.9f}, {{2880, 2880}, 0.6f, 0.6f},
               {{2160, 2160}, 1.0f, 1.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ConservatoryPortal::xr_scale(c.target, c.incoming), c.scale);
}

}  // namespace
}  // namespace orv::shell
