/*
 * Turns the JSON text of a scene into a checked tree of plain items, and builds live controls from
 * such a tree. Reading goes through one Reader, which checks fields, fetches pictures through the
 * caller's file function and keeps totals across the whole tree; one recorded error drops the
 * scene. Building walks the items from the root down, adds each control to its parent before its
 * children, and joins the signals of buttons and fields into one event signal. Lookups and changes
 * by name use the map filled during that walk.
 */
#include "engine/assets/view_scene.h"

#include <cmath>
#include <limits>
#include <set>

#include "engine/assets/image_header.h"
#include "engine/core/field_reader.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "engine/scene/button.h"
#include "engine/scene/image_rect.h"
#include "engine/scene/label.h"
#include "engine/scene/panel.h"
#include "engine/scene/text_field.h"

namespace orv {

namespace {

struct KindName {
  const char* name;
  ViewItemKind kind;
};
// Maps a type text to its kind. A new kind needs a row here, a set in kind_keys(), whose at()
// throws for a kind it lacks, a case in make_control(), and its name in the message control()
// gives for a missing type.
constexpr KindName kKinds[] = {{"panel", ViewItemKind::Panel},   {"row", ViewItemKind::Row},
                               {"column", ViewItemKind::Column}, {"margin", ViewItemKind::Margin},
                               {"label", ViewItemKind::Label},   {"button", ViewItemKind::Button},
                               {"field", ViewItemKind::Field},   {"image", ViewItemKind::Image}};

// control() refuses a key found neither here nor in the kind's own set before common() runs, so a
// field that common() learns to read must be listed here too.
const std::set<std::string, std::less<>> kCommonKeys = {"type",   "name", "anchors", "offsets", "rect",
                                                        "min_size", "h",  "v",       "stretch", "visible"};

// The fields each kind takes besides the common ones.
const std::set<std::string, std::less<>>& kind_keys(ViewItemKind kind) {
  // These sets let typed() look for a field without asking for the kind: a "wrap" it finds can
  // only belong to a label. A key used by several kinds, such as "align", still needs the kind
  // when its meaning differs.
  static const std::map<ViewItemKind, std::set<std::string, std::less<>>> keys = {
      {ViewItemKind::Panel, {"fill", "border", "border_width", "radius", "children"}},
      {ViewItemKind::Row, {"separation", "align", "children"}},
      {ViewItemKind::Column, {"separation", "align", "children"}},
      {ViewItemKind::Margin, {"margins", "children"}},
      {ViewItemKind::Label, {"text", "font_size", "color", "align", "valign", "wrap"}},
      {ViewItemKind::Button, {"text", "font_size", "color", "fill", "radius", "disabled"}},
      {ViewItemKind::Field, {"text", "placeholder", "font_size", "color", "fill", "radius", "secret"}},
      {ViewItemKind::Image, {"src", "keep_ratio", "color"}},
  };
  return keys.at(kind);
}

// Every number of a scene ends up in a float of a control. Past the float
// range the conversion gives an infinity (1e39) that layout takes for a
// size, so such numbers are refused here, where the field can be named.
constexpr double kFloatMax = double(std::numeric_limits<float>::max());
const char* const kBeyondFloat = "expected a number within the float range (-3.4e38 to 3.4e38)";

// Reads one file; every reader records the first bad field as "where: why"
// and answers nothing after it.
class Reader : public FieldReader {
 public:
  explicit Reader(const ViewSceneFiles& files) : files_(files) {}

  // An unknown key or an odd size only records a failure at first; the failed() tests further down
  // turn it into an empty result.
  std::optional<ViewScene> scene(const Record& top) {
    if (!top.is_object()) {
      fail("scene", "expected an object with \"root\"");
      return std::nullopt;
    }
    for (const auto& [key, value] : top.items())
      if (key != "size" && key != "root") fail("scene." + key, "unknown field");
    ViewScene out;
    if (const Record* size = rec::find(top, "size")) {
      const auto wh = numbers<2>(*size, "size");
      if (!wh) return std::nullopt;
      // The range test comes before the casts to int below, so a side of 5000 is refused and never
      // narrowed.
      for (double side : *wh)
        if (!rec::is_whole(Record(side)) || side < 64 || side > 4096) fail("size", "expected whole pixels from 64 to 4096");
      if (failed()) return std::nullopt;
      out.size = Vec2i(int((*wh)[0]), int((*wh)[1]));
    }
    const Record* root = rec::find(top, "root");
    if (!root) {
      fail("root", "missing");
      return std::nullopt;
    }
    // The root counts as depth 1, so with a limit of 24 the deepest control accepted has 23
    // ancestors.
    std::optional<ViewSceneItem> item = control(*root, "root", 1);
    if (!item || failed()) return std::nullopt;
    out.root = std::move(*item);
    return out;
  }

 private:
  // Reads one control and, by recursion, its children in file order. The order of the steps
  // matters: the type decides which keys are allowed, and the keys are checked before the values
  // are read.
  std::optional<ViewSceneItem> control(const Record& v, const std::string& where, int depth) {
    if (!v.is_object()) {
      fail(where, "expected a control object");
      return std::nullopt;
    }
    if (depth > kViewSceneMaxDepth) {
      fail(where, "controls nest deeper than " + std::to_string(kViewSceneMaxDepth));
      return std::nullopt;
    }
    // The count runs over the whole file, not per parent, and is raised before the control is
    // read: the 513th control fails wherever it stands.
    if (++controls_ > kViewSceneMaxControls) {
      fail(where, "more than " + std::to_string(kViewSceneMaxControls) + " controls");
      return std::nullopt;
    }
    ViewSceneItem item;
    const Record* type = rec::find(v, "type");
    if (!type || !type->is_string()) {
      fail(where + ".type", "expected one of panel, row, column, margin, label, button, field, image");
      return std::nullopt;
    }
    bool known = false;
    for (const KindName& k : kKinds)
      if (type->get<std::string>() == k.name) item.kind = k.kind, known = true;
    if (!known) {
      fail(where + ".type", "unknown control type \"" + type->get<std::string>() + "\"");
      return std::nullopt;
    }
    const auto& own = kind_keys(item.kind);
    for (const auto& [key, value] : v.items())
      if (!kCommonKeys.count(key) && !own.count(key))
        fail(where + "." + key, "not a field of a " + type->get<std::string>());
    if (failed()) return std::nullopt;
    common(v, where, item);
    typed(v, where, item);
    if (const Record* children = rec::find(v, "children")) {
      if (!children->is_array()) {
        fail(where + ".children", "expected a list of controls");
      } else {
        // The first failure ends the loop, so later siblings are not read. The path grows with
        // each level: the second child of the root's third child is
        // "root.children[2].children[1]".
        for (std::size_t i = 0; i < children->size() && !failed(); ++i) {
          auto child = control((*children)[i], where + ".children[" + std::to_string(i) + "]", depth + 1);
          if (child) item.children.push_back(std::move(*child));
        }
      }
    }
    if (failed()) return std::nullopt;
    return item;
  }

  // Reads the fields every kind shares; a field that is absent leaves the default from
  // ViewSceneItem. After a failure some of these steps still store a value, which goes no further,
  // because control() drops the item once failed() is true.
  void common(const Record& v, const std::string& where, ViewSceneItem& item) {
    if (const Record* name = rec::find(v, "name")) {
      if (auto n = text(*name, where + ".name")) {
        // names_ spans the whole file, so two controls under different parents can't share a name
        // either. ViewSceneRoot relies on this, as its map holds one control per name.
        if (n->empty()) fail(where + ".name", "expected a non-empty text");
        else if (!names_.insert(*n).second) fail(where + ".name", "\"" + *n + "\" names another control too");
        item.name = *n;
      }
    } else if (item.kind == ViewItemKind::Button || item.kind == ViewItemKind::Field) {
      fail(where + ".name", "a " + std::string(item.kind == ViewItemKind::Button ? "button" : "field") +
                                " needs a name, which its events carry");
    }
    const Record* rect = rec::find(v, "rect");
    // Both forms write item.offsets, so giving them together would let one overwrite the other.
    if (rect && (rec::has(v, "anchors") || rec::has(v, "offsets"))) {
      fail(where + ".rect", "give either \"rect\" or \"anchors\" and \"offsets\"");
      return;
    }
    if (rect) {
      if (auto r = reals<4>(*rect, where + ".rect")) {
        if ((*r)[2] < 0 || (*r)[3] < 0) fail(where + ".rect", "expected a width and height of at least 0");
        // A rect is stored as offsets with all anchors left at 0, which measures the edges from
        // the parent's top left: [10, 20, 100, 50] becomes offsets 10, 20, 110, 70.
        const double edges[4] = {(*r)[0], (*r)[1], (*r)[0] + (*r)[2], (*r)[1] + (*r)[3]};
        // Each number fits a float, yet the far edge, their sum, may not.
        if (!(std::abs(edges[2]) <= kFloatMax))
          fail(where + ".rect[2]", "x + width lies beyond the float range (3.4e38)");
        if (!(std::abs(edges[3]) <= kFloatMax))
          fail(where + ".rect[3]", "y + height lies beyond the float range (3.4e38)");
        for (int i = 0; i < 4; ++i) item.offsets[i] = float(edges[i]);
      }
    }
    if (const Record* a = rec::find(v, "anchors")) {
      if (auto n = reals<4>(*a, where + ".anchors")) {
        for (int i = 0; i < 4; ++i) {
          if ((*n)[i] < 0.0 || (*n)[i] > 1.0) fail(where + ".anchors", "expected fractions from 0 to 1");
          item.anchors[i] = float((*n)[i]);
        }
      }
    }
    if (const Record* o = rec::find(v, "offsets"))
      if (auto n = reals<4>(*o, where + ".offsets"))
        for (int i = 0; i < 4; ++i) item.offsets[i] = float((*n)[i]);
    if (const Record* m = rec::find(v, "min_size")) {
      if (auto n = reals<2>(*m, where + ".min_size")) {
        if ((*n)[0] < 0 || (*n)[1] < 0) fail(where + ".min_size", "expected sizes of at least 0");
        item.min_size = Vec2(float((*n)[0]), float((*n)[1]));
      }
    }
    // A missing "h" or "v" keeps kSizeFill from the item, while an empty list goes through flags()
    // and gives kSizeShrinkBegin.
    if (const Record* h = rec::find(v, "h")) item.h_flags = flags(*h, where + ".h");
    if (const Record* vf = rec::find(v, "v")) item.v_flags = flags(*vf, where + ".v");
    if (const Record* s = rec::find(v, "stretch")) {
      if (auto n = real(*s, where + ".stretch")) {
        if (*n <= 0) fail(where + ".stretch", "expected a share above 0");
        item.stretch = float(*n);
      }
    }
    if (const Record* vis = rec::find(v, "visible")) boolean(*vis, where + ".visible", item.visible);
  }

  // Reads the fields that belong to particular kinds. It goes mostly by key, relying on control()
  // having refused keys foreign to the kind.
  void typed(const Record& v, const std::string& where, ViewSceneItem& item) {
    // The fill stays optional because its absence means something different for each kind:
    // make_control() lets presses through a panel without one, and gives a button or field its
    // default colour. A border has no such second meaning, so it falls back to transparent.
    if (const Record* c = rec::find(v, "fill")) item.fill = colour(*c, where + ".fill");
    if (const Record* c = rec::find(v, "border")) item.border = colour(*c, where + ".border").value_or(Color(0, 0, 0, 0));
    if (const Record* n = rec::find(v, "border_width")) item.border_width = pixels(*n, where + ".border_width");
    if (const Record* n = rec::find(v, "radius")) item.radius = pixels(*n, where + ".radius");
    if (const Record* n = rec::find(v, "separation")) item.separation = pixels(*n, where + ".separation");
    if (const Record* m = rec::find(v, "margins")) {
      if (auto n = reals<4>(*m, where + ".margins")) {
        for (double side : *n)
          if (side < 0) fail(where + ".margins", "expected pixels of at least 0");
        item.margins = Margins{float((*n)[0]), float((*n)[1]), float((*n)[2]), float((*n)[3])};
      }
    }
    if (const Record* a = rec::find(v, "align")) {
      // The same key has two meanings: in a row or column it places the children along the box, in
      // a label it places the text. The accepted words differ as well, "begin" for the one and
      // "left" for the other.
      const bool box = item.kind == ViewItemKind::Row || item.kind == ViewItemKind::Column;
      const std::string w = where + ".align";
      if (box) item.align = choice<BoxContainer::Alignment>(*a, w, {{"begin", BoxContainer::Alignment::Begin},
                                                                    {"center", BoxContainer::Alignment::Center},
                                                                    {"end", BoxContainer::Alignment::End}});
      else item.h_align = choice<HorizontalAlignment>(*a, w, {{"left", HorizontalAlignment::Left},
                                                              {"center", HorizontalAlignment::Center},
                                                              {"right", HorizontalAlignment::Right}});
    } else if (item.kind == ViewItemKind::Button) {
      // The item's default is Left, which labels keep. Buttons have no "align" key, so each one
      // read from a file gets centred text here.
      item.h_align = HorizontalAlignment::Center;
    }
    if (const Record* a = rec::find(v, "valign"))
      item.v_align = choice<VerticalAlignment>(*a, where + ".valign", {{"top", VerticalAlignment::Top},
                                                                       {"center", VerticalAlignment::Center},
                                                                       {"bottom", VerticalAlignment::Bottom}});
    if (const Record* t = rec::find(v, "text")) item.text = bounded_text(*t, where + ".text");
    if (const Record* t = rec::find(v, "placeholder")) item.placeholder = bounded_text(*t, where + ".placeholder");
    if (const Record* n = rec::find(v, "font_size")) {
      std::int64_t size = 0;
      // The number is read as 64 bits and checked against the range before it is narrowed to int.
      if (!rec::whole_int64(*n, size) || size < 1 || size > 256)
        fail(where + ".font_size", "expected a whole number from 1 to 256");
      item.font_size = int(size);
    }
    if (const Record* c = rec::find(v, "color")) item.color = colour(*c, where + ".color");
    if (const Record* b = rec::find(v, "wrap")) boolean(*b, where + ".wrap", item.wrap);
    if (const Record* b = rec::find(v, "disabled")) boolean(*b, where + ".disabled", item.disabled);
    if (const Record* b = rec::find(v, "secret")) boolean(*b, where + ".secret", item.secret);
    if (const Record* b = rec::find(v, "keep_ratio")) boolean(*b, where + ".keep_ratio", item.keep_ratio);
    // Images are tested by kind rather than by key because "src" is the one field here whose
    // absence is an error.
    if (item.kind == ViewItemKind::Image) {
      const Record* src = rec::find(v, "src");
      if (!src) fail(where + ".src", "an image needs a picture file");
      else item.texture = picture(*src, where + ".src");
    }
  }

  // Loads one picture, with the cheap tests ahead of the costly ones: path, earlier loads, byte
  // size, header, pixel total, then decoding. Each null returned here follows a recorded failure.
  std::shared_ptr<Texture2D> picture(const Record& v, const std::string& where) {
    const std::optional<std::string> path = text(v, where);
    if (!path) return nullptr;
    // ViewSceneFiles promises its implementer plain relative paths. This test keeps that promise,
    // so it must stay ahead of the call to files_.
    if (!fs::plain_relative(*path)) {
      fail(where, "\"" + *path + "\" is not a path inside the scene's folder");
      return nullptr;
    }
    // Controls that name the same path share one texture, and its pixels count once towards the
    // scene's total. Only pictures that decoded are stored.
    if (auto it = pictures_.find(*path); it != pictures_.end()) return it->second;
    // Calling an empty std::function throws, so without a file function each picture is reported
    // as having no file.
    const std::optional<std::string> bytes = files_ ? files_(*path) : std::nullopt;
    if (!bytes) {
      fail(where, "no file \"" + *path + "\"");
      return nullptr;
    }
    if (bytes->size() > kViewSceneMaxImageBytes) {
      fail(where, "\"" + *path + "\" is larger than " + std::to_string(kViewSceneMaxImageBytes) + " bytes");
      return nullptr;
    }
    // The header first: a picture too large to hold is refused before decoding.
    const Vec2i size = ImageHeader::dimensions(*bytes);
    if (size.x <= 0 || size.y <= 0) {
      fail(where, "\"" + *path + "\" is not a PNG, JPEG or WebP picture");
      return nullptr;
    }
    if (size.x > kViewSceneMaxImageSide || size.y > kViewSceneMaxImageSide) {
      fail(where, "\"" + *path + "\" is larger than " + std::to_string(kViewSceneMaxImageSide) + " pixels a side");
      return nullptr;
    }
    // The side limit above bounds each product, and the sum is kept in 64 bits. Two pictures of
    // 2048 x 2048 make 8388608 pixels, exactly the limit; one pixel more in a third picture fails.
    pixels_ += std::int64_t(size.x) * size.y;
    if (pixels_ > kViewSceneMaxPixels) {
      fail(where, "the scene's pictures hold more than " + std::to_string(kViewSceneMaxPixels) + " pixels together");
      return nullptr;
    }
    Image image;
    // The limits were checked against the header's size, so a decoded picture of another size is
    // refused: its pixels would not match what was counted.
    if (Image::decode(*bytes, image) != Error::Ok || image.width() != size.x || image.height() != size.y) {
      fail(where, "\"" + *path + "\" does not decode");
      return nullptr;
    }
    auto texture = Texture2D::from_image(std::move(image));
    pictures_[*path] = texture;
    return texture;
  }

  float pixels(const Record& v, const std::string& where) {
    const auto n = real(v, where);
    if (n && *n < 0) fail(where, "expected pixels of at least 0");
    return n ? float(*n) : 0.0f;
  }

  std::optional<std::string> text(const Record& v, const std::string& where) {
    if (!v.is_string()) {
      fail(where, "expected a text");
      return std::nullopt;
    }
    return v.get<std::string>();
  }

  // The limit counts bytes, not letters, so a letter that UTF-8 stores in two bytes counts twice.
  // A wrong type yields "" along with the recorded failure.
  std::string bounded_text(const Record& v, const std::string& where) {
    std::optional<std::string> t = text(v, where);
    if (t && t->size() > kViewSceneMaxText) fail(where, "longer than " + std::to_string(kViewSceneMaxText) + " bytes");
    return t.value_or("");
  }

  // On a wrong type the target keeps the value it had, which is the item's default.
  void boolean(const Record& v, const std::string& where, bool& out) {
    if (!v.is_boolean()) fail(where, "expected true or false");
    else out = v.get<bool>();
  }

  std::optional<Color> colour(const Record& v, const std::string& where) {
    std::optional<std::string> t = text(v, where);
    if (!t) return std::nullopt;
    std::optional<Color> c = Color::from_hex(*t);
    if (!c) fail(where, "\"" + *t + "\" is no colour (expected \"#rgb\", \"#rgba\", \"#rrggbb\" or \"#rrggbbaa\")");
    return c;
  }

  // Returns the value paired with the matching text. Without a match it records a failure and
  // answers the first option, so the list must not be empty.
  template <class E>
  E choice(const Record& v, const std::string& where, std::initializer_list<std::pair<const char*, E>> options) {
    std::string names;
    for (const auto& [name, value] : options) {
      if (v.is_string() && v.get<std::string>() == name) return value;
      // Names gather while the search goes on, so the list is complete just when no option matched
      // and the message needs it: "begin, center, end".
      names += std::string(names.empty() ? "" : ", ") + name;
    }
    fail(where, "expected one of " + names);
    return options.begin()->second;
  }

  // Combines the listed words into one set of size flags; the order of the words and repeats make
  // no difference. Each bad word is reported with its index, as in "root.h[1]".
  unsigned flags(const Record& v, const std::string& where) {
    if (!v.is_array()) {
      fail(where, "expected a list of \"fill\", \"expand\", \"center\", \"end\"");
      return kSizeFill;
    }
    unsigned out = kSizeShrinkBegin;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::string w = where + "[" + std::to_string(i) + "]";
      out |= choice<unsigned>(v[i], w, {{"fill", kSizeFill}, {"expand", kSizeExpand},
                                        {"center", kSizeShrinkCenter}, {"end", kSizeShrinkEnd}});
    }
    return out;
  }

  // A number the scene keeps as a float.
  std::optional<double> real(const Record& v, const std::string& where) {
    const std::optional<double> n = number(v, where);
    // Written as a negated "<=" so that a NaN, which compares false with everything, would be
    // refused too.
    if (n && !(std::abs(*n) <= kFloatMax)) {
      fail(where, kBeyondFloat);
      return std::nullopt;
    }
    return n;
  }

  // Reads exactly N numbers and names the one out of range, such as "root.offsets[2]". Only the
  // magnitude is checked here; callers that need values of at least 0, or fractions, test that
  // themselves.
  template <std::size_t N>
  std::optional<std::array<double, N>> reals(const Record& v, const std::string& where) {
    std::optional<std::array<double, N>> n = numbers<N>(v, where);
    for (std::size_t i = 0; n && i < N; ++i)
      if (!(std::abs((*n)[i]) <= kFloatMax)) {
        fail(where + "[" + std::to_string(i) + "]", kBeyondFloat);
        return std::nullopt;
      }
    return n;
  }

  // A reference, not a copy: the file function must outlive the Reader, as it does within
  // read_view_scene().
  const ViewSceneFiles& files_;
  // This count, the pixel total, the names and the pictures build up over one file and are never
  // reset, so each file needs a Reader of its own.
  int controls_ = 0;
  std::int64_t pixels_ = 0;
  std::set<std::string, std::less<>> names_;
  std::map<std::string, std::shared_ptr<Texture2D>> pictures_;
};

}  // namespace

ViewSceneRead read_view_scene(std::string_view text, const ViewSceneFiles& files) {
  ViewSceneRead out;
  // The length is checked before parsing, which bounds the work and memory the parser can be made
  // to spend on a file.
  if (text.size() > kViewSceneMaxBytes) {
    out.error = "scene: larger than " + std::to_string(kViewSceneMaxBytes) + " bytes";
    return out;
  }
  // Each control level is two JSON levels (its object and its children's
  // list); a file nested past that is refused by the parser already.
  const std::optional<Record> top = rec::parse(text, 2 * kViewSceneMaxDepth + 8);
  // At a depth limit of 24 the parser is given 56 levels. A control at depth d sits at JSON level
  // 2d, so one at depth 25 sits at level 50, still parses, and is refused by control() with a
  // message that names its place.
  if (!top) {
    out.error = "scene: not JSON, or nested deeper than " + std::to_string(kViewSceneMaxDepth) + " controls";
    return out;
  }
  Reader reader(files);
  out.scene = reader.scene(*top);
  out.error = reader.error;
  // A recorded error wins over whatever was read, so a caller never receives a scene together with
  // an error.
  if (!out.error.empty()) out.scene.reset();
  return out;
}

const char* view_scene_event_name(ViewSceneEvent::Kind kind) {
  switch (kind) {
    case ViewSceneEvent::Kind::Pressed: return "pressed";
    case ViewSceneEvent::Kind::Changed: return "changed";
    case ViewSceneEvent::Kind::Submitted: return "submitted";
  }
  // Reached only by a value outside the enum. With no default case in the switch, compilers can
  // warn when a new kind is left out.
  return "";
}

// ---- Building --------------------------------------------------------------------------

namespace {

// Defaults for items that name no colour. kButtonFill also draws the border of a focused text
// field, so changing it alters both.
const Color kInk{0.93f, 0.94f, 0.97f, 1.0f};
const Color kButtonFill{0.24f, 0.42f, 0.86f, 1.0f};
const Color kFieldFill{0.16f, 0.18f, 0.23f, 1.0f};

// Makes the bare control with what is particular to its kind; build() adds the layout, the name
// lookup and the signals. An unnamed item gets the node name "Control", which build() does not
// register.
std::unique_ptr<Control> make_control(const ViewSceneItem& item) {
  const std::string name = item.name.empty() ? "Control" : item.name;
  switch (item.kind) {
    case ViewItemKind::Panel: {
      auto p = std::make_unique<Panel>(name);
      p->set_style(BoxStyle{.fill = item.fill.value_or(Color(0, 0, 0, 0)), .border = item.border,
                            .border_width = item.border_width, .radii = CornerRadii::all(item.radius)});
      // A box without a fill is a frame for layout only: presses go through it.
      if (!item.fill) p->set_mouse_filter(MouseFilter::Ignore);
      return p;
    }
    case ViewItemKind::Row:
    case ViewItemKind::Column: {
      // The two container types need a common pointer type here, since both branches of a
      // conditional expression must yield one type.
      auto box = item.kind == ViewItemKind::Row ? std::unique_ptr<BoxContainer>(std::make_unique<RowContainer>(name))
                                                : std::unique_ptr<BoxContainer>(std::make_unique<ColumnContainer>(name));
      box->set_separation(item.separation);
      box->set_alignment(item.align);
      // Like the unfilled panel, rows, columns, margins and labels let presses through, so a label
      // laid over a button does not keep the press from it.
      box->set_mouse_filter(MouseFilter::Ignore);
      return box;
    }
    case ViewItemKind::Margin: {
      auto m = std::make_unique<MarginContainer>(name, item.margins);
      m->set_mouse_filter(MouseFilter::Ignore);
      return m;
    }
    case ViewItemKind::Label: {
      auto l = std::make_unique<Label>(name, item.text);
      l->set_font_size(item.font_size);
      l->set_color(item.color.value_or(kInk));
      l->set_horizontal_alignment(item.h_align);
      l->set_vertical_alignment(item.v_align);
      if (item.wrap) l->set_wrap(WrapMode::Word);
      l->set_mouse_filter(MouseFilter::Ignore);
      return l;
    }
    case ViewItemKind::Button: {
      auto b = std::make_unique<Button>(name, item.text);
      b->set_font_size(item.font_size);
      b->set_text_alignment(item.h_align);
      b->set_focus_mode(FocusMode::None);
      const Color fill = item.fill.value_or(kButtonFill);
      // One fill yields all four looks. White and black are given the fill's own alpha so that
      // blending changes the shade but not the opacity. For the default green of 0.42, hovering
      // gives 0.42 + 0.58 * 0.12, about 0.49, and pressing 0.42 * 0.8, about 0.34; disabling keeps
      // the shade and cuts alpha to 0.4 of its value.
      for (ButtonState s : {ButtonState::Normal, ButtonState::Hovered, ButtonState::Pressed, ButtonState::Disabled}) {
        Color shade = fill;
        if (s == ButtonState::Hovered) shade = fill.lerp(Color(1, 1, 1, fill.a), 0.12f);
        if (s == ButtonState::Pressed) shade = fill.lerp(Color(0, 0, 0, fill.a), 0.2f);
        if (s == ButtonState::Disabled) shade.a *= 0.4f;
        b->set_style(s, BoxStyle{.fill = shade, .radii = CornerRadii::all(item.radius), .content = Margins::all(8.0f)});
        b->set_text_color(s, item.color.value_or(kInk));
      }
      b->set_disabled(item.disabled);
      return b;
    }
    case ViewItemKind::Field: {
      auto f = std::make_unique<TextField>(name);
      f->set_text(item.text);
      f->set_placeholder(item.placeholder);
      f->set_font_size(item.font_size);
      f->set_secret(item.secret);
      f->set_focus_mode(FocusMode::All);
      const BoxStyle style{.fill = item.fill.value_or(kFieldFill), .radii = CornerRadii::all(item.radius),
                           .content = Margins::all(8.0f)};
      // The focused look is a copy of the resting one plus a border, so the fill, radius and inner
      // margins agree in both. The flag passed to set_style() tells them apart.
      BoxStyle focused = style;
      focused.border = kButtonFill;
      focused.border_width = 2.0f;
      f->set_style(false, style);
      f->set_style(true, focused);
      // Only the text colour comes from the file; the other entries of TextFieldColors keep their
      // defaults. Without a colour in the file the field's own set stays untouched.
      if (item.color) {
        TextFieldColors colors;
        colors.text = *item.color;
        f->set_colors(colors);
      }
      return f;
    }
    case ViewItemKind::Image: {
      auto i = std::make_unique<ImageRect>(name);
      i->set_texture(item.texture);
      i->set_keep_ratio(item.keep_ratio);
      // The tint is set only when the file gives one, so other pictures keep the control's
      // default.
      if (item.color) i->set_modulate(*item.color);
      return i;
    }
  }
  // No declared kind gets here, since each has a case that returns.
  return nullptr;
}

}  // namespace

// Reads the scene without changing it, so one ViewScene can serve any number of roots. The root
// ignores the mouse itself, leaving presses on its empty parts to whatever lies behind.
ViewSceneRoot::ViewSceneRoot(const ViewScene& scene) : Control("ViewScene") {
  set_mouse_filter(MouseFilter::Ignore);
  fill_parent();
  (void)build(scene.root, this);
}

// Builds an item and everything below it, parents before children and siblings in file order.
// Returns the new control, which the tree owns.
Control* ViewSceneRoot::build(const ViewSceneItem& item, Control* parent) {
  std::unique_ptr<Control> made = make_control(item);
  // add_child takes ownership; the pointer kept here and in named_ only borrows. A named control
  // must therefore stay in the tree for as long as it may be looked up by name.
  Control* c = parent->add_child(std::move(made));
  c->set_anchors(item.anchors[0], item.anchors[1], item.anchors[2], item.anchors[3]);
  c->set_offsets(item.offsets[0], item.offsets[1], item.offsets[2], item.offsets[3]);
  c->set_custom_minimum_size(item.min_size);
  c->set_size_flags_horizontal(item.h_flags);
  c->set_size_flags_vertical(item.v_flags);
  c->set_stretch_ratio(item.stretch);
  c->set_visible(item.visible);
  // Only names given in the file are registered, so find() cannot reach an unnamed control.
  if (!item.name.empty()) named_[item.name] = c;
  // The handlers capture a copy of the name, because the item belongs to the scene, which may be
  // gone by the time a signal fires.
  const std::string name = item.name;
  if (auto* b = dynamic_cast<Button*>(c)) {
    b->pressed.connect(this, [this, name] { input.emit(ViewSceneEvent{ViewSceneEvent::Kind::Pressed, name, ""}); });
  } else if (auto* f = dynamic_cast<TextField*>(c)) {
    // Connected after make_control() has put in the initial text, so filling a field from the file
    // sends no Changed event out of input.
    f->text_changed.connect(this, [this, name](std::string text) {
      input.emit(ViewSceneEvent{ViewSceneEvent::Kind::Changed, name, std::move(text)});
    });
    f->text_submitted.connect(this, [this, name](std::string text) {
      input.emit(ViewSceneEvent{ViewSceneEvent::Kind::Submitted, name, std::move(text)});
    });
  }
  // Recursion goes as deep as the controls nest, which read_view_scene() has limited to
  // kViewSceneMaxDepth.
  for (const ViewSceneItem& child : item.children) (void)build(child, c);
  return c;
}

Control* ViewSceneRoot::find(std::string_view name) const {
  // The map's transparent comparison lets a string_view be looked up without building a
  // std::string.
  auto it = named_.find(name);
  return it == named_.end() ? nullptr : it->second;
}

std::optional<std::string> ViewSceneRoot::text(std::string_view name) const {
  // find() may give null, and dynamic_cast of null is null, so an unknown name falls through to
  // the empty result. A field that holds no text answers "" instead.
  Control* c = find(name);
  if (auto* l = dynamic_cast<Label*>(c)) return l->text();
  if (auto* b = dynamic_cast<Button*>(c)) return b->text();
  if (auto* f = dynamic_cast<TextField*>(c)) return f->text();
  return std::nullopt;
}

bool ViewSceneRoot::set_text(std::string_view name, const std::string& text) {
  // An unknown name and a control without text end the same way, with false; a caller that must
  // tell them apart can ask find().
  Control* c = find(name);
  if (auto* l = dynamic_cast<Label*>(c)) l->set_text(text);
  else if (auto* b = dynamic_cast<Button*>(c)) b->set_text(text);
  else if (auto* f = dynamic_cast<TextField*>(c)) f->set_text(text);
  else return false;
  return true;
}

bool ViewSceneRoot::set_shown(std::string_view name, bool shown) {
  // Works for every kind of control, unlike the text and disabled setters, so false here means
  // only that the name is unknown.
  Control* c = find(name);
  if (!c) return false;
  c->set_visible(shown);
  return true;
}

bool ViewSceneRoot::set_disabled(std::string_view name, bool disabled) {
  Control* c = find(name);
  // A button has a disabled state of its own, while a field is switched through its editable flag,
  // which has the opposite sense. Other kinds and unknown names give false.
  if (auto* b = dynamic_cast<Button*>(c)) b->set_disabled(disabled);
  else if (auto* f = dynamic_cast<TextField*>(c)) f->set_editable(!disabled);
  else return false;
  return true;
}

}  // namespace orv
