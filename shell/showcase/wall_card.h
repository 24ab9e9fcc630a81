#pragma once

#include <memory>
#include <string>

#include "engine/core/object.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"

namespace orv {
class Area;
class CollisionShape;
class MeshInstance;
class Node3D;
class ShaderMaterial;
class TextLabel;
class Texture;
}  // namespace orv

namespace orv::shell {

// How a card of the apps wall is drawn by the wall tile shader.
enum class CardStyle { Tile = 0, MoveBar = 1, Pill = 2, MoveGrip = 3, SitesPill = 4 };

// One card of the apps wall: a tile, or a control pill below the TV or
// below a pulled tile. Its node is a child of the wall (or of the pulled
// tile, for that tile's pills); the hit area under it carries the target id
// "shell:orvane-wall/" + key and holds the drawn card and its captions.
// The wall owns the card; the card's nodes live with the wall's.
class WallCard {
 public:
  struct Look {
    std::string key;
    std::string caption;
    Vec2 size{0.3f, 0.42f};
    float radius = 0.016f;
    CardStyle style = CardStyle::Tile;
    bool phone = false;
  };
  // Builds the card's nodes under `parent`.
  WallCard(Node3D& parent, const Look& look, const std::string& shader_path, bool ad);

  const std::string& key() const { return key_; }
  std::string target_id() const;
  bool is_tile() const { return style_ == CardStyle::Tile; }
  bool phone() const { return phone_; }
  Node3D* node() const { return root_.get(); }
  Area* area() const { return area_; }
  TextLabel* label() const { return label_; }
  TextLabel* rim() const { return rim_; }
  ShaderMaterial* material() const { return material_.get(); }
  Vec2 size() const { return size_; }

  // The settled place, the pose it settles at and the pose it blooms from.
  Vec3 slot{0.0f};
  Transform3D slot_pose;
  Transform3D launch_pose;
  bool opens_sites = false;

  // The hit area lies on the session UI layer while active, on none otherwise.
  void set_active(bool on);
  bool active() const { return active_; }
  void set_opacity(float v);
  float opacity() const { return opacity_; }
  // How far the card is raised above the others (0..1).
  void set_elevated(float v);
  float inspection() const { return inspection_; }
  void set_texture(std::shared_ptr<Texture> picture, Vec2 pixels);
  bool textured() const { return textured_; }
  // The debounced hover: a new target must last HOVER_ON to gain it, a lost
  // one HOVER_OFF to drop it; the eased amount moves over 0.125 s. True
  // when the hover reached 1 in this step.
  bool update_hover(bool targeted, double delta);
  float hover() const { return hover_; }
  bool focused() const { return focused_; }
  // The pull folds the lift into the card's pose and forgets the target.
  void clear_hover_state();
  // The lift comes back with the next hover once the wall is idle again.
  void unfold_lift() { lift_folded_ = false; }
  void set_hover(float v);
  // How far the hit area stands in front of the card's node.
  float lift() const;

  // The card's pose in its parent's frame (scale included).
  Transform3D pose() const;
  void set_pose(const Transform3D& t);

 private:
  void refresh_captions();
  void apply_hover();

  std::string key_;
  std::string title_;
  CardStyle style_;
  bool phone_ = false;
  bool ad_ = false;
  Vec2 size_;
  Ref<Node3D> root_;
  Area* area_ = nullptr;
  CollisionShape* collider_ = nullptr;
  MeshInstance* quad_ = nullptr;
  TextLabel* label_ = nullptr;
  TextLabel* rim_ = nullptr;
  std::shared_ptr<ShaderMaterial> material_;
  float caption_height_ = 0.034f;
  bool active_ = false;
  float opacity_ = 0.0f;
  float inspection_ = 0.0f;
  bool textured_ = false;
  float hover_ = 0.0f;
  bool focused_ = false;
  double hover_wait_ = 0.0;
  bool lift_folded_ = false;
};

}  // namespace orv::shell
