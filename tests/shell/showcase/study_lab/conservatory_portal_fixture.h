#pragma once

// A conservatory portal on the stand-in room and dive, at the tree's origin
// unturned (the door in the plane z = 0, the wearer starting at -z), with a
// flat viewer camera or the simulated headset.
#include <memory>

#include <gtest/gtest.h>

#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "engine/scene/world_environment.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_camera.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/showcase/study_lab/conservatory_portal.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/support/focused_headset.h"
#include "tests/support/study_stand_ins.h"

namespace orv::test {

class PortalFixture : public ::testing::Test {
 protected:
  void SetUp() override { register_study_stand_ins(t.tree(), parts); }

  shell::ConservatoryPortal* make_portal(bool live = true, bool add = true) {
    auto p = std::make_unique<shell::ConservatoryPortal>();
    p->show_zipper_frame = false;
    p->live_portal = live;
    portal = p.get();
    owned = std::move(p);
    if (add) add_portal();
    return portal;
  }
  void add_portal() { t.tree().root()->add_child(std::move(owned)); }

  // A flat camera at `eye` looking at `target`.
  Camera* flat_camera(const Vec3& eye, const Vec3& target) {
    if (!camera) camera = t.tree().root()->add_child(std::make_unique<Camera>("Viewer"));
    camera->look_at_from_position(eye, target);
    camera->make_current();
    return camera;
  }
  void look(const Vec3& eye, const Vec3& target) { camera->look_at_from_position(eye, target); }

  // The simulated headset with a tracking origin and its head camera.
  void start_headset(SimulatedXRConfig config = SimulatedXRConfig()) {
    sim = start_focused_headset(t.tree(), std::move(config));
    Viewport* main = Viewport::of(t.tree().root());
    main->set_use_xr(true);
    origin = t.tree().root()->add_child(std::make_unique<XROrigin>());
    head = origin->add_child(std::make_unique<XRCamera>());
    head->make_current();
    camera = head;
  }
  void head_at(const Vec3& eye, const Vec3& target) {
    sim->set_head_pose(Transform3D::looking_at_from(eye, target));
    t.tree().step(16);
  }

  void step(int frames = 1, int ms = 16) {
    for (int i = 0; i < frames; ++i) t.tree().step(ms);
  }
  // Walks the eye from `from` to `to` in `frames` frames, the portal ticking.
  void walk(const Vec3& from, const Vec3& to, int frames = 10) {
    for (int i = 1; i <= frames; ++i) {
      const Vec3 at = from + (to - from) * (float(i) / float(frames));
      if (sim) {
        sim->set_head_pose(Transform3D::looking_at_from(at, at + Vec3(0, 0, 1)));
      } else {
        look(at, at + Vec3(0, 0, 1));
      }
      t.tree().step(16);
    }
  }

  ShowcaseTree t;
  StudyStandIns parts;
  shell::ConservatoryPortal* portal = nullptr;
  std::unique_ptr<shell::ConservatoryPortal> owned;
  Camera* camera = nullptr;
  SimulatedXR* sim = nullptr;
  XROrigin* origin = nullptr;
  XRCamera* head = nullptr;
};

}  // namespace orv::test
