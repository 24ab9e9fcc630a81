// The creative studio room: its build and look, the viewer binding and the
// camera it lends and gives back, a whole dive from a pulled-apart cell into
// the molecular world, the way back out, and its spoken commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/audio/sound_player.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "shell/core/globe_view.h"
#include "shell/showcase/creative_studio/cobalt_hands.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/molecular_math.h"
#include "shell/showcase/creative_studio/nuclear_voyage.h"
#include "shell/showcase/creative_studio/study_furnishings.h"
#include "shell/showcase/creative_studio/studio_room.h"
#include "shell/ui/bloom.h"
#include "shell/ui/voice_globe.h"
#include "shell/xr/forearm_depth.h"
#include "shell/xr/hand_occlusion.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "scripts/sample_assets/study_library.h"
#include "tests/support/tone_file.h"

namespace orv::shell {
namespace {

using molecular::srgb;

// Reads a shader parameter that may be stored as a Color or as a Vec3, which gets alpha 1. A value
// of another type gives -1 in every channel, which near_colour() can never match to a real colour.
Color colour(const ShaderValue& v) {
  if (const auto* c = std::get_if<Color>(&v)) return *c;
  if (const auto* c = std::get_if<Vec3>(&v)) return Color(c->x, c->y, c->z, 1.0f);
  return Color(-1, -1, -1, -1);
}

// Compares the sum of the three channel differences with 1e-4. Alpha is left out, since colour()
// makes it up for a Vec3.
bool near_colour(const Color& a, const Color& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) < 1e-4f;
}

// A room in its own tree, with or without a viewer. The tree owns the nodes behind the raw
// pointers, so a pointer goes stale once a test frees its node. The tests drive the room by
// calling its tick through step().
struct Studio {
  test::ShowcaseTree t;
  StudioRoom* room = nullptr;
  Camera* camera = nullptr;
  Node3D* origin = nullptr;
  HandOcclusion* occlusion = nullptr;
  ForearmDepth* arms = nullptr;
  // The camera's own air and optics are kept here as separate objects, so that expect_own_camera()
  // compares identity: an equal copy handed back would fail.
  std::shared_ptr<Environment> own_air = std::make_shared<Environment>();
  std::shared_ptr<CameraAttributes> own_optics = std::make_shared<CameraAttributes>();

  // The prepare callback runs on the room before it joins the tree, because joining builds it.
  // Settings such as live_portal or a removed cathedral resource have to be in place by then.
  explicit Studio(bool with_viewer = true, const std::function<void(StudioRoom&)>& prepare = {}) {
    auto made = std::make_unique<StudioRoom>();
    if (prepare) prepare(*made);
    room = t.tree().root()->add_child(std::move(made));
    // Without a viewer the camera, origin, occlusion and arms stay null, so walk_in() and
    // expect_own_camera() may be called only on a Studio made with one.
    if (!with_viewer) return;
    origin = t.tree().root()->add_child(std::make_unique<Node3D>("XROrigin"));
    // The occlusion and the forearm depth hang under the origin beside the camera. The room is
    // given only the camera and the origin, and has to find these two from there.
    occlusion = origin->add_child(std::make_unique<HandOcclusion>());
    arms = origin->add_child(std::make_unique<ForearmDepth>());
    camera = origin->add_child(std::make_unique<Camera>("Eye"));
    camera->set_environment(own_air);
    camera->set_attributes(own_optics);
    // Mask 0x3 and the range 0.1 to 500 are the values that must come back when the room lets the
    // camera go.
    camera->set_cull_mask(0x3);
    (void)camera->set_near_far(0.1f, 500.0f);
    // Outside, in front of the door, looking in.
    camera->set_global_transform(Transform3D(Basis(), Vec3(0.0f, 1.6f, -1.0f)).looking_at(Vec3(0.0f, 1.2f, 2.38f)));
    // Binding comes last, so that the room meets the camera with all its own values already set.
    room->bind_viewer(camera, origin);
  }
  void step(float delta = 1.0f / 90.0f) { room->tick(delta); }
  // The camera has its own air, optics, layers and depth range back.
  void expect_own_camera() const {
    EXPECT_EQ(camera->environment(), own_air);
    EXPECT_EQ(camera->attributes(), own_optics);
    EXPECT_EQ(camera->cull_mask(), 0x3u);
    EXPECT_EQ(camera->near(), 0.1f);
    EXPECT_EQ(camera->far(), 500.0f);
  }
  // The eye steps through the open door and stands 0.55 m before the cell.
  void walk_in() {
    // The door opens and one frame runs with the eye still outside at z = -1. Only then does the
    // eye move to z = 0.3, so the second frame sees it cross the door's plane.
    room->set_portal_open(1.0f);
    step();
    camera->set_global_transform(Transform3D(Basis(), Vec3(0.08f, 1.15f, 0.3f)).looking_at(room->cell->global_position()));
    step();
  }
  // Index 0 is the left hand and 1 the right. The first point passed lies 0.08 m back along z from
  // the held one. An empty optional leaves that hand's last pose standing; it does not release the
  // hand.
  void hold(const std::optional<Vec3>& left, const std::optional<Vec3>& right) {
    if (left) room->cobalt_hands()->set_fixture_pose(0, *left - Vec3(0, 0, 0.08f), *left, Vec3(0, 1, 0));
    if (right) room->cobalt_hands()->set_fixture_pose(1, *right - Vec3(0, 0, 0.08f), *right, Vec3(0, 1, 0));
  }
  // Both hands take the cell, split it, and pull the halves 0.8 m apart.
  void pull_apart() {
    // The centre is read once, before the hands can move the cell, so both pairs of hand positions
    // are measured from the same point.
    const Vec3 c = room->cell->global_position();
    hold(c - Vec3(0.1f, 0, 0), c + Vec3(0.1f, 0, 0));
    // The hands first hold the cell 0.2 m apart for a few frames, then the split gets 90 frames,
    // one second, before the pull. The last step is the one that sees the hands 0.8 m apart and
    // starts the dive.
    for (int i = 0; i < 3; ++i) step();
    room->split_open();
    for (int i = 0; i < 90; ++i) step();
    hold(c - Vec3(0.4f, 0, 0), c + Vec3(0.4f, 0, 0));
    step();
  }
};

TEST(StudioRoomBuild, SiblingsLayersAndTheLookStandWhereTheTableIs) {
  Studio s(false);
  StudioRoom& r = *s.room;
  std::vector<std::string> names;
  for (Node* child : r.children()) names.push_back(child->name());
  // The comparison is exact in order and number, so a further child of the room, or another build
  // order, fails here. No veil is listed, as this Studio has no camera to carry one.
  EXPECT_EQ(names, (std::vector<std::string>{"StudioInterior", "PortalGate", "LivingCell", "MolecularCathedral",
                                             "NuclearVoyage"}));
  // The cathedral and the study share one Environment object. What the dive does to the air is
  // therefore done to the study's air too, and leaving has to undo it.
  EXPECT_EQ(r.cathedral->atmosphere, r.studio_environment());
  auto* condenser = static_cast<Node3D*>(r.room()->find_child("OpticalCondenser"));
  ASSERT_NE(condenser, nullptr);
  // The condenser stands right under the resting cell: both have x 0.08 and z 2.38, and the cell's
  // 1.13 m lies 0.35 m above the condenser's 0.78 m.
  EXPECT_LT(glm::length(condenser->position() - Vec3(0.08f, 0.78f, 2.38f)), 1e-6f);
  EXPECT_LT(glm::length(r.cell->position() - StudioRoom::CELL_REST), 1e-6f);
  auto* down = static_cast<Light*>(r.room()->find_child("ChandelierDownlight"));
  ASSERT_NE(down, nullptr);
  EXPECT_LT(glm::length(down->position() - Vec3(0.0f, 2.08f, 2.38f)), 1e-6f);
  // A light shines along its negative z axis, so this one points straight down. Its up axis then
  // has to lie level, and is expected towards -z.
  EXPECT_LT(glm::length(-down->transform().basis[2] - Vec3(0, -1, 0)), 1e-5f);
  EXPECT_LT(glm::length(down->transform().basis[1] - Vec3(0, 0, -1)), 1e-5f);
  // Study visuals on the study layer, their lights lighting only it; the
  // cathedral on the molecular layer.
  std::function<void(Node&, std::uint32_t)> check = [&](Node& n, std::uint32_t layer) {
    // Lights are sorted out first because what matters for them is the cull mask, the layers they
    // light, and not the layer they would be drawn on.
    if (auto* light = dynamic_cast<Light*>(&n)) {
      EXPECT_EQ(light->cull_mask(), StudioRoom::STUDIO_LAYER) << n.name();
    } else if (auto* v = dynamic_cast<VisualInstance*>(&n)) {
      EXPECT_EQ(v->layers(), layer) << n.name();
    }
    for (Node* c : n.children()) check(*c, layer);
  };
  check(*r.room(), StudioRoom::STUDIO_LAYER);
  check(*r.cell, StudioRoom::STUDIO_LAYER);
  EXPECT_FALSE(r.study_lights().empty());
  EXPECT_FALSE(r.study_materials().empty());
  // The voice stands at 1.58 m under the teacher; the code rain waits hidden.
  ASSERT_NE(r.teaching_voice(), nullptr);
  EXPECT_EQ(r.teaching_voice()->name(), "TeachingVoice");
  EXPECT_EQ(r.teaching_voice()->parent(), static_cast<Node*>(r.teacher()));
  EXPECT_NEAR(r.teaching_voice()->position().y, 1.58f, 1e-6f);
  ASSERT_NE(r.matrix_view(), nullptr);
  EXPECT_FALSE(r.matrix_view()->is_visible());
  EXPECT_EQ(r.matrix_view()->name(), "MatrixRainBeyondDoor");
  // Half of the 2.67 m height centres the rain at 1.335 m. At z = -0.3 it stands on the outer side
  // of the door, where someone inside looks out.
  EXPECT_LT(glm::length(r.matrix_view()->position() - Vec3(0.0f, 2.67f / 2.0f, -0.3f)), 1e-6f);
  // The probe fills the room, reflecting the study alone.
  ASSERT_NE(r.probe(), nullptr);
  EXPECT_LT(glm::length(r.probe()->position() - Vec3(0.0f, 2.67f / 2.0f, 2.7f)), 1e-6f);
  // Centred at y 1.335 with a height of 2.57, the probe runs from 0.05 to 2.62 m, which leaves 5
  // cm free at both ends of the 2.67 m height.
  EXPECT_LT(glm::length(r.probe()->size - Vec3(5.52f, 2.57f, 5.28f)), 1e-5f);
  EXPECT_TRUE(r.probe()->interior);
  EXPECT_TRUE(r.probe()->box_projection);
  EXPECT_EQ(r.probe()->cull_mask(), StudioRoom::STUDIO_LAYER);
  // The study air as built.
  const Environment& air = *r.studio_environment();
  EXPECT_EQ(air.background_energy, StudioRoom::STUDY_SKY_ENERGY);
  EXPECT_FALSE(air.fog_enabled);
  // Non-live: the moonlight carries the leaded window from the start, and a
  // second switch to the same state leaves it lit and untouched.
  Light* moon = r.window_moonlight();
  // Holding the projector here keeps it alive when the light drops it, and lets the later check
  // ask for the very same object.
  const auto projector = moon->projector;
  ASSERT_NE(projector, nullptr);
  int hides = 0;
  // Only changes that end hidden are counted. Switching the projection off hides the moonlight
  // once and shows it again, so the count goes to 1 while the light ends visible.
  moon->visibility_changed.connect(moon, [&] { hides += moon->is_visible() ? 0 : 1; });
  r._set_window_projection(true);
  r._set_window_projection(true);
  EXPECT_EQ(hides, 0);
  EXPECT_EQ(moon->projector, projector);
  r._set_window_projection(false);
  EXPECT_EQ(hides, 1);
  EXPECT_EQ(moon->projector, nullptr);
  EXPECT_TRUE(moon->is_visible());
}

TEST(StudioRoomBuild, TableDepthClampsAndTheDoorIsOnlyCalledForAChange) {
  // The table depth is kept within 0.95 to 2.38: 0.5 is raised to 0.95, 3.0 is lowered to 2.38,
  // and 1.7 passes unchanged.
  struct Depth {
    float asked, kept;
  };
  for (const Depth& d : {Depth{0.5f, 0.95f}, Depth{3.0f, 2.38f}, Depth{1.7f, 1.7f}}) {
    // Each case uses a new room that never joins a tree, so the clamp has to work before anything
    // is built. The depth along z is held in table_center.y.
    StudioRoom room;
    room.set_table_depth(d.asked);
    EXPECT_EQ(room.table_center.y, d.kept) << d.asked;
  }
  Studio s(false);
  PortalGate& gate = *s.room->gate();
  const auto material = gate.materials().front();
  gate.opening = 0.5f;  // the gate holds 0.5 while its materials still hold 0
  s.room->set_portal_open(0.5f);
  // The material still reads 0, which shows that the room compared the request with the gate's
  // opening, found both at 0.5 and passed nothing on. The 0.7 below differs and does reach the
  // material.
  EXPECT_EQ(std::get<float>(material->get_parameter("portal_open")), 0.0f);
  s.room->set_portal_open(0.7f);
  EXPECT_NEAR(std::get<float>(material->get_parameter("portal_open")), 0.7f, 1e-6f);
}

TEST(StudioRoomViewer, ASecondBindGivesTheFirstCameraBackAndNullLeavesNothing) {
  Studio s;
  s.walk_in();
  ASSERT_TRUE(s.room->gate()->inside());
  EXPECT_TRUE(s.occlusion->suppressed());
  EXPECT_TRUE(s.arms->suppressed());
  EXPECT_EQ(s.camera->environment(), s.room->studio_environment());
  // Entering adds the study layer to the camera's own mask instead of replacing it, so what the
  // viewer saw before stays drawn.
  EXPECT_EQ(s.camera->cull_mask(), 0x3u | StudioRoom::STUDIO_LAYER);
  EXPECT_EQ(s.camera->near(), StudioRoom::VOYAGE_NEAR);
  EXPECT_EQ(s.camera->far(), StudioRoom::VOYAGE_FAR);

  auto* second = s.t.tree().root()->add_child(std::make_unique<Camera>("Second"));
  // Mask 0x8 shares no bit with the first camera's 0x3, so a mask given back to the wrong camera
  // would show.
  second->set_cull_mask(0x8);
  // With no origin given there are no occlusion nodes to suppress for the second camera. Those of
  // the first must be released by this call, before any tick.
  s.room->bind_viewer(second, nullptr);
  s.expect_own_camera();
  EXPECT_FALSE(s.occlusion->suppressed());
  // Still inside: the second camera is set for the study at once.
  EXPECT_EQ(second->environment(), s.room->studio_environment());
  EXPECT_EQ(second->cull_mask(), 0x8u | StudioRoom::STUDIO_LAYER);
  ASSERT_NE(s.room->veil(), nullptr);
  EXPECT_EQ(s.room->veil()->parent(), second);
  EXPECT_FALSE(s.room->veil()->is_visible());

  s.room->bind_viewer(nullptr);
  EXPECT_FALSE(s.room->camera_overridden());
  EXPECT_EQ(s.room->veil(), nullptr);
  EXPECT_EQ(second->cull_mask(), 0x8u);
  // The second camera never had an environment, so giving it back its own state means null here,
  // not the study's air.
  EXPECT_EQ(second->environment(), nullptr);
  // A camera freed while bound takes its veil with it; the room lets go.
  s.room->bind_viewer(second, nullptr);
  ASSERT_NE(s.room->veil(), nullptr);
  // The veil is a child of the camera and dies with it. The room must then report null instead of
  // a dangling pointer, and the next bind must not try to restore the dead camera.
  second->free_now();
  EXPECT_EQ(s.room->veil(), nullptr);
  s.room->bind_viewer(s.camera, s.origin);
  s.step();
  EXPECT_NE(s.room->veil(), nullptr);
}

TEST(StudioRoomViewer, EnteringAndLeavingWithoutADiveKeepsTheCellAsLeft) {
  Studio s;
  int entered = 0, exited = 0;
  s.room->studio_entered.connect(s.room, [&] { ++entered; });
  s.room->studio_exited.connect(s.room, [&] { ++exited; });
  s.room->exit_studio();  // outside: the leave routine alone
  EXPECT_EQ(exited, 0);
  s.walk_in();
  EXPECT_EQ(entered, 1);
  EXPECT_TRUE(s.room->matrix_view()->is_visible());  // the doorway looks out onto code
  const Vec3 c = s.room->cell->global_position();
  // The left hand takes the cell in one frame and moves in the next, 0.2 m sideways and 0.1 m up,
  // about 0.22 m in all. Without the step between, there would be no hold to carry the cell by.
  s.hold(c + Vec3(0.05f, 0, 0), std::nullopt);
  s.step();
  s.hold(c + Vec3(0.25f, 0.1f, 0), std::nullopt);
  s.step();
  s.room->split_open();
  s.step();
  const Vec3 moved = s.room->cell->global_position();
  EXPECT_GT(glm::length(moved - c), 0.1f);
  s.room->exit_studio();
  EXPECT_EQ(exited, 1);
  // Position and split both survive, because no dive took place. After a dive the same call sends
  // the cell back to its rest, whole.
  EXPECT_LT(glm::length(s.room->cell->global_position() - moved), 1e-6f);
  EXPECT_TRUE(s.room->cell->splitting);
  EXPECT_EQ(s.camera->environment(), s.own_air);
  EXPECT_FALSE(s.occlusion->suppressed());
  EXPECT_FALSE(s.room->matrix_view()->is_visible());
}

TEST(StudioRoomVoice, SpokenCommandsWorkInsideAndNeverInTheMolecularWorld) {
  Studio s(false);
  EXPECT_FALSE(s.room->handle_voice("split the cell"));  // outside
  s.room->enter_studio();
  EXPECT_FALSE(s.room->handle_voice("open the window"));
  // The surrounding spaces and the capitals show that a command is trimmed and matched without
  // regard to case.
  EXPECT_TRUE(s.room->handle_voice("  SPLIT THE CELL "));
  EXPECT_TRUE(s.room->cell->splitting);
  ASSERT_TRUE(s.room->enter_microscopic_world());
  // The molecular world appears about 2.8 s into the voyage, some 252 frames of 1/90 s, so 400
  // frames leave room and still end the loop if it never comes.
  for (int i = 0; i < 400 && !s.room->microscopic_visible(); ++i) s.step();
  ASSERT_TRUE(s.room->microscopic_visible());
  // The first phrase was accepted in the study above, so a refusal here comes from the place and
  // not from the wording.
  for (const char* said : {"split the cell", "take me inside", "split it open"})
    EXPECT_FALSE(s.room->handle_voice(said)) << said;
}

TEST(StudioRoomDive, EnterMicroscopicWorldAnswersWhetherTheDiveCanRun) {
  Studio s(false);
  EXPECT_TRUE(s.room->enter_microscopic_world());
  EXPECT_TRUE(s.room->voyage->is_visible());
  EXPECT_TRUE(s.room->gate()->inside());
  EXPECT_TRUE(s.room->enter_microscopic_world());  // runs: still true, one dive
  // The resource is taken away in the prepare step, since the cathedral must find it absent when
  // the room is built.
  Studio missing(false, [](StudioRoom& r) { r.cathedral_resources.remove(MolecularCathedral::Abyss); });
  EXPECT_FALSE(missing.room->cathedral->available());
  EXPECT_FALSE(missing.room->enter_microscopic_world());
  // A refused dive must leave nothing half begun: the voyage stays hidden and the cell does not
  // turn microscopic.
  EXPECT_FALSE(missing.room->voyage->is_visible());
  EXPECT_FALSE(missing.room->cell->microscopic);
}

TEST(StudioRoomDive, APulledApartCellDivesIntoTheMolecularWorldAndComesBackWhole) {
  Studio s;
  auto* globe = s.t.tree().root()->add_child(std::make_unique<VoiceGlobe>());
  // The globe is no child of the room, so it is registered as the tree's GlobeView. The launcher
  // is simply a child of the root.
  s.t.tree().register_singleton<GlobeView>(globe, *globe);
  auto* launcher = s.t.tree().root()->add_child(std::make_unique<Bloom>());
  // Lists the layers of all geometry under a node, depth first. The order is fixed as long as the
  // nodes stay the same, so comparing two lists compares node by node.
  const auto layers_of = [](Node& root) {
    std::vector<std::uint32_t> out;
    std::function<void(Node&)> walk = [&](Node& n) {
      if (auto* g = dynamic_cast<GeometryInstance*>(&n)) out.push_back(g->layers());
      for (Node* c : n.children()) walk(*c);
    };
    walk(root);
    return out;
  };
  const auto globe_layers = layers_of(*globe), launcher_layers = layers_of(*launcher);
  // An empty list would let the later loop over the globe's layers pass without checking anything.
  ASSERT_FALSE(globe_layers.empty());

  s.walk_in();
  int arrivals = 0;
  float arrived_at = -1.0f;
  // The voyage clock is read inside the signal, because by the time a test looks after the frame
  // it may have moved on. The -1 would show that no signal came.
  s.room->microscopic_entered.connect(s.room, [&] {
    ++arrivals;
    arrived_at = s.room->voyage->_voyage_time;
  });
  s.pull_apart();
  ASSERT_TRUE(s.room->voyage->is_visible());
  ASSERT_TRUE(s.room->veil()->is_visible());
  // From the start of the dive the camera's own 0x3 layers are gone, unlike in the study, where
  // the study layer was only added to them.
  EXPECT_EQ(s.camera->cull_mask(), StudioRoom::STUDIO_LAYER | StudioRoom::MOLECULAR_LAYER);

  // An uneven first frame, so that the voyage ends inside a frame.
  s.step(0.005f);
  bool handed_over = false;
  // 945 frames of 1/90 s allow 10.5 s for the whole voyage.
  for (int frame = 0; frame < 945 && !handed_over; ++frame) {
    // Both clocks are read before the step, since the frame that ends the voyage can only be split
    // into its two parts from where it began.
    const float before = s.room->voyage->_voyage_time;
    const float cathedral_before = s.room->cathedral->time;
    s.step();
    // The far plane depends on the magnification reached: 115 below 220 and 140 from 650 on. The
    // stretch between the two is left unchecked.
    const float m = s.room->voyage->state_at(s.room->voyage->_voyage_time).magnification;
    if (s.room->voyage->is_visible()) {
      if (m < 220.0f) {
        EXPECT_EQ(s.camera->far(), 115.0f) << m;
      }
      if (m >= 650.0f) {
        EXPECT_EQ(s.camera->far(), 140.0f) << m;
      }
      EXPECT_EQ(s.room->veil()->is_visible(), s.room->voyage->_voyage_time < StudioRoom::TRANSITION_SECONDS);
    } else {
      // The frame that ended the voyage handed the rest of itself on.
      const float rest = 1.0f / 90.0f - (NuclearVoyage::VOYAGE_VR_SECONDS - before);
      EXPECT_NEAR(s.room->cathedral->time, NuclearVoyage::ARRIVAL_MOTOR_TIME + rest, 1e-4f);
      EXPECT_GT(s.room->cathedral->time, cathedral_before);
      handed_over = true;
    }
  }
  ASSERT_TRUE(handed_over);
  EXPECT_EQ(arrivals, 1);
  // The signal comes in the first frame whose clock reaches 2.8 s, so it may be late by up to one
  // frame but never early. The 1e-4 covers rounding.
  EXPECT_NEAR(arrived_at, 2.8f, 1.0f / 90.0f + 1e-4f);
  EXPECT_GE(arrived_at, 2.8f - 1e-4f);
  EXPECT_TRUE(s.room->microscopic_visible());
  EXPECT_EQ(s.camera->cull_mask(), StudioRoom::MOLECULAR_LAYER | StudioRoom::FINALE_UI_LAYER);
  EXPECT_EQ(s.camera->far(), 140.0f);
  // The camera now sees only the molecular and the finale layers, so the globe and the launcher
  // need the finale bit to stay in view. Only that bit is tested; they may keep others.
  for (const std::uint32_t l : layers_of(*globe)) EXPECT_TRUE(l & StudioRoom::FINALE_UI_LAYER);
  for (const std::uint32_t l : layers_of(*launcher)) EXPECT_TRUE(l & StudioRoom::FINALE_UI_LAYER);
  // The molecular world runs on.
  const float running = s.room->cathedral->time;
  // 45 frames of 1/90 s are half a second, and the cathedral's clock must advance by just that.
  for (int i = 0; i < 45; ++i) s.step();
  EXPECT_NEAR(s.room->cathedral->time, running + 0.5f, 1e-3f);

  s.room->exit_studio();
  EXPECT_FALSE(s.room->gate()->inside());
  s.expect_own_camera();
  // The lists must match the ones taken before the dive exactly, so a finale bit left behind on a
  // single node fails.
  EXPECT_EQ(layers_of(*globe), globe_layers);
  EXPECT_EQ(layers_of(*launcher), launcher_layers);
  const Environment& air = *s.room->studio_environment();
  // The air is shared with the cathedral, so energy, fog and sky colours have to be put back to
  // the study's values one by one.
  EXPECT_EQ(air.background_energy, 0.025f);
  EXPECT_FALSE(air.fog_enabled);
  auto sky = std::dynamic_pointer_cast<ShaderMaterial>(air.sky->material);
  ASSERT_NE(sky, nullptr);
  EXPECT_TRUE(near_colour(colour(sky->get_parameter("abyss")), srgb("#040f1c")));
  EXPECT_TRUE(near_colour(colour(sky->get_parameter("high_water")), srgb("#0c2944")));
  LivingCell& cell = *s.room->cell;
  EXPECT_FALSE(cell.splitting);
  EXPECT_FALSE(cell.microscopic);
  // The dive began with a cell pulled apart in the hands, yet it ends at its rest place, unturned
  // and whole, ready for another visit.
  EXPECT_LT(glm::length(cell.global_position() - StudioRoom::CELL_REST), 1e-5f);
  EXPECT_TRUE(cell.global_transform().basis.is_equal_approx(Basis(), 1e-5f));
  EXPECT_FALSE(s.room->voyage->is_visible());
  EXPECT_FALSE(s.room->cathedral->is_visible());
  EXPECT_FALSE(s.room->microscopic_visible());
  EXPECT_EQ(s.room->transition_progress(), 0.0f);
  EXPECT_TRUE(s.room->room()->transform().is_equal_approx(Transform3D()));
  std::function<void(Node&)> studio_only = [&](Node& n) {
    // Lights are skipped, as in the build test: the layer they are drawn on is not what counts for
    // them.
    if (auto* v = dynamic_cast<VisualInstance*>(&n); v && !dynamic_cast<Light*>(&n)) {
      EXPECT_EQ(v->layers(), StudioRoom::STUDIO_LAYER) << n.name();
    }
    for (Node* c : n.children()) studio_only(*c);
  };
  studio_only(*s.room->room());
  studio_only(cell);
}


TEST(StudioRoomViewer, TheViewerLooksInOnlyThroughTheOpenDoor) {
  Studio s;
  // One case sets the door's opening, where the eye stands and what it looks at, and says whether
  // that counts as looking in.
  struct Look {
    float opening;
    Vec3 eye, target;
    bool viewing;
  };
  const Look looks[] = {
      {0.0f, Vec3(0, 1.2f, -1.0f), Vec3(0, 1.2f, 2.0f), false},   // door shut
      {1.0f, Vec3(0, 1.2f, -1.0f), Vec3(0, 1.2f, 2.0f), true},    // through the opening
      {1.0f, Vec3(0, 1.2f, 0.2f), Vec3(0, 1.2f, 2.0f), false},    // already past the plane
      {1.0f, Vec3(0, 1.2f, -1.0f), Vec3(0, 1.2f, -3.0f), false},  // looking away
      {1.0f, Vec3(0, 1.2f, -1.0f), Vec3(6.0f, 1.2f, 0.5f), false},  // beside the outline
  };
  for (const Look& l : looks) {
    s.room->set_portal_open(l.opening);
    s.camera->set_global_transform(Transform3D(Basis(), l.eye).looking_at(l.target));
    // No frame is stepped between the cases, so the answer must come from the camera and the
    // opening as they are at the call. The message gives the values that tell the cases apart.
    EXPECT_EQ(s.room->is_viewing_portal(), l.viewing) << l.opening << " " << l.eye.z << " " << l.target.x;
  }
  s.room->bind_viewer(nullptr);
  EXPECT_FALSE(s.room->is_viewing_portal());
}

TEST(StudioRoomViewer, ALivePortalShowsTheStudyOnlyWhileTheWearerLooksIn) {
  // The flag has to be set before the room is built: it decides that the study starts hidden, that
  // no rain is made and that the moonlight begins without its projector.
  Studio s(true, [](StudioRoom& r) { r.live_portal = true; });
  EXPECT_FALSE(s.room->room()->is_visible());
  EXPECT_FALSE(s.room->cell->is_visible());
  EXPECT_EQ(s.room->matrix_view(), nullptr);
  EXPECT_EQ(s.room->window_moonlight()->projector, nullptr);
  s.step();
  EXPECT_FALSE(s.room->room()->is_visible());  // the door is shut
  EXPECT_FALSE(s.room->camera_overridden());
  s.room->set_portal_open(0.8f);
  s.step();
  EXPECT_TRUE(s.room->room()->is_visible());
  // While the wearer only looks in, the mask is all the camera borrows. Air and depth range change
  // on entering, and the mask goes back once the door shuts.
  EXPECT_EQ(s.camera->cull_mask(), 0x3u | StudioRoom::STUDIO_LAYER);
  EXPECT_EQ(s.camera->environment(), s.own_air);  // its own air, only the layer gained
  EXPECT_EQ(s.camera->far(), 500.0f);
  s.room->set_portal_open(0.0f);
  s.step();
  EXPECT_FALSE(s.room->room()->is_visible());
  EXPECT_EQ(s.camera->cull_mask(), 0x3u);
}

TEST(StudioRoomBuild, StudyScalingReachesEveryLightAndStudyMaterial) {
  Studio s(false);
  StudioRoom& r = *s.room;
  const Transform3D carried(Basis::from_scale(Vec3(3.0f)), Vec3(0.5f, 0.0f, 1.0f));
  r.apply_study_scale(carried, 3.0f, 1.4f);
  // The factor asked for was 1.4, and 1.0 is kept: the study's lights can be dimmed but not raised
  // above their built energy.
  EXPECT_EQ(r.study_light_factor(), 1.0f);
  r.apply_study_scale(carried, 3.0f, 0.25f);
  EXPECT_EQ(r.room()->transform(), carried);
  for (const StudioRoom::StudyLight& cached : r.study_lights()) {
    Light* light = cached.light.get();
    ASSERT_NE(light, nullptr);
    // Range and energy are worked out from the values cached at build time. After two calls at
    // scale 3 a reach of 2 gives 6, not 18.
    EXPECT_NEAR(light->range, cached.reach * 3.0f, 1e-5f) << light->name();
    EXPECT_NEAR(light->energy, cached.energy * 0.25f, 1e-5f) << light->name();
  }
  // The materials need the inverse of the room's global transform after the scaling, so it is
  // taken here, once apply_study_scale() has moved the room.
  const Transform3D inverse = r.room()->global_transform().affine_inverse();
  for (const auto& m : r.study_materials()) {
    EXPECT_TRUE(std::get<bool>(m->get_parameter("use_study_inv")));
    EXPECT_TRUE(std::get<Transform3D>(m->get_parameter("study_inv_transform")).is_equal_approx(inverse, 1e-5f));
  }
}

TEST(StudioRoomVoice, TheTeachingCueStaysSilentUntilItsClipExists) {
  test::ShowcaseTree t;
  const std::string package = fs::join(t.user_dir(), "package");
  // The test later writes a clip into the package, so it works on a copy in the user folder. The
  // tree must point to that copy before the room is made.
  std::filesystem::copy(t.tree().paths().package_dir(), package, std::filesystem::copy_options::recursive);
  t.tree().paths().set_package_dir(package);
  auto* room = t.tree().root()->add_child(std::make_unique<StudioRoom>());
  room->play_teaching_cue();
  EXPECT_EQ(room->teaching_voice()->stream(), nullptr);
  // A clip that does not exist is no error: the call returns with no stream set and nothing
  // playing.
  EXPECT_FALSE(room->teaching_voice()->is_playing());
  ASSERT_TRUE(test::tone_file(fs::join(package, StudioRoom::TEACHING_AUDIO), 0.4));
  room->play_teaching_cue();  // looked up again
  ASSERT_NE(room->teaching_voice()->stream(), nullptr);
  EXPECT_TRUE(room->teaching_voice()->is_playing());
  // The split of the cell is the cue's moment.
  int cues = 0;
  room->teaching_cue.connect(room, [&] { ++cues; });
  room->enter_studio();
  room->split_open();
  EXPECT_EQ(cues, 1);
}

TEST(StudioRoomBuild, TheRainBeyondTheDoorAndTheVeilTakeTheirInputsByName) {
  struct Case {
    const char* path;
    std::vector<const char*> names;
  };
  test::ShowcaseTree t;
  const Case cases[] = {
      {StudioRoom::MatrixRainShader, {"glyph_atlas", "portal_clip", "world_to_portal", "portal_open"}},
      {StudioRoom::VeilShader, {"veil", "progress"}},
  };
  // The room passes these inputs by name, so a uniform renamed in a shader file shows up here.
  for (const Case& c : cases) {
    const auto shader = Geometry::package_shader(t.tree(), c.path);
    ASSERT_NE(shader, nullptr) << c.path;
    for (const char* name : c.names) EXPECT_NE(shader->find_uniform(name), nullptr) << c.path << " " << name;
  }
  // The rain carries the glyphs and is clipped by the door like the study.
  Studio s;
  auto rain = std::dynamic_pointer_cast<ShaderMaterial>(s.room->matrix_view()->active_material(0));
  ASSERT_NE(rain, nullptr);
  EXPECT_NE(std::get<std::shared_ptr<Texture>>(rain->get_parameter("glyph_atlas")), nullptr);
  EXPECT_TRUE(std::get<bool>(rain->get_parameter("portal_clip")));
  const auto registered = s.room->gate()->materials();
  // Being in the gate's list is what lets the door's opening reach the rain's material along with
  // the others.
  EXPECT_NE(std::find(registered.begin(), registered.end(), rain), registered.end());
  // Whatever the veil drew during a dive, leaving gives it back blank.
  s.walk_in();
  ASSERT_TRUE(s.room->enter_microscopic_world());
  s.step();
  auto veil = std::dynamic_pointer_cast<ShaderMaterial>(s.room->veil()->active_material(0));
  ASSERT_NE(veil, nullptr);
  EXPECT_TRUE(s.room->veil()->is_visible());
  // Values other than 0 are written by hand, so the check for a blank veil cannot pass just
  // because the single frame had drawn nothing yet.
  veil->set_parameter("veil", 0.8f);
  veil->set_parameter("progress", 0.6f);
  s.room->exit_studio();
  EXPECT_FALSE(s.room->veil()->is_visible());
  EXPECT_EQ(std::get<float>(veil->get_parameter("veil")), 0.0f);
  EXPECT_EQ(std::get<float>(veil->get_parameter("progress")), 0.0f);
}

TEST(StudioRoomViewer, RemovedMidDiveTheRoomGivesTheViewerEverythingBack) {
  Studio s;
  auto* globe = s.t.tree().root()->add_child(std::make_unique<VoiceGlobe>());
  s.t.tree().register_singleton<GlobeView>(globe, *globe);
  std::vector<std::uint32_t> globe_layers;
  std::function<void(Node&)> walk = [&](Node& n) {
    if (auto* g = dynamic_cast<GeometryInstance*>(&n)) globe_layers.push_back(g->layers());
    for (Node* c : n.children()) walk(*c);
  };
  walk(*globe);
  // The list is copied before the dive because the walk appends to globe_layers, which is cleared
  // and filled again at the end.
  const auto before = globe_layers;
  s.walk_in();
  ASSERT_TRUE(s.room->enter_microscopic_world());
  for (int i = 0; i < 400 && !s.room->microscopic_visible(); ++i) s.step();
  ASSERT_TRUE(s.room->microscopic_visible());
  ASSERT_TRUE(s.occlusion->suppressed());
  ASSERT_EQ(s.camera->cull_mask(), StudioRoom::MOLECULAR_LAYER | StudioRoom::FINALE_UI_LAYER);
  // The room is freed in the middle of the dive with no exit_studio() before it, so its removal
  // alone has to give everything back. The checks that follow read only nodes outside the room.
  s.room->free_now();
  s.expect_own_camera();
  EXPECT_FALSE(s.occlusion->suppressed());
  EXPECT_FALSE(s.arms->suppressed());
  // The veil hangs under the camera, so freeing the room's own children would not remove it.
  EXPECT_TRUE(s.camera->children().empty()) << "the veil goes with the room";
  globe_layers.clear();
  walk(*globe);
  EXPECT_EQ(globe_layers, before);
}

TEST(StudioRoomViewer, TheGlassHandsFadeInAndOutInAFifthOfASecond) {
  Studio s;
  s.walk_in();
  ASSERT_TRUE(s.room->gate()->inside());
  CobaltHands& hands = *s.room->cobalt_hands();
  // A full fade takes 0.2 s, 18 frames of 1/90 s, and each adds 5/90, about 0.056. The second step
  // of walk_in() is the first one inside, so one share is already there.
  EXPECT_NEAR(hands.presence(), 5.0f / 90.0f, 1e-5f);
  for (int i = 0; i < 8; ++i) s.step();
  // Eight more frames make nine, half the fade. Another nine fill it, and the exact 1.0 and 0.0
  // below require the ends to be clamped instead of left to rounding.
  EXPECT_NEAR(hands.presence(), 0.5f, 1e-5f);
  for (int i = 0; i < 9; ++i) s.step();
  EXPECT_EQ(hands.presence(), 1.0f);
  s.room->exit_studio();
  for (int i = 0; i < 9; ++i) s.step();
  EXPECT_NEAR(hands.presence(), 0.5f, 1e-5f);
  for (int i = 0; i < 9; ++i) s.step();
  EXPECT_EQ(hands.presence(), 0.0f);
}

TEST(StudioRoomContract, TheStudyContractHoldsThroughItsInterface) {
  Studio s(true, [](StudioRoom& r) {
    // The settings go in through the base class, before the build, so the test shows that the room
    // reads the same fields the interface offers.
    StudioPortal& contract = r;
    contract.show_zipper_frame = false;
    contract.initial_opening = 0.25f;
  });
  StudioPortal& study = *s.room;
  EXPECT_EQ(study.min_table_z(), 0.95f);
  EXPECT_EQ(study.table_z(), 2.38f);
  EXPECT_EQ(study.max_table_z(), 2.38f);
  EXPECT_EQ(study.cell_rest(), Vec3(0.08f, 1.13f, 2.38f));
  EXPECT_EQ(study.as_conservatory(), nullptr);
  ASSERT_NE(study.gate(), nullptr);
  EXPECT_EQ(study.gate()->name(), "PortalGate");
  // No frame is made because show_zipper_frame was turned off above, and the gate starts at the
  // 0.25 asked for.
  EXPECT_EQ(study.gate()->frame(), nullptr);
  EXPECT_EQ(study.gate()->opening, 0.25f);
  ASSERT_NE(study.hands(), nullptr);
  EXPECT_EQ(study.hands()->name(), "CobaltHands");
  EXPECT_EQ(study.studio_environment(), s.room->cathedral->atmosphere);
  for (const auto& [asked, kept] : {std::pair{0.5f, 0.95f}, std::pair{3.0f, 2.38f}}) {
    study.set_table_depth(asked);
    EXPECT_EQ(s.room->table_center.y, kept) << asked;
  }
  int exits = 0, arrivals = 0;
  study.studio_exited.connect(s.room, [&] { ++exits; });
  study.microscopic_entered.connect(s.room, [&] { ++arrivals; });
  study.exit_studio();
  EXPECT_EQ(exits, 0);
  study.set_portal_open(1.0f);
  // The step comes before the question about looking in; the camera still stands outside the door,
  // where the fixture put it.
  s.step();
  EXPECT_TRUE(study.is_viewing_portal());
  study.enter_studio();
  EXPECT_TRUE(study.gate()->inside());
  study.exit_studio();
  EXPECT_EQ(exits, 1);
  // The dive from the desk: asked twice, one passage, true both times.
  s.walk_in();
  ASSERT_TRUE(study.gate()->inside());
  EXPECT_TRUE(study.enter_microscopic_world());
  // The second request must not start the passage over. Had it reset the clock, the time would not
  // be greater than the one read here, one frame earlier.
  const float started = s.room->voyage->_voyage_time;
  s.step();
  EXPECT_TRUE(study.enter_microscopic_world());
  EXPECT_GT(s.room->voyage->_voyage_time, started);
  EXPECT_GT(study.transition_progress(), 0.0f);
  for (int i = 0; i < 400 && !study.microscopic_visible(); ++i) s.step();
  ASSERT_TRUE(study.microscopic_visible());
  // The progress must be exactly 1 on arrival and exactly 0 after leaving, so it has to be set at
  // both ends.
  EXPECT_EQ(study.transition_progress(), 1.0f);
  EXPECT_EQ(arrivals, 1);
  EXPECT_FALSE(study.handle_voice("take me inside"));
  study.exit_studio();
  // The earlier visit without a dive gave the first exit and this one the second. The call made
  // while outside added none.
  EXPECT_EQ(exits, 2);
  EXPECT_FALSE(study.microscopic_visible());
  EXPECT_EQ(study.transition_progress(), 0.0f);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// The candles flicker on the study's lighting clock, and the study's light
// factor dims them as it dims the study's other lights, frame after frame.
TEST(StudioRoomBuild, TheCandlesFlickerDimmedByTheStudyLightFactor) {
  test::ShowcaseTree t;
  test::StudyLibrary library{fs::join(t.user_dir(), "library")};
  using Part = test::StudyLibrary::Part;
  library.add_model("brass_candleholders",
                    {Part{"brass_candleholder_01"}, Part{"brass_candleholder_02"}, Part{"brass_candleholder_03"}});
  library.add_model("wooden_candlestick", {Part{"wooden_candlestick"}});
  // The variable must name the library before the room is made, since the furnishings are built
  // from it as the room joins the tree.
  t.tree().os().set_env("ORVANE_STUDY_ASSETS", library.root());
  StudioRoom* room = t.tree().root()->add_child(std::make_unique<StudioRoom>());
  ASSERT_NE(room->furnishings(), nullptr);
  const auto& candles = room->furnishings()->candle_lights();
  ASSERT_GE(candles.size(), 4u);
  // The transform is passed back unchanged with scale 1, so the light factor is the only thing
  // that varies.
  const Transform3D carried = room->room()->transform();
  for (float factor : {0.25f, 0.6f}) {
    SCOPED_TRACE(factor);
    room->apply_study_scale(carried, 1.0f, factor);
    for (int i = 0; i < 7; ++i) room->tick(1.0f / 90.0f);
    std::vector<float> dimmed;
    // The energies are copied, because the next call changes them on the lights themselves.
    for (const auto& c : candles) dimmed.push_back(c.light->energy);
    // The same flicker at full light.
    room->apply_study_scale(carried, 1.0f, 1.0f);
    // No tick runs between the two readings, so both see the same moment of the flicker. A candle
    // at 0.8 in full light must have read 0.2 at factor 0.25.
    bool flickers = false;
    for (std::size_t i = 0; i < candles.size(); ++i) {
      EXPECT_NEAR(dimmed[i], candles[i].light->energy * factor, 1e-5f) << i;
      // One candle away from its base energy is enough. Without this check, candles that never
      // flicker would pass the comparison above.
      flickers |= std::abs(candles[i].light->energy - candles[i].base_energy) > 1e-4f;
    }
    EXPECT_TRUE(flickers) << "the candles stand still";
  }
}

}  // namespace
}  // namespace orv::shell
