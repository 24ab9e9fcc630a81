#include <gtest/gtest.h>

#include <sstream>

#include "engine/core/scene_tree.h"
#include "engine/scene/label.h"
#include "engine/scene/view2d.h"

using namespace orv;

namespace {

struct LabelFixture : ::testing::Test {
  SceneTree tree{std::make_unique<ManualClock>()};
  View2D* view = nullptr;
  std::shared_ptr<Font> font;
  void SetUp() override {
    view = tree.root()->make_child<View2D>();
    view->set_size(Vec2i(400, 300));
    font = FontLibrary::of(tree).regular();
    ASSERT_TRUE(font);
  }
  Label* label(const std::string& text, float width, int size = 16) {
    auto* l = view->make_child<Label>("L", text);
    l->set_font_size(size);
    l->set_rect(Rect2(0, 0, width, 40));
    return l;
  }
};

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

using Label2D = LabelFixture;

TEST_F(Label2D, WrappingBreaksWhereTheFontsMeasurementsSay) {
  const std::string text = "The quick brown fox jumps over the lazy dog and keeps running far away";
  const float width = 120.0f;
  Label* l = label(text, width);
  l->set_wrap(WrapMode::Word);

  // What the lines must be, worked out from the font's own widths: each line
  // takes words while the line, blanks included, stays within 120 px.
  std::vector<std::string> want;
  std::string line;
  for (const std::string& w : words_of(text)) {
    const std::string longer = line.empty() ? w : line + " " + w;
    if (!line.empty() && font->string_width(longer, 16) > width) {
      want.push_back(line);
      line = w;
    } else {
      line = longer;
    }
  }
  want.push_back(line);
  ASSERT_GE(want.size(), 4u);

  const auto& lines = l->lines();
  ASSERT_EQ(lines.size(), want.size());
  const float step = font->line_height(16);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, want[i]);
    EXPECT_LE(lines[i].width, width);
    EXPECT_FLOAT_EQ(lines[i].x, 0.0f);
    EXPECT_NEAR(lines[i].baseline, font->ascent(16) + float(i) * step, 1e-3f);
  }
  // A wrapped label grows to hold its lines.
  EXPECT_NEAR(l->size().y, float(want.size()) * step, 1e-3f);
  EXPECT_NEAR(l->minimum_size().y, float(want.size()) * step, 1e-3f);

  // Centred lines sit in the middle of the width; what is drawn is what was laid out.
  l->set_horizontal_alignment(HorizontalAlignment::Center);
  const Painter& drawn = l->record();
  ASSERT_EQ(drawn.commands().size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NEAR(lines[i].x, (width - lines[i].width) * 0.5f, 1e-3f);
    const auto& t = std::get<TextShape>(drawn.commands()[i].shape);
    EXPECT_EQ(t.text, lines[i].text);
    EXPECT_EQ(t.origin, Vec2(lines[i].x, lines[i].baseline));
  }
}

TEST_F(Label2D, AnEllipsisCutsATooLongSingleLine) {
  const std::string text = "Supercalifragilistic expialidocious";
  Label* l = label(text, 150, 20);
  l->set_overrun(TextOverrun::Ellipsis);
  ASSERT_EQ(l->lines().size(), 1u);
  const std::string shown = l->lines()[0].text;
  const std::string ellipsis = "\xE2\x80\xA6";
  ASSERT_GT(shown.size(), ellipsis.size());
  EXPECT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis);
  EXPECT_LE(font->string_width(shown, 20), 150.0f);
  // It is the longest start that fits: one more character would not.
  const std::string kept = shown.substr(0, shown.size() - ellipsis.size());
  ASSERT_EQ(text.substr(0, kept.size()), kept);
  EXPECT_GT(font->string_width(text.substr(0, kept.size() + 1) + ellipsis, 20), 150.0f);
  // An ellipsised label asks for no width, so containers may make it narrower.
  EXPECT_EQ(l->minimum_size().x, 0.0f);

  // A line that fits stays whole.
  l->set_text("Short");
  EXPECT_EQ(l->lines()[0].text, "Short");

  struct Case {
    const char* what;
    std::string text;
    float width;
    std::string want;
  };
  const float dot = font->string_width(ellipsis, 20);
  const Case cases[] = {
      {"fits", "abc", 200, "abc"},
      {"room for the ellipsis only", "abcdef", dot + 0.5f, ellipsis},
      {"not even the ellipsis fits", "abcdef", dot - 0.5f, ""},
      {"a cut at a blank drops the blank", "ab cdefghij", font->string_width("ab " + ellipsis, 20) + 0.1f,
       "ab" + ellipsis},
  };
  for (const Case& c : cases) EXPECT_EQ(ellipsize(*font, c.text, 20, c.width), c.want) << c.what;
}

TEST_F(Label2D, ClippedAndEllipsisedLinesAreDrawnInsideTheLabel) {
  Label* l = label("A very long caption that will never fit here", 80);
  l->set_overrun(TextOverrun::Clip);
  const Painter& drawn = l->record();
  ASSERT_EQ(drawn.commands().size(), 1u);
  EXPECT_TRUE(drawn.commands()[0].clipped);
  EXPECT_EQ(drawn.commands()[0].clip, Rect2(0, 0, 80, l->size().y));
  // Without any overrun rule the line sticks out and nothing is clipped.
  l->set_overrun(TextOverrun::None);
  EXPECT_FALSE(l->record().commands()[0].clipped);
  EXPECT_GT(l->size().x, 80.0f) << "the label grows to its text";
}
