#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/scene/node3d.h"

namespace orv {
class Material;
class Mesh;
class MeshInstance;
class ShaderMaterial;
class Shader;
}  // namespace orv

namespace orv::shell {

// Overlay materials shared by the hands' visuals: for each rimmed mesh, the
// overlay it had before any rim and the rim material laid over it. The
// per-hand opacities live in the mesh's "pointer_rim" metadata.
struct RimOverlays {
  struct Entry {
    std::shared_ptr<Material> previous;
    std::shared_ptr<ShaderMaterial> material;
  };
  std::map<ObjectId, Entry> meshes;
  std::shared_ptr<Shader> shader;
};

// One hand's pointer overlay: a tapering ray stub, a ring reticle of
// constant apparent size that shrinks while pressed and stays pinned to the
// press contact, and in gaze mode a rim over the thing the eyes would grab.
// Drawn in world space, so the node itself sits at the origin.
class PointerVisual : public Node3D {
 public:
  enum class State { HIDDEN, AIM, HOVER, PRESS };

  static inline const Color INK = Color::from_hex("f4f7ff").value_or(Color(1, 1, 1, 1));
  static constexpr const char* RING = "shaders/pointer_ring";
  static constexpr const char* RIM = "shaders/pointer_rim";
  static constexpr const char* OVERLAY = "pointer_rim";
  static constexpr double RIM_EPSILON = 0.0001;
  static constexpr float STUB_LENGTH = 0.2f;
  static constexpr float STUB_NEAR_WIDTH = 0.001f;
  static constexpr float STUB_FAR_WIDTH = 0.0004f;
  static constexpr double RETICLE_DEGREES = 0.35;
  static constexpr float RETICLE_MIN = 0.004f;
  static constexpr float RETICLE_MAX = 0.02f;

  struct Contact {
    Vec3 position{0.0f};
    Vec3 normal{0.0f};
    bool present = false;
  };

  PointerVisual(std::string name, std::shared_ptr<RimOverlays> rims);
  ~PointerVisual() override;

  // Draws one frame of `delta` seconds.
  void update(State state, const Vec3& origin, const Vec3& forward, const std::optional<Vec3>& hit,
              const Vec3& hit_normal, const Contact& contact, const Vec3& eye, double delta);
  void rim_only(Node* thing, bool pressed);
  void reset();

  // The reticle's diameter for a point that far from the eye.
  static float reticle_diameter(float distance);

  // ---- Read back --------------------------------------------------------------
  State state() const { return state_; }
  double engage() const { return engage_; }
  double release() const { return release_; }
  MeshInstance* ribbon() const { return ribbon_; }
  MeshInstance* ring() const { return ring_; }
  MeshInstance* old_ring() const { return old_ring_; }
  const std::shared_ptr<ShaderMaterial>& ring_material() const { return ring_material_; }
  const std::shared_ptr<ShaderMaterial>& old_ring_material() const { return old_ring_material_; }
  ObjectId rim_target() const { return rim_target_; }
  const std::vector<Ref<MeshInstance>>& rim_meshes() const { return rim_meshes_; }

 protected:
  void _enter_tree() override;
  void _exit_tree() override;

 private:
  void _stub(const Vec3& origin, const Vec3& forward, const std::optional<Vec3>& point, const Vec3& eye, double fade);
  void _reticle(MeshInstance* ring, ShaderMaterial& material, const Vec3& point, const Vec3& normal, const Vec3& eye,
                double engage, double fade);
  void _rim(Node* thing, double opacity);
  void _clear_rims();
  void _set_rim(MeshInstance* mesh, double opacity);
  void _hide_parts();
  void _watch(Node* node);

  std::shared_ptr<RimOverlays> rims_;
  MeshInstance* ribbon_ = nullptr;
  std::shared_ptr<Mesh> ribbon_mesh_;
  MeshInstance* ring_ = nullptr;
  MeshInstance* old_ring_ = nullptr;
  std::shared_ptr<ShaderMaterial> ring_material_;
  std::shared_ptr<ShaderMaterial> old_ring_material_;

  State state_ = State::HIDDEN;
  double engage_ = 0.0;
  double release_ = 0.0;
  struct Held {
    Vec3 position{0.0f};
    Vec3 normal{0.0f};
    bool present = false;
  } held_;

  ObjectId rim_target_ = 0;
  std::vector<Ref<Node>> rim_nodes_;
  std::vector<Ref<MeshInstance>> rim_meshes_;
  std::vector<Connection> rim_watches_;
  bool rim_dirty_ = false;
  double rim_opacity_ = 0.0;
};

}  // namespace orv::shell
