/*
 * Scatters glyph instances over a figure's skinned pieces and sheds more of them from moving
 * limbs, all in one multimesh. weave() samples points by surface area, stores their bones, weights
 * and normals in a texture and their rest positions in the instance data, and then adds the wake
 * slots. From then on the instance buffer stays as it is: tick() sends the bone matrices, the
 * clock and the wake to the material. The wake is a ring of births and velocities that share one
 * cursor. tick() does nothing until weave() has set the rig and the material.
 */
#include "shell/showcase/waterfall/loom.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/log.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/creative_studio/geometry.h"

namespace orv::shell {
namespace {

// Has to equal the transform floats plus the four custom ones, because instance numbers are found
// by dividing the buffer size by it.
constexpr int kFloatsPerInstance = 16;
constexpr double kRestartGap = 0.25;
constexpr double kThresholdSpeed = 0.07;
constexpr double kFingerSpacing = 0.029;
constexpr double kLimbSpacing = 0.04;
constexpr float kBirthBehind = 0.011f;
constexpr int kAttemptsPerParticle = 24;
constexpr float kHairAlpha = 0.56f;
// The fourth value is a birth time, as shed_wake writes it; an unused slot counts as born ten
// seconds before clock zero.
const Vec4 kEmptyBirth(0.0f, 0.0f, 0.0f, -10.0f);

// The hair test matches a prefix, the others whole names; a name that fits none of them counts as
// outfit.
GlyphLoom::Kind kind_of(std::string_view name) {
  if (name.rfind("avaturn_hair", 0) == 0) return GlyphLoom::Kind::Hair;
  if (name == "avaturn_shoes_0") return GlyphLoom::Kind::Shoes;
  if (name == "Head_Mesh") return GlyphLoom::Kind::Head;
  if (name == "Body_Mesh") return GlyphLoom::Kind::Body;
  return GlyphLoom::Kind::Outfit;
}

// A piece without an entry gets 0, and weave then leaves it out.
int quota_of(std::string_view name) {
  for (const GlyphLoom::Quota& q : GlyphLoom::QUOTAS)
    if (q.mesh == name) return q.count;
  return 0;
}

// Triangles the loom may place glyphs on: the body only far from the centre
// line (its middle hides under the outfit), the head without two narrow
// bands across the front of the face, which would otherwise crawl over the
// eyes and mouth.
bool excluded(GlyphLoom::Kind kind, const Vec3& m) {
  if (kind == GlyphLoom::Kind::Body) return std::abs(m.x) < 0.692f;
  if (kind != GlyphLoom::Kind::Head || m.z <= 0.025f) return false;
  return (std::abs(m.x) < 0.055f && std::abs(m.y - 1.74f) < 0.014f) ||
         (std::abs(m.x) < 0.03f && std::abs(m.y - 1.643f) < 0.013f);
}

// Returns a borrowed pointer: the local shared pointers end here, so the piece's material has to
// keep the texture alive while the mask is in use. Null, when a link is missing or the image is
// empty, means no masking.
const Image* hair_mask(const MeshInstance& piece) {
  const std::shared_ptr<Mesh>& mesh = piece.mesh();
  auto standard = std::dynamic_pointer_cast<StandardMaterial>(mesh ? mesh->surface_material(0) : nullptr);
  auto texture = std::dynamic_pointer_cast<Texture2D>(standard ? standard->albedo_texture : nullptr);
  return texture && !texture->image().is_empty() ? &texture->image() : nullptr;
}

// The basis is indexed column first, so this gathers row r with the translation as its fourth
// value.
Vec4 row_of(const Transform3D& m, int r) {
  return Vec4(m.basis[0][r], m.basis[1][r], m.basis[2][r], m.origin[r]);
}

}  // namespace

const Image& GlyphLoom::bindings() const {
  static const Image empty;
  auto texture = ink_ ? std::dynamic_pointer_cast<Texture2D>(value_as_texture(ink_->get_parameter("bindings"))) : nullptr;
  return texture ? texture->image() : empty;
}

void GlyphLoom::weave(Skeleton3D& rig, const std::vector<MeshInstance*>& pieces) {
  if (!tree()) return;
  rig_ = &rig;
  // Seeding again here makes a repeated weave of the same pieces draw the same numbers.
  rng_.seed_with(SEED);
  head_ = rig.find_bone("Head");
  collect_emitters();
  births_.assign(WAKE_CAPACITY, kEmptyBirth);
  velocities_.assign(WAKE_CAPACITY, Vec4(0.0f));
  // Rounds up, so a partly filled last row still gets its place: 5 instances at a width of 4 would
  // need 2 rows.
  const int rows = (INSTANCE_COUNT + ROW_WIDTH - 1) / ROW_WIDTH;
  Image bindings(3 * ROW_WIDTH, rows, ImageFormat::RGBA32F);
  multimesh_ = std::make_shared<MultiMesh>();
  multimesh_->set_use_custom_data(true);
  multimesh_->set_mesh(primitives::quad());
  // send_bones fills a table of MAX_BONES entries, so bones beyond that are left out here.
  const int bones = std::min(rig.bone_count(), MAX_BONES);
  inverse_binds_.assign(std::size_t(bones), Transform3D());
  // A starting value from the rest pose; sample_piece replaces it for the bones that a skin binds.
  for (int b = 0; b < bones; ++b) inverse_binds_[std::size_t(b)] = rig.bone_global_rest(b).affine_inverse();
  std::vector<float> buffer;
  buffer.reserve(std::size_t(INSTANCE_COUNT) * kFloatsPerInstance);
  for (const MeshInstance* piece : pieces)
    if (const int quota = quota_of(piece->name()); quota > 0) sample_piece(*piece, quota, bindings, buffer);
  // Counted from the buffer, not from the quotas, since a piece can yield fewer glyphs than it was
  // asked for.
  shell_count_ = int(buffer.size()) / kFloatsPerInstance;
  auto append = [&buffer](const Vec4& custom) {
    float t[MultiMesh::kTransformFloats];
    MultiMesh::write_transform(t, Transform3D());
    buffer.insert(buffer.end(), t, t + MultiMesh::kTransformFloats);
    buffer.insert(buffer.end(), {custom.x, custom.y, custom.z, custom.w});
  };
  // Wake slots come straight after the shell glyphs. The fraction stays below 1, so the whole part
  // of the last value remains the kind.
  for (int i = 0; i < WAKE_CAPACITY; ++i)
    append(Vec4(0.0f, 0.0f, 0.0f, float(int(Kind::Wake)) + float(rng_.randf_range(0.0, 0.9999))));
  // The buffer is filled up to INSTANCE_COUNT, but the padding behind the wake slots is not drawn.
  const int visible = shell_count_ + WAKE_CAPACITY;
  while (int(buffer.size()) < INSTANCE_COUNT * kFloatsPerInstance) append(Vec4(0.0f));
  multimesh_->set_instance_count(INSTANCE_COUNT);
  (void)multimesh_->set_buffer(std::move(buffer));
  multimesh_->set_visible_instance_count(visible);

  std::shared_ptr<Texture2D> glyphs = Geometry::package_texture(*tree(), GLYPHS);
  ink_ = Geometry::material(Geometry::package_shader(*tree(), SHADER), {{"shell_count", std::int32_t(shell_count_)}});
  if (glyphs) Geometry::set_uniform(*ink_, "glyph_sheet", std::shared_ptr<Texture>(glyphs));
  Geometry::set_uniform(*ink_, "bindings", std::shared_ptr<Texture>(Texture2D::from_image(std::move(bindings))));
  ink_->set_render_priority(RENDER_PRIORITY);
  view_ = make_child<MultiMeshInstance>(multimesh_, "Glyphs");
  view_->set_material_override(ink_);
  view_->set_cast_shadow(ShadowCasting::Off);
  // The shader puts the particles where the skin says: culling must never
  // depend on where the instances seem to be.
  view_->set_custom_aabb(Aabb(Vec3(-8.0f, -1.0f, -8.0f), Vec3(16.0f, 7.0f, 16.0f)));
  // Comes last because the cleared wake can be sent only once the material exists.
  reset();
}

void GlyphLoom::collect_emitters() {
  emitters_.clear();
  for (const char* side : {"Left", "Right"}) {
    for (const char* part : {"HandIndex3", "HandPinky2", "ForeArm", "Arm"})
      if (const int bone = rig_->find_bone(std::string(side) + part); bone >= 0) emitters_.push_back({bone});
  }
  if (head_ < 0) return;
  // Beside each side of the head in the rest pose, carried by the head.
  const Transform3D rest_inverse = rig_->bone_global_rest(head_).affine_inverse();
  // Stored relative to the head bone, so multiplying by the bone's pose in shed_wake moves the
  // point with the head.
  for (const float x : {0.11f, -0.11f}) emitters_.push_back({head_, rest_inverse * Vec3(x, 1.63f, -0.04f)});
}

// Picks points uniformly over a piece's surface 0 by area and records each
// one's skin: the draws are taken in a fixed order so a seed gives the same
// cloud on every machine.
struct GlyphLoom::Sampler {
  // Refers to the mesh's own arrays, so a sampler must not outlive the piece it was made for.
  const SurfaceArrays& a;
  Kind kind;
  const Image* mask;
  std::vector<int> bind_bone;  // per bind of the skin: the rig's bone, or -1
  std::vector<std::uint32_t> triangles;  // three vertex indices each
  std::vector<double> running;          // running area total per triangle

  Vec3 corner(std::size_t t, int k) const { return a.positions[triangles[t * 3 + std::size_t(k)]]; }

  void build_table() {
    const int elements = a.element_count();
    double total = 0.0;
    for (int e = 0; e + 2 < elements; e += 3) {
      const std::uint32_t i0 = a.element(e), i1 = a.element(e + 1), i2 = a.element(e + 2);
      const Vec3 p0 = a.positions[i0], p1 = a.positions[i1], p2 = a.positions[i2];
      if (excluded(kind, (p0 + p1 + p2) / 3.0f)) continue;
      // This is twice the triangle's area; the factor cancels out because pick() scales by the
      // total of the same values.
      const double area = length(cross(p1 - p0, p2 - p0));
      if (area < 1e-10) continue;
      total += area;
      triangles.insert(triangles.end(), {i0, i1, i2});
      running.push_back(total);
    }
  }

  // Needs a table that is not empty, which sample_piece checks first. With running totals 2 and 5,
  // a draw of 0.3 looks for 1.5 and gives triangle 0, and 0.5 looks for 2.5 and gives triangle 1.
  std::size_t pick(double u) const {
    const auto it = std::lower_bound(running.begin(), running.end(), u * running.back());
    return it == running.end() ? running.size() - 1 : std::size_t(it - running.begin());
  }

  bool masked_out(std::size_t t, const Vec3& w) const {
    if (!mask || a.uvs.empty()) return false;
    const Vec2 uv = a.uvs[triangles[t * 3]] * w.x + a.uvs[triangles[t * 3 + 1]] * w.y + a.uvs[triangles[t * 3 + 2]] * w.z;
    // Coordinates outside the image are held at its edge, not wrapped round.
    const int x = std::clamp(int(std::floor(uv.x * float(mask->width()))), 0, mask->width() - 1);
    const int y = std::clamp(int(std::floor(uv.y * float(mask->height()))), 0, mask->height() - 1);
    return mask->get_pixel(x, y).a < kHairAlpha;
  }

  Vec3 normal_at(std::size_t t, const Vec3& w) const {
    Vec3 n(0.0f);
    if (!a.normals.empty())
      n = a.normals[triangles[t * 3]] * w.x + a.normals[triangles[t * 3 + 1]] * w.y + a.normals[triangles[t * 3 + 2]] * w.z;
    // Missing or cancelling vertex normals fall back to the triangle's own normal, and a
    // degenerate triangle to straight up.
    if (length(n) <= 1e-8f) n = cross(corner(t, 1) - corner(t, 0), corner(t, 2) - corner(t, 0));
    return length(n) > 1e-12f ? normalized(n) : Vec3(0.0f, 1.0f, 0.0f);
  }

  // The four bones with the largest summed weight, strongest first.
  void influences(std::size_t t, const Vec3& w, Vec4& ids, Vec4& weights) const {
    const int per = a.vertex_count() > 0 ? int(a.weights.size()) / a.vertex_count() : 0;
    std::vector<std::pair<int, double>> totals;
    for (int k = 0; k < 3; ++k) {
      const std::size_t v = triangles[t * 3 + std::size_t(k)];
      for (int j = 0; j < per; ++j) {
        const double weight = double(a.weights[v * std::size_t(per) + std::size_t(j)]) * double(w[k]);
        const std::uint32_t bind = a.bones[v * std::size_t(per) + std::size_t(j)];
        // Leaves out tiny shares and binds that have no usable bone; the division by the sum below
        // makes up for what is lost.
        if (weight <= 0.0001 || bind >= bind_bone.size() || bind_bone[bind] < 0) continue;
        const int bone = bind_bone[bind];
        // Corners often share bones, so their parts are added up per bone before the strongest
        // four are chosen.
        auto it = std::find_if(totals.begin(), totals.end(), [bone](const auto& e) { return e.first == bone; });
        if (it == totals.end()) totals.emplace_back(bone, weight);
        else it->second += weight;
      }
    }
    // A stable sort keeps equal weights in the order they were found, so ties come out the same on
    // each run.
    std::stable_sort(totals.begin(), totals.end(), [](const auto& l, const auto& r) { return l.second > r.second; });
    if (totals.size() > 4) totals.resize(4);
    double sum = 0.0;
    for (const auto& e : totals) sum += e.second;
    // Avoids dividing by zero when no bone is left. Otherwise the kept weights add up to 1: 0.5
    // out of a kept 0.96 becomes about 0.521.
    sum = std::max(sum, 1e-6);
    ids = weights = Vec4(0.0f);
    for (std::size_t k = 0; k < totals.size(); ++k) {
      ids[int(k)] = float(totals[k].first);
      weights[int(k)] = float(totals[k].second / sum);
    }
  }
};

void GlyphLoom::sample_piece(const MeshInstance& piece, int quota, Image& bindings, std::vector<float>& buffer) {
  const std::shared_ptr<Mesh>& mesh = piece.mesh();
  const Surface* surface = mesh ? mesh->surface(0) : nullptr;
  if (!surface) return;
  const SurfaceArrays& a = surface->arrays;
  if (a.bones.empty() || a.weights.empty() || !piece.skin()) {
    // Without a skin the shader could not carry the glyphs with the body.
    log::warn("glyph loom: %s has no bone weights; no glyphs on it", log::escape(piece.name()).c_str());
    return;
  }
  Sampler s{a, kind_of(piece.name()), nullptr, {}, {}, {}};
  if (s.kind == Kind::Hair) s.mask = hair_mask(piece);
  const int bones = int(inverse_binds_.size());
  for (const Skin::Bind& bind : piece.skin()->binds()) {
    const int bone = bind.bone >= 0 ? bind.bone : rig_->find_bone(bind.name);
    const bool resolves = bone >= 0 && bone < bones;
    // Unresolved binds still take a place, because the vertices refer to binds by their position
    // in this list.
    s.bind_bone.push_back(resolves ? bone : -1);
    // The skin's own bind pose replaces the one taken from the rest pose. The table is shared by
    // the pieces, so for a bone bound by several the last piece's pose stays.
    if (resolves) inverse_binds_[std::size_t(bone)] = bind.pose;
  }
  s.build_table();
  if (s.running.empty()) return;
  int accepted = 0;
  // The cap ends the loop on a piece whose mask rejects most points; it then simply gets fewer
  // glyphs.
  for (int attempt = 0; attempt < kAttemptsPerParticle * quota && accepted < quota; ++attempt) {
    const std::size_t t = s.pick(rng_.randf());
    // The square root spreads points evenly over the triangle; a plain draw would crowd them at
    // corner 0. Draws of 0.25 and 0.4 give r = 0.5, second = 0.2 and the weights 0.5, 0.2, 0.3.
    const double r = std::sqrt(rng_.randf());
    const double second = r * rng_.randf();
    const Vec3 w(float(1.0 - r), float(second), float(r - second));
    if (s.masked_out(t, w)) continue;
    const Vec3 normal = s.normal_at(t, w);
    const Vec3 surface_point = s.corner(t, 0) * w.x + s.corner(t, 1) * w.y + s.corner(t, 2) * w.z;
    // Lifts the glyph slightly off the surface, by a varying amount.
    const Vec3 rest = surface_point + normal * float(rng_.randf_range(0.0003, 0.0017));
    Vec4 ids, weights;
    s.influences(t, w, ids, weights);
    // The instance's number in the buffer also picks its three texels, so the texture and the
    // buffer have to grow together. Instance ROW_WIDTH + 2 lands at x = 6, y = 1.
    const int n = int(buffer.size()) / kFloatsPerInstance;
    const int x = (n % ROW_WIDTH) * 3, y = n / ROW_WIDTH;
    (void)bindings.set_pixel(x, y, Color(ids.x, ids.y, ids.z, ids.w));
    (void)bindings.set_pixel(x + 1, y, Color(weights.x, weights.y, weights.z, weights.w));
    (void)bindings.set_pixel(x + 2, y, Color(normal.x, normal.y, normal.z, 0.0f));
    float transform[MultiMesh::kTransformFloats];
    MultiMesh::write_transform(transform, Transform3D());
    buffer.insert(buffer.end(), transform, transform + MultiMesh::kTransformFloats);
    const float phase = float(rng_.randf_range(0.0, 0.9999));
    buffer.insert(buffer.end(), {rest.x, rest.y, rest.z, float(int(s.kind)) + phase});
    ++accepted;
  }
}

// The emitters' previous points may stay stale: with has_last_sample_ false, the next shed_wake
// restarts and records them anew before it derives a speed.
void GlyphLoom::reset() {
  has_last_sample_ = false;
  last_sample_ = -1.0;
  cursor_ = 0;
  births_.assign(WAKE_CAPACITY, kEmptyBirth);
  velocities_.assign(WAKE_CAPACITY, Vec4(0.0f));
  for (Emitter& e : emitters_) e.travel = 0.0;
  send_wake();
}

void GlyphLoom::tick(double time, float voice, float travel, const Vec3& destination) {
  if (!rig_ || !ink_) return;
  const Transform3D rig_world = rig_->global_transform();
  shed_wake(time, rig_world);
  if (head_ >= 0)
    Geometry::set_uniform(*ink_, "face_center", rig_world * (rig_->bone_global_pose(head_) * Vec3(0.0f, 0.072f, 0.087f)));
  send_bones(rig_world);
  Geometry::set_uniform(*ink_, "effect_time", float(time));
  Geometry::set_uniform(*ink_, "voice_level", voice);
  Geometry::set_uniform(*ink_, "travel", travel);
  Geometry::set_uniform(*ink_, "portal", destination);
}

void GlyphLoom::shed_wake(double time, const Transform3D& rig_world) {
  const double dt = time - last_sample_;
  // A second call at the same time changes nothing, which also keeps the division by dt below away
  // from zero.
  if (has_last_sample_ && std::abs(dt) < 1e-9) return;
  // After a first call, a step back or a long gap, the distance moved says nothing about speed, so
  // the old wake is dropped and this call records positions without shedding.
  const bool restart = !has_last_sample_ || dt < 0.0 || dt > kRestartGap;
  if (restart) {
    births_.assign(WAKE_CAPACITY, kEmptyBirth);
    cursor_ = 0;
  }
  for (std::size_t i = 0; i < emitters_.size(); ++i) {
    Emitter& e = emitters_[i];
    const Vec3 p = rig_world * (rig_->bone_global_pose(e.bone) * e.offset);
    if (restart) {
      // Staggered, so emitters that start moving together do not shed in step.
      e.travel = std::fmod(double(i) * 0.0137, 0.043);
    } else {
      const Vec3 v = (p - e.previous) / float(dt);
      const double speed = length(v);
      const double spacing = i % 5 < 2 ? kFingerSpacing : kLimbSpacing;
      // Counts just the speed above the threshold, so slow drift sheds nothing. At speed 0.57, a
      // step of 0.02 s adds 0.01, and a spacing of 0.04 is reached after about four such steps.
      e.travel += std::max(0.0, speed - kThresholdSpeed) * dt;
      if (e.travel >= spacing && speed > kThresholdSpeed) {
        // Keeps the remainder so the spacing stays even over time. An emitter sheds at most one
        // glyph per call, however far it moved.
        e.travel = std::fmod(e.travel, spacing);
        const Vec3 at = p - normalized(v) * kBirthBehind;
        births_[std::size_t(cursor_)] = Vec4(at.x, at.y, at.z, float(time));
        velocities_[std::size_t(cursor_)] = Vec4(v.x, v.y, v.z, float(std::min(speed, 1.0)));
        // Wraps round, so a full ring overwrites its oldest birth.
        cursor_ = (cursor_ + 1) % WAKE_CAPACITY;
      }
    }
    e.previous = p;
  }
  last_sample_ = time;
  has_last_sample_ = true;
  send_wake();
}

void GlyphLoom::send_wake() {
  if (!ink_) return;
  Geometry::set_uniform(*ink_, "wake_births", births_);
  Geometry::set_uniform(*ink_, "wake_velocities", velocities_);
}

void GlyphLoom::send_bones(const Transform3D& rig_world) {
  // Keeps the full MAX_BONES size whatever the rig has; rows without a bone stay zero.
  table_.assign(std::size_t(MAX_BONES) * 3, Vec4(0.0f));
  for (std::size_t b = 0; b < inverse_binds_.size(); ++b) {
    // Read from right to left: out of the bind pose into the bone's space, through its current
    // pose, then into the world.
    const Transform3D m = rig_world * rig_->bone_global_pose(int(b)) * inverse_binds_[b];
    for (int r = 0; r < 3; ++r) table_[b * 3 + std::size_t(r)] = row_of(m, r);
  }
  Geometry::set_uniform(*ink_, "bones", table_);
}

}  // namespace orv::shell
