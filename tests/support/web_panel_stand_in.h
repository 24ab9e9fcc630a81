#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/os/platform_services.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"

namespace orv::test {

// The headset's web view plug-in, which this machine cannot have: it records
// what the shell asks and answers when the test says so.
class WebPanelStandIn : public WebPanelPlugin {
 public:
  struct Created {
    std::int64_t id;
    std::string url;
    int width, height;
    void* surface = nullptr;
    int density = 0;
    float corner_x = 0.0f, corner_y = 0.0f;
  };
  std::vector<Created> created;
  std::vector<std::int64_t> destroyed;
  std::vector<std::string> navigations;
  std::vector<int> scrolls;
  struct Dictation {
    std::int64_t id, generation;
    std::string text;
    bool operator==(const Dictation&) const = default;
  };
  std::vector<Dictation> dictations;
  // The focused field's focus number that every view answers, and the views asked for it.
  std::int64_t field_generation = 0;
  std::vector<std::int64_t> generation_asked;
  bool accept_urls = true;
  // What `commit_field_text` answers.
  bool field_takes_text = true;
  int cookie_flushes = 0;
  // Every input, editing, size and surface call in the order made, as text:
  // "hover 3 on 10 20", "prepare_tap 3 snap", "wheel 3 40 50 -2 5", "tap 3 4 5",
  // "editing 3 on", "viewport 3 960 640", "surface 3 1280 800", "corners 3 0.02 0.03",
  // "commit 3 text submit", "type 3 text", "key 3 Enter".
  std::vector<std::string> calls;
  // The last surface handed to `resize_surface`.
  void* resized_to = nullptr;

  bool can_load_url(const std::string& url) override { return accept_urls && url.rfind("https://", 0) == 0; }
  void create(std::int64_t id, void* surface, int width, int height, int density, const std::string& url, float cx,
              float cy) override {
    created.push_back({id, url, width, height, surface, density, cx, cy});
  }
  void destroy(std::int64_t id) override { destroyed.push_back(id); }
  void navigate(std::int64_t, const std::string& action, const std::string& url) override {
    navigations.push_back(action + " " + url);
  }
  void resize_viewport(std::int64_t id, int width, int height) override {
    log("viewport " + std::to_string(id) + " " + std::to_string(width) + " " + std::to_string(height));
  }
  void resize_surface(std::int64_t id, void* surface, int width, int height) override {
    resized_to = surface;
    log("surface " + std::to_string(id) + " " + std::to_string(width) + " " + std::to_string(height));
  }
  void set_corner_radius(std::int64_t id, float x, float y) override {
    char buf[96];
    std::snprintf(buf, sizeof buf, "corners %lld %.4g %.4g", static_cast<long long>(id), double(x), double(y));
    log(buf);
  }
  void set_editing_enabled(std::int64_t id, bool on) override {
    log("editing " + std::to_string(id) + (on ? " on" : " off"));
  }
  bool commit_field_text(std::int64_t id, const std::string& text, bool submit) override {
    log("commit " + std::to_string(id) + " " + text + (submit ? " submit" : ""));
    return field_takes_text;
  }
  void type_text(std::int64_t id, const std::string& text, bool) override { log("type " + std::to_string(id) + " " + text); }
  void press_key(std::int64_t id, const std::string& key) override { log("key " + std::to_string(id) + " " + key); }
  void scroll(std::int64_t, int dy) override { scrolls.push_back(dy); }
  void hover(std::int64_t id, bool on, int x, int y) override {
    log("hover " + std::to_string(id) + (on ? " on " : " off ") + std::to_string(x) + " " + std::to_string(y));
  }
  void prepare_tap(std::int64_t id, bool snap) override {
    log("prepare_tap " + std::to_string(id) + (snap ? " snap" : " raw"));
  }
  void wheel(std::int64_t id, int x, int y, int dx, int dy) override {
    log("wheel " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(dx) +
        " " + std::to_string(dy));
  }
  void tap(std::int64_t id, int x, int y) override {
    log("tap " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y));
  }
  std::int64_t get_field_generation(std::int64_t id) override {
    generation_asked.push_back(id);
    return field_generation;
  }
  void commit_dictation(std::int64_t id, std::int64_t generation, const std::string& text) override {
    dictations.push_back({id, generation, text});
  }
  void flush_cookies() override { ++cookie_flushes; }

  // Answers the last created view.
  void ready_last() { panel_event.emit(created.back().id, "ready"); }
  void fail_last() { panel_event.emit(created.back().id, "failed"); }
  void event_last(const std::string& event) { panel_event.emit(created.back().id, event); }
  // The last view reports its page's progress ("loading", "painted", "failure").
  void page_last(const std::string& state, const std::string& url) { page_state.emit(created.back().id, state, url); }
  // The calls logged since the last take, which clears them.
  std::vector<std::string> take_calls() { return std::exchange(calls, {}); }

 private:
  void log(std::string line) { calls.push_back(std::move(line)); }
};

// A simulated runtime as the tree's primary one, with its session running
// after one frame: the web view paints on a quad layer, which the runtime
// composites only while its session runs. Null when it does not start.
inline SimulatedXR* run_headset_session(SceneTree& tree) {
  XRServer* xr = XRServer::of(tree);
  SimulatedXR* sim = xr->add_interface(std::make_unique<SimulatedXR>());
  if (sim->initialize() != Error::Ok) return nullptr;
  xr->set_primary_interface(sim);
  sim->request_session_state(SessionState::Focused);
  tree.step_frames(1, 1000.0 / 60.0);
  return sim;
}

}  // namespace orv::test
