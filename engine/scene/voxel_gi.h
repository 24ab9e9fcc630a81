#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/scene/visual_instance.h"

namespace orv {

class Material;
class MeshInstance;

enum class VoxelGISubdiv { S64, S128, S256, S512 };

// The plain settings of a GI volume, apart so that a copy takes them all.
struct VoxelGISettings {
  Vec3 size{20.0f, 20.0f, 20.0f};  // metres, the box around the node
  VoxelGISubdiv subdiv = VoxelGISubdiv::S128;  // voxels along the box's longest side
  float energy = 1.0f;
  float propagation = 0.5f;  // how much of the light bounces on
  float bias = 1.5f;
  float normal_bias = 0.0f;
  bool interior = false;  // takes no light from the sky
  bool use_two_bounces = true;
};

// A box of indirect light baked into voxels from the static geometry inside
// it. A bake is asked for by request; a backend that bakes reports which
// request it finished, and until then the volume has no baked data (and
// gives no light). The GL backend bakes nothing, so it keeps the settings.
class VoxelGI : public VisualInstance, public VoxelGISettings {
 public:
  using Subdiv = VoxelGISubdiv;

  explicit VoxelGI(std::string name = "VoxelGI") : VisualInstance(std::move(name)) {}

  static int subdiv_voxels(Subdiv s) { return 64 << int(s); }

  // A material a mesh wears in the bake only, in place of its own (a plain
  // stand-in for a finish the bake cannot read).
  struct BakeProxy {
    Ref<MeshInstance> mesh;
    std::shared_ptr<Material> material;
  };

  // Each call asks for one more bake, with the proxies that bake is to see;
  // they stay with the request, so a backend that bakes frames later bakes
  // them in, whatever the meshes wear by then. A backend compares against
  // the last request it served.
  void request_bake(std::vector<BakeProxy> proxies = {}) {
    ++bake_requests_;
    proxies_ = std::move(proxies);
  }
  std::uint64_t bake_requests() const { return bake_requests_; }
  // The latest request's proxies, until a bake serves it.
  const std::vector<BakeProxy>& bake_proxies() const { return proxies_; }
  // What `mesh` wears in the pending bake: its proxy, else null (its own).
  std::shared_ptr<Material> bake_material(const MeshInstance* mesh) const {
    for (const BakeProxy& p : proxies_)
      if (mesh != nullptr && p.mesh.get() == mesh) return p.material;
    return nullptr;
  }
  // Called by a backend when it finished baking the given request.
  void report_baked(std::uint64_t request) {
    if (request > baked_request_ && request <= bake_requests_) baked_request_ = request;
    if (baked_request_ == bake_requests_) proxies_.clear();
  }
  bool has_baked_data() const { return baked_request_ != 0; }
  // Asked for again since the last bake finished.
  bool bake_pending() const { return bake_requests_ > baked_request_; }

  Aabb local_aabb() const override { return Aabb::from_center(Vec3(0.0f), size * 0.5f); }

 protected:
  // The copy has no baked data: it bakes when asked, like a new volume.
  std::unique_ptr<Node> _copy(DuplicateContext& copies) const override {
    auto copy = std::make_unique<VoxelGI>(name());
    copy_into(*copy, copies);
    return copy;
  }
  void copy_into(VoxelGI& copy, DuplicateContext& copies) const {
    VisualInstance::copy_into(copy, copies);
    static_cast<VoxelGISettings&>(copy) = *this;
  }

 private:
  std::uint64_t bake_requests_ = 0;
  std::uint64_t baked_request_ = 0;
  std::vector<BakeProxy> proxies_;
};

}  // namespace orv
