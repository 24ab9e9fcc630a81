#pragma once

// The replication fork on the atomic act's DNA: a six-fold unwinding ring
// and separation wedge at the split, and a polymerase (clamp, two rollers,
// fingers) on each daughter arm at the seal. Every protein is a shell of
// pseudo-atom sites laid out once from a seeded generator and drawn as
// protein sphere impostors; the parts pump rigidly at 0.92 Hz.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/rng.h"
#include "engine/math/transform.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/machines/dna_wrap.h"

namespace orv::shell {

class Fork : public Node3D {
 public:
  static constexpr std::uint64_t SEED = 2032;
  static constexpr double PUMP_HZ = 0.92;
  static constexpr int BATCHES = 10;
  static constexpr int SITES = 35190;

  explicit Fork(std::string name = "ReplicationFork") : Node3D(std::move(name)) {}

  // Lays everything out and ends with animate(0); the node must already
  // hang where it will be drawn, since that reads its global transform.
  // `seed` only changes the sites' scatter, never their counts.
  void build(std::shared_ptr<ShaderMaterial> material, double angstrom, std::uint64_t seed = SEED);
  // The same in stages, in order, for a host that spreads it over frames:
  // the helicase ring and wedge, then each side's clamp and polymerases.
  std::vector<std::function<void()>> build_stages(std::shared_ptr<ShaderMaterial> material, double angstrom,
                                                  std::uint64_t seed = SEED);
  static constexpr int BUILD_STAGES = 3;
  void present(double frame);
  void animate(double t);

  // x = d, y = z-axis × d normalised, z = x × y.
  static Basis _axes(const Vec3& direction);

  const std::shared_ptr<ShaderMaterial>& material() const { return material_; }
  MultiMeshInstance* ring() const { return ring_; }
  MultiMeshInstance* wedge() const { return wedge_; }
  // Polymerase i's clamp, roller −1, roller +1, fingers at 4i .. 4i + 3.
  const std::array<MultiMeshInstance*, 8>& motors() const { return motors_; }
  // In Ångström in the node's frame: linker arm first, then daughter arm.
  const std::array<Transform3D, 2>& poses() const { return poses_; }
  double release() const { return release_; }

 private:
  // The stages' pieces: the ring and wedge (placing the fork on the linker),
  // and side `i`'s clamp, rollers and fingers.
  void _build_head(const std::vector<Wrap::Frame>& linker, double angstrom);
  void _build_side(int i, const std::vector<Wrap::Frame>& linker, const std::vector<Wrap::Frame>& daughter);
  struct Site {
    Vec3 position;
    float radius;
    Color color;
  };
  void domain(const Basis& q, const Vec3& centre, const Vec3& radii, std::uint32_t tint);
  // A shell in the tint last set (sRGB, possibly darkened).
  void shell(const Basis& q, const Vec3& centre, const Vec3& radii);
  MultiMeshInstance* batch(const std::string& label);

  Rng rng_;
  std::shared_ptr<ShaderMaterial> material_;
  std::vector<Site> sites_;
  Color domain_tint_;
  MultiMeshInstance* ring_ = nullptr;
  MultiMeshInstance* wedge_ = nullptr;
  std::array<MultiMeshInstance*, 8> motors_{};
  std::array<Transform3D, 2> poses_{};
  double release_ = 0.0;
};

}  // namespace orv::shell
