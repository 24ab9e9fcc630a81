/*
 * Keeps a study's materials, the stencil quad and the zipper frame in step with one opening value
 * and the gate's place in the world, and decides when the viewer's eye has gone through. Changes
 * of the opening run through `set_portal_open`, and moves of the gate through `apply_all`.
 * `update_view` compares successive eye positions and flips `inside_`, which in turn switches the
 * stencil test of the registered materials. Materials are held weakly, so the gate never keeps a
 * study's material alive.
 */
#include "shell/showcase/kit/portal_gate.h"

#include <algorithm>

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/kit/portal_frame.h"

namespace orv::shell {

namespace {

constexpr const char* kStencilShader = "showcase/creative_studio/portal_stencil";

bool study_side(const Vec3& p) { return p.z >= 0.0f; }

}  // namespace

PortalGate::PortalGate() : Node3D("PortalGate") {}
PortalGate::~PortalGate() = default;

// The quad and frame must exist before `set_portal_open` runs, as that call gives them their first
// state. It also clamps a preset opening and updates materials that registered earlier.
void PortalGate::_ready() {
  if (write_stencil && tree() &&
      RenderServer::of(*tree()).backend().identity().renderer_class != RendererClass::Compatibility)
    build_stencil();
  if (show_frame) frame_ = add_child(std::make_unique<PortalFrame>());
  set_portal_open(opening);
}

void PortalGate::build_stencil() {
  auto shader = Geometry::package_shader(*tree(), kStencilShader);
  // Without the shader there is no quad, and `apply_stencil_test` then masks nothing.
  if (!shader) return;
  stencil_material_ = Geometry::material(shader, {{"portal_open", opening}});
  stencil_material_->set_render_priority(STENCIL_PRIORITY);
  stencil_material_->stencil.write = true;
  stencil_material_->stencil.reference = STENCIL_REFERENCE;
  stencil_material_->stencil.color_write = false;
  primitives::QuadShape quad;
  quad.size = Vec2(2.0f * HALF_WIDTH, HEIGHT);
  // Raised by half its height, the quad covers the whole doorway from the floor to 2.16 m. The
  // `portal_open` parameter tells its shader how much of that is open.
  stencil_quad_ = Geometry::mesh(*this, primitives::quad(quad), stencil_material_, Vec3(0.0f, HEIGHT * 0.5f, 0.0f));
  stencil_quad_->set_name("PortalStencil");
  stencil_quad_->set_cast_shadow(ShadowCasting::Off);
  // Materials registered before the quad existed were set to pass everywhere and need their test
  // set again.
  for (const auto& m : materials()) apply_stencil_test(*m);
}

void PortalGate::set_inside(bool inside) {
  inside_ = inside;
  for (const auto& m : materials()) apply_stencil_test(*m);
}

// The early return limits `crossed` to real changes. The flag and the materials are updated before
// the signal, so listeners already see the new state.
void PortalGate::set_inside_and_tell(bool inside) {
  if (inside_ == inside) return;
  set_inside(inside);
  crossed.emit(inside_);
}

void PortalGate::enter_studio() { set_inside_and_tell(true); }
void PortalGate::exit_studio() { set_inside_and_tell(false); }

void PortalGate::register_material(const std::shared_ptr<ShaderMaterial>& material) {
  if (!material) return;
  // An expired entry locks to null and so cannot be mistaken for the new material.
  for (const auto& held : materials_)
    if (held.lock() == material) return;
  materials_.push_back(material);
  apply(*material);
  apply_stencil_test(*material);
}

std::vector<std::shared_ptr<ShaderMaterial>> PortalGate::materials() const {
  std::vector<std::shared_ptr<ShaderMaterial>> out;
  for (const auto& held : materials_)
    if (auto m = held.lock()) out.push_back(std::move(m));
  return out;
}

int PortalGate::registered_count() const {
  return int(std::count_if(materials_.begin(), materials_.end(), [](const auto& m) { return !m.expired(); }));
}

void PortalGate::set_portal_open(float amount) {
  opening = std::clamp(amount, 0.0f, 1.0f);
  apply_all();
  if (stencil_material_) stencil_material_->set_parameter("portal_open", opening);
  if (stencil_quad_) stencil_quad_->set_visible(opening > 0.0f);
  if (frame_) frame_->layout(aperture());
}

void PortalGate::reset_view() { previous_eye_.reset(); }

void PortalGate::update_view(const Vec3& world_eye) {
  const Vec3 e = to_local(world_eye);
  const std::optional<Vec3> p = previous_eye_;
  // Stored before any return, so the next call compares against this eye even when this one ends
  // early.
  previous_eye_ = e;
  // Tested before the crossing and without a previous eye, so it also catches a viewer who walked
  // around the door or jumped away.
  if (inside_ && e.z < EXIT_DEPTH) {
    exit_studio();
    return;
  }
  if (!p || study_side(*p) == study_side(e)) return;
  // The point where the eye's path meets the door plane: from z = -0.2 to z = 0.3 the factor is
  // 0.2 / 0.5 = 0.4 of the way. The two eyes are on different sides here, so the divisor cannot be
  // zero.
  const Vec3 c = *p + (e - *p) * (-p->z / (e.z - p->z));
  if (!contains(Vec2(c.x, c.y))) return;
  if (study_side(e))
    enter_studio();
  else
    exit_studio();
}

void PortalGate::_transform_changed() { apply_all(); }

void PortalGate::apply(ShaderMaterial& material) const {
  // A study may put a registered material back on its own, unclipped shader
  // for a while (the wearer inside): it has none of the door's uniforms then.
  const std::shared_ptr<Shader>& shader = material.shader();
  // A skipped material gets its values when `apply_all` next runs after its clipped shader is
  // back, that is on a move or a change of the opening; changing the shader alone does not bring
  // them.
  if (!shader || !shader->find_uniform("portal_clip")) return;
  material.set_parameter("portal_clip", true);
  material.set_parameter("world_to_portal", global_transform().affine_inverse());
  material.set_parameter("portal_open", opening);
}

void PortalGate::apply_stencil_test(ShaderMaterial& material) const {
  // Outside, the study shows only through the marked opening; inside, the
  // study is all around and nothing masks it.
  const bool masked = stencil_quad_ && !inside_;
  material.stencil.compare = masked ? StencilCompare::Equal : StencilCompare::Always;
  material.stencil.reference = STENCIL_REFERENCE;
}

// Expired entries are dropped here, while `materials` and `registered_count` merely pass over
// them. The last line reads the transform even when no material did, so `_transform_changed` does
// not depend on one being registered.
void PortalGate::apply_all() {
  std::erase_if(materials_, [](const auto& m) { return m.expired(); });
  // Reading the global transform here also keeps the gate told of the next move.
  for (const auto& held : materials_)
    if (auto m = held.lock()) apply(*m);
  (void)global_transform();
}

}  // namespace orv::shell
