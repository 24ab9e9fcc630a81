#pragma once

#include <string>

#include <gtest/gtest.h>

#include "engine/core/record.h"
#include "engine/input/input_state.h"
#include "engine/scene/camera.h"
#include "engine/scene/label.h"
#include "engine/scene/viewport.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/native_scenes.h"
#include "shell/panels/view_producer.h"
#include "tests/support/link_fixture.h"

namespace orv::test {

// A native interface scene for windows: a label whose text and colour are
// properties, registered as "ui/clock.scene".
class ClockFace : public shell::NativeSceneRoot {
 public:
  static constexpr const char* PATH = "ui/clock.scene";
  ClockFace() : shell::NativeSceneRoot("ClockFace") {
    text = add_child(std::make_unique<Label>("Time", "12:00"));
  }
  bool set_property(const std::string& name, const Record& value) override {
    if (name != "time" || !value.is_string()) return false;
    text->set_text(value.get<std::string>());
    return true;
  }
  Label* text = nullptr;
};

// The shell connected to a test hub in a locked room, with windows put by
// the hub's "put" ops through the panel handler, as the hub would.
class Windows : public ConnectedShell {
 protected:
  // With `desktop_room` the grey desktop room stands around the wearer.
  explicit Windows(bool desktop_room = false, bool loopback_audio = false)
      : ConnectedShell(desktop_room, loopback_audio) {}
  void SetUp() override {
    ConnectedShell::SetUp();
    shell::NativeScenes::of(f.tree()).register_scene(ClockFace::PATH, [] { return std::make_unique<ClockFace>(); });
  }

  static Record web(const std::string& id, const std::string& url, double w = 0.8, double h = 0.5) {
    return Record{{"id", id},
                  {"kind", "panel"},
                  {"content", {{"type", "web"}, {"url", url}}},
                  {"size", {w, h}},
                  {"pose", {{"p", {0.0, 1.6, -1.0}}}}};
  }
  static Record native(const std::string& id, double w = 0.6, double h = 0.4) {
    return Record{{"id", id},
                  {"kind", "panel"},
                  {"content", {{"type", "native"}, {"scene", ClockFace::PATH}, {"props", {{"time", "09:41"}}}}},
                  {"size", {w, h}},
                  {"pose", {{"p", {0.0, 1.6, -1.0}}}}};
  }
  static Record with(Record thing, const char* key, Record value) {
    thing[key] = std::move(value);
    return thing;
  }

  // The result of one "put" of the thing, null (with a test failure) when it
  // was never answered. A web window's put is answered once its page painted
  // or failed; on the manual clock its deadline never runs out, so the wait
  // is for the browser, however long a loaded machine makes it take.
  Record put(const Record& thing) {
    const Record r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", thing}}}), 0, kAnswerCap);
    if (r.is_array() && r.size() == 1) return r[0];
    ADD_FAILURE() << "the put of " << rec::get_string(thing, "id") << " was never answered";
    return Record();
  }
  static constexpr std::chrono::seconds kAnswerCap{60};

  Record patch(const std::string& id, Record set) {
    const Record r = f.run_ops(Record::array({Record{{"op", "patch"}, {"id", id}, {"set", std::move(set)}}}));
    return r.is_array() && r.size() == 1 ? r[0] : Record();
  }
  shell::ARPanel* window(const std::string& id) const { return dynamic_cast<shell::ARPanel*>(scene->node_for(id)); }
  // The window a successful put made.
  shell::ARPanel* put_window(const Record& thing) {
    const Record r = put(thing);
    if (r.is_null()) return nullptr;
    EXPECT_EQ(r["ok"], true) << rec::dump(r);
    return window(rec::get_string(thing, "id"));
  }
  void frames(int n = 1, double ms = 1000.0 / 60.0) { f.tree().step_frames(n, ms); }

  // A window put on the headset whose web view binds and paints its page.
  shell::ARPanel* put_bound_window(WebPanelStandIn& web_view, const Record& thing) {
    const std::size_t made = web_view.created.size();
    const std::int64_t seq = f.send_ops(Record::array({Record{{"op", "put"}, {"thing", thing}}}));
    if (!f.spin_until([&] { return web_view.created.size() == made + 1; })) return nullptr;
    web_view.ready_last();
    web_view.page_last("painted", web_view.created.back().url);
    if (!f.spin_until([&] { return !f.ack_of(seq).is_null(); })) return nullptr;
    return window(rec::get_string(thing, "id"));
  }

  // The desktop's mouse at the middle of the main view, from a head camera
  // at 1.6 m looking along -z (where the windows above are put).
  void aim_mouse_ahead(const Vec2& offset = Vec2(0.0f)) {
    if (!camera_) {
      camera_ = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
      camera_->set_position(Vec3(0.0f, 1.6f, 0.0f));
      f.tree().singleton<shell::Pointer>()->set_mode(shell::PointerMode::Desktop);
    }
    InputState::of(f.tree())->move_mouse_to(Vec2(Viewport::of(f.tree().root())->size()) * 0.5f + offset);
    frames(2);
  }

 private:
  Camera* camera_ = nullptr;
};

}  // namespace orv::test
