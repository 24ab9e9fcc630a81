// The frame's control strip: glass, address pill, glyph labels, cells, hit
// area, the address label's fitting and the strip's style.
#include <algorithm>
#include <span>

#include "engine/core/scene_tree.h"
#include "engine/math/scalar_float.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader_library.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/panels/window_frame.h"
#include "shell/widgets/status_pill.h"

namespace orv::shell {

namespace {

constexpr float kCell = 0.04f;
constexpr float kCellInset = 0.008f;
constexpr float kStripDepth = 0.003f;
constexpr float kPillDepth = 0.001f;
constexpr float kLabelDepth = 0.003f;
constexpr float kGlassMargin = 0.02f;
constexpr int kAddressFontSize = 68;
constexpr int kGlyphFontSize = 58;
constexpr int kAddressMaxChars = 64;
constexpr const char* kEllipsis = "\u2026";

const Color kAddressEditing{0.62f, 0.78f, 1.0f, 1.0f};
const Color kLabelInk{0.95f, 0.96f, 0.98f, 1.0f};

struct Action {
  const char* name;
  const char* glyph;
};
constexpr Action kWebActions[] = {{"back", "\u2190"},   {"forward", "\u2192"},  {"reload", "\u21bb"},
                                  {"address", ""},      {"minimize", "\u2212"}, {"close", "\u00d7"}};
constexpr Action kNativeActions[] = {{"minimize", "\u2212"}, {"close", "\u00d7"}};

// Does nothing without a material or a shader. A strip built outside a scene tree has no shader,
// and its layout and style code still runs through here.
void set(ShaderMaterial* m, const char* name, ShaderValue value) {
  if (m && m->shader()) m->set_parameter(name, std::move(value));
}

std::shared_ptr<Mesh> quad_mesh(Vec2 size) {
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, primitives::quad_arrays({.size = size}));
  return mesh;
}

// A glass quad of size s: fully rounded ends, a margin for its soft edge.
void fit_glass(MeshInstance* quad, ShaderMaterial* m, Vec2 s) {
  // The margin is added once per axis, so each side gets half of it: glass 0.1 wide sits on a quad
  // 0.12 wide. The half_content value keeps the size without the margin.
  const Vec2 q = s + Vec2(kGlassMargin);
  quad->set_mesh(quad_mesh(q));
  set(m, "half_quad", q * 0.5f);
  set(m, "half_content", s * 0.5f);
  set(m, "radius", s.y * 0.5f);
}

// Shortens an address for display: the https scheme goes but another scheme stays in view, and at
// most one trailing slash is dropped. The result is in code points, so refresh_address_label can
// cut it without splitting a character's UTF-8 bytes.
std::u32string without_https_and_slash(const std::string& address) {
  std::string text = address;
  if (text.rfind("https://", 0) == 0) text = text.substr(8);
  if (!text.empty() && text.back() == '/') text.pop_back();
  return decode_utf8(text);
}

}  // namespace

// Creates the nodes at placeholder sizes, hidden and fully faded; lay_out_strip gives them their
// real size and place. The frame needs its parent by now, because the hit area is attached there
// and is dropped without one.
void Frame::build_strip(ChromeHost* panel, bool web) {
  host_ = panel;
  web_ = web;
  SceneTree* t = tree();
  std::shared_ptr<Shader> chrome = t ? ShaderLibrary::of(*t).load(CHROME_SHADER) : nullptr;
  // Each material is also stored through the reference, since refresh_strip_style and fit_glass
  // write to it later. The priorities stack the layers: strip 1, pill 2, labels 3.
  auto glass = [&](const char* name, int priority, std::shared_ptr<ShaderMaterial>& material) {
    material = std::make_shared<ShaderMaterial>(chrome);
    material->set_render_priority(priority);
    set(material.get(), "fade", 0.0f);
    set(material.get(), "dim_underlay", true);
    auto quad = std::make_unique<MeshInstance>(quad_mesh(Vec2(kCell)), name);
    quad->set_material_override(material);
    quad->set_cast_shadow(ShadowCasting::Off);
    return quad;
  };
  strip_ = add_child(glass("Strip", 1, strip_material_));
  strip_->set_visible(false);
  pill_ = strip_->add_child(glass("Pill", 2, pill_material_));
  pill_->set_position(Vec3(0.0f, 0.0f, kPillDepth));
  pill_->set_visible(web);

  std::shared_ptr<Font> font = label_font();
  cells_.clear();
  // The order of the action table is the order of the cells from left to right, as lay_out_strip
  // walks them with a running x.
  for (const Action& a : web ? std::span<const Action>(kWebActions) : std::span<const Action>(kNativeActions)) {
    const bool address = std::string_view(a.name) == "address";
    auto label = std::make_unique<TextLabel>(std::string("Label_") + a.name);
    label->set_font(font);
    label->set_font_size(address ? kAddressFontSize : kGlyphFontSize);
    // Half the pixel size makes the address smaller than the glyphs: 68 counts as 34 at the full
    // pixel size, against 58 for a glyph.
    label->set_pixel_size(address ? LABEL_PIXEL * 0.5f : LABEL_PIXEL);
    label->set_texture_filter(TextureFilter::Linear);
    label->set_outline_size(0);
    label->set_render_priority(3);
    label->set_text(a.glyph);
    cells_.push_back(Cell{a.name, Rect2(), strip_->add_child(std::move(label))});
  }

  // Mask and layer start at 0, so the area takes no hits until refresh_strip_visibility gives it
  // the host's layer.
  auto area = std::make_unique<Area>("StripArea");
  area->set_collision_mask(0);
  area->set_collision_layer(0);
  area->set_meta("thing_id", panel ? panel->id() : std::string());
  area->set_meta("window_frame", true);
  area->set_meta("window_strip", id());
  area->add_shape(Shape::box(Vec3(0.1f, STRIP_HEIGHT, 0.002f)));
  // The area is a sibling branch, not a child of the strip. Moving or hiding the strip does not
  // carry over to it, so its position and layer are set separately.
  if (Node* window = parent()) strip_area_ = window->add_child(std::move(area));
}

std::shared_ptr<Font> Frame::label_font() const {
  SceneTree* t = tree();
  return t ? StatusPill::msdf_font(*t) : nullptr;
}

Vec3 Frame::strip_center() const {
  return Vec3(0.0f, size_.y * 0.5f + STRIP_GAP + STRIP_HEIGHT * 0.5f, kStripDepth);
}

// Order matters here: the cell rectangles come first, because fitting the address reads its cell's
// width and the style reads the hovered cell's rectangle.
void Frame::lay_out_strip() {
  if (!strip_) return;
  // A web strip follows the window's width within bounds: 0.4 gives 0.336, while 0.24 would give
  // about 0.2 and is raised to 0.3. A native strip has a fixed width.
  strip_size_ = web_ ? Vec2(std::clamp(0.84f * size_.x, 0.3f, 0.41f), STRIP_HEIGHT) : Vec2(0.1f, STRIP_HEIGHT);
  strip_->set_position(strip_center());
  if (strip_area_) {
    strip_area_->set_position(strip_center());
    if (auto* shape = strip_area_->shape_node(0)) shape->set_shape(Shape::box(Vec3(strip_size_, 0.002f)));
  }
  fit_glass(strip_, strip_material_.get(), strip_size_);
  float x = -strip_size_.x * 0.5f + kCellInset;
  // The address takes what the two insets and the five square web cells leave: 0.194 on a 0.41
  // strip, 0.084 on the narrowest. A new web action must change the factor 5 as well.
  const float address_width = strip_size_.x - 2.0f * kCellInset - 5.0f * kCell;
  for (Cell& c : cells_) {
    const float w = c.action == "address" ? address_width : kCell;
    // Rectangles are relative to the strip's centre and span its full height; strip_action tests
    // points in the same space.
    c.rect = Rect2(Vec2(x, -STRIP_HEIGHT * 0.5f), Vec2(w, STRIP_HEIGHT));
    x += w;
    const Vec2 mid = c.rect.center();
    c.label->set_position(Vec3(mid, kLabelDepth));
    if (c.action == "address") {
      pill_->set_position(Vec3(mid, kPillDepth));
      fit_glass(pill_, pill_material_.get(), Vec2(w - 0.015f, STRIP_HEIGHT - 0.014f));
    }
  }
  refresh_address_label();
  refresh_strip_style();
}

const Frame::Cell* Frame::cell(const std::string& action) const {
  for (const Cell& c : cells_)
    if (c.action == action) return &c;
  return nullptr;
}

void Frame::set_address(const std::string& text, bool editing) {
  address_ = text;
  address_editing_ = editing;
  refresh_address_label();
  refresh_strip_style();
  start_step();
}

// Shows the longest form of the address that fits, trying ever fewer characters. A native strip
// has no address cell and returns early. An empty text, a missing font or a cell too narrow for
// one character leaves the label empty.
void Frame::refresh_address_label() {
  const Cell* c = cell("address");
  if (!c) return;
  TextLabel* label = c->label;
  const std::u32string text = address_editing_ ? decode_utf8(address_ + "|") : without_https_and_slash(address_);
  std::shared_ptr<Font> font = label->used_font();
  // The free width in font pixels, the unit string_width is compared in, after 18 mm of the cell
  // are kept clear.
  const float room = (c->rect.size.x - 0.018f) / label->pixel_size();
  std::string shown;
  const int length = int(text.size());
  // A text over 64 characters is never measured whole: at 70 the first try is already 64
  // characters with an ellipsis.
  for (int n = std::min(length, kAddressMaxChars); n >= 1 && font; --n) {
    std::string candidate;
    if (n == length) {
      candidate = encode_utf8(text);
    } else if (address_editing_) {
      candidate = kEllipsis + encode_utf8(text.substr(std::size_t(length - n)));  // the caret end stays in view
    } else {
      // When not editing, the start of the address, with the host, stays in view and the end is
      // cut.
      candidate = encode_utf8(text.substr(0, std::size_t(n))) + kEllipsis;
    }
    if (font->string_width(candidate, float(label->font_size())) <= room) {
      shown = std::move(candidate);
      break;
    }
  }
  label->set_text(shown);
}

void Frame::refresh_strip_style() {
  if (!strip_) return;
  // A hovered action without a cell counts as no hover, which leaves a zero extent for the
  // highlight.
  const Cell* hovered = over_action_.empty() ? nullptr : cell(over_action_);
  const Rect2 hover = hovered ? hovered->rect : Rect2();
  set(strip_material_.get(), "hover_center", hovered ? hover.center() : Vec2(0.0f));
  set(strip_material_.get(), "hover_extent", hover.size * 0.5f);
  set(pill_material_.get(), "hover_extent", over_action_ == "address" && hovered ? hover.size * 0.5f : Vec2(0.0f));
  // Focus blends each layer between a resting and a full opacity, and controls_alpha_ scales the
  // result: at focus 0.5 and full alpha the glass fade is 0.76.
  const float f = strip_focus_;
  const float glass = lerpf(0.58f, 0.94f, f), pill = lerpf(0.46f, 0.9f, f), labels = lerpf(0.8f, 1.0f, f);
  set(strip_material_.get(), "fade", controls_alpha_ * glass);
  set(pill_material_.get(), "fade", controls_alpha_ * pill);
  for (const Cell& c : cells_) {
    Color ink = kLabelInk.with_alpha(controls_alpha_ * labels);
    if (c.action == "address" && address_editing_) ink = kAddressEditing.with_alpha(controls_alpha_);
    // Comes after the editing colour so that a hovered address turns white even while it is
    // edited.
    if (hovered && c.action == over_action_) ink = Color(1.0f, 1.0f, 1.0f, controls_alpha_);
    c.label->set_modulate(ink);
  }
}

void Frame::refresh_strip_visibility() {
  if (!strip_) return;
  const bool shown = page_showing_ && controls_alpha_ > 0.0f;
  if (shown == strip_shown_) return;
  strip_shown_ = shown;
  strip_->set_visible(shown);
  // Reads strip_shown_ when it runs, not when it is queued. If the strip is shown and hidden again
  // before the deferred call, both calls apply the final state.
  auto apply = [this] {
    if (strip_area_) strip_area_->set_collision_layer(strip_shown_ && host_ ? host_->hit_layer() : 0u);
  };
  if (SceneTree* t = tree()) {
    t->call_deferred(this, apply);
  } else {
    apply();
  }
}

bool Frame::strip_takes_hits() const { return strip_ && strip_->is_visible_in_tree(); }

// Expects the point in the space of strip_center. The insets at the ends and points off the strip
// give an empty action, as does a hidden strip.
std::string Frame::strip_action(Vec2 point) const {
  if (!strip_takes_hits()) return "";
  const Vec3 centre = strip_center();
  const Vec2 local = point - Vec2(centre.x, centre.y);
  for (const Cell& c : cells_)
    if (c.rect.has_point(local)) return c.action;
  return "";
}

}  // namespace orv::shell
