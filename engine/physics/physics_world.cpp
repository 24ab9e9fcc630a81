// The only translation unit that sees the simulation library: everything it
// needs is kept behind PhysicsWorld and the collision object nodes.
#include "engine/physics/physics_world.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <LinearMath/btConvexHullComputer.h>

#include "engine/core/log.h"
#include "engine/physics/detail/local_rays.h"

namespace orv {

namespace {

// Below these speeds (m/s, rad/s) for a while, a body falls asleep.
constexpr float kSleepLinear = 0.1f;
constexpr float kSleepAngular = 0.1f;
// Boxes and cylinders keep a thin rounded skin for the contact solver; it
// never grows past a fifth of the smallest half size, so thin boxes stay thin.
constexpr float kMaxSkin = 0.01f;
// Hulls are shrunk by this much and given it back as a rounded skin, so the
// simulated hull keeps the size of the points it was made from.
constexpr float kHullSkin = 0.004f;
// Motion casts stop refining once safe and unsafe are this close (metres).
constexpr float kCastResolution = 1e-5f;
// The broad phase's ray test gives a direction part of zero a huge inverse,
// so a ray lying exactly in a box's upper face (x = max.x for a ray with no
// x part) misses the box, while one in its lower face meets it. A flat
// mesh's box has no margin around it: the mesh lost its upper edges. Its
// rays go out as boxes this much (metres) across each way; the exact tests
// after it decide.
constexpr float kRaySlack = 1e-4f;

btVector3 bt(const Vec3& v) { return btVector3(v.x, v.y, v.z); }
Vec3 vec(const btVector3& v) { return Vec3(float(v.x()), float(v.y()), float(v.z())); }

btMatrix3x3 bt(const Basis& b) {
  return btMatrix3x3(b.at(0, 0), b.at(0, 1), b.at(0, 2), b.at(1, 0), b.at(1, 1), b.at(1, 2), b.at(2, 0), b.at(2, 1),
                     b.at(2, 2));
}

Basis basis(const btMatrix3x3& m) {
  return Basis(Vec3(float(m[0][0]), float(m[1][0]), float(m[2][0])), Vec3(float(m[0][1]), float(m[1][1]), float(m[2][1])),
               Vec3(float(m[0][2]), float(m[1][2]), float(m[2][2])));
}

btTransform bt_rigid(const Basis& rotation, const Vec3& origin) { return btTransform(bt(rotation), bt(origin)); }

Transform3D xf(const btTransform& t) { return Transform3D(basis(t.getBasis()), vec(t.getOrigin())); }

// The rotation inside a basis that may carry scale (and a mirror).
Basis rotation_of(const Basis& b) {
  Basis r = b.orthonormalized();
  if (r.determinant() < 0.0f) {
    r.cols[0] = -r.cols[0];
    r.cols[1] = -r.cols[1];
    r.cols[2] = -r.cols[2];
  }
  if (!r.is_finite() || !r.is_orthonormal(1e-3f)) return Basis();
  return r;
}

bool is_identity(const btTransform& t) {
  const btMatrix3x3& m = t.getBasis();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (std::abs(m[r][c] - (r == c ? 1.0 : 0.0)) > 1e-6) return false;
  return t.getOrigin().length2() < 1e-12;
}

bool aabbs_touch(const btVector3& amin, const btVector3& amax, const btVector3& bmin, const btVector3& bmax) {
  return amin.x() <= bmax.x() && amax.x() >= bmin.x() && amin.y() <= bmax.y() && amax.y() >= bmin.y() &&
         amin.z() <= bmax.z() && amax.z() >= bmin.z();
}

float max3(const Vec3& v) { return std::max(v.x, std::max(v.y, v.z)); }

}  // namespace

// ---- Built shapes -------------------------------------------------------------

namespace detail {

// A shape at one scale, as the simulation holds it, with what the exact ray
// tests need.
struct BuiltShape {
  ShapeKind kind = ShapeKind::Box;
  std::unique_ptr<btTriangleMesh> mesh;  // declared first: the mesh shape points into it
  std::unique_ptr<btCollisionShape> shape;
  Vec3 half{0.0f};  // box
  float radius = 0.0f;
  float half_height = 0.0f;  // cylinder: half its height; capsule: half the distance between the cap centres
  Plane plane;
  std::vector<Plane> faces;  // hull: outward face planes (fewer than 4: a flat hull)
  bool back_faces = false;

  bool convex() const { return kind != ShapeKind::Plane && kind != ShapeKind::ConcaveMesh; }
  const btConvexShape* convex_shape() const { return convex() ? static_cast<const btConvexShape*>(shape.get()) : nullptr; }
};

}  // namespace detail

namespace {

using detail::BuiltShape;
using detail::LocalHit;

std::vector<Plane> hull_faces(const btConvexHullComputer& hull) {
  std::vector<Plane> out;
  btVector3 centre(0, 0, 0);
  for (int i = 0; i < hull.vertices.size(); ++i) centre += hull.vertices[i];
  if (hull.vertices.size() > 0) centre /= btScalar(hull.vertices.size());
  for (int f = 0; f < hull.faces.size(); ++f) {
    const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
    const btConvexHullComputer::Edge* e = first;
    // Newell's normal of the face polygon: robust for any vertex count.
    btVector3 n(0, 0, 0), p0 = hull.vertices[first->getSourceVertex()];
    int guard = 0;
    do {
      const btVector3& a = hull.vertices[e->getSourceVertex()];
      const btVector3& b = hull.vertices[e->getTargetVertex()];
      n += btVector3((a.y() - b.y()) * (a.z() + b.z()), (a.z() - b.z()) * (a.x() + b.x()), (a.x() - b.x()) * (a.y() + b.y()));
      e = e->getNextEdgeOfFace();
    } while (e != first && ++guard < 1024);
    if (n.length2() < 1e-20) continue;
    n.normalize();
    if (n.dot(centre - p0) > 0) n = -n;
    out.push_back(Plane(vec(n), float(n.dot(p0))));
  }
  return out;
}

// `grow` widens the shape on every side (query margins).
std::shared_ptr<BuiltShape> build_shape(const Shape& s, const Vec3& scale_in, float grow) {
  if (!s.is_valid() || !is_finite(scale_in) || !std::isfinite(grow) || grow < 0.0f) return nullptr;
  Vec3 scale = glm::abs(scale_in);
  if (scale.x <= 0.0f || scale.y <= 0.0f || scale.z <= 0.0f) return nullptr;
  auto b = std::make_shared<BuiltShape>();
  b->kind = s.kind;
  switch (s.kind) {
    case ShapeKind::Box: {
      b->half = s.size * 0.5f * scale + Vec3(grow);
      auto box = std::make_unique<btBoxShape>(bt(b->half));
      box->setMargin(std::min(kMaxSkin, 0.2f * std::min(b->half.x, std::min(b->half.y, b->half.z))));
      b->shape = std::move(box);
      break;
    }
    case ShapeKind::Sphere:
      b->radius = s.radius * max3(scale) + grow;
      b->shape = std::make_unique<btSphereShape>(b->radius);
      break;
    case ShapeKind::Cylinder: {
      b->radius = s.radius * std::max(scale.x, scale.z) + grow;
      b->half_height = s.height * 0.5f * scale.y + grow;
      auto cyl = std::make_unique<btCylinderShape>(btVector3(b->radius, b->half_height, b->radius));
      cyl->setMargin(std::min(kMaxSkin, 0.2f * std::min(b->radius, b->half_height)));
      b->shape = std::move(cyl);
      break;
    }
    case ShapeKind::Capsule: {
      float r = s.radius * std::max(scale.x, scale.z);
      float total = std::max(s.height, 2.0f * s.radius) * scale.y;
      b->half_height = std::max(0.0f, total * 0.5f - r);
      b->radius = r + grow;
      b->shape = std::make_unique<btCapsuleShape>(b->radius, 2.0f * b->half_height);
      break;
    }
    case ShapeKind::Plane: {
      Vec3 n = s.plane.normal / scale;
      float len = length(n);
      b->plane = Plane(n / len, s.plane.d / len + grow);
      b->shape = std::make_unique<btStaticPlaneShape>(bt(b->plane.normal), b->plane.d);
      break;
    }
    case ShapeKind::ConvexHull: {
      std::vector<float> coords;
      coords.reserve(s.points.size() * 3);
      for (const Vec3& p : s.points) {
        Vec3 q = p * scale;
        coords.insert(coords.end(), {q.x, q.y, q.z});
      }
      const int count = static_cast<int>(s.points.size());
      btConvexHullComputer exact;
      exact.compute(coords.data(), 3 * int(sizeof(float)), count, 0, 0);
      if (exact.vertices.size() == 0) return nullptr;
      b->faces = hull_faces(exact);
      if (grow > 0.0f)
        for (Plane& f : b->faces) f.d += grow;
      btConvexHullComputer shrunk;
      btScalar skin = b->faces.size() >= 4 ? shrunk.compute(coords.data(), 3 * int(sizeof(float)), count, kHullSkin, 0.25) : 0;
      const btConvexHullComputer& used = (skin > 0 && shrunk.vertices.size() >= 4) ? shrunk : exact;
      if (&used == &exact) skin = 0;
      auto hull = std::make_unique<btConvexHullShape>();
      for (int i = 0; i < used.vertices.size(); ++i) hull->addPoint(used.vertices[i], false);
      hull->recalcLocalAabb();
      hull->setMargin(skin + grow);
      b->shape = std::move(hull);
      break;
    }
    case ShapeKind::ConcaveMesh: {
      b->back_faces = s.back_faces;
      b->mesh = std::make_unique<btTriangleMesh>(true, false);
      for (std::size_t i = 0; i + 2 < s.points.size(); i += 3) {
        // Our front faces wind clockwise; the library's wind the other way.
        b->mesh->addTriangle(bt(s.points[i] * scale), bt(s.points[i + 2] * scale), bt(s.points[i + 1] * scale), false);
      }
      b->shape = std::make_unique<btBvhTriangleMeshShape>(b->mesh.get(), true, true);
      break;
    }
  }
  return b;
}

// Collects the nearest hit of the library's own ray test (meshes, flat hulls).
struct NearestRay : btCollisionWorld::RayResultCallback {
  btMatrix3x3 frame;
  bool hit = false;
  btVector3 normal{0, 0, 0};
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normal_in_world) override {
    if (r.m_hitFraction <= m_closestHitFraction) {
      m_closestHitFraction = r.m_hitFraction;
      m_collisionObject = r.m_collisionObject;
      normal = normal_in_world ? r.m_hitNormalLocal : frame * r.m_hitNormalLocal;
      hit = true;
    }
    return m_closestHitFraction;
  }
};

struct NearestSweep : btCollisionWorld::ConvexResultCallback {
  bool hit = false;
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool) override {
    if (r.m_hitFraction <= m_closestHitFraction) {
      m_closestHitFraction = r.m_hitFraction;
      hit = true;
    }
    return m_closestHitFraction;
  }
};

// Hands every point a narrow-phase test finds to `fn`, sorted out so that
// the first shape is always the query's.
template <class Fn>
class PointCollector : public btManifoldResult {
 public:
  PointCollector(const btCollisionObjectWrapper* query, const btCollisionObjectWrapper* target, Fn& fn)
      : btManifoldResult(query, target), fn_(fn) {
    m_closestPointDistanceThreshold = 0;
  }
  void addContactPoint(const btVector3& normal_on_b, const btVector3& point_on_b, btScalar distance) override {
    bool swapped = m_manifoldPtr && m_manifoldPtr->getBody0() != m_body0Wrap->getCollisionObject();
    btVector3 point_on_a = point_on_b + normal_on_b * distance;
    if (!swapped) fn_(point_on_a, point_on_b, normal_on_b, distance);
    else fn_(point_on_b, point_on_a, -normal_on_b, distance);
  }

 private:
  Fn& fn_;
};

}  // namespace

// ---- Body handles -------------------------------------------------------------

namespace detail {

struct Child {
  std::shared_ptr<BuiltShape> built;
  btTransform local;  // in the body's frame
  int index = -1;
  Ref<CollisionShape> node;
};

struct BodyHandle {
  CollisionObject* node = nullptr;
  std::unique_ptr<btCollisionObject> object;  // a rigid body for every kind but areas
  std::unique_ptr<btCompoundShape> compound;
  std::vector<Child> children;
  bool in_world = false;
  bool dirty = true;
  bool simulated = false;  // an unfrozen rigid body
  bool kinematic = false;
  std::uint32_t layer = 0;
  std::uint32_t mask = 0;
  // The scale (and shear) of the node's global transform, which the
  // simulation's rigid transform leaves out.
  Basis scale_part;
  btTransform written = btTransform::getIdentity();

  btRigidBody* rigid() const { return btRigidBody::upcast(object.get()); }
  bool is_area() const { return node->kind() == BodyKind::Area; }
};

}  // namespace detail

using detail::BodyHandle;
using detail::Child;

namespace {

BodyHandle* handle_of(const btCollisionObject* o) { return o ? static_cast<BodyHandle*>(o->getUserPointer()) : nullptr; }

// Which bodies the simulation pairs up: either side's mask looking for the
// other's layer, and at least one of them moving. Areas never pair.
struct PairFilter : btOverlapFilterCallback {
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
    BodyHandle* a = handle_of(static_cast<const btCollisionObject*>(p0->m_clientObject));
    BodyHandle* b = handle_of(static_cast<const btCollisionObject*>(p1->m_clientObject));
    if (!a || !b || a->is_area() || b->is_area()) return false;
    if (!a->simulated && !b->simulated) return false;
    return (a->layer & b->mask) != 0 || (b->layer & a->mask) != 0;
  }
};

// Bodies share an island, and so fall asleep only together, when they touch
// (a manifold with points) or are joined, not merely when their padded
// bounds overlap as the library's own grouping has it: things set down a
// hand apart would otherwise stay awake as long as any one of them stirs.
struct TouchingIslands : btSimulationIslandManager {
  void updateActivationState(btCollisionWorld* world, btDispatcher* dispatcher) override {
    btCollisionObjectArray& objects = world->getCollisionObjectArray();
    int index = 0;
    for (int i = 0; i < objects.size(); ++i) {
      btCollisionObject* o = objects[i];
      if (!o->isStaticOrKinematicObject()) o->setIslandTag(index++);
      o->setCompanionId(-1);
      o->setHitFraction(btScalar(1.0));
    }
    initUnionFind(index);
    for (int i = 0; i < dispatcher->getNumManifolds(); ++i) {
      const btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
      const btCollisionObject* a = m->getBody0();
      const btCollisionObject* b = m->getBody1();
      if (m->getNumContacts() > 0 && a->mergesSimulationIslands() && b->mergesSimulationIslands())
        getUnionFind().unite(a->getIslandTag(), b->getIslandTag());
    }
  }
};

// The library's world with TouchingIslands in place of its own grouping
// (the world frees it as its own).
struct SimulationWorld : btDiscreteDynamicsWorld {
  SimulationWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase, btConstraintSolver* solver,
                  btCollisionConfiguration* config)
      : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, config) {
    m_islandManager->~btSimulationIslandManager();
    btAlignedFree(m_islandManager);
    m_islandManager = new (btAlignedAlloc(sizeof(TouchingIslands), 16)) TouchingIslands();
  }

  // Only the simulation moves bodies between writes: each step refreshes
  // the bounds of the awake simulated bodies alone. Static and kinematic
  // bodies and areas stay where they were written, and a write refreshes
  // their bounds at once (`PhysicsWorld::moved`), so a room of thousands
  // of resting colliders costs the step nothing per collider. The library's
  // own pass would visit every collider each step, and recompute all that
  // it counts as awake, which static ones never leave on their own.
  void updateAabbs() override {
    for (int i = 0; i < m_nonStaticRigidBodies.size(); ++i) {
      btRigidBody* body = m_nonStaticRigidBodies[i];
      if (body->isActive() && !body->isStaticOrKinematicObject()) updateSingleAabb(body);
    }
  }
};

// Bounce on contact: the bouncier side decides.
btScalar combined_bounce(const btCollisionObject* a, const btCollisionObject* b) {
  return std::max(a->getRestitution(), b->getRestitution());
}

// Rolling and spinning on contact: the side that resists more decides (the
// library would weight each side by the other's friction and add them).
btScalar combined_rolling(const btCollisionObject* a, const btCollisionObject* b) {
  return std::max(a->getRollingFriction(), b->getRollingFriction());
}
btScalar combined_spinning(const btCollisionObject* a, const btCollisionObject* b) {
  return std::max(a->getSpinningFriction(), b->getSpinningFriction());
}

struct ProxyCollector : btBroadphaseRayCallback {
  std::vector<BodyHandle*>* out = nullptr;
  bool process(const btBroadphaseProxy* proxy) override {
    if (BodyHandle* h = handle_of(static_cast<const btCollisionObject*>(proxy->m_clientObject))) out->push_back(h);
    return true;
  }
};

bool passes(const BodyHandle& h, const QueryFilter& f) {
  if (!h.in_world) return false;
  if (h.is_area() ? !f.collide_with_areas : !f.collide_with_bodies) return false;
  if ((h.layer & f.mask) == 0) return false;
  return !f.exclude.contains(h.node->body_id());
}

void sort_unique(std::vector<BodyHandle*>& v) {
  std::sort(v.begin(), v.end(), [](BodyHandle* a, BodyHandle* b) { return a->node->body_id() < b->node->body_id(); });
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// A convex shape placed for a query.
struct Piece {
  std::shared_ptr<BuiltShape> built;
  btTransform from;
  int index = 0;
};

struct Target {
  BodyHandle* h;
  const Child* c;
  btTransform world;
};

// Bullet's default pools hold 4096 contact manifolds and as many pair
// algorithms, laid out in full when the world is made (about 4 MB resident
// for a world that may never touch more than a few dozen). Smaller pools
// are enough for a room at rest; past them Bullet takes each one from the
// heap, as it would past the default ones.
btDefaultCollisionConstructionInfo small_pools() {
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = 256;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 256;
  return info;
}

}  // namespace

struct PhysicsWorld::Impl {
  PairFilter filter;
  btDefaultCollisionConfiguration config{small_pools()};
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  SimulationWorld world{&dispatcher, &broadphase, &solver, &config};
  std::vector<std::unique_ptr<BodyHandle>> bodies;  // in the order they entered
  std::unordered_map<std::uint64_t, BodyHandle*> by_id;
  std::vector<BodyHandle*> dirty;
  // The bodies a step can move (simulated and in the world), in the order
  // they entered, made again after any body left the world (every rebuild
  // does first): a step then visits these, not the many that never move.
  std::vector<BodyHandle*> moving;
  bool moving_stale = true;
  // The bodies that were given contacts by the last step.
  std::vector<BodyHandle*> with_contacts;

  const std::vector<BodyHandle*>& movable() {
    if (moving_stale) {
      moving.clear();
      for (auto& b : bodies)
        if (b->simulated && b->in_world) moving.push_back(b.get());
      moving_stale = false;
    }
    return moving;
  }

  Impl() {
    world.getPairCache()->setOverlapFilterCallback(&filter);
    // Moved static and kinematic bodies update their own bounds at once;
    // sleeping bodies need none (SimulationWorld::updateAabbs).
    world.setForceUpdateAllAabbs(false);
  }

  ~Impl() {
    for (auto& b : bodies) {
      remove(*b);
      b->node->world_ = nullptr;
      b->node->handle_ = nullptr;
    }
  }

  void remove(BodyHandle& h) {
    moving_stale = true;
    if (!h.in_world) return;
    if (btRigidBody* r = h.rigid()) world.removeRigidBody(r);
    else world.removeCollisionObject(h.object.get());
    h.in_world = false;
  }

  void flush(const Vec3& gravity) {
    while (!dirty.empty()) {
      auto batch = std::move(dirty);
      dirty.clear();
      for (BodyHandle* h : batch) rebuild(*h, gravity);
    }
  }

  void rebuild(BodyHandle& h, const Vec3& gravity);

  std::vector<BodyHandle*> in_box(const btVector3& mn, const btVector3& mx) {
    std::vector<BodyHandle*> out;
    ProxyCollector cb;
    cb.out = &out;
    broadphase.aabbTest(mn, mx, cb);
    sort_unique(out);
    return out;
  }

  // The narrow phase between a placed query shape and one collider shape.
  template <class Fn>
  void points(const BuiltShape& q, const btTransform& qx, const Target& t, Fn&& fn) {
    btCollisionObject probe;
    probe.setCollisionShape(q.shape.get());
    probe.setWorldTransform(qx);
    btCollisionObjectWrapper a(nullptr, q.shape.get(), &probe, qx, -1, -1);
    btCollisionObjectWrapper b(nullptr, t.c->built->shape.get(), t.h->object.get(), t.world, -1, t.c->index);
    btCollisionAlgorithm* algo = dispatcher.findAlgorithm(&a, &b, nullptr, BT_CLOSEST_POINT_ALGORITHMS);
    if (!algo) return;
    PointCollector<Fn> result(&a, &b, fn);
    algo->processCollision(&a, &b, world.getDispatchInfo(), &result);
    algo->~btCollisionAlgorithm();
    dispatcher.freeCollisionAlgorithm(algo);
  }

  bool overlaps(const BuiltShape& q, const btTransform& qx, const Target& t) {
    bool hit = false;
    auto fn = [&](const btVector3&, const btVector3&, const btVector3&, btScalar distance) {
      if (distance < 0) hit = true;
    };
    points(q, qx, t, fn);
    return hit;
  }

  ContactPoint contact(const Target& t, int local_shape, const btVector3& on_query, const btVector3& on_target,
                       const btVector3& normal, btScalar distance) const {
    ContactPoint c;
    c.collider = t.h->node;
    c.body = t.h->node->body_id();
    c.shape = t.c->index;
    c.local_shape = local_shape;
    c.position = vec(on_target);
    c.local_position = vec(on_query);
    c.normal = normalized(vec(normal));
    c.depth = float(-distance);
    if (btRigidBody* r = t.h->rigid()) c.collider_velocity = vec(r->getVelocityInLocalPoint(on_target - r->getCenterOfMassPosition()));
    return c;
  }

  std::vector<Target> targets(const QueryFilter& f, const btVector3& mn, const btVector3& mx) {
    std::vector<Target> out;
    for (BodyHandle* h : in_box(mn, mx)) {
      if (!passes(*h, f)) continue;
      const btTransform& body = h->object->getWorldTransform();
      for (const Child& c : h->children) {
        btTransform w = body * c.local;
        btVector3 cmin, cmax;
        c.built->shape->getAabb(w, cmin, cmax);
        if (aabbs_touch(cmin, cmax, mn, mx)) out.push_back(Target{h, &c, w});
      }
    }
    return out;
  }

  MotionCast cast(const std::vector<Piece>& pieces, const Vec3& motion, const QueryFilter& filter);

  // Whether a point lies inside one of the body's convex shapes.
  std::shared_ptr<BuiltShape> point_probe = build_shape(Shape::sphere(1e-4f), Vec3(1.0f), 0.0f);
  bool contains(const BodyHandle& h, const btVector3& point) {
    const btTransform at(btMatrix3x3::getIdentity(), point);
    const btTransform& body = h.object->getWorldTransform();
    for (const Child& c : h.children) {
      if (!c.built->convex()) continue;
      if (overlaps(*point_probe, at, Target{const_cast<BodyHandle*>(&h), &c, body * c.local})) return true;
    }
    return false;
  }
};

void PhysicsWorld::Impl::rebuild(BodyHandle& h, const Vec3& gravity) {
  h.dirty = false;
  CollisionObject& n = *h.node;
  auto* rb = n.kind() == BodyKind::Rigid ? static_cast<RigidBody*>(&n) : nullptr;
  const bool was_simulated = h.simulated && h.object;
  remove(h);

  const Transform3D& g = n.global_transform();
  Basis rot = rotation_of(g.basis);
  Basis scale = rot.transposed() * g.basis;
  if (scale.is_equal_approx(Basis(), 1e-5f)) scale = Basis();
  h.scale_part = scale;
  h.simulated = rb && !rb->is_frozen();
  h.kinematic = n.kind() == BodyKind::Kinematic || (rb && rb->is_frozen() && rb->freeze_mode() == FreezeMode::Kinematic);
  h.layer = n.collision_layer();
  h.mask = n.collision_mask();

  h.children.clear();
  int index = -1;
  for (CollisionShape* cs : n.shape_nodes()) {
    ++index;
    cs->applied_ = cs->transform();
    if (cs->is_disabled() || !cs->shape().is_valid()) continue;
    // The simulation cannot move planes and meshes.
    if (h.simulated && !cs->shape().is_convex()) continue;
    Transform3D m = Transform3D(scale, Vec3(0.0f)) * cs->transform();
    Vec3 s = m.basis.get_scale_abs();
    if (!cs->built_ || !is_equal_approx(cs->built_scale_, s, 1e-6f)) {
      cs->built_ = build_shape(cs->shape(), s, 0.0f);
      cs->built_scale_ = s;
    }
    if (!cs->built_) continue;
    h.children.push_back(Child{cs->built_, bt_rigid(rotation_of(m.basis), m.origin), index, Ref<CollisionShape>(cs)});
  }

  btCollisionShape* shape = nullptr;
  std::unique_ptr<btCompoundShape> compound;
  if (h.children.size() == 1 && is_identity(h.children[0].local)) {
    shape = h.children[0].built->shape.get();
  } else if (!h.children.empty()) {
    compound = std::make_unique<btCompoundShape>(true, int(h.children.size()));
    for (const Child& c : h.children) compound->addChildShape(c.local, c.built->shape.get());
    shape = compound.get();
  }

  bool fresh = false;
  if (!h.object) {
    fresh = true;
    if (n.kind() == BodyKind::Area) {
      h.object = std::make_unique<btCollisionObject>();
    } else {
      btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, nullptr);
      h.object = std::make_unique<btRigidBody>(info);
    }
    h.object->setUserPointer(&h);
  }
  h.object->setCollisionShape(shape);
  h.compound = std::move(compound);  // the old one is no longer referenced
  btTransform x = bt_rigid(rot, g.origin);
  h.object->setWorldTransform(x);
  h.object->setInterpolationWorldTransform(x);
  h.written = x;

  if (btRigidBody* r = h.rigid()) {
    auto* pb = static_cast<PhysicsBody*>(&n);
    r->setFriction(pb->friction());
    r->setRestitution(pb->bounce());
    r->setRollingFriction(pb->rolling_friction());
    r->setSpinningFriction(pb->spinning_friction());
    r->setFlags(r->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    int flags = r->getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
    if (h.simulated) {
      btVector3 inertia(0, 0, 0);
      if (shape) shape->calculateLocalInertia(rb->mass(), inertia);
      r->setMassProps(rb->mass(), inertia);
      r->setCollisionFlags(flags);
      r->updateInertiaTensor();
      r->setGravity(bt(gravity * rb->gravity_scale()));
      r->setDamping(rb->linear_damping(), rb->angular_damping());
      r->setSleepingThresholds(kSleepLinear, kSleepAngular);
      if (rb->is_continuous_collision() && shape) {
        btVector3 mn, mx;
        shape->getAabb(btTransform::getIdentity(), mn, mx);
        btVector3 half = (mx - mn) * 0.5;
        btScalar inner = std::min(half.x(), std::min(half.y(), half.z()));
        r->setCcdMotionThreshold(inner * 0.5);
        r->setCcdSweptSphereRadius(inner * 0.8);
      } else {
        r->setCcdMotionThreshold(0);
        r->setCcdSweptSphereRadius(0);
      }
      if (!was_simulated || fresh) {
        r->setLinearVelocity(bt(rb->linear_velocity_));
        r->setAngularVelocity(bt(rb->angular_velocity_));
      }
    } else {
      r->setMassProps(0, btVector3(0, 0, 0));
      r->setCollisionFlags(flags | (h.kinematic ? btCollisionObject::CF_KINEMATIC_OBJECT : btCollisionObject::CF_STATIC_OBJECT));
      r->updateInertiaTensor();
      r->setLinearVelocity(btVector3(0, 0, 0));
      r->setAngularVelocity(btVector3(0, 0, 0));
      r->setCcdMotionThreshold(0);
    }
  } else {
    h.object->setCollisionFlags(h.object->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE |
                                btCollisionObject::CF_STATIC_OBJECT);
  }

  if (!shape) return;
  // Every proxy passes the library's own two-way group test; PairFilter
  // alone decides which bodies meet.
  if (btRigidBody* r = h.rigid()) world.addRigidBody(r, -1, -1);
  else world.addCollisionObject(h.object.get(), -1, -1);
  h.in_world = true;
  if (btRigidBody* r = h.rigid(); r && h.simulated && (!was_simulated || fresh)) {
    if (rb->sleeping_) {
      r->forceActivationState(ISLAND_SLEEPING);
    } else {
      r->forceActivationState(ACTIVE_TAG);
      r->setDeactivationTime(0);
    }
  }
}

MotionCast PhysicsWorld::Impl::cast(const std::vector<Piece>& pieces, const Vec3& motion, const QueryFilter& filter) {
  MotionCast out;
  if (pieces.empty() || !is_finite(motion)) return out;
  const btVector3 m = bt(motion);
  btVector3 mn(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), mx = -mn;
  for (const Piece& p : pieces) {
    btVector3 a0, a1;
    p.built->shape->getAabb(p.from, a0, a1);
    mn.setMin(a0);
    mx.setMax(a1);
    mn.setMin(a0 + m);
    mx.setMax(a1 + m);
  }
  std::vector<Target> tg = targets(filter, mn, mx);
  auto placed = [&](const Piece& p, float t) {
    btTransform x = p.from;
    x.setOrigin(p.from.getOrigin() + m * t);
    return x;
  };
  auto overlap_at = [&](float t) {
    for (const Piece& p : pieces) {
      btTransform x = placed(p, t);
      for (const Target& target : tg)
        if (overlaps(*p.built, x, target)) return true;
    }
    return false;
  };
  auto deepest_at = [&](float t) {
    ContactPoint best;
    bool any = false;
    for (const Piece& p : pieces) {
      btTransform x = placed(p, t);
      for (const Target& target : tg) {
        auto fn = [&](const btVector3& a, const btVector3& b, const btVector3& n, btScalar distance) {
          if (distance >= 0 || (any && -distance <= best.depth)) return;
          best = contact(target, p.index, a, b, n, distance);
          any = true;
        };
        points(*p.built, x, target, fn);
      }
    }
    return best;
  };

  if (tg.empty()) return out;
  if (overlap_at(0.0f)) {
    out.collided = true;
    out.safe = out.unsafe = 0.0f;
    out.contact = deepest_at(0.0f);
    return out;
  }
  const float len = length(motion);
  if (len < 1e-9f) return out;

  // The sweep finds the first touch even through thin colliders; the
  // overlap tests then pin down safe and unsafe precisely.
  NearestSweep sweep;
  for (const Piece& p : pieces) {
    btTransform to = placed(p, 1.0f);
    for (const Target& target : tg)
      btCollisionWorld::objectQuerySingle(p.built->convex_shape(), p.from, to, target.h->object.get(),
                                          target.c->built->shape.get(), target.world, sweep, 0);
  }
  float lo = 0.0f, hi = 1.0f;
  if (sweep.hit) {
    float touch = float(sweep.m_closestHitFraction);
    float step = std::max(1e-4f / len, 1e-6f);
    hi = std::min(1.0f, touch + step);
    while (!overlap_at(hi)) {
      if (hi >= 1.0f) return out;  // it only grazes
      step *= 4.0f;
      hi = std::min(1.0f, hi + step);
    }
    float before = std::max(0.0f, touch - std::max(1e-4f / len, 1e-6f));
    if (before < hi && !overlap_at(before)) lo = before;
  } else if (!overlap_at(1.0f)) {
    return out;
  }
  for (int i = 0; i < 48 && (hi - lo) * len > kCastResolution; ++i) {
    float mid = 0.5f * (lo + hi);
    if (overlap_at(mid)) hi = mid;
    else lo = mid;
  }
  out.collided = true;
  out.safe = lo;
  out.unsafe = hi;
  out.contact = deepest_at(hi);
  return out;
}

// ---- PhysicsWorld -------------------------------------------------------------

PhysicsWorld::PhysicsWorld(SceneTree& tree) : tree_(&tree), impl_(std::make_unique<Impl>()) {
  // Process-wide, and the same for every world.
  gCalculateCombinedRestitutionCallback = &combined_bounce;
  gCalculateCombinedRollingFrictionCallback = &combined_rolling;
  gCalculateCombinedSpinningFrictionCallback = &combined_spinning;
  impl_->world.setGravity(bt(gravity_));
  tree.physics_stepped.connect(this, [this](double seconds) { step(seconds); });
}

PhysicsWorld::~PhysicsWorld() = default;

PhysicsWorld& PhysicsWorld::of(SceneTree& tree) {
  if (PhysicsWorld* w = tree.service<PhysicsWorld>()) return *w;
  return *tree.add_service(std::make_unique<PhysicsWorld>(tree));
}

void PhysicsWorld::set_gravity(const Vec3& gravity) {
  if (!is_finite(gravity)) return;
  gravity_ = gravity;
  impl_->world.setGravity(bt(gravity));
  for (auto& h : impl_->bodies)
    if (h->simulated && h->rigid()) {
      auto* rb = static_cast<RigidBody*>(h->node);
      h->rigid()->setGravity(bt(gravity * rb->gravity_scale()));
    }
}

int PhysicsWorld::body_count() const { return static_cast<int>(impl_->bodies.size()); }

CollisionObject* PhysicsWorld::find_body(BodyId id) const {
  auto it = impl_->by_id.find(id.value);
  return it == impl_->by_id.end() ? nullptr : it->second->node;
}

void PhysicsWorld::attach(CollisionObject& object) {
  if (object.world_ == this) return;
  if (object.world_) object.world_->detach(object);
  auto h = std::make_unique<BodyHandle>();
  h->node = &object;
  object.world_ = this;
  object.handle_ = h.get();
  impl_->by_id[object.body_id().value] = h.get();
  impl_->dirty.push_back(h.get());
  impl_->bodies.push_back(std::move(h));
}

void PhysicsWorld::detach(CollisionObject& object, bool keep_state) {
  BodyHandle* h = object.handle_;
  if (!h || object.world_ != this) return;
  auto* rb = keep_state && object.kind() == BodyKind::Rigid ? static_cast<RigidBody*>(&object) : nullptr;
  if (rb) {
    if (h->simulated && h->rigid() && !rb->is_frozen()) {
      rb->linear_velocity_ = vec(h->rigid()->getLinearVelocity());
      rb->angular_velocity_ = vec(h->rigid()->getAngularVelocity());
      rb->sleeping_ = h->rigid()->getActivationState() == ISLAND_SLEEPING;
    }
    rb->contacts_.clear();
  }
  impl_->remove(*h);
  std::erase(impl_->dirty, h);
  std::erase(impl_->with_contacts, h);
  impl_->by_id.erase(object.body_id().value);
  object.world_ = nullptr;
  object.handle_ = nullptr;
  std::erase_if(impl_->bodies, [&](const std::unique_ptr<BodyHandle>& b) { return b.get() == h; });
}

void PhysicsWorld::mark_dirty(CollisionObject& object) {
  BodyHandle* h = object.handle_;
  if (!h || h->dirty) return;
  h->dirty = true;
  impl_->dirty.push_back(h);
}

void PhysicsWorld::moved(CollisionObject& object) {
  BodyHandle* h = object.handle_;
  if (!h || h->dirty || !h->object) return;  // the rebuild reads the node anyway
  const Transform3D& g = object.global_transform();
  Basis rot = rotation_of(g.basis);
  Basis scale = rot.transposed() * g.basis;
  if (scale.is_equal_approx(Basis(), 1e-5f)) scale = Basis();
  if (!scale.is_equal_approx(h->scale_part, 1e-5f)) {
    // A new scale changes the shapes themselves.
    mark_dirty(object);
    return;
  }
  btTransform x = bt_rigid(rot, g.origin);
  btRigidBody* r = h->rigid();
  if (h->simulated && r) {
    r->setCenterOfMassTransform(x);
    r->activate(true);
  } else if (h->kinematic && r) {
    // The interpolation transform stays at the last step, so the step
    // infers the velocity the body pushes others with.
    r->setWorldTransform(x);
    r->activate(true);
  } else {
    h->object->setWorldTransform(x);
    h->object->setInterpolationWorldTransform(x);
  }
  h->written = x;
  if (h->in_world) impl_->world.updateSingleAabb(h->object.get());
}

namespace {
RigidBody* as_rigid(CollisionObject* n) { return n && n->kind() == BodyKind::Rigid ? static_cast<RigidBody*>(n) : nullptr; }
}  // namespace

void PhysicsWorld::step(double seconds) {
  impl_->flush(gravity_);
  apply_damping();
  impl_->world.stepSimulation(btScalar(seconds), 0, btScalar(seconds));
  ++steps_;

  // What moved, collected first: writing into nodes runs their listeners,
  // which may change the world.
  struct Moved {
    BodyId id;
    btTransform x;
  };
  std::vector<Moved> moved_bodies;
  for (BodyHandle* h : impl_->movable()) {
    // Sleeping bodies compare equal; a body that fell asleep this step still
    // made its last move.
    if (h->dirty) continue;
    const btTransform& x = h->object->getWorldTransform();
    if (x == h->written) continue;
    // The step left the bounds where it predicted the body before solving
    // contacts; queries until the next step need them where it is. Bodies
    // that did not move keep theirs.
    impl_->world.updateSingleAabb(h->object.get());
    moved_bodies.push_back(Moved{h->node->body_id(), x});
  }

  // Contacts of this step, for the bodies that keep them.
  for (BodyHandle* h : impl_->with_contacts)
    if (RigidBody* rb = as_rigid(h->node)) rb->contacts_.clear();
  impl_->with_contacts.clear();
  btDispatcher* d = impl_->world.getDispatcher();
  for (int i = 0; i < d->getNumManifolds(); ++i) {
    btPersistentManifold* mf = d->getManifoldByIndexInternal(i);
    BodyHandle* hs[2] = {handle_of(mf->getBody0()), handle_of(mf->getBody1())};
    for (int side = 0; side < 2; ++side) {
      BodyHandle* self = hs[side];
      BodyHandle* other = hs[1 - side];
      RigidBody* rb = self ? as_rigid(self->node) : nullptr;
      if (!rb || !other || rb->max_contacts_ == 0) continue;
      for (int k = 0; k < mf->getNumContacts() && int(rb->contacts_.size()) < rb->max_contacts_; ++k) {
        const btManifoldPoint& pt = mf->getContactPoint(k);
        if (pt.getDistance() > 0 && pt.getAppliedImpulse() <= 0) continue;  // near, not touching
        auto index_on = [&](BodyHandle* h, int part, int idx, const btVector3& at) {
          if (!h->compound) return h->children.empty() ? -1 : h->children[0].index;
          if (part == -1 && idx >= 0 && idx < int(h->children.size())) return h->children[std::size_t(idx)].index;
          // A mesh child reports its triangle, not its place in the body:
          // find the mesh child around the point.
          for (const Child& c : h->children) {
            if (c.built->kind != ShapeKind::ConcaveMesh) continue;
            btVector3 mn, mx;
            c.built->shape->getAabb(h->object->getWorldTransform() * c.local, mn, mx);
            btVector3 pad(0.01, 0.01, 0.01);
            if (aabbs_touch(at, at, mn - pad, mx + pad)) return c.index;
          }
          return -1;
        };
        const btVector3& on_self = side == 0 ? pt.getPositionWorldOnA() : pt.getPositionWorldOnB();
        const btVector3& on_other = side == 0 ? pt.getPositionWorldOnB() : pt.getPositionWorldOnA();
        ContactPoint c;
        c.collider = other->node;
        c.body = other->node->body_id();
        c.shape = side == 0 ? index_on(other, pt.m_partId1, pt.m_index1, on_other) : index_on(other, pt.m_partId0, pt.m_index0, on_other);
        c.local_shape = side == 0 ? index_on(self, pt.m_partId0, pt.m_index0, on_self) : index_on(self, pt.m_partId1, pt.m_index1, on_self);
        c.position = vec(on_other);
        c.local_position = vec(on_self);
        // The library's normal points from body 1 toward body 0.
        c.normal = side == 0 ? vec(pt.m_normalWorldOnB) : -vec(pt.m_normalWorldOnB);
        c.depth = float(-pt.getDistance());
        c.impulse = float(pt.getAppliedImpulse());
        if (btRigidBody* r = other->rigid()) c.collider_velocity = vec(r->getVelocityInLocalPoint(on_other - r->getCenterOfMassPosition()));
        if (rb->contacts_.empty()) impl_->with_contacts.push_back(self);
        rb->contacts_.push_back(c);
      }
    }
  }

  // The step callbacks, which see this step's contacts; a body one of them
  // teleported is written back where it was put.
  for (BodyId id : run_step_callbacks(seconds)) {
    auto it = impl_->by_id.find(id.value);
    if (it == impl_->by_id.end()) continue;
    const btTransform& x = it->second->object->getWorldTransform();
    auto m = std::find_if(moved_bodies.begin(), moved_bodies.end(), [&](const Moved& e) { return e.id == id; });
    if (m != moved_bodies.end()) m->x = x;
    else moved_bodies.push_back(Moved{id, x});
  }

  for (const Moved& m : moved_bodies) {
    auto it = impl_->by_id.find(m.id.value);
    if (it == impl_->by_id.end()) continue;
    BodyHandle* h = it->second;
    if (!h->simulated || h->dirty) continue;
    h->written = m.x;
    CollisionObject* node = h->node;
    Ref<CollisionObject> alive(node);
    Transform3D x = xf(m.x);
    x.basis = x.basis * h->scale_part;
    node->writing_back_ = true;
    node->set_global_transform(x);
    if (alive) node->writing_back_ = false;
  }
}

void PhysicsWorld::apply_damping() {
  // The areas that damp, gathered once for the step.
  std::vector<const BodyHandle*> areas;
  for (const auto& b : impl_->bodies) {
    if (!b->in_world || !b->is_area()) continue;
    if (static_cast<const Area*>(b->node)->damping_override() != AreaDampingOverride::Disabled) areas.push_back(b.get());
  }
  for (BodyHandle* h : impl_->movable()) {
    btRigidBody* r = h->rigid();
    RigidBody* rb = as_rigid(h->node);
    if (!r || !rb || h->dirty) continue;
    std::vector<AreaDampingInfluence> around;
    if (rb->damping_mode() == DampingMode::Combine) {
      for (const BodyHandle* a : areas) {
        if ((a->mask & h->layer) == 0 || !impl_->contains(*a, r->getCenterOfMassPosition())) continue;
        const auto* area = static_cast<const Area*>(a->node);
        around.push_back(AreaDampingInfluence{area->damping_override(),
                                              Damping{area->linear_damping(), area->angular_damping()},
                                              area->priority(), area->body_id()});
      }
    }
    const Damping d = combined_damping(rb->damping_mode(), Damping{rb->linear_damping(), rb->angular_damping()},
                                       default_damping_, std::move(around));
    r->setDamping(d.linear, d.angular);
  }
}

std::vector<BodyId> PhysicsWorld::run_step_callbacks(double seconds) {
  std::vector<BodyId> due, teleported;
  for (BodyHandle* h : impl_->movable()) {
    RigidBody* rb = as_rigid(h->node);
    if (rb && rb->has_step_callback() && !h->dirty && h->rigid() && h->rigid()->isActive()) due.push_back(rb->body_id());
  }
  // Looked up again for each: an earlier callback may have changed the world.
  const auto live = [&](BodyId id) -> BodyHandle* {
    auto it = impl_->by_id.find(id.value);
    if (it == impl_->by_id.end()) return nullptr;
    BodyHandle* h = it->second;
    return h->simulated && !h->dirty && h->rigid() && as_rigid(h->node) ? h : nullptr;
  };
  for (BodyId id : due) {
    BodyHandle* h = live(id);
    if (!h || !as_rigid(h->node)->has_step_callback()) continue;
    auto* rb = as_rigid(h->node);
    btRigidBody* r = h->rigid();
    BodyState state;
    state.step_ = seconds;
    state.gravity_ = vec(r->getGravity());
    state.damping_ = Damping{float(r->getLinearDamping()), float(r->getAngularDamping())};
    state.transform_ = xf(r->getCenterOfMassTransform());
    state.transform_.basis = state.transform_.basis * h->scale_part;
    state.linear_velocity_ = vec(r->getLinearVelocity());
    state.angular_velocity_ = vec(r->getAngularVelocity());
    state.contacts_ = rb->contacts_;
    // A copy: the callback may replace or remove itself.
    BodyStepCallback callback = rb->step_callback_;
    callback(state);

    h = live(id);
    if (!h) continue;
    r = h->rigid();
    bool wake = false;
    if (state.transform_set_ && state.transform_.is_finite()) {
      const btTransform x = bt_rigid(rotation_of(state.transform_.basis), state.transform_.origin);
      r->setCenterOfMassTransform(x);
      impl_->world.updateSingleAabb(r);
      teleported.push_back(id);
      wake = true;
    }
    if (state.linear_set_ && is_finite(state.linear_velocity_)) {
      r->setLinearVelocity(bt(state.linear_velocity_));
      wake = wake || length_squared(state.linear_velocity_) > 0.0f;
    }
    if (state.angular_set_ && is_finite(state.angular_velocity_)) {
      r->setAngularVelocity(bt(state.angular_velocity_));
      wake = wake || length_squared(state.angular_velocity_) > 0.0f;
    }
    if (wake) r->activate(true);
  }
  return teleported;
}

Error PhysicsWorld::set_default_damping(Damping damping) {
  const auto in_range = [](float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; };
  if (!in_range(damping.linear) || !in_range(damping.angular)) return Error::InvalidParameter;
  default_damping_ = damping;
  return Error::Ok;
}

Vec3 PhysicsWorld::linear_velocity(const RigidBody& body) const {
  BodyHandle* h = body.handle_;
  if (h && h->simulated && !body.is_frozen() && h->rigid()) return vec(h->rigid()->getLinearVelocity());
  return body.linear_velocity_;
}

void PhysicsWorld::set_linear_velocity(RigidBody& body, const Vec3& v) {
  BodyHandle* h = body.handle_;
  if (!h || !h->simulated || body.is_frozen() || !h->rigid()) return;
  h->rigid()->setLinearVelocity(bt(v));
  if (length_squared(v) > 0.0f) h->rigid()->activate(true);
}

Vec3 PhysicsWorld::angular_velocity(const RigidBody& body) const {
  BodyHandle* h = body.handle_;
  if (h && h->simulated && !body.is_frozen() && h->rigid()) return vec(h->rigid()->getAngularVelocity());
  return body.angular_velocity_;
}

void PhysicsWorld::set_angular_velocity(RigidBody& body, const Vec3& v) {
  BodyHandle* h = body.handle_;
  if (!h || !h->simulated || body.is_frozen() || !h->rigid()) return;
  h->rigid()->setAngularVelocity(bt(v));
  if (length_squared(v) > 0.0f) h->rigid()->activate(true);
}

bool PhysicsWorld::sleeping(const RigidBody& body) const {
  BodyHandle* h = body.handle_;
  if (h && h->simulated && !body.is_frozen() && h->rigid() && h->in_world)
    return h->rigid()->getActivationState() == ISLAND_SLEEPING;
  return body.sleeping_;
}

void PhysicsWorld::set_sleeping(RigidBody& body, bool sleeping) {
  BodyHandle* h = body.handle_;
  if (!h || !h->simulated || body.is_frozen() || !h->rigid() || !h->in_world) return;
  btRigidBody* r = h->rigid();
  if (sleeping) {
    r->setLinearVelocity(btVector3(0, 0, 0));
    r->setAngularVelocity(btVector3(0, 0, 0));
    r->forceActivationState(ISLAND_SLEEPING);
  } else {
    r->activate(true);
  }
}

// ---- Queries ------------------------------------------------------------------

std::optional<RayHit> PhysicsWorld::cast_ray(const RayQuery& q) {
  impl_->flush(gravity_);
  const Vec3 dir = q.to - q.from;
  if (!is_finite(q.from) || !is_finite(q.to) || length_squared(dir) <= 0.0f) return std::nullopt;

  std::vector<BodyHandle*> candidates;
  ProxyCollector cb;
  cb.out = &candidates;
  btVector3 unit = bt(normalized(dir));
  for (int i = 0; i < 3; ++i) {
    cb.m_rayDirectionInverse[i] = unit[i] == 0.0 ? BT_LARGE_FLOAT : 1.0 / unit[i];
    cb.m_signs[i] = cb.m_rayDirectionInverse[i] < 0.0;
  }
  cb.m_lambda_max = unit.dot(bt(dir));
  impl_->broadphase.rayTest(bt(q.from), bt(q.to), cb, btVector3(-kRaySlack, -kRaySlack, -kRaySlack),
                            btVector3(kRaySlack, kRaySlack, kRaySlack));
  sort_unique(candidates);

  std::optional<RayHit> best;
  for (BodyHandle* h : candidates) {
    if (!passes(*h, q)) continue;
    const btTransform& body = h->object->getWorldTransform();
    for (const Child& c : h->children) {
      btTransform w = body * c.local;
      btTransform inv = w.inverse();
      Vec3 p = vec(inv * bt(q.from));
      Vec3 d = vec(inv * bt(q.to)) - p;
      const BuiltShape& s = *c.built;
      bool back = q.hit_back_faces || s.back_faces;
      std::optional<LocalHit> hit;
      switch (s.kind) {
        case ShapeKind::Box: hit = detail::ray_box(p, d, s.half); break;
        case ShapeKind::Sphere: hit = detail::ray_sphere(p, d, s.radius); break;
        case ShapeKind::Cylinder: hit = detail::ray_cylinder(p, d, s.radius, s.half_height); break;
        case ShapeKind::Capsule: hit = detail::ray_capsule(p, d, s.radius, s.half_height); break;
        case ShapeKind::Plane: hit = detail::ray_plane(p, d, s.plane, back); break;
        case ShapeKind::ConvexHull:
          if (s.faces.size() >= 4) {
            hit = detail::ray_polytope(p, d, s.faces);
            break;
          }
          [[fallthrough]];  // a flat hull has no inside: the library's test
        case ShapeKind::ConcaveMesh: {
          NearestRay r;
          r.frame = w.getBasis();
          r.m_flags = back ? 0u : unsigned(btTriangleRaycastCallback::kF_FilterBackfaces);
          btTransform from(btMatrix3x3::getIdentity(), bt(q.from)), to(btMatrix3x3::getIdentity(), bt(q.to));
          btCollisionWorld::rayTestSingle(from, to, h->object.get(), s.shape.get(), w, r);
          if (r.hit) hit = LocalHit{float(r.m_closestHitFraction), vec(w.getBasis().transpose() * r.normal)};
          break;
        }
      }
      if (!hit) continue;
      BodyId id = h->node->body_id();
      if (best && (hit->t > best->fraction || (hit->t == best->fraction && (id > best->body || (id == best->body && c.index > best->shape)))))
        continue;
      RayHit r;
      r.collider = h->node;
      r.body = id;
      r.shape = c.index;
      r.fraction = hit->t;
      r.position = q.from + dir * hit->t;
      r.normal = normalized(vec(w.getBasis() * bt(hit->normal)));
      best = r;
    }
  }
  return best;
}

namespace {

// The query shape placed at its transform (which may scale it).
std::optional<Piece> piece_for(const Shape& shape, const Transform3D& t, float margin, int index) {
  if (!shape.is_convex() || !t.is_finite()) return std::nullopt;
  Basis rot = rotation_of(t.basis);
  Vec3 scale = (rot.transposed() * t.basis).get_scale_abs();
  auto built = build_shape(shape, scale, std::max(0.0f, margin));
  if (!built) return std::nullopt;
  return Piece{std::move(built), bt_rigid(rot, t.origin), index};
}

}  // namespace

std::vector<ShapeOverlap> PhysicsWorld::overlap_shape(const ShapeQuery& q) {
  impl_->flush(gravity_);
  std::vector<ShapeOverlap> out;
  auto piece = piece_for(q.shape, q.transform, q.margin, 0);
  if (!piece) return out;
  btVector3 mn, mx;
  piece->built->shape->getAabb(piece->from, mn, mx);
  for (const Target& t : impl_->targets(q, mn, mx)) {
    if (!impl_->overlaps(*piece->built, piece->from, t)) continue;
    ShapeOverlap o;
    o.collider = t.h->node;
    o.body = t.h->node->body_id();
    o.shape = t.c->index;
    CollisionShape* node = t.c->node.get();
    o.shape_transform = node ? node->global_transform() : xf(t.world);
    out.push_back(o);
    if (q.max_results > 0 && int(out.size()) >= q.max_results) break;
  }
  return out;
}

std::vector<ContactPoint> PhysicsWorld::shape_contacts(const ShapeQuery& q) {
  impl_->flush(gravity_);
  std::vector<ContactPoint> out;
  auto piece = piece_for(q.shape, q.transform, q.margin, 0);
  if (!piece) return out;
  btVector3 mn, mx;
  piece->built->shape->getAabb(piece->from, mn, mx);
  for (const Target& t : impl_->targets(q, mn, mx)) {
    auto fn = [&](const btVector3& a, const btVector3& b, const btVector3& n, btScalar distance) {
      if (distance >= 0) return;
      if (q.max_results > 0 && int(out.size()) >= q.max_results) return;
      out.push_back(impl_->contact(t, 0, a, b, n, distance));
    };
    impl_->points(*piece->built, piece->from, t, fn);
  }
  return out;
}

MotionCast PhysicsWorld::cast_motion(const ShapeQuery& q, const Vec3& motion) {
  impl_->flush(gravity_);
  auto piece = piece_for(q.shape, q.transform, q.margin, 0);
  if (!piece) return MotionCast{};
  return impl_->cast({*piece}, motion, q);
}

MoveTest PhysicsWorld::test_move(const CollisionObject& body, const Transform3D& from, const Vec3& motion, float margin,
                                 const Exclusions& exclude) {
  impl_->flush(gravity_);
  MoveTest out;
  out.remainder = Vec3(0.0f);
  std::vector<Piece> pieces;
  int index = -1;
  for (CollisionShape* cs : body.shape_nodes()) {
    ++index;
    if (cs->is_disabled()) continue;
    if (auto p = piece_for(cs->shape(), from * cs->transform(), margin, index)) pieces.push_back(std::move(*p));
  }
  QueryFilter filter;
  filter.mask = body.collision_mask();
  filter.collide_with_bodies = true;
  filter.collide_with_areas = false;
  filter.exclude = exclude;
  filter.exclude.add(body.body_id());
  MotionCast c = impl_->cast(pieces, motion, filter);
  out.collided = c.collided;
  out.safe = c.safe;
  out.unsafe = c.unsafe;
  out.travel = motion * c.safe;
  out.remainder = motion - out.travel;
  out.contact = c.contact;
  return out;
}

}  // namespace orv
