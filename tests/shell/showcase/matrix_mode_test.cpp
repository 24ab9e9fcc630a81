// Fun Mode as the hub drives it: the op "showcase.matrix" on the desktop
// shell in its locked grey room (walls 2 m around the wearer), after the
// room mesh was scanned; the mode's timeline on the manual clock, its
// pieces' visibility, the cut-outs it holds and the room it gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/jobs/job_pool.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/room/mesh/mesh_collision.h"
#include "shell/room/mesh/room_mesh_scheduler.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/room/room.h"
#include "shell/showcase/ad_student.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/studio_room.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/matrix_tesseract.h"
#include "engine/math/scalar.h"
#include "shell/showcase/matrix_zipper.h"
#include "shell/showcase/study_lab/conservatory_portal.h"
#include "shell/showcase/study_lab/rooms/conservatory_room.h"
#include "shell/showcase/study_table_anchor.h"
#include "engine/audio/sound_player.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/showcase/verith_hologram.h"
#include "shell/xr/forearm_depth.h"
#include "shell/xr/hand_occlusion.h"
#include "shell/showcase/waterfall/figure.h"
#include "scripts/sample_assets/humanoid_gltf.h"
#include "tests/support/link_fixture.h"
#include "tests/support/showcase_stages.h"
#include "tests/support/node_digest.h"

namespace orv::shell {
namespace {

constexpr double kFrameMs = 1000.0 / 60.0;

class FunMode : public ::testing::Test {
 protected:
  explicit FunMode(Record caps = Record::array({"showcase.matrix"})) : f(true, true) {
    f.welcome_on_hello("s1", std::move(caps));
  }
  void SetUp() override {
    ASSERT_TRUE(f.wait_connected());
    scene = f.tree().singleton<Scene>();
    room = f.tree().singleton<Room>();
    origin = f.tree().root()->make_child<XROrigin>("Origin");
    camera = origin->make_child<Camera>("Camera");
    camera->set_position(Vec3(0.0f, 1.6f, 0.0f));
    camera->make_current();
    ASSERT_EQ(room->state(), RoomState::Locked);
    // The bare study stands in for the conservatory, so that the mode's own
    // rules are what these tests see.
    test::matrix_stage(*scene).set_maker([](const FunModeStart& s) -> std::unique_ptr<Node> {
      std::unique_ptr<MatrixMode> made = MatrixMode::make(s);
      if (!made->use_legacy_studio) made->make_study = nullptr;
      return made;
    });
  }
  // One frame, then every worker job finishes so that the next collects it.
  void frame(double ms = kFrameMs) {
    f.tree().step(ms);
    JobPool::of(f.tree()).wait_all();
  }
  void seconds(double s) {
    for (int i = 0; i < int(std::ceil(s * 1000.0 / kFrameMs)); ++i) frame();
  }
  void scan_room() {
    MeshCollision* mesh = room->mesh();
    for (int i = 0; i < 3000 && !(room->saved_mesh_feedback() && mesh->colliders().pending().empty() &&
                                  mesh->scheduler()->auto_held());
         ++i)
      frame();
    ASSERT_NE(room->saved_mesh_feedback(), nullptr);
  }
  Record op(Record o) {
    o["op"] = "showcase.matrix";
    const Record r = f.run_ops(Record::array({std::move(o)}));
    return r.is_array() && !r.empty() ? r[0] : Record();
  }
  Record on() { return op(Record{{"action", "on"}}); }
  MatrixMode* mode() const { return dynamic_cast<MatrixMode*>(scene->matrix_mode()); }
  // Starts a mode and counts its `finished`.
  MatrixMode* start() {
    EXPECT_EQ(on(), (Record{{"ok", true}, {"msg", "Fun Mode on."}}));
    MatrixMode* m = mode();
    if (m) m->finished.connect([this] { ++finished; });
    return m;
  }

  // The grey room's desk as the wearer's table, from the override file.
  TableMatch desk_match() {
    TableMatch match;
    match.room_id = room->room_id();
    match.center_floor = Vec3(0.0f, 0.0f, -0.55f);
    match.front_normal = Vec3(0.0f, 0.0f, 1.0f);
    match.width = 1.5f;
    match.depth = 0.85f;
    match.height = 0.775f;
    match.zipper_front_clearance = 0.3f;
    match.table_center_z = 0.3f + 0.85f * 0.5f + 0.6f;
    EXPECT_EQ(StudyTableAnchor::save_override(match, StudyTableAnchor::config_path(f.tree().paths())), Error::Ok);
    return match;
  }

  test::LinkFixture f;
  Scene* scene = nullptr;
  Room* room = nullptr;
  XROrigin* origin = nullptr;
  Camera* camera = nullptr;
  int finished = 0;
};

class FunModeWithoutCapability : public FunMode {
 protected:
  FunModeWithoutCapability() : FunMode(Record::array()) {}
};

TEST_F(FunModeWithoutCapability, TheOpIsRefusedAndNothingIsMade) {
  scan_room();
  EXPECT_EQ(on(), (Record{{"ok", false}, {"msg", "Fun Mode is unavailable."}}));
  EXPECT_EQ(mode(), nullptr);
  EXPECT_EQ(room->saved_mesh_feedback()->matrix_material(), nullptr);
}

TEST_F(FunMode, TheActionsAnswerWithTheirTexts) {
  // Before the scan there is no saved mesh to paint.
  ASSERT_EQ(room->saved_mesh_feedback(), nullptr);
  EXPECT_EQ(on(), (Record{{"ok", false}, {"msg", "Lock and scan the room to use Fun Mode."}}));
  EXPECT_EQ(mode(), nullptr);
  EXPECT_EQ(op(Record{{"action", "off"}}), (Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  EXPECT_EQ(op(Record{{"action", "dance"}}), (Record{{"ok", false}, {"msg", "Unknown Fun Mode command."}}));
  EXPECT_EQ(op(Record::object()), (Record{{"ok", false}, {"msg", "Unknown Fun Mode command."}}));
}

TEST_F(FunMode, OnPaintsTheRoomUnderTheSessionWindows) {
  scan_room();
  RoomMeshFeedback* fb = room->saved_mesh_feedback();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name(), "MatrixMode");
  EXPECT_EQ(m->parent(), scene->session_windows());
  EXPECT_EQ(m->process_priority(), 1);
  EXPECT_TRUE(m->enabled());
  EXPECT_NE(fb->matrix_material(), nullptr);
  EXPECT_EQ(m->room_material(), fb->matrix_material());
  // The wave starts where the wearer stands, heading along the gaze.
  EXPECT_EQ(m->origin(), Vec3(0.0f, 1.6f, 0.0f));
  EXPECT_NEAR(m->heading().y, -1.0f, 1e-5f);
  // Its pieces: the arms, the zipper and the guide are the mode's children.
  EXPECT_EQ(m->matrix_hands->parent(), m);
  EXPECT_EQ(m->zipper->parent(), m);
  EXPECT_EQ(m->verith->parent(), m);
  ASSERT_NE(m->void_dome(), nullptr);
  ASSERT_NE(m->rain_curtains(), nullptr);
  ASSERT_EQ(m->backdrops().size(), 7u);
  EXPECT_EQ(m->backdrops()[0], m->void_dome()->active_material(0));
  // The pointer hands its pinches to the mode's zipper.
  Pointer* pointer = f.tree().singleton<Pointer>();
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(dynamic_cast<const ZipperHolder*>(scene->matrix_mode())->pointer_zipper(),
            static_cast<PointerZipper*>(m->zipper));
  // A second "on" switches the same mode; a hub never moves the wave's start.
  const Vec3 start = m->origin();
  EXPECT_EQ(op(Record{{"action", "on"}, {"origin", Record::array({1.0, 0.5, -1.0})}}),
            (Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  EXPECT_EQ(mode(), m);
  EXPECT_EQ(m->origin(), start);
}

// What a Fun Mode is right after its start: its nodes (place, looks,
// meshes), its wave, and the settings of every material it drives, the
// backdrops' and the room rain's.
struct FunModeBuilt {
  std::vector<std::string> nodes;
  float timeline = -1.0f;
  float wave_radius = -1.0f;
  float blackout = -1.0f;
  bool enabled = false;
  std::vector<std::map<std::string, ShaderValue, std::less<>>> settings;
};

FunModeBuilt built_of(const MatrixMode& m) {
  FunModeBuilt out;
  out.nodes = test::node_digest(m);
  out.timeline = m.timeline();
  out.wave_radius = m.wave_radius;
  out.blackout = m.blackout_strength;
  out.enabled = m.enabled();
  for (const auto& material : m.backdrops()) out.settings.push_back(material ? material->parameters() : decltype(out.settings)::value_type{});
  if (const auto room = m.room_material()) out.settings.push_back(room->parameters());
  return out;
}

void expect_same_build(const FunModeBuilt& a, const FunModeBuilt& b) {
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  for (std::size_t i = 0; i < a.nodes.size(); ++i) ASSERT_EQ(a.nodes[i], b.nodes[i]) << "node " << i;
  EXPECT_EQ(a.timeline, b.timeline);
  EXPECT_EQ(a.wave_radius, b.wave_radius);
  EXPECT_EQ(a.blackout, b.blackout);
  EXPECT_EQ(a.enabled, b.enabled);
  ASSERT_EQ(a.settings.size(), b.settings.size());
  for (std::size_t i = 0; i < a.settings.size(); ++i) {
    ASSERT_EQ(a.settings[i].size(), b.settings[i].size()) << "material " << i;
    for (const auto& [name, value] : a.settings[i]) {
      const auto other = b.settings[i].find(name);
      ASSERT_NE(other, b.settings[i].end()) << "material " << i << " " << name;
      // Each mode loads its own glyph images.
      if (const auto* texture = std::get_if<std::shared_ptr<Texture>>(&value)) {
        const auto* theirs = std::get_if<std::shared_ptr<Texture>>(&other->second);
        ASSERT_NE(theirs, nullptr) << "material " << i << " " << name;
        EXPECT_EQ(*texture == nullptr, *theirs == nullptr) << "material " << i << " " << name;
        continue;
      }
      EXPECT_TRUE(value == other->second) << "material " << i << " " << name;
    }
  }
}

// "on" over the link builds the new Fun Mode a piece a frame (its pieces
// idle until the last) and answers once it is whole: the answer and every
// node and setting are those of "on" carried out in one call, as the
// launcher's snap does.
TEST_F(FunMode, OnOverTheLinkBuildsAPieceAFrameAndEndsAsTheOneCallBuild) {
  scan_room();
  const Record whole = scene->apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "on"}});
  EXPECT_EQ(whole, (Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  MatrixMode* m = mode();
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->building());
  const FunModeBuilt once = built_of(*m);
  EXPECT_GT(once.nodes.size(), 30u);
  m->cancel();
  frame();
  ASSERT_EQ(mode(), nullptr);

  const std::int64_t seq = f.send_ops(Record::array({Record{{"op", "showcase.matrix"}, {"action", "on"}}}));
  int building = 0;
  int weaving = 0;  // frames that found the guide's figure placed but its glyphs not yet woven
  std::optional<FunModeBuilt> stepped;
  Record ack;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((ack = f.ack_of(seq)).is_null() && std::chrono::steady_clock::now() < give_up) {
    if (MatrixMode* b = mode(); b && b->building()) {
      ++building;
      if (b->verith->waterfall() && b->verith->waterfall()->build_pending()) ++weaving;
      EXPECT_EQ(b->pointer_zipper(), nullptr) << "the zipper takes no pinch before it stands";
      for (Node* piece : {static_cast<Node*>(b->matrix_hands), static_cast<Node*>(b->zipper),
                          static_cast<Node*>(b->verith)})
        if (piece->parent() == b) EXPECT_EQ(piece->effective_process_mode(), ProcessMode::Disabled);
    } else if (b && !stepped) {
      stepped = built_of(*b);
    }
    frame(0.0);
  }
  EXPECT_GE(building, 5) << "the pieces were built over frames";
  EXPECT_EQ(weaving, 1) << "the guide's glyphs are woven in a frame of their own";
  ASSERT_FALSE(ack.is_null());
  EXPECT_EQ(ack["results"], Record::array({whole}));
  ASSERT_TRUE(stepped.has_value());
  expect_same_build(*stepped, once);
  m = mode();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->verith->effective_process_mode(), m->effective_process_mode());
  EXPECT_EQ(m->pointer_zipper(), static_cast<PointerZipper*>(m->zipper));
  // From then on the wave runs.
  seconds(0.5);
  EXPECT_GT(m->timeline(), 0.2f);
}

// Whatever reaches Fun Mode while it is still being built (the snap's "off"
// or "on", a sphere asked for, the shell closing it for another showcase)
// finds the whole mode: the build is finished at once first. The "on" over
// the link is still answered as it would have been.
TEST_F(FunMode, AnOpMidBuildFinishesTheBuildFirstAndTheOnIsStillAnswered) {
  scan_room();
  RoomMeshFeedback* fb = room->saved_mesh_feedback();
  struct Case {
    const char* name;
    Record op;  // null: the shell closes the stage
    Record answer;
    bool ends_at_once;  // `finished` before the op returns
    bool gone;          // no mode a frame later (an "off" before the wave began ends it then)
  };
  const Case cases[] = {
      {"off", Record{{"action", "off"}}, Record{{"ok", true}, {"msg", "Fun Mode off."}}, false, true},
      {"immediate off", Record{{"action", "off"}, {"immediate", true}}, Record{{"ok", true}, {"msg", "Fun Mode off."}},
       true, true},
      {"on", Record{{"action", "on"}}, Record{{"ok", true}, {"msg", "Fun Mode on."}}, false, false},
      {"sphere", Record{{"action", "spawn-sphere"}}, Record{{"ok", true}, {"msg", MatrixMode::SPHERE_BUILDING}}, false,
       false},
      {"close", Record(), Record(), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finished = 0;
    const std::int64_t seq = f.send_ops(Record::array({Record{{"op", "showcase.matrix"}, {"action", "on"}}}));
    ASSERT_TRUE(f.spin_until([&] { return mode() && mode()->building(); }));
    frame(0.0);
    MatrixMode* m = mode();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->building());
    ASSERT_TRUE(f.ack_of(seq).is_null());
    m->finished.connect([this] { ++finished; });
    if (c.op.is_null()) {
      StageRegistry::of(&f.tree())->close(stage_name::MATRIX);
    } else {
      Record op = c.op;
      op["op"] = "showcase.matrix";
      EXPECT_EQ(scene->apply_matrix_showcase(op), c.answer);
    }
    EXPECT_FALSE(m->building());
    EXPECT_EQ(m->verith->parent(), m);
    EXPECT_EQ(m->zipper->parent(), m);
    EXPECT_NE(m->void_dome(), nullptr);
    EXPECT_EQ(finished, c.ends_at_once ? 1 : 0);
    Record ack;
    ASSERT_TRUE(f.spin_until([&] { return !(ack = f.ack_of(seq)).is_null(); }));
    EXPECT_EQ(ack["results"], Record::array({Record{{"ok", true}, {"msg", "Fun Mode on."}}}));
    frame();
    if (c.gone) {
      EXPECT_EQ(mode(), nullptr);
      EXPECT_EQ(fb->matrix_material(), nullptr) << "the room is given back";
      EXPECT_EQ(finished, 1);
    } else {
      ASSERT_EQ(mode(), m);
      EXPECT_NE(fb->matrix_material(), nullptr);
      m->cancel();
      frame();
      ASSERT_EQ(mode(), nullptr);
    }
  }
}

TEST_F(FunMode, TheZipperStandsBeforeTheWallAheadOnTheFloor) {
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  // The wall 2 m ahead: 0.35 m short of it, on the floor, facing back.
  // Its scale is the reveal, still none at the start.
  const Transform3D z = m->zipper->global_transform().orthonormalized();
  EXPECT_NEAR(z.origin.x, 0.0f, 1e-3f);
  EXPECT_NEAR(z.origin.z, -(2.0f - MatrixMode::ZIPPER_WALL_CLEARANCE), 0.05f);
  EXPECT_NEAR(z.origin.y, 0.0f, 0.02f);
  EXPECT_NEAR(z.basis[2].z, 1.0f, 1e-4f);
  EXPECT_NEAR(z.basis[1].y, 1.0f, 1e-4f);
}

TEST_F(FunMode, ThePhaseFollowsTheTimelineAndShowsThePieces) {
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->void_dome()->is_visible());
  EXPECT_FALSE(m->rain_curtains()->is_visible());
  // Timeline 0.07.
  frame(0.07 * MatrixMode::WAVE_SECONDS * 1000.0);
  EXPECT_NEAR(m->timeline(), 0.07f, 1e-4f);
  EXPECT_NEAR(m->blackout_strength, 0.5f, 1e-3f);
  EXPECT_NEAR(m->wave_radius, 0.93f, 0.005f);
  EXPECT_TRUE(m->void_dome()->is_visible());
  EXPECT_TRUE(m->rain_curtains()->is_visible());
  auto dome = m->backdrops()[0];
  EXPECT_NEAR(*value_as_float(dome->get_parameter("blackout")), 0.5f, 1e-3f);
  EXPECT_NEAR(*value_as_float(m->backdrops()[3]->get_parameter("wave_radius")), m->wave_radius, 1e-6f);
  // The arms come with the blackout; the zipper has not risen yet.
  EXPECT_NEAR(m->matrix_hands->presence(), 0.5f, 1e-3f);
  EXPECT_LE(m->zipper->scale().y, 0.001f);
  // The dome follows the eye.
  camera->set_position(Vec3(0.3f, 1.5f, 0.2f));
  frame();
  EXPECT_EQ(m->void_dome()->global_position(), Vec3(0.3f, 1.5f, 0.2f));
  // Timeline 1, after 1.85 s in all.
  seconds(MatrixMode::WAVE_SECONDS);
  EXPECT_EQ(m->timeline(), 1.0f);
  EXPECT_FLOAT_EQ(m->wave_radius, 10.0f);
  EXPECT_FLOAT_EQ(m->blackout_radius, 9.92f);
  EXPECT_FLOAT_EQ(m->blackout_strength, 1.0f);
  EXPECT_NEAR(m->zipper->scale().y, 1.0f, 1e-5f);
  // The room's rain is told the same state.
  const auto rain = room->saved_mesh_feedback()->matrix_material();
  EXPECT_FLOAT_EQ(*value_as_float(rain->get_parameter("wave_radius")), 10.0f);
  EXPECT_FLOAT_EQ(*value_as_float(rain->get_parameter("blackout_strength")), 1.0f);
  EXPECT_FLOAT_EQ(*value_as_float(rain->get_parameter("floor_y")), m->floor_height());
  EXPECT_NEAR(*value_as_float(rain->get_parameter("ceiling_cut_y")), m->floor_height() + 2.08f, 1e-5f);
  EXPECT_FLOAT_EQ(*value_as_float(rain->get_parameter("rain_exposure")), 0.95f);
}

TEST_F(FunMode, SetOriginRestartsTheWaveOnAFreshRoomMaterial) {
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(2.0);
  ASSERT_EQ(m->wave_radius, 10.0f);
  const auto before = m->room_material();
  m->set_origin(Vec3(0.5f, 0.0f, -1.0f));
  EXPECT_EQ(m->timeline(), 0.0f);
  EXPECT_EQ(m->wave_radius, 0.0f);
  EXPECT_NE(m->room_material(), before);
  ASSERT_NE(m->room_material(), nullptr);
  EXPECT_EQ(*value_as_vec3(m->room_material()->get_parameter("wave_origin")), Vec3(0.5f, 0.0f, -1.0f));
  EXPECT_FALSE(m->void_dome()->is_visible());
  frame();
  EXPECT_GT(m->wave_radius, 0.0f);
}

TEST_F(FunMode, OffRecedesThenEndsOnceAndOnMeanwhileTurnsItAround) {
  scan_room();
  RoomMeshFeedback* fb = room->saved_mesh_feedback();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(2.0);
  EXPECT_EQ(op(Record{{"action", "off"}}), (Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  EXPECT_FALSE(m->enabled());
  EXPECT_FALSE(scene->matrix_mode_enabled());
  seconds(1.0);
  EXPECT_LT(m->timeline(), 0.5f);
  EXPECT_GT(m->timeline(), 0.4f);
  // Back on halfway: the same mode grows again from where it stood.
  EXPECT_EQ(on(), (Record{{"ok", true}, {"msg", "Fun Mode on."}}));
  EXPECT_EQ(mode(), m);
  const float at = m->timeline();
  frame();
  EXPECT_GT(m->timeline(), at);
  seconds(2.0);
  EXPECT_EQ(m->timeline(), 1.0f);
  // Off again: 1.85 s later the mode has ended by itself, once.
  EXPECT_EQ(op(Record{{"action", "off"}}), (Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  seconds(MatrixMode::WAVE_SECONDS - 0.1);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(mode(), m);
  seconds(0.2);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(mode(), nullptr);
  EXPECT_EQ(fb->matrix_material(), nullptr);
  EXPECT_EQ(scene->session_windows()->find_child("MatrixMode"), nullptr);
  seconds(0.5);
  EXPECT_EQ(finished, 1);
}

TEST_F(FunMode, CancelTwiceEndsOnceAndLeavesTheNextModesRainAlone) {
  scan_room();
  RoomMeshFeedback* fb = room->saved_mesh_feedback();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  frame();
  m->cancel();
  m->cancel();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(fb->matrix_material(), nullptr);
  // Listeners still find the node until the end of the frame.
  EXPECT_FALSE(m->is_visible());
  // A new mode made in the same frame paints the room again; the old one
  // leaving the scene does not end that rain a second time.
  const Record both = f.run_ops(Record::array(
      {Record{{"op", "showcase.matrix"}, {"action", "on"}}}));
  ASSERT_TRUE(both.is_array());
  MatrixMode* next = mode();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, m);
  frame();
  frame();
  EXPECT_EQ(finished, 1);
  EXPECT_NE(fb->matrix_material(), nullptr);
  EXPECT_EQ(next->room_material(), fb->matrix_material());
}

TEST_F(FunMode, ImmediateOffAndTheRoomsResetEndTheModeAtOnce) {
  scan_room();
  RoomMeshFeedback* fb = room->saved_mesh_feedback();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(0.5);
  EXPECT_EQ(op(Record{{"action", "off"}, {"immediate", true}}), (Record{{"ok", true}, {"msg", "Fun Mode off."}}));
  EXPECT_EQ(finished, 1);
  frame();
  EXPECT_EQ(mode(), nullptr);
  EXPECT_EQ(fb->matrix_material(), nullptr);

  finished = 0;
  m = start();
  ASSERT_NE(m, nullptr);
  frame();
  fb->reset_matrix();
  EXPECT_EQ(finished, 1);
  frame();
  EXPECT_EQ(mode(), nullptr);
  EXPECT_EQ(fb->matrix_material(), nullptr);
}

TEST_F(FunMode, TheCutOutsAreHeldOffWhileTheModeLivesAndFollowTheCamera) {
  auto* hands = origin->make_child<HandOcclusion>();
  hands->set_name("HandOcclusion");
  auto* arms = origin->make_child<ForearmDepth>();
  arms->set_name("ForearmDepth");
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  frame();
  EXPECT_EQ(m->xr_origin(), origin);
  EXPECT_TRUE(m->cutouts_suppressed());
  EXPECT_TRUE(hands->suppressed());
  EXPECT_TRUE(arms->suppressed());
  // Another rig's camera takes over: the old rig gets its cut-outs back.
  auto* other = f.tree().root()->make_child<XROrigin>("Other");
  auto* other_hands = other->make_child<HandOcclusion>();
  other_hands->set_name("HandOcclusion");
  auto* other_camera = other->make_child<Camera>("Camera");
  other_camera->make_current();
  frame();
  EXPECT_EQ(m->xr_origin(), other);
  EXPECT_FALSE(hands->suppressed());
  EXPECT_FALSE(arms->suppressed());
  EXPECT_TRUE(other_hands->suppressed());
  m->cancel();
  EXPECT_FALSE(other_hands->suppressed());
  EXPECT_FALSE(m->cutouts_suppressed());
}

TEST_F(FunMode, TheSphereCondensesAheadOfTheHeadAndItsImpactsTearTheRain) {
  scan_room();
  EXPECT_EQ(op(Record{{"action", "spawn-sphere"}}), (Record{{"ok", false}, {"msg", "Enter Fun Mode to make a sphere."}}));
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(2.0);
  std::vector<std::string> statuses;
  m->build_status_changed.connect([&](const std::string& s) { statuses.push_back(s); });
  EXPECT_EQ(op(Record{{"action", "spawn-sphere"}}), (Record{{"ok", true}, {"msg", "Making the sphere…"}}));
  EXPECT_TRUE(m->sphere_active());
  EXPECT_EQ(m->gravity_core(), nullptr);
  // The ball appears from 1.45 s of the 2.2 s on.
  while (m->sphere_elapsed() + kFrameMs / 1000.0 < 1.45) frame();
  EXPECT_FALSE(m->sphere_manifested());
  frame();
  frame();
  EXPECT_TRUE(m->sphere_manifested());
  GravityCore* ball = m->gravity_core();
  ASSERT_NE(ball, nullptr);
  EXPECT_TRUE(ball->manifesting);
  EXPECT_EQ(static_cast<GravityCore*>(m->zipper->gravity_core.get()), ball);
  // No palm: 0.48 m ahead of the head and 0.14 m lower.
  EXPECT_NEAR(ball->global_position().z, -0.48f, 0.01f);
  EXPECT_NEAR(ball->global_position().y, 1.6f - 0.14f, 0.01f);
  seconds(0.8);
  EXPECT_FALSE(m->sphere_active());
  EXPECT_FALSE(ball->manifesting);
  EXPECT_EQ(m->build_status, "Ready.");
  EXPECT_EQ(statuses, (std::vector<std::string>{"Making the sphere…", "Ready."}));
  // An impact tears a rip that every rain material draws.
  ball->impacted.emit(Vec3(0.0f, 1.0f, -1.9f), 1.0f);
  ASSERT_EQ(m->rips().count(), 1);
  EXPECT_EQ(value_as_int(m->room_material()->get_parameter("rip_count")), 1);
  EXPECT_EQ(value_as_int(m->backdrops()[2]->get_parameter("rip_count")), 1);
  EXPECT_EQ(value_as_int(m->room_material()->get_parameter("rip_style")), 1);
  seconds(1.7);
  EXPECT_EQ(m->rips().count(), 0);
  EXPECT_EQ(value_as_int(m->room_material()->get_parameter("rip_count")), 0);
}

TEST_F(FunMode, TheStudyFitsBehindTheZipperOrMovesItTowardTheWearer) {
  // The wall of the grey room at z = -2; the zipper set by hand in front of it.
  struct Case {
    float head_z, zipper_z;
    float depth;     // 0: refused
    float moved_z;   // where the zipper ends
  };
  const Case cases[] = {
      {1.2f, -0.8f, 0.95f, -0.4f},  // wall 1.2 m behind, head 2 m in front: 0.4 m closer
      {-0.1f, -0.8f, 0.0f, -0.8f},  // head only 0.7 m in front: no room to pull it back
      {1.2f, 0.0f, 1.35f, 0.0f},    // 2.0 m free behind
      {1.5f, 0.8f, BareStudy::TABLE_Z, 0.8f},  // 2.8 m free: the study's own depth
  };
  scan_room();
  for (const Case& c : cases) {
    camera->set_position(Vec3(0.0f, 1.6f, c.head_z));
    frame();
    MatrixMode* m = start();
    ASSERT_NE(m, nullptr);
    m->zipper->set_global_position(Vec3(0.0f, 0.0f, c.zipper_z));
    EXPECT_NEAR(m->fit_study_depth(), c.depth, 0.02f) << c.head_z << " " << c.zipper_z;
    EXPECT_NEAR(m->zipper->global_position().z, c.moved_z, 0.02f) << c.head_z << " " << c.zipper_z;
    EXPECT_NEAR(m->zipper->global_position().y, 0.0f, 1e-4f);
    m->cancel();
    frame();
  }
}

TEST_F(FunMode, ACellBuildThatCannotPlaceTheStudyIsRefused) {
  scan_room();
  EXPECT_EQ(op(Record{{"action", "build-cell"}}),
            (Record{{"ok", false}, {"msg", "Open Creative Mode to begin the cell lesson."}}));
  EXPECT_EQ(op(Record{{"action", "split-cell"}}),
            (Record{{"ok", false}, {"msg", "Enter Fun Mode and build a human cell to open the Creative Studio."}}));
  // 0.1 m from the middle toward the wall: the zipper stands 0.35 m before
  // it and cannot come back far enough.
  camera->set_position(Vec3(0.0f, 1.6f, -0.1f));
  frame();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(op(Record{{"action", "build-cell"}}),
            (Record{{"ok", false}, {"msg", "Could not place the study. Check the room and table alignment."}}));
  EXPECT_EQ(m->study(), nullptr);
  EXPECT_EQ(mode(), m) << "a mode the call did not open stays";
  EXPECT_EQ(op(Record{{"action", "split-cell"}}),
            (Record{{"ok", false}, {"msg", "Build a human cell in Fun Mode to open the Creative Studio."}}));
}

TEST_F(FunMode, TheCellBuildMountsTheStudyWhichAttachesOnceTheGuideHasEntered) {
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(2.0);
  const float zipper_z = m->zipper->global_position().z;
  EXPECT_FALSE(m->inside_studio()) << "no study mounted yet";
  EXPECT_EQ(op(Record{{"action", "build-cell"}}), (Record{{"ok", true}, {"msg", "Building..."}}));
  MatrixStudy* study = m->study();
  ASSERT_NE(study, nullptr);
  EXPECT_EQ(m->studio(), &study->study_node());
  // The wall 0.35 m behind: the zipper came 1.25 m toward the wearer.
  EXPECT_NEAR(m->zipper->global_position().z, zipper_z + 1.25f, 0.02f);
  EXPECT_EQ(study->study_node().process_priority(), 2);
  // The study faces the wearer's way through the door: its +z away from him.
  EXPECT_NEAR(study->gate()->global_transform().basis[2].z, -1.0f, 1e-4f);
  EXPECT_NE(m->gravity_core(), nullptr) << "a ball to play with meanwhile";
  seconds(5.9);
  EXPECT_EQ(m->build_status, "Building...");
  seconds(0.2);
  EXPECT_EQ(m->build_status, "Ready.");
  EXPECT_FALSE(m->studio_attached());
  EXPECT_EQ(m->verith->phase, VerithHologram::Phase::DISSOLVING);
  for (int i = 0; i < 600 && !m->studio_attached(); ++i) frame();
  ASSERT_TRUE(m->studio_attached());
  EXPECT_EQ(m->verith->phase, VerithHologram::Phase::ENTERED);
  EXPECT_TRUE(m->zipper->live());
  // The rain is cut by the gate.
  const Transform3D to_portal = study->gate()->global_transform().affine_inverse();
  for (const auto& material : {m->room_material(), m->backdrops()[0], m->backdrops()[4]}) {
    const ShaderValue value = material->get_parameter("world_to_portal");
    const auto* w = std::get_if<Transform3D>(&value);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->is_equal_approx(to_portal));
  }

  // Outside and looking away, the study's actions are refused.
  camera->set_transform(Transform3D::looking_at_from(Vec3(0.0f, 1.6f, 0.0f), Vec3(0.0f, 1.6f, 2.0f)));
  frame();
  const Record refused{{"ok", false}, {"msg", "Look through the open zipper or step into the Creative Studio."}};
  EXPECT_EQ(op(Record{{"action", "split-cell"}}), refused);
  EXPECT_EQ(op(Record{{"action", "enter-cell"}}), refused);
  // Inside: the room mesh goes, a grip on the ball is let go.
  RoomMeshFeedback* fb = room->saved_mesh_feedback();
  EXPECT_FALSE(m->inside_studio()) << "the pointer still reaches the room";
  study->gate()->enter_studio();
  EXPECT_TRUE(m->inside_studio()) << "the pointer reaches only the shell's own UI";
  EXPECT_TRUE(m->room_hidden());
  EXPECT_FALSE(fb->is_visible());
  EXPECT_FALSE(m->void_dome()->is_visible());
  EXPECT_EQ(op(Record{{"action", "split-cell"}}), (Record{{"ok", true}}));
  EXPECT_EQ(dynamic_cast<BareStudy*>(study)->splits, 1);
  EXPECT_EQ(op(Record{{"action", "enter-cell"}}), (Record{{"ok", false}, {"msg", "Microscope transition unavailable."}}));
  dynamic_cast<BareStudy*>(study)->microscope_available = true;
  EXPECT_EQ(op(Record{{"action", "enter-cell"}}), (Record{{"ok", true}}));
  // A sphere is refused inside.
  EXPECT_FALSE(m->start_sphere_build());
  EXPECT_EQ(op(Record{{"action", "spawn-sphere"}}),
            (Record{{"ok", false}, {"msg", "Step out of the study to make a sphere."}}));
  study->gate()->exit_studio();
  EXPECT_FALSE(m->inside_studio());
  EXPECT_FALSE(m->room_hidden());
  EXPECT_TRUE(fb->is_visible());
  // Ending the mode takes the study with it.
  m->cancel();
  frame();
  EXPECT_EQ(mode(), nullptr);
  EXPECT_TRUE(fb->is_visible());
}

TEST_F(FunMode, TheLegacyVariantMountsTheCreativeStudioBehindTheZipper) {
  f.tree().os().set_env(MatrixMode::STUDIO_VARIABLE, " Legacy ");
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->use_legacy_studio);
  seconds(2.0);
  EXPECT_EQ(op(Record{{"action", "build-cell"}}), (Record{{"ok", true}, {"msg", "Building..."}}));
  auto* studio = dynamic_cast<StudioRoom*>(m->studio());
  ASSERT_NE(studio, nullptr) << "the creative studio, not the bare study";
  ASSERT_NE(m->study(), nullptr);
  EXPECT_EQ(m->study()->gate(), studio->gate());
  EXPECT_FALSE(studio->gate()->show_frame) << "the zipper is the door's frame";
  EXPECT_TRUE(studio->live_portal);
  EXPECT_EQ(studio->process_priority(), 2);
  // The wall 0.35 m behind the zipper leaves the studio its nearest table.
  EXPECT_NEAR(studio->table_center.y, StudioRoom::MIN_TABLE_Z, 1e-4f);
  EXPECT_NEAR(studio->gate()->global_transform().basis[2].z, -1.0f, 1e-4f);
  for (int i = 0; i < 900 && !m->studio_attached(); ++i) frame();
  ASSERT_TRUE(m->studio_attached());
  EXPECT_TRUE(m->zipper->live());

  // The studio's own crossing is what hides the room and brings it back.
  RoomMeshFeedback* fb = room->saved_mesh_feedback();
  studio->gate()->enter_studio();
  EXPECT_TRUE(m->room_hidden());
  EXPECT_FALSE(fb->is_visible());
  EXPECT_EQ(op(Record{{"action", "split-cell"}}), (Record{{"ok", true}}));
  EXPECT_TRUE(studio->cell->splitting);
  studio->gate()->exit_studio();
  EXPECT_FALSE(m->room_hidden());
  EXPECT_TRUE(fb->is_visible());
  m->cancel();
  frame();
  EXPECT_EQ(mode(), nullptr);
}

// On a slow headset one frame can carry the eye from in front of the open
// door to behind it. The headset moves the eye at the start of the frame
// and the study steps late in it: the study's actions, asked in between,
// see the eye where the headset put it, in the conservatory and the
// creative studio alike.
TEST_F(FunMode, TheStudysActionsSeeAnEyeThatOneSlowFrameCarriedThroughTheDoor) {
  test::matrix_stage(*scene).set_maker([](const FunModeStart& s) -> std::unique_ptr<Node> { return MatrixMode::make(s); });
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "the creative studio" : "the conservatory");
    if (legacy) f.tree().os().set_env(MatrixMode::STUDIO_VARIABLE, "legacy");
    camera->set_position(Vec3(0.0f, 1.6f, 0.0f));
    scan_room();
    MatrixMode* m = start();
    ASSERT_NE(m, nullptr);
    seconds(2.0);
    EXPECT_EQ(op(Record{{"action", "build-cell"}}), (Record{{"ok", true}, {"msg", "Building..."}}));
    for (int i = 0; i < 900 && !m->studio_attached(); ++i) frame();
    ASSERT_TRUE(m->studio_attached());
    MatrixStudy* study = m->study();
    ASSERT_NE(study, nullptr);
    EXPECT_EQ(dynamic_cast<StudioRoom*>(m->studio()) != nullptr, legacy);
    EXPECT_EQ(dynamic_cast<ConservatoryPortal*>(m->studio()) != nullptr, !legacy);
    // The wearer's pull: past the assist point the zipper opens by itself.
    const Vec3 tab = m->zipper->slider()->global_position();
    ASSERT_TRUE(m->zipper->claim_hand(Hand::Right, tab));
    m->zipper->drag_hand(Hand::Right, tab - Vec3(0.0f, 0.7f, 0.0f));
    seconds(1.5);
    const PortalGate* gate = study->gate();
    ASSERT_EQ(gate->portal_open(), 1.0f);
    // A second a frame, the wearer walks up to the door, gazing through it
    // (the door's +z is the camera's forward).
    const Transform3D door = gate->global_transform();
    for (const float z : {-0.9f, -0.5f}) {
      camera->set_position(door.xform(Vec3(0.0f, 1.5f, z)));
      frame(1000.0);
    }
    EXPECT_FALSE(gate->inside());
    EXPECT_TRUE(study->is_viewing_portal());
    // The next frame's pose is 0.3 m behind the door; the study has not
    // stepped yet.
    camera->set_position(door.xform(Vec3(0.0f, 1.5f, 0.3f)));
    EXPECT_FALSE(study->is_viewing_portal());
    EXPECT_EQ(m->split_studio_cell(), (Record{{"ok", true}}));
    EXPECT_TRUE(gate->inside());
    EXPECT_TRUE(m->room_hidden()) << "the crossing was told";
    frame(1000.0);
    EXPECT_TRUE(gate->inside()) << "the step after it sees no second crossing";
    m->cancel();
    frame();
    ASSERT_EQ(mode(), nullptr);
  }
}

// The creative studio's dive starts inside it. From the doorway "enter-cell"
// asks the wearer to step in and nothing starts; from inside the dive runs
// and is still running seconds later, on a headset's 90 Hz.
TEST_F(FunMode, TheCreativeStudiosDiveAnswersWhatHoldsFromTheDoorwayAndFromInside) {
  test::matrix_stage(*scene).set_maker([](const FunModeStart& s) -> std::unique_ptr<Node> { return MatrixMode::make(s); });
  f.tree().os().set_env(MatrixMode::STUDIO_VARIABLE, "legacy");
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(2.0);
  EXPECT_EQ(op(Record{{"action", "build-cell"}}), (Record{{"ok", true}, {"msg", "Building..."}}));
  for (int i = 0; i < 900 && !m->studio_attached(); ++i) frame();
  ASSERT_TRUE(m->studio_attached());
  auto* studio = dynamic_cast<StudioRoom*>(m->studio());
  ASSERT_NE(studio, nullptr);
  const Vec3 tab = m->zipper->slider()->global_position();
  ASSERT_TRUE(m->zipper->claim_hand(Hand::Right, tab));
  m->zipper->drag_hand(Hand::Right, tab - Vec3(0.0f, 0.7f, 0.0f));
  seconds(1.5);
  const PortalGate* gate = studio->gate();
  ASSERT_EQ(gate->portal_open(), 1.0f);
  const Transform3D door = gate->global_transform();
  const auto hold = [&](double s) {
    for (int i = 0; i < int(s * 90.0); ++i) frame(1000.0 / 90.0);
  };
  // 1 m in front of the open door, looking through it.
  camera->set_position(door.xform(Vec3(0.0f, 1.5f, -1.0f)));
  hold(0.1);
  ASSERT_TRUE(m->study()->is_viewing_portal());
  EXPECT_EQ(op(Record{{"action", "enter-cell"}}), (Record{{"ok", false}, {"msg", MatrixMode::DIVE_FROM_INSIDE}}));
  hold(3.0);
  EXPECT_FALSE(gate->inside());
  EXPECT_FALSE(studio->voyage->is_visible());
  EXPECT_FALSE(studio->microscopic_visible());
  EXPECT_FALSE(m->room_hidden());
  // Inside, 0.6 m behind the door.
  camera->set_position(door.xform(Vec3(0.0f, 1.5f, 0.6f)));
  hold(0.1);
  ASSERT_TRUE(gate->inside());
  EXPECT_EQ(op(Record{{"action", "enter-cell"}}), (Record{{"ok", true}}));
  hold(3.0);
  EXPECT_TRUE(gate->inside());
  EXPECT_TRUE(studio->voyage->is_visible() || studio->microscopic_visible());
  EXPECT_TRUE(m->room_hidden());
  m->cancel();
  frame();
  EXPECT_EQ(mode(), nullptr);
}

TEST_F(FunMode, TheShellsFunModeMountsTheConservatoryWearingTheGlyphArms) {
  test::matrix_stage(*scene).set_maker([](const FunModeStart& s) -> std::unique_ptr<Node> { return MatrixMode::make(s); });
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->use_legacy_studio);
  seconds(2.0);
  EXPECT_EQ(op(Record{{"action", "build-cell"}}), (Record{{"ok", true}, {"msg", "Building..."}}));
  auto* conservatory = dynamic_cast<ConservatoryPortal*>(m->studio());
  ASSERT_NE(conservatory, nullptr);
  EXPECT_EQ(m->study()->gate(), conservatory->gate());
  EXPECT_EQ(m->study()->as_conservatory(), conservatory);
  EXPECT_EQ(conservatory->tracked_hands, m->matrix_hands);
  EXPECT_FALSE(conservatory->gate()->show_frame);
  EXPECT_TRUE(conservatory->live_portal);
  EXPECT_NEAR(m->study()->table_z(), ConservatoryPortal::TABLE_Z, 1e-6f);
  conservatory->gate()->enter_studio();
  EXPECT_TRUE(m->room_hidden());
  conservatory->gate()->exit_studio();
  EXPECT_FALSE(m->room_hidden());
  m->cancel();
  frame();
  EXPECT_EQ(mode(), nullptr);
}

// "build-cell" that mounts a new conservatory has it built a stage a frame
// first, hidden and idle, and answers once it is mounted: the answer, the
// fit and the room are those of a cell build asked of the mode directly,
// which builds the study in one call.
TEST_F(FunMode, ACellBuildOverTheLinkBuildsTheConservatoryAStageAFrameAndAnswersAsOneBuildWould) {
  test::matrix_stage(*scene).set_maker([](const FunModeStart& s) -> std::unique_ptr<Node> { return MatrixMode::make(s); });
  register_conservatory_room(f.tree());
  scan_room();
  struct Mounted {
    std::vector<std::string> room;
    float zipper_z = 0.0f;
    float table_z = 0.0f;
  };
  auto mounted = [](MatrixMode& m) {
    auto* portal = dynamic_cast<ConservatoryPortal*>(m.studio());
    EXPECT_NE(portal, nullptr);
    EXPECT_NE(portal ? portal->conservatory() : nullptr, nullptr);
    Mounted out;
    if (portal && portal->conservatory()) out.room = test::node_digest(*portal->conservatory());
    out.zipper_z = m.zipper->global_position().z;
    out.table_z = portal ? portal->table_center.y : 0.0f;
    return out;
  };

  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(1.0);
  ASSERT_TRUE(m->start_cell_build());
  EXPECT_EQ(m->current_build_status(), "Building...");
  frame(0.0);  // what the build deferred, and its frees
  const Mounted once = mounted(*m);
  EXPECT_GT(once.room.size(), 50u);
  m->cancel();
  frame();
  ASSERT_EQ(mode(), nullptr);

  m = start();
  ASSERT_NE(m, nullptr);
  seconds(1.0);
  const std::int64_t seq = f.send_ops(Record::array({Record{{"op", "showcase.matrix"}, {"action", "build-cell"}}}));
  int building = 0;
  Record ack;
  for (int k = 0; k < 2000 && (ack = f.ack_of(seq)).is_null(); ++k) {
    if (m->study_building()) {
      ++building;
      EXPECT_EQ(m->study(), nullptr) << "nothing is mounted while the study builds";
    }
    frame(0.0);
  }
  EXPECT_GE(building, 10) << "the study was built a stage a frame";
  ASSERT_FALSE(ack.is_null());
  EXPECT_EQ(ack["results"], Record::array({Record{{"ok", true}, {"msg", "Building..."}}}));
  EXPECT_FALSE(m->study_building());
  const Mounted stepped = mounted(*m);
  EXPECT_FLOAT_EQ(stepped.zipper_z, once.zipper_z);
  EXPECT_FLOAT_EQ(stepped.table_z, once.table_z);
  ASSERT_EQ(stepped.room.size(), once.room.size());
  for (std::size_t i = 0; i < once.room.size(); ++i) ASSERT_EQ(stepped.room[i], once.room[i]) << "node " << i;
  EXPECT_TRUE(m->studio()->is_processing());
  EXPECT_TRUE(dynamic_cast<Node3D*>(m->studio()->parent())->is_visible());
  m->cancel();
  frame();
}

TEST_F(FunMode, TheHandOffBuildsTheSeamAsTheGuideStreamsIntoTheZipper) {
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(2.0);
  ASSERT_TRUE(m->start_conservatory_handoff());
  EXPECT_TRUE(m->handoff_active());
  EXPECT_EQ(m->zipper_code_build(), 0.0f);
  EXPECT_TRUE(m->cell_prompt().spoken);
  EXPECT_EQ(m->build_status, "Ready.");
  // Asked again while it runs: nothing changes.
  EXPECT_TRUE(m->start_conservatory_handoff());
  // Until it is whole the zipper shows nothing and impacts tear nothing.
  m->record_impact(Vec3(0.0f, 1.0f, -1.0f));
  EXPECT_EQ(m->rips().count(), 0);
  int checked = 0;
  for (int i = 0; i < 600 && !m->studio_attached(); ++i) {
    frame();
    if (m->verith->phase == VerithHologram::Phase::DISSOLVING && m->verith->travel() > 0.0f) {
      EXPECT_NEAR(m->zipper_code_build(), smoothstep(0.22, 0.98, m->verith->travel()), 1e-5f);
      ++checked;
    }
  }
  EXPECT_GT(checked, 30);
  ASSERT_TRUE(m->studio_attached());
  EXPECT_FALSE(m->handoff_active());
  EXPECT_EQ(m->zipper_code_build(), 1.0f);
  EXPECT_NEAR(m->zipper->scale().y, 1.0f, 1e-5f);
}

TEST_F(FunMode, SpokenCommandsStartTheBuildsWhileTheModeIsOn) {
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(2.0);
  VoiceCommands* commands = test::matrix_stage(*scene).voice_commands();
  ASSERT_EQ(commands, static_cast<VoiceCommands*>(m));
  EXPECT_FALSE(commands->try_voice_command("Make a bouncy ball please", false));
  EXPECT_FALSE(m->sphere_active());
  EXPECT_TRUE(commands->try_voice_command("Hey Orvane, make me a bouncy ball!", false));
  EXPECT_TRUE(m->sphere_active());
  EXPECT_TRUE(commands->sphere_active());
  // The advert flavour takes no free request for the study.
  EXPECT_FALSE(commands->try_voice_command("Take me to the conservatory", true));
  EXPECT_FALSE(m->handoff_active());
  // No prompt has been spoken: a yes is no command.
  EXPECT_FALSE(commands->try_voice_command("Yes, please.", false));
  EXPECT_TRUE(commands->try_voice_command("Take me to the conservatory", false));
  EXPECT_TRUE(m->handoff_active());
  EXPECT_FALSE(m->sphere_active()) << "the hand-off stops the sphere build";
  // A sphere is refused during the hand-off, so the sentence is not taken.
  EXPECT_FALSE(commands->try_voice_command("make a bouncy ball", false));
  EXPECT_EQ(op(Record{{"action", "spawn-sphere"}}),
            (Record{{"ok", false}, {"msg", "The guide is on its way into the study; wait for it to arrive."}}));
  // Off, the mode takes nothing.
  m->set_enabled(false);
  EXPECT_FALSE(commands->try_voice_command("make a bouncy ball", false));
  EXPECT_FALSE(scene->matrix_mode_enabled());
}

TEST_F(FunMode, TheAdvertLessonWaitsForTheSnapThenBuildsTheSeamOnItsClock) {
  f.tree().os().set_feature("pcvr_ad", true);
  scan_room();
  // The rehearsal's build-cell opens the mode and hands off at once.
  EXPECT_EQ(op(Record{{"action", "build-cell"}}), (Record{{"ok", true}, {"msg", "Ready."}}));
  MatrixMode* m = mode();
  ASSERT_NE(m, nullptr);
  Student* student = m->student();
  ASSERT_NE(student, nullptr);
  EXPECT_EQ(student->name(), "RemoteStudent");
  EXPECT_EQ(student->parent(), m);
  auto* study = dynamic_cast<BareStudy*>(m->study());
  ASSERT_NE(study, nullptr);
  EXPECT_TRUE(student->waiting());
  EXPECT_FALSE(m->verith->is_visible());
  // While the question runs nothing of the mode moves.
  while (student->rain_time() < 3.5) frame();
  EXPECT_EQ(m->timeline(), 0.0f);
  EXPECT_EQ(m->zipper_code_build(), 0.0f);
  EXPECT_NEAR(study->lesson_shower, 0.49f, 1e-4f);
  EXPECT_FALSE(m->snap_lesson()) << "before the rain line";
  EXPECT_TRUE(student->waiting());
  while (student->rain_time() < Student::RAIN_LINE) frame();
  ASSERT_TRUE(m->snap_lesson());
  EXPECT_FALSE(student->waiting());
  EXPECT_EQ(study->lesson_shower, 0.0f);
  // The seam: nothing until 0.76 s after the snap, whole at 2.42 s, and
  // the study attaches in that frame.
  double since = 0.0;
  while (since + kFrameMs / 1000.0 < MatrixMode::SEAM_START) {
    frame();
    since += kFrameMs / 1000.0;
    ASSERT_EQ(m->zipper_code_build(), 0.0f) << since;
  }
  EXPECT_GT(m->timeline(), 0.0f);
  EXPECT_LT(m->timeline(), float(since / MatrixMode::AD_WAVE_SECONDS) + 0.01f) << "the advert wave is slower";
  while (!m->studio_attached() && since < 3.0) {
    frame();
    since += kFrameMs / 1000.0;
  }
  ASSERT_TRUE(m->studio_attached());
  EXPECT_NEAR(since, MatrixMode::SEAM_READY, kFrameMs / 1000.0 + 1e-6);
  EXPECT_EQ(m->zipper_code_build(), 1.0f);
  EXPECT_FALSE(m->verith->is_visible()) << "with a student the guide never shows";
  // A flight frame reaches the student once the microscope shows.
  study->flight = 600.0;
  frame();
  study->flight = 620.0;
  frame();
  EXPECT_EQ(student->line(), "") << "a jump past the mark plays nothing";
  // Disabling stops the student's voice.
  m->set_enabled(false);
  EXPECT_FALSE(student->waiting());
}

// The wearer's right middle pinch, on the simulated headset, snaps the
// real advert lesson while its student waits in the rain: the mode says
// so in its snap line and no launcher opens. Before the rain line the same
// pinch is the snap gesture still, but the student keeps waiting.
TEST_F(FunMode, ARightMiddlePinchSnapsTheWaitingStudentsLessonAndOpensNoLauncher) {
  f.tree().os().set_feature("pcvr_ad", true);
  scan_room();
  EXPECT_EQ(op(Record{{"action", "build-cell"}}), (Record{{"ok", true}, {"msg", "Ready."}}));
  MatrixMode* m = mode();
  ASSERT_NE(m, nullptr);
  Student* student = m->student();
  ASSERT_NE(student, nullptr);
  ASSERT_TRUE(student->waiting());
  // The headset comes up focused; the pointer follows it as it appears.
  SimulatedXR* sim = XRServer::of(f.tree())->add_interface(std::make_unique<SimulatedXR>());
  ASSERT_EQ(sim->load_script(R"({"events": [{"at_ms": 0, "session": "focused"}]})"), Error::Ok);
  ASSERT_EQ(sim->initialize(), Error::Ok);
  for (int i = 0; i < 120 && sim->session_state() != SessionState::Focused; ++i) frame();
  ASSERT_EQ(sim->session_state(), SessionState::Focused);
  Pointer* pointer = f.tree().singleton<Pointer>();
  ASSERT_NE(pointer, nullptr);
  std::vector<std::string> intents;
  pointer->gestures().intent.connect(
      [&](const std::string& action, Hand hand) { intents.push_back(action + ":" + hand_name(hand)); });
  constexpr float kRest = std::numeric_limits<float>::quiet_NaN();
  const Transform3D wrist = Transform3D::from_origin(Vec3(0.2f, 1.3f, -0.35f));
  const auto hand = [&](float middle, int frames) {
    for (int i = 0; i < frames; ++i) {
      sim->push_hand_frame(TrackerHand::Right,
                           SimulatedXR::open_hand(TrackerHand::Right, wrist, {kRest, middle, kRest, kRest}));
      frame();
    }
  };
  // A pinch held past the launcher's hold, then let go: a loose one, which
  // counts as the snap only while the student waits.
  const auto pinch = [&] {
    hand(kRest, 5);
    hand(0.020f, 45);
    hand(kRest, 5);
  };
  log::Capture log(true);
  ASSERT_LT(student->rain_time(), Student::RAIN_LINE - 1.0);
  pinch();
  EXPECT_EQ(std::count(intents.begin(), intents.end(), "lesson_snap:right"), 1);
  EXPECT_TRUE(student->waiting()) << "a snap before the rain line is not taken";
  EXPECT_TRUE(log.matching("ORVANE_AD_SNAP").empty());
  while (student->rain_time() < Student::RAIN_LINE) frame();
  pinch();
  EXPECT_EQ(std::count(intents.begin(), intents.end(), "lesson_snap:right"), 2);
  EXPECT_FALSE(student->waiting()) << "the lesson was snapped";
  EXPECT_EQ(log.matching("ORVANE_AD_SNAP").size(), 1u);
  EXPECT_EQ(std::count(intents.begin(), intents.end(), "bloom:right"), 0) << "the launcher opened";
}

TEST_F(FunMode, AMatchedTableCarriesTheZipperStudyAndRainWhenTheRoomsAnchorJumps) {
  (void)desk_match();
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->table_match().has_value());
  EXPECT_TRUE(m->zipper_awaits_handoff());
  EXPECT_EQ(m->zipper_code_build(), 0.0f);
  auto poses = [&] {
    TableRoom r;
    r.room_id = room->room_id();
    r.mesh_binding = room->mesh_binding();
    r.world = room->global_transform();
    return StudyTableAnchor::compute_world_poses(&r, *m->table_match());
  };
  EXPECT_TRUE(m->zipper->global_transform().orthonormalized().is_equal_approx(poses().zipper));
  seconds(2.0);
  // Awaiting the hand-off the zipper stays away, whatever the timeline.
  EXPECT_LE(m->zipper->scale().y, 0.001f);
  EXPECT_NEAR(*value_as_float(m->room_material()->get_parameter("table_focus_enabled")), 1.0f, 1e-6f);
  // The depth comes from the match, not from the room.
  EXPECT_FLOAT_EQ(m->fit_study_depth(), m->table_match()->table_center_z);
  ASSERT_TRUE(m->start_conservatory_handoff());
  for (int i = 0; i < 600 && !m->studio_attached(); ++i) frame();
  ASSERT_TRUE(m->studio_attached());
  MatrixStudy* study = m->study();
  int crossings = 0;
  study->gate()->crossed.connect([&](bool) { ++crossings; });
  const Vec3 guide_before = m->verith->global_position();
  const Transform3D room_before = room->global_transform();

  // The anchor jumps: 0.4 m across and a tenth of a turn.
  const Transform3D jump(Basis::from_axis_angle(Vec3(0, 1, 0), 0.2f * kPiF), Vec3(0.4f, 0.0f, 0.1f));
  room->set_global_transform(jump * room_before);
  frame();
  const TableWorldPoses after = poses();
  EXPECT_TRUE(m->zipper->global_transform().orthonormalized().is_equal_approx(after.zipper, 1e-4f));
  EXPECT_TRUE(study->study_node().global_transform().orthonormalized().is_equal_approx(after.portal, 1e-4f));
  EXPECT_TRUE(m->world_to_table().is_equal_approx(after.table.affine_inverse(), 1e-4f));
  const ShaderValue table = m->room_material()->get_parameter("world_to_table");
  ASSERT_NE(std::get_if<Transform3D>(&table), nullptr);
  EXPECT_TRUE(std::get_if<Transform3D>(&table)->is_equal_approx(after.table.affine_inverse(), 1e-4f));
  EXPECT_NEAR(m->floor_height(), after.table_center_world.y, 1e-5f);
  const Vec3 anchor = room->global_position();
  EXPECT_NEAR(m->rain_curtains()->global_position().x, anchor.x, 1e-5f);
  EXPECT_NEAR(m->rain_curtains()->global_position().z, anchor.z, 1e-5f);
  const Vec3 carried = (jump * room_before * room_before.affine_inverse()).xform(guide_before);
  EXPECT_LT(glm::length(m->verith->global_position() - carried), 1e-3f);
  const ShaderValue portal = m->room_material()->get_parameter("world_to_portal");
  EXPECT_TRUE(std::get_if<Transform3D>(&portal)->is_equal_approx(
      study->gate()->global_transform().affine_inverse(), 1e-4f));
  frame();
  EXPECT_EQ(crossings, 0) << "the jump is no step through the door";
  EXPECT_FALSE(study->gate()->inside());
}

TEST_F(FunMode, WithAMatchedTableTheSeatedGuideSpeaksThePromptOnceLookedAt) {
  (void)desk_match();
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  // No couch in the grey room: with a match the guide sits above the
  // couch's floor point on the console seat.
  ASSERT_TRUE(m->couch_position().has_value());
  ASSERT_TRUE(m->console_seat().has_value());
  seconds(0.5);
  EXPECT_FALSE(m->verith->is_visible()) << "not before timeline 0.6";
  seconds(1.5);
  ASSERT_TRUE(m->verith->is_visible());
  // Looking away, the prompt waits however long.
  camera->set_transform(Transform3D::looking_at_from(Vec3(0.0f, 1.6f, 0.0f), m->verith->global_position() * -1.0f));
  seconds(6.0);
  EXPECT_FALSE(m->cell_prompt().spoken);
  EXPECT_GT(m->cell_prompt().timer, 4.2);
  // Looking at the guide: 0.38 s later it speaks, once.
  const Vec3 voice = m->verith->audio()->global_position();
  camera->set_transform(Transform3D::looking_at_from(Vec3(0.0f, 1.6f, 0.0f), voice));
  seconds(0.3);
  EXPECT_FALSE(m->cell_prompt().spoken);
  seconds(0.15);
  ASSERT_TRUE(m->cell_prompt().spoken);
  EXPECT_TRUE(m->verith->is_speaking());
  EXPECT_NEAR(m->cell_prompt().reply_window, m->verith->speech_length() + 10.0, 0.1);
  // A yes in the window starts the hand-off.
  EXPECT_TRUE(m->try_voice_command("Let’s see it", true));
  EXPECT_TRUE(m->handoff_active());
}

// The guide's code-rain figure lights the rain at its feet as strongly as
// it stands there: the left foot's fourth number is its presence, and a
// hidden figure leaves no glow at either foot.
TEST_F(FunMode, TheCodeRainFiguresFeetGlowWithItsPresenceAndNoWriteIsRefused) {
  const std::string avatar = test::write_model(f.user_dir(), "avatar/figure.glb", test::humanoid_gltf(test::code_rain_avatar()));
  f.tree().os().set_env("ORVANE_MATRIX_AVATAR", avatar);
  (void)desk_match();
  scan_room();
  log::Capture log(true);
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->verith, nullptr);
  WaterfallFigure* figure = m->verith->waterfall();
  ASSERT_NE(figure, nullptr);
  ASSERT_GE(figure->feet.size(), 2u);
  seconds(2.5);
  ASSERT_TRUE(m->verith->is_visible());
  std::shared_ptr<ShaderMaterial> rain = m->room_material();
  ASSERT_NE(rain, nullptr);
  const auto foot = [&] { return value_as_vec4(rain->get_parameter("foot_left")).value_or(Vec4(-1.0f)); };
  const Transform3D rig = figure->rig->global_transform();
  const Vec3 left = rig.xform(figure->rig->bone_global_pose(figure->feet[0]).origin);
  const Vec3 right = rig.xform(figure->rig->bone_global_pose(figure->feet[1]).origin);
  ASSERT_GT(figure->grounding, 0.0f);
  EXPECT_FLOAT_EQ(foot().w, figure->grounding);
  EXPECT_NEAR(foot().x, left.x, 1e-3f);
  EXPECT_NEAR(foot().y, figure->global_position().y, 1e-3f);
  EXPECT_NEAR(foot().z, left.z, 1e-3f);
  EXPECT_TRUE(is_equal_approx(value_as_vec3(rain->get_parameter("foot_right")).value_or(Vec3(-9.0f)), right, 1e-3f));
  // The figure hidden: no presence, so neither foot glows.
  m->verith->body()->set_visible(false);
  frame();
  EXPECT_EQ(foot().w, 0.0f);
  m->verith->body()->set_visible(true);
  frame();
  EXPECT_GT(foot().w, 0.0f);
  EXPECT_TRUE(log.matching("WARNING: ShaderMaterial: parameter").empty()) << log.matching("WARNING: ShaderMaterial")[0];
}

TEST_F(FunMode, TheStudyCanBeReleasedAndTheTableNudged) {
  (void)desk_match();
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  seconds(2.0);
  ASSERT_TRUE(m->start_conservatory_handoff());
  for (int i = 0; i < 600 && !m->studio_attached(); ++i) frame();
  ASSERT_TRUE(m->studio_attached());
  // A new origin cuts the portal into the fresh rain material as well.
  const auto old_rain = m->room_material();
  m->set_origin(Vec3(0.0f, 1.0f, 0.0f));
  ASSERT_NE(m->room_material(), old_rain);
  const ShaderValue cut = m->room_material()->get_parameter("world_to_portal");
  ASSERT_NE(std::get_if<Transform3D>(&cut), nullptr);
  EXPECT_TRUE(std::get_if<Transform3D>(&cut)->is_equal_approx(m->study()->gate()->global_transform().affine_inverse(), 1e-4f));

  // Nudged 0.2 m along x: the zipper follows at once.
  const float x = m->zipper->global_position().x;
  EXPECT_EQ(m->nudge_table_match(Vec3(0.2f, 0.0f, 0.0f)), Error::Ok);
  EXPECT_NEAR(m->zipper->global_position().x, x + 0.2f, 1e-3f);

  auto* study = dynamic_cast<BareStudy*>(m->study());
  ASSERT_NE(study, nullptr);
  study->set_portal_open(0.8f);
  Node3D* released = m->release_study();
  EXPECT_EQ(released, &study->study_node());
  EXPECT_EQ(m->study(), nullptr);
  EXPECT_EQ(study->gate()->opening, 0.0f);
  EXPECT_EQ(study->viewer(), nullptr);
  // Its crossings no longer reach the mode.
  study->gate()->enter_studio();
  EXPECT_FALSE(m->room_hidden());
}

TEST_F(FunMode, TheAdvertTableWaveLaysLettersOnTheTableWhileTheWaveIsYoung) {
  f.tree().os().set_feature("pcvr_ad", true);
  (void)desk_match();
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  MultiMeshInstance* letters = m->table_letters();
  ASSERT_NE(letters, nullptr);
  EXPECT_EQ(letters->name(), "TableLetters");
  EXPECT_EQ(letters->multimesh()->instance_count(), 527);
  EXPECT_EQ(letters->multimesh(), MatrixMode::shared_table_letters(f.tree())) << "one mesh for every mode";
  ASSERT_EQ(m->backdrops().size(), 8u);
  const auto& ink = m->backdrops()[7];
  EXPECT_EQ(ink->render_priority(), kRenderPriorityMin + 4);
  EXPECT_EQ(value_as_float(ink->get_parameter("table_wave")), 1.0f);
  EXPECT_EQ(value_as_vec2(ink->get_parameter("table_size")), Vec2(1.5f, 0.85f));
  EXPECT_EQ(value_as_bool(m->backdrops()[0]->get_parameter("table_wave")), true);
  EXPECT_EQ(value_as_bool(m->room_material()->get_parameter("table_wave")), true);
  // The letters' box holds the point 2.3 m above the zipper.
  const Vec3 above = letters->global_transform().xform_inv(m->zipper->global_position() + Vec3(0.0f, 2.3f, 0.0f));
  ASSERT_TRUE(letters->custom_aabb().has_value());
  EXPECT_TRUE(letters->custom_aabb()->grow(1e-4f).has_point(above));
  // They show from the first frame of the wave until radius 8.5.
  EXPECT_FALSE(letters->is_visible());
  frame();
  EXPECT_TRUE(letters->is_visible());
  while (m->wave_radius < 8.4f) frame();
  EXPECT_TRUE(letters->is_visible());
  while (m->wave_radius < 8.5f) frame();
  EXPECT_FALSE(letters->is_visible());
}

TEST_F(FunMode, ASphereRefusedForWantOfACameraSaysSo) {
  scan_room();
  MatrixMode* m = start();
  ASSERT_NE(m, nullptr);
  frame();
  camera->free_now();
  camera = nullptr;
  frame();
  EXPECT_EQ(op(Record{{"action", "spawn-sphere"}}), (Record{{"ok", false}, {"msg", "Wearer head pose unavailable."}}));
  EXPECT_FALSE(m->start_cell_build());
  EXPECT_FALSE(m->sphere_active());
}

}  // namespace
}  // namespace orv::shell
