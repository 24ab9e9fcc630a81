#pragma once

// A window's 2D interface as a file: a JSON tree of the view controls
// (boxes, rows and columns, margins, labels, buttons, text fields and
// pictures), read once into `ViewScene` and built into fresh controls as
// often as a window opens it.
//
// The file is one object:
//   {"size": [w, h], "root": control}
// "size" is the view's pixel size (default 1024 x 680, each side 64..4096).
// A control is an object with "type" and the fields its type takes; any
// other field is refused, so a misspelt one is named rather than ignored.
//
// Every control takes:
//   "name"      text, unique in the file; events and changes name controls by
//               it. Buttons and fields must have one.
//   "anchors"   [left, top, right, bottom], fractions of the parent (0..1)
//   "offsets"   [left, top, right, bottom], pixels from the anchors
//   "rect"      [x, y, w, h], pixels from the parent's top left (instead of
//               "anchors" and "offsets")
//   "min_size"  [w, h], pixels, at least 0
//   "h", "v"    how a row or column sizes it along that axis: a list of
//               "fill", "expand", "center", "end" (default ["fill"])
//   "stretch"   its share of the space left over, above 0 (default 1)
//   "visible"   true or false (default true)
// and by type:
//   "panel"     a filled box: "fill", "border" (colours), "border_width",
//               "radius" (pixels), "children"
//   "row", "column"  "separation" (pixels), "align" ("begin", "center",
//               "end"), "children"
//   "margin"    "margins" [left, top, right, bottom], "children"
//   "label"     "text", "font_size", "color", "align" ("left", "center",
//               "right"), "valign" ("top", "center", "bottom"), "wrap"
//   "button"    "text", "font_size", "color", "fill", "radius", "disabled"
//   "field"     a single-line text field: "text", "placeholder",
//               "font_size", "color", "fill", "radius", "secret"
//   "image"     "src" (a picture file, PNG, JPEG or WebP, named relative to
//               the scene file's folder and inside it), "keep_ratio"
//               (default true), "color" (multiplies the picture)
// Colours are hexadecimal texts ("#rgb", "#rgba", "#rrggbb", "#rrggbbaa");
// font sizes 1..256 pixels; texts at most 4096 bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/math/vector.h"
#include "engine/render/texture.h"
#include "engine/scene/containers.h"
#include "engine/scene/control.h"

namespace orv {

enum class ViewItemKind { Panel, Row, Column, Margin, Label, Button, Field, Image };

// One control of a scene file, as read.
struct ViewSceneItem {
  ViewItemKind kind = ViewItemKind::Panel;
  std::string name;
  float anchors[4] = {0, 0, 0, 0};
  float offsets[4] = {0, 0, 0, 0};
  Vec2 min_size{0.0f};
  unsigned h_flags = kSizeFill;
  unsigned v_flags = kSizeFill;
  float stretch = 1.0f;
  bool visible = true;
  // Boxes, buttons and fields.
  std::optional<Color> fill;
  Color border{0, 0, 0, 0};
  float border_width = 0.0f;
  float radius = 0.0f;
  // Rows and columns; margins.
  float separation = 4.0f;
  BoxContainer::Alignment align = BoxContainer::Alignment::Begin;
  Margins margins;
  // Labels, buttons, fields; a picture's tint.
  std::string text;
  std::string placeholder;
  int font_size = 16;
  std::optional<Color> color;
  HorizontalAlignment h_align = HorizontalAlignment::Left;
  VerticalAlignment v_align = VerticalAlignment::Top;
  bool wrap = false;
  bool disabled = false;
  bool secret = false;
  std::shared_ptr<Texture2D> texture;
  bool keep_ratio = true;
  std::vector<ViewSceneItem> children;
};

struct ViewScene {
  Vec2i size{1024, 680};
  ViewSceneItem root;
};

// The bytes of a file the scene names, by its path relative to the scene
// file's folder (always plain: no "..", no leading "/"), or nothing when
// there is none.
using ViewSceneFiles = std::function<std::optional<std::string>(const std::string& path)>;

struct ViewSceneRead {
  std::optional<ViewScene> scene;
  // "where: why" for the first bad field ("root.children[2].font_size:
  // expected a whole number from 1 to 256"); empty when the file read.
  std::string error;
};

// Limits of a scene file: larger or deeper files are refused whole.
inline constexpr std::size_t kViewSceneMaxBytes = 256u << 10;
inline constexpr int kViewSceneMaxControls = 512;
inline constexpr int kViewSceneMaxDepth = 24;
inline constexpr std::size_t kViewSceneMaxText = 4096;
inline constexpr std::size_t kViewSceneMaxImageBytes = 8u << 20;
inline constexpr int kViewSceneMaxImageSide = 2048;
// All of a scene's pictures together, pixels.
inline constexpr std::int64_t kViewSceneMaxPixels = 2 * 2048 * 2048;

[[nodiscard]] ViewSceneRead read_view_scene(std::string_view text, const ViewSceneFiles& files);

// What the wearer did to a named control.
struct ViewSceneEvent {
  enum class Kind { Pressed, Changed, Submitted };
  Kind kind = Kind::Pressed;
  std::string control;
  std::string text;  // a field's text ("" for a press)
};
const char* view_scene_event_name(ViewSceneEvent::Kind kind);

// The controls of one scene, filling their parent: the scene's root item
// placed inside by its own anchors. A button's press and a field's edit and
// Enter come out of `input` with the control's name.
class ViewSceneRoot : public Control {
 public:
  explicit ViewSceneRoot(const ViewScene& scene);

  // The named control, or null.
  Control* find(std::string_view name) const;
  // The text of a named label, button or field; nothing for another control.
  std::optional<std::string> text(std::string_view name) const;
  // Sets it (a field's without an edit event); false when it has none.
  bool set_text(std::string_view name, const std::string& text);
  bool set_shown(std::string_view name, bool shown);
  // Only buttons and fields: a disabled field takes no edits.
  bool set_disabled(std::string_view name, bool disabled);

  Signal<ViewSceneEvent> input;

 private:
  Control* build(const ViewSceneItem& item, Control* parent);
  std::map<std::string, Control*, std::less<>> named_;
};

}  // namespace orv
