#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"

namespace orv {

// Particles simulated on the processor and drawn as instances of one mesh
// (the draw pass, with the node's material override). Particle i is born
// at i / amount of each lifetime and again every lifetime after, so a
// system that has run one lifetime shows its full stream. A particle starts
// at a random point of the emission box, moves along `direction` within
// `spread` at a speed between the two velocities and falls with `gravity`,
// all in the node's own space. Each birth draws its randomness from the
// seed, the particle and the birth, so a run is the same every time and
// `preprocess` seconds are simulated before the first frame in no time.
class CpuParticles : public MultiMeshInstance {
 public:
  struct Particle {
    bool alive = false;
    float age = 0.0f;  // seconds since its birth
    Vec3 position{0.0f};
    Vec3 velocity{0.0f};
  };

  explicit CpuParticles(std::string name = "CpuParticles");

  int amount() const { return amount_; }
  // At least 1; InvalidParameter otherwise. Restarts the system.
  Error set_amount(int amount);
  float lifetime() const { return lifetime_; }
  // Seconds, above 0; InvalidParameter otherwise. Restarts the system.
  Error set_lifetime(float seconds);

  bool emitting = true;
  // Seconds run before the first frame (and after each restart).
  float preprocess = 0.0f;
  Vec3 emission_box_extents{1.0f};  // half extents, metres
  Vec3 direction{1.0f, 0.0f, 0.0f};
  float spread = 45.0f;  // degrees from the direction
  float initial_velocity_min = 0.0f;
  float initial_velocity_max = 0.0f;
  Vec3 gravity{0.0f, -9.8f, 0.0f};
  std::uint64_t seed = 0;
  // Culling bounds in the node's space; empty: the particles' own.
  Aabb visibility_aabb;

  const std::shared_ptr<Mesh>& draw_pass_mesh() const { return mesh_; }
  void set_draw_pass_mesh(std::shared_ptr<Mesh> mesh);

  // Seconds the system has run, the preprocess included.
  double time() const { return time_; }
  // Runs the system on by `seconds` (the tree does each frame while it processes).
  void advance(double seconds);
  // Starts again from no particles, then runs `preprocess`.
  void restart();
  const std::vector<Particle>& particles() const { return particles_; }
  int alive_count() const;

 protected:
  void _enter_tree() override;
  void _process(double delta) override;
  Aabb geometry_aabb() const override;

 private:
  void simulate();
  Particle born(int index, std::int64_t birth) const;
  void fill_instances();

  int amount_ = 8;
  float lifetime_ = 1.0f;
  double time_ = 0.0;
  bool started_ = false;
  std::shared_ptr<Mesh> mesh_;
  std::vector<Particle> particles_;
};

}  // namespace orv
