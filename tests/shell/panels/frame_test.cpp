// The chrome of put windows: hit zones, the light along the band, the
// control strip and its address label, and the underlay ring.
#include <gtest/gtest.h>

#include "engine/render/font.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/panels/token.h"
#include "tests/shell/panels/window_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::Windows;

namespace {

constexpr double kFrameMs = 10.0;  // 100 frames a second: fades land on whole frames

// Half the z of the cross product, so the sign gives the winding: positive is counter-clockwise
// seen from +z. It is the true area only for a mesh lying flat in the xy plane.
float triangle_area(const SurfaceArrays& a, std::size_t t) {
  const Vec3 p = a.positions[a.indices[3 * t]], q = a.positions[a.indices[3 * t + 1]],
             r = a.positions[a.indices[3 * t + 2]];
  return glm::cross(q - p, r - p).z * 0.5f;
}

}  // namespace

// Points are metres from the window's centre, so this window's edges lie at x = ±0.3 and y = ±0.2.
// The cases sit in pairs just either side of a limit, so a small change to a reach or radius flips
// one of them.
TEST_F(Windows, ZonesOfASixtyByFortyWindow) {
  ARPanel* w = put_window(web("zones", "https://docs.example/", 0.6, 0.4));
  ASSERT_NE(w, nullptr);
  const Vec2 size = w->size_m();
  const Vec2 cc = Frame::close_center(size);
  // The unit diagonal from the close disc back into the page; multiplied by a length it gives a
  // point that far from the disc's centre. With the disc's 0.016 m radius, 0.07 is 0.054 m off the
  // rim and 0.072 is 0.056 m off, on either side of the 0.055 m gaze reach.
  const Vec2 toward_page = glm::normalize(Vec2(-1.0f, -1.0f));
  struct Case {
    const char* name;
    Vec2 point;
    // Snapped widens the reach outside the window: 0.15 m above the top edge hits nothing
    // unsnapped, yet gives the top side when snapped.
    bool snapped;
    // Metres from the eye to the window for a gaze; 0 stands for a hand, which gets no extra reach
    // around the disc.
    float gaze_depth;
    bool video;
    // The signs of the side that is hit, x then y: {-1, 1} is the top left corner. {0, 0} means
    // both the page and a miss.
    Vec2i zone;
  };
  const Case cases[] = {
      {"0.15 m above the window", {0.0f, 0.35f}, false, 0, false, {0, 0}},
      {"the same, snapped", {0.0f, 0.35f}, true, 0, false, {0, 1}},
      {"0.15 m past a corner, snapped", {0.45f, -0.35f}, true, 0, false, {1, -1}},
      {"0.1 m outside the left edge", {-0.4f, 0.0f}, false, 0, false, {-1, 0}},
      {"the bottom band", {0.0f, -0.19f}, false, 0, false, {0, -1}},
      {"a band corner", {-0.29f, 0.19f}, false, 0, false, {-1, 1}},
      {"the page", {0.0f, 0.0f}, false, 0, false, {0, 0}},
      {"the close disc's centre", cc, false, 0, false, Frame::CLOSE},
      {"its rim toward the corner, snapped", cc + Vec2(0.0113f), true, 0, false, Frame::CLOSE},
      {"its rim on a video window", cc + Vec2(0.0113f), false, 0, true, Frame::CLOSE},
      {"just off the disc", cc + toward_page * 0.017f, false, 0, false, {0, 0}},
      {"inside the square corner, off the rounded arc", {0.259f, -0.159f}, false, 0, false, {1, -1}},
      // Gaze from 2 m reaches 0.055 m farther; hands and video windows never.
      {"gaze 0.054 m off the disc", cc + toward_page * 0.07f, false, 2.0f, false, Frame::CLOSE},
      {"gaze 0.056 m off the disc", cc + toward_page * 0.072f, false, 2.0f, false, {0, 0}},
      {"a hand there", cc + toward_page * 0.03f, false, 0, false, {0, 0}},
      {"gaze on a video window", cc + toward_page * 0.03f, false, 2.0f, true, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Frame::zone(c.point, size, c.snapped, c.gaze_depth, c.video), c.zone) << c.name;
}

TEST_F(Windows, TheStripHasTheWebOrTheNativeActions) {
  struct Case {
    Record thing;
    Vec2 strip;
    std::vector<std::string> actions;
    // 0 marks a window without an address cell, and so without a visible pill. From the narrow to
    // the wide web strip this cell grows by 0.11 m, exactly what the strip gains, so the other
    // cells keep their widths.
    float address_width;
  };
  const Case cases[] = {
      {web("narrow", "https://docs.example/", 0.3, 0.3), {0.3f, 0.036f},
       {"back", "forward", "reload", "address", "minimize", "close"}, 0.084f},
      {web("wide", "https://docs.example/", 1.0, 0.6), {0.41f, 0.036f},
       {"back", "forward", "reload", "address", "minimize", "close"}, 0.194f},
      {native("clock"), {0.1f, 0.036f}, {"minimize", "close"}, 0.0f},
  };
  for (const Case& c : cases) {
    ARPanel* w = put_window(c.thing);
    ASSERT_NE(w, nullptr);
    Frame* frame = w->frame();
    const std::string id = w->id();
    EXPECT_TRUE(glm::length(frame->strip_size() - c.strip) < 1e-6f) << id;
    std::vector<std::string> actions;
    for (const Frame::Cell& cell : frame->strip_cells()) actions.push_back(cell.action);
    EXPECT_EQ(actions, c.actions) << id;
    if (const Frame::Cell* address = frame->cell("address")) {
      EXPECT_NEAR(address->rect.size.x, c.address_width, 1e-6f) << id;
    }
    EXPECT_EQ(frame->pill()->is_visible(), c.address_width > 0.0f) << id << ": the pill is for web windows";
    const Vec3 centre = frame->strip_center();
    EXPECT_NEAR(centre.y, w->size_m().y * 0.5f + Frame::STRIP_GAP + Frame::STRIP_HEIGHT * 0.5f, 1e-6f);

    // The strip takes no hits while it is hidden; aimed at, it shows.
    const Frame::Cell& last = frame->strip_cells().back();
    // Cell rects are relative to the strip's centre, so the centre is added to get a point in the
    // window's own coordinates.
    const Vec2 at = Vec2(centre.x, centre.y) + last.rect.center();
    EXPECT_EQ(frame->strip_action(at), "") << id;
    // No light point and no zone: the fourth argument alone brings the controls up. They fade in
    // over frames, hence the 0.2 s that follow before the strip is asked again.
    frame->accent(std::nullopt, 0.0f, Vec2i(0, 0), true, false);
    frames(20, kFrameMs);
    ASSERT_TRUE(frame->strip_takes_hits()) << id;
    EXPECT_EQ(frame->strip_action(at), last.action) << id;
    // The edge between two cells belongs to the right one; past the last
    // cell's right edge there is none. (The strip is centred on x = 0.)
    const Frame::Cell& before = frame->strip_cells()[frame->strip_cells().size() - 2];
    const float mid_y = centre.y;
    EXPECT_EQ(frame->strip_action(Vec2(last.rect.position.x, mid_y)), last.action) << id;
    // A tenth of a millimetre left of the shared edge is already the neighbour's.
    EXPECT_EQ(frame->strip_action(Vec2(last.rect.position.x - 1e-4f, mid_y)), before.action) << id;
    EXPECT_EQ(frame->strip_action(Vec2(last.rect.end().x, mid_y)), "") << id;
    // One full strip height above the centre is half a height past the top edge, so height bounds
    // the hit as well as width.
    EXPECT_EQ(frame->strip_action(Vec2(0.0f, centre.y + Frame::STRIP_HEIGHT)), "") << id;
    EXPECT_EQ(frame->strip_area()->collision_layer(), ARPanel::THINGS_LAYER) << id;
    EXPECT_EQ(frame->strip_area()->get_meta("thing_id"), id);
    EXPECT_EQ(frame->strip_area()->get_meta("window_strip"), frame->id()) << "the pointer asks the frame";
  }
}

TEST_F(Windows, TheAddressLabelShowsWhatFitsAndKeepsTheCaretEndWhileEditing) {
  ARPanel* w = put_window(web("long", "https://docs.example/", 1.0, 0.6));
  ASSERT_NE(w, nullptr);
  Frame* frame = w->frame();
  TextLabel* label = frame->cell("address")->label;
  std::shared_ptr<Font> font = label->used_font();
  ASSERT_TRUE(font);
  // The width left for text, in font pixels: the cell less 18 mm, divided by the metres one pixel
  // covers. string_width answers in the same unit.
  const float room = (frame->cell("address")->rect.size.x - 0.018f) / label->pixel_size();
  EXPECT_EQ(label->text(), "docs.example") << "without https:// and one trailing slash";

  std::string path(80 - 20, 'a');
  const std::string address = "https://docs.example/" + path.substr(0, 80 - 21);
  ASSERT_EQ(address.size(), 80u);
  frame->set_address(address, false);
  const std::string shown = label->text();
  // The ellipsis is three bytes in UTF-8. Four bytes or more keep the subtraction below from
  // wrapping and mean that some of the address is shown too.
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
  EXPECT_EQ(address.substr(8, shown.size() - 3), shown.substr(0, shown.size() - 3)) << "the start of the address";
  EXPECT_LE(decode_utf8(shown).size(), 65u);
  EXPECT_LE(font->string_width(shown, float(label->font_size())), room);

  frame->set_address(address, true);
  const std::string editing = label->text();
  EXPECT_EQ(editing.substr(0, 3), "\u2026");
  EXPECT_EQ(editing.back(), '|') << "the caret end stays in view";
  EXPECT_LE(font->string_width(editing, float(label->font_size())), room);
  EXPECT_EQ(label->modulate(), Color(0.62f, 0.78f, 1.0f, frame->controls_alpha()));

  // While editing, the scheme and the trailing slash stay, unlike in the resting label, since the
  // user is changing the real address.
  frame->set_address("https://a.example/", true);
  EXPECT_EQ(label->text(), "https://a.example/|") << "the whole text while it fits";
}

TEST_F(Windows, TheUnderlayRingLetsAHeadsetPageShowThroughUnlessDimmed) {
  auto* web_view = use_headset_web_view();
  ASSERT_NE(web_view, nullptr);
  ARPanel* w = put_bound_window(*web_view, web("tv", "https://tv.example/", 0.6, 0.4));
  ASSERT_NE(w, nullptr);
  Frame* frame = w->frame();
  ASSERT_EQ(frame->piece(), frame->fallback());
  EXPECT_EQ(frame->chrome_material()->get_parameter("has_content"), ShaderValue(false));

  // A failed ASSERT in here leaves only the lambda, so the test carries on after the call; `when`
  // tells which call failed.
  auto check_ring = [&](const char* when) {
    ASSERT_TRUE(frame->piece_is_ring()) << when;
    const orv::Surface* s = frame->piece()->mesh()->surface(0);
    ASSERT_NE(s, nullptr);
    const SurfaceArrays& a = s->arrays;
    ASSERT_EQ(a.vertex_count(), 8) << when;
    ASSERT_EQ(a.indices.size(), 24u) << when;
    // The quad reaches 26 mm past the 0.6 x 0.4 m window; the hole stops 4 mm
    // inside the content's flat part and short of the close disc.
    const Vec2 quad(0.652f, 0.452f);
    const float flat_x = 0.26f - 0.02f, flat_y = 0.16f - 0.02f;
    // Half widths from the centre. On the right the close disc is the nearer limit: 0.2328 - 0.016
    // - 0.004 = 0.2128, less than 0.24. The hole is therefore off centre, 0.2128 + 0.24 wide and
    // 0.28 high.
    const float right = std::min(flat_x, 0.2328f - 0.016f - 0.004f);
    float area = 0.0f;
    for (std::size_t t = 0; t < 8; ++t) {
      const float signed_area = triangle_area(a, t);
      EXPECT_LT(signed_area, 0.0f) << when << ": triangle " << t << " winds clockwise from the front";
      area -= signed_area;
    }
    // The quad's 0.2947 less the hole's 0.1268 leaves about 0.1679 square metres. As the triangles
    // share one winding, an overlap or a gap would shift the sum.
    EXPECT_NEAR(area, quad.x * quad.y - (right + flat_x) * 2.0f * flat_y, 1e-5f) << when;
    for (int i = 0; i < 8; ++i) {
      const Vec3 p = a.positions[std::size_t(i)];
      // UVs span the whole quad, hole included, as on a plain quad: the hole's right edge at
      // 0.2128 gets u = 0.826. v runs downwards, 0 at the top.
      EXPECT_NEAR(a.uvs[std::size_t(i)].x, p.x / quad.x + 0.5f, 1e-6f);
      EXPECT_NEAR(a.uvs[std::size_t(i)].y, 0.5f - p.y / quad.y, 1e-6f);
    }
  };
  check_ring("undimmed");
  // Holding the mesh keeps it alive, so the pointer comparison after the patch can't match a new
  // mesh at a reused address.
  const std::shared_ptr<Mesh> ring = frame->piece()->mesh();
  EXPECT_EQ(patch("tv", {{"title", "TV"}})["ok"], true);
  EXPECT_EQ(frame->piece()->mesh(), ring) << "an unchanged size keeps the ring";

  frame->dim_underlay(true);
  EXPECT_FALSE(frame->piece_is_ring());
  EXPECT_EQ(frame->piece()->mesh()->surface(0)->arrays.vertex_count(), 4) << "a dimmed underlay is a plain quad";
  EXPECT_EQ(frame->chrome_material()->get_parameter("dim_underlay"), ShaderValue(true));
  frame->dim_underlay(false);
  check_ring("undimmed again");

  // A window too small for a flat content part keeps a plain quad.
  ARPanel* tiny = put_bound_window(*web_view, web("tiny", "https://tv.example/", 0.0025, 0.0021));
  ASSERT_NE(tiny, nullptr);
  EXPECT_EQ(tiny->frame()->piece(), tiny->frame()->fallback());
  EXPECT_FALSE(tiny->frame()->piece_is_ring());
}

TEST_F(Windows, TheLightJumpsFarGlidesNearAndFadesInItsOwnTimes) {
  ARPanel* w = put_window(web("big", "https://docs.example/", 1.2, 0.8));
  ASSERT_NE(w, nullptr);
  Frame* frame = w->frame();
  EXPECT_NEAR(frame->light_jump(), 0.16f, 1e-6f);
  // The middle of the 40 mm band: the top edge is at 0.4 and the content ends at 0.36.
  const float top = 0.4f - 0.02f;
  const Vec2 a(-0.2f, top);
  frame->accent(a, 1.0f, Vec2i(0, 1), true, false);
  EXPECT_EQ(frame->light_point(), a) << "a dark light jumps to its first point";
  EXPECT_EQ(frame->chrome_material()->next_pass(), nullptr) << "dark until the fade begins";
  // 0.12 s up.
  frames(11, kFrameMs);
  // 0.11 s of the 0.12 s fade have passed here; two more frames carry it over the end.
  EXPECT_LT(frame->light_alpha(), 1.0f);
  EXPECT_EQ(frame->chrome_material()->next_pass().get(), frame->glow_material());
  frames(2, kFrameMs);
  EXPECT_EQ(frame->light_alpha(), 1.0f);

  // 0.2 m along the band jumps at once; 0.1 m glides.
  const Vec2 far = a + Vec2(0.2f, 0.0f);
  frame->accent(far, 1.0f, Vec2i(0, 1), true, false);
  EXPECT_EQ(frame->light_point(), far);
  const Vec2 near = far + Vec2(0.1f, 0.0f);
  frame->accent(near, 1.0f, Vec2i(0, 1), true, false);
  EXPECT_EQ(frame->light_point(), far);
  EXPECT_EQ(frame->light_target(), near);
  frames(1, kFrameMs);
  const float moved = frame->light_point().x - far.x;
  // The glide is exponential: a 0.01 s frame covers 1 - exp(-0.01 / LIGHT_SMOOTH) of the distance
  // left, here 0.1 m.
  EXPECT_NEAR(moved, 0.1f * (1.0f - std::exp(-0.01f / Frame::LIGHT_SMOOTH)), 1e-4f);
  frames(200, kFrameMs);
  // Exact equality: the glide has to land on its target, not just come close, before stepping()
  // can turn false.
  EXPECT_EQ(frame->light_point(), near);
  const ShaderValue sent = frame->glow_material()->get_parameter("light_point");
  ASSERT_TRUE(std::holds_alternative<Vec2>(sent));
  EXPECT_NEAR(std::get<Vec2>(sent).y, 0.4f - 0.04f, 1e-5f) << "the glow gets the point on the content's edge";
  EXPECT_FALSE(frame->stepping()) << "settled: no per-frame work";

  // A corner point lights the corner; leaving lets it fade in 0.25 s.
  frame->accent(Vec2(0.59f, 0.39f), 1.0f, Vec2i(1, 1), true, false);
  EXPECT_EQ(frame->corner_sign(), Vec2i(1, 1));
  frames(10, kFrameMs);
  EXPECT_EQ(frame->corner_blend(), 1.0f);
  frame->accent(std::nullopt, 0.0f, Vec2i(0, 0), false, false);
  // 0.24 s of the 0.25 s fade, so some light is left; the next two frames end it.
  frames(24, kFrameMs);
  EXPECT_GT(frame->light_alpha(), 0.0f);
  frames(2, kFrameMs);
  EXPECT_EQ(frame->light_alpha(), 0.0f);
  EXPECT_EQ(frame->chrome_material()->next_pass(), nullptr) << "a dark light draws no glow pass";
  frames(20, kFrameMs);
  EXPECT_EQ(frame->controls_alpha(), 0.0f);
  EXPECT_FALSE(frame->strip()->is_visible());

  // A grabbed window lights at once, full.
  frame->accent(Vec2(0.0f, -0.39f), 0.4f, Vec2i(0, -1), true, true);
  EXPECT_EQ(frame->light_alpha(), 1.0f);
  EXPECT_EQ(frame->grab_blend(), 1.0f);
  // Over the close disc the chrome shows the controls' presence.
  frame->accent(std::nullopt, 0.0f, Frame::CLOSE, true, false);
  frames(20, kFrameMs);
  EXPECT_TRUE(frame->over_close());
  EXPECT_EQ(frame->chrome_material()->get_parameter("controls_alpha"), ShaderValue(1.0f));
  EXPECT_EQ(frame->chrome_material()->get_parameter("over_close"), ShaderValue(true));
}
