/*
 * Checks how a text label turns its string into glyph quads and groups them into runs for drawing.
 * Font metrics are in pixels and the pixel size scales them to world units, so expected lengths
 * are derived from the font instead of being written down. Labels take their font from the tree
 * they are in, so each test builds one first.
 */
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/scene/text_label.h"

using namespace orv;

namespace {

// Tells whether b is a scaled by `scale` and then moved by `shift`; the shift is therefore in
// final units. Sizes are scaled but not shifted, and texture coordinates and line numbers are not
// compared.
bool same_shape(const std::vector<GlyphQuad>& a, const std::vector<GlyphQuad>& b, Vec2 shift, float scale = 1.0f) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    Vec2 want = a[i].position * scale + shift;
    if (glm::length(b[i].position - want) > 1e-5f || glm::length(b[i].size - a[i].size * scale) > 1e-5f) return false;
  }
  return true;
}

}  // namespace

TEST(TextLabel, QuadsFollowAlignmentPixelSizeAndWrapping) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto* label = tree.root()->make_child<TextLabel>();
  label->set_font_size(32);
  label->set_pixel_size(0.001f);
  label->set_text("Hi there");
  ASSERT_TRUE(label->used_font());
  const auto centred = label->glyph_quads();
  ASSERT_EQ(centred.size(), 7u);  // the space draws nothing
  const float width_m = label->size().x;
  EXPECT_NEAR(width_m, label->used_font()->string_width("Hi there", 32) * 0.001f, 1e-6f);

  // Alignment moves the whole block by its width.
  label->set_horizontal_alignment(TextLabel::HAlign::Left);
  const auto left = label->glyph_quads();
  // Centred text starts half a width left of the node and left-aligned text starts at it, so the
  // quads move right by that half; right alignment mirrors this.
  EXPECT_TRUE(same_shape(centred, left, Vec2(width_m * 0.5f, 0)));
  label->set_horizontal_alignment(TextLabel::HAlign::Right);
  EXPECT_TRUE(same_shape(centred, label->glyph_quads(), Vec2(-width_m * 0.5f, 0)));
  label->set_horizontal_alignment(TextLabel::HAlign::Center);

  // Twice the pixel size is twice as big everywhere.
  label->set_pixel_size(0.002f);
  EXPECT_TRUE(same_shape(centred, label->glyph_quads(), Vec2(0), 2.0f));
  // Put back because the step and height below are worked out with 0.001.
  label->set_pixel_size(0.001f);

  // Two equal words wrapped onto two lines: the second line is the first one
  // moved down by a line and the spacing.
  label->set_text("HOHO HOHO");
  const float word_px = label->used_font()->string_width("HOHO", 32);
  label->set_autowrap(WrapMode::WordSmart);
  // Room for one word and 2 pixels more, too little for a space and a second word, which forces
  // the break.
  label->set_width(word_px + 2);
  label->set_line_spacing(-6);
  // A reference into the label, so the label must not be changed while it is in use.
  const auto& layout = label->layout();
  ASSERT_EQ(layout.lines.size(), 2u);
  const auto quads = label->glyph_quads();
  ASSERT_EQ(quads.size(), 8u);
  const float step = (layout.line_height - 6.0f) * 0.001f;
  // Quads come line by line, so quad i + 4 is the same letter one line down. It shares the texture
  // area of quad i, and y points up, so the first line has the larger y.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(quads[i].line, 0);
    EXPECT_EQ(quads[i + 4].line, 1);
    EXPECT_NEAR(quads[i + 4].position.x, quads[i].position.x, 1e-6f);
    EXPECT_NEAR(quads[i].position.y - quads[i + 4].position.y, step, 1e-6f);
    EXPECT_EQ(quads[i].uv0, quads[i + 4].uv0);
    EXPECT_GE(quads[i].uv0.x, 0.0f);
    EXPECT_LE(quads[i].uv1.y, 1.0f);
  }
  // Two lines have one gap between them, so the spacing counts once: a line height of 40 would
  // give 80 - 6 = 74 pixels.
  EXPECT_NEAR(label->size().y, (2 * layout.line_height - 6.0f) * 0.001f, 1e-6f);
  // The block centres on the node: its top is as far above as its bottom is below.
  EXPECT_NEAR(label->local_aabb().center().y, 0.0f, 0.01f);
}

TEST(TextLabel, LabelsOfOneTreeShareItsFont) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto* a = tree.root()->make_child<TextLabel>();
  auto* b = tree.root()->make_child<TextLabel>();
  ASSERT_TRUE(a->used_font());
  EXPECT_EQ(a->used_font(), b->used_font());
  EXPECT_EQ(a->used_font(), FontLibrary::of(tree).regular());
  b->set_font(FontLibrary::of(tree).bold());
  EXPECT_TRUE(b->used_font()->is_bold());

  a->set_render_priority(500);
  // Priorities above the limit are clamped to 127, not refused.
  EXPECT_EQ(a->render_priority(), 127);
  // Without a tree there is no shared font, and the label yields no quads instead of failing.
  TextLabel outside;
  EXPECT_EQ(outside.used_font(), nullptr);
  outside.set_text("nothing to draw it with");
  EXPECT_TRUE(outside.glyph_quads().empty());
}

TEST(TextLabel, TextRunsHoldTheQuadsByPageAndFollowEveryChange) {
  SceneTree tree(std::make_unique<ManualClock>());
  auto* label = tree.root()->make_child<TextLabel>();
  label->set_text("Hi there");
  auto quads_in = [](const std::vector<std::shared_ptr<const TextRun>>& runs) {
    std::size_t n = 0;
    for (const auto& run : runs) n += run->quads.size();
    return n;
  };
  const auto first = label->text_runs();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(quads_in(first), label->glyph_quads().size());
  // Pages rise strictly, so no page has two runs.
  for (std::size_t i = 1; i < first.size(); ++i) EXPECT_LT(first[i - 1]->page, first[i]->page);
  EXPECT_EQ(first.front()->font, label->used_font());
  EXPECT_EQ(first.front()->quads.front().position, label->glyph_quads().front().position);
  // Asked again without a change, the same runs come back.
  EXPECT_EQ(label->text_runs(), first);

  // Any change that lays the text out again makes new runs.
  label->set_text("Hi");
  EXPECT_EQ(quads_in(label->text_runs()), 2u);
  label->set_pixel_size(0.01f);
  EXPECT_EQ(label->text_runs().front()->quads.front().size, label->glyph_quads().front().size);
  label->set_font(FontLibrary::of(tree).bold());
  EXPECT_EQ(label->text_runs().front()->font, FontLibrary::of(tree).bold());
  label->set_text("");
  EXPECT_TRUE(label->text_runs().empty());
}
