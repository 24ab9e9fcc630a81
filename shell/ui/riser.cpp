#include "shell/ui/riser.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {

namespace {
// The run-wide flag lives on the tree: trees in one process are separate runs.
constexpr const char* kPlayedMeta = "riser_played";
}  // namespace

Riser::Riser() : Node3D("Riser") { set_top_level(true); }

bool Riser::played(const SceneTree& tree) { return rec::as_bool(tree.root()->get_meta(kPlayedMeta), false); }

void Riser::set_played(SceneTree& tree, bool on) { tree.root()->set_meta(kPlayedMeta, on); }

bool Riser::start(const Transform3D& head) {
  if (!tree() || played(*tree())) return false;
  set_played(*tree(), true);
  const Vec3 forward = normalized(-head.basis[2]);
  const Vec3 up = std::abs(forward.y) >= 0.999f ? normalized(head.basis[1]) : Vec3(0, 1, 0);
  const Vec3 z = -forward;
  const Vec3 x = normalized(glm::cross(up, z));
  set_global_transform(Transform3D(Basis(x, glm::cross(z, x), z), head.origin + forward * DISTANCE));
  auto mat = std::make_shared<StandardMaterial>();
  mat->transparency = Transparency::Alpha;
  mat->albedo_color = Color(0.35f, 0.5f, 1.0f, 0.0f);
  mat->emission_enabled = true;
  mat->emission = Color(0.3f, 0.45f, 1.0f, 1.0f);
  auto orb = std::make_unique<MeshInstance>(primitives::sphere({.radius = ORB_RADIUS, .height = 2 * ORB_RADIUS, .radial_segments = 32, .rings = 20}),
                                            "GlassOrb");
  orb->set_material_override(mat);
  orb->set_cast_shadow(ShadowCasting::Off);
  orb->set_position(Vec3(0, 0, 0.018f));
  orb_ = add_child(std::move(orb));
  t_ = 0.0;
  set_process(true);
  return true;
}

void Riser::_process(double delta) {
  if (t_ < 0.0) return;
  if (skip_) {
    skip_ = false;
    t_ = std::max(t_, DONE);
  } else {
    t_ += delta;
  }
  // Gathers in, holds, then fades from sunset to the end.
  float alpha = t_ < DONE ? float(t_ / DONE) : t_ < SUNSET ? 1.0f : float(std::max(0.0, (END - t_) / (END - SUNSET)));
  if (auto* mi = dynamic_cast<MeshInstance*>(orb_)) {
    if (auto mat = std::dynamic_pointer_cast<StandardMaterial>(mi->material_override())) mat->albedo_color.a = alpha;
  }
  if (t_ >= END) queue_free();
}

}  // namespace orv::shell
