/*
 * Scatters small quads into one spray mesh from a seeded generator, then stretches instances of it
 * into beds, a hedge, crowns and thin turf strips. Setup makes the material first, then the mesh,
 * the bed list and the placements. Those last three steps draw from the same generator in turn, so
 * a draw added, dropped or moved changes what grows after it. Placing an instance writes it to the
 * multimesh and keeps a readable copy beside it. The node stays hidden until landing passes half
 * bloom.
 */
#include "shell/showcase/splat/garden_edges.h"

#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {

namespace {

constexpr float kTwigSpread = 0.058f;
// An exponent below 1 pushes twigs outward: a draw of 0.5 becomes a reach of about 0.75, which
// leaves the middle of the spray thin.
constexpr float kTwigReachPower = 0.42f;
constexpr float kMaxYaw = 0.28f;
// The corners the shader spreads each quad's six vertices by.
constexpr Vec2 kCorners[6] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};

struct FixedBed {
  Vec3 centre;
  Vec3 span;
};
// These take instances 0 to 7. With the 22 hedge beds and 9 crowns they make up the 39 that BEDS
// promises, so a change here must be matched there.
constexpr FixedBed kFixedBeds[8] = {
    {{-2.38f, -0.51f, -1.46f}, {0.49f, 0.78f, 0.91f}}, {{-2.09f, 0.44f, -1.34f}, {0.65f, 0.63f, 0.85f}},
    {{-2.62f, 0.55f, -2.24f}, {0.91f, 0.86f, 1.03f}},  {{-2.78f, -0.6f, -3.04f}, {0.72f, 0.79f, 1.2f}},
    {{-2.22f, -1.07f, -3.81f}, {0.83f, 0.37f, 1.05f}}, {{4.84f, -0.46f, -2.04f}, {0.56f, 1.01f, 0.88f}},
    {{4.59f, 0.72f, -1.99f}, {0.78f, 0.76f, 0.98f}},   {{3.96f, -1.13f, -2.12f}, {0.66f, 0.45f, 0.7f}},
};

constexpr int kHedgePairs = 11;
constexpr Vec3 kHedgeStart{4.9f, -0.52f, -2.3f};
constexpr Vec3 kHedgeEnd{0.94f, -0.52f, -8.35f};
constexpr Vec3 kHedgeRaise{-0.2f, 0.0f, 0.13f};
constexpr Vec3 kHedgeFootSpan{0.68f, 1.0f, 0.81f};
constexpr Vec3 kHedgeRaisedSpan{0.85f, 0.72f, 0.88f};

constexpr int kCrowns = 9;
constexpr Vec3 kCrownStart{-5.28f, 1.0f, -4.82f};
constexpr Vec3 kCrownEnd{0.55f, 1.38f, -8.94f};

// Three separate statements fix the order of the draws. As constructor arguments they could be
// evaluated in a different order by another compiler, giving a different garden from the same
// seed.
Vec3 normal3(Rng& rng) {
  const float x = float(rng.randfn());
  const float y = float(rng.randfn());
  const float z = float(rng.randfn());
  return Vec3(x, y, z);
}

}  // namespace

bool GardenEdges::setup(const Image& photo, float floor_y) {
  if (photo.is_empty()) return false;
  // Seeding here rather than at construction makes a repeated setup grow the same garden.
  rng_.seed_with(SEED);
  std::shared_ptr<Shader> shader;
  // Outside a tree there is no package to load from, so the shader stays null without a warning
  // and the rest is still built.
  if (tree()) {
    if (Shader::load(tree()->paths().package_dir(), SHADER, shader) != Error::Ok || !shader) {
      log::warn("splat: the shader %s is missing", SHADER);
    }
  }
  material_ = std::make_shared<ShaderMaterial>(shader);
  material_->set_render_priority(RENDER_PRIORITY);
  // The photo belongs to the caller and is const, so mipmaps are generated on a copy.
  Image mipmapped = photo;
  if (!mipmapped.has_mipmaps()) (void)mipmapped.generate_mipmaps();
  // Without its shader (reported above) the material takes no values.
  if (material_->shader()) {
    material_->set_parameter("photo", std::shared_ptr<Texture>(Texture2D::from_image(std::move(mipmapped))));
    material_->set_parameter("bloom", 0.5f);
  }

  multimesh_ = std::make_shared<MultiMesh>();
  multimesh_->set_use_custom_data(true);
  spray_ = build_spray();
  multimesh_->set_mesh(spray_);
  const std::vector<Bed> beds = build_beds();
  place_all(beds, floor_y);

  // A second setup replaces the earlier view instead of adding another child.
  if (view_) view_->free_now();
  view_ = make_child<MultiMeshInstance>(multimesh_, "Edges");
  view_->set_material_override(material_);
  view_->set_cast_shadow(ShadowCasting::Off);
  // The shader grows the leaves around each instance: culling keeps to the
  // whole garden rather than to where the points seem to be.
  view_->set_custom_aabb(Aabb(Vec3(-8.0f, -4.0f, -12.0f), Vec3(16.0f, 8.0f, 13.0f)));
  hide();
  return true;
}

void GardenEdges::land(float bloom) {
  if (!view_) return;
  // Written as a negated test so that NaN is turned away along with 0.5 and below. Such a value
  // returns before touching the node, so edges already shown stay visible with their last bloom.
  if (!(bloom > 0.5f)) return;
  show();
  if (material_->shader()) material_->set_parameter("bloom", bloom);
}

std::shared_ptr<Mesh> GardenEdges::build_spray() {
  SurfaceArrays a;
  a.positions.reserve(QUADS * 6);
  a.uvs.reserve(QUADS * 6);
  a.uv2s.reserve(QUADS * 6);
  Vec3 twig;
  for (int n = 0; n < QUADS; ++n) {
    // A new twig starts at every fifth quad, giving 240 twigs. Quad 0 starts one too, so `twig` is
    // set before its first use.
    if (n % QUADS_PER_TWIG == 0) {
      const Vec3 dir = normalized(normal3(rng_));
      const float reach = std::pow(float(rng_.randf()), kTwigReachPower);
      twig = dir * reach;
    }
    // The six vertices of a quad share this one point; the uv corner tells them apart and the
    // shader gives the quad its size. The uv2 pair is likewise the same across a quad.
    const Vec3 p = twig + normal3(rng_) * kTwigSpread;
    const float s0 = float(rng_.randf());
    const float s1 = float(rng_.randf());
    for (const Vec2& corner : kCorners) {
      a.positions.push_back(p);
      a.uvs.push_back(corner);
      a.uv2s.push_back(Vec2(s0, s1));
    }
  }
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, std::move(a));
  return mesh;
}

std::vector<GardenEdges::Bed> GardenEdges::build_beds() {
  std::vector<Bed> beds;
  beds.reserve(BEDS);
  for (const FixedBed& b : kFixedBeds) beds.push_back({b.centre, b.span});
  for (int i = 0; i < kHedgePairs; ++i) {
    // The divisor is kHedgePairs - 1, so the last pair lands on kHedgeEnd, and changing the count
    // means changing it too. For i = 5 the foot is halfway, at x 2.92 and z -5.325.
    const Vec3 foot = kHedgeStart + (kHedgeEnd - kHedgeStart) * (float(i) / 10.0f);
    const float r = float(rng_.randf_range(0.85, 1.8));
    beds.push_back({foot, kHedgeFootSpan});
    beds.push_back({foot + kHedgeRaise + Vec3(0.0f, r, 0.0f), kHedgeRaisedSpan});
  }
  for (int i = 0; i < kCrowns; ++i) {
    // Nine crowns divided by 8 run from kCrownStart to kCrownEnd inclusive; the height jitter is
    // added afterwards.
    Vec3 c = kCrownStart + (kCrownEnd - kCrownStart) * (float(i) / 8.0f);
    c.y += float(rng_.randf_range(-0.26, 0.64));
    const float s = float(rng_.randf_range(0.57, 1.02));
    beds.push_back({c, Vec3(1.09f, s, 0.86f)});
  }
  return beds;
}

void GardenEdges::place_all(const std::vector<Bed>& beds, float floor_y) {
  const int count = int(beds.size()) + TURF_STRIPS;
  // Beds fill the first indices and turf follows, at 39 to 42. The count and the placement list
  // are sized before `place` writes by index.
  multimesh_->set_instance_count(count);
  placements_.assign(std::size_t(count), Placement{});
  for (int i = 0; i < int(beds.size()); ++i) {
    const float yaw = float(rng_.randf_range(-kMaxYaw, kMaxYaw));
    const float u0 = float(rng_.randf());
    const float u1 = float(rng_.randf());
    place(i, beds[std::size_t(i)].centre, beds[std::size_t(i)].span, yaw, Vec4(u0, u1, 0.0f, 1.0f));
  }
  for (int i = 0; i < TURF_STRIPS; ++i) {
    const Vec3 centre(-0.54f + 0.43f * float(i), floor_y - 0.065f, -2.55f);
    // The strips reach 0.80, 0.95, 0.86 and 0.71 along z, longest at the second. Their centres are
    // 0.43 apart with a span of 0.56 across, so neighbours overlap. Their custom data carries
    // position and span, where beds carry two random values, 0 and 1.
    const Vec3 span(0.56f, 0.016f, 0.98f - 0.15f * std::abs(float(i) - 1.2f));
    place(int(beds.size()) + i, centre, span, 0.0f, Vec4(centre.x, centre.z, span.x, span.z));
  }
}

void GardenEdges::place(int index, const Vec3& centre, const Vec3& span, float yaw, const Vec4& custom) {
  // The scaling follows the turn, so a bed stretches along the garden's axes
  // rather than its own turned ones.
  const Basis basis = Basis::from_scale(span) * Basis::from_axis_angle(Vec3(0.0f, 1.0f, 0.0f), yaw);
  multimesh_->set_instance_transform(index, Transform3D(basis, centre));
  multimesh_->set_instance_custom_data(index, custom);
  placements_[std::size_t(index)] = {centre, span, yaw, custom};
}

}  // namespace orv::shell
