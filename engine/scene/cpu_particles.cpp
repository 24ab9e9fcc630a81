/*
 * Rebuilds the whole particle system from the clock time_ at each step, carrying nothing over from
 * the frame before. restart() and advance() set the clock, simulate() works out each particle from
 * its index and birth number, and fill_instances() copies the living positions into the multimesh
 * that is drawn. A changed setting such as gravity therefore also moves particles already in
 * flight at the next simulate().
 */
#include "engine/scene/cpu_particles.h"

#include <algorithm>
#include <cmath>

#include "engine/math/basis.h"
#include "engine/math/rng.h"

namespace orv {

CpuParticles::CpuParticles(std::string name) : MultiMeshInstance(std::make_shared<MultiMesh>(), std::move(name)) {
  particles_.resize(std::size_t(amount_));
  set_process(true);
}

Error CpuParticles::set_amount(int amount) {
  if (amount < 1) return Error::InvalidParameter;
  amount_ = amount;
  restart();
  return Error::Ok;
}

Error CpuParticles::set_lifetime(float seconds) {
  // Written as a negation so that NaN is refused too; simulate() divides by this value.
  if (!(seconds > 0.0f)) return Error::InvalidParameter;
  lifetime_ = seconds;
  restart();
  return Error::Ok;
}

void CpuParticles::set_draw_pass_mesh(std::shared_ptr<Mesh> mesh) {
  mesh_ = std::move(mesh);
  multimesh()->set_mesh(mesh_);
}

void CpuParticles::restart() {
  time_ = std::max(0.0, double(preprocess));
  started_ = true;
  simulate();
}

void CpuParticles::advance(double seconds) {
  if (!started_) restart();
  if (seconds > 0.0 && emitting) time_ += seconds;
  simulate();
}

int CpuParticles::alive_count() const {
  return int(std::count_if(particles_.begin(), particles_.end(), [](const Particle& p) { return p.alive; }));
}

void CpuParticles::_enter_tree() {
  MultiMeshInstance::_enter_tree();
  if (!started_) restart();
}

void CpuParticles::_process(double delta) { advance(delta); }

Aabb CpuParticles::geometry_aabb() const {
  if (visibility_aabb.size != Vec3(0.0f)) return visibility_aabb;
  return MultiMeshInstance::geometry_aabb();
}

CpuParticles::Particle CpuParticles::born(int index, std::int64_t birth) const {
  // Index and birth number alone select the random sequence, so a particle gets the same draws at
  // every step of its life, whatever the frame rate.
  Rng rng(seed ^ (std::uint64_t(index) * 0x9E3779B97F4A7C15ULL), std::uint64_t(birth) * 2u + 1u);
  Particle p;
  p.alive = true;
  // One draw at a time: the order of a call's arguments is the compiler's
  // to choose, and GCC and clang choose differently. z, y, then x, the order
  // the reference pictures were drawn in.
  const float z = float(rng.randf_range(-1.0, 1.0)) * emission_box_extents.z;
  const float y = float(rng.randf_range(-1.0, 1.0)) * emission_box_extents.y;
  const float x = float(rng.randf_range(-1.0, 1.0)) * emission_box_extents.x;
  p.position = Vec3(x, y, z);
  // A direction within the spread cone: a tilt up to `spread` about a random
  // axis across the direction.
  const Vec3 dir = length(direction) > 0.0f ? normalized(direction) : Vec3(1.0f, 0.0f, 0.0f);
  // The cross product with a nearly parallel vector is close to zero and cannot be normalized, so
  // a steep direction takes the x axis instead.
  const Vec3 helper = std::abs(dir.y) < 0.99f ? Vec3(0.0f, 1.0f, 0.0f) : Vec3(1.0f, 0.0f, 0.0f);
  const Vec3 across = normalized(glm::cross(dir, helper));
  const float turn = float(rng.randf_range(0.0, 2.0 * double(kPiF)));
  const float tilt = float(rng.randf()) * std::clamp(spread, 0.0f, 180.0f) * kPiF / 180.0f;
  const Vec3 axis = Basis::from_axis_angle(dir, turn).xform(across);
  const Vec3 heading = Basis::from_axis_angle(axis, tilt).xform(dir);
  const float speed = float(rng.randf_range(double(initial_velocity_min), double(initial_velocity_max)));
  p.velocity = heading * speed;
  return p;
}

void CpuParticles::simulate() {
  particles_.assign(std::size_t(amount_), Particle());
  const double life = double(lifetime_);
  for (int i = 0; i < amount_; ++i) {
    const double first = life * double(i) / double(amount_);
    // During the first lifetime later slots are still waiting for their first birth and stay dead.
    if (time_ < first) continue;
    const double since = time_ - first;
    // With 8 particles, a lifetime of 1 and time 2.3, particle 2 is first born at 0.25, so since
    // is 2.05, birth is 2 and age is 0.05.
    const auto birth = std::int64_t(std::floor(since / life));
    Particle p = born(i, birth);
    p.age = float(since - double(birth) * life);
    // Position comes before velocity because the formula needs the velocity at birth.
    p.position += p.velocity * p.age + gravity * (0.5f * p.age * p.age);
    p.velocity += gravity * p.age;
    particles_[std::size_t(i)] = p;
  }
  fill_instances();
}

void CpuParticles::fill_instances() {
  MultiMesh& mm = *multimesh();
  if (mm.instance_count() != amount_) mm.set_instance_count(amount_);
  // The living first, so that the visible count leaves out the others.
  int n = 0;
  for (const Particle& p : particles_)
    if (p.alive) mm.set_instance_transform(n++, Transform3D::from_origin(p.position));
  mm.set_visible_instance_count(n);
}

}  // namespace orv
