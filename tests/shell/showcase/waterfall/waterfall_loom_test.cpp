// The glyph loom on the code-rain avatar: where its particles are sampled,
// how their skins are recorded in the bindings texture, the skinning table,
// and the wake ring shed by moving bones, on hand-set clock values.
#include "shell/showcase/waterfall/loom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "tests/shell/showcase/waterfall/figure_scene.h"

namespace orv::shell {
namespace {

using test::FigureScene;

// One particle as the shader would see it, gathered from two places: ids, weights and normal are
// its three texels in the bindings texture, custom is its instance custom data. custom.xyz is the
// rest position, custom.w packs kind plus phase, so 8.25 means kind 8 with phase 0.25.
struct Particle {
  int index;
  Vec4 ids, weights, normal, custom;
};

Particle particle(const GlyphLoom& loom, int n) {
  const Image& b = loom.bindings();
  // Three texels per particle, so the column is scaled by three after the wrap, while the row
  // comes from the plain index.
  const int x = (n % GlyphLoom::ROW_WIDTH) * 3, y = n / GlyphLoom::ROW_WIDTH;
  auto texel = [&](int j) {
    const Color c = b.get_pixel(x + j, y);
    return Vec4(c.r, c.g, c.b, c.a);
  };
  return {n, texel(0), texel(1), texel(2), loom.particles()->instance_custom_data(n)};
}

// The phase stays below 1, so flooring drops it and leaves the kind. Wake particles lie in 16 to
// 17 and would read as kind 16.
int kind_of(const Particle& p) { return int(std::floor(p.custom.w)); }

// A parameter holding another type gives an empty vector instead of throwing, so a mismatch shows
// up in the caller's size or equality check.
std::vector<Vec4> vec4s(const ShaderValue& v) {
  const auto* a = std::get_if<std::vector<Vec4>>(&v);
  return a ? *a : std::vector<Vec4>();
}

TEST(GlyphLoom, TheFullAvatarIsClothedByItsQuotasInOneInstancedDraw) {
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  const GlyphLoom& loom = *s.figure->loom;
  const MultiMesh& mm = *loom.particles();
  // The sum of the quotas counted further down: 1650 + 15600 + 5950 + 1450 + 506. The 64 instances
  // beyond it, up to 25220, are the wake ring.
  EXPECT_EQ(loom.shell_count(), 25156);
  EXPECT_EQ(value_as_int(loom.ink()->get_parameter("shell_count")), 25156);
  EXPECT_EQ(mm.instance_count(), 25220);
  EXPECT_EQ(mm.visible_instance_count(), 25220);
  EXPECT_EQ(mm.stride(), 16);
  // 768 is 256 particles of three texels each. 25220 particles need 98.5 such rows, hence a height
  // of 99.
  EXPECT_EQ(loom.bindings().width(), 768);
  EXPECT_EQ(loom.bindings().height(), 99);
  EXPECT_EQ(loom.bindings().format(), ImageFormat::RGBA32F);
  EXPECT_FALSE(loom.bindings().has_mipmaps());
  EXPECT_EQ(loom.ink()->render_priority(), 5);
  ASSERT_TRUE(loom.view());
  EXPECT_EQ(loom.view()->cast_shadow(), ShadowCasting::Off);
  EXPECT_EQ(loom.view()->material_override(), loom.ink());
  // The instance transforms are all identity and the real positions come from the skinning table,
  // so bounds must be given by hand. This box spans -8 to 8 in x and z and -1 to 6 in y.
  ASSERT_TRUE(loom.view()->custom_aabb());
  EXPECT_TRUE(is_equal_approx(loom.view()->custom_aabb()->position, Vec3(-8.0f, -1.0f, -8.0f)));
  EXPECT_TRUE(is_equal_approx(loom.view()->custom_aabb()->size, Vec3(16.0f, 7.0f, 16.0f)));

  // Particles come in piece order, each piece's kind in the whole-number part.
  std::map<int, int> kinds;
  const int rig_bones = s.figure->rig->bone_count();
  for (int n = 0; n < mm.instance_count(); ++n) {
    EXPECT_TRUE(mm.instance_transform(n).is_equal_approx(Transform3D())) << n;
    // The identity transform is required of wake instances too; the checks below need bindings,
    // which only the sampled particles have.
    if (n >= loom.shell_count()) continue;
    const Particle p = particle(loom, n);
    ++kinds[kind_of(p)];
    const float phase = p.custom.w - std::floor(p.custom.w);
    ASSERT_GE(phase, 0.0f);
    // The small allowance covers the precision lost when the whole-number kind is subtracted from
    // a float.
    ASSERT_LE(phase, 0.9999f + 1e-4f);
    ASSERT_NEAR(p.weights.x + p.weights.y + p.weights.z + p.weights.w, 1.0f, 1e-6f) << n;
    ASSERT_GE(p.weights.x, p.weights.y) << n;  // strongest first
    // An id is multiplied by three to index the skinning table, so one past the rig would read
    // rows that belong to no bone. Unused influences must obey this as well.
    for (int k = 0; k < 4; ++k) ASSERT_LT(p.ids[k], float(rig_bones)) << n;
    ASSERT_NEAR(length(Vec3(p.normal)), 1.0f, 1e-5f) << n;
    ASSERT_EQ(p.normal.w, 0.0f);
    const Vec3 rest(p.custom);
    switch (kind_of(p)) {
      case 0: ASSERT_LT(rest.z, 0.0f) << "no glyph in the face's two bands, " << n; break;
      case 2: ASSERT_GT(rest.x, -1e-3f) << "the hair's transparent half stays bare, " << n; break;
      case 3: ASSERT_GE(std::abs(rest.x), 0.69f) << "the body only far from the centre line, " << n; break;
      default: break;
    }
  }
  // Comparing the whole map also rejects any unexpected kind. Two hair pieces share kind 2, which
  // is why its count is a sum; 2850 of it belongs to avaturn_hair_1.
  EXPECT_EQ(kinds, (std::map<int, int>{{0, 1650}, {1, 15600}, {2, 3100 + 2850}, {3, 1450}, {8, 506}}));
  for (int n = loom.shell_count(); n < mm.instance_count(); ++n) {
    const Vec4 c = mm.instance_custom_data(n);
    // Wake particles have no rest position; their place comes from the ring of births, so only the
    // kind and phase in w carry anything.
    EXPECT_EQ(Vec3(c), Vec3(0.0f)) << n;
    EXPECT_GE(c.w, 16.0f) << n;
    EXPECT_LT(c.w, 17.0f) << n;
    // Wake particles own no bindings.
    const Particle p = particle(loom, n);
    EXPECT_EQ(p.ids + p.weights + p.normal, Vec4(0.0f)) << n;
  }
}

TEST(GlyphLoom, AParticleOwnsThreeTexelsOfItsRow) {
  struct Case {
    int particle, x, y;
  };
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  const GlyphLoom& loom = *s.figure->loom;
  const Image& b = loom.bindings();
  // The coordinates are written out by hand to pin the layout. Particle 255 ends row 0 at 255 * 3
  // = 765, 256 wraps to the next row, 300 is 44 into row 1 (132), and 25155 is 98 * 256 + 67,
  // giving x 201.
  for (const Case& c : {Case{0, 0, 0}, Case{255, 765, 0}, Case{256, 0, 1}, Case{300, 132, 1}, Case{25155, 201, 98}}) {
    // ids, then weights summing to 1, then a unit normal with alpha 0.
    const Color weights = b.get_pixel(c.x + 1, c.y), normal = b.get_pixel(c.x + 2, c.y);
    EXPECT_NEAR(weights.r + weights.g + weights.b + weights.a, 1.0f, 1e-6f) << c.particle;
    EXPECT_NEAR(length(Vec3(normal.r, normal.g, normal.b)), 1.0f, 1e-5f) << c.particle;
    EXPECT_EQ(normal.a, 0.0f) << c.particle;
    // Ties the particle() helper to these literal coordinates, since the other tests read the
    // texture only through it.
    EXPECT_EQ(particle(loom, c.particle).weights, Vec4(weights.r, weights.g, weights.b, weights.a)) << c.particle;
  }
}

TEST(GlyphLoom, MissingOrUnskinnedQuotaPiecesLeaveTheirInstancesHidden) {
  struct Case {
    const char* what;
    test::HumanoidBody avatar;
    int shells;
  };
  // The hair piece stays in the avatar but loses its skinning, which separates a piece that is
  // present and unusable from one that is absent.
  test::HumanoidBody unskinned = test::code_rain_avatar();
  for (auto& piece : unskinned.pieces)
    if (piece.node == "avaturn_hair_1")
      for (auto& surface : piece.surfaces) surface.skinned = false;
  for (const Case& c : {Case{"no shoes", test::without_piece(test::code_rain_avatar(), "avaturn_shoes_0"), 24650},
                        Case{"unskinned hair", unskinned, 25156 - 2850},
                        Case{"no outfit", test::without_piece(test::code_rain_avatar(), "avaturn_look_0"), 25156 - 15600}}) {
    FigureScene s;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(s.build(c.avatar)) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    const GlyphLoom& loom = *s.figure->loom;
    EXPECT_EQ(loom.shell_count(), c.shells) << c.what;
    // The buffer keeps its full size whatever was sampled; only the visible count shrinks. Without
    // shoes 24650 + 64 = 24714 instances are drawn and the rest stay hidden at the end.
    EXPECT_EQ(loom.particles()->instance_count(), 25220) << c.what;
    EXPECT_EQ(loom.particles()->visible_instance_count(), c.shells + 64) << c.what;
    // The wake follows the sampled particles directly.
    EXPECT_GE(loom.particles()->instance_custom_data(c.shells).w, 16.0f) << c.what;
    EXPECT_LT(loom.particles()->instance_custom_data(c.shells - 1).w, 16.0f) << c.what;
    // Compares two truth values, so the message must appear for the unskinned hair and must not
    // appear for pieces that are simply missing.
    EXPECT_EQ(out.find("avaturn_hair_1 has no bone weights") != std::string::npos,
              std::string(c.what) == "unskinned hair")
        << c.what << ": " << out;
  }
}

// A loom woven by hand onto a skeleton of two bones and an outfit whose
// vertices hang half on a bind that resolves and half on one that does not.
TEST(GlyphLoom, InfluencesWhoseBindNamesNoBoneOfTheTableAreDropped) {
  struct Case {
    const char* what;
    Skin::Bind stray;
  };
  // Both strays become bind 2 of the skin. The first has an index beyond the two bones, the second
  // has no index and a name that the rig cannot resolve.
  for (const Case& c : {Case{"index past the rig", {7, "", Transform3D()}},
                        Case{"name not in the rig", {-1, "Tail", Transform3D()}}}) {
    test::ShowcaseTree t;
    auto* rig = t.tree().root()->make_child<Skeleton3D>("Rig");
    (void)rig->add_bone("Root");
    ASSERT_EQ(rig->set_bone_parent(rig->add_bone("Chest"), 0), Error::Ok);
    rig->set_bone_rest(1, Transform3D(Basis(), Vec3(0.0f, 1.2f, 0.0f)));
    // Brings the poses to the rests just set, so the chest stands 1.2 m up when the table is
    // computed.
    rig->reset_bone_poses();
    SurfaceArrays a;
    a.positions = {Vec3(-0.2f, 0.0f, 0.0f), Vec3(0.2f, 0.0f, 0.0f), Vec3(0.0f, 0.4f, 0.0f)};
    // Four influences per vertex, and the numbers index the skin's binds, not the rig's bones: 1
    // is the chest, 2 the stray. The trailing zeros carry no weight.
    a.bones = {1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0};
    a.weights = {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0};
    auto mesh = std::make_shared<Mesh>();
    ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, a), Error::Ok);
    auto* outfit = rig->make_child<MeshInstance>(mesh, "avaturn_look_0");
    auto skin = std::make_shared<Skin>();
    skin->add_bind(0, "Root", Transform3D());
    skin->add_bind(1, "Chest", Transform3D(Basis(), Vec3(0.0f, -1.0f, 0.0f)));
    skin->add_bind(c.stray.bone, c.stray.name, c.stray.pose);
    outfit->set_skin(skin);
    auto* loom = t.tree().root()->make_child<GlyphLoom>();
    loom->weave(*rig, {outfit});
    ASSERT_EQ(loom->shell_count(), 15600) << c.what;
    for (int n : {0, 7777, 15599}) {
      const Particle p = particle(*loom, n);
      // The stray half is removed and the remaining 0.5 is scaled back to 1, so the weights still
      // sum to 1 and the particle is not pulled towards the origin.
      EXPECT_EQ(p.ids, Vec4(1, 0, 0, 0)) << c.what << " " << n;
      EXPECT_EQ(p.weights, Vec4(1, 0, 0, 0)) << c.what << " " << n;
    }
    // The skin's bind, not the bone's rest, decides the skinning: the mesh
    // was bound 1 m below the chest that now rests 1.2 m up.
    loom->tick(0.0, 0.0f, 0.0f, Vec3(0.0f));
    const std::vector<Vec4>& table = loom->skinning_table();
    // Each bone has three rows of a 3x4 matrix with the translation in w, so bone 1 owns rows 3 to
    // 5. Its height is the pose times the bind: 1.2 - 1.0 = 0.2.
    EXPECT_TRUE(is_equal_approx(Vec3(table[3].w, table[4].w, table[5].w), Vec3(0.0f, 0.2f, 0.0f), 1e-6f)) << c.what;
    EXPECT_EQ(Vec3(table[0].w, table[1].w, table[2].w), Vec3(0.0f)) << c.what;
  }
}

TEST(GlyphLoom, TwoWeavesOfTheSameAvatarLayTheSameCloud) {
  FigureScene a, b;
  ASSERT_TRUE(a.build_code_rain());
  ASSERT_TRUE(b.build_code_rain());
  // Exact equality of the whole buffers: sampling must repeat bit for bit from one weave to the
  // next, phases included.
  EXPECT_EQ(a.figure->loom->particles()->buffer(), b.figure->loom->particles()->buffer());
  EXPECT_EQ(a.figure->loom->bindings(), b.figure->loom->bindings());
}

// At rest the skin puts every particle back where it was sampled, carried
// by the figure's frame; turning a bone moves the particles bound to it.
TEST(GlyphLoom, TheSkinningTableCarriesRestPositionsIntoTheWorld) {
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  // Moved and turned away from the origin so that a table left in skeleton space would fail the
  // comparison with the rig's world transform.
  s.body->set_position(Vec3(1.0f, 0.5f, -2.0f));
  s.body->set_rotation(Vec3(0.0f, 0.7f, 0.0f));
  GlyphLoom& loom = *s.figure->loom;
  loom.tick(0.0, 0.0f, 0.0f, Vec3(0.0f));
  const std::vector<Vec4> table = vec4s(loom.ink()->get_parameter("bones"));
  // Room for 64 bones at three rows each.
  ASSERT_EQ(table.size(), 192u);
  EXPECT_EQ(table, loom.skinning_table());
  // The lambda below captures this copy by reference, so assigning a later table to it makes
  // skinned() use the new pose.
  std::vector<Vec4> table_now = table;
  // Redoes the skinning on the CPU: each influence transforms the rest position by its bone's
  // three rows, and the results are blended by weight.
  auto skinned = [&](const Particle& p) {
    const Vec4 rest(Vec3(p.custom), 1.0f);
    Vec3 out(0.0f);
    for (int k = 0; k < 4; ++k) {
      const int b = int(p.ids[k]) * 3;
      out += p.weights[k] * Vec3(dot(table_now[b], rest), dot(table_now[b + 1], rest), dot(table_now[b + 2], rest));
    }
    return out;
  };
  const Transform3D rig_world = s.figure->rig->global_transform();
  for (int n : {0, 1000, 20000, 25155}) {
    const Particle p = particle(loom, n);
    EXPECT_TRUE(is_equal_approx(skinned(p), rig_world * Vec3(p.custom), 1e-4f)) << n;
  }
  // The head turned: a face glyph (bound 0.8 to the head) moves, a shoe does not.
  Skeleton3D& rig = *s.figure->rig;
  rig.set_bone_pose_rotation(s.figure->_head, Quat::from_euler(Vec3(0.0f, 1.0f, 0.0f)));
  loom.tick(0.01, 0.0f, 0.0f, Vec3(0.0f));
  table_now = vec4s(loom.ink()->get_parameter("bones"));
  // Pieces are laid out in order, so 10 falls within the 1650 of kind 0 and 25155 is the last of
  // the shoes. The asserts below guard that assumption.
  const Particle face = particle(loom, 10), shoe = particle(loom, 25155);
  ASSERT_EQ(kind_of(face), 0);
  ASSERT_EQ(kind_of(shoe), 8);
  EXPECT_GT(length(skinned(face) - rig_world * Vec3(face.custom)), 0.01f);
  EXPECT_TRUE(is_equal_approx(skinned(shoe), rig_world * Vec3(shoe.custom), 1e-4f));
  // The face centre rides 0.072 m up and 0.087 m forward of the head.
  const Vec3 centre = rig_world * (rig.bone_global_pose(s.figure->_head) * Vec3(0.0f, 0.072f, 0.087f));
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(loom.ink()->get_parameter("face_center")), centre, 1e-5f));
}

// The wake, from real bone poses: the left index fingertip (emitter 0) is
// moved through the world at a set speed on hand-set clock values.
class GlyphLoomWake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.build_code_rain());
    loom = s.figure->loom;
    rig = s.figure->rig;
    tip = rig->find_bone("LeftHandIndex3");
    ASSERT_EQ(loom->emitters().size(), 10u);
    ASSERT_EQ(loom->emitters()[0].bone, tip);
    start = rig->global_transform() * rig->bone_global_pose(tip).origin;
  }
  // Puts the tip `metres` along +x from where it started (world).
  void place(double metres) {
    // Always measured from the stored start, so rounding does not build up over many steps. The
    // world point is taken back into the skeleton's space, because bone global poses are relative
    // to the rig.
    const Vec3 world = start + Vec3(float(metres), 0.0f, 0.0f);
    Transform3D pose = rig->bone_global_pose(tip);
    pose.origin = rig->global_transform().affine_inverse() * world;
    rig->set_bone_global_pose(tip, pose);
  }
  // Ticks at `hz` for `seconds` with the tip at `speed` m/s; the clock
  // values at which a birth happened.
  std::vector<double> move(double speed, double seconds, double hz = 240.0) {
    std::vector<double> births;
    // Adding a half rounds to the nearest step; plain truncation could turn 1/240 s at 240 Hz into
    // no step at all.
    const int steps = int(seconds * hz + 0.5);
    for (int i = 0; i < steps; ++i) {
      // Clock and distance live in the fixture, so successive calls continue one motion without a
      // jump in time or place.
      clock += 1.0 / hz;
      travelled += speed / hz;
      place(travelled);
      // A moved cursor marks a birth. At 1 m/s a 240 Hz step covers about 4 mm against some 31 mm
      // between births, so one entry per tick is enough.
      const int before = loom->wake_cursor();
      loom->tick(clock, 0.0f, 0.0f, Vec3(0.0f));
      if (loom->wake_cursor() != before) births.push_back(clock);
    }
    return births;
  }
  int filled() const {
    int n = 0;
    // An empty slot holds -10 as its birth time, and the clock here starts at 1, so a real birth
    // is greater.
    for (const Vec4& b : loom->wake_births()) n += b.w > -10.0f;
    return n;
  }

  FigureScene s;
  GlyphLoom* loom = nullptr;
  Skeleton3D* rig = nullptr;
  int tip = -1;
  Vec3 start{0.0f};
  double clock = 1.0;
  double travelled = 0.0;
};

// Speed needs an earlier position, so the first tick can only record where the emitters are. Their
// starting travel is spread out: emitter 3 begins at 0.0411, emitter 4 wraps from 0.0548 to
// 0.0118.
TEST_F(GlyphLoomWake, TheFirstTickShedsNothingAndStaggersTheEmitters) {
  loom->tick(clock, 0.0f, 0.0f, Vec3(0.0f));
  EXPECT_EQ(filled(), 0);
  for (std::size_t i = 0; i < loom->emitters().size(); ++i)
    EXPECT_NEAR(loom->emitters()[i].travel, std::fmod(double(i) * 0.0137, 0.043), 1e-12) << i;
  EXPECT_EQ(vec4s(loom->ink()->get_parameter("wake_births")),
            std::vector<Vec4>(64, Vec4(0.0f, 0.0f, 0.0f, -10.0f)));
}

TEST_F(GlyphLoomWake, SlowMotionNeverShedsAndAFingertipAt1MetrePerSecondShedsEvery31Millimetres) {
  loom->tick(clock, 0.0f, 0.0f, Vec3(0.0f));
  // Exactly at the threshold, 28 cm of path still adds nothing.
  EXPECT_TRUE(move(0.07, 4.0).empty());
  EXPECT_TRUE(move(0.05, 2.0).empty());
  const double from = travelled;
  const std::vector<double> births = move(1.0, 1.0);
  ASSERT_GT(births.size(), 20u);
  // 2.9 cm of travel above the 7 cm/s threshold: 2.9 / 0.93 cm of path each.
  EXPECT_NEAR((travelled - from) / double(births.size()), 0.029 / 0.93, 0.001);
  // The cursor points at the next slot to write. Adding 63 steps back one without going negative,
  // so cursor 0 gives slot 63.
  const int last = (loom->wake_cursor() + 63) % 64;
  const Vec4 v = loom->wake_velocities()[std::size_t(last)];
  EXPECT_NEAR(v.x, 1.0f, 1e-3f);
  EXPECT_NEAR(v.w, 1.0f, 1e-3f);
  // Born 11 mm behind the tip, along its motion.
  const Vec4 b = loom->wake_births()[std::size_t(last)];
  EXPECT_NEAR(b.x, start.x + float(travelled) - 0.011f, 1e-3f);
  EXPECT_NEAR(b.w, float(births.back()), 1e-5f);
}

TEST_F(GlyphLoomWake, TheSixtyFifthBirthTakesTheFirstSlot) {
  loom->tick(clock, 0.0f, 0.0f, Vec3(0.0f));
  std::vector<double> births;
  // Advances one tick at a time to stop right on the 65th birth; a longer move could shed more and
  // push the cursor past 1.
  while (births.size() < 65) {
    const std::vector<double> more = move(1.0, 1.0 / 240.0);
    births.insert(births.end(), more.begin(), more.end());
    // Ends the loop if births ever stop; 65 of them at 1 m/s need only about 2 s.
    ASSERT_LT(clock, 10.0);
  }
  EXPECT_EQ(loom->wake_cursor(), 1);
  EXPECT_NEAR(loom->wake_births()[0].w, float(births[64]), 1e-5f);
  // Slot 1 still holds the second birth, which shows that wrapping overwrites just the oldest
  // entry.
  EXPECT_NEAR(loom->wake_births()[1].w, float(births[1]), 1e-5f);
  EXPECT_NEAR(loom->wake_births()[63].w, float(births[63]), 1e-5f);
}

TEST_F(GlyphLoomWake, ASecondTickAtTheSameTimeSendsTheBonesButNotTheWake) {
  loom->tick(clock, 0.0f, 0.0f, Vec3(0.0f));
  (void)move(1.0, 0.2);
  // Stands in for the uploaded values, so any later upload is visible as a change.
  const std::vector<Vec4> marker(64, Vec4(7.0f));
  ASSERT_EQ(loom->ink()->try_set_parameter("wake_births", marker), Error::Ok);
  ASSERT_EQ(loom->ink()->try_set_parameter("wake_velocities", marker), Error::Ok);
  ASSERT_EQ(loom->ink()->try_set_parameter("bones", std::vector<Vec4>(192, Vec4(7.0f))), Error::Ok);
  const std::vector<Vec4> ring = loom->wake_births();
  // The tip jumps 5 cm while the clock stands still. No speed can be derived from a zero time
  // step, so the ring must stay as it was.
  place(travelled + 0.05);
  loom->tick(clock, 0.4f, 0.3f, Vec3(1.0f));
  EXPECT_EQ(loom->wake_births(), ring);
  EXPECT_EQ(vec4s(loom->ink()->get_parameter("wake_births")), marker);
  EXPECT_EQ(vec4s(loom->ink()->get_parameter("wake_velocities")), marker);
  // The marker is gone here, so the bones were sent again; the scalar parameters below follow the
  // same rule.
  EXPECT_EQ(vec4s(loom->ink()->get_parameter("bones")), loom->skinning_table());
  EXPECT_FLOAT_EQ(*value_as_float(loom->ink()->get_parameter("voice_level")), 0.4f);
  EXPECT_FLOAT_EQ(*value_as_float(loom->ink()->get_parameter("travel")), 0.3f);
  EXPECT_EQ(*value_as_vec3(loom->ink()->get_parameter("portal")), Vec3(1.0f));
}

TEST_F(GlyphLoomWake, AGapOfMoreThanAQuarterSecondRestartsTheRing) {
  struct Case {
    double gap;
    bool restarts;
  };
  // One gap on each side of the quarter second, and a clock that runs backwards, which must also
  // restart.
  for (const Case& c : {Case{0.24, false}, Case{0.26, true}, Case{-0.1, true}}) {
    // The loom is shared by the three cases, so the ring of the previous one has to be cleared
    // first.
    loom->reset();
    loom->tick(clock, 0.0f, 0.0f, Vec3(0.0f));
    (void)move(1.0, 0.3);
    // Without births before the gap, an empty ring afterwards would prove nothing.
    ASSERT_GT(filled(), 0);
    clock += c.gap;
    loom->tick(clock, 0.0f, 0.0f, Vec3(0.0f));
    EXPECT_EQ(filled() == 0, c.restarts) << c.gap;
    if (c.restarts) {
      EXPECT_EQ(loom->wake_cursor(), 0) << c.gap;
      // A restart must bring back the staggered travel as well, not merely empty the ring.
      for (std::size_t i = 0; i < loom->emitters().size(); ++i)
        EXPECT_NEAR(loom->emitters()[i].travel, std::fmod(double(i) * 0.0137, 0.043), 1e-12) << c.gap << " " << i;
    }
    clock += 1.0;
  }
}

}  // namespace
}  // namespace orv::shell
