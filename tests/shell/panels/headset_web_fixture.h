#pragma once

#include <string>
#include <vector>

#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/panels/web_producer.h"
#include "tests/shell/panels/window_fixture.h"
#include "tests/support/web_panel_stand_in.h"

namespace orv::test {

using Calls = std::vector<std::string>;

// Windows on the simulated headset, whose pages are web views of the
// plug-in's recording stand-in.
class HeadsetWeb : public Windows {
 protected:
  void SetUp() override {
    Windows::SetUp();
    web_view = use_headset_web_view();
    ASSERT_NE(web_view, nullptr);
    sim = dynamic_cast<SimulatedXR*>(XRServer::of(f.tree())->primary_interface());
    ASSERT_NE(sim, nullptr);
  }

  // A window whose view is ready and has painted its page.
  shell::ARPanel* painted(const std::string& id, const std::string& url = "https://news.example/") {
    shell::ARPanel* w = put_bound_window(*web_view, web(id, url));
    EXPECT_NE(w, nullptr);
    return w;
  }
  shell::ARPanel* painted_thing(const Record& thing) {
    shell::ARPanel* w = put_bound_window(*web_view, thing);
    EXPECT_NE(w, nullptr);
    return w;
  }
  static Record at(Record thing, float x, float y, float z) {
    thing["pose"] = Record{{"p", {double(x), double(y), double(z)}}};
    return thing;
  }
  // A window in the room, also while its put waits for the page.
  shell::ARPanel* find(const std::string& id) const {
    shell::ARPanel* found = nullptr;
    room->content()->walk_descendants([&](Node* n) {
      if (auto* w = dynamic_cast<shell::ARPanel*>(n); w && w->id() == id) found = w;
      return true;
    });
    return found;
  }
  static shell::WebProducer* page(shell::ARPanel* w) { return w ? dynamic_cast<shell::WebProducer*>(w->producer()) : nullptr; }
  std::string id_text() const { return std::to_string(web_view->created.back().id); }
  // Steps the manual clock by `ms` in one frame.
  void wait_ms(double ms) { frames(1, ms); }

  WebPanelStandIn* web_view = nullptr;
  SimulatedXR* sim = nullptr;
};

}  // namespace orv::test
