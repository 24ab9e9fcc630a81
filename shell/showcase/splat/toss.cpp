/*
 * Turns a hand's pinch, position and speed into the peel, throw and unfolding of a photo, and
 * passes the state to one shader. install_bake makes the material, the instanced quads and the
 * view grid. step then turns the pinch into press and release edges, smooths the hand, moves the
 * stage on and writes the shader inputs, in that order. A throw goes through release, which fixes
 * the scene frame; from then on the head's place in that frame picks the draw order. reset leads
 * back to Idle from any stage.
 */
#include "shell/showcase/splat/toss.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/core/foley.h"
#include "shell/core/scene_view.h"
#include "shell/showcase/splat/garden_edges.h"

namespace orv::shell {

namespace {

constexpr Vec3 kUp(0.0f, 1.0f, 0.0f);
constexpr Vec3 kWorldAhead(0.0f, 0.0f, -1.0f);
// The garden is drawn wherever the shader puts it: a box no view leaves.
constexpr float kNeverCulled = 1000.0f;

// Two separate triangles without an index list, from -1 to 1 on x and y. v runs downwards: it is 0
// along the top edge, y = 1.
std::shared_ptr<Mesh> unit_quad() {
  SurfaceArrays a;
  a.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  a.uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
  auto mesh = std::make_shared<Mesh>();
  (void)mesh->add_surface(PrimitiveType::Triangles, std::move(a));
  return mesh;
}

// Looking almost straight up or down leaves a flat part shorter than 0.01, too short to give a
// steady direction, so world -z stands in.
Vec3 horizontal_ahead(const Transform3D& head) {
  Vec3 ahead = -head.basis[2];
  ahead.y = 0.0f;
  return dot(ahead, ahead) > 0.0001f ? normalized(ahead) : kWorldAhead;
}

}  // namespace

const char* toss_stage_name(Toss::Stage stage) {
  switch (stage) {
    case Toss::Stage::Idle: return "IDLE";
    case Toss::Stage::Peel: return "PEEL";
    case Toss::Stage::Held: return "HELD";
    case Toss::Stage::Bloom: return "BLOOM";
    case Toss::Stage::Open: return "OPEN";
  }
  return "?";
}

void Toss::set(const char* name, const auto& value) {
  // Without its shader (reported on install) the material takes no values.
  if (material_ && material_->shader()) (void)material_->set_parameter(name, ShaderValue(value));
}

bool Toss::install_bake(const Bake& bake, int max_layers) {
  if (max_layers > 0 && int(bake.orders.size()) > max_layers) return false;
  std::shared_ptr<Texture2DArray> orders;
  if (Texture2DArray::create(bake.orders, orders) != Error::Ok || !orders) return false;

  std::shared_ptr<Shader> shader;
  if (tree() && (Shader::load(tree()->paths().package_dir(), SHADER, shader) != Error::Ok || !shader)) {
    log::warn("splat: the shader %s is missing", SHADER);
  }
  material_ = std::make_shared<ShaderMaterial>(shader);
  const BakeShape& s = bake.shape;
  set("draw_order", std::shared_ptr<Texture>(orders));
  for (std::size_t t = 0; t < TABLES.size(); ++t) {
    set(("t_" + std::string(TABLES[t])).c_str(), std::shared_ptr<Texture>(Texture2D::from_image(bake.tables[t])));
  }
  set("tex_w", std::int32_t(s.tex_w));
  set("photo_px", float(s.photo_px));
  // The height follows from the width: an aspect of 1.5 gives 0.062 / 1.5, about 0.041 m.
  photo_size_ = Vec2(PHOTO_W, float(PHOTO_W / s.aspect));
  set("photo_size", photo_size_);
  scene_xf_ = Transform3D();
  set("scene_xf", scene_xf_);
  set("phone_xf", phone);
  cam_height_ = float(s.cam_height);
  set("ground_y", -cam_height_);
  grid_x_ = s.grid_x;
  grid_y_ = s.grid_y;
  grid_z_ = s.grid_z;

  auto multimesh = std::make_shared<MultiMesh>();
  multimesh->set_mesh(unit_quad());
  (void)multimesh->set_instance_count(s.count);
  (void)multimesh->set_buffer(bake.instances);
  multimesh->set_custom_aabb(Aabb(Vec3(-kNeverCulled), Vec3(2.0f * kNeverCulled)));

  // The edges were made as a child of the grains being freed here, so their raw pointer must be
  // dropped along with them.
  if (grains_) grains_->free_now();
  edges_ = nullptr;
  grains_ = make_child<MultiMeshInstance>(multimesh, "Grains");
  grains_->set_material_override(material_);
  grains_->set_cast_shadow(ShadowCasting::Off);
  grains_->hide();
  if (!bake.photo.is_empty()) {
    edges_ = grains_->make_child<GardenEdges>();
    if (!edges_->setup(bake.photo, -cam_height_)) {
      edges_->free_now();
      edges_ = nullptr;
    }
  }
  // Forgetting the old cell turns the hysteresis off and makes set_order see a change, so the new
  // material gets its order_cell even when the index equals the old one.
  order_cell_ = {-1, -1, -1};
  set_order(Vec3(0.0f));
  return true;
}

void Toss::step(const Vec3& hand, bool pinching_in, const Vec3& velocity, const Transform3D& head, float delta,
                bool tracked) {
  bool pinching = pinching_in;
  // Losing the hand counts as opening the pinch. Held goes back to Peel first, since its branch
  // would otherwise take this for a throw; the whip throw in Peel asks for tracking itself.
  if (!tracked) {
    pinching = false;
    if (stage_ == Stage::Held) stage_ = Stage::Peel;
  }
  const bool pressed = pinching && !was_pinching_;
  const bool released = !pinching && was_pinching_;
  was_pinching_ = pinching;

  // A press in Idle already sets the grip, so the step that starts the peel has one. After the
  // throw the clock and the grip stand still.
  if ((stage_ == Stage::Idle && pressed) || stage_ == Stage::Peel || stage_ == Stage::Held) {
    clock_ += delta;
    set_grip(hand, head);
  }
  // This runs before the stage can change, so on the step of the press the slow hand still snaps
  // to the real one and the peel starts without lag.
  follow_hand(hand, delta);
  step_stage(hand, pinching, pressed, released, velocity, head, delta, tracked);
  // Once thrown, the shader keeps the hand and phone poses of the release. As the stage is Bloom
  // by then, step_stage writes them itself just before calling release.
  if (stage_ == Stage::Idle || stage_ == Stage::Peel || stage_ == Stage::Held) set_pose_inputs(hand);
  set("hand_slow", hand_slow_);
  set("clock", clock_);
  set("peel", peel_);
  set("bloom", bloom_);
  set("settled", stage_ == Stage::Open);
  if (stage_ == Stage::Bloom || stage_ == Stage::Open) set_order(scene_xf_.affine_inverse().xform(head.origin));
  if (grains_) grains_->set_visible(stage_ != Stage::Idle);
}

// The smoothing does not depend on the frame rate: 0.18 s closes about 63% of the gap, a step of
// 1/72 s about 7%.
void Toss::follow_hand(const Vec3& hand, float delta) {
  switch (stage_) {
    case Stage::Idle: hand_slow_ = hand; break;
    case Stage::Peel:
    case Stage::Held: hand_slow_ += (hand - hand_slow_) * (1.0f - std::exp(-delta / HAND_FOLLOW_S)); break;
    case Stage::Bloom:
    case Stage::Open: break;
  }
}

void Toss::step_stage(const Vec3& hand, bool pinching, bool pressed, bool released, const Vec3& velocity,
                      const Transform3D& head, float delta, bool tracked) {
  switch (stage_) {
    case Stage::Idle:
      // The pinch has to close within reach of the phone. One that was already closed when the
      // hand came near gives no press and starts nothing.
      if (pressed && phone.origin != Vec3(0.0f) && length(hand - phone.origin) < REACH_M) {
        set_peel_edge(phone.affine_inverse().xform(hand));
        stage_ = Stage::Peel;
        cue("peel");
        photo_left.emit();
      }
      break;
    case Stage::Peel:
      // A quick flick throws the photo before it is fully peeled, from 0.55 on. A slower or
      // earlier release lets the peel run back, at twice the speed it came.
      if (tracked && released && peel_ >= WHIP_PEEL_MIN && length(velocity) > WHIP_MPS) {
        set_pose_inputs(hand);
        release(velocity, head);
        break;
      }
      peel_ = std::clamp(peel_ + (pinching ? delta / PEEL_S : -2.0f * delta / PEEL_S), 0.0f, 1.0f);
      if (peel_ >= 1.0f) {
        stage_ = Stage::Held;
      } else if (peel_ <= 0.0f) {
        stage_ = Stage::Idle;
        photo_returned.emit();
      }
      break;
    case Stage::Held:
      if (!pinching) {
        set_pose_inputs(hand);
        release(velocity, head);
      }
      break;
    case Stage::Bloom:
      bloom_ = std::min(1.0f, bloom_ + delta / BLOOM_S);
      // The edges wait for the first 42% of the bloom and use the rest: a bloom of 0.71 gives 0.29
      // / 0.58 = 0.5.
      if (edges_) edges_->land(std::clamp((bloom_ - 0.42f) / 0.58f, 0.0f, 1.0f));
      if (bloom_ >= 1.0f) stage_ = Stage::Open;
      break;
    case Stage::Open:
      // The hold counts from a press made while Open. A pinch carried over from Bloom has neither
      // a press nor a running hold, so it cannot reset the garden.
      if (!pinching) {
        reset_hold_ = 0.0f;
      } else if (pressed || reset_hold_ > 0.0f) {
        reset_hold_ += delta;
        if (reset_hold_ >= RESET_HOLD_S) reset();
      }
      break;
  }
}

// The grip looks from the head to the hand. Within 0.1 m of the head, or about 8 degrees from its
// up axis, that direction gives no steady basis and the head's own is used.
void Toss::set_grip(const Vec3& hand, const Transform3D& head) {
  const Vec3 to_hand = hand - head.origin;
  const Vec3 head_up = normalized(head.basis[1]);
  Basis grip = head.basis.orthonormalized();
  if (dot(to_hand, to_hand) > 0.01f && std::abs(dot(normalized(to_hand), head_up)) < 0.99f) {
    grip = Basis::looking_at(to_hand, head_up);
  }
  set("grip", grip);
}

void Toss::set_peel_edge(const Vec3& p) {
  const float x = std::abs(p.x) - photo_size_.x / 2.0f;
  const float y = std::abs(p.y) - photo_size_.y / 2.0f;
  Vec2 axis;
  if (x >= y) {
    peel_edge_ = p.x >= 0.0f ? "right" : "left";
    axis = Vec2(p.x >= 0.0f ? 1.0f : -1.0f, 0.0f);
  } else {
    // The shader's y runs opposite to the photo's.
    peel_edge_ = p.y >= 0.0f ? "top" : "bottom";
    axis = Vec2(0.0f, p.y >= 0.0f ? -1.0f : 1.0f);
  }
  set("peel_edge", axis);
}

void Toss::set_pose_inputs(const Vec3& hand) {
  set("hand_pos", hand);
  set("phone_xf", phone);
}

void Toss::release(const Vec3& velocity, const Transform3D& head) {
  const Vec3 ahead = horizontal_ahead(head);
  Vec3 dir = length(velocity) > THROW_MPS ? normalized(velocity) : ahead;
  // A throw more than about 78 degrees off the view goes straight ahead instead, as a slow one
  // does.
  if (dot(dir, ahead) < 0.2f) dir = ahead;
  // The eye's height comes from the floor, not from the head, so ground_y lands on floor_y: with a
  // floor at 0 and a camera height of 1.5, the ground is at 1.5 - 1.5 = 0.
  const Vec3 eye(head.origin.x, floor_y + cam_height_, head.origin.z);
  set("throw_dir", normalized((dir + ahead) * 0.5f));
  set("flight_end", head.origin + ahead * 1.95f - Vec3(0.0f, 0.12f, 0.0f));
  scene_xf_ = Transform3D(Basis::looking_at(ahead, kUp), eye);
  set("scene_xf", scene_xf_);
  if (edges_) edges_->set_global_transform(scene_xf_);
  cue("garden");
  stage_ = Stage::Bloom;
}

// With centres 0 and 0.5 and 0 as previous, 0.28 stays (0.28 against 0.22 + 0.08) and 0.30 moves
// on (0.30 against 0.20 + 0.08). An empty axis gives -1.
int Toss::nearest_cell(const std::vector<double>& grid, float value, int previous) {
  if (grid.empty()) return -1;
  int nearest = 0;
  for (int i = 1; i < int(grid.size()); ++i) {
    if (std::abs(value - grid[i]) < std::abs(value - grid[nearest])) nearest = i;
  }
  if (previous >= 0 && previous < int(grid.size()) &&
      std::abs(value - grid[previous]) <= std::abs(value - grid[nearest]) + CELL_HYSTERESIS_M) {
    return previous;
  }
  return nearest;
}

// Layers are numbered with x fastest, then z, then y. With 4 centres on x and 3 on z, cell (1, 2,
// 0) is layer (2 * 3 + 0) * 4 + 1 = 25.
void Toss::set_order(const Vec3& local) {
  const std::array<int, 3> cell = {nearest_cell(grid_x_, local.x, order_cell_[0]),
                                   nearest_cell(grid_y_, local.y, order_cell_[1]),
                                   nearest_cell(grid_z_, local.z, order_cell_[2])};
  if (cell == order_cell_) return;
  order_cell_ = cell;
  set("order_cell", std::int32_t((cell[1] * int(grid_z_.size()) + cell[2]) * int(grid_x_.size()) + cell[0]));
}

// The pinch state is left alone, so the pinch whose hold brought the reset must open before it can
// start another peel.
void Toss::reset() {
  stage_ = Stage::Idle;
  peel_ = bloom_ = reset_hold_ = 0.0f;
  if (grains_) {
    set_order(Vec3(0.0f));
    grains_->hide();
  }
  if (edges_) edges_->hide();
  photo_returned.emit();
}

// Three steps do it all: a press about 0.2 m from the phone, a whole peel in one delta, and a
// release at 1 m/s. The pinch state is cleared first so that the first step counts as a press.
void Toss::demo_toss(const Transform3D& head) {
  reset();
  was_pinching_ = false;
  phone = Transform3D(head.basis, head.xform(Vec3(-0.11f, -0.13f, -0.43f)));
  const Vec3 hand = head.xform(Vec3(0.06f, -0.12f, -0.53f));
  step(hand, true, Vec3(0.0f), head, 0.0f);
  step(hand, true, Vec3(0.0f), head, PEEL_S);
  step(hand, false, normalized(-head.basis[2]), head, 0.0f);
}

void Toss::cue(const char* name) {
  if (SceneView* scene = SceneView::of(tree()))
    if (Foley* foley = scene->foley()) foley->cue(name);
}

}  // namespace orv::shell
