// The canyon node: its materials, its node table in build order, the ER
// switch and the per-frame cycle.
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"

namespace orv::shell {

// Builds the canyon as child nodes of one scaled node and poses its moving parts for a given time.
// surface() and batch() both pass their node through enrol(), and materials made by
// cyto_material() are kept so that set_specimen_view() can reach them. build_stages() cuts the
// work into closures that share state and must run in order, once each; build() runs them all at
// once. animate() does nothing until the last stage has set ready_.
std::shared_ptr<ShaderMaterial> OrganelleCanyon::material(CanyonShaders::Variant variant) {
  auto m = std::make_shared<ShaderMaterial>(CanyonShaders::shader(variant, package_));
  m->set_render_priority(CanyonShaders::priority(variant));
  return m;
}

std::shared_ptr<ShaderMaterial> OrganelleCanyon::cyto_material(CanyonShaders::Variant variant) {
  cyto_materials_.push_back(material(variant));
  return cyto_materials_.back();
}

void OrganelleCanyon::enrol(GeometryInstance* node, const std::shared_ptr<ShaderMaterial>& m) {
  node->set_material_override(m);
  node->set_cast_shadow(ShadowCasting::Off);
  surfaces_.push_back(node);
}

GeometryInstance* OrganelleCanyon::surface(const std::string& label, Sculpt& builder,
                                           const std::shared_ptr<ShaderMaterial>& m) {
  auto* node = add_child(std::make_unique<MeshInstance>(builder.mesh(), label));
  enrol(node, m);
  return node;
}

std::shared_ptr<MultiMesh> OrganelleCanyon::batch(const std::string& label, Sculpt& builder,
                                                  const std::shared_ptr<ShaderMaterial>& m, int count, bool custom) {
  auto mm = std::make_shared<MultiMesh>();
  mm->set_use_custom_data(custom);
  mm->set_mesh(builder.mesh());
  mm->set_instance_count(count);
  enrol(add_child(std::make_unique<MultiMeshInstance>(mm, label)), m);
  return mm;
}

void OrganelleCanyon::set_specimen_view(const Vec3& origin, float magnification, const Color& haze) {
  for (const auto& m : cyto_materials_) {
    m->set_parameter("specimen_origin", origin);
    m->set_parameter("cell_scale", magnification);
    m->set_parameter("haze_color", haze);
  }
}

void OrganelleCanyon::build(const std::vector<Transform3D>& station_c_mounts, const Color& deep,
                            const std::vector<MouthRecord>& mouth_data, const WallSampler& wall_sampler) {
  for (const std::function<void()>& stage : build_stages(station_c_mounts, deep, mouth_data, wall_sampler)) stage();
}

std::vector<std::function<void()>> OrganelleCanyon::build_stages(const std::vector<Transform3D>& station_c_mounts,
                                                                 const Color& deep,
                                                                 const std::vector<MouthRecord>& mouth_data,
                                                                 const WallSampler& wall_sampler) {
  // jewel_ doubles as the built mark: it is set below, before any stage runs, so a second call
  // gets an empty list even while the first list is still pending.
  if (jewel_) return {};
  // Must come before the first material, since material() hands package_ to the shader.
  package_ = tree() ? tree()->paths().package_dir() : std::string();
  set_transform(Transform3D(Basis::from_scale(Vec3(VAULT_UNIT)), VAULT_CENTER));
  jewel_ = cyto_material(CanyonShaders::Variant::Jewel);
  // The sheets a band a stage, then the stack, the carriers, the factories.
  auto ribosomes = std::make_shared<std::shared_ptr<MultiMesh>>(er_ribosomes());
  // Copied to the heap because the stages may run after the caller's vector is gone; the closures
  // share this one copy.
  auto mouths = std::make_shared<const std::vector<MouthRecord>>(mouth_data);
  std::vector<std::function<void()>> stages;
  // Each band in thirds of two sheets, its node with the last.
  for (int band = 0; band < 3; ++band) {
    // One skin per band gathers the vertices of its six sheets over three stages, then becomes a
    // single node.
    auto skin = std::make_shared<std::unique_ptr<ERSurface>>(std::make_unique<ERSurface>());
    for (int first = 0; first < 4; first += 2)
      stages.push_back([this, band, first, ribosomes, mouths, wall_sampler, skin] {
        er_sheets(band, first, first + 2, *mouths, wall_sampler, **ribosomes, **skin);
      });
    stages.push_back([this, band, ribosomes, mouths, wall_sampler, skin] {
      er_sheets(band, 4, 6, *mouths, wall_sampler, **ribosomes, **skin);
      er_band_node(band, **skin);
      skin->reset();
      // Empties the holder the closures share, so they no longer keep the multimesh alive.
      if (band == 2) ribosomes->reset();
    });
  }
  stages.push_back([this] { stack(); });
  stages.push_back([this] { carriers(); });
  stages.push_back([this, station_c_mounts, deep] {
    factories(station_c_mounts);
    set_specimen_view(Vec3(0.0f), 1.0f, deep);
    // Set before animate(), which would otherwise return without posing the first frame.
    ready_ = true;
    animate(0.0f);
  });
  return stages;
}

void OrganelleCanyon::set_er_visible(bool shown) {
  for (GeometryInstance* node : er_nodes_) node->set_visible(shown);
}

// Factories 0 and 1 sit in the first crown batch, the rest in the second: factory 3 is instance 1
// of crowns_[1].
Transform3D OrganelleCanyon::crown_of(int i) const {
  return i < 2 ? crowns_[0]->instance_transform(i) : crowns_[1]->instance_transform(i - 2);
}

void OrganelleCanyon::animate(float t) {
  if (!ready_) return;
  const float clock = 0.8f * t;
  // Only the fraction is sent: the chain shader multiplies it by TAU, so a whole turn looks the
  // same.
  chain_->set_parameter("clock_phase", clock - std::floor(clock));
  for (int i = 0; i < static_cast<int>(mounts_.size()); ++i) {
    const Cycle cycle = factory_cycle(mounts_[i], i, t);
    crowns_[i < 2 ? 0 : 1]->set_instance_transform(i < 2 ? i : i - 2, cycle.crown);
    for (int j = 0; j < 4; ++j) {
      elbows_->set_instance_transform(4 * i + j, cycle.anticodon[j]);
      arms_->set_instance_transform(4 * i + j, cycle.acceptor[j]);
    }
  }
  for (int k = 0; k < static_cast<int>(tapes_.size()); ++k) {
    const Spline& tape = tapes_[k];
    const float flow_clock = 0.8f * t + 0.19f * k;
    const float flow = flow_clock - std::floor(flow_clock);
    const float e = std::clamp((flow - 0.58f) / (0.92f - 0.58f), 0.0f, 1.0f);
    // A slow creep plus an eased jump between flow 0.58 and 0.92. At flow 0.75, e is 0.5 and reel
    // is 0.12 + 0.42 = 0.54. Reel runs from 0 to 1 in a cycle, so codon j ends where j + 1 began
    // and the wrap leaves no gap.
    const float reel = 0.16f * flow + 0.84f * e * e * (3.0f - 2.0f * e);
    const float length = tape.length();
    for (int j = 0; j < 96; ++j) {
      const float d = length * (static_cast<float>(j) + reel) / 96.0f;
      const Vec3 x = normalized(tape.point(std::min(d + 0.002f, length)) - tape.point(std::max(d - 0.002f, 0.0f)));
      // The node's z axis made square to the tape; this needs a tape that does not run straight
      // along z.
      const Vec3 z = normalized(Vec3(0, 0, 1) - x * x.z);
      // The node is already scaled by VAULT_UNIT, so dividing by it leaves the codon at
      // FACTORY_UNIT.
      const Basis basis = Basis(x, glm::cross(z, x), z).scaled_local(Vec3(FACTORY_UNIT / VAULT_UNIT));
      codons_->set_instance_transform(96 * k + j, Transform3D(basis, tape.point(d)));
    }
  }
  for (int i = 0; i < 10; ++i) vesicles_->set_instance_transform(i, carrier_pose(i, t));
}

}  // namespace orv::shell
