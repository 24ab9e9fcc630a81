#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/object.h"
#include "engine/physics/physics_types.h"
#include "shell/input/pointer_types.h"

namespace orv {
class CollisionObject;
class PhysicsWorld;
}  // namespace orv

namespace orv::shell {

// A snapped aim at a thing: the ray toward it, what the cast along it hit,
// and how far (degrees) it was turned from the unsnapped ray. A candidate
// rebuilt from a fixation has no edge.
struct GazeCandidate {
  AimRay aim;
  PointerHit hit;
  std::optional<double> edge;
  bool present = false;

  explicit operator bool() const { return present; }
};

// Candidates by thing key: the instance identity of the thing's collider.
using GazeCandidateMap = std::map<ObjectId, GazeCandidate>;

// The gaze vote: a 200 ms majority keeps the focus steady against glances,
// and the focus before a fast eye movement stays at hand for a press made
// right after it.
class GazeTiming {
 public:
  static constexpr std::int64_t CONSENSUS_MS = 200;
  static constexpr std::int64_t STABLE_MS = 100;
  static constexpr std::int64_t RECENT_MS = 120;
  static constexpr std::int64_t PREVIOUS_MS = 250;
  static constexpr double SNAP_DEGREES = 1.6;

  // A direct thing wins; else the smallest finite edge within the limit,
  // the smaller key on a tie; 0 for none.
  static ObjectId pick(ObjectId direct, const GazeCandidateMap& candidates, double limit = SNAP_DEGREES);

  // Adds this frame's sample and answers the focus.
  ObjectId update(std::int64_t now, ObjectId candidate);
  void invalidate(ObjectId id, std::int64_t now);
  // The thing a press made now is about.
  ObjectId snapshot(std::int64_t now, const GazeCandidateMap& visible, ObjectId current) const;

  ObjectId focus() const { return focus_; }
  ObjectId previous() const { return previous_; }

 private:
  void _set_focus(ObjectId id, std::int64_t now);

  ObjectId focus_ = 0;
  ObjectId previous_ = 0;
  std::vector<std::pair<std::int64_t, ObjectId>> samples_;
  std::int64_t since_ = 0;
  std::int64_t previous_ended_ = 0;
  std::int64_t missing_since_ = -1;
};

// The cone search for things near a ray: an octagonal cone around the aim
// finds the things it overlaps, and for each a binary search finds the
// smallest turn of the aim that still sees the thing's nearest visible part.
class GazeCandidates {
 public:
  using Cast = std::function<PointerHit(const Vec3& from, const Vec3& direction)>;
  using Accept = std::function<bool(const CollisionObject* collider)>;

  explicit GazeCandidates(float reach, double degrees = GazeTiming::SNAP_DEGREES);

  // The thing key of a hit's collider, 0 when it is no thing.
  static ObjectId thing(const PointerHit& hit);
  static ObjectId thing_of(const Node* collider);

  GazeCandidateMap around(PhysicsWorld& space, const AimRay& aim, const PointerHit& direct, const Cast& cast,
                          const Accept& accept = {});
  // A remembered fixation point, cast toward again: a candidate while it
  // still sees the thing within the direct hit's depth.
  static GazeCandidate retain(ObjectId id, const Vec3& point, const AimRay& aim, const PointerHit& direct,
                              const Cast& cast);

  float reach() const { return reach_; }
  double degrees() const { return degrees_; }
  // The cone's corners in its own frame (apex first), looking along -z.
  const std::vector<Vec3>& corners() const { return corners_; }

 private:
  float reach_;
  double degrees_;
  std::vector<Vec3> corners_;
  ShapeQuery query_;
};

}  // namespace orv::shell
