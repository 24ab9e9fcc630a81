/*
 * Checks the simulated runtime's spatial features: stored anchors, QR code markers, planes and
 * scene meshes. For anchors and markers the path is a request that ends during later tree steps, a
 * context handle taken from its result, then searches and updates on that context that create and
 * refresh trackers on the server. Planes are found by searches without a context, and meshes are
 * read through a provider that compares the scene with its previous queries. JSON scripts set up
 * the world and its timing, while calls on the simulator change it during a run. The helpers at
 * the top wait for requests, look up anchors and run a full anchor save, and a temporary folder
 * carries the anchor store from one run to the next.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using orv::test::near;
using orv::test::SimXR;

namespace {

// A folder that outlives the trees of one test and is removed after it.
struct TempDir {
  // The tests declare this ahead of their SimXR objects, so it is destroyed after them and the
  // folder stays while a runtime is using it. The cleanup result is dropped on purpose: a folder
  // that cannot be removed does not fail the test.
  std::string path = fs::make_temp_dir("orvane_xr_spatial");
  ~TempDir() { (void)fs::remove_all(path); }
};

// The text is spliced in unquoted, so it must itself be a JSON value. Passing "{}" gives a script
// with an empty spatial section. The focus event at 0 ms takes effect on the first step.
std::string focused_script(const std::string& spatial) {
  return R"({"events": [{"at_ms": 0, "session": "focused"}], "spatial": )" + spatial + "}";
}

// Steps the tree until the request ends; fails the test when it does not
// within `cap_ms` of tree time.
void settle(SimXR& x, const SpatialRequestPtr& r, double cap_ms = 1000) {
  // The cap becomes a number of 16 ms steps, rounded down plus one: 1000 ms gives 62 + 1 = 63
  // steps, or 1008 ms. A request that ends by cancellation also counts as settled, so callers
  // check the outcome themselves.
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(x.tree.step_until([&] { return !r->is_running(); }, 16, int(cap_ms / 16) + 1)) << r->kind();
}

// The type mask alone is not enough, because plane trackers also report the Anchor type; the cast
// keeps them out of the list.
std::vector<XRAnchorTracker*> anchors(const SimXR& x) {
  std::vector<XRAnchorTracker*> out;
  for (XRTracker* t : x.server->trackers(tracker_bit(TrackerType::Anchor))) {
    if (auto* a = dynamic_cast<XRAnchorTracker*>(t)) out.push_back(a);
  }
  return out;
}

// An anchor that was not persisted has the uuid "", so searching for an empty string would match
// the first of those.
XRAnchorTracker* anchor_by_uuid(const SimXR& x, const std::string& uuid) {
  for (XRAnchorTracker* a : anchors(x)) {
    if (a->uuid() == uuid) return a;
  }
  return nullptr;
}

// A null tracker or a missing default pose counts as untracked, so lookups that may fail can be
// passed in directly.
bool tracked(const XRPositionalTracker* t) {
  const XRPose* p = t ? t->pose("default") : nullptr;
  return p && p->has_tracking_data();
}

// The steps of an anchor save: a local persistence context, a spatial
// context configured with it, an anchor at `pose` updated until tracked,
// then the persist request. Gives the new uuid, or "" (with a failure).
std::string persist_new_anchor(SimXR& x, const Transform3D& pose) {
  // The function returns a string, so it cannot use the ASSERT macros, which need a void function.
  // It uses EXPECT and then returns "" by hand wherever going on would dereference null.
  XRSpatialEntities* entities = x.sim->spatial_entities();
  XRSpatialAnchors* store = x.sim->spatial_anchors();
  EXPECT_TRUE(entities && store);
  if (!entities || !store) return "";
  // The persistence context has to come first, since its handle is part of the configuration of
  // the spatial context.
  auto pctx = store->create_persistence_context();
  settle(x, pctx);
  EXPECT_TRUE(pctx->is_finished());
  PersistenceContextId persistence = pctx->result_handle();
  auto cctx = entities->create_context({{SpatialCapability::Anchors}, persistence});
  settle(x, cctx);
  SpatialContextId context = cctx->result_handle();
  EXPECT_TRUE(entities->is_context_ready(context));
  XRAnchorTracker* anchor = store->create_anchor(context, pose);
  EXPECT_NE(anchor, nullptr);
  if (!anchor) return "";
  EXPECT_FALSE(tracked(anchor));  // new anchors are not tracked yet
  // Stepping alone does not refresh an anchor in a context the caller made. The condition
  // therefore updates the context on each check before it reads the tracking state.
  x.tree.step_until([&] {
    EXPECT_EQ(entities->update_entities(context, {SpatialComponent::Anchor}), Error::Ok);
    return anchor->tracking_state() == SpatialTrackingState::Tracking;
  });
  auto p = store->persist(persistence, anchor);
  settle(x, p);
  EXPECT_TRUE(p->result_true()) << p->result_text();
  // The uuid is copied out before the contexts are released, because releasing the spatial context
  // destroys the anchor's tracker and leaves the pointer dangling.
  std::string uuid = anchor->uuid();
  store->release_persistence_context(persistence);
  entities->release_context(context);
  return uuid;
}

}  // namespace

TEST(SimulatedSpatialAnchors, PersistedAnchorIsFoundByUuidInTheNextRunUntilUnpersisted) {
  TempDir dir;
  const std::string spatial = R"({"anchor_dir": ")" + dir.path + R"(", "builtin_anchor_search_ms": 300})";
  const Transform3D where(Quat::from_euler(Vec3(0, 0.5f, 0)), Vec3(1.0f, 0.8f, -2.0f));
  std::string uuid;
  {
    // The inner scope ends this run before the next one starts, so the files in the folder are
    // what links them.
    SimXR run1;
    run1.start(focused_script(spatial));
    run1.tree.step(16);
    uuid = persist_new_anchor(run1, where);
    ASSERT_EQ(uuid.size(), 32u);
    // isxdigit also accepts A to F, so upper case is excluded separately. The store takes
    // lower-case ids alone.
    EXPECT_TRUE(std::all_of(uuid.begin(), uuid.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
    // The anchor's context was released with its tracker.
    EXPECT_EQ(anchor_by_uuid(run1, uuid), nullptr);
    EXPECT_TRUE(fs::exists(fs::join(dir.path, "simulated-anchors.json")));
  }
  std::string second;
  {
    // A new tree and a new runtime on the same folder: the runtime's own
    // search brings the anchor back, tracked where it was made.
    SimXR run2;
    run2.start(focused_script(spatial));
    // The store is read from the folder during start, so the anchor is known before the first step
    // even though no tracker exists for it yet.
    ASSERT_EQ(run2.sim->persisted_anchors().size(), 1u);
    // Ten frames end at 160 ms, before the built-in search at 300 ms. The wait that follows adds
    // at most 40 * 16 = 640 ms, enough to pass it.
    run2.tree.step_frames(10, 16);
    EXPECT_EQ(anchor_by_uuid(run2, uuid), nullptr) << "found before the built-in search ran";
    ASSERT_TRUE(run2.tree.step_until([&] { return anchor_by_uuid(run2, uuid) != nullptr; }, 16, 40));
    XRAnchorTracker* found = anchor_by_uuid(run2, uuid);
    EXPECT_EQ(found->tracking_state(), SpatialTrackingState::Tracking);
    ASSERT_TRUE(tracked(found));
    EXPECT_TRUE(found->pose("default")->transform().is_equal_approx(where, 1e-5f));
    EXPECT_TRUE(run2.sim->spatial_entities()->is_context_ready(found->spatial_context()));
    // The runtime keeps its own anchors current: a fresh pose every frame.
    int changes = 0;
    // No update_entities call is made here, so the three changes come from the runtime itself, one
    // for each step.
    found->pose_changed.connect([&](const std::string&) { ++changes; });
    run2.tree.step_frames(3, 16);
    EXPECT_EQ(changes, 3);

    // Retire it: the store forgets the uuid and a later run finds nothing.
    XRSpatialAnchors* store = run2.sim->spatial_anchors();
    // The anchor was found by the runtime in its own context, yet it can be removed from the store
    // through a persistence context the application made.
    auto pctx = store->create_persistence_context();
    settle(run2, pctx);
    auto un = store->unpersist(pctx->result_handle(), found);
    settle(run2, un);
    EXPECT_TRUE(un->result_true());
    EXPECT_TRUE(run2.sim->persisted_anchors().empty());
    // The tracker outlives its store entry, so the same pointer can be passed again. The request
    // is still accepted and finishes, but with a false result.
    auto again = store->unpersist(pctx->result_handle(), found);
    settle(run2, again);
    EXPECT_FALSE(again->result_true()) << "a uuid cannot leave the store twice";
    // A second anchor goes into the same store so that the last run can tell a forgotten uuid from
    // a search that did not happen: it must find this one and not the first.
    second = persist_new_anchor(run2, Transform3D::from_origin(Vec3(0, 0, -1)));
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, uuid);
  }
  SimXR run3;
  run3.start(focused_script(spatial));
  // 30 frames end at 480 ms, past the built-in search at 300 ms.
  run3.tree.step_frames(30, 16);
  EXPECT_EQ(anchor_by_uuid(run3, uuid), nullptr);
  EXPECT_NE(anchor_by_uuid(run3, second), nullptr);
  EXPECT_EQ(anchors(run3).size(), 1u);
}

TEST(SimulatedSpatialAnchors, RequestPastItsDeadlineIsCancelledAndNeverApplied) {
  TempDir dir;
  SimXR x;
  // Persisting takes 40 s here; the caller gives it 30 s.
  x.start(focused_script(R"({"anchor_dir": ")" + dir.path + R"(", "requests": {"persist": {"delay_ms": 40000}}})"));
  x.tree.step(16);
  XRSpatialEntities* entities = x.sim->spatial_entities();
  XRSpatialAnchors* store = x.sim->spatial_anchors();
  auto pctx = store->create_persistence_context();
  settle(x, pctx);
  auto cctx = entities->create_context({{SpatialCapability::Anchors}, pctx->result_handle()});
  settle(x, cctx);
  XRAnchorTracker* anchor = store->create_anchor(cctx->result_handle(), Transform3D());
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(entities->update_entities(cctx->result_handle(), {SpatialComponent::Anchor}), Error::Ok);
  // No tracking delay is scripted, so one update is enough. The anchor must be tracked here,
  // because persisting an untracked one finishes with false and would hide what the deadline does.
  ASSERT_EQ(anchor->tracking_state(), SpatialTrackingState::Tracking);

  auto request = store->persist(pctx->result_handle(), anchor);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->kind(), "persist");
  // The start time is in microseconds, so it is divided by 1000 before the 30,000 ms are added.
  // The wait may take 400 steps of 100 ms, or 40 s, and ends at about 30 s, while the persist
  // still has some 10 s to go.
  const std::int64_t deadline_ms = request->started_us() / 1000 + 30000;
  x.tree.step_until([&] { return x.tree.now_ms() >= deadline_ms; }, 100, 400);
  ASSERT_TRUE(request->is_running());
  EXPECT_TRUE(request->result().is_null());
  request->cancel();
  EXPECT_EQ(request->status(), SpatialRequestStatus::Cancelled);
  // Cancelling takes effect at once: the status has changed and the request has left the running
  // count without another step.
  EXPECT_EQ(x.sim->running_spatial_requests(), 0u);

  // Past the time it would have finished, nothing was persisted.
  x.tree.step_frames(150, 100);
  // The 150 steps of 100 ms add 15 s to the 30 s already waited, so the clock is past the 40 s at
  // which the persist was due. A late completion would show up here as a uuid, a result or a store
  // file.
  EXPECT_TRUE(request->is_cancelled());
  EXPECT_TRUE(request->result().is_null());
  EXPECT_EQ(anchor->uuid(), "");
  EXPECT_TRUE(x.sim->persisted_anchors().empty());
  EXPECT_FALSE(fs::exists(fs::join(dir.path, "simulated-anchors.json")));
  request->cancel();  // again: no effect
  EXPECT_TRUE(request->is_cancelled());
}

TEST(SimulatedSpatialRequests, ScriptedOutcomesOfAContextRequest) {
  struct Case {
    const char* outcome;
    SpatialRequestStatus status;  // after 20 s
    bool handle;
    bool ready;
  };
  // A finished request does not imply a usable context. "not_ready" finishes with a real handle
  // whose context is not ready, and "fail" finishes without a handle. "never" is still running
  // after 20 s and "cancel" ends as cancelled, both without a handle.
  const Case cases[] = {
      {"succeed", SpatialRequestStatus::Finished, true, true},
      {"fail", SpatialRequestStatus::Finished, false, false},
      {"not_ready", SpatialRequestStatus::Finished, true, false},
      {"never", SpatialRequestStatus::Running, false, false},
      {"cancel", SpatialRequestStatus::Cancelled, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    SimXR x;
    x.start(focused_script(R"({"requests": {"create_context": {"delay_ms": 500, "outcome": ")" +
                           std::string(c.outcome) + R"("}}})"));
    x.tree.step(16);
    auto r = x.sim->spatial_entities()->create_context({{SpatialCapability::QrCodeMarkers}, 0});
    ASSERT_NE(r, nullptr);
    // The 30 frames are counted from the request and cover 480 of its 500 ms. The next 100 steps
    // of 200 ms add 20 s, so a request still running after them is taken as one that does not end.
    x.tree.step_frames(30, 16);  // 480 ms: still under way
    EXPECT_TRUE(r->is_running());
    x.tree.step_frames(100, 200);
    EXPECT_EQ(r->status(), c.status);
    EXPECT_EQ(r->result_handle() != kNoSpatialHandle, c.handle) << r->result_text();
    EXPECT_EQ(x.sim->spatial_entities()->is_context_ready(r->result_handle()), c.ready);
  }

  // Even an instant answer comes a poll later: a request made while the
  // runtime polls (here from the focus notice) is seen running first.
  SimXR instant;
  instant.start(focused_script("{}"));
  SpatialRequestPtr made;
  instant.sim->session_focused.connect(
      [&] { made = instant.sim->spatial_entities()->create_context({{SpatialCapability::Anchors}, 0}); });
  instant.tree.step(16);
  // The handler ran inside the step above, so the request exists by now. It has no scripted delay,
  // yet it finishes on the following step and not on the one that made it.
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->is_running());
  instant.tree.step(16);
  EXPECT_TRUE(made->is_finished());

  SimXR refused;
  // Refusal differs from failure: the call returns null straight away and there is no request
  // object to wait for.
  refused.start(focused_script(R"({"requests": {"create_context": {"outcome": "refuse"}}})"));
  EXPECT_EQ(refused.sim->spatial_entities()->create_context({{SpatialCapability::QrCodeMarkers}, 0}), nullptr);

  // Without futures, or before the interface is up, nothing can be asked.
  SimXR no_futures;
  no_futures.start(focused_script(R"({"offered": {"futures": false}})"));
  // The entities object exists even when futures are not offered or the runtime was not started,
  // so callers have to check the returned request and not just this pointer.
  EXPECT_FALSE(no_futures.sim->spatial_entities()->futures_active());
  EXPECT_EQ(no_futures.sim->spatial_entities()->create_context({{SpatialCapability::QrCodeMarkers}, 0}), nullptr);
  SimXR idle;
  EXPECT_EQ(idle.sim->spatial_entities()->create_context({{SpatialCapability::QrCodeMarkers}, 0}), nullptr);
}

TEST(SimulatedSpatialMarkers, PlacedQrCodeIsFoundReportsTextAndPoseAndFollowsWhenMoved) {
  SimXR x;
  // The room code moves 10 cm to the right over its first second; another
  // code hangs beside it and drops out of view for a while.
  x.start(R"({"events": [{"at_ms": 100, "session": "focused"}], "spatial": {"qr_codes": [
      {"id": "tv", "text": "orvane-room-1", "size": 0.25, "keys": [
        {"at_ms": 0, "position": [0, 1.5, -2], "euler_deg": [0, 30, 0]},
        {"at_ms": 1000, "position": [0.1, 1.5, -2], "euler_deg": [0, 30, 0]}]},
      {"id": "poster", "text": "hello", "keys": [{"at_ms": 0, "position": [1, 1.4, -2]}],
       "lost": [[1200, 1500]]}]}})");
  XRSpatialEntities* entities = x.sim->spatial_entities();
  ASSERT_NE(entities, nullptr);
  ASSERT_TRUE(entities->supports(SpatialCapability::QrCodeMarkers));
  auto make = entities->create_context({{SpatialCapability::QrCodeMarkers}, 0});
  settle(x, make);
  const SpatialContextId qr = make->result_handle();
  ASSERT_TRUE(entities->is_context_ready(qr));
  const std::vector<SpatialComponent> search = {SpatialComponent::Bounds2D, SpatialComponent::Marker};

  // Before the session runs the runtime sees nothing.
  ASSERT_LT(x.sim->script_time_ms(), 100.0);
  // The session starts at 100 ms, so this search runs too early. It still finishes and gives a
  // snapshot that can be queried; the snapshot has no rows and no trackers are made.
  auto early = entities->discover(qr, search);
  ASSERT_NE(early, nullptr);
  x.tree.step(16);
  ASSERT_TRUE(early->is_finished());
  SpatialSnapshot snap;
  ASSERT_EQ(entities->query_snapshot(early->result_handle(), search, snap), Error::Ok);
  EXPECT_TRUE(snap.rows.empty());
  EXPECT_TRUE(x.server->trackers(tracker_bit(TrackerType::Marker)).empty());

  x.tree.step_until([&] { return x.sim->session_state() == SessionState::Focused; });
  auto found = entities->discover(qr, search);
  settle(x, found);
  ASSERT_EQ(entities->query_snapshot(found->result_handle(), search, snap), Error::Ok);
  EXPECT_EQ(snap.rows.size(), 2u);
  // A snapshot handle is valid until it is released; a query after that reports DoesNotExist.
  entities->release_snapshot(found->result_handle());
  EXPECT_EQ(entities->query_snapshot(found->result_handle(), search, snap), Error::DoesNotExist);

  XRMarkerTracker* tv = nullptr;
  XRMarkerTracker* poster = nullptr;
  for (XRTracker* t : x.server->trackers(tracker_bit(TrackerType::Marker))) {
    auto* m = dynamic_cast<XRMarkerTracker*>(t);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->spatial_context(), qr);
    EXPECT_EQ(m->marker_type(), MarkerType::QrCode);
    (m->text() == "orvane-room-1" ? tv : poster) = m;
  }
  ASSERT_TRUE(tv && poster);
  EXPECT_EQ(poster->text(), "hello");
  EXPECT_EQ(tv->data(), (std::vector<std::uint8_t>{'o', 'r', 'v', 'a', 'n', 'e', '-', 'r', 'o', 'o', 'm', '-', '1'}));
  EXPECT_FLOAT_EQ(tv->bounds().x, 0.25f);
  EXPECT_EQ(tv->tracking_state(), SpatialTrackingState::Tracking);
  ASSERT_TRUE(tracked(tv));
  // No step lies between the end of the search and this reading, so t0 is the time at which the
  // pose was sampled. The track covers 0.1 m in 1000 ms, so the 1e-4 tolerance below allows for
  // about 1 ms of difference.
  const double t0 = x.sim->script_time_ms();
  Transform3D pose = tv->pose("default")->transform();
  // Positions between two keys are interpolated linearly: at t0 = 160 ms, x would be 0.1 * 0.16 =
  // 0.016 m.
  EXPECT_TRUE(near(pose.origin, Vec3(0.1f * float(t0 / 1000.0), 1.5f, -2.0f), 1e-4f));
  // Turned 30 degrees about y: its face points into the room and to the right.
  EXPECT_TRUE(near(pose.basis[2], Vec3(0.5f, 0, std::sqrt(3.0f) / 2), 1e-5f));

  // The pose changes only when the context is updated.
  x.tree.step_until([&] { return x.sim->script_time_ms() >= 1100; });
  // The code has reached its last key by now, but the tracker keeps the pose from the search until
  // the update below. Past the final key the track holds its value, so x becomes 0.1. Asking for
  // Bounds2D alone still refreshes the pose.
  EXPECT_TRUE(tv->pose("default")->transform().is_equal_approx(pose));
  ASSERT_EQ(entities->update_entities(qr, {SpatialComponent::Bounds2D}), Error::Ok);
  EXPECT_TRUE(near(tv->pose("default")->transform().origin, Vec3(0.1f, 1.5f, -2.0f), 1e-5f));

  // Moved by hand it follows too; out of view it pauses, then comes back.
  x.sim->move_qr_code("tv", Transform3D::from_origin(Vec3(-0.5f, 1.2f, -1.8f)));
  // 1250 ms lies inside the poster's lost range of 1200 to 1500, so a single update shows both the
  // moved code and the paused one.
  x.tree.step_until([&] { return x.sim->script_time_ms() >= 1250; });
  EXPECT_EQ(entities->update_entities(qr, {}), Error::Ok);
  EXPECT_TRUE(near(tv->pose("default")->transform().origin, Vec3(-0.5f, 1.2f, -1.8f)));
  EXPECT_EQ(poster->tracking_state(), SpatialTrackingState::Paused);
  EXPECT_FALSE(tracked(poster));
  x.tree.step_until([&] { return x.sim->script_time_ms() >= 1500; });
  EXPECT_EQ(entities->update_entities(qr, {}), Error::Ok);
  EXPECT_EQ(poster->tracking_state(), SpatialTrackingState::Tracking);

  // A new code is not found by updates, only by the next search; a code
  // taken away stops.
  x.sim->place_qr_code("note", "later", Transform3D::from_origin(Vec3(0, 1, -1)));
  x.sim->remove_qr_code("poster");
  EXPECT_EQ(entities->update_entities(qr, {}), Error::Ok);
  // The count stays at two for two reasons: the poster's tracker remains, marked as stopped, and
  // the new note has no tracker before a search.
  EXPECT_EQ(x.server->trackers(tracker_bit(TrackerType::Marker)).size(), 2u);
  EXPECT_EQ(poster->tracking_state(), SpatialTrackingState::Stopped);
  auto again = entities->discover(qr, search);
  settle(x, again);
  // The three are the room code, the stopped poster and the note.
  EXPECT_EQ(x.server->trackers(tracker_bit(TrackerType::Marker)).size(), 3u);

  // Each context has its own markers; releasing one drops its trackers.
  auto other = entities->create_context({{SpatialCapability::QrCodeMarkers}, 0});
  settle(x, other);
  auto other_search = entities->discover(other->result_handle(), search);
  settle(x, other_search);
  // The second context finds the room code and the note but not the poster, which is gone from the
  // world, so 3 + 2 = 5. Releasing the first context leaves those two.
  EXPECT_EQ(x.server->trackers(tracker_bit(TrackerType::Marker)).size(), 5u);
  // The reference shows whether the tracker still exists. The raw tv and poster pointers must not
  // be used once the context is released.
  Ref<XRMarkerTracker> tv_ref(tv);
  entities->release_context(qr);
  EXPECT_FALSE(tv_ref.valid());
  EXPECT_EQ(x.server->trackers(tracker_bit(TrackerType::Marker)).size(), 2u);
  EXPECT_EQ(entities->update_entities(qr, {}), Error::DoesNotExist);
}

TEST(SimulatedSpatialMarkers, ACodeReadAtItsOwnRateMovesOnlyWithEachNewReading) {
  SimXR x;
  // Read at 90 Hz while it slides 0.9 m along x over its first 900 ms; the
  // application updates the context at 120 Hz.
  x.start(R"({"events": [{"at_ms": 0, "session": "focused"}], "spatial": {"qr_codes": [
      {"id": "tv", "text": "orvane-room-1", "hz": 90, "keys": [
        {"at_ms": 0, "position": [0, 1.5, -2]}, {"at_ms": 900, "position": [0.9, 1.5, -2]}]}]}})");
  XRSpatialEntities* entities = x.sim->spatial_entities();
  auto make = entities->create_context({{SpatialCapability::QrCodeMarkers}, 0});
  settle(x, make);
  const SpatialContextId qr = make->result_handle();
  auto found = entities->discover(qr, {SpatialComponent::Marker});
  settle(x, found);
  auto markers = x.server->trackers(tracker_bit(TrackerType::Marker));
  ASSERT_EQ(markers.size(), 1u);
  auto* tv = dynamic_cast<XRMarkerTracker*>(markers[0]);
  // The count starts after the search, so the pose set when the marker was found is not included.
  int readings = 0;
  tv->pose_changed.connect([&](const std::string&) { ++readings; });
  const double start = x.sim->script_time_ms();
  while (x.sim->script_time_ms() < start + 1000.0) {
    x.tree.step(1000.0 / 120.0);
    ASSERT_EQ(entities->update_entities(qr, {}), Error::Ok);
    // The pose is the track where the latest reading was taken.
    const double t = x.sim->script_time_ms();
    // 90 Hz is 0.09 readings per millisecond, so the floor gives the number of the latest reading
    // and the division turns it back into a time. At t = 105 ms, 9.45 becomes 9, taken at 100 ms,
    // and x is 0.1 m. The minimum with 900 covers the time after the last key, when the code
    // stands still.
    const double read_at = std::floor(t * 0.09) / 0.09;
    EXPECT_NEAR(tv->pose("default")->transform().origin.x, std::min(read_at, 900.0) / 1000.0, 1e-4) << t;
  }
  // About 120 updates in one second give about 90 notices, so an update without a new reading
  // sends none. Readings after 900 ms count too although the pose no longer moves. The tolerance
  // of one allows for where the second begins between readings.
  EXPECT_NEAR(readings, 90, 1);

  // A bad rate is refused with its field.
  log::Capture quiet(true);
  EXPECT_EQ(x.sim->load_script(R"({"spatial": {"qr_codes": [{"id": "a", "text": "t", "hz": -1,
      "keys": [{"at_ms": 0, "position": [0, 0, 0]}]}]}})"), Error::ParseError);
  EXPECT_TRUE(quiet.contains("spatial.qr_codes[0].hz"));
}

TEST(SimulatedSpatialPlanes, PlanesAppearMergeAndVanish) {
  SimXR x;
  // The runtime makes no searches of its own here: only asked ones find planes.
  x.start(R"({"events": [{"at_ms": 0, "session": "focused"}], "spatial": {"plane_search_cooldown": -1, "planes": [
      {"id": "wall_a", "label": "wall", "pose": {"position": [0, 1.2, -3], "euler_deg": [90, 0, 0]},
       "extents": [4, 2.4], "outline": [[-2, -1.2], [2, -1.2], [2, 1.2], [-2, 1.2]]},
      {"id": "wall_b", "label": "wall", "pose": {"position": [1.5, 1.2, -3.01], "euler_deg": [90, 0, 0]},
       "extents": [1, 2.4], "from_ms": 500, "merge_into": "wall_a", "merge_at_ms": 1500},
      {"id": "desk", "label": "table", "pose": {"position": [0, 0.75, -1]}, "extents": [1.2, 0.6],
       "to_ms": 2000}]}})");
  XRPlaneTrackables* planes = x.sim->plane_trackables();
  ASSERT_NE(planes, nullptr);
  EXPECT_TRUE(planes->trackables_supported());
  EXPECT_EQ(planes->plane_search_cooldown(), -1.0);
  // A plane's tracker is named "plane/" plus its id in the script. The lookup is repeated at each
  // use because trackers come and go.
  const auto plane = [&](const char* name) { return x.server->tracker_as<XRPlaneTracker>(name); };

  x.tree.step_frames(5, 16);
  EXPECT_EQ(plane("plane/wall_a"), nullptr) << "no search yet";
  // This search needs no request and no step: the trackers exist as soon as the call returns.
  planes->search_plane_trackers(false);
  XRPlaneTracker* a = plane("plane/wall_a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type(), TrackerType::Anchor);
  EXPECT_EQ(a->label(), PlaneLabel::Wall);
  EXPECT_EQ(a->extents(), Vec2(4.0f, 2.4f));
  ASSERT_EQ(a->vertices().size(), 4u);
  // Outline points are two-dimensional and lie in the plane's own x and z axes, with y as the
  // normal: (2, -1.2) becomes (2, 0, -1.2). The script's turn of 90 degrees about x then points
  // that normal along +z, into the room.
  EXPECT_EQ(a->vertices()[1], Vec3(2.0f, 0.0f, -1.2f));
  EXPECT_EQ(a->tracking_state(), SpatialTrackingState::Tracking);
  ASSERT_TRUE(tracked(a));
  EXPECT_TRUE(near(a->pose("default")->transform().basis[1], Vec3(0, 0, 1), 1e-5f)) << "a wall's normal";
  EXPECT_EQ(plane("plane/desk")->label(), PlaneLabel::Table);
  EXPECT_EQ(plane("plane/wall_b"), nullptr) << "not in the room yet";

  x.tree.step_until([&] { return x.sim->script_time_ms() >= 600; });
  // The wall has been in the room since 500 ms, but with the runtime's own searches off it stays
  // unknown until the next call.
  EXPECT_EQ(plane("plane/wall_b"), nullptr);
  planes->search_plane_trackers(false);
  XRPlaneTracker* b = plane("plane/wall_b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->subsumed_by(), "");

  // The runtime merges b into a: b names its survivor and is no longer tracked.
  std::vector<std::string> lost;
  b->tracking_lost.connect([&](const std::string& p) { lost.push_back(p); });
  // Finding a plane takes a search, but a merge reaches trackers that already exist through
  // stepping alone. The merged tracker stays on the server as stopped, so its survivor can still
  // be read from it.
  x.tree.step_until([&] { return x.sim->script_time_ms() >= 1500; });
  EXPECT_EQ(b->subsumed_by(), "plane/wall_a");
  EXPECT_EQ(b->tracking_state(), SpatialTrackingState::Stopped);
  EXPECT_EQ(lost, std::vector<std::string>{"default"});
  EXPECT_EQ(a->subsumed_by(), "");
  EXPECT_TRUE(tracked(a));

  // The desk leaves the room: its tracker goes.
  Ref<XRPlaneTracker> desk(plane("plane/desk"));
  // A plane that leaves is handled differently from a merged one: its tracker is destroyed, so the
  // test holds a checked reference and not a raw pointer.
  x.tree.step_until([&] { return x.sim->script_time_ms() >= 2000; });
  EXPECT_FALSE(desk.valid());
  EXPECT_EQ(plane("plane/desk"), nullptr);

  // Merges and removals from C++ work the same way.
  SimPlane floor;
  floor.label = PlaneLabel::Floor;
  floor.extents = Vec2(5, 5);
  x.sim->set_plane("floor", floor);
  x.sim->set_plane("floor2", floor);
  planes->search_plane_trackers(false);
  ASSERT_NE(plane("plane/floor2"), nullptr);
  // A merge into a plane that does not exist returns false. An accepted merge shows on the
  // trackers after the next step.
  EXPECT_FALSE(x.sim->merge_plane("floor2", "nowhere"));
  ASSERT_TRUE(x.sim->merge_plane("floor2", "floor"));
  x.tree.step(16);
  EXPECT_EQ(plane("plane/floor2")->subsumed_by(), "plane/floor");
  x.sim->remove_plane("floor2");
  x.tree.step(16);
  EXPECT_EQ(plane("plane/floor2"), nullptr);
}

TEST(SimulatedSpatialPlanes, SearchCooldownThrottlesAndDrivesTheRuntimesOwnSearches) {
  SimXR x;
  x.start(R"({"events": [{"at_ms": 0, "session": "focused"}], "spatial": {"plane_search_cooldown": 1.0, "planes": [
      {"id": "floor", "label": "floor", "pose": {"position": [0, 0, 0]}, "extents": [3, 3]},
      {"id": "late", "label": "wall", "pose": {"position": [0, 1, -2]}, "from_ms": 300}]}})");
  XRPlaneTrackables* planes = x.sim->plane_trackables();
  x.tree.step(16);  // the runtime's own first search
  EXPECT_NE(x.server->tracker("plane/floor"), nullptr);
  x.tree.step_until([&] { return x.sim->script_time_ms() >= 400; });
  // With true the call respects the cooldown. The runtime searched at 16 ms and 400 ms is less
  // than a second later, so nothing happens, even though the wall has been there since 300 ms.
  planes->search_plane_trackers(true);  // inside the cooldown: skipped
  EXPECT_EQ(x.server->tracker("plane/late"), nullptr);
  x.tree.step_until([&] { return x.server->tracker("plane/late") != nullptr; }, 16, 100);
  EXPECT_GE(x.sim->script_time_ms(), 1000.0) << "found by the runtime's own search a second after the first";
  // One second after the search at 16 ms is 1016 ms, and the next search comes on the first step
  // at or after that. The bound leaves room for the step size.
  EXPECT_LT(x.sim->script_time_ms(), 1040.0);
}

TEST(SimulatedSpatialMesh, QueryBoxReportsCreatedUnchangedUpdatedAndDeleted) {
  SimXR x;
  // Submesh 1: a triangle in front that is re-meshed at 500 ms; 2: behind a
  // wall far outside the box; 3: unreadable; 4: seven indices; 5: leaves at 800 ms.
  x.start(R"({"events": [{"at_ms": 0, "session": "focused"}], "spatial": {"scene_mesh": {"submeshes": [
      {"id": 1, "pose": {"position": [0, 1, -2]}, "extent": [1, 1, 0],
       "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "indices": [0, 1, 2], "updates_ms": [500]},
      {"id": 2, "pose": {"position": [0, 1, -30]}, "extent": [1, 1, 1],
       "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "indices": [0, 1, 2]},
      {"id": 3, "pose": {"position": [1, 1, -2]}, "extent": [1, 1, 1], "readable": false},
      {"id": 4, "pose": {"position": [-1, 1, -2]}, "extent": [1, 1, 1],
       "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "indices": [0, 1, 2, 0, 2, 1, 0]},
      {"id": 5, "pose": {"position": [0, 0, 0]}, "extent": [1, 1, 1],
       "vertices": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "indices": [0, 1, 2], "to_ms": 800}]}}})");
  XRSceneMeshing* meshing = x.sim->scene_meshing();
  ASSERT_NE(meshing, nullptr);
  EXPECT_EQ(meshing->supported_semantic_label_sets(),
            (std::vector<SemanticLabelSet>{SemanticLabelSet::None, SemanticLabelSet::Default}));
  auto provider = meshing->create_provider();
  ASSERT_NE(provider, nullptr);
  // Before initialize a query gives an empty list and not an error, so the result alone does not
  // tell an unprepared provider from an empty room.
  EXPECT_TRUE(provider->query(Transform3D(), Vec3(16, 8, 16)).empty()) << "not initialised";
  ASSERT_EQ(provider->initialize(SemanticLabelSet::None, false), Error::Ok);

  std::vector<std::string> errors;
  provider->error_reported.connect([&](const std::string& m, const std::string&) { errors.push_back(m); });
  // The box is centred at head height over the origin. Submesh 2 at z = -30 lies well beyond its
  // 16 m depth and must be missing from the results, while the other four fall inside.
  const Transform3D box = Transform3D::from_origin(Vec3(0, 1.6f, 0));
  const Vec3 size(16, 8, 16);
  // Reduces the records to pairs of id and state, so one comparison checks the content, the order
  // and the absence of extra entries.
  const auto states = [](const std::vector<SceneSubmesh>& list) {
    std::vector<std::pair<std::uint64_t, SubmeshUpdateState>> out;
    for (const auto& s : list) out.emplace_back(s.id, s.state);
    return out;
  };
  using S = SubmeshUpdateState;

  x.tree.step(16);
  auto first = provider->query(box, size);
  EXPECT_EQ(states(first), (std::vector<std::pair<std::uint64_t, S>>{
                               {1, S::Created}, {3, S::Created}, {4, S::Created}, {5, S::Created}}));
  // Positions follow the list checked above: index 0 is submesh 1 and index 1 is submesh 3, the
  // unreadable one. Unreadable or badly indexed submeshes are still listed as created; the index
  // count of 7 is reported through the error signal.
  ASSERT_NE(first[0].mesh, nullptr);
  EXPECT_EQ(first[0].mesh->indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_TRUE(near(first[0].transform.origin, Vec3(0, 1, -2)));
  EXPECT_EQ(first[1].mesh, nullptr) << "unreadable data is not handed over";
  EXPECT_EQ(errors, std::vector<std::string>{"OpenXR: expected the number of indices to be divisible by 3"});

  x.tree.step(16);
  EXPECT_EQ(states(provider->query(box, size)), (std::vector<std::pair<std::uint64_t, S>>{
                                                     {1, S::Unchanged}, {3, S::Unchanged}, {4, S::Unchanged},
                                                     {5, S::Unchanged}}));
  x.tree.step_until([&] { return x.sim->script_time_ms() >= 900; });
  // States are relative to this provider's previous query and not to the latest frame. The re-mesh
  // at 500 ms and the removal at 800 ms both happened since then and are reported together at 900
  // ms.
  auto later = provider->query(box, size);
  EXPECT_EQ(states(later), (std::vector<std::pair<std::uint64_t, S>>{
                               {1, S::Updated}, {3, S::Unchanged}, {4, S::Unchanged}, {5, S::Deleted}}));
  EXPECT_GT(later[0].last_updated, first[0].last_updated);
  EXPECT_EQ(states(provider->query(box, size)).back(), (std::pair<std::uint64_t, S>{4, S::Unchanged}))
      << "a deletion is reported once";

  // A box around the far submesh finds only it; a second provider starts afresh.
  auto far = provider->query(Transform3D::from_origin(Vec3(0, 1, -30)), Vec3(4, 4, 4));
  // Submeshes 1, 3 and 4 are outside this box but are not reported as deleted. Moving the box does
  // not count as removal, and the provider still remembers them, as the later Updated result for
  // submesh 1 shows.
  EXPECT_EQ(states(far), (std::vector<std::pair<std::uint64_t, S>>{{2, S::Created}}));
  auto fresh = meshing->create_provider();
  ASSERT_EQ(fresh->initialize(SemanticLabelSet::Default, false), Error::Ok);
  EXPECT_EQ(fresh->labels(), SemanticLabelSet::Default);
  // What was already reported is kept per provider, so the new one sees as created what the first
  // has long known.
  EXPECT_EQ(fresh->query(box, size).front().state, S::Created);

  // Records stay readable after their provider is gone.
  auto kept = fresh->query(box, size);
  // The records keep their mesh data alive on their own, so results can be used after the provider
  // that made them is destroyed.
  fresh.reset();
  ASSERT_NE(kept.front().mesh, nullptr);
  EXPECT_EQ(kept.front().mesh->vertices.size(), 3u);

  // Changes from C++ are new versions.
  SimSubmesh moved;
  moved.pose = Transform3D::from_origin(Vec3(0, 1, -1));
  moved.extent = Vec3(1, 1, 1);
  moved.vertices = {Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  moved.indices = {0, 1, 2};
  x.sim->set_submesh(1, moved);
  // No step is needed between a change made from C++ and the query that reports it.
  EXPECT_EQ(provider->query(box, size).front().state, S::Updated);
  x.sim->remove_submesh(1);
  // Deleted entries come after the live ones, whatever their id: submesh 1 is now last, behind 3
  // and 4.
  EXPECT_EQ(provider->query(box, size).back().state, S::Deleted);

  SimXR unlabelled;
  unlabelled.start(R"({"spatial": {"label_sets": ["none"]}})");
  EXPECT_EQ(unlabelled.sim->scene_meshing()->create_provider()->initialize(SemanticLabelSet::Default, false),
            Error::Unavailable);
  SimXR none;
  // The meshing object is still there when no provider is offered; it is create_provider that
  // returns null.
  none.start(R"({"spatial": {"offered": {"mesh_provider": false}}})");
  EXPECT_EQ(none.sim->scene_meshing()->create_provider(), nullptr);
}

TEST(SimulatedSpatialAnchors, SearchWithPersistenceFindsStoredAnchorsAndCallsBack) {
  TempDir dir;
  SimXR x;
  // The runtime's own search never runs: only an asked search finds the anchor.
  x.start(focused_script(R"({"anchor_dir": ")" + dir.path +
                         R"(", "builtin_anchor_search_ms": "never", "anchors": {"lost": {
      "0123456789abcdef0123456789abcdef": [[0, 400]]}}})"));
  const std::string uuid = "0123456789abcdef0123456789abcdef";
  ASSERT_EQ(x.sim->add_persisted_anchor(uuid, Transform3D::from_origin(Vec3(2, 0, -1))), Error::Ok);
  // Ids must be 32 lower-case hex digits. The same id in upper case is refused and not converted,
  // and so is one of the wrong length.
  EXPECT_EQ(x.sim->add_persisted_anchor("0123456789ABCDEF0123456789ABCDEF", Transform3D()), Error::InvalidParameter);
  EXPECT_EQ(x.sim->add_persisted_anchor("short", Transform3D()), Error::InvalidParameter);
  // 40 frames reach 640 ms, past the range of 0 to 400 ms in which the anchor is lost. From here
  // on it can be found, so the empty list shows that nobody has searched.
  x.tree.step_frames(40, 16);
  EXPECT_TRUE(anchors(x).empty());

  XRSpatialEntities* entities = x.sim->spatial_entities();
  XRSpatialAnchors* store = x.sim->spatial_anchors();
  auto pctx = store->create_persistence_context();
  settle(x, pctx);
  auto cctx = entities->create_context({{SpatialCapability::Anchors}, pctx->result_handle()});
  settle(x, cctx);
  const std::vector<SpatialComponent> all = {SpatialComponent::Anchor, SpatialComponent::Persistence};
  std::vector<std::string> rows;
  // The callback appends to a vector outside it, so the comparison below also fails if the
  // callback runs twice for one search.
  auto search = entities->discover(cctx->result_handle(), all, [&](const SpatialSnapshot& s) {
    for (const auto& r : s.rows) rows.push_back(r.persisted_uuid + ":" + std::to_string(int(r.state)));
  });
  settle(x, search);
  EXPECT_EQ(rows, std::vector<std::string>{uuid + ":3"});
  SpatialSnapshot snap;
  ASSERT_EQ(entities->query_snapshot(search->result_handle(), all, snap), Error::Ok);
  ASSERT_EQ(snap.rows.size(), 1u);
  ASSERT_TRUE(snap.rows[0].pose.has_value());
  EXPECT_TRUE(near(snap.rows[0].pose->origin, Vec3(2, 0, -1)));
  // Components not asked for stay empty.
  ASSERT_EQ(entities->query_snapshot(search->result_handle(), {}, snap), Error::Ok);
  // The same snapshot object is filled again, so this also shows that a query replaces the old
  // values: the row is still there, but its pose and uuid from the first query are gone.
  EXPECT_FALSE(snap.rows[0].pose.has_value());
  EXPECT_EQ(snap.rows[0].persisted_uuid, "");
  XRAnchorTracker* found = anchor_by_uuid(x, uuid);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->spatial_context(), cctx->result_handle());

  // An anchor the runtime cannot localise pauses at the next update.
  x.sim->set_anchor_localized(uuid, false);
  EXPECT_EQ(entities->update_entities(cctx->result_handle(), all), Error::Ok);
  // A change in localisation reaches the tracker through update_entities and not at the moment it
  // is set.
  EXPECT_EQ(found->tracking_state(), SpatialTrackingState::Paused);
  EXPECT_FALSE(tracked(found));
  x.sim->set_anchor_localized(uuid, true);
  EXPECT_EQ(entities->update_entities(cctx->result_handle(), all), Error::Ok);
  EXPECT_TRUE(tracked(found));

  // Removing the anchor leaves the store alone.
  EXPECT_EQ(store->remove_anchor(found), Error::Ok);
  EXPECT_EQ(anchor_by_uuid(x, uuid), nullptr);
  // Removing the tracker and removing the stored anchor are separate acts: remove_anchor ends the
  // first, and unpersist is what clears the store.
  EXPECT_EQ(x.sim->persisted_anchors().count(uuid), 1u);
}

TEST(SimulatedSpatialAnchors, AnchorRulesOfTheRuntime) {
  SimXR x;
  x.start(focused_script(R"({"anchor_track_delay_ms": 300})"));
  x.tree.step(16);
  XRSpatialEntities* entities = x.sim->spatial_entities();
  XRSpatialAnchors* store = x.sim->spatial_anchors();
  // The three requests are under way together and then awaited one after another; no step is taken
  // before the last one is made.
  auto qr = entities->create_context({{SpatialCapability::QrCodeMarkers}, 0});
  auto anchors_ctx = entities->create_context({{SpatialCapability::Anchors}, 0});
  auto pctx = store->create_persistence_context();
  settle(x, qr);
  settle(x, anchors_ctx);
  settle(x, pctx);
  EXPECT_EQ(store->create_anchor(qr->result_handle(), Transform3D()), nullptr) << "not an anchor context";
  // A handle that was never given out and a pose with NaN in it are both turned down with null,
  // with no request or tracker to clean up.
  EXPECT_EQ(store->create_anchor(12345, Transform3D()), nullptr);
  Transform3D bad;
  bad.origin.x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(store->create_anchor(anchors_ctx->result_handle(), bad), nullptr);

  XRAnchorTracker* anchor = store->create_anchor(anchors_ctx->result_handle(), Transform3D());
  ASSERT_NE(anchor, nullptr);
  // Untracked anchors cannot be persisted, and a failing runtime says false.
  EXPECT_EQ(entities->update_entities(anchors_ctx->result_handle(), {}), Error::Ok);
  EXPECT_EQ(anchor->tracking_state(), SpatialTrackingState::Paused);
  // Persisting an anchor that is not tracked yet is accepted as a request and finishes with false,
  // unlike a released context, for which persist returns null.
  auto early = store->persist(pctx->result_handle(), anchor);
  settle(x, early);
  EXPECT_FALSE(early->result_true());
  x.tree.step_until([&] {
    EXPECT_EQ(entities->update_entities(anchors_ctx->result_handle(), {}), Error::Ok);
    return tracked(anchor);
  });
  // Tracking was held back for 300 ms, so the updates could not have succeeded before this time.
  EXPECT_GE(x.tree.now_ms(), 300);
  // The configuration is copied, changed and set again as a whole, which works while the runtime
  // is running. The anchor is tracked by now, so the false result that follows comes from the
  // scripted outcome.
  SimSpatialConfig failing = x.sim->config().spatial;
  failing.request(SpatialRequestKind::Persist).outcome = SimRequestOutcome::Fail;
  x.sim->set_spatial_config(failing);
  auto refused = store->persist(pctx->result_handle(), anchor);
  settle(x, refused);
  EXPECT_TRUE(refused->is_finished());
  EXPECT_EQ(refused->result_text(), "false");
  EXPECT_EQ(anchor->uuid(), "");
  EXPECT_TRUE(x.sim->persisted_anchors().empty());

  // A released persistence context takes no more requests; the session
  // ending drops every entity.
  store->release_persistence_context(pctx->result_handle());
  EXPECT_EQ(store->persist(pctx->result_handle(), anchor), nullptr);
  // Uninitialising destroys the trackers, so validity is read through the reference; the raw
  // anchor pointer is dangling afterwards.
  Ref<XRAnchorTracker> ref(anchor);
  x.sim->uninitialize();
  EXPECT_FALSE(ref.valid());
}

TEST(SimulatedSpatialScript, BadSpatialSectionsAreRefusedWithTheField) {
  struct Case {
    const char* spatial;
    const char* where;
  };
  // Some of these values are valid elsewhere: "not_ready" is an outcome for create_context but not
  // for persist. A repeated id is blamed on the second entry, and a merge target has to be a plane
  // in the same script.
  const Case cases[] = {
      {R"({"offered": {"lasers": true}})", "spatial.offered.lasers"},
      {R"({"requests": {"teleport": {}}})", "spatial.requests.teleport"},
      {R"({"requests": {"persist": {"outcome": "not_ready"}}})", "spatial.requests.persist.outcome"},
      {R"({"qr_codes": [{"id": "a", "text": "x", "keys": [{"at_ms": 0}]}, {"id": "a", "text": "y", "keys": [{"at_ms": 0}]}]})",
       "spatial.qr_codes[1].id"},
      {R"({"qr_codes": [{"id": "a", "text": "x"}]})", "spatial.qr_codes[0]"},
      {R"({"planes": [{"id": "a", "pose": {}, "merge_into": "b"}]})", "spatial.planes[0].merge_into"},
      {R"({"planes": [{"id": "a", "pose": {}, "label": "door"}]})", "spatial.planes[0].label"},
      {R"({"scene_mesh": {"submeshes": [{"id": 1, "indices": [-1]}]}})", "spatial.scene_mesh.submeshes[0].indices[0]"},
      {R"({"builtin_anchor_search_ms": "soon"})", "spatial.builtin_anchor_search_ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spatial);
    SimXR x;
    log::Capture capture(true);
    EXPECT_EQ(x.sim->load_script(std::string(R"({"spatial": )") + c.spatial + "}"), Error::ParseError);
    ASSERT_EQ(capture.lines().size(), 1u);
    // The colon after the path makes the match exact at its end: "spatial.qr_codes[0]:" would not
    // accept a message about "spatial.qr_codes[0].id:". Together with the single log line this
    // shows that one precise field is reported.
    EXPECT_NE(capture.lines()[0].find(std::string(c.where) + ":"), std::string::npos) << capture.lines()[0];
    // A failed load leaves no partly read script behind.
    EXPECT_FALSE(x.sim->has_script());
  }
}
