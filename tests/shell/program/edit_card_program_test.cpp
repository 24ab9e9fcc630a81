// The object edit card in the desktop program: holding the mouse still on a
// thing opens the card beside it, and a click on its controls is heard by
// the hub as the card's events.
#include <gtest/gtest.h>

#include <csignal>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/math/basis.h"
#include "tests/shell/program/program_runs.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The desktop camera: 1.6 m up, 0.8 m in front of the room's middle,
// looking level along -z with a vertical field of 75 degrees.
const orv::Vec3 kEye(0.0f, 1.6f, 0.8f);

orv::Vec2 window_pixel_of(const orv::Vec3& world) {
  const orv::Vec3 v = world - kEye;
  const float focal = float(kHeight) * 0.5f / std::tan(37.5f * orv::kPiF / 180.0f);
  return orv::Vec2(kWidth * 0.5f + focal * v.x / -v.z, kHeight * 0.5f - focal * v.y / -v.z);
}

// Where a box of `size` at `centre`, left of the view's middle, gets its
// card: on its right, past half the box, half the card and a gap of 3.2 cm,
// then 5.5 cm toward the eye, turned to face the eye.
struct CardPlace {
  orv::Vec3 centre;
  orv::Basis basis;

  CardPlace(const orv::Vec3& box, float size) {
    constexpr float card_width = 660 * 0.00058f;
    centre = box + orv::Vec3(size * 0.5f + card_width * 0.5f + 0.032f, 0.0f, 0.0f) + orv::normalized(kEye - box) * 0.055f;
    basis = orv::Basis::looking_at(orv::normalized(centre - kEye), orv::Vec3(0, 1, 0));
  }
  // The window pixel of a pixel of the card's 660 x 258 canvas.
  orv::Vec2 pixel(float px, float py) const {
    const orv::Vec3 local((px / 660.0f - 0.5f) * 660 * 0.00058f, -(py / 258.0f - 0.5f) * 258 * 0.00058f, 0.0f);
    return window_pixel_of(centre + basis * local);
  }
};

// The hub's "shell:object-editor" events named `name`.
std::vector<orv::Record> card_events(const orv::test::TestHub& hub, const std::string& name) {
  return orv::test::app_events(hub, "shell:object-editor", name);
}

bool poll(const std::function<bool()>& done) {
  return orv::test::poll_until(done, [] { std::this_thread::yield(); }, std::chrono::seconds(30));
}

}  // namespace

TEST(Program, HoldingTheMouseOnAThingOpensItsEditCardWhosePhysicsAndDeleteTheHubHears) {
  orv::test::DesktopOnHub desktop;
  ASSERT_EQ(desktop.start(), "");
  // References rather than a structured binding: clang 14 lets no lambda
  // capture a binding.
  auto& x = desktop.x;
  auto& hub = desktop.hub;
  auto& p = desktop.p;
  const orv::Vec3 box(-0.15f, 1.6f, -0.4f);
  hub.send_to_all(R"({"t":"ops","seq":1,"ops":[{"op":"put","thing":{"id":"crate","kind":"node","physics":"static",)"
                  R"("shape":{"type":"box","size":[0.3,0.3,0.3]},"material":{"color":"ff0000"},)"
                  R"("pose":{"p":[-0.15,1.6,-0.4]}}}]})");
  const orv::Record put = orv::test::wait_for_ack(hub, 1)["results"][0];
  ASSERT_EQ(put["ok"], true) << put;
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));
  ASSERT_EQ(width, kWidth);
  ASSERT_EQ(height, kHeight);

  const orv::Vec2 on_box = window_pixel_of(box + orv::Vec3(0.0f, 0.0f, 0.15f));
  const int bx = int(std::lround(on_box.x)), by = int(std::lround(on_box.y));
  ASSERT_TRUE(x.send_motion(window, bx, by));
  const orv::Image with_box = orv::test::after_intro(x);
  ASSERT_FALSE(with_box.is_empty()) << "the intro never ended";
  ASSERT_NEAR(orv::test::red_column(with_box), on_box.x, 20.0f) << "the box is not where it was put";

  // A press held still on the box opens the card beside it. The card is
  // looked for right of its left edge, where neither the hold's ring nor the
  // outline of the table below the held box reaches.
  const CardPlace card(box, 0.3f);
  ASSERT_TRUE(x.send_button(window, true, 1, bx, by));
  orv::Image shot;
  const bool opened = poll([&] {
    shot = x.screenshot();
    return orv::test::changed_pixels_in(shot, with_box, card.pixel(150.0f, 20.0f), card.pixel(640.0f, 240.0f)) > 600;
  });
  (void)orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR);
  if (!shot.is_empty()) (void)shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "edit-card-open.png"));
  ASSERT_TRUE(opened) << "no card opened";
  ASSERT_TRUE(x.send_button(window, false, 1, bx, by));

  // One click each, however slow the frames: a click that came and went
  // between two of them still presses.
  auto click_and_hear = [&](float px, float py, const std::string& name) {
    const orv::Vec2 at = card.pixel(px, py);
    const int cx = int(std::lround(at.x)), cy = int(std::lround(at.y));
    if (!x.send_motion(window, cx, cy) || !x.send_button(window, true, 1, cx, cy) ||
        !x.send_button(window, false, 1, cx, cy))
      return false;
    return poll([&] { return !card_events(hub, name).empty(); });
  };
  // The middles of the physics switch and of Delete on the card's canvas.
  ASSERT_TRUE(click_and_hear(26 + 110, 153 + 40, "physics")) << "the hub never heard the physics switch";
  ASSERT_TRUE(click_and_hear(451 + 91.5f, 153 + 40, "delete")) << "the hub never heard Delete";
  shot = x.screenshot();
  if (!shot.is_empty()) (void)shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "edit-card-delete.png"));

  const auto physics = card_events(hub, "physics");
  ASSERT_EQ(physics.size(), 1u);
  EXPECT_EQ(physics[0]["data"]["id"], "crate");
  EXPECT_EQ(physics[0]["data"]["value"], "dynamic") << "a static thing is asked to fall";
  const auto deleted = card_events(hub, "delete");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0]["data"]["id"], "crate");
  EXPECT_TRUE(deleted[0]["data"].contains("value"));
  EXPECT_TRUE(deleted[0]["data"]["value"].is_null());
  EXPECT_TRUE(orv::test::hub_event(hub, "pinch").is_null()) << "the hold and the clicks are no pinch on the room";
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
}
