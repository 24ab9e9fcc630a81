/*
 * Drives a simulated XR runtime by script or by direct pushes and checks what reaches hand
 * trackers, poses, scene nodes and the tracker registry. Input takes effect when the scene tree is
 * stepped, so the tests queue a script, hand frame or head pose, call step with a fixed number of
 * milliseconds, and then read the result. Signal handlers count notices, which shows that
 * unchanged data is not announced again. The server's world scale and reference frame sit between
 * a raw pose and its adjusted one, and registry changes are checked through added, updated and
 * removed notices.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/xr/xr_nodes.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using orv::test::near;
using orv::test::SimXR;

// Works out, separately from the simulator, which hand sample should be current at each frame,
// then compares tracking state, signal count, node visibility and wrist position with it.
TEST(SimulatedXRHands, StreamWithGapBringsNewJointsOnlyOnFramesWithData) {
  // A right hand at 90 Hz that drops out for 200 ms, from 305 ms to 505 ms, moving its
  // wrist 0.2 m along -z per second so each sample is recognisable.
  const char* script = R"({"events": [{"at_ms": 0, "session": "focused"}],
      "hands": {"right": {"hz": 90, "gaps": [[305, 505]], "keys": [
        {"at_ms": 0, "wrist": {"position": [0.2, 1.2, -0.3]}},
        {"at_ms": 1000, "wrist": {"position": [0.2, 1.2, -0.5]}}]}}})";
  // Half-open range: 305000 us is already lost, while 505000 us is outside the gap again.
  const auto in_gap = [](std::int64_t us) { return us >= 305000 && us < 505000; };
  // Each sample time is rounded from its index, so the error does not build up as it would by
  // adding a rounded 11111 us period: sample 1 is at 11111 us, sample 9 at 100000 us.
  const auto sample_us = [](std::int64_t k) { return std::llround(double(k) * 1e6 / 90.0); };

  for (int frame_ms : {5, 16}) {  // polled faster and slower than the hand rate
    SCOPED_TRACE("frame " + std::to_string(frame_ms) + " ms");
    SimXR x;
    x.start(script);
    auto* origin = x.tree.root()->make_child<XROrigin>("Origin");
    auto* node = origin->make_child<XRTrackedNode>("RightHand", xr_names::kRightHand);
    node->set_show_when_tracked(true);
    XRHandTracker* hand = x.hand(xr_names::kRightHand);
    ASSERT_NE(hand, nullptr);
    int changes = 0, lost = 0;
    // Counts the "default" pose alone, so signals for other pose names cannot disturb the
    // one-per-frame expectation.
    hand->pose_changed.connect([&](const std::string& pose) { changes += pose == "default"; });
    hand->tracking_lost.connect([&](const std::string&) { ++lost; });

    int gap_frames = 0, data_frames = 0;
    std::int64_t prev_us = -1;  // the sample at 0 ms is new too
    for (int n = 1; n * frame_ms <= 800; ++n) {
      // Reset before each step so the count covers a single frame; lost is left to add up over the
      // whole run, since one gap must give one loss.
      changes = 0;
      x.tree.step(frame_ms);
      const std::int64_t t = std::int64_t(n) * frame_ms * 1000;
      // Finds the newest sample at or before the frame time. At t = 16000 us, sample 1 (11111)
      // qualifies and sample 2 (22222) does not, so k ends at 1.
      std::int64_t k = 0;
      while (sample_us(k + 1) <= t) ++k;
      const std::int64_t latest = sample_us(k);
      // Both times must lie outside the gap. At t = 505 ms the gap is over, but the newest sample
      // time, 500 ms, falls inside it, so tracking stays lost until the sample at about 511 ms
      // arrives.
      const bool tracked = !in_gap(t) && !in_gap(latest);
      const bool fresh = tracked && latest > prev_us;

      ASSERT_EQ(hand->has_tracking_data(), tracked) << "t=" << t;
      ASSERT_EQ(changes, fresh ? 1 : 0) << "t=" << t;
      EXPECT_EQ(node->is_visible(), tracked) << "t=" << t;
      if (tracked) {
        // The joints are those of the newest sample, not of the frame time.
        const XRJoint& wrist = hand->joint(HandJoint::Wrist);
        EXPECT_TRUE(wrist.has(kJointPositionValid | kJointPositionTracked));
        // For the 16 ms frame the newest sample is at 11.111 ms, giving z = -0.30222.
        // Interpolating to the frame time would give -0.3032, well beyond the tolerance.
        EXPECT_NEAR(wrist.transform.origin.z, -0.3 - 0.2 * double(latest) / 1e6, 1e-5) << "t=" << t;
        if (fresh) ++data_frames;
      } else {
        ++gap_frames;
        EXPECT_EQ(hand->joint_flags(HandJoint::IndexTip), 0u) << "stale joints must not read as valid";
        EXPECT_FALSE(hand->pose("default")->has_tracking_data());
      }
      if (fresh) prev_us = latest;
    }
    EXPECT_EQ(lost, 1);
    // With 16 ms frames, those from 320 to 496 ms are lost, which is 12 and equals 200 / 16 in
    // integer division.
    EXPECT_GE(gap_frames, 200 / frame_ms);
    EXPECT_GT(data_frames, 0);
    if (frame_ms == 16) {
      // Slower than the hand: every frame outside the gap brings a sample.
      EXPECT_EQ(data_frames + gap_frames, 800 / 16);
    } else {
      // Faster than the hand: at most one new sample per 11.1 ms.
      EXPECT_LE(data_frames, 72);
    }
  }
}

TEST(SimulatedXRHands, FramesPushedFromCppArriveAtTheNextPoll) {
  SimXR x;
  x.start(R"({"events": [{"at_ms": 0, "session": "focused"}]})");
  x.tree.step(16);
  XRHandTracker* right = x.hand(xr_names::kRightHand);
  int changes = 0;
  right->pose_changed.connect([&](const std::string&) { ++changes; });

  SimFingerGaps gaps = sim_rest_gaps();
  gaps[0] = 0.010f;  // index 10 mm from the thumb
  const Transform3D wrist(Basis::from_axis_angle(Vec3(1, 0, 0), 0.4f), Vec3(0.1f, 1.1f, -0.3f));
  x.sim->push_hand_frame(TrackerHand::Right, SimulatedXR::open_hand(TrackerHand::Right, wrist, gaps));
  // The push alone changes nothing visible; the frame waits for the next step.
  EXPECT_FALSE(right->has_tracking_data());
  x.tree.step(16);
  ASSERT_TRUE(right->has_tracking_data());
  EXPECT_EQ(changes, 1);
  const Vec3 thumb = right->joint_transform(HandJoint::ThumbTip).origin;
  EXPECT_NEAR(length(right->joint_transform(HandJoint::IndexTip).origin - thumb), 0.010f, 1e-5f);
  // The middle finger keeps its rest gap, so this shows that gaps[0] moved the index finger
  // without closing the others.
  EXPECT_GT(length(right->joint_transform(HandJoint::MiddleTip).origin - thumb), 0.05f);
  EXPECT_TRUE(near(right->joint_transform(HandJoint::Wrist).origin, wrist.origin));
  // The hand's default pose sits at the palm, not at the wrist that was passed in.
  EXPECT_TRUE(near(right->pose("default")->transform().origin, right->joint_transform(HandJoint::Palm).origin));

  // A step without a new frame keeps the last joints and stays silent; losing the hand takes an
  // explicit set_hand_lost.
  x.tree.step(16);  // nothing new was pushed
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(right->has_tracking_data());

  x.sim->set_hand_lost(TrackerHand::Right);
  x.tree.step(16);
  EXPECT_FALSE(right->has_tracking_data());

  // The left hand mirrors the right: its thumb lies toward +x of the wrist.
  SimHandFrame left = SimulatedXR::open_hand(TrackerHand::Left, Transform3D());
  EXPECT_GT(left[static_cast<int>(HandJoint::ThumbTip)].transform.origin.x, 0.0f);
}

TEST(XRServerSpace, AdjustedPosesApplyWorldScaleThenReferenceFrame) {
  const Basis turn_y = Basis::from_axis_angle(Vec3(0, 1, 0), kPiF / 2);  // x -> -z
  const Basis turn_x = Basis::from_axis_angle(Vec3(1, 0, 0), kPiF / 2);  // y -> +z
  struct Case {
    const char* name;
    Transform3D raw;
    Transform3D reference;
    float scale;
    Vec3 origin;  // worked out by hand
    Basis basis;
  };
  // Expected origin is reference * (raw origin * scale). In "scale before the frame", (1, 0, 0)
  // becomes (0.5, 0, 0), turns to (0, 0, -0.5), and moves to (10, 0, -0.5). Scaling last would
  // shrink the frame's offset too and give x = 5.
  const Case cases[] = {
      {"identity", Transform3D::from_origin(Vec3(1, 2, 3)), Transform3D(), 1.0f, Vec3(1, 2, 3), Basis()},
      {"scale moves, never turns", Transform3D(turn_y, Vec3(1, 2, 3)), Transform3D(), 2.0f, Vec3(2, 4, 6), turn_y},
      {"frame translates", Transform3D::from_origin(Vec3(1, 2, 3)), Transform3D::from_origin(Vec3(0, -1, 5)), 1.0f,
       Vec3(1, 1, 8), Basis()},
      {"frame turns", Transform3D::from_origin(Vec3(1, 0, 0)), Transform3D(turn_y, Vec3(0.0f)), 1.0f, Vec3(0, 0, -1),
       turn_y},
      {"scale before the frame", Transform3D(turn_y, Vec3(1, 0, 0)), Transform3D(turn_y, Vec3(10, 0, 0)), 0.5f,
       Vec3(10, 0, -0.5f), turn_y * turn_y},
      {"frame tilts", Transform3D::from_origin(Vec3(0, 1, 0)), Transform3D(turn_x, Vec3(0, 1, 0)), 2.0f,
       Vec3(0, 1, 2), turn_x},
  };
  SimXR x;
  x.start(R"({"events": [{"at_ms": 0, "session": "focused"}]})");
  auto* origin = x.tree.root()->make_child<XROrigin>("Origin");
  origin->set_position(Vec3(0, 0, -3));
  auto* head_node = origin->make_child<XRTrackedNode>("Head", xr_names::kHead);
  // All cases share one server, so each sets both scale and frame, leaving nothing over from the
  // case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(x.server->set_world_scale(c.scale), Error::Ok);
    ASSERT_EQ(x.server->set_reference_frame(c.reference), Error::Ok);
    x.sim->set_head_pose(c.raw);
    x.tree.step(16);
    const XRPose* pose = x.positional(xr_names::kHead)->pose("default");
    ASSERT_NE(pose, nullptr);
    // The raw pose stays as the device reported it; scale and frame show up in adjusted_transform
    // alone.
    EXPECT_TRUE(pose->transform().is_equal_approx(c.raw));
    const Transform3D adjusted = pose->adjusted_transform();
    EXPECT_TRUE(near(adjusted.origin, c.origin)) << adjusted.origin.x << " " << adjusted.origin.y << " "
                                                 << adjusted.origin.z;
    EXPECT_TRUE(adjusted.basis.is_equal_approx(c.basis));
    // A tracked node below the origin lands at origin x adjusted.
    EXPECT_TRUE(near(head_node->global_position(), c.origin + Vec3(0, 0, -3)));
    EXPECT_TRUE(head_node->global_basis().is_equal_approx(c.basis));
  }
}

TEST(XRServerSpace, RejectsScalesAndFramesThatWouldPoisonEveryPose) {
  SceneTree tree(std::make_unique<ManualClock>());
  XRServer* server = XRServer::of(tree);
  int changes = 0;
  server->reference_frame_changed.connect([&] { ++changes; });
  // NaN fails every ordered comparison and infinity is greater than zero, so a plain test for
  // scale <= 0 would let both through.
  for (float bad : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
    EXPECT_EQ(server->set_world_scale(bad), Error::InvalidParameter);
  }
  EXPECT_EQ(server->world_scale(), 1.0f);
  EXPECT_EQ(server->set_reference_frame(Transform3D::from_origin(Vec3(std::nanf(""), 0, 0))), Error::InvalidParameter);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(server->set_reference_frame(Transform3D::from_origin(Vec3(0, 1, 0))), Error::Ok);
  // Setting an equal frame again succeeds but emits no signal, which is why changes ends at 1.
  EXPECT_EQ(server->set_reference_frame(Transform3D::from_origin(Vec3(0, 1, 0))), Error::Ok);
  EXPECT_EQ(changes, 1);
  // Without a tracked head there is nothing to centre on.
  EXPECT_EQ(server->recenter_on_head(RecenterRotation::ResetKeepTilt, true), Error::Unavailable);
  EXPECT_EQ(XRServer::of(tree), server);
}

TEST(XRServerTrackers, RegistryByNameAndTypeWithNotices) {
  SimXR x;
  std::vector<std::string> added, updated, removed;
  // Connected before start, because the trackers are registered during it and their notices would
  // otherwise be missed.
  x.server->tracker_added.connect([&](const std::string& n, TrackerType) { added.push_back(n); });
  x.server->tracker_updated.connect([&](const std::string& n, TrackerType) { updated.push_back(n); });
  x.server->tracker_removed.connect([&](const std::string& n, TrackerType) { removed.push_back(n); });
  EXPECT_TRUE(x.server->trackers().empty());
  x.start("{}");
  EXPECT_EQ(added, (std::vector<std::string>{"head", "/user/eyes_ext", "/user/hand_tracker/left",
                                             "/user/hand_tracker/right", "left_hand", "right_hand",
                                             "/user/body_tracker", "/user/face_tracker"}));

  auto names = [](const std::vector<XRTracker*>& list) {
    std::vector<std::string> out;
    for (auto* t : list) out.push_back(t->name());
    return out;
  };
  // The filter is a bit mask of tracker types, so types combine with |, and results keep
  // registration order.
  EXPECT_EQ(names(x.server->trackers(tracker_bit(TrackerType::Hand))),
            (std::vector<std::string>{"/user/hand_tracker/left", "/user/hand_tracker/right"}));
  EXPECT_EQ(names(x.server->trackers(tracker_bit(TrackerType::Head) | tracker_bit(TrackerType::Controller))),
            (std::vector<std::string>{"head", "left_hand", "right_hand"}));
  EXPECT_EQ(x.server->tracker_as<XRPositionalTracker>("left_hand")->hand(), TrackerHand::Left);
  EXPECT_EQ(x.server->tracker_as<XRHandTracker>("left_hand"), nullptr);  // a controller, not a hand

  // Re-registering a name replaces the tracker in its place.
  Ref<XRTracker> old = x.server->tracker("left_hand");
  auto* fresh = x.server->add_tracker(std::make_unique<XRPositionalTracker>("left_hand", TrackerType::Controller));
  EXPECT_EQ(updated, std::vector<std::string>{"left_hand"});
  EXPECT_EQ(added.size(), 8u);
  // The Ref does not follow the name to the new tracker; holders must look it up again.
  EXPECT_FALSE(old.valid());
  EXPECT_EQ(x.server->tracker("left_hand"), fresh);
  // Index 4 is where left_hand was first registered, so replacement keeps the order.
  EXPECT_EQ(names(x.server->trackers())[4], "left_hand");

  // A script that drops a device removes its tracker.
  Ref<XRTracker> eyes = x.server->tracker(xr_names::kEyes);
  ASSERT_EQ(x.sim->load_script(R"({"devices": {"eyes": false}})"), Error::Ok);
  // A single entry also proves that replacing left_hand earlier sent no removed notice.
  EXPECT_EQ(removed, std::vector<std::string>{"/user/eyes_ext"});
  EXPECT_FALSE(eyes.valid());
  EXPECT_EQ(x.server->tracker(xr_names::kEyes), nullptr);

  x.sim->uninitialize();
  EXPECT_TRUE(x.server->trackers().empty());
  // One notice for the eyes plus seven for the trackers still registered at shutdown.
  EXPECT_EQ(removed.size(), 8u);
}
