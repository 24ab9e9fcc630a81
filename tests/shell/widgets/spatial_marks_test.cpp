// The glass kit's icons and labels: where icon images come from, and labels
// that keep their letter size unless a line would be too wide.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/widgets/spatial.h"
#include "shell/widgets/status_pill.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using orv::shell::Spatial;

namespace {

// A 5 x 3 opaque blue PNG.
std::string blue_png() {
  // The size is unlike the 16 x 16 blank and the 256 x 256 plus, so the size alone tells which
  // source an icon came from.
  Image img(5, 3, ImageFormat::RGBA8);
  img.fill(Color(0, 0, 1, 1));
  return img.encode_png();
}

// Twice as wide as high, so that a test can tell whether an icon keeps its image's aspect.
const char* kRedSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12"><rect width="24" height="12" fill="#ff0000"/></svg>)";

// A package folder of icons only.
struct IconPackage {
  test::TempTree t;
  std::string dir = fs::make_temp_dir("orvane-icons");
  IconPackage() {
    EXPECT_EQ(fs::make_dirs(fs::join(dir, "assets/icons")), Error::Ok);
    // From here on the tree looks for icons in the temporary folder, so a key without a file there
    // counts as missing even if the real package has it.
    t.tree().paths().set_package_dir(dir);
  }
  ~IconPackage() { (void)fs::remove_all(dir); }
  // The name ends in .svg whatever the bytes are. The PNG stored this way must still load as a
  // bitmap, which shows that the content decides and not the extension.
  void file(const std::string& key, const std::string& bytes) {
    ASSERT_EQ(fs::write_file(fs::join(dir, "assets/icons/" + key + ".svg"), bytes), Error::Ok);
  }
};

// The share of pixels that are more than half opaque, from 0 for a blank image to 1 for a filled
// one. Each comparison adds 1 or 0 to the count.
float opaque_share(const Image& img) {
  int opaque = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) opaque += img.get_pixel(x, y).a > 0.5f;
  return float(opaque) / float(img.width() * img.height());
}

}  // namespace

TEST(SpatialMarks, AnIconsImageComesFromItsFileTheBuiltInPlusOrIsBlank) {
  IconPackage pkg;
  // The files are written before the first lookup, because a texture is made once per key and a
  // later change to the file would not be seen.
  pkg.file("box", kRedSquare);
  pkg.file("light", blue_png());
  // A red file under the key of the built-in plus: the white centre expected below proves that the
  // file is not used.
  pkg.file("create", kRedSquare);
  pkg.file("ring", "<svg this is not");
  pkg.file("sphere", "");
  struct Case {
    const char* key;
    Vec2i size;
    bool mipmaps;
    Color centre;
  };
  const Color clear(0, 0, 0, 0);
  const Case cases[] = {
      {"box", Vec2i(48, 24), true, Color(1, 0, 0, 1)},      // SVG at twice its size
      {"light", Vec2i(5, 3), false, Color(0, 0, 1, 1)},     // a bitmap is used unchanged
      {"create", Vec2i(256, 256), true, Color(1, 1, 1, 1)}, // the plus, whatever the file
      {"ring", Vec2i(16, 16), false, clear},                // does not parse
      {"sphere", Vec2i(16, 16), false, clear},              // empty
      {"no-such-icon", Vec2i(16, 16), false, clear},        // missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto tex = Spatial::icon_texture(pkg.t.tree(), c.key);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->image().size(), c.size);
    EXPECT_EQ(tex->image().has_mipmaps(), c.mipmaps);
    // The middle pixel is painted in each drawn case; for the plus it is (128, 128), where the two
    // strokes cross. In a blank it is clear.
    const Color got = tex->image().get_pixel(c.size.x / 2, c.size.y / 2);
    EXPECT_NEAR(got.r, c.centre.r, 0.02f);
    EXPECT_NEAR(got.b, c.centre.b, 0.02f);
    EXPECT_NEAR(got.a, c.centre.a, 0.02f);
    // The same pointer comes back for blanks too, so a missing or broken file also yields one
    // shared texture.
    EXPECT_EQ(Spatial::icon_texture(pkg.t.tree(), c.key), tex) << "made once";
  }
  // The plus is two strokes through the middle: the corners stay clear.
  const Image& plus = Spatial::icon_texture(pkg.t.tree(), "create")->image();
  EXPECT_EQ(plus.get_pixel(10, 10).a, 0.0f);
  // On a 256 pixel image, 5 of 24 units is about row 53. Row 60 is therefore inside the vertical
  // stroke and row 30 is above its end.
  EXPECT_GT(plus.get_pixel(128, 60).a, 0.9f) << "the vertical stroke";
  EXPECT_EQ(plus.get_pixel(128, 30).a, 0.0f) << "the stroke ends at 5 of 24";
}

TEST(SpatialMarks, AnIconIsAQuadOfTheRequestedWidthTintedOnTheForeground) {
  IconPackage pkg;
  pkg.file("box", kRedSquare);
  Node* parent = pkg.t.tree().root()->make_child<Node3D>("Tile");
  const Color tint(0.2f, 0.4f, 1.0f, 0.5f);
  // The second key has no file, yet it must give a full node with the blank texture, so callers
  // need not handle a missing icon separately.
  for (const char* key : {"box", "no-such-icon"}) {
    SCOPED_TRACE(key);
    MeshInstance* icon = Spatial::icon(parent, key, 0.0168f, tint);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->parent(), parent);
    const Aabb box = icon->mesh()->aabb();
    EXPECT_NEAR(box.size.x, 0.0168f, 1e-6f);
    auto m = Spatial::icon_material(icon);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->render_priority(), Spatial::FOREGROUND_PRIORITY);
    EXPECT_EQ(m->shading, ShadingMode::Unshaded);
    EXPECT_EQ(m->transparency, Transparency::Alpha);
    EXPECT_EQ(m->albedo_color, tint);
    // The texture is shared between icons of the same key, so the tint belongs in the material's
    // albedo colour and not in the image.
    EXPECT_EQ(m->albedo_texture, Spatial::icon_texture(pkg.t.tree(), key));
    EXPECT_EQ(m->texture_filter, TextureFilter::LinearMipmapAnisotropic);
    EXPECT_EQ(icon->cast_shadow(), ShadowCasting::Off);
  }
  // The caller gives only the width. The image is 48 x 24, so the height is 0.0168 x 24 / 48 =
  // 0.0084.
  EXPECT_NEAR(Spatial::icon(parent, "box", 0.0168f)->mesh()->aabb().size.y, 0.0084f, 1e-6f) << "the image's aspect";
  EXPECT_EQ(Spatial::icon(nullptr, "box", 0.01f), nullptr);
}

TEST(SpatialMarks, EveryIconKeyHasArtworkInThePackage) {
  // No package folder is set here, so the keys are checked against the build's own artwork.
  test::TempTree t;
  for (std::string_view key : Spatial::ICON_KEYS) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(Spatial::has_icon(key));
    const Image& img = Spatial::icon_texture(t.tree(), key)->image();
    // A blank is 16 pixels wide, so this lower limit is enough to catch a missing or unreadable
    // file.
    EXPECT_GE(img.width(), 48) << "drawn from the file, not blank";
    // The two limits catch opposite mistakes: an image with almost nothing drawn falls below 0.03,
    // and one with a filled background rises above 0.6.
    const float share = opaque_share(img);
    EXPECT_GT(share, 0.03f) << "some strokes";
    EXPECT_LT(share, 0.6f) << "white marks on transparent";
  }
  EXPECT_FALSE(Spatial::has_icon("ad_sites"));
  EXPECT_FALSE(Spatial::has_icon(""));
}

TEST(SpatialMarks, ALabelUsesTheKitsFontSettings) {
  test::TempTree t;
  Node* parent = t.tree().root()->make_child<Node3D>("Card");
  for (bool bold : {false, true}) {
    SCOPED_TRACE(bold);
    TextLabel* l = Spatial::label(parent, bold, Color(1, 0, 0, 1));
    ASSERT_NE(l, nullptr);
    // Compares font pointers: labels take the tree's shared fonts from the status pill and do not
    // load their own.
    EXPECT_EQ(l->font(), bold ? shell::StatusPill::msdf_bold_font(t.tree()) : shell::StatusPill::msdf_font(t.tree()));
    EXPECT_EQ(l->font_size(), 48);
    EXPECT_EQ(l->outline_size(), 0);
    EXPECT_FLOAT_EQ(l->line_spacing(), -6.0f);
    EXPECT_EQ(l->modulate(), Color(1, 0, 0, 1));
    EXPECT_EQ(l->texture_filter(), TextureFilter::Linear);
    EXPECT_EQ(l->render_priority(), Spatial::FOREGROUND_PRIORITY);
    EXPECT_EQ(l->horizontal_alignment(), TextLabel::HAlign::Center);
    EXPECT_EQ(l->parent(), parent);
  }
}

TEST(SpatialMarks, FitLabelKeepsTheLetterSizeUnlessTheWidestLineIsTooWide) {
  test::TempTree t;
  Node* parent = t.tree().root()->make_child<Node3D>("Card");
  // One label is used for all cases, so each fit must replace the text and the pixel size left by
  // the case before, including growing back when a shrunk size no longer applies.
  TextLabel* l = Spatial::label(parent, false);
  const float px = 0.000246f;
  // Measured at 48, the font size that labels are given. Multiplying by the pixel size turns it
  // into the drawn width, as in word * px below.
  const float word = shell::StatusPill::msdf_font(t.tree())->string_width("Companion", 48.0f);
  // Guards the cases that follow: with a font that measures nothing, every text would fit and the
  // shrinking would not be tested.
  ASSERT_GT(word, 100.0f);
  struct Case {
    const char* what;
    std::string text;
    float width;
    float pixel_size;
    float drawn_width;
  };
  // Where the word gets half the room it needs, the pixel size halves from 0.000246 to 0.000123.
  // The empty text has no width to divide by; its expected size, 0.0001, is what a line one unit
  // wide would get, since 0.0001 / 1 is below px.
  const Case cases[] = {
      {"a word that fits", "Companion", 0.0684f, px, word * px},
      {"a word too wide shrinks to the width", "Companion", word * px * 0.5f, px * 0.5f, word * px * 0.5f},
      {"the widest of several lines counts", "Go\nCompanion\nOk", word * px * 0.5f, px * 0.5f, word * px * 0.5f},
      {"an empty text", "", 0.0001f, 0.0001f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spatial::fit_label(l, c.text, px, c.width);
    EXPECT_EQ(l->text(), c.text);
    // The tolerance scales with the expected value because pixel sizes are so small: for 0.000246
    // it is about 0.000000025, while a fixed 0.0001 would accept a wrong size.
    EXPECT_NEAR(l->pixel_size(), c.pixel_size, c.pixel_size * 1e-4f);
    EXPECT_NEAR(Spatial::label_width(l), c.drawn_width, 1e-6f);
    // Leaves a little room for float rounding, since a shrunk line is meant to fill the width
    // exactly.
    EXPECT_LE(Spatial::label_width(l), c.width * (1.0f + 1e-5f));
  }
}
