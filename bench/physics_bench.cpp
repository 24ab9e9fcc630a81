// Cost of the physics queries the pointer and placement run every tick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/physics/physics_world.h"

namespace {

using namespace orv;

// N bodies of mixed shapes scattered through a 10 m room, some on the
// things layer, plus a floor mesh, the way a furnished room looks to a ray.
struct Room {
  SceneTree tree{std::make_unique<ManualClock>()};
  PhysicsWorld& world = PhysicsWorld::of(tree);
  Rng rng{7};

  explicit Room(int bodies) {
    std::vector<Vec3> floor;
    for (int x = -5; x < 5; ++x)
      for (int z = -5; z < 5; ++z) {
        Vec3 a(float(x), 0, float(z)), b(float(x + 1), 0, float(z)), c(float(x + 1), 0, float(z + 1)), d(float(x), 0, float(z + 1));
        floor.insert(floor.end(), {a, b, c, a, c, d});
      }
    tree.root()->make_child<StaticBody>("Floor")->add_shape(Shape::concave(floor));
    for (int i = 0; i < bodies; ++i) {
      auto* b = tree.root()->make_child<StaticBody>("Thing");
      b->set_collision_layer(i % 3 == 0 ? 1u : 2u);
      b->set_position(Vec3(float(rng.randf_range(-5, 5)), float(rng.randf_range(0.1, 2.5)), float(rng.randf_range(-5, 5))));
      switch (i % 4) {
        case 0: b->add_shape(Shape::box(Vec3(0.2f, 0.3f, 0.1f))); break;
        case 1: b->add_shape(Shape::sphere(0.12f)); break;
        case 2: b->add_shape(Shape::capsule(0.05f, 0.3f)); break;
        default: b->add_shape(Shape::cylinder(0.1f, 0.2f)); break;
      }
    }
    tree.step(1000.0 / 60.0);
  }

  RayQuery random_ray() {
    RayQuery q;
    q.from = Vec3(float(rng.randf_range(-1, 1)), 1.6f, float(rng.randf_range(-1, 1)));
    Vec3 dir = normalized(Vec3(float(rng.randfn()), float(rng.randfn()) * 0.3f, float(rng.randfn())));
    q.to = q.from + dir * 10.0f;
    q.mask = 3;
    q.collide_with_areas = true;
    return q;
  }
};

void BM_RayCast(benchmark::State& state) {
  Room room(static_cast<int>(state.range(0)));
  std::vector<RayQuery> rays;
  for (int i = 0; i < 256; ++i) rays.push_back(room.random_ray());
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    auto hit = room.world.cast_ray(rays[i++ % rays.size()]);
    hits += hit ? 1 : 0;
    benchmark::DoNotOptimize(hit);
  }
  state.counters["hit_ratio"] = double(hits) / double(std::max<std::size_t>(1, i));
}
BENCHMARK(BM_RayCast)->Arg(100)->Arg(300)->Arg(1000);

// The gaze cone: a 10 m octagonal hull, overlapped once per tick.
void BM_ConeOverlap(benchmark::State& state) {
  Room room(static_cast<int>(state.range(0)));
  const float r = std::tan(1.6f * kPiF / 180.0f) * 10.0f / std::cos(kPiF / 8.0f);
  std::vector<Vec3> cone{Vec3(0)};
  for (int k = 0; k < 8; ++k) cone.push_back(Vec3(std::cos(float(k) * kPiF / 4) * r, std::sin(float(k) * kPiF / 4) * r, -10.0f));
  ShapeQuery q;
  q.shape = Shape::convex_hull(cone);
  q.mask = 2;
  q.collide_with_areas = true;
  float angle = 0.0f;
  for (auto _ : state) {
    q.transform = Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), angle), Vec3(0, 1.6f, 0));
    angle += 0.05f;
    auto found = room.world.overlap_shape(q);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ConeOverlap)->Arg(300);

// One physics frame of a room of N things at rest: a tenth of them rigid
// bodies that fell onto the floor and went to sleep, the rest fixed. What a
// frame costs once nothing moves is what a furnished room costs forever.
void BM_RestingStep(benchmark::State& state) {
  Room room(0);
  const int n = static_cast<int>(state.range(0));
  std::vector<RigidBody*> rigid;
  for (int i = 0; i < n; ++i) {
    const Vec3 at(float(room.rng.randf_range(-4.5, 4.5)), float(room.rng.randf_range(0.1, 2.5)), float(room.rng.randf_range(-4.5, 4.5)));
    if (i % 10 == 0) {
      auto* b = room.tree.root()->make_child<RigidBody>("Rigid");
      b->add_shape(Shape::box(Vec3(0.1f)));
      b->set_position(Vec3(at.x, 0.06f, at.z));
      rigid.push_back(b);
    } else {
      auto* b = room.tree.root()->make_child<StaticBody>("Thing");
      b->add_shape(i % 2 ? Shape::sphere(0.03f) : Shape::box(Vec3(0.1f)));
      b->set_position(at);
    }
  }
  room.tree.step_frames(600, 1000.0 / 60.0);  // ten seconds to settle
  int awake = 0;
  for (RigidBody* b : rigid) awake += b->is_sleeping() ? 0 : 1;
  for (auto _ : state) room.tree.step(1000.0 / 60.0);
  state.counters["rigid_awake"] = awake;
}
BENCHMARK(BM_RestingStep)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
