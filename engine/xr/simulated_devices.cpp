// What the simulated runtime's devices report at each poll: the head, the
// eye gaze, the controllers, the hands, the body and the face, from the
// script or from what C++ set, as a runtime's tracking follows its session.
#include <algorithm>
#include <cmath>

#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"

namespace orv {

// ---- The rest hand -------------------------------------------------------------

namespace {

// Joint places of an open right hand in wrist space (fingers along -z,
// back of the hand +y, thumb toward -x); the left hand mirrors x.
constexpr float kRestRight[kHandJointCount][3] = {
    {0.000f, 0.000f, -0.045f},                                                        // palm
    {0.000f, 0.000f, 0.000f},                                                         // wrist
    {-0.020f, -0.010f, -0.020f}, {-0.040f, -0.012f, -0.040f}, {-0.055f, -0.012f, -0.070f},
    {-0.062f, -0.012f, -0.095f},                                                      // thumb
    {-0.022f, 0.0f, -0.010f}, {-0.022f, 0.0f, -0.085f}, {-0.022f, 0.0f, -0.125f},
    {-0.022f, 0.0f, -0.150f}, {-0.022f, 0.0f, -0.172f},                               // index
    {-0.004f, 0.0f, -0.010f}, {-0.004f, 0.0f, -0.088f}, {-0.004f, 0.0f, -0.132f},
    {-0.004f, 0.0f, -0.160f}, {-0.004f, 0.0f, -0.184f},                               // middle
    {0.014f, 0.0f, -0.010f}, {0.014f, 0.0f, -0.082f}, {0.014f, 0.0f, -0.122f},
    {0.014f, 0.0f, -0.148f}, {0.014f, 0.0f, -0.170f},                                 // ring
    {0.030f, 0.0f, -0.012f}, {0.030f, 0.0f, -0.072f}, {0.030f, 0.0f, -0.104f},
    {0.030f, 0.0f, -0.124f}, {0.030f, 0.0f, -0.144f},                                 // little
};

// Joint order matches kRestRight, so index j means the same joint in both tables. Mirroring
// changes no size, so both hands share these radii.
constexpr float kRestRadius[kHandJointCount] = {
    0.020f, 0.022f,                                      // palm, wrist
    0.012f, 0.010f, 0.009f, 0.008f,                      // thumb
    0.011f, 0.0095f, 0.0085f, 0.0078f, 0.0072f,          // index
    0.011f, 0.0098f, 0.0088f, 0.0080f, 0.0074f,          // middle
    0.011f, 0.0092f, 0.0083f, 0.0076f, 0.0070f,          // ring
    0.011f, 0.0080f, 0.0072f, 0.0066f, 0.0062f,          // little
};

constexpr int kThumbTip = static_cast<int>(HandJoint::ThumbTip);
// Listed in the order of SimFingerGaps, so gaps[f] always belongs to kFingerTip[f].
constexpr int kFingerTip[4] = {static_cast<int>(HandJoint::IndexTip), static_cast<int>(HandJoint::MiddleTip),
                               static_cast<int>(HandJoint::RingTip), static_cast<int>(HandJoint::LittleTip)};

Vec3 rest_position(TrackerHand hand, int j) {
  Vec3 p(kRestRight[j][0], kRestRight[j][1], kRestRight[j][2]);
  if (hand == TrackerHand::Left) p.x = -p.x;
  return p;
}

bool in_any(const std::vector<SimSpan>& spans, std::int64_t t) {
  return std::any_of(spans.begin(), spans.end(), [&](const SimSpan& s) { return s.contains(t); });
}

// Wrist-space joint places for the given finger gaps.
std::array<Vec3, kHandJointCount> hand_layout(TrackerHand hand, const SimFingerGaps& gaps) {
  std::array<Vec3, kHandJointCount> p;
  for (int j = 0; j < kHandJointCount; ++j) p[j] = rest_position(hand, j);
  // Measured from the thumb's rest place; the loop moves only finger joints, so the four gaps do
  // not affect one another.
  const Vec3 thumb = p[kThumbTip];
  for (int f = 0; f < 4; ++f) {
    // NaN marks a finger without a scripted gap, which keeps its rest place.
    if (!std::isfinite(gaps[f])) continue;
    const int tip = kFingerTip[f];
    // The tip slides along the line from the thumb tip to its own rest place, so its distance from
    // the thumb becomes exactly the gap. At rest the index tip is about 0.088 m away; a gap of
    // 0.01 pulls it in by about 0.078 m, and the distal joint follows by about 0.047 m.
    Vec3 dir = normalized(p[tip] - thumb);
    Vec3 moved = thumb + dir * gaps[f];
    // The distal joint follows part of the way so the finger bends rather
    // than folding back through itself.
    p[tip - 1] += (moved - p[tip]) * 0.6f;
    // Assigned last, because the distal joint's shift above is worked out from the tip's old
    // place.
    p[tip] = moved;
  }
  return p;
}

// Turns wrist-space joint places into a full frame. An override replaces just the fields it sets,
// and moving one joint this way does not drag its neighbours along.
SimHandFrame frame_from_layout(const Transform3D& wrist, const std::array<Vec3, kHandJointCount>& p,
                               const std::map<int, SimJointOverride>& overrides) {
  SimHandFrame frame;
  // Joint rotations use a wrist basis freed of scale, while joint positions below go through the
  // whole wrist transform.
  const Basis wrist_rot = wrist.basis.orthonormalized();
  for (int j = 0; j < kHandJointCount; ++j) {
    XRJoint& out = frame[j];
    Vec3 local = p[j];
    Basis local_rot;
    out.radius = kRestRadius[j];
    out.flags = kJointAllFlags;
    if (auto it = overrides.find(j); it != overrides.end()) {
      const SimJointOverride& o = it->second;
      if (o.position) local = *o.position;
      if (o.rotation) local_rot = Basis::from_quat(*o.rotation);
      if (o.radius) out.radius = *o.radius;
      if (o.flags) out.flags = *o.flags;
    }
    out.transform = Transform3D(wrist_rot * local_rot, wrist * local);
  }
  return frame;
}

}  // namespace

// Shares the layout code of scripted hands but passes no overrides, so gaps that are all NaN give
// the plain rest hand.
SimHandFrame SimulatedXR::open_hand(TrackerHand hand, const Transform3D& wrist, const SimFingerGaps& gaps) {
  return frame_from_layout(wrist, hand_layout(hand, gaps), {});
}

// ---- Publishing --------------------------------------------------------------

void SimulatedXR::publish(std::int64_t t) {
  // Read once, so every device in this poll sees the same state. Eyes and controllers need the
  // focused session; head, hands, body and face need only a running one.
  const SessionState st = session_state();
  const bool running = is_session_running(st);
  const bool focused = st == SessionState::Focused;
  // Cues are polled before anything is published, so a track whose file turns up now already runs
  // on its own clock, from 0, in this same poll.
  if (script_) {
    for (auto* track : {&script_->head, &script_->eyes})
      if (*track) (*track)->cue.poll(t);
    for (auto& hand : script_->hands)
      if (hand) hand->cue.poll(t);
  }
  publish_head(t, running);
  publish_eyes(t, focused);
  publish_controller(0, t, focused);
  publish_controller(1, t, focused);
  publish_hand(0, t, running);
  publish_hand(1, t, running);
  publish_body(t, running);
  publish_face(t, running);
}

// A scripted head fully replaces the one set from C++: inside a lost span the pose is invalidated
// rather than taken from head_. Scripted poses report high confidence.
void SimulatedXR::publish_head(std::int64_t t, bool running) {
  auto* tracker = server()->tracker_as<XRPositionalTracker>(xr_names::kHead);
  if (!tracker) return;
  std::optional<Transform3D> pose;
  TrackingConfidence confidence = TrackingConfidence::High;
  if (script_ && script_->head) {
    pose = script_->head->at(script_->head->cue.local(t));
  } else if (head_.tracked) {
    pose = head_.pose;
    confidence = head_.confidence;
  }
  if (running && pose) tracker->set_pose("default", *pose, Vec3(0.0f), Vec3(0.0f), confidence);
  else tracker->invalidate_pose("default");
}

void SimulatedXR::publish_eyes(std::int64_t t, bool focused) {
  auto* tracker = server()->tracker_as<XRPositionalTracker>(xr_names::kEyes);
  if (!tracker) return;
  std::optional<Transform3D> pose;
  if (script_ && script_->eyes) pose = script_->eyes->at(script_->eyes->cue.local(t));
  else if (eyes_.tracked) pose = eyes_.pose;
  if (focused && pose) tracker->set_pose("default", *pose);
  else tracker->invalidate_pose("default");
}

void SimulatedXR::publish_controller(int side, std::int64_t t, bool focused) {
  auto* tracker = server()->tracker_as<XRPositionalTracker>(side == 0 ? xr_names::kLeftController
                                                                      : xr_names::kRightController);
  if (!tracker) return;
  std::map<std::string, Transform3D> poses;
  std::optional<float> trigger;
  std::string profile;
  std::map<std::string, XRInputValue, std::less<>> inputs;
  bool active = false;
  if (script_ && script_->controllers[side]) {
    const SimControllerTrack& track = *script_->controllers[side];
    profile = track.profile;
    // Without keys, or inside a lost span, the controller counts as inactive. Controller tracks
    // have no cue, so t is plain script time here.
    active = !track.keys.empty() && !in_any(track.lost, t);
    if (active) {
      // Every pose the keys name, moved between the keys that name it.
      std::map<std::string, SimPoseTrack> per_pose;
      for (const SimControllerKey& k : track.keys) {
        // Each pose gets a track of its own, so a key that leaves a pose out does not interrupt
        // it. If grip is named at 0 s and 2 s and a key at 1 s names only aim, grip still moves
        // straight from its first place to its last.
        for (const auto& [name, tf] : k.poses) per_pose[name].keys.push_back(SimPoseKey{k.at_us, tf, k.hold});
        // The first trigger found also serves the time before its key; later ones count once
        // reached. With 0.2 at 1000 and 0.8 at 2000, t = 500 gives 0.2 and t = 2500 gives 0.8.
        // This relies on keys in time order.
        if (k.trigger && (k.at_us <= t || !trigger)) trigger = k.trigger;
        // Unlike the trigger, inputs have no value before the first key that sets them is reached.
        if (k.at_us <= t)
          for (const auto& [path, value] : k.inputs) inputs[path] = value;
      }
      for (const auto& [name, pt] : per_pose) {
        if (auto p = pt.at(t)) poses[name] = *p;
      }
    }
  } else {
    const ManualController& c = controllers_[side];
    active = c.active;
    poses = c.poses;
    trigger = c.trigger;
    profile = c.profile;
    inputs = c.inputs;
  }
  if (!profile.empty()) tracker->set_profile(profile);
  if (focused && active) {
    for (const auto& [name, tf] : poses) tracker->set_pose(name, tf);
    if (!profile.empty()) {
      const char* user = side == 0 ? "/user/hand/left" : "/user/hand/right";
      // Scripted inputs are physical paths; the action map turns them into the actions this
      // profile binds for this hand, so without a profile none are set.
      for (const auto& [action, value] : server()->action_map().resolve(profile, user, inputs))
        tracker->set_input(action, value);
    }
    // A trigger set as such has the last word over one the action map gives.
    if (trigger) tracker->set_input("trigger", *trigger);
  } else {
    for (const auto& name : tracker->pose_names()) tracker->invalidate_pose(name);
  }
}

void SimulatedXR::deliver_hand(XRHandTracker* tracker, const SimHandFrame& frame, HandTrackingSource source) {
  tracker->set_has_tracking_data(true);
  tracker->set_source(source);
  for (int j = 0; j < kHandJointCount; ++j) tracker->set_joint(static_cast<HandJoint>(j), frame[j]);
  // Joints first: a listener of the pose change reads the new sample.
  tracker->set_pose("default", frame[static_cast<int>(HandJoint::Palm)].transform);
}

void SimulatedXR::lose_hand(XRHandTracker* tracker) {
  // A hand already lost is left alone, so its pose is invalidated once per loss and not again at
  // each poll.
  if (!tracker->has_tracking_data()) return;
  tracker->set_has_tracking_data(false);
  tracker->invalidate_pose("default");
}

void SimulatedXR::publish_hand(int side, std::int64_t t, bool running) {
  const TrackerHand hand = side == 0 ? TrackerHand::Left : TrackerHand::Right;
  auto* tracker = server()->tracker_as<XRHandTracker>(side == 0 ? xr_names::kLeftHand : xr_names::kRightHand);
  if (!tracker) return;
  HandState& state = hands_[side];

  // Hands set from C++ are one-shot: a pending frame is sent once, and later polls leave the
  // tracker as it is until another arrives. A frame still pending while the session is not running
  // is dropped, not kept for later.
  if (!(script_ && script_->hands[side])) {
    if (!running || state.lost_requested) {
      state.lost_requested = false;
      state.pending.reset();
      lose_hand(tracker);
      return;
    }
    if (state.pending) {
      deliver_hand(tracker, *state.pending, state.source);
      state.pending.reset();
    }
    return;
  }

  const SimHandStream& s = *script_->hands[side];
  // From here on t is the track's own time; the span, gaps and keys are all read on that clock.
  t = s.cue.local(t);
  if (!running || !s.span.contains(t) || in_any(s.gaps, t)) {
    // No real sample has index -1, so the next one is delivered even if its index equals the last
    // one sent.
    state.delivered_sample = -1;
    lose_hand(tracker);
    return;
  }
  const double per_us = s.hz / 1e6;
  // Index of the latest sample due. At 90 Hz, 25000 us into the span gives 2.25, so k is 2 and its
  // sample time is 22222 us after the start. The tiny addend keeps a product that should be whole
  // from falling to the sample before. The rate must be above 0, as the next line divides by it.
  const std::int64_t k = static_cast<std::int64_t>(std::floor(double(t - s.span.from_us) * per_us + 1e-9));
  const std::int64_t sample_t = s.span.from_us + static_cast<std::int64_t>(std::llround(double(k) / per_us));
  // With a gap from 20000 to 24000 in that example, t = 25000 is past the gap but sample 2 lies
  // inside it, so the hand stays lost until sample 3.
  if (in_any(s.gaps, sample_t)) {
    // Past a gap but before its first sample: nothing fresh to show yet.
    state.delivered_sample = -1;
    lose_hand(tracker);
    return;
  }
  // Polls that come faster than the stream's rate deliver each sample only once.
  if (k == state.delivered_sample) return;
  state.delivered_sample = k;

  // The sample's pose: the wrist and finger gaps move between keys; joint
  // overrides hold from the key at or before the sample.
  Transform3D wrist = Transform3D::from_origin(Vec3(hand == TrackerHand::Left ? -0.2f : 0.2f, 1.3f, -0.35f));
  SimFingerGaps gaps = sim_rest_gaps();
  std::map<int, SimJointOverride> overrides;
  if (!s.keys.empty()) {
    std::size_t a = 0;
    while (a + 1 < s.keys.size() && s.keys[a + 1].at_us <= sample_t) ++a;
    const SimHandKey& ka = s.keys[a];
    wrist = ka.wrist;
    gaps = ka.gaps;
    overrides = ka.joints;
    // Before the first key its values hold as they are. Past this test the next key lies strictly
    // after the sample, so the division below cannot be by zero.
    if (sample_t > ka.at_us && a + 1 < s.keys.size() && !ka.hold) {
      const SimHandKey& kb = s.keys[a + 1];
      float w = float(double(sample_t - ka.at_us) / double(kb.at_us - ka.at_us));
      wrist = ka.wrist.interpolate_with(kb.wrist, w);
      for (int f = 0; f < 4; ++f) {
        // A gap blends only when both keys give a number; otherwise the earlier key's value, NaN
        // included, holds until the next key.
        if (std::isfinite(ka.gaps[f]) && std::isfinite(kb.gaps[f])) gaps[f] = ka.gaps[f] + (kb.gaps[f] - ka.gaps[f]) * w;
      }
    }
  }
  deliver_hand(tracker, frame_from_layout(wrist, hand_layout(hand, gaps), overrides), s.source);
}

void SimulatedXR::publish_body(std::int64_t t, bool running) {
  auto* tracker = server()->tracker_as<XRBodyTracker>(xr_names::kBody);
  if (!tracker) return;
  bool tracked = false;
  const std::map<int, XRJoint>* joints = nullptr;
  if (script_ && script_->body) {
    const SimBodyTrack& track = *script_->body;
    if (!track.keys.empty() && !in_any(track.lost, t)) {
      // Body keys are not blended: the last key reached holds, and the first one also covers the
      // time before it.
      std::size_t a = 0;
      while (a + 1 < track.keys.size() && track.keys[a + 1].at_us <= t) ++a;
      joints = &track.keys[a].joints;
      tracked = true;
    }
  } else if (body_.tracked) {
    joints = &body_.joints;
    tracked = true;
  }
  if (!running || !tracked) {
    if (tracker->has_tracking_data()) {
      tracker->set_has_tracking_data(false);
      tracker->invalidate_pose("default");
    }
    return;
  }
  tracker->set_has_tracking_data(true);
  for (int j = 0; j < kBodyJointCount; ++j) {
    auto it = joints->find(j);
    // Joints the key leaves out are overwritten with a default joint, so none keeps a value from
    // an earlier key.
    tracker->set_joint(static_cast<BodyJoint>(j), it != joints->end() ? it->second : XRJoint());
  }
  // The root is read back from the tracker, so the joints must be set first.
  tracker->set_pose("default", tracker->joint(BodyJoint::Root).transform);
}

void SimulatedXR::publish_face(std::int64_t t, bool running) {
  auto* tracker = server()->tracker_as<XRFaceTracker>(xr_names::kFace);
  if (!tracker) return;
  const std::map<std::string, float>* weights = nullptr;
  if (script_ && script_->face) {
    const auto& keys = *script_->face;
    if (!keys.empty()) {
      std::size_t a = 0;
      while (a + 1 < keys.size() && keys[a + 1].at_us <= t) ++a;
      weights = &keys[a].weights;
    }
  } else if (face_.tracked) {
    weights = &face_.weights;
  }
  if (!running || !weights) {
    // Emits once when the face is lost; with data and shapes both gone, later polls stay silent.
    if (tracker->has_tracking_data() || !tracker->blend_shapes().empty()) {
      tracker->set_has_tracking_data(false);
      tracker->clear_blend_shapes();
      tracker->blend_shapes_updated.emit();
    }
    return;
  }
  // Copied into a map with the transparent comparator, because comparing two maps needs the same
  // type on both sides.
  std::map<std::string, float, std::less<>> next(weights->begin(), weights->end());
  if (tracker->has_tracking_data() && next == tracker->blend_shapes()) return;
  tracker->set_has_tracking_data(true);
  // Cleared first so that shapes missing from the new weights do not linger; the signal follows
  // once the set is complete.
  tracker->clear_blend_shapes();
  for (const auto& [name, w] : *weights) tracker->set_blend_shape(name, w);
  tracker->blend_shapes_updated.emit();
}

}  // namespace orv
