/*
 * Builds a simple hand mesh from the simulated open-hand pose, a box for the palm and a tube for
 * each finger bone, with every vertex bound to one joint at full weight. The joint poses are
 * filled in first, because parents, radii and bind poses then decide where each tube goes.
 * SimulatedXR asks for the status first, builds a hand's mesh on the first request that finds it
 * ready, and keeps it for later calls.
 */
#include "engine/xr/detail/sim_hand_mesh.h"

#include "engine/render/primitives.h"
#include "engine/xr/simulated_xr.h"

namespace orv::detail {

namespace {

// Joints that start a finger bone, with the bone's end joint.
struct Piece {
  HandJoint from, to;
};

// The base is taken before any vertex is added, so the piece's indices land on its own vertices:
// with 24 already there, index 3 becomes 27. The normals go through the plain basis, which suits
// placements that rotate and move without uneven scaling.
void append(SurfaceArrays& into, const SurfaceArrays& piece, const Transform3D& place, int bone) {
  const std::uint32_t base = std::uint32_t(into.positions.size());
  for (std::size_t i = 0; i < piece.positions.size(); ++i) {
    into.positions.push_back(place.xform(piece.positions[i]));
    into.normals.push_back(normalized(place.basis * piece.normals[i]));
    into.uvs.push_back(piece.uvs.empty() ? Vec2(0.0f) : piece.uvs[i]);
    into.bones.insert(into.bones.end(), {std::uint32_t(bone), 0u, 0u, 0u});
    into.weights.insert(into.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
  }
  for (std::uint32_t e : piece.indices) into.indices.push_back(base + e);
}

}  // namespace

XRHandMeshData sim_hand_mesh(TrackerHand hand) {
  const SimHandFrame frame = SimulatedXR::open_hand(hand, Transform3D());
  // Measuring from the palm makes the palm's own bind pose the identity, up to rounding.
  const Transform3D to_hand = frame[int(HandJoint::Palm)].transform.affine_inverse();
  XRHandMeshData data;
  for (int j = 0; j < kHandJointCount; ++j) {
    data.bind_poses[std::size_t(j)] = to_hand * frame[std::size_t(j)].transform;
    data.radii[std::size_t(j)] = frame[std::size_t(j)].radius;
  }
  // The runtime's own order: the wrist is the root, the palm and each
  // finger's first bone hang from it, every other joint from the one before.
  data.parents.fill(-1);
  data.parents[int(HandJoint::Palm)] = int(HandJoint::Wrist);
  for (int j = int(HandJoint::ThumbMetacarpal); j < kHandJointCount; ++j) {
    const bool first = j == int(HandJoint::ThumbMetacarpal) || j == int(HandJoint::IndexMetacarpal) ||
                       j == int(HandJoint::MiddleMetacarpal) || j == int(HandJoint::RingMetacarpal) ||
                       j == int(HandJoint::LittleMetacarpal);
    data.parents[std::size_t(j)] = first ? int(HandJoint::Wrist) : j - 1;
  }
  primitives::BoxShape palm_box{Vec3(0.08f, 0.025f, 0.09f)};
  append(data.surface, primitives::box_arrays(palm_box), data.bind_poses[int(HandJoint::Palm)], int(HandJoint::Palm));
  for (int j = int(HandJoint::ThumbMetacarpal); j < kHandJointCount; ++j) {
    const int parent = data.parents[std::size_t(j)];
    // These joints hang from the wrist, so a tube here would run through the palm, which the box
    // already fills.
    if (parent == int(HandJoint::Wrist)) continue;
    const Vec3 a = data.bind_poses[std::size_t(parent)].origin, b = data.bind_poses[std::size_t(j)].origin;
    const float radius = data.radii[std::size_t(parent)];
    primitives::CylinderShape tube{radius, radius, length(b - a), 8, 0};
    // The cylinder runs along y: turn it onto the bone and centre it there.
    const Transform3D place(Quat::shortest_arc(Vec3(0, 1, 0), b - a), (a + b) * 0.5f);
    // Bound to the bone's start joint, so the tube turns with that joint.
    append(data.surface, primitives::cylinder_arrays(tube), place, parent);
  }
  return data;
}

}  // namespace orv::detail

namespace orv {

XRHandMeshStatus SimulatedXR::hand_mesh_status(TrackerHand hand) const {
  if (!config_.hand_tracking_mesh || hand == TrackerHand::Unknown) return XRHandMeshStatus::NotOffered;
  if (!initialized_ || !is_session_running(session_state())) return XRHandMeshStatus::Pending;
  switch (config_.hand_mesh_delivery) {
    case SimHandMeshDelivery::Ready:
      return XRHandMeshStatus::Ready;
    case SimHandMeshDelivery::Unavailable:
      return XRHandMeshStatus::Unavailable;
    case SimHandMeshDelivery::Never:
      return XRHandMeshStatus::Pending;
  }
  return XRHandMeshStatus::Pending;
}

const XRHandMeshData* SimulatedXR::hand_mesh(TrackerHand hand) const {
  if (hand_mesh_status(hand) != XRHandMeshStatus::Ready) return nullptr;
  // Unknown was already turned away by the status check, so slot 1 means the right hand.
  std::unique_ptr<XRHandMeshData>& mesh = hand_meshes_[hand == TrackerHand::Left ? 0 : 1];
  if (!mesh) mesh = std::make_unique<XRHandMeshData>(detail::sim_hand_mesh(hand));
  return mesh.get();
}

}  // namespace orv
