// The spatial anchor store on the simulated runtime: watching and finding
// anchors, the persisted-anchor retry, and the save machine with scripted
// request outcomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/log.h"
#include "shell/room/anchor_store.h"
#include "shell/room/qr_window.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// A uuid in the 32-character form the store hands back on a save; the tests use it for the anchor
// that an earlier session left behind.
const std::string kOld = "0123456789abcdef0123456789abcdef";
// Both turned and moved off the origin, so a pose left at identity, or a room and an offset
// multiplied in the wrong order, does not compare equal.
const Transform3D kRoom(Basis::from_axis_angle(Vec3(0, 1, 0), 0.4f), Vec3(0.5f, 0.0f, -1.0f));

// Runs one Anchors node in a simulated runtime. The tests step the clock themselves, and the
// store's callbacks append to `calls`, so the order of reports can be compared as a list.
class AnchorStore : public ::testing::Test {
 protected:
  // `spatial` is the script's spatial section.
  void start(const std::string& spatial) {
    x->start(R"({"events": [{"at_ms": 0, "session": "focused"}], "spatial": )" + spatial + "}");
    // The tree owns the store; `store` is a plain pointer that is good as long as the tree lives.
    store = x->tree.root()->add_child(std::make_unique<Anchors>());
    x->tree.step(16);
  }
  double now() { return RoomFrame::now(x->tree); }
  // One frame with the store ticked, as the room does.
  void frame(bool head_ok = true) {
    // The tree steps first, so the tick sees what the runtime delivered in this frame and the new
    // time.
    x->tree.step(16);
    store->tick(now(), head_ok);
  }
  void run(double seconds, bool head_ok = true) {
    // The time is the simulated clock, which moves on through frame(), so the loop ends after
    // whole 16 ms frames: run(0.2) makes 13 of them, 208 ms.
    const double until = now() + seconds;
    while (now() < until) frame(head_ok);
  }
  // Ticks until the save ends by any outcome; false means it was still pending at the cap. The
  // default cap of 60 s lies well beyond the 30 s after which a persist times out.
  bool run_until_idle(double cap = 60.0) {
    const double until = now() + cap;
    while (store->save_pending() && now() < until) frame();
    return !store->save_pending();
  }
  // `record_ok` is the room's answer to the two callbacks that ask it to write something down.
  // With false the call is still noted in `calls`, but the save must stop there.
  AnchorSaveCallbacks callbacks(bool record_ok = true) {
    AnchorSaveCallbacks c;
    c.retired = [this, record_ok](RetireOutcome o) {
      calls.push_back(std::string("retired:") + retire_outcome_name(o));
      return record_ok;
    };
    c.mark_pending = [this, record_ok] {
      calls.push_back("mark");
      return record_ok;
    };
    c.saved = [this](const std::string& uuid, const Transform3D& offset) {
      calls.push_back("saved");
      saved_uuid = uuid;
      saved_offset = offset;
    };
    c.failed = [this](bool definite) { calls.push_back(definite ? "failed:definite" : "failed:open"); };
    return c;
  }
  XRAnchorTracker* tracker_of(const std::string& uuid) {
    // Gives the first tracker with this uuid, or null; it would not notice a second one.
    for (XRTracker* t : x->server->trackers(tracker_bit(TrackerType::Anchor)))
      if (auto* a = dynamic_cast<XRAnchorTracker*>(t); a && a->uuid() == uuid) return a;
    return nullptr;
  }

  // A new runtime and tree, for the next case of a table.
  void reset() {
    // The old tree takes its store with it, so the pointer is cleared first. A case must call
    // start() again before it uses `store`, and clear `calls` itself, since they are kept here.
    store = nullptr;
    owned = std::make_unique<test::SimXR>();
    x = owned.get();
  }

  std::unique_ptr<test::SimXR> owned = std::make_unique<test::SimXR>();
  // Initialised from `owned`, so it has to be declared after it.
  test::SimXR* x = owned.get();
  Anchors* store = nullptr;
  std::vector<std::string> calls;
  std::string saved_uuid;
  Transform3D saved_offset;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(AnchorStore, WithoutPersistenceASaveLogsItsLineAndCallsNothingBack) {
  // Each script takes away one feature, and lacking any one of the three is enough to end the save
  // in the same way.
  for (const char* offered : {R"({"persistence": false})", R"({"local_scope": false})", R"({"futures": false})"}) {
    reset();
    calls.clear();
    start(std::string(R"({"offered": )") + offered + "}");
    log::Capture lines(true);
    store->start_save(kRoom, "", callbacks());
    // No frame has run since start_save, so the save was given up inside the call itself; the
    // second of frames below shows that nothing is reported later either.
    EXPECT_FALSE(store->save_pending()) << offered;
    run(1.0);
    EXPECT_TRUE(calls.empty()) << offered;
    EXPECT_EQ(lines.matching("ORVANE_ANCHOR native=save outcome=persistence_unavailable").size(), 1u) << offered;
    EXPECT_TRUE(lines.matching("ORVANE_ANCHOR outcome=failed").empty()) << offered;
  }
}

TEST_F(AnchorStore, ASaveCreatesTracksAndPersistsAnAnchorAtTheRoomFrame) {
  // The delays stretch tracking and persisting over many frames, so the save really has to wait in
  // those steps.
  start(R"({"anchor_track_delay_ms": 300, "requests": {"persist": {"delay_ms": 200}}})");
  log::Capture lines(true);
  store->start_save(kRoom, "", callbacks());
  ASSERT_TRUE(store->save_pending());
  // A second save while one runs changes nothing.
  store->start_save(Transform3D(), kOld, callbacks());
  // Still the first step, as nothing has ticked yet. Had the second call been taken, its old uuid
  // would have led to a retirement or to a failure for the old anchor.
  EXPECT_EQ(store->step(), Anchors::Step::Persistence);
  ASSERT_TRUE(run_until_idle());
  // The room marks the anchor as pending before the persist is submitted, so a save cut short in
  // between leaves a trace in the room's record.
  EXPECT_EQ(calls, (Strings{"mark", "saved"}));
  ASSERT_EQ(saved_uuid.size(), 32u);
  // The offset leads from the anchor to the room frame. The anchor was made at the frame itself,
  // so it is identity.
  EXPECT_TRUE(saved_offset.is_equal_approx(Transform3D(), 1e-5f));
  ASSERT_EQ(x->sim->persisted_anchors().count(saved_uuid), 1u);
  EXPECT_TRUE(x->sim->persisted_anchors().at(saved_uuid).is_equal_approx(kRoom, 1e-5f));
  // The persisted anchor stays in the runtime's store; its tracker and both
  // contexts are gone.
  EXPECT_EQ(tracker_of(saved_uuid), nullptr);
  EXPECT_EQ(x->sim->running_spatial_requests(), 0u);
  for (const char* step : {"native=persistence outcome=", "native=spatial outcome=", "native=persist outcome=true"})
    EXPECT_EQ(lines.matching(std::string("ORVANE_ANCHOR ") + step).size(), 1u) << step;
  EXPECT_TRUE(lines.matching("ORVANE_ANCHOR outcome=failed").empty());
}

TEST_F(AnchorStore, PersistOutcomesAreDefiniteOnlyForAFalseAnswer) {
  struct Case {
    const char* persist;
    const char* call;
    const char* reason;
  };
  // A false answer or a refused start settles that nothing was stored. A timeout or a cancel
  // leaves that open, and the callback's flag carries the difference.
  const Case cases[] = {
      {R"({"outcome": "never"})", "failed:open", "persist timed out"},
      {R"({"outcome": "cancel", "delay_ms": 100})", "failed:open", "persist cancelled"},
      {R"({"outcome": "fail"})", "failed:definite", "persistence not confirmed"},
      {R"({"outcome": "refuse"})", "failed:definite", "persist did not start"},
  };
  for (const Case& c : cases) {
    reset();
    calls.clear();
    start(std::string(R"({"requests": {"persist": )") + c.persist + "}}");
    log::Capture lines(true);
    store->start_save(kRoom, "", callbacks());
    const double started = now();
    ASSERT_TRUE(run_until_idle()) << c.persist;
    EXPECT_EQ(calls, (Strings{"mark", c.call})) << c.persist;
    EXPECT_EQ(lines.matching(std::string("ORVANE_ANCHOR outcome=failed reason=") + c.reason).size(), 1u) << c.persist;
    EXPECT_TRUE(lines.contains(std::string("WARNING: anchor save failed: ") + c.reason)) << c.persist;
    if (std::string(c.reason) == "persist timed out") {
      // Counted from start_save on the simulated clock; 0.1 s is about six frames, room for the
      // steps before the persist.
      EXPECT_NEAR(now() - started, 30.0, 0.1);
    }
    // An anchor that was not persisted is removed, not left behind.
    EXPECT_TRUE(x->sim->persisted_anchors().empty());
    EXPECT_TRUE(x->server->trackers(tracker_bit(TrackerType::Anchor)).empty()) << c.persist;
  }
}

TEST_F(AnchorStore, AFenceDuringRetireReportsTheRetirementButMakesNoReplacement) {
  // The search brings the old anchor back after 200 ms, and the slow unpersist holds the store in
  // Retire long enough for the fence to arrive there.
  start(R"({"builtin_anchor_search_ms": 200, "requests": {"unpersist": {"delay_ms": 500}}})");
  ASSERT_EQ(x->sim->add_persisted_anchor(kOld, kRoom), Error::Ok);
  ASSERT_TRUE(x->tree.step_until([&] { return tracker_of(kOld) != nullptr; }));
  store->start_save(kRoom, kOld, callbacks());
  // step_until moves the tree alone, so the condition has to tick the store too or the save would
  // never advance.
  ASSERT_TRUE(x->tree.step_until([&] {
    store->tick(now(), true);
    return store->step() == Anchors::Step::Retire;
  }));
  store->cancel_unsubmitted();
  EXPECT_EQ(store->step(), Anchors::Step::Retire);  // the retire still runs
  ASSERT_TRUE(run_until_idle());
  // No "mark" follows: the retirement was already submitted and is reported, but the fence stops
  // the save before a new anchor is made.
  EXPECT_EQ(calls, (Strings{"retired:true"}));
  EXPECT_TRUE(x->sim->persisted_anchors().empty());  // retired, and nothing new
}

TEST_F(AnchorStore, AFenceLetsARunningPersistFinishButEndsEarlierSteps) {
  start(R"({"anchor_track_delay_ms": 200, "requests": {"persist": {"delay_ms": 500}}})");
  store->start_save(kRoom, "", callbacks());
  ASSERT_TRUE(x->tree.step_until([&] {
    store->tick(now(), true);
    return store->step() == Anchors::Step::Persist;
  }));
  store->cancel_unsubmitted();
  ASSERT_TRUE(run_until_idle());
  // The persist was already submitted when the fence came, so its result is still reported.
  EXPECT_EQ(calls, (Strings{"mark", "saved"}));

  // During tracking the save simply ends: no report, no anchor left over.
  calls.clear();
  store->start_save(kRoom, "", callbacks());
  ASSERT_TRUE(x->tree.step_until([&] {
    store->tick(now(), true);
    return store->step() == Anchors::Step::Tracking;
  }));
  ASSERT_NE(store->created_anchor(), nullptr);
  // Taken before the fence, because this reference turns invalid when the tracker goes, while a
  // plain pointer would dangle.
  Ref<XRAnchorTracker> made(store->created_anchor());
  store->cancel_unsubmitted();
  // True straight after the fence, with no frame in between: a save that is still tracking ends
  // inside cancel_unsubmitted.
  EXPECT_FALSE(store->save_pending());
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(made.valid());
}

TEST_F(AnchorStore, RetiringNeedsTheOldAnchorFoundAndRecordedFirst) {
  start(R"({"builtin_anchor_search_ms": 400})");
  ASSERT_EQ(x->sim->add_persisted_anchor(kOld, kRoom), Error::Ok);
  // Not found (not yet brought back by the runtime): no duplicate anchor.
  log::Capture lines(true);
  store->start_save(kRoom, "ffffffffffffffffffffffffffffffff", callbacks());
  ASSERT_TRUE(run_until_idle());
  // The save ends before Retire, so there is no outcome to report; the log line is the one sign of
  // the failure.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR outcome=failed reason=old anchor").size(), 1u);
  // Found, but the room could not record the retirement: the save ends
  // without a replacement.
  ASSERT_TRUE(x->tree.step_until([&] { return tracker_of(kOld) != nullptr; }));
  store->start_save(kRoom, kOld, callbacks(false));
  ASSERT_TRUE(run_until_idle());
  // The text tells the runtime's outcome, which was a success; the room's false answer comes after
  // it and shows in the missing "mark".
  EXPECT_EQ(calls, (Strings{"retired:true"}));
  // The old anchor was already unpersisted when the room refused, so neither an old nor a new one
  // remains.
  EXPECT_TRUE(x->sim->persisted_anchors().empty());
}

TEST_F(AnchorStore, FindingByUuidWantsOneFreshTracker) {
  // The runtime's own search never runs: the anchor comes back only through
  // a search of a context of ours, which is updated only when we ask.
  start(R"({"builtin_anchor_search_ms": "never"})");
  ASSERT_EQ(x->sim->add_persisted_anchor(kOld, kRoom), Error::Ok);
  XRSpatialEntities* entities = x->sim->spatial_entities();
  // The three requests build on each other: each one has to finish before its result handle can be
  // passed to the next.
  auto persistence = x->sim->spatial_anchors()->create_persistence_context();
  ASSERT_TRUE(x->tree.step_until([&] { return !persistence->is_running(); }));
  auto context = entities->create_context({{SpatialCapability::Anchors}, persistence->result_handle()});
  ASSERT_TRUE(x->tree.step_until([&] { return !context->is_running(); }));
  auto search = entities->discover(context->result_handle(), {SpatialComponent::Anchor});
  ASSERT_TRUE(x->tree.step_until([&] { return !search->is_running(); }));
  XRAnchorTracker* anchor = tracker_of(kOld);
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(store->find_anchor(kOld, now()), anchor);

  // 1.2 s without a new pose: still tracked, no longer fresh.
  x->tree.step_frames(75, 16);
  log::Capture lines(true);
  // Tracking is judged by the tracker's state, freshness by the age of its pose: 75 frames of 16
  // ms make the 1200 ms in the search line below.
  EXPECT_TRUE(store->tracked(anchor));
  EXPECT_FALSE(store->fresh(anchor, now()));
  EXPECT_EQ(store->find_anchor(kOld, now()), nullptr);
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR search uuid=" + kOld + " tracker=found tracking_state=TRACKING pose_age_ms=1200").size(),
            1u);
  // The search line is printed at most once a second.
  (void)store->find_anchor(kOld, now());
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR search").size(), 1u);
  // The update brings a new pose, which makes the same tracker fresh and findable again.
  ASSERT_EQ(entities->update_entities(context->result_handle(), {}), Error::Ok);
  EXPECT_EQ(store->find_anchor(kOld, now()), anchor);

  // A second tracker of the same uuid makes the search ambiguous.
  auto twin = std::make_unique<XRAnchorTracker>("anchor/twin", 999, context->result_handle());
  twin->set_uuid(kOld);
  x->server->add_tracker(std::move(twin));
  // More than a second passes, so the next search may print its line again.
  x->tree.step(1100);
  EXPECT_EQ(store->find_anchor(kOld, now()), nullptr);
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR search uuid=" + kOld + " tracker=ambiguous tracking_state=n/a").size(), 1u);
  EXPECT_EQ(store->find_anchor("", now()), nullptr);
}

TEST_F(AnchorStore, TheRetrySearchesAtMostEvery8sAndGivesUpAfter7s) {
  // The discovery never answers, so a submitted retry can end here by its timeout or by a cancel.
  start(R"({"builtin_anchor_search_ms": 200, "requests": {"discover": {"outcome": "never"}}})");
  log::Capture lines(true);
  // Before the runtime brought the anchor back there is nothing to search in.
  store->retry_persisted(kOld, now());
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR native=retry uuid=" + kOld + " outcome=awaiting_builtin_search").size(), 1u);
  ASSERT_EQ(x->sim->add_persisted_anchor(kOld, kRoom), Error::Ok);
  const double start_at = now();
  while (now() < start_at + 17.0) {
    frame();
    store->retry_persisted(kOld, now());
  }
  // The first call, which found nothing to search in, already starts the 8 s wait. Submissions
  // therefore fall at about 8 s and 16 s, and the first times out at about 15 s; the second would
  // do so at 23 s, after the loop's end at 17 s.
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR native=retry uuid=" + kOld + " outcome=submitted").size(), 2u);
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR native=retry outcome=timeout").size(), 1u);
  // No retry while a save runs, and a save cancels a running retry.
  store->retry_persisted(kOld, now() + 100);
  ASSERT_TRUE(store->retry_running());
  store->start_save(kRoom, "", callbacks());
  EXPECT_FALSE(store->retry_running());
  // The time is passed in far ahead, so the 8 s wait is over without stepping and it is the
  // running save that holds the retry back.
  store->retry_persisted(kOld, now() + 200);
  EXPECT_FALSE(store->retry_running());
}

TEST_F(AnchorStore, ARetryOfAFoundAnchorReportsTheSnapshotRows) {
  start(R"({"builtin_anchor_search_ms": 200})");
  ASSERT_EQ(x->sim->add_persisted_anchor(kOld, kRoom), Error::Ok);
  ASSERT_TRUE(x->tree.step_until([&] { return tracker_of(kOld) != nullptr; }));
  log::Capture lines(true);
  store->retry_persisted(kOld, now());
  // The retry's result is handled in later frames, not in the call that submits it.
  run(0.2);
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR native=retry uuid=" + kOld + " outcome=snapshot_processed rows=1 " + kOld + ":3")
                .size(),
            1u);
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR native=retry status=1").size(), 1u);
}

TEST_F(AnchorStore, TheTrackingStepWaitsForTheHeadAndTimesOut) {
  start("{}");
  log::Capture lines(true);
  store->start_save(kRoom, "", callbacks());
  const double started = now();
  while (store->save_pending() && now() < started + 20.0) frame(false);
  // Failures before the persist step reach the log but not the `failed` callback.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR outcome=failed reason=tracking timed out").size(), 1u);
  // The head is reported as not usable in every frame, so the step never completes; the loop's 20
  // s leave room to see the 15 s limit.
  EXPECT_NEAR(now() - started, 15.0, 0.2);
  EXPECT_TRUE(x->server->trackers(tracker_bit(TrackerType::Anchor)).empty());
  // The room could not mark the pending anchor: no persist.
  store->start_save(kRoom, "", callbacks(false));
  ASSERT_TRUE(run_until_idle());
  // Marking comes after tracking and before the persist, so a false answer here leaves the
  // runtime's store empty.
  EXPECT_EQ(calls, (Strings{"mark"}));
  EXPECT_EQ(lines.matching("ORVANE_ANCHOR outcome=failed reason=could not write room config").size(), 1u);
  EXPECT_TRUE(x->sim->persisted_anchors().empty());
}

TEST_F(AnchorStore, APendingAnchorIsAdoptedOnlyWhenItIsTheOneNearTheFrame) {
  struct Case {
    const char* name;
    float offset;  // of the stored anchor from the room frame, along x
    bool stored;
    bool adopt;
    Strings calls;
    const char* line;
  };
  // The limit for adopting lies between 10 and 30 cm. A null line means that no log line is
  // checked for that case.
  const Case cases[] = {
      {"10 cm away: adopted", 0.1f, true, true, {"saved"}, nullptr},
      {"30 cm away: not adopted", 0.3f, true, true, {}, "ORVANE_ANCHOR outcome=failed reason=pending anchor is not uniquely tracked; keeping QR lock"},
      {"not to be adopted", 0.1f, true, false, {}, "ORVANE_ANCHOR outcome=failed reason=pending anchor is not uniquely tracked"},
      {"nothing pending: a new anchor", 0.0f, false, true, {"mark", "saved"}, "ORVANE_ROOM anchor_pending=empty retry=true"},
  };
  for (const Case& c : cases) {
    reset();
    calls.clear();
    // Without the runtime's own search, the stored anchor can come back only through a search that
    // the save makes itself.
    start(R"({"builtin_anchor_search_ms": "never"})");
    if (c.stored) {
      // Multiplied on the right, so the shift runs along the room's own x axis, not the world's.
      ASSERT_EQ(x->sim->add_persisted_anchor(kOld, kRoom * Transform3D::from_origin(Vec3(c.offset, 0, 0))), Error::Ok);
    }
    log::Capture lines(true);
    store->start_save(kRoom, "", callbacks(), true, c.adopt);
    ASSERT_TRUE(run_until_idle()) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    if (c.line) {
      EXPECT_EQ(lines.matching(c.line).size(), 1u) << c.name;
    }
    if (c.calls == Strings{"saved"}) {
      EXPECT_EQ(saved_uuid, kOld);
      // The anchor stands 0.1 m along the room's x, so the way back from it to the frame is -0.1
      // m.
      EXPECT_TRUE(saved_offset.is_equal_approx(Transform3D::from_origin(Vec3(-0.1f, 0, 0)), 1e-4f));
    }
  }
}
