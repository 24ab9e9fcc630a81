// How a window answers the pointer's rays: its zones, the menu cover, the
// contact surface and the bottom grab edge.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/panels/token.h"
#include "shell/panels/window_pointing.h"
#include "tests/shell/panels/window_fixture.h"

using namespace orv;
using orv::shell::AimRay;
using orv::shell::ARPanel;
using orv::shell::Frame;
using orv::test::Windows;

namespace {

// A ray from 1 m in front of a window point (window coordinates, the strip's
// plane for points on it), or from behind.
AimRay ray_at(const ARPanel* w, Vec2 point, float depth = 0.0f, bool behind = false) {
  // Origin and target share x and y and lie 1 m apart in window coordinates, so the ray is
  // perpendicular to the window whatever its pose. For the point (0.1, 0) at depth 0 it starts at
  // local z = 1, or at z = -1 from behind.
  const Transform3D g = w->global_transform();
  const Vec3 target = g * Vec3(point, depth);
  const Vec3 from = g * Vec3(point, depth + (behind ? -1.0f : 1.0f));
  return AimRay::of(from, normalized(target - from));
}

// The middle of a strip cell in window coordinates.
Vec2 cell_middle(const Frame* frame, const std::string& action) {
  // The action has to name a cell the strip holds, as the pointer is used unchecked. The cell's
  // rect is relative to the strip's centre, which is why the centre is added first.
  const Frame::Cell* c = frame->cell(action);
  const Vec3 centre = frame->strip_center();
  return Vec2(centre.x, centre.y) + c->rect.position + c->rect.size * 0.5f;
}

// A point of the strip that lies on none of its actions.
Vec2 strip_gap(const Frame* frame) {
  const Vec3 centre = frame->strip_center();
  const Vec2 half = frame->strip_size() * 0.5f;
  // Scans the strip's horizontal middle line from left to right in 1 mm steps, starting 1 mm
  // inside the edge, and takes the first point without an action.
  for (float x = -half.x + 0.001f; x < half.x; x += 0.001f) {
    const Vec2 p(centre.x + x, centre.y);
    if (frame->strip_action(p).empty()) return p;
  }
  // Only records the failure and carries on, so a point must still be returned.
  ADD_FAILURE() << "the strip has no gap between its actions";
  return Vec2(centre.x, centre.y);
}

// A hand's ray rests on the page until the chrome's controls and strip show.
void show_controls(ARPanel* w) {
  // The hover starts the reveal, and the 60 frames of 1/60 s give it one second to finish before
  // the strip is asked whether it takes hits.
  w->set_frame_hover(ray_at(w, Vec2(0.0f)), false, shell::Hand::Right);
  w->tree()->step_frames(60, 1000.0 / 60.0);
  ASSERT_TRUE(w->frame()->strip_takes_hits());
}

}  // namespace

// The zone depends on the collider and the point together: the same point is "page" through the
// inner area and "miss" through the outer one, so the table repeats points with different
// colliders.
TEST_F(Windows, ARayMeetsTheZoneItsColliderAndPointGive) {
  ARPanel* w = put_window(web("zones", "https://docs.example/"));
  ASSERT_NE(w, nullptr);
  show_controls(w);
  const Frame* frame = w->frame();
  const Node* inner = w->hit_area();
  const Node* outer = w->outer_area();
  const Node* strip = frame->strip_area();
  const Vec2 half = w->size_m() * 0.5f;
  const Vec2 close = Frame::close_center(w->size_m());
  const Vec2 back = cell_middle(frame, "back");
  const Vec2 between = strip_gap(frame);
  struct Case {
    const char* name;
    const Node* collider;
    Vec2 point;
    // Window-local z of the plane aimed at: 0 for the page, the strip centre's z for points on the
    // strip.
    float depth;
    std::string zone;
  };
  const float sz = frame->strip_center().z;
  // The two cases beside the right edge bracket the outer reach: 13 cm out still moves the window,
  // 16 cm out misses.
  const std::vector<Case> cases = {
      {"the page", inner, Vec2(0.0f), 0.0f, "page"},
      {"the page through the outer band only", outer, Vec2(0.0f), 0.0f, "miss"},
      {"the bottom band", inner, Vec2(0.0f, -half.y + 0.01f), 0.0f, "move"},
      {"13 cm beside the right edge", outer, Vec2(half.x + 0.13f, 0.0f), 0.0f, "move"},
      {"diagonally beyond a corner", outer, half + Vec2(0.1f), 0.0f, "resize"},
      {"16 cm beside the right edge", outer, Vec2(half.x + 0.16f, 0.0f), 0.0f, "miss"},
      {"the close disc", inner, close, 0.0f, "close"},
      {"the close disc by the outer band", outer, close, 0.0f, "miss"},
      {"the strip's back action", strip, back, sz, "strip:back"},
      {"the strip between its actions", strip, between, sz, "strip"},
      {"another collider", nullptr, Vec2(0.0f), 0.0f, "miss"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(w->pointing().ray_zone(ray_at(w, c.point, c.depth), c.collider), c.zone) << c.name;
  EXPECT_EQ(w->pointing().ray_zone(AimRay(), inner), "miss") << "no ray";
  // Snapped by the gaze, the page needs no inner collider.
  EXPECT_EQ(w->pointing().ray_zone(ray_at(w, Vec2(0.0f)), outer, true), "page");

  // The start page's address field.
  ARPanel* start = put_window(with(web("start", ARPanel::BLANK_URL), "pose", {{"p", {2.0, 1.6, -1.0}}}));
  // Posed away from the first window, as both stay open in this test.
  ASSERT_NE(start, nullptr);
  frames(2);
  auto* view = dynamic_cast<shell::ViewProducer*>(start->producer());
  ASSERT_NE(view, nullptr);
  bool found = false;
  // The field's height is not assumed: rays step down the window's vertical middle line, 5 mm at a
  // time, until one lands in the field. Without the check on found, a page with no field would
  // pass unnoticed.
  for (float y = 0.2f; y > -0.2f && !found; y -= 0.005f) {
    const AimRay r = ray_at(start, Vec2(0.0f, y));
    const auto uv = start->hit(r.origin, r.direction);
    if (!uv || !view->start_field_has_point(shell::WindowPointing::page_pixel(*uv, view->px()))) continue;
    found = true;
    EXPECT_EQ(start->pointing().ray_zone(r, start->hit_area()), "start:address");
  }
  EXPECT_TRUE(found) << "the start page shows an address field";

  // Minimized, only the token answers.
  EXPECT_EQ(patch("zones", {{"minimized", true}})["ok"], true);
  frames(2);
  EXPECT_EQ(w->pointing().ray_zone(ray_at(w, Vec2(0.0f)), inner), "miss");
  ASSERT_NE(w->token(), nullptr);
  EXPECT_EQ(w->pointing().ray_zone(ray_at(w, Vec2(0.0f)), w->token()->hit_area()), "restore");
}

TEST_F(Windows, TheBottomGrabEdgeIsTheBottomBandAndTheGripBelowIt) {
  ARPanel* w = put_window(web("edge", "https://docs.example/"));
  ASSERT_NE(w, nullptr);
  const float bottom = -w->size_m().y * 0.5f;
  struct Case {
    float y;
    bool edge;
  };
  // Offsets are taken from the bottom edge: 2 cm above it and 10 cm below it count, 20 cm below
  // does not. The last case is 2 cm under the top edge, so the top band must not answer as the
  // bottom one.
  const std::vector<Case> cases = {{bottom + 0.02f, true}, {bottom - 0.1f, true}, {bottom - 0.2f, false},
                                   {0.0f, false},          {-bottom - 0.02f, false}};
  for (const Case& c : cases) {
    const AimRay r = ray_at(w, Vec2(0.0f, c.y));
    EXPECT_EQ(w->is_bottom_grab_ray(r.origin, r.direction), c.edge) << c.y;
  }
}

TEST_F(Windows, AWindowCoversAMenuButtonOnlyWhereItReallyHidesIt) {
  ARPanel* w = put_window(web("cover", "https://docs.example/"));
  ASSERT_NE(w, nullptr);
  frames(2);
  const Transform3D g = w->global_transform();
  const Vec3 eye = g * Vec3(0.0f, 0.0f, 1.0f);
  // The eye is 1 m in front and the target 1 m behind, so offsets double on the way: the line
  // crossing the page at (0.1, 0.05) ends at (0.2, 0.1).
  auto behind_point = [&](Vec2 p) { return g * Vec3(p * 2.0f, -1.0f); };  // 1 m behind, on the line from the eye
  struct Case {
    const char* name;
    const Node* collider;
    Vec3 from;
    Vec3 to;
    bool covers;
  };
  // 1 mm inside the content rectangle on both axes, yet outside its rounded corner, so a plain
  // rectangle test would wrongly report cover here.
  const Vec2 corner = w->content_size() * 0.5f - Vec2(0.001f);
  const std::vector<Case> cases = {
      {"through the page", w->hit_area(), eye, behind_point(Vec2(0.1f, 0.05f)), true},
      {"through the outer band", w->outer_area(), eye, behind_point(Vec2(0.1f, 0.05f)), false},
      {"through the rounded-off corner", w->hit_area(), eye, behind_point(corner), false},
      {"from behind", w->hit_area(), g * Vec3(0.0f, 0.0f, -1.0f), g * Vec3(0.0f, 0.0f, 1.0f), false},
      {"a button in front of the window", w->hit_area(), eye, g * Vec3(0.0f, 0.0f, 0.5f), false},
  };
  for (const Case& c : cases) EXPECT_EQ(w->covers_menu_ray(c.collider, c.from, c.to), c.covers) << c.name;

  // The close disc covers only while the chrome's controls show.
  const Vec2 close = Frame::close_center(w->size_m());
  const Vec3 past_close = behind_point(close);
  // Nothing has hovered this window, so its controls are still invisible and the cover found next
  // can only come from the page.
  ASSERT_FLOAT_EQ(w->frame()->controls_alpha(), 0.0f);
  EXPECT_TRUE(w->covers_menu_ray(w->hit_area(), eye, past_close)) << "the page lies under the disc";
  EXPECT_EQ(patch("cover", {{"hidden", true}})["ok"], true);
  EXPECT_FALSE(w->covers_menu_ray(w->hit_area(), eye, behind_point(Vec2(0.0f)))) << "a hidden window covers nothing";
}

TEST_F(Windows, TheContactSurfaceIsThePlaneTheRayMeetsFacingItsOrigin) {
  ARPanel* w = put_window(web("contact", "https://docs.example/"));
  ASSERT_NE(w, nullptr);
  show_controls(w);
  const Transform3D g = w->global_transform();
  const Vec3 front = normalized(g.basis[2]);
  // Builds the hit a pointer would report. The ray starts 1 m from its aim point and has unit
  // length, so origin plus direction is that point. The normal is the window's front even for a
  // ray from behind, leaving any turning to pointer_surface.
  auto sample = [&](const Node* collider, const AimRay& r) {
    shell::PointerHit h;
    h.collider = const_cast<Node*>(collider);
    h.position = r.origin + r.direction;
    h.normal = front;
    h.present = true;
    return h;
  };
  const AimRay ahead = ray_at(w, Vec2(0.1f, 0.0f));
  const shell::SurfacePoint on_page = w->pointer_surface(sample(w->hit_area(), ahead), ahead);
  ASSERT_TRUE(on_page);
  EXPECT_TRUE(is_equal_approx(on_page.position, g * Vec3(0.1f, 0.0f, 0.0f), 1e-4f));
  EXPECT_TRUE(is_equal_approx(*on_page.normal, front, 1e-4f));

  const AimRay from_behind = ray_at(w, Vec2(0.1f, 0.0f), 0.0f, true);
  const shell::SurfacePoint back = w->pointer_surface(sample(w->hit_area(), from_behind), from_behind);
  ASSERT_TRUE(back);
  EXPECT_TRUE(is_equal_approx(*back.normal, -front, 1e-4f)) << "turned to face the ray";

  const Frame* frame = w->frame();
  const Vec2 between = strip_gap(frame);
  const AimRay gap = ray_at(w, between, frame->strip_center().z);
  // The gap still counts as zone "strip" in ray_zone, but it offers no surface to touch.
  EXPECT_FALSE(w->pointer_surface(sample(frame->strip_area(), gap), gap)) << "between the strip's actions";
  const AimRay beyond = ray_at(w, Vec2(0.7f, 0.0f));
  EXPECT_FALSE(w->pointer_surface(sample(nullptr, beyond), beyond)) << "a miss";
  const AimRay on_back = ray_at(w, cell_middle(frame, "back"), frame->strip_center().z);
  const shell::SurfacePoint cell = w->pointer_surface(sample(frame->strip_area(), on_back), on_back);
  ASSERT_TRUE(cell);
  // Back in window coordinates, z alone tells the strip's plane from the page's at z = 0.
  EXPECT_NEAR((g.affine_inverse() * cell.position).z, frame->strip_center().z, 1e-4f) << "on the strip's plane";
}
