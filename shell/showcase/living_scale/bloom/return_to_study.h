#pragma once

// The advert ending's coda, flight frames 808 to 895: the wearer's own
// hands fade in, a passage of field lines and travelling quanta runs
// between the atom and the bloom while a 6 m room textured with the moonlit
// glasshouse dissolves in around the viewer, and a small hydrangea flies
// out of the atom to hover above the wearer's open palm. Staged once per
// flight frame by its host, in the world node's own (metre) frame.
#include <memory>
#include <optional>

#include "engine/math/basis.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"

namespace orv {
class MeshInstance;
class ShaderMaterial;
class XRHandTracker;
}  // namespace orv

namespace orv::shell {

class MatrixHands;
class QuantumPassage;

class ReturnToStudy : public Node3D {
 public:
  static constexpr double HANDS_FRAME = 808;
  static constexpr double FIRST_FRAME = 831;
  static constexpr double HALF_PASS = 8;
  static constexpr double TITLE_FRAME = 895;
  static constexpr double DISSOLVE = TITLE_FRAME - HALF_PASS;
  static constexpr double LOSS_HOLD = 0.145;
  static constexpr const char* GLASSHOUSE_IMAGE = "showcase/living_scale/bloom/glasshouse.webp";
  static constexpr const char* GLASSHOUSE_SHADER = "showcase/living_scale/bloom/glasshouse";
  static constexpr const char* FLORETS_SHADER = "showcase/living_scale/bloom/florets";
  static constexpr const char* PALM_SHADER = "showcase/living_scale/bloom/palm";
  // The bloom's resting point without a palm, in the coda's frame.
  static inline const Vec3 FALLBACK{0.0f, 0.014f, -0.515f};
  // Palm acceptance (metres times the XR world scale).
  static constexpr float PALM_TIP_DISTANCE = 0.068f;
  static constexpr float PALM_INDEX_GAP = 0.045f;

  ReturnToStudy() : Node3D("ReturnToStudy") {}
  ~ReturnToStudy() override;

  // Room, bloom, passage and hands rig; the node hidden. Once, in a tree.
  void build();
  // One flight frame; true while FIRST_FRAME <= frame < TITLE_FRAME.
  // `view` the flight's view basis, `head_offset` the head in the world
  // node's frame, `origin` the XR tracking origin or null, `atom` the
  // world position of the world's atomic root.
  bool stage(double frame, const Basis& view, const Vec3& head_offset, Node3D* origin, const Vec3& atom);
  // 0 up to frame 823, 0.5 at 831, 1 from 839 to 879, 0.5 at 887, 0 from 895.
  static double passage_phase(double frame);
  void warm_hand();
  void clear();

  MeshInstance* room() const { return room_; }
  MeshInstance* bloom() const { return bloom_; }
  QuantumPassage* passage() const { return passage_; }
  MatrixHands* hands() const { return hands_; }
  const std::shared_ptr<ShaderMaterial>& room_material() const { return room_mat_; }
  const std::shared_ptr<ShaderMaterial>& bloom_material() const { return bloom_mat_; }
  int followed_side() const { return followed_; }
  double missing_time() const { return missing_; }
  double last_frame() const { return last_frame_; }
  std::optional<Vec3> centre() const { return centre_; }
  float presence() const { return presence_; }

  // The palm target of one side, or none (see the acceptance rules);
  // `tracking` the tracking basis into the world, `eye` a world point.
  std::optional<Vec3> _palm(int side, const Basis& tracking, const Vec3& eye, float scale) const;

 private:
  std::optional<Vec3> follow_palm(Node3D* origin, const Vec3& eye, double dt);

  MeshInstance* room_ = nullptr;
  MeshInstance* bloom_ = nullptr;
  QuantumPassage* passage_ = nullptr;
  MatrixHands* hands_ = nullptr;
  std::shared_ptr<ShaderMaterial> room_mat_, bloom_mat_;
  int followed_ = -1;
  double missing_ = 0.0;
  double last_frame_ = -1.0;
  std::optional<Vec3> centre_;
  float presence_ = 0.0f;
};

}  // namespace orv::shell
