// The status pill: its fade, its line cap, its plate and the shared fonts.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/widgets/status_pill.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

// Short enough to bracket a fade from both sides. 14 frames are 140 ms and 16 are 160 ms, so a 150
// ms fade is caught before and after its end, never on the exact frame where rounding would
// decide.
constexpr double kFrameMs = 10.0;

// Gives each test its own tree, so pills and shared fonts do not carry over from one test to the
// next.
class Pills : public ::testing::Test {
 protected:
  // The tree takes ownership of the pill; the pointer returned is borrowed and must not be
  // deleted. The defaults mean depth 1, no wrapping and no line cap.
  StatusPill* make(float depth = 1.0f, float wrap = -1.0f, int lines = 0) {
    return t.tree().root()->add_child(std::make_unique<StatusPill>(depth, wrap, lines));
  }
  void frames(int n) { t.tree().step_frames(n, kFrameMs); }
  test::TempTree t;
};

// Measures the mesh's own vertices rather than asking the pill, so a plate size that changed
// without its quad being rebuilt would show up as a difference.
Vec2 quad_size(const StatusPill* pill) {
  const Aabb box = pill->quad()->mesh()->surface(0)->arrays.compute_aabb();
  return Vec2(box.size.x, box.size.y);
}

// Numbers the words from 0, so long_text(2) is "word0 word1". The first five bytes are the same
// for any count above zero, which the line cap test relies on.
std::string long_text(int words) {
  std::string s;
  for (int i = 0; i < words; ++i) s += (i ? " " : "") + std::string("word") + std::to_string(i);
  return s;
}

}  // namespace

TEST_F(Pills, FadesInInAHundredFiftyMsAndOutInAQuarterSecond) {
  StatusPill* pill = make();
  EXPECT_FALSE(pill->is_visible()) << "a new pill is hidden";
  EXPECT_FALSE(pill->fading());
  pill->present("");
  EXPECT_FALSE(pill->fading()) << "hiding a hidden pill does nothing";

  pill->present("Look at the QR code");
  EXPECT_TRUE(pill->shown());
  // 140 ms into the fade the pill must already be visible but not yet opaque; two more frames
  // bring it to 160 ms.
  frames(14);
  EXPECT_LT(pill->alpha(), 1.0f);
  EXPECT_TRUE(pill->is_visible());
  frames(2);
  // Compared exactly: the fade has to land on 1 and stop there, not come close to it or run past
  // it.
  EXPECT_EQ(pill->alpha(), 1.0f);
  EXPECT_FALSE(pill->fading());
  EXPECT_EQ(pill->label()->modulate(), StatusPill::INK);
  // The plate is translucent even when the fade is complete: its ink carries an alpha of 0.85
  // while the label reaches its full colour.
  EXPECT_EQ(pill->material()->get_parameter("ink"), ShaderValue(StatusPill::BASE.with_alpha(0.85f)));

  // The same text again changes nothing.
  const Vec2 plate = pill->plate_size();
  pill->present("Look at the QR code");
  EXPECT_FALSE(pill->fading());
  EXPECT_EQ(pill->plate_size(), plate);

  pill->present("");
  EXPECT_EQ(pill->text(), "Look at the QR code") << "the old text fades out";
  // 240 ms into the quarter-second fade something is still visible; at 260 ms the pill is at zero
  // and hidden as well.
  frames(24);
  EXPECT_GT(pill->alpha(), 0.0f);
  EXPECT_TRUE(pill->is_visible());
  frames(2);
  EXPECT_EQ(pill->alpha(), 0.0f);
  EXPECT_FALSE(pill->is_visible());

  // Shown again, then hidden at once by a quarter-second step.
  pill->present("Look at the QR code");
  frames(16);
  pill->present("");
  // Takes seconds, not milliseconds, and is called directly with no frame run. One step as long as
  // the whole fade has to finish it, including the hiding.
  pill->fade_step(0.25);
  EXPECT_EQ(pill->alpha(), 0.0f);
  EXPECT_FALSE(pill->is_visible());
  EXPECT_FALSE(pill->fading());
}

TEST_F(Pills, ALineCapCutsTheTextWithAnEllipsis) {
  struct Case {
    int max_lines;
    int words;
    std::size_t lines;
    bool cut;
  };
  // A `lines` of 0 in the last row is not an expected count. It skips the exact check, and the
  // uncapped pill is only asked for more than two lines further down.
  const Case cases[] = {
      {2, 60, 2, true},
      {1, 60, 1, true},
      {12, 2, 1, false},
      {0, 60, 0, false},  // no cap: everything, however many lines
  };
  for (const Case& c : cases) {
    StatusPill* pill = make(0.75f, 510.0f, c.max_lines);
    const std::string text = long_text(c.words);
    pill->present(text);
    const std::string shown = pill->label()->text();
    if (c.lines) {
      EXPECT_EQ(pill->paragraph().lines.size(), c.lines) << c.max_lines;
    }
    // The ellipsis is one character but three bytes in UTF-8, hence the 3. The size is tested
    // first because on a shorter string the subtraction would wrap and substr would throw.
    EXPECT_EQ(shown.size() >= 3 && shown.substr(shown.size() - 3) == "\u2026", c.cut) << c.max_lines << ": " << shown;
    EXPECT_EQ(pill->text(), text) << "the given text is kept whole";
    // Two lines are joined by one newline, three by two. The cast keeps the comparison signed,
    // like the result of std::count.
    if (c.cut) {
      // The label breaks where the layout did.
      EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), long(c.lines) - 1);
      EXPECT_EQ(shown.substr(0, 5), "word0");
    }
    if (!c.max_lines) {
      EXPECT_GT(pill->paragraph().lines.size(), 2u);
    }
  }
}

TEST_F(Pills, OnlyACappedPillCutsLongTextsFirst) {
  // Makes 250 words of seven letters, each followed by a space at index 7, 15 and so on up to
  // 1999. The text therefore ends in a space, and the uncapped layout must count that one too.
  std::string huge(2000, 'x');
  for (std::size_t i = 7; i < huge.size(); i += 8) huge[i] = ' ';
  StatusPill* open = make(1.0f, 0.0f, 0);
  open->present(huge);
  EXPECT_EQ(open->label()->text(), huge) << "no cap: laid out whole";
  ASSERT_EQ(open->paragraph().lines.size(), 1u);
  EXPECT_EQ(open->paragraph().lines[0].char_end, 2000);

  // With a wrap of 0 the text stays on one line, so the cap of three lines is never reached. The
  // cut seen here comes from the length limit that applies before the layout.
  StatusPill* capped = make(1.0f, 0.0f, 3);
  capped->present(huge);
  ASSERT_EQ(capped->paragraph().lines.size(), 1u);
  // char_end counts characters, so the ellipsis adds one to 512, although it adds three bytes to
  // the label's string. Index 511 is a space and stays in front of the ellipsis.
  EXPECT_EQ(capped->paragraph().lines[0].char_end, 513) << "512 characters and the ellipsis";
  EXPECT_EQ(capped->label()->text(), huge.substr(0, 512) + "\u2026");
}

TEST_F(Pills, ThePlateFitsTheWidestLineAndScalesWithDepth) {
  StatusPill* near_pill = make(1.0f);
  StatusPill* far_pill = make(2.0f);
  const std::string text = "Short\nA much longer second line\nmid";
  near_pill->present(text);
  far_pill->present(text);
  EXPECT_EQ(near_pill->label()->text(), text) << "without wrapping the lines stay as given";
  const TextLayout& p = near_pill->paragraph();
  ASSERT_EQ(p.lines.size(), 3u);
  // The middle line is the longest, so a layout that took its width from the first or the last
  // line would fail.
  EXPECT_EQ(p.width, p.lines[1].width);
  const float px = 0.009f / 35.0f;
  EXPECT_FLOAT_EQ(near_pill->label()->pixel_size(), px);
  // The padding is in layout pixels and scaled along with the text: 2.4 * 35 = 84 pixels on the
  // width and 1.2 * 35 = 42 on the height, in total for both sides.
  const Vec2 plate = (Vec2(p.width, p.height) + Vec2(2.4f, 1.2f) * 35.0f) * px;
  EXPECT_TRUE(glm::length(near_pill->plate_size() - plate) < 1e-6f);
  EXPECT_TRUE(glm::length(quad_size(near_pill) - plate) < 1e-6f) << "the quad is the plate's size";
  EXPECT_FLOAT_EQ(far_pill->label()->pixel_size(), 2.0f * px);
  // Both pills lay out the same text in the same pixels. Only the size of a pixel doubles with the
  // depth, and so the plate doubles in both directions.
  EXPECT_TRUE(glm::length(far_pill->plate_size() - 2.0f * plate) < 1e-6f);
  EXPECT_EQ(near_pill->material()->get_parameter("aspect"), ShaderValue(plate.x / plate.y));
  EXPECT_EQ(near_pill->material()->render_priority(), 10);
  EXPECT_EQ(near_pill->label()->render_priority(), 11);
  EXPECT_TRUE(near_pill->label()->no_depth_test());
  EXPECT_EQ(near_pill->label()->billboard(), BillboardMode::Enabled);

  // The layout font measures wider than the plain font: its plate leaves room for the bold ink.
  std::shared_ptr<Font> plain = FontLibrary::of(t.tree()).regular();
  EXPECT_GT(p.lines[1].width, plain->string_width("A much longer second line", 48.0f));
}

TEST_F(Pills, TheCopiesHoldTheFontFilesTheLibraryReadOnce) {
  FontLibrary& library = FontLibrary::of(t.tree());
  const std::shared_ptr<const std::string>& regular_file = library.regular()->file_bytes();
  ASSERT_TRUE(regular_file);
  // Comparing shared pointers compares addresses, so this proves that the copies use the very same
  // bytes in memory, not just equal contents.
  EXPECT_EQ(StatusPill::msdf_font(t.tree())->file_bytes(), regular_file);
  EXPECT_EQ(StatusPill::layout_font(t.tree())->file_bytes(), regular_file);
  EXPECT_EQ(StatusPill::msdf_bold_font(t.tree())->file_bytes(), library.file(StatusPill::BOLD_FONT));
}

TEST_F(Pills, TheDistanceFieldFontsAreSharedCopies) {
  std::shared_ptr<Font> regular = StatusPill::msdf_font(t.tree());
  std::shared_ptr<Font> bold = StatusPill::msdf_bold_font(t.tree());
  ASSERT_TRUE(regular && bold);
  EXPECT_EQ(StatusPill::msdf_font(t.tree()), regular);
  EXPECT_EQ(StatusPill::msdf_bold_font(t.tree()), bold);
  EXPECT_NE(regular, FontLibrary::of(t.tree()).regular()) << "a copy; the source font is left as it is";
  EXPECT_EQ(regular->options().base_size, 64);
  EXPECT_EQ(regular->options().spread, 8);
  EXPECT_TRUE(regular->options().multichannel && bold->options().multichannel) << "sharp corners when magnified";
  EXPECT_FALSE(FontLibrary::of(t.tree()).regular()->options().multichannel) << "the source font is left single-channel";
  (void)bold->glyph(bold->glyph_index(U'E'));
  // Three channels a pixel are what a multichannel distance field needs. A glyph is requested
  // before page 0 is looked at, so that there is something on it.
  EXPECT_EQ(bold->page(0).format(), ImageFormat::RGB8);
  EXPECT_TRUE(bold->is_bold());
  EXPECT_TRUE(bold->path().ends_with(StatusPill::BOLD_FONT)) << bold->path();
  EXPECT_EQ(StatusPill::layout_font(t.tree())->options().embolden, StatusPill::LAYOUT_BOLD);
  StatusPill* pill = make();
  EXPECT_EQ(pill->label()->font(), bold) << "the pill draws in the bold copy";
}
