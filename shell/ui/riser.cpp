#include "shell/ui/riser.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/shader_library.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {

namespace {

// The run-wide flag lives on the tree: trees in one process are separate runs.
constexpr const char* kPlayedMeta = "riser_played";

// Transparent priorities below the shell's glass interface.
constexpr int kCradlePriority = -6;
constexpr int kOrbPriority = -5;
constexpr int kStarPriority = -4;

std::shared_ptr<ShaderMaterial> emblem_material(SceneTree& tree, const char* path, int priority) {
  std::shared_ptr<Shader> shader = ShaderLibrary::of(tree).load(path);
  if (!shader) log::warn("intro emblem: shader %s could not be loaded", path);
  auto m = std::make_shared<ShaderMaterial>(shader);
  m->set_render_priority(priority);
  return m;
}

void set(const std::shared_ptr<ShaderMaterial>& m, std::string_view name, ShaderValue value) {
  // The emblem's shaders declare every name set here; without a shader
  // there is nothing to set.
  if (m->shader()) m->set_parameter(name, std::move(value));
}

template <class T>
T* quiet(T* node) {
  node->set_cast_shadow(ShadowCasting::Off);
  return node;
}

}  // namespace

Riser::Riser() : Node3D("Riser") { set_top_level(true); }

bool Riser::played(const SceneTree& tree) { return rec::as_bool(tree.root()->get_meta(kPlayedMeta), false); }

void Riser::set_played(SceneTree& tree, bool on) { tree.root()->set_meta(kPlayedMeta, on); }

bool Riser::start(const Transform3D& head) {
  if (!tree() || !is_inside_tree() || played(*tree())) return false;
  set_played(*tree(), true);
  // Square to the line of sight, tilted with the head's pitch, never rolled.
  const Vec3 forward = normalized(-head.basis[2]);
  const Vec3 up = std::abs(forward.y) >= 0.999f ? normalized(head.basis[1]) : Vec3(0, 1, 0);
  const Vec3 z = -forward;
  const Vec3 x = normalized(glm::cross(up, z));
  const Basis basis(x, glm::cross(z, x), z);
  set_global_transform(Transform3D(basis, head.origin + forward * DISTANCE));
  emblem_up_ = basis.xform_inv(Vec3(0, 1, 0));
  build();
  t_ = 0.0;
  animate(t_);
  set_process(true);
  return true;
}

void Riser::build() {
  SceneTree& tree = *this->tree();
  group_ = make_child<Node3D>("CobaltCradleEmblem");

  cradle_material_ = emblem_material(tree, CRADLE_SHADER, kCradlePriority);
  cradle_ = quiet(group_->make_child<MeshInstance>(cradle_mesh(cradle_outline()), "BeveledCradle"));
  cradle_->set_material_override(cradle_material_);

  orb_material_ = emblem_material(tree, ORB_SHADER, kOrbPriority);
  set(orb_material_, "radius", ORB_RADIUS);
  auto sphere = primitives::sphere({.radius = ORB_RADIUS, .height = 2 * ORB_RADIUS, .radial_segments = 32, .rings = 20});
  orb_ = quiet(group_->make_child<MeshInstance>(sphere, "GlassOrb"));
  orb_->set_material_override(orb_material_);
  orb_->set_position(Vec3(0.0f, 0.0f, ORB_Z));

  star_material_ = emblem_material(tree, STAR_SHADER, kStarPriority);
  set(star_material_, "emblem_up", emblem_up_);
  stars_ = quiet(group_->make_child<MultiMeshInstance>(star_field(), "Starlight"));
  stars_->set_material_override(star_material_);
}

void Riser::_process(double delta) {
  if (t_ < 0.0) return;
  if (skip_) {
    skip_ = false;
    if (t_ < DONE) {
      t_ = DONE;
      animate(t_);
      return;
    }
  }
  // Real time, whatever the time scale: the intro always takes 3.2 s.
  const double scale = tree()->time_scale();
  const double real = scale > 0.0 ? delta / scale : tree()->last_real_delta();
  // Frame times add up with rounding: the end counts from a microsecond short.
  t_ = t_ + real >= END - 1e-6 ? END : t_ + real;
  if (t_ >= END) {
    set_process(false);
    hide();
    queue_free();
    return;
  }
  animate(t_);
}

void Riser::animate(double t) {
  const float gather = float(smoothstep(0.0, GATHER_END, t));
  const float forge = float(smoothstep(GATHER_END, DONE, t));
  const float condense = float(smoothstep(0.93, DONE, t));
  const float sunset = float(std::clamp((t - SUNSET) / (END - SUNSET), 0.0, 1.0));
  // A 2 mm bob along the world's vertical, 1.8 s a breath, eased in after lockup.
  const double breath = 0.002 * std::sin(2.0 * M_PI * (t - DONE) / 1.8) * smoothstep(DONE, 1.89, t);
  group_->set_position(emblem_up_ * float(breath));
  cradle_->set_visible(forge > 0.0f);
  orb_->set_visible(condense > 0.0f);
  orb_->set_scale(Vec3(float(lerp(0.68, 1.0, condense))));
  set(cradle_material_, "forge", forge);
  set(cradle_material_, "sunset", sunset);
  set(orb_material_, "condense", condense);
  set(orb_material_, "sunset", sunset);
  set(orb_material_, "elapsed", float(t));
  set(star_material_, "elapsed", float(t));
  set(star_material_, "gather", gather);
  set(star_material_, "condense", condense);
  set(star_material_, "sunset", sunset);
}

}  // namespace orv::shell
