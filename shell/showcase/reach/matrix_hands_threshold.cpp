// The arms at the study portal: the skin clipped by the gate, glyphs
// sprayed where the fingers cross its opening, a cue when a hand goes
// through and when it comes back.
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "shell/core/foley.h"
#include "shell/core/scene_view.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/reach/detail/matrix_hands_side.h"
#include "shell/showcase/reach/letter_trail.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/showcase/reach/threshold.h"

namespace orv::shell {

void MatrixHands::set_cue_bank(Foley* bank) { cue_bank_ = bank; }

void MatrixHands::sync_threshold(const PortalGate& gate, double delta) {
  if (!skeleton_) return;
  const Transform3D to_world = gate.global_transform();
  const Transform3D to_gate = to_world.affine_inverse();
  const float opening = gate.portal_open();
  const bool inside = gate.inside();
  for (int side = 0; side < 2; ++side) {
    Side& s = *sides_[std::size_t(side)];
    Hand& hand = hands()[std::size_t(side)];
    // The depth pass keeps the skin from showing through itself where the
    // portal cuts it; without a portal the skin draws alone.
    const std::shared_ptr<Material> wanted =
        inside || opening > 0.001f ? std::shared_ptr<Material>(s.depth) : std::shared_ptr<Material>(hand.surface);
    if (s.arm->material_override() != wanted) s.arm->set_material_override(wanted);
    for (ShaderMaterial* m : {hand.surface.get(), s.depth.get()}) {
      (void)Geometry::set_uniform(*m, "world_to_portal", to_gate);
      (void)Geometry::set_uniform(*m, "portal_open", opening);
      (void)Geometry::set_uniform(*m, "in_study", inside);
    }
    LetterTrail& trail = *trails_[std::size_t(side)];
    if (!is_visible() || hand.points.empty() || opening <= 0.001f) {
      reach_side_[std::size_t(side)] = 0;
      trail.clear();
      continue;
    }
    trail.advance(delta, to_world, to_gate, opening);
    const ThresholdReading reading = read_threshold(hand.points, gate);
    for (int lane = 0; lane < LetterTrail::LANES; ++lane)
      trail.sample(lane, reading.hits[std::size_t(lane)], reading.depths[std::size_t(lane)]);
    if (std::optional<std::string_view> cue = reach_cue(reach_side_[std::size_t(side)], side, reading.furthest)) {
      Foley* bank = cue_bank_.get();
      if (!bank)
        if (SceneView* scene = SceneView::of(tree())) bank = scene->foley();
      if (bank) bank->cue(*cue);
    }
  }
}

}  // namespace orv::shell
