/*
 * Sprays short-lived glyph quads where a hand's lanes cross the portal plane. Advancing moves the
 * clock, refills the budget and hands the gate to the shader; sampling turns a lane's travel since
 * its last accepted point into up to three births, each stamped with that same clock. Both work on
 * one budget and one pool, and retiring puts the budget, next slot and visible count back to their
 * starting values.
 */
#include "shell/showcase/reach/letter_trail.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/texture.h"
#include "shell/showcase/creative_studio/geometry.h"

namespace orv::shell {

namespace {
const Vec3 kNone(INFINITY);
}

LetterTrail::LetterTrail(std::shared_ptr<Texture> glyph_sheet, int side)
    : MultiMeshInstance(side == 0 ? "LeftLetterTrail" : "RightLetterTrail"),
      glyph_sheet_(std::move(glyph_sheet)),
      rng_(SEED + std::uint64_t(side)) {
  previous_.fill(kNone);
  pool_ = std::make_shared<MultiMesh>();
  pool_->set_use_custom_data(true);
  pool_->set_mesh(primitives::quad());
  pool_->set_instance_count(CAPACITY);
  pool_->set_visible_instance_count(0);
  set_multimesh(pool_);
  set_cast_shadow(ShadowCasting::Off);
  // The shader places and sizes the glyphs: cull by the threshold's box.
  set_custom_aabb(Aabb(Vec3(-0.8f, -0.2f, -0.18f), Vec3(1.6f, 2.6f, 0.36f)));
  hide();
}

void LetterTrail::_enter_tree() {
  MultiMeshInstance::_enter_tree();
  if (material_ || !tree()) return;
  material_ = Geometry::material(Geometry::package_shader(*tree(), SHADER));
  if (glyph_sheet_) Geometry::set_uniform(*material_, "glyph_sheet", glyph_sheet_);
  material_->set_render_priority(RENDER_PRIORITY);
  set_material_override(material_);
}

int LetterTrail::visible_count() const { return pool_->visible_instance_count(); }

void LetterTrail::clear() {
  previous_.fill(kNone);
  retire();
}

void LetterTrail::retire() {
  budget_ = BURST;
  next_slot_ = 0;
  pool_->set_visible_instance_count(0);
  hide();
}

void LetterTrail::advance(double delta, const Transform3D& gate, const Transform3D& gate_inverse, float opening) {
  time_ += delta;
  // At 0.01 s a frame this gives back about 2.3 glyphs, never past 18. Over one lifetime that
  // allows at most 18 + 78 = 96 births, exactly the ring's size.
  budget_ = std::min(BURST, budget_ + REFILL * delta);
  set_global_transform(gate);
  if (material_) {
    Geometry::set_uniform(*material_, "portal_open", opening);
    Geometry::set_uniform(*material_, "world_to_portal", gate_inverse);
    Geometry::set_uniform(*material_, "elapsed", float(time_));
  }
  if (is_visible() && time_ - last_birth_ >= LIFETIME) retire();
}

void LetterTrail::sample(int lane, const Vec3& hit, float depth) {
  if (lane < 0 || lane >= LANES) return;
  Vec3& previous = previous_[std::size_t(lane)];
  if (!is_finite(hit)) {
    previous = kNone;
    return;
  }
  const Vec3 current(hit.x, hit.y, depth);
  const bool first = !is_finite(previous);
  const float travel = first ? SPACING : glm::length(current - previous);
  // A short step leaves `previous` where it was, so slow motion adds up until it spans 8 mm.
  if (travel < SPACING) return;
  // Worked out before `previous` is overwritten, while its z still holds the earlier depth: a
  // falling depth gives -1.
  const float direction = first || depth >= previous.z ? 1.0f : -1.0f;
  previous = current;
  // A travel of 20 mm gives floor(2.5) = 2 glyphs, a first hit 3. When the budget refuses them,
  // `previous` has already moved on, so they are not made up later.
  int count = first ? 3 : std::clamp(int(std::floor(travel / SPACING)), 1, 3);
  count = std::min(count, int(std::floor(budget_)));
  if (count <= 0) return;
  budget_ -= count;
  int visible = pool_->visible_instance_count();
  for (int i = 0; i < count; ++i) {
    const float dx = float(rng_.randf_range(-0.005, 0.005));
    const float dy = float(rng_.randf_range(-0.004, 0.004));
    pool_->set_instance_transform(next_slot_, Transform3D::from_origin(hit + Vec3(dx, dy, 0.0f)));
    const float a = float(rng_.randf());
    const float b = float(rng_.randf());
    pool_->set_instance_custom_data(next_slot_, Vec4(float(time_), a, b, direction));
    // A high-water mark: after the ring wraps it stays at 96, so refilling slot 0 does not hide
    // the higher slots.
    visible = std::max(visible, next_slot_ + 1);
    next_slot_ = (next_slot_ + 1) % CAPACITY;
  }
  pool_->set_visible_instance_count(visible);
  last_birth_ = time_;
  show();
}

}  // namespace orv::shell
