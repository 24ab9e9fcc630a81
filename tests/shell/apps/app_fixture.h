#pragma once

// Hub apps against the real test hub: packs are zip archives the test
// writes into the hub's static folder, downloaded over loopback HTTP into a
// temporary user folder, mounted and run in their script realms.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "shell/apps/apps.h"
#include "shell/apps/ar_toolkit.h"
#include "tests/support/link_fixture.h"
#include "tests/support/zip_writer.h"

namespace orv::test {

class AppHost : public ConnectedShell {
 protected:
  // With `desktop_room` the apps run in the grey desktop room, whose
  // surfaces the room knows before any plane or mesh.
  explicit AppHost(bool desktop_room = false) : ConnectedShell(desktop_room) {}
  void SetUp() override {
    ConnectedShell::SetUp();
    f.hub().set_static_root(packs);
    // The hub replays an empty room, so batches are acknowledged as ready.
    f.hub().send_to_all(rec::dump(Record{{"t", "scene"}, {"room", room->room_id()}, {"things", Record::array()}}));
    ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
    apps = f.tree().singleton<shell::Apps>();
    ASSERT_NE(apps, nullptr);
    // Each read of the realm's clock is a millisecond: a runaway script
    // meets its limit after a fixed amount of work.
    apps->set_script_clock([this] { return ++script_ms; });
    apps->script_limits().call_ms = 50;
    apps->script_limits().memory_bytes = 8u << 20;
  }
  ~AppHost() override { (void)fs::remove_all(packs); }

  // packs/<file>: `files` (paths relative to the pack root) under
  // apps/<id>/<version>/, plus any `extra` entries named as they are.
  void write_pack(const std::string& file, const std::string& id, const std::string& version,
                  const std::map<std::string, std::string>& files,
                  const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [path, text] : files) entries.emplace_back("apps/" + id + "/" + version + "/" + path, text);
    for (const auto& e : extra) entries.push_back(e);
    ASSERT_TRUE(write_zip(fs::join(packs, file), entries));
  }
  static Record descriptor(const std::string& id, const std::string& version, const std::string& file = "",
                           const std::string& entry = "main.js") {
    return Record{{"id", id},
                  {"version", version},
                  {"entry", "apps/" + id + "/" + version + "/" + entry},
                  {"lang", "js"},
                  {"pack", "/packs/" + (file.empty() ? id + "-" + version + ".pck" : file)}};
  }
  static Record pose_at(double x, double y, double z) { return Record{{"p", {x, y, z}}, {"q", {0, 0, 0, 1}}}; }

  // Runs a load to its answer (stepping 0 ms frames for real I/O).
  Record load(Record app, Record pose = pose_at(0, 1, -1), bool replay = false, std::string place = "") {
    std::optional<Record> answer;
    f.tree().root()->spawn(task_from([&, app, pose, replay, place]() -> Task<> {
      answer = co_await apps->load_app(app, pose, f.tree().now_ms() + shell::Apps::LOAD_TIMEOUT_MS, replay, place);
    }));
    EXPECT_TRUE(f.spin_until([&] { return answer.has_value(); })) << "the load never answered";
    return answer.value_or(Record());
  }
  // The "app_state" events the hub has heard for `id`, as "state" or
  // "failed: msg".
  // Waits (capped) until at least `expected` have come; with none expected
  // it gives the hub a moment to show that nothing came.
  std::vector<std::string> states(const std::string& id, std::size_t expected = 1) {
    auto count = [&] {
      std::size_t n = 0;
      for (const auto& e : f.events_of("app_state")) n += e["app"] == id;
      return n;
    };
    f.spin_until([&] { return expected > 0 && count() >= expected; },
                 expected > 0 ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(50));
    std::vector<std::string> out;
    for (const auto& e : f.events_of("app_state"))
      if (e["app"] == id)
        out.push_back(e["state"] == "failed" ? "failed: " + rec::get_string(e, "msg") : rec::get_string(e, "state"));
    return out;
  }
  std::string cache_file(const std::string& id, const std::string& version) {
    return f.tree().paths().user("apps/" + id + "/" + version + "/app.pck");
  }
  // The hub's "app" events once at least `n` have come (capped wait).
  std::vector<Record> app_events(std::size_t n) {
    f.spin_until([&] { return f.events_of("app").size() >= n; },
                 n > 0 ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(50));
    return f.events_of("app");
  }
  int pack_requests() {
    int n = 0;
    for (const auto& r : f.hub().recorded_requests())
      if (r.path.rfind("/packs/", 0) == 0) ++n;
    return n;
  }

  std::string packs = fs::make_temp_dir("orvane-packs");
  shell::Apps* apps = nullptr;
  std::int64_t script_ms = 0;
};

}  // namespace orv::test
