// Scene files of 2D windows: what a good file builds, the first bad field
// of a bad one named with where it is, and the built controls' events.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/assets/view_scene.h"
#include "engine/core/scene_tree.h"
#include "engine/render/image.h"
#include "engine/scene/button.h"
#include "engine/scene/image_rect.h"
#include "engine/scene/label.h"
#include "engine/scene/panel.h"
#include "engine/scene/text_field.h"
#include "engine/scene/view2d.h"

using namespace orv;

namespace {

// Encodes a real picture of one opaque red, for the cases where the pixels must decode. Where a
// picture is to be refused for its claimed size, png_header is enough.
std::string png(int w, int h) {
  Image img(w, h, ImageFormat::RGBA8);
  img.fill(Color(1, 0, 0, 1));
  return img.encode_png();
}

// A PNG signature and header claiming a size, with no pixels behind it.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  // The length is passed explicitly here and below. The pieces further down hold zero bytes, and a
  // string built from the bare literal would stop at the first of them.
  std::string s("\x89PNG\r\n\x1a\n", 8);
  // The four bytes are the big-endian length 13, the size of the IHDR data: 4 for the width, 4 for
  // the height and the 5 appended last.
  s += std::string("\0\0\0\x0d", 4) + "IHDR";
  // PNG stores sizes with the high byte first, so a width of 4000 (0x0FA0) is written as 00 00 0F
  // A0.
  for (std::uint32_t v : {w, h})
    for (int shift : {24, 16, 8, 0}) s += char((v >> shift) & 255);
  // Bit depth 8, colour type 6 (RGBA), then zero for compression, filter and interlace. No
  // checksum or pixel data follows, so a reader can learn the size from this but cannot decode it.
  s += std::string("\x08\x06\0\0\0", 5);
  return s;
}

// The largest picture a scene takes, made once.
const std::string& full_side() {
  // Filling and encoding a picture of 2048 by 2048 is slow, and a Files is built for each
  // bad-field case, so the encoded bytes are kept for the whole run and merely copied into each
  // map.
  static const std::string bytes = png(kViewSceneMaxImageSide, kViewSceneMaxImageSide);
  return bytes;
}

// The files beside the scene; every path asked for is noted.
struct Files {
  // The sizes are chosen to meet the limits. side0 and side1 hold 2 x 2048 x 2048 = 8388608
  // pixels, exactly the total a scene may have, so the 32 pixels of icon.png are enough to exceed
  // it. art/big.png is over the limit on one side, at 4000 against 2048.
  std::map<std::string, std::string> bytes{{"icon.png", png(8, 4)},
                                           {"art/big.png", png_header(4000, 10)},
                                           {"junk.png", "not a picture"},
                                           {"side0.png", full_side()},
                                           {"side1.png", full_side()}};
  // Filled before the lookup, so paths that turn out to be missing are listed too, in the order
  // they were asked for and with repeats kept.
  std::vector<std::string> asked;
  ViewSceneFiles reader() {
    // The returned function holds a pointer to this Files, so the Files must outlive every call
    // made through it. The tests keep it as a local beside the read.
    return [this](const std::string& path) -> std::optional<std::string> {
      asked.push_back(path);
      auto it = bytes.find(path);
      // An empty optional stands for a file that does not exist, which the reader of the scene
      // reports as "no file". That is different from a file whose bytes are no picture, as with
      // junk.png.
      if (it == bytes.end()) return std::nullopt;
      return it->second;
    };
  }
};

// Used by the building test and by the event test, which find controls by the names given here and
// compare positions worked out from these numbers. A change to a name, "rect" or "min_size" has to
// be carried into both.
const char* kForm = R"({
  "size": [640, 400],
  "root": {"type": "panel", "name": "card", "anchors": [0, 0, 1, 1], "fill": "#203040", "radius": 12,
    "children": [
      {"type": "column", "name": "stack", "rect": [20, 20, 600, 360], "separation": 10, "align": "center",
       "children": [
         {"type": "label", "name": "title", "text": "Hello", "font_size": 30, "color": "#ffcc00", "align": "center"},
         {"type": "image", "name": "logo", "src": "icon.png", "min_size": [80, 40], "h": ["center"]},
         {"type": "row", "name": "line", "min_size": [0, 48], "children": [
           {"type": "field", "name": "who", "placeholder": "Your name", "h": ["fill", "expand"], "stretch": 3},
           {"type": "button", "name": "ok", "text": "OK", "min_size": [100, 0], "disabled": false}
         ]}
       ]}
    ]}
})";

}  // namespace

// Reading and building are separate steps: read_view_scene gives a plain description with the
// pictures already loaded, and ViewSceneRoot turns that description into live controls. The test
// checks the first result before using it for the second.
TEST(ViewSceneFile, AGoodFileBuildsItsControlsWithTheirFields) {
  Files files;
  const ViewSceneRead read = read_view_scene(kForm, files.reader());
  ASSERT_TRUE(read.error.empty()) << read.error;
  ASSERT_TRUE(read.scene);
  EXPECT_EQ(read.scene->size, Vec2i(640, 400));
  // Comparing the whole list shows that the picture was asked for once and that nothing else was
  // requested.
  EXPECT_EQ(files.asked, (std::vector<std::string>{"icon.png"}));

  SceneTree tree{std::make_unique<ManualClock>()};
  auto* view = tree.root()->make_child<View2D>();
  // The view gets the scene's size before the root is added, so the root and the card anchored to
  // all four sides come out at 640 by 400.
  view->set_size(read.scene->size);
  auto* root = view->add_child(std::make_unique<ViewSceneRoot>(*read.scene));
  EXPECT_EQ(root->size(), Vec2(640, 400)) << "the scene fills its view";

  // The lookup gives a Control, so the cast also checks that "type" built the right class; a wrong
  // class would give null and stop the test at the assertion.
  auto* card = dynamic_cast<Panel*>(root->find("card"));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->size(), Vec2(640, 400));
  EXPECT_EQ(card->style().fill.to_hex(false), "203040");
  EXPECT_EQ(card->style().radii, CornerRadii::all(12));
  Control* stack = root->find("stack");
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->rect(), Rect2(20, 20, 600, 360)) << "\"rect\" places the control in its parent";

  auto* title = dynamic_cast<Label*>(root->find("title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Hello");
  EXPECT_EQ(title->font_size(), 30);
  EXPECT_EQ(title->color().to_hex(false), "ffcc00");
  EXPECT_EQ(title->horizontal_alignment(), HorizontalAlignment::Center);

  auto* logo = dynamic_cast<ImageRect*>(root->find("logo"));
  ASSERT_NE(logo, nullptr);
  ASSERT_NE(logo->texture(), nullptr);
  EXPECT_EQ(Vec2i(logo->texture()->width(), logo->texture()->height()), Vec2i(8, 4));
  // The "center" flag without "fill" keeps the picture at its minimum width instead of stretching
  // it over the column's 600.
  EXPECT_EQ(logo->size(), Vec2(80, 40)) << "centred in the column at its minimum size";
  // The column starts at x = 20 and is 600 wide, so an 80 wide picture begins at 20 + 520 / 2 =
  // 280. Half a pixel is allowed for rounding.
  EXPECT_NEAR(logo->global_position().x, 20 + (600 - 80) / 2.0f, 0.5f);

  auto* who = dynamic_cast<TextField*>(root->find("who"));
  auto* ok = dynamic_cast<Button*>(root->find("ok"));
  ASSERT_NE(who, nullptr);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(who->placeholder(), "Your name");
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(ok->size().x, 100.0f);
  // The row is 600 wide and the button takes 100, which leaves at most 500 for the field. The
  // looser bound of 400 leaves room for the row's gap, whose default is not fixed by this test.
  EXPECT_GT(who->size().x, 400.0f) << "the expanding field takes the rest of the row";
  EXPECT_EQ(root->find("nobody"), nullptr);
}

TEST(ViewSceneFile, DefaultsOfAMinimalFile) {
  // No reader is needed, because the file names no picture.
  const ViewSceneRead read = read_view_scene(R"({"root": {"type": "label", "text": "hi"}})", nullptr);
  ASSERT_TRUE(read.scene) << read.error;
  EXPECT_EQ(read.scene->size, Vec2i(1024, 680));
  EXPECT_EQ(read.scene->root.kind, ViewItemKind::Label);
  EXPECT_EQ(read.scene->root.font_size, 16);
  EXPECT_TRUE(read.scene->root.visible);
  // A control fills its slot by default but does not expand, so it claims no spare room unless the
  // file asks for it.
  EXPECT_EQ(read.scene->root.h_flags, unsigned(kSizeFill));
}

// Each bad file names its first bad field; nothing is built from it.
TEST(ViewSceneFile, EveryBadFieldIsNamedWithWhereAndWhy) {
  // Wraps one label in 24 panels from the inside out, which puts the label on level 25, one past
  // the limit. The error must therefore name a path of 24 steps below the root.
  const std::string deep = [] {
    std::string s = R"({"type": "label"})";
    for (int i = 0; i < kViewSceneMaxDepth; ++i) s = R"({"type": "panel", "children": [)" + s + "]}";
    return R"({"root": )" + s + "}";
  }();
  // The column counts as a control as well, so with 512 labels there are 513. Labels 0 to 510
  // bring the count to 512, and the label at index 511 is the first one too many.
  const std::string many = [] {
    std::string s = R"({"root": {"type": "column", "children": [)";
    for (int i = 0; i < kViewSceneMaxControls; ++i) s += std::string(i ? "," : "") + R"({"type": "label"})";
    return s + "]}}";
  }();
  struct Case {
    std::string file;
    std::string error;
  };
  // Messages are compared whole, so the wording, the path and the limits in them are all fixed
  // here. Some cases also fix the order of the checks. The oversized file is nothing but spaces,
  // yet it is refused for its size and not as bad JSON. The 4000 wide picture has no pixels behind
  // its header, yet the complaint is about its size, so the header is judged before any decoding.
  const Case cases[] = {
      {"[1, 2]", "scene: expected an object with \"root\""},
      {"{\"root\": ", "scene: not JSON, or nested deeper than 24 controls"},
      {std::string(kViewSceneMaxBytes + 1, ' '), "scene: larger than 262144 bytes"},
      {R"({"size": [640, 400]})", "root: missing"},
      {R"({"root": {"type": "label"}, "colour": 1})", "scene.colour: unknown field"},
      {R"({"size": [640], "root": {"type": "label"}})", "size: expected a list of 2 numbers"},
      {R"({"size": [32, 400], "root": {"type": "label"}})", "size: expected whole pixels from 64 to 4096"},
      {R"({"size": [640.5, 400], "root": {"type": "label"}})", "size: expected whole pixels from 64 to 4096"},
      {R"({"root": "label"})", "root: expected a control object"},
      {R"({"root": {"text": "hi"}})",
       "root.type: expected one of panel, row, column, margin, label, button, field, image"},
      {R"({"root": {"type": "slider"}})", "root.type: unknown control type \"slider\""},
      {R"({"root": {"type": "label", "colour": "#fff"}})", "root.colour: not a field of a label"},
      {R"({"root": {"type": "label", "children": []}})", "root.children: not a field of a label"},
      {R"({"root": {"type": "panel", "children": {}}})", "root.children: expected a list of controls"},
      {R"({"root": {"type": "panel", "children": [{"type": "label"}, {"type": "label", "font_size": 0}]}})",
       "root.children[1].font_size: expected a whole number from 1 to 256"},
      {R"({"root": {"type": "label", "font_size": 12.5}})", "root.font_size: expected a whole number from 1 to 256"},
      {R"({"root": {"type": "button", "text": "OK"}})", "root.name: a button needs a name, which its events carry"},
      {R"({"root": {"type": "field"}})", "root.name: a field needs a name, which its events carry"},
      {R"({"root": {"type": "label", "name": ""}})", "root.name: expected a non-empty text"},
      {R"({"root": {"type": "row", "children": [{"type": "label", "name": "a"}, {"type": "button", "name": "a"}]}})",
       "root.children[1].name: \"a\" names another control too"},
      {R"({"root": {"type": "label", "rect": [0, 0, 10, 10], "offsets": [0, 0, 1, 1]}})",
       "root.rect: give either \"rect\" or \"anchors\" and \"offsets\""},
      {R"({"root": {"type": "label", "rect": [0, 0, -1, 10]}})", "root.rect: expected a width and height of at least 0"},
      {R"({"root": {"type": "label", "anchors": [0, 0, 1.5, 1]}})", "root.anchors: expected fractions from 0 to 1"},
      {R"({"root": {"type": "label", "offsets": [0, 0, "1", 1]}})", "root.offsets[2]: expected a finite number"},
      {R"({"root": {"type": "label", "min_size": [-1, 0]}})", "root.min_size: expected sizes of at least 0"},
      {R"({"root": {"type": "label", "h": ["grow"]}})", "root.h[0]: expected one of fill, expand, center, end"},
      {R"({"root": {"type": "label", "v": "fill"}})", "root.v: expected a list of \"fill\", \"expand\", \"center\", \"end\""},
      {R"({"root": {"type": "label", "stretch": 0}})", "root.stretch: expected a share above 0"},
      {R"({"root": {"type": "label", "visible": 1}})", "root.visible: expected true or false"},
      {R"({"root": {"type": "panel", "fill": "#12345"}})",
       "root.fill: \"#12345\" is no colour (expected \"#rgb\", \"#rgba\", \"#rrggbb\" or \"#rrggbbaa\")"},
      {R"({"root": {"type": "panel", "radius": -2}})", "root.radius: expected pixels of at least 0"},
      {R"({"root": {"type": "row", "align": "left"}})", "root.align: expected one of begin, center, end"},
      {R"({"root": {"type": "label", "align": "begin"}})", "root.align: expected one of left, center, right"},
      {R"({"root": {"type": "label", "valign": "middle"}})", "root.valign: expected one of top, center, bottom"},
      {R"({"root": {"type": "margin", "margins": [1, 2, 3]}})", "root.margins: expected a list of 4 numbers"},
      {R"({"root": {"type": "label", "text": ")" + std::string(kViewSceneMaxText + 1, 'x') + "\"}}",
       "root.text: longer than 4096 bytes"},
      {R"({"root": {"type": "field", "name": "f", "secret": "yes"}})", "root.secret: expected true or false"},
      {R"({"root": {"type": "image"}})", "root.src: an image needs a picture file"},
      {R"({"root": {"type": "image", "src": "../secret.png"}})",
       "root.src: \"../secret.png\" is not a path inside the scene's folder"},
      {R"({"root": {"type": "image", "src": "/etc/icon.png"}})",
       "root.src: \"/etc/icon.png\" is not a path inside the scene's folder"},
      {R"({"root": {"type": "image", "src": "art/./big.png"}})",
       "root.src: \"art/./big.png\" is not a path inside the scene's folder"},
      {R"({"root": {"type": "image", "src": "missing.png"}})", "root.src: no file \"missing.png\""},
      {R"({"root": {"type": "image", "src": "junk.png"}})", "root.src: \"junk.png\" is not a PNG, JPEG or WebP picture"},
      {R"({"root": {"type": "image", "src": "art/big.png"}})",
       "root.src: \"art/big.png\" is larger than 2048 pixels a side"},
      {R"({"root": {"type": "row", "children": [{"type": "image", "src": "side0.png"},)"
       R"( {"type": "image", "src": "side1.png"}, {"type": "image", "src": "icon.png"}]}})",
       "root.children[2].src: the scene's pictures hold more than 8388608 pixels together"},
      {deep, "root" + [] {
         // Repeats the step as often as the panels were nested, so this path follows the limit if
         // it changes. The number 24 in the message does not.
         std::string w;
         for (int i = 0; i < kViewSceneMaxDepth; ++i) w += ".children[0]";
         return w;
       }() + ": controls nest deeper than 24"},
      {many, "root.children[511]: more than 512 controls"},
  };
  // A new Files for each case keeps the list of requested paths from carrying over into the next.
  for (const Case& c : cases) {
    Files files;
    const ViewSceneRead read = read_view_scene(c.file, files.reader());
    // The file text is cut to 200 characters because some cases are very long, the largest being
    // 262145 bytes.
    EXPECT_EQ(read.error, c.error) << c.file.substr(0, 200);
    EXPECT_FALSE(read.scene) << c.file.substr(0, 200);
    // The check on the path has to come before the reader is called. Refusing "../secret.png"
    // after reading it would give the same message but fail here.
    for (const std::string& asked : files.asked)
      EXPECT_EQ(asked.find(".."), std::string::npos) << "a path leaving the folder is never read: " << asked;
  }
}

// A window scene around one wrapping label, with one field of the column
// (or of the label's sibling) set to a given text.
std::string wrapping_card(const std::string& column_fields, const std::string& sibling_fields = "") {
  // The arguments are pasted in as raw JSON straight after a finished field, so each must begin
  // with a comma, as in , "separation": 1e39. The second label is written only when sibling fields
  // are given, and it is then root.children[1].
  return R"({"size": [640, 400], "root": {"type": "column")" + column_fields +
         R"(, "children": [{"type": "label", "text": "Hello", "wrap": true})" +
         (sibling_fields.empty() ? "" : R"(, {"type": "label")" + sibling_fields + "}") + "]}}";
}

// A number past the float range would become an infinity in a control, which
// layout takes for a size: each is refused by its field, sums of a rect too.
TEST(ViewSceneFile, NumbersPastTheFloatRangeAreRefusedByField) {
  struct Case {
    std::string file;
    std::string error;
  };
  // The largest float is about 3.4028e38, so 1e39 is a valid JSON number and a valid double but
  // has no finite float value.
  const std::string beyond = ": expected a number within the float range (-3.4e38 to 3.4e38)";
  // Two of the rects hold numbers that fit on their own but not when added: x 3e38 plus width 3e38
  // is 6e38, and y 2e38 plus height 2e38 is 4e38. The error then names the width or height, at
  // index 2 or 3, and not the position.
  const Case cases[] = {
      {wrapping_card(R"(, "rect": [0, 0, 600, 1e39])"), "root.rect[3]" + beyond},
      {wrapping_card(R"(, "rect": [-1e39, 0, 600, 400])"), "root.rect[0]" + beyond},
      {wrapping_card(R"(, "rect": [3e38, 0, 3e38, 400])"), "root.rect[2]: x + width lies beyond the float range (3.4e38)"},
      {wrapping_card(R"(, "rect": [0, 2e38, 10, 2e38])"), "root.rect[3]: y + height lies beyond the float range (3.4e38)"},
      {wrapping_card(R"(, "offsets": [0, 0, 600, 1e39])"), "root.offsets[3]" + beyond},
      {wrapping_card(R"(, "anchors": [0, 0, 1, 1], "offsets": [-1e39, 0, 0, 0])"), "root.offsets[0]" + beyond},
      {wrapping_card("", R"(, "min_size": [0, 1e39])"), "root.children[1].min_size[1]" + beyond},
      {wrapping_card(R"(, "separation": 1e39)"), "root.separation" + beyond},
      {wrapping_card("", R"(, "stretch": 1e39)"), "root.children[1].stretch" + beyond},
      {R"({"root": {"type": "margin", "margins": [0, 1e39, 0, 0], "children": [{"type": "label", "wrap": true}]}})",
       "root.margins[1]" + beyond},
      {R"({"root": {"type": "panel", "radius": 1e300}})", "root.radius" + beyond},
      {R"({"root": {"type": "panel", "border_width": -1e39}})", "root.border_width" + beyond},
  };
  for (const Case& c : cases) {
    const ViewSceneRead read = read_view_scene(c.file, nullptr);
    EXPECT_EQ(read.error, c.error) << c.file;
    EXPECT_FALSE(read.scene) << c.file;
  }
}

// Numbers a float holds read as before, even where layout's sums of them
// leave the float range: every control keeps a finite rectangle, and a
// wrapping label's answer to its resize ends instead of recursing.
TEST(ViewSceneFile, HugeNumbersAFloatHoldsLayOutFinite) {
  // Each number here fits in a float, 3.4e38 only just, but several combinations do not. Offsets
  // from -3e38 to 3e38 span 6e38, two margins of 3e38 on opposite sides add up to 6e38, and so do
  // the two stretch shares. Reading must accept them all, which leaves it to layout to keep the
  // results finite. The wrapping labels matter because their height depends on the width they are
  // given.
  const std::string files[] = {
      wrapping_card(R"(, "rect": [0, 0, 600, 1e30])"),
      wrapping_card(R"(, "rect": [0, 0, 600, 3.4e38])"),
      wrapping_card(R"(, "offsets": [-3e38, -3e38, 3e38, 3e38])"),
      wrapping_card(R"(, "separation": 3e38)", R"(, "min_size": [3e38, 3e38])"),
      wrapping_card(R"(, "anchors": [0, 0, 1, 1])", R"(, "v": ["fill", "expand"], "stretch": 3e38)"),
      R"({"root": {"type": "column", "children": [{"type": "label", "text": "a", "wrap": true, "v": ["fill", "expand"], "stretch": 3e38},
                   {"type": "label", "text": "b", "wrap": true, "v": ["fill", "expand"], "stretch": 3e38}]}})",
      R"({"root": {"type": "margin", "margins": [3e38, 3e38, 3e38, 3e38],
                   "children": [{"type": "label", "text": "Hello", "wrap": true}]}})",
  };
  for (const std::string& file : files) {
    const ViewSceneRead read = read_view_scene(file, nullptr);
    // A refusal here would mean the range check had become too strict, so the error is printed
    // with the file.
    ASSERT_TRUE(read.scene) << file << ": " << read.error;
    SceneTree tree{std::make_unique<ManualClock>()};
    auto* view = tree.root()->make_child<View2D>();
    view->set_size(read.scene->size);
    auto* root = view->add_child(std::make_unique<ViewSceneRoot>(*read.scene));
    // Walks the whole tree with a list of its own, since an infinity may show up in a deep child
    // while its parent's rectangle is still finite. Children that are not controls have no
    // rectangle and are skipped.
    std::vector<Control*> todo{root};
    while (!todo.empty()) {
      Control* c = todo.back();
      todo.pop_back();
      const Rect2 r = c->rect();
      // All four numbers are tested because a position can overflow while the size stays finite,
      // and the other way round. isfinite also rejects NaN, which subtracting one infinity from
      // another would give.
      EXPECT_TRUE(std::isfinite(r.position.x) && std::isfinite(r.position.y) && std::isfinite(r.size.x) &&
                  std::isfinite(r.size.y))
          << file << ": " << c->name();
      for (Node* n : c->children())
        if (auto* child = dynamic_cast<Control*>(n)) todo.push_back(child);
    }
  }
}

// The two items differ in "keep_ratio", which shows that the texture is shared while the other
// fields stay with each item.
TEST(ViewSceneFile, OnePictureNamedTwiceIsReadOnceAndShared) {
  Files files;
  const ViewSceneRead read = read_view_scene(
      R"({"root": {"type": "row", "children": [{"type": "image", "src": "icon.png"},
                                               {"type": "image", "src": "icon.png", "keep_ratio": false}]}})",
      files.reader());
  ASSERT_TRUE(read.scene) << read.error;
  // The second mention has to be answered from what was already loaded; a second read would make
  // this 2.
  EXPECT_EQ(files.asked.size(), 1u);
  EXPECT_EQ(read.scene->root.children[0].texture, read.scene->root.children[1].texture);
  EXPECT_FALSE(read.scene->root.children[1].keep_ratio);
}

// Needs no tree or view: drawn_rect is worked out from the control's size, its texture and the
// ratio setting.
TEST(ViewSceneFile, APictureKeepsItsProportionsCentredOrFillsItsRect) {
  ImageRect image;
  image.set_size(Vec2(100, 100));
  EXPECT_TRUE(image.drawn_rect().is_empty()) << "nothing without a texture";
  Image wide(8, 4, ImageFormat::RGBA8);
  image.set_texture(Texture2D::from_image(wide));
  // The scale is the smaller of 100 / 8 = 12.5 and 100 / 4 = 25, so the picture is drawn 100 by
  // 50. The 50 left over in height is split evenly, which puts the top at 25.
  EXPECT_EQ(image.drawn_rect(), Rect2(0, 25, 100, 50));
  image.set_keep_ratio(false);
  // Without the ratio each axis is scaled by itself, 12.5 across and 25 down, and the whole square
  // is covered.
  EXPECT_EQ(image.drawn_rect(), Rect2(0, 0, 100, 100));
}

// The built controls as the wearer meets them: presses and edits come out
// named; changes by name reach only controls that take them.
TEST(ViewSceneFile, ButtonsAndFieldsReportByNameAndTakeChangesByName) {
  Files files;
  const ViewSceneRead read = read_view_scene(kForm, files.reader());
  ASSERT_TRUE(read.scene) << read.error;
  SceneTree tree{std::make_unique<ManualClock>()};
  auto* view = tree.root()->make_child<View2D>();
  view->set_size(read.scene->size);
  auto* root = view->add_child(std::make_unique<ViewSceneRoot>(*read.scene));
  std::vector<std::string> heard;
  // Joins kind, control and text with spaces. A press carries no text, so its entry ends in a
  // space, as in "pressed ok ".
  root->input.connect([&](const ViewSceneEvent& e) { heard.push_back(std::string(view_scene_event_name(e.kind)) + " " + e.control + " " + e.text); });

  // Sends a press and a release at the control's centre through the view, so the control is found
  // by position as with a real mouse. The last argument is the set of buttons held after the
  // event: the left one on the press, none on the release.
  auto click = [&](Control* c) {
    const Vec2 at = c->global_rect().center();
    view->push_input(InputEvent::mouse_button_event(MouseButton::Left, true, at, mouse_button_bit(MouseButton::Left)));
    view->push_input(InputEvent::mouse_button_event(MouseButton::Left, false, at, 0));
  };
  click(root->find("ok"));
  click(root->find("title"));  // a label hears nothing
  // Gives the field the keyboard, so the characters typed next go to it.
  click(root->find("who"));
  // Each character is sent as a press and a release. Two characters must give two changes, "A" and
  // then "Al", so the releases must add nothing.
  for (char32_t ch : std::u32string(U"Al")) {
    view->push_input(InputEvent::char_event(ch, true));
    view->push_input(InputEvent::char_event(ch, false));
  }
  view->push_input(InputEvent::key_event(Key::Enter, true));
  view->push_input(InputEvent::key_event(Key::Enter, false));
  // The whole list is compared, so the order counts and an extra event from the label or from a
  // key release would fail the test.
  EXPECT_EQ(heard, (std::vector<std::string>{"pressed ok ", "changed who A", "changed who Al", "submitted who Al"}));

  // Emptied so that the checks for silence below see just what happens from here on.
  heard.clear();
  EXPECT_TRUE(root->set_text("who", "Bea"));
  EXPECT_EQ(root->text("who"), "Bea");
  EXPECT_TRUE(heard.empty()) << "a change by name is no edit";
  // A label takes a new text by name although it reports no events of its own.
  EXPECT_TRUE(root->set_text("title", "Bye"));
  EXPECT_EQ(root->text("title"), "Bye");
  // False means that nothing was changed, either because the control has no text or, as with
  // "nobody" below, because no control has that name. For reading, the same answer is an empty
  // optional.
  EXPECT_FALSE(root->set_text("logo", "x")) << "a picture has no text";
  EXPECT_FALSE(root->text("card").has_value());
  EXPECT_FALSE(root->set_text("nobody", "x"));

  // The list is still empty at this point, as the changes by name added nothing, so any entry
  // found after the click would come from the disabled button.
  EXPECT_TRUE(root->set_disabled("ok", true));
  click(root->find("ok"));
  EXPECT_TRUE(heard.empty()) << "a disabled button is not pressed";
  // A label is found but cannot be disabled, so the call reports false just as it would for an
  // unknown name.
  EXPECT_FALSE(root->set_disabled("title", true));
  EXPECT_TRUE(root->set_shown("logo", false));
  // A hidden control stays in the tree and can still be found by its name, so it can be shown
  // again later.
  EXPECT_FALSE(root->find("logo")->is_visible());
  EXPECT_FALSE(root->set_shown("nobody", false));
}
