#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "shell/core/link.h"
#include "shell/host/scene.h"
#include "shell/room/room.h"
#include "tests/support/test_hub.h"
#include "tests/support/tree_fixture.h"
#include "tests/support/web_panel_stand_in.h"

namespace orv::test {

// A tree with the shell's singletons whose link points at a test hub, on a
// manual clock. Real I/O is waited for by stepping 0 ms frames, so no
// deadline of the code under test runs out while the loop spins.
class LinkFixture {
 public:
  // With `desktop_room` the grey desktop room is built before the room
  // starts, as the desktop rig does.
  // With `loopback_audio` the tree's sound mixes into memory (AudioServer::render).
  explicit LinkFixture(bool start_singletons = true, bool desktop_room = false, bool loopback_audio = false);
  ~LinkFixture();

  SceneTree& tree() { return temp_.tree(); }
  TestHub& hub() { return hub_; }
  shell::Link& link() { return *link_; }
  const std::string& user_dir() const { return temp_.user_dir(); }

  // Writes the user settings' `link` section (before `install`).
  void write_link_settings(const std::string& hub_url, const std::string& room = "");
  void install(bool desktop_room = false);

  // Zero-length frames until `done` holds (real-time cap); false on timeout.
  bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds cap = std::chrono::seconds(10));
  // Answers every hello with a welcome of this session and these caps.
  void welcome_on_hello(const std::string& session = "s1", Record caps = Record::array());
  bool wait_connected();
  // Frames of the hub whose "t" is `t` (parsed).
  std::vector<Record> frames_of(const std::string& t) const;
  std::vector<Record> events_of(const std::string& ev) const;
  // Sends one "ops" frame and waits for its ack; the results, or null when no
  // ack came within `cap` of real time. Steps `frame_ms` per frame while
  // waiting.
  Record run_ops(Record ops, double frame_ms = 0, std::chrono::milliseconds cap = std::chrono::seconds(10));
  // Sends the ops and returns at once (the ack comes later).
  std::int64_t send_ops(Record ops);
  // The ack of a seq, or null.
  Record ack_of(std::int64_t seq) const;

 private:
  TempTree temp_;
  TestHub hub_;
  shell::Link* link_ = nullptr;
  std::int64_t next_seq_ = 1;
};

// A scripted stand-in for the scene: it records every op with its deadline
// and answers as the test says, optionally waiting on a gate first.
class ScriptedWork : public shell::LinkWork {
 public:
  struct Applied {
    Record op;
    std::int64_t deadline;
    std::int64_t started;
  };
  // Stands in for the showcase stages of the tree too: their ops are
  // recorded and answered as "<name>:<op>", refused in each stage's own
  // words, and the backyard is not offered.
  explicit ScriptedWork(SceneTree& tree);

  // Takes every op as sent, read or not.
  Task<Record> apply_op(shell::OpRead op, std::int64_t deadline) override;
  Task<bool> load_scene(Record things, Record apps) override;

  // Ops whose "id" is in here wait until `gate` fires.
  std::vector<std::string> gated_ids;
  Signal<> gate;
  // Runs when an op starts (e.g. to raise an event mid-batch).
  std::function<void(const Record&)> on_op;
  std::vector<Applied> applied;
  // What the link read of each op it handed on, in order.
  std::vector<shell::OpRead> reads;
  std::vector<std::string> showcases;
  int scenes_loaded = 0;
  bool gate_scene = false;

 private:
  SceneTree& tree_;
};

// A suite whose shell is connected to the test hub, welcomed, with its
// `Scene` and `Room` at hand. Suites that want more override SetUp and call
// this one first.
class ConnectedShell : public ::testing::Test {
 protected:
  // The shell as on the headset, with a web view that binds a page only when
  // the test tells it to; null (with a failure) when the XR runtime fails.
  WebPanelStandIn* use_headset_web_view();

  explicit ConnectedShell(bool desktop_room = false, bool loopback_audio = false)
      : f(true, desktop_room, loopback_audio) {}
  void SetUp() override {
    f.welcome_on_hello();
    ASSERT_TRUE(f.wait_connected());
    scene = f.tree().singleton<shell::Scene>();
    room = f.tree().singleton<shell::Room>();
    ASSERT_TRUE(scene && room);
  }
  LinkFixture f;
  shell::Scene* scene = nullptr;
  shell::Room* room = nullptr;
};

// Model markers still shown under the room's content.
inline int loading_markers(shell::Room* room) {
  int n = 0;
  room->content()->walk_descendants([&](Node* node) {
    if (node->has_meta("model_loading")) ++n;
    return true;
  });
  return n;
}

}  // namespace orv::test
