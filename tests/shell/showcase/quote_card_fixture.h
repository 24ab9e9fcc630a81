#pragma once

// A quote card on its own in a tree on the manual clock, as the host hangs
// it; the advert flavour when asked.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/math/transform.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/text_label.h"
#include "shell/showcase/quote_card.h"
#include "tests/support/tree_fixture.h"

namespace orv::test {

inline constexpr double kCardFrameMs = 1000.0 / 60.0;

// The wearer's head at 1.6 m looking along -z.
inline Transform3D head_pose(const Vec3& at = Vec3(0.0f, 1.6f, 0.0f)) { return Transform3D::from_origin(at); }

class CardTree {
 public:
  // `before` runs on the tree before the card joins it (a package folder, a sound server).
  explicit CardTree(bool advert = false, const std::function<void(SceneTree&)>& before = {}) {
    if (advert) tree().os().set_feature("pcvr_ad", true);
    if (before) before(tree());
    card = tree().root()->add_child(std::make_unique<shell::QuoteCard>());
  }
  SceneTree& tree() { return temp_.tree(); }
  void frames(int n = 1, double ms = kCardFrameMs) { tree().step_frames(n, ms); }
  // Steps the clock in frames until `seconds` have passed.
  void seconds(double s) {
    const int n = int(s * 1000.0 / kCardFrameMs + 0.5);
    frames(n);
  }
  std::string text(const char* name) const {
    const TextLabel* l = card->label(name);
    if (!l) ADD_FAILURE() << "no label " << name;
    return l ? l->text() : std::string("<none>");
  }
  bool active(shell::QuoteCard::Hit hit) const { return card->hit_area(hit)->collision_layer() != 0u; }

 private:
  TempTree temp_;

 public:
  shell::QuoteCard* card = nullptr;
};

}  // namespace orv::test
