#pragma once

// The nucleoplasm about the transcription interlude: chromatin fibres with
// nucleosomes and histone tails, transcripts streaming from four sites, a
// crowd of factors, a forward-scatter haze and a pool of solutes, laid out
// once from one seeded generator in the interlude's Å frame.
#include <memory>
#include <vector>

#include "engine/math/rng.h"
#include "engine/math/transform.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/living_scale_world.h"

namespace orv::shell {

class ActiveChromatin : public Node3D {
 public:
  static constexpr std::uint64_t SEED = 3971019;
  static constexpr const char* CHROMATIN_SHADER = "showcase/living_scale/transcription/chromatin";
  static constexpr const char* PROTEINS_SHADER = "showcase/living_scale/transcription/proteins";
  static constexpr const char* SCATTER_SHADER = "showcase/living_scale/transcription/scatter";
  static constexpr const char* SOLUTES_SHADER = "showcase/living_scale/transcription/solutes";

  ActiveChromatin() : Node3D("ActiveChromatin") {}

  void build(LivingScaleWorld& world);
  void sample(double t, double light, double distance);

  // Nothing rises above z = 230: heights above 128 are eased under it.
  static double rim(double z);
  static Vec3 rim(const Vec3& p) { return Vec3(p.x, p.y, static_cast<float>(rim(p.z))); }
  static int linker_segments(double length);

  // Layout, in draw order (public for the tests).
  Vec3 direction();
  double uniform(double lo = 0.0, double hi = 1.0) { return lo + (hi - lo) * rng.randf(); }
  Transform3D pose(const Vec3& p, double r);
  void tube(const std::vector<Vec3>& points, double r, std::uint32_t colour, double roughness = 0.22);
  void linker(const Vec3& a, const Vec3& b, bool spools, int dye);
  void chain(const Vec3& start, const Vec3& end, const Vec3& bow, int links, int dye);
  void plume(const Vec3& a, const Vec3& b, const Vec3& up, int links);
  void crowd();

  Rng rng{SEED};
  LivingScaleWorld::Geometry fibres;
  std::vector<Transform3D> nucleosomes, crowd_poses, cuffs;
  std::vector<std::shared_ptr<ShaderMaterial>> materials;
  std::shared_ptr<ShaderMaterial> scatter_material;
  MultiMeshInstance* _scatter = nullptr;
};

}  // namespace orv::shell
