#pragma once

// What the program suites' hubs do and read: a welcome and an empty scene,
// the acks and events the program sends back, and the user settings that
// point the program at the hub.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/support/test_hub.h"

namespace orv::test {

// A hub that welcomes the shell (with the session token `session`) and
// replays an empty scene once its room is locked, so that the shell takes
// ops and reports moves.
inline void welcome_and_replay(TestHub& hub, const std::string& session = "mouse", Record caps = Record::array()) {
  const std::string welcome = rec::dump(Record{{"t", "welcome"}, {"v", 0}, {"session", session}, {"caps", std::move(caps)}});
  hub.set_frame_handler([welcome](const std::string& text) -> std::vector<std::string> {
    const auto frame = rec::parse(text);
    if (!frame) return {};
    const std::string t = rec::get_string(*frame, "t");
    if (t == "hello") return {welcome};
    if (t == "event" && (*frame)["e"].value("ev", "") == "room" && (*frame)["e"].value("state", "") == "locked")
      return {R"({"t":"scene","room":"orvane-room-1","things":[]})"};
    return {};
  });
}

// The first event of the hub whose "ev" is `ev`, or null.
inline Record hub_event(const TestHub& hub, const std::string& ev) {
  for (const auto& f : hub.received_frames()) {
    auto r = rec::parse(f);
    if (r && rec::get_string(*r, "t") == "event" && (*r)["e"].value("ev", "") == ev) return (*r)["e"];
  }
  return nullptr;
}

// The hub's shell app events of `app` named `name`, in the order heard.
inline std::vector<Record> app_events(const TestHub& hub, const std::string& app, const std::string& name) {
  std::vector<Record> out;
  for (const auto& f : hub.received_frames()) {
    auto r = rec::parse(f);
    if (!r || rec::get_string(*r, "t") != "event") continue;
    const Record& e = (*r)["e"];
    if (e.value("ev", "") == "app" && e.value("app", "") == app && e.value("name", "") == name) out.push_back(e);
  }
  return out;
}

// The program's ack of the ops frame `seq`, or null before it came.
inline Record hub_ack(const TestHub& hub, std::int64_t seq) {
  for (const auto& f : hub.received_frames()) {
    auto r = rec::parse(f);
    if (r && rec::get_string(*r, "t") == "ack" && rec::get_int(*r, "seq", -1) == seq) return *r;
  }
  return nullptr;
}

// User settings under `home` that point the program at the hub.
inline bool write_hub_url(const std::string& home, const std::string& url) {
  Settings s;
  if (s.set("link", "hub_url", url) != Error::Ok) return false;
  EXPECT_EQ(fs::make_dirs(fs::join(home, "orvane-reality")), Error::Ok);
  return s.save(fs::join(home, "orvane-reality/orvane-reality.cfg")) == Error::Ok;
}

}  // namespace orv::test
