#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/splat/bake.h"

namespace orv {
class MultiMeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class GardenEdges;

// The photo toss: holds one installed splat bake and plays the peel, hold,
// throw and bloom of the photo into the garden, drawing every splat (the
// peeling photo included) as one instanced mesh of quads with one shader
// whose inputs it sets at each step. The draw order comes from the bake's
// precomputed layer for the view cell nearest the head, so nothing is sorted
// at run time. World coordinates are metres; the scene frame has its origin
// at the capture eye over the floor, -z along the throw, +y up.
class Toss : public Node3D {
 public:
  enum class Stage { Idle, Peel, Held, Bloom, Open };

  static constexpr float PEEL_S = 0.9f;
  static constexpr float BLOOM_S = 1.5f;
  static constexpr float REACH_M = 0.45f;
  static constexpr float THROW_MPS = 0.4f;
  static constexpr float WHIP_PEEL_MIN = 0.55f;
  static constexpr float WHIP_MPS = 0.65f;
  static constexpr float RESET_HOLD_S = 1.0f;
  static constexpr float CELL_HYSTERESIS_M = 0.08f;
  static constexpr float HAND_FOLLOW_S = 0.18f;
  static constexpr float PHOTO_W = 0.062f;
  static constexpr const char* SHADER = "showcase/splat/toss";

  explicit Toss(std::string name = "Toss") : Node3D(std::move(name)) {}

  // The reader, for the stage's worker thread (see bake.h).
  [[nodiscard]] static BakeResult<Bake> read_bake(const std::string& dir, const std::function<bool()>& cancelled,
                                                  const BakeLimits& limits = {}) {
    return shell::read_bake(dir, cancelled, limits);
  }

  // Builds the GPU-side resources of a loaded bake (main thread). False, with
  // nothing changed, only when the order layers make no texture array or
  // hold more layers than `max_layers` (0: no limit).
  [[nodiscard]] bool install_bake(const Bake& bake, int max_layers = 0);
  // One step. `hand`: the pinch point (world); `velocity`: the hand's (m/s);
  // `head`: the head's world pose; `delta`: seconds; `tracked`: false when
  // the hand is not to be trusted (the pinch then counts as open).
  void step(const Vec3& hand, bool pinching, const Vec3& velocity, const Transform3D& head, float delta,
            bool tracked = true);
  // A scripted peel and throw in front of the head.
  void demo_toss(const Transform3D& head);
  // Back to Idle with the garden hidden.
  void reset();

  Stage stage() const { return stage_; }
  // Where the photo rests, +z toward the wearer; a zero origin is no phone.
  Transform3D phone;
  // The floor under the wearer, world height in metres.
  float floor_y = 0.0f;
  const std::string& peel_edge() const { return peel_edge_; }
  Vec2 photo_size() const { return photo_size_; }
  float peel() const { return peel_; }
  float bloom() const { return bloom_; }
  const Transform3D& scene_xf() const { return scene_xf_; }
  std::array<int, 3> order_cell() const { return order_cell_; }
  const std::shared_ptr<ShaderMaterial>& material() const { return material_; }
  MultiMeshInstance* grains() const { return grains_; }
  GardenEdges* edges() const { return edges_; }

  // The index on one axis of the centre nearest `value`, keeping `previous`
  // (when >= 0) unless another centre is more than 0.08 m nearer.
  static int nearest_cell(const std::vector<double>& grid, float value, int previous);

  Signal<> photo_left;
  Signal<> photo_returned;

 private:
  void follow_hand(const Vec3& hand, float delta);
  void step_stage(const Vec3& hand, bool pinching, bool pressed, bool released, const Vec3& velocity,
                  const Transform3D& head, float delta, bool tracked);
  void set_grip(const Vec3& hand, const Transform3D& head);
  void set_peel_edge(const Vec3& local);
  void set_pose_inputs(const Vec3& hand);
  void release(const Vec3& velocity, const Transform3D& head);
  void set_order(const Vec3& local);
  void cue(const char* name);
  void set(const char* name, const auto& value);

  Stage stage_ = Stage::Idle;
  std::string peel_edge_ = "right";
  Vec2 photo_size_{PHOTO_W, 0.041f};
  float peel_ = 0.0f;
  float bloom_ = 0.0f;
  float reset_hold_ = 0.0f;
  bool was_pinching_ = false;
  float cam_height_ = 1.5f;
  float clock_ = 0.0f;
  Vec3 hand_slow_{0.0f};
  Transform3D scene_xf_;
  std::vector<double> grid_x_, grid_y_, grid_z_;
  std::array<int, 3> order_cell_{-1, -1, -1};
  std::shared_ptr<ShaderMaterial> material_;
  MultiMeshInstance* grains_ = nullptr;
  GardenEdges* edges_ = nullptr;
};

const char* toss_stage_name(Toss::Stage stage);

}  // namespace orv::shell
