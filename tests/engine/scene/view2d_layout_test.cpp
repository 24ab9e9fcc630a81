/*
 * Builds small control trees under a 400 x 100 view and compares the rectangles they end up with
 * against sums worked out by hand. Rectangles are read straight after a change, with no tree step
 * between, so the layout has to be current whenever it is asked for. rect() is relative to the
 * parent and global_rect() to the view, and several tests check both. Later expectations in a test
 * build on the sizes and offsets set earlier in it, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/scene/button.h"
#include "engine/scene/containers.h"
#include "engine/scene/label.h"
#include "engine/scene/panel.h"
#include "engine/scene/text_field.h"
#include "engine/scene/view2d.h"

using namespace orv;

namespace {

::testing::AssertionResult same_rect(const Rect2& got, const Rect2& want) {
  // Position and size are compared separately, each by the length of its difference, and a failure
  // prints both rectangles, which a bare EXPECT_TRUE would not.
  if (glm::length(got.position - want.position) < 1e-3f && glm::length(got.size - want.size) < 1e-3f)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.position.x << ", " << got.position.y << ", " << got.size.x << ", "
                                       << got.size.y << ") instead of (" << want.position.x << ", " << want.position.y
                                       << ", " << want.size.x << ", " << want.size.y << ")";
}

// GoogleTest makes a new fixture for each test, so a resized view or an added control never
// reaches the next one. The tree holds the view; the pointer here only refers to it.
struct ViewFixture : ::testing::Test {
  SceneTree tree{std::make_unique<ManualClock>()};
  View2D* view = nullptr;
  void SetUp() override {
    view = tree.root()->make_child<View2D>();
    view->set_size(Vec2i(400, 100));
  }
};

// The expand flag makes the button compete for spare width in proportion to its ratio; fill makes
// it cover the slot it gets.
Button* expanding_button(Control& parent, const char* text, float ratio) {
  auto* b = parent.make_child<Button>("B", text);
  b->set_size_flags_horizontal(kSizeFill | kSizeExpand);
  b->set_stretch_ratio(ratio);
  return b;
}

}  // namespace

using View2DLayout = ViewFixture;

TEST_F(View2DLayout, AnchorsAndOffsetsFollowTheParentAndTheViewSize) {
  auto* panel = view->make_child<Panel>();
  // An edge is its anchor times the parent's size plus its offset. Across, that is 0.5 * 400 + 10
  // = 210 to 400 - 10 = 390, so the width is 180; down, it is 5 to 95.
  panel->set_anchors(0.5f, 0.0f, 1.0f, 1.0f);
  panel->set_offsets(10, 5, -10, -5);
  EXPECT_TRUE(same_rect(panel->rect(), Rect2(210, 5, 180, 90)));
  auto* inner = panel->make_child<Control>();
  inner->fill_parent(Margins{4, 6, 8, 10});
  EXPECT_TRUE(same_rect(inner->rect(), Rect2(4, 6, 168, 74)));
  EXPECT_TRUE(same_rect(inner->global_rect(), Rect2(214, 11, 168, 74)));

  // The view grows: everything anchored moves and stretches with it.
  view->set_size(Vec2i(600, 200));
  EXPECT_TRUE(same_rect(panel->rect(), Rect2(310, 5, 280, 190)));
  EXPECT_TRUE(same_rect(inner->global_rect(), Rect2(314, 11, 268, 174)));

  // Setting a rectangle keeps the anchors: the offsets absorb the difference.
  panel->set_rect(Rect2(320, 20, 100, 50));
  EXPECT_TRUE(same_rect(panel->rect(), Rect2(320, 20, 100, 50)));
  view->set_size(Vec2i(800, 200));
  // At a width of 600 the new rectangle left offsets of 320 - 300 = 20 and 420 - 600 = -180. At
  // 800 the edges are therefore 400 + 20 = 420 and 800 - 180 = 620.
  EXPECT_TRUE(same_rect(panel->rect(), Rect2(420, 20, 200, 50)));

  // A control never gets smaller than its minimum: it grows right and down.
  panel->set_custom_minimum_size(Vec2(250, 80));
  EXPECT_TRUE(same_rect(panel->rect(), Rect2(420, 20, 250, 80)));
}

TEST_F(View2DLayout, ARowSharesItsWidthByStretchRatiosBetweenItsGaps) {
  auto* row = view->make_child<RowContainer>();
  row->fill_parent();
  row->set_separation(10);
  Button* a = expanding_button(*row, "A", 1);
  Button* b = expanding_button(*row, "B", 2);
  Button* c = expanding_button(*row, "C", 1);
  // 400 px less two 10 px gaps leaves 380: 95, 190 and 95.
  EXPECT_TRUE(same_rect(a->rect(), Rect2(0, 0, 95, 100)));
  EXPECT_TRUE(same_rect(b->rect(), Rect2(105, 0, 190, 100)));
  EXPECT_TRUE(same_rect(c->rect(), Rect2(305, 0, 95, 100)));

  // The view is what the row fills: a narrower one shares less.
  view->set_size(Vec2i(220, 40));
  // 220 less the two gaps is 200, split 1:2:1.
  EXPECT_TRUE(same_rect(a->rect(), Rect2(0, 0, 50, 40)));
  EXPECT_TRUE(same_rect(b->rect(), Rect2(60, 0, 100, 40)));
  EXPECT_TRUE(same_rect(c->rect(), Rect2(170, 0, 50, 40)));

  // A hidden child leaves no slot and no gap.
  b->set_visible(false);
  // One gap is left, so the two buttons halve 210.
  EXPECT_TRUE(same_rect(a->rect(), Rect2(0, 0, 105, 40)));
  EXPECT_TRUE(same_rect(c->rect(), Rect2(115, 0, 105, 40)));
}

TEST_F(View2DLayout, ShareBelowAMinimumKeepsTheMinimumAndOthersShareTheRest) {
  auto* row = view->make_child<RowContainer>();
  row->fill_parent();
  row->set_separation(0);
  struct Child {
    float min;
    bool expand;
    float ratio;
  };
  struct Case {
    const char* what;
    std::vector<Child> children;
    std::vector<float> widths;
  };
  // In the second case an equal share would be 133.3, below the 250 minimum, so that child keeps
  // 250 and the others halve the remaining 150. In the third, 300 is left after the fixed child
  // and splits 3:1.
  const Case cases[] = {
      {"equal ratios, no minimum in the way", {{0, true, 1}, {0, true, 1}}, {200, 200}},
      {"a minimum above its share", {{250, true, 1}, {0, true, 1}, {0, true, 1}}, {250, 75, 75}},
      {"a fixed child takes its minimum first", {{100, false, 1}, {0, true, 3}, {0, true, 1}}, {100, 225, 75}},
      {"nothing expands: minimums from the start", {{30, false, 1}, {50, false, 1}}, {30, 50}},
  };
  for (const Case& c : cases) {
    // One row serves all cases, so the children of the last case must be gone before new ones
    // claim a share.
    for (Node* n : row->children()) n->free_now();
    std::vector<Control*> kids;
    for (const Child& wanted : c.children) {
      auto* k = row->make_child<Control>();
      k->set_custom_minimum_size(Vec2(wanted.min, 0));
      k->set_size_flags_horizontal(wanted.expand ? kSizeFill | kSizeExpand : kSizeFill);
      k->set_stretch_ratio(wanted.ratio);
      kids.push_back(k);
    }
    float x = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      EXPECT_TRUE(same_rect(kids[i]->rect(), Rect2(x, 0, c.widths[i], 100))) << c.what << ", child " << i;
      x += c.widths[i];
    }
  }
}

TEST_F(View2DLayout, ColumnsOfRowsInsideAMarginTileWithoutOverlapAtWholePixels) {
  // Five rows of keys in a 944 x 314 area inside an 8 px margin: uneven shares
  // round to whole pixels, neighbours never overlap and every gap stays 4 px.
  view->set_size(Vec2i(960, 330));
  auto* margin = view->make_child<MarginContainer>("M", Margins::all(8));
  margin->fill_parent();
  auto* column = margin->make_child<ColumnContainer>();
  column->set_separation(4);
  std::vector<std::vector<Button*>> rows;
  for (int r = 0; r < 5; ++r) {
    auto* row = column->make_child<RowContainer>();
    row->set_size_flags_vertical(kSizeFill | kSizeExpand);
    row->set_separation(4);
    rows.emplace_back();
    // Rows alternate between 11 and 12 keys, so their shares round differently: a ratio of 1 is
    // worth 904 / 11.7 = 77.3 px in one and 900 / 12.7 = 70.9 px in the other.
    for (int k = 0; k < 11 + (r % 2); ++k) {
      Button* key = expanding_button(*row, "k", k == 0 ? 1.7f : 1.0f);
      key->set_font_size(12);
      rows.back().push_back(key);
    }
  }
  // Row heights are rounded too (298 / 5 = 59.6), so the next top is taken from the measured end
  // of the row above, not calculated.
  float top = 8;
  for (const auto& row : rows) {
    const Rect2 first = row.front()->global_rect();
    EXPECT_FLOAT_EQ(first.position.x, 8);
    EXPECT_FLOAT_EQ(first.position.y, top);
    // However the widths round, the last key must end exactly at the margin: 8 + 944 = 952.
    EXPECT_FLOAT_EQ(row.back()->global_rect().end().x, 952);
    for (std::size_t k = 1; k < row.size(); ++k) {
      const Rect2 prev = row[k - 1]->global_rect(), cur = row[k]->global_rect();
      EXPECT_FLOAT_EQ(cur.position.x - prev.end().x, 4) << "gap before key " << k;
      EXPECT_EQ(cur.position.x, std::round(cur.position.x));
      EXPECT_FLOAT_EQ(cur.position.y, top);
    }
    // The wider first key is 1.7 times an ordinary one, give or take the rounding.
    EXPECT_NEAR(row[0]->size().x / row[1]->size().x, 1.7f, 0.05f);
    top = first.end().y + 4;
  }
  EXPECT_FLOAT_EQ(rows.back().front()->global_rect().end().y, 322);
}

TEST_F(View2DLayout, ContainersGrowWithWhatTheirChildrenNeed) {
  auto* column = view->make_child<ColumnContainer>();
  column->set_separation(6);
  auto* label = column->make_child<Label>("L", "Title");
  label->set_font_size(20);
  auto* field = column->make_child<TextField>();
  const Vec2 label_min = label->minimum_size(), field_min = field->minimum_size();
  EXPECT_GT(label_min.x, 30);
  EXPECT_NEAR(label_min.y, label->used_font()->line_height(20), 1e-3f);
  EXPECT_FLOAT_EQ(column->minimum_size().y, label_min.y + 6 + field_min.y);
  // The column was never given a size, so its minimum alone decides it.
  EXPECT_FLOAT_EQ(column->size().y, column->minimum_size().y);

  // A longer caption makes the column wider; the field fills the new width.
  label->set_text("A much longer title than before");
  // The label's minimum is read again here because label_min still holds the short caption's.
  EXPECT_FLOAT_EQ(column->size().x, label->minimum_size().x);
  EXPECT_FLOAT_EQ(field->size().x, column->size().x);
}

TEST_F(View2DLayout, AScrollAreaMovesItsContentAndClampsTheOffset) {
  auto* scroll = view->make_child<ScrollContainer>();
  scroll->set_rect(Rect2(20, 10, 200, 80));
  auto* stack = scroll->make_child<ColumnContainer>();
  stack->set_separation(0);
  for (int i = 0; i < 5; ++i) stack->make_child<Control>()->set_custom_minimum_size(Vec2(50, 40));
  // The content fills the width and keeps its own height.
  EXPECT_EQ(scroll->scroll_range(), Vec2(200, 200));
  // Five 40 px children make 200, which is 120 more than the area's 80. The width already fits, so
  // x has no range.
  EXPECT_EQ(scroll->max_scroll(), Vec2(0, 120));
  scroll->set_scroll(Vec2(30, 50));
  EXPECT_EQ(scroll->scroll(), Vec2(0, 50)) << "no horizontal scrolling";
  // The area's top at 10 less the offset of 50 puts the content at -40.
  EXPECT_TRUE(same_rect(stack->global_rect(), Rect2(20, -40, 200, 200)));
  scroll->set_scroll(Vec2(0, 500));
  EXPECT_EQ(scroll->scroll(), Vec2(0, 120));

  // Content that shrinks pulls the offset back to its end; content shorter
  // than the area never scrolls.
  for (int i = 0; i < 3; ++i) stack->child(0)->free_now();
  // Two children remain and fill the 80 px exactly, so the largest offset falls from 120 to 0.
  EXPECT_EQ(scroll->scroll_range(), Vec2(200, 80));
  EXPECT_EQ(scroll->scroll(), Vec2(0, 0));
  scroll->set_scroll(Vec2(0, 10));
  EXPECT_EQ(scroll->scroll(), Vec2(0, 0));
}
