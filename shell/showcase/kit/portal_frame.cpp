/*
 * Builds the zipper's parts once in the constructor and from then on only moves them. `layout`
 * samples both edges of a `PortalAperture` at evenly spaced heights and places one tooth and one
 * rod per segment, then sets the pull and the light from the same aperture. The batches have no
 * placement of their own, so `layout` must run before the frame can look right.
 */
#include "shell/showcase/kit/portal_frame.h"

#include <algorithm>

#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {

namespace {

std::shared_ptr<StandardMaterial> metal_material() {
  auto m = std::make_shared<StandardMaterial>();
  m->albedo_color = Color::from_rgba8(0x0b, 0x4b, 0x46);
  m->metallic = 0.64f;
  m->roughness = 0.29f;
  m->emission_enabled = true;
  m->emission = Color::from_rgba8(0x20, 0xdc, 0x98);
  m->emission_energy = 1.45f;
  return m;
}

std::shared_ptr<StandardMaterial> glow_material() {
  auto m = std::make_shared<StandardMaterial>();
  m->shading = ShadingMode::Unshaded;
  // A linear colour brighter than white in blue: the rods bloom.
  m->albedo_color = Color(0.08f, 0.68f, 1.55f).linear_to_srgb();
  return m;
}

// Each batch has 2 x 48 = 96 instances, 0 to 47 for the left edge and 48 to 95 for the right, so
// `layout` can use one index for both.
MultiMeshInstance* batch(Node3D& parent, const char* name, std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> material) {
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(std::move(mesh));
  mm->set_instance_count(2 * PortalFrame::kTeeth);
  auto* node = parent.make_child<MultiMeshInstance>(mm, name);
  node->set_material_override(std::move(material));
  node->set_cast_shadow(ShadowCasting::Off);
  return node;
}

}  // namespace

PortalFrame::PortalFrame() : Node3D("ZipperFrame"), metal_(metal_material()), glow_(glow_material()) {
  primitives::BoxShape tooth;
  tooth.size = Vec3(0.041f, 0.013f, 0.033f);  // across, along the edge, depth
  teeth_ = batch(*this, "Teeth", primitives::box(tooth), metal_);

  // Radius 1 and height 2 make the mesh reach from -1 to 1 on each axis, so the columns of a rod's
  // basis are its half sizes. The half length of 0.51 segment lets neighbours overlap slightly and
  // closes the joints where the edge bends.
  primitives::CylinderShape rod;
  rod.top_radius = rod.bottom_radius = 1.0f;
  rod.height = 2.0f;
  rod.radial_segments = 8;
  rod.rings = 0;
  rods_ = batch(*this, "RimRods", primitives::cylinder(rod), glow_);

  primitives::TorusShape ring;
  ring.inner_radius = 0.028f;
  ring.outer_radius = 0.043f;
  ring.rings = 24;
  ring.ring_segments = 10;
  pull_ = make_child<MeshInstance>(primitives::torus(ring), "Pull");
  pull_->set_material_override(metal_);
  pull_->set_cast_shadow(ShadowCasting::Off);
  // The torus lies in its xz plane; turned about x it stands in the door.
  pull_->set_rotation(Vec3(float(kPi) * 0.5f, 0.0f, 0.0f));

  // The light stays where it is put here; `layout` changes only its energy.
  light_ = add_child(std::make_unique<Light>(Light::Kind::Omni, "FrontLight"));
  light_->color = Color::from_rgba8(0x28, 0xe0, 0xb6);
  light_->range = 1.55f;
  light_->set_position(Vec3(0.0f, 1.0f, 0.22f));
}

void PortalFrame::layout(const PortalAperture& aperture) {
  const float top = aperture.top();
  const float sill = aperture.sill();
  // At opening 0.5 the sill is at 0.78 m, so the rows start at 0.18 m and run up the centre line
  // as the closed zipper. Fully open, the sill is 0 and the rows reach the floor.
  const float bottom = std::min(0.18f, sill);
  MultiMesh& teeth = *teeth_->multimesh();
  MultiMesh& rods = *rods_->multimesh();
  for (int side = -1, base = 0; side <= 1; side += 2, base += kTeeth) {
    for (int i = 0; i < kTeeth; ++i) {
      // Neighbouring segments share an end point, so the row has no gaps. Fully open, each one
      // rises 2.16 / 48 = 0.045 m. The top is always above the bottom, so `b - a` is never zero
      // and can be normalised.
      const Vec3 a = aperture.edge(lerpf(bottom, top, float(i) / kTeeth), side);
      const Vec3 b = aperture.edge(lerpf(bottom, top, float(i + 1) / kTeeth), side);
      const Vec3 along = normalized(b - a);
      // Both ends have the same z, so `along` is perpendicular to the z axis and the three axes
      // form an unscaled, right-handed frame.
      const Vec3 across = cross(along, Vec3(0, 0, 1));
      teeth.set_instance_transform(base + i, Transform3D(Basis(across, along, Vec3(0, 0, 1)), a));
      // A rod of 4.8 mm radius over 102 % of the segment.
      const Basis rod(across * 0.0048f, (b - a) * 0.51f, Vec3(0, 0, 0.0048f));
      rods.set_instance_transform(base + i, Transform3D(rod, (a + b) * 0.5f));
    }
  }
  const float o = aperture.opening;
  // While the throat is closed the half width at the sill is 0, which keeps the ring on the centre
  // line: at opening 0.5 it hangs at 0.72 m. Fully open it sits at x = -0.54 m, and the floor of
  // 0.09 m keeps the ring clear of the ground.
  pull_->set_position(Vec3(-aperture.half_width(sill) * o, std::max(0.09f, sill - 0.06f), 0.026f));
  light_->energy = 0.08f + 0.26f * o;
}

}  // namespace orv::shell
