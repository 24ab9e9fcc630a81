/*
 * Sets up two instanced batches of one flat strip and feeds them the state of the passage. build()
 * creates both, hidden, and stage() then shows or hides the node and hands the trip and two
 * centres to both materials. The batches share one shader, told apart by its "particles"
 * parameter.
 */
#include "shell/showcase/living_scale/bloom/quantum_passage.h"

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/aabb.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {

MultiMeshInstance* QuantumPassage::batch(const char* name, int instances, int segments, bool particles,
                                          int priority) {
  primitives::PlaneShape strip;  // the default 2 x 2 in the x-z plane
  // The cuts number one less than the segments: 96 segments need 95.
  strip.subdivide_depth = segments - 1;
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(primitives::plane(strip));
  mm->set_instance_count(instances);
  std::shared_ptr<Shader> shader;
  const std::string root = tree() ? tree()->paths().package_dir() : std::string();
  // A failed load only warns; the batch is still built, so lines() and quanta() have their nodes.
  if (Shader::load(root, SHADER, shader) != Error::Ok || !shader || !shader->ok())
    log::warn("QuantumPassage: shader %s did not load", SHADER);
  auto material = std::make_shared<ShaderMaterial>(shader);
  material->set_render_priority(priority);
  material->set_parameter("particles", particles);
  // The number of field lines, given to both batches rather than each one's own instance count.
  material->set_parameter("routes", FILAMENTS);
  auto node = std::make_unique<MultiMeshInstance>(mm, name);
  node->set_material_override(material);
  // The shader shapes the strips, so the flat mesh's own bounds say nothing useful for culling.
  // This box spans -2..2 in x and y and -3..1 in z.
  node->set_custom_aabb(Aabb(Vec3(-2, -2, -3), Vec3(4, 4, 4)));
  node->set_cast_shadow(ShadowCasting::Off);
  return add_child(std::move(node));
}

void QuantumPassage::build() {
  set_name("QuantumPassage");
  hide();
  lines_ = batch("FieldLines", FILAMENTS, 96, false, 6);
  quanta_ = batch("TravelingQuanta", PARTICLES, 3, true, 7);
}

void QuantumPassage::stage(double trip, const Vec3& focus, const Vec3& light) {
  const bool shown = trip > 0.0 && trip < 1.0;
  set_visible(shown);
  // Outside the passage the materials keep their last values.
  if (!shown) return;
  for (MultiMeshInstance* b : {lines_, quanta_}) {
    auto material = b ? std::dynamic_pointer_cast<ShaderMaterial>(b->material_override()) : nullptr;
    if (!material) continue;
    material->set_parameter("trip", static_cast<float>(trip));
    material->set_parameter("focus", focus);
    material->set_parameter("light_center", light);
  }
}

}  // namespace orv::shell
