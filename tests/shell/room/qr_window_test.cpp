// The QR code's one-second pose window and the QR spatial context on the
// simulated runtime.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/core/log.h"
#include "engine/math/scalar.h"
#include "shell/room/qr_context.h"
#include "shell/room/qr_window.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// A code standing upright, turned `yaw` about +y, at `at`.
Transform3D code(Vec3 at, float yaw = 0.3f) { return RoomFrame::upright(at, yaw); }

}  // namespace

TEST(QrWindow, OnlyASteadySecondLocks) {
  struct Case {
    const char* name;
    double hz;
    double seconds;
    // The pose of the sample at time t (seconds from the first one).
    std::function<Transform3D(double)> pose;
    // Samples dropped (a dropout) in [from, to).
    double gap_from = -1, gap_to = -1;
    bool locks;
  };
  const Vec3 at(0.5f, 1.4f, -2.0f);
  const Case cases[] = {
      {"steady at 30 Hz", 30, 1.05, [&](double) { return code(at); }, -1, -1, true},
      {"steady at 90 Hz", 90, 1.02, [&](double) { return code(at); }, -1, -1, true},
      {"a code lying flat has no heading",
       90, 1.5,
       [&](double) { return Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), -float(kPi) / 2 + 0.05f), at); }, -1, -1,
       false},
      {"a 0.25 s dropout restarts the second", 90, 1.2, [&](double) { return code(at); }, 0.5, 0.75, false},
      {"a 0.15 s dropout does not", 90, 1.2, [&](double) { return code(at); }, 0.5, 0.65, true},
      {"two samples 2.1 cm apart block it",
       90, 1.2, [&](double t) { return code(at + Vec3(t > 0.61 && t < 0.65 ? 0.021f : 0.0f, 0, 0)); }, -1, -1, false},
      {"1.9 cm of jitter does not",
       90, 1.2, [&](double t) { return code(at + Vec3(t > 0.61 && t < 0.65 ? 0.019f : 0.0f, 0, 0)); }, -1, -1, true},
      {"a 2.5 degree turn blocks it",
       90, 1.2, [&](double t) { return code(at, 0.3f + (t > 0.6 ? float(deg_to_rad(2.5)) : 0.0f)); }, -1, -1, false},
  };
  for (const Case& c : cases) {
    QrWindow w;
    const double t0 = 100.0;
    double t = 0.0;
    for (int i = 0; t <= c.seconds; ++i, t = i / c.hz) {
      if (t >= c.gap_from && t < c.gap_to) continue;
      w.push(t0 + t, c.pose(t));
    }
    const double last = t0 + t - 1.0 / c.hz;
    auto locked = w.lock(last);
    EXPECT_EQ(locked.has_value(), c.locks) << c.name;
    if (locked) {
      EXPECT_TRUE(is_equal_approx(locked->origin, at, 1e-3f)) << c.name;  // the mean
      EXPECT_NEAR(RoomFrame::yaw_from_basis(locked->basis), 0.3f, 1e-4f) << c.name;
      EXPECT_NEAR(locked->basis[1].y, 1.0f, 1e-6f) << c.name;  // upright
    }
  }
}

TEST(QrWindow, NinetyHertzIsThinnedToThirtyAndTheWindowSlides) {
  QrWindow w;
  const Transform3D pose = code(Vec3(0, 1.5f, -1));
  for (int i = 0; i <= 270; ++i) w.push(i / 90.0, pose);  // three seconds at 90 Hz
  // One sample every third of the 90 Hz ones; the oldest is dropped once
  // the second oldest is a whole second old, so about 31 remain.
  EXPECT_GE(w.size(), 30u);
  EXPECT_LE(w.size(), 32u);
  ASSERT_TRUE(w.lock(3.0));
  EXPECT_FLOAT_EQ(w.spread_m(), 0.0f);
  // A last sample older than 0.2 s no longer locks.
  EXPECT_FALSE(w.lock(3.25));
  // A pose that is not finite empties it.
  w.push(3.3, Transform3D::from_origin(Vec3(std::nanf(""), 0, 0)));
  EXPECT_EQ(w.size(), 0u);
}

TEST(QrWindow, HeadingOfABasisAndUprightFrames) {
  EXPECT_NEAR(RoomFrame::yaw_from_basis(Basis::from_axis_angle(Vec3(0, 1, 0), 1.2f)), 1.2f, 1e-5f);
  // Tilted back 80 degrees the code still has a heading; 85 degrees does not.
  EXPECT_TRUE(std::isfinite(RoomFrame::yaw_from_basis(Basis::from_axis_angle(Vec3(1, 0, 0), float(deg_to_rad(80))))));
  EXPECT_TRUE(std::isnan(RoomFrame::yaw_from_basis(Basis::from_axis_angle(Vec3(1, 0, 0), float(deg_to_rad(85))))));
  const Transform3D f = RoomFrame::upright(Vec3(1, 2, 3), float(kPi) / 2);
  EXPECT_TRUE(is_equal_approx(f.basis[2], Vec3(1, 0, 0), 1e-6f));
  const Transform3D thing = Transform3D::from_origin(Vec3(0.5f, 0, 0));
  EXPECT_TRUE(RoomFrame::place(f, RoomFrame::offset(f, thing)).is_equal_approx(thing, 1e-5f));
}

// ---- The QR spatial context ------------------------------------------------------

namespace {

std::string focused(const std::string& spatial) {
  return R"({"events": [{"at_ms": 0, "session": "focused"}], "spatial": )" + spatial + "}";
}

double seconds(test::SimXR& x) { return RoomFrame::now(x.tree); }

}  // namespace

TEST(QrContext, ReadinessTellsWhyCodesCannotBeScannedYet) {
  struct Case {
    const char* name;
    const char* spatial;
    const char* first;  // the answer of the first call
    const char* later;  // once the runtime answered (or 10 s passed)
  };
  const Case cases[] = {
      {"no marker capability", R"({"offered": {"qr_codes": false}})", QrContext::UNSUPPORTED, QrContext::UNSUPPORTED},
      {"no spatial entities", R"({"offered": {"entities": false}})", QrContext::UNSUPPORTED, QrContext::UNSUPPORTED},
      {"ready", R"({"requests": {"create_context": {"delay_ms": 200}}})", QrContext::STARTING, ""},
      {"creation fails", R"({"requests": {"create_context": {"outcome": "fail"}}})", QrContext::STARTING,
       QrContext::UNAVAILABLE},
      {"context never ready", R"({"requests": {"create_context": {"outcome": "not_ready"}}})", QrContext::STARTING,
       QrContext::UNAVAILABLE},
      {"no answer within 10 s", R"({"requests": {"create_context": {"outcome": "never"}}})", QrContext::STARTING,
       QrContext::UNAVAILABLE},
      {"refused at once", R"({"requests": {"create_context": {"outcome": "refuse"}}})", QrContext::UNAVAILABLE,
       QrContext::UNAVAILABLE},
  };
  for (const Case& c : cases) {
    test::SimXR x;
    x.start(focused(c.spatial));
    QrContext qr(x.sim);
    EXPECT_EQ(qr.readiness(seconds(x)), c.first) << c.name;
    std::string answer = c.first;
    for (int i = 0; i < 700 && answer == QrContext::STARTING; ++i) {
      x.tree.step(16);
      answer = qr.readiness(seconds(x));
    }
    EXPECT_EQ(answer, c.later) << c.name;
    EXPECT_EQ(x.sim->running_spatial_requests(), 0u) << c.name << ": a request was left running";
    // A reset starts again from scratch.
    qr.reset();
    EXPECT_EQ(qr.context(), kNoSpatialHandle);
    EXPECT_FALSE(qr.started());
  }
}

TEST(QrContext, SearchesOnceASecondUntilOneSucceedsThenUpdatesEveryScan) {
  test::SimXR x;
  // The code comes into the room only after 1.5 s.
  x.start(focused(R"({"qr_codes": [{"id": "tv", "text": "orvane-room-1", "from_ms": 1500,
      "keys": [{"at_ms": 0, "position": [0, 1.5, -2]}, {"at_ms": 4000, "position": [0.4, 1.5, -2]}]}]})"));
  QrContext qr(x.sim);
  ASSERT_TRUE(x.tree.step_until([&] { return qr.readiness(seconds(x)).empty(); }));
  int searches = 0;
  std::size_t markers = 0;
  const double start = seconds(x);
  while (seconds(x) < start + 3.0) {
    const std::size_t before = x.sim->running_spatial_requests();
    qr.update(seconds(x));
    if (x.sim->running_spatial_requests() > before) ++searches;
    x.tree.step(16);
    markers = x.server->trackers(tracker_bit(TrackerType::Marker)).size();
  }
  // A search a second; every search before the code came in found an
  // empty room, which still counts as a usable snapshot.
  EXPECT_GE(searches, 3);
  EXPECT_LE(searches, 4);
  EXPECT_TRUE(qr.search_succeeded());
  ASSERT_EQ(markers, 1u);
  // Each scan updates the code's pose.
  auto* tv = dynamic_cast<XRMarkerTracker*>(x.server->trackers(tracker_bit(TrackerType::Marker))[0]);
  const float before = tv->pose("default")->transform().origin.x;
  x.tree.step(500);
  qr.update(seconds(x));
  EXPECT_GT(tv->pose("default")->transform().origin.x, before + 0.04f);
  // Releasing the context drops its markers.
  qr.reset();
  EXPECT_TRUE(x.server->trackers(tracker_bit(TrackerType::Marker)).empty());
}
