#pragma once

// What the program suites share: a hub that welcomes and replays, its
// events and acks, and user settings that point the program at it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "tests/support/test_hub.h"

namespace orv::test {

// A hub that welcomes the shell and replays an empty scene once its room is
// locked, so that the shell reports moves.
inline void welcome_and_replay(orv::test::TestHub& hub) {
  hub.set_frame_handler([](const std::string& text) -> std::vector<std::string> {
    const auto frame = orv::rec::parse(text);
    if (!frame) return {};
    const std::string t = orv::rec::get_string(*frame, "t");
    if (t == "hello") return {R"({"t":"welcome","v":0,"session":"mouse","caps":[]})"};
    if (t == "event" && (*frame)["e"].value("ev", "") == "room" && (*frame)["e"].value("state", "") == "locked")
      return {R"({"t":"scene","room":"orvane-room-1","things":[]})"};
    return {};
  });
}

// The first event of the hub whose "ev" is `ev`, or null.
inline orv::Record hub_event(const orv::test::TestHub& hub, const std::string& ev) {
  for (const auto& f : hub.received_frames()) {
    auto r = orv::rec::parse(f);
    if (r && orv::rec::get_string(*r, "t") == "event" && (*r)["e"].value("ev", "") == ev) return (*r)["e"];
  }
  return nullptr;
}

// The hub's ack of that seq, or null.
inline orv::Record hub_ack(const orv::test::TestHub& hub, std::int64_t seq) {
  for (const auto& f : hub.received_frames()) {
    auto r = orv::rec::parse(f);
    if (r && orv::rec::get_string(*r, "t") == "ack" && orv::rec::get_int(*r, "seq", -1) == seq) return *r;
  }
  return nullptr;
}

// The user settings under `home` pointing the link at `url`.
inline bool write_hub_url(const std::string& home, const std::string& url) {
  orv::Settings s;
  if (s.set("link", "hub_url", url) != orv::Error::Ok) return false;
  EXPECT_EQ(orv::fs::make_dirs(orv::fs::join(home, "orvane-reality")), orv::Error::Ok);
  return s.save(orv::fs::join(home, "orvane-reality/orvane-reality.cfg")) == orv::Error::Ok;
}

}  // namespace orv::test
