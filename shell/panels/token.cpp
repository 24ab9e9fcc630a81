/*
 * Builds the orb and letter of a minimized window out of child nodes, and answers whether a ray
 * strikes it. The gradient is painted once into a texture in the constructor, while the font waits
 * until the node is in a tree. `show_token` changes the letter and visibility at once but leaves
 * the hit area's layer to `apply_layer`, which reads `showing_` when it runs.
 */
#include "shell/panels/token.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/physics/collision_object.h"
#include "engine/render/font.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/panels/window_frame.h"
#include "shell/widgets/status_pill.h"

namespace orv::shell {

namespace {

constexpr int kLetterFontSize = 52;
constexpr float kLetterPixel = 0.00038f;

bool is_blank(char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x3000; }

// Each range lies a fixed distance from its capitals: 0xE9 becomes 0xC9, and 0x451 becomes 0x401.
// The exceptions are the division sign 0xF7, which is no letter, 0xFF, whose capital lies outside
// Latin-1, and the final sigma 0x3C2, which has no capital 0x20 below it.
char32_t upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

Color mix(const Color& a, const Color& b, float t) {
  return Color(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t);
}

float ramp(float from, float to, float x) { return std::clamp((x - from) / (to - from), 0.0f, 1.0f); }

std::shared_ptr<Texture2D> paint_orb() {
  const int n = Token::ORB_PIXELS;
  Image image(n, n, ImageFormat::RGBA8);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Samples at pixel centres, so x = 0 of 96 gives about -0.99. In the corners the length
      // exceeds 1, where `orb_color` returns zero alpha.
      const Vec2 p((x + 0.5f) / n * 2.0f - 1.0f, (y + 0.5f) / n * 2.0f - 1.0f);
      (void)image.set_pixel(x, y, Token::orb_color(glm::length(p)));
    }
  }
  return Texture2D::from_image(std::move(image));
}

}  // namespace

std::string initial_letter(const std::string& name) {
  const std::u32string text = decode_utf8(name);
  auto first = std::find_if(text.begin(), text.end(), [](char32_t c) { return !is_blank(c); });
  if (first == text.end()) return "";
  return encode_utf8(std::u32string(1, upper(*first)));
}

Color Token::orb_color(float r) {
  const Color core(0.32f, 0.58f, 1.0f, 0.96f);
  const Color deep(0.08f, 0.22f, 0.66f, 0.96f);
  const Color ring(0.62f, 0.98f, 1.0f, 1.0f);
  const Color glow(0.68f, 0.82f, 1.0f, 0.42f);
  // The bands share their end colours, so the gradient has no step: at 0.6 both neighbours give
  // `deep`. Halfway through the first band, r = 0.3 mixes `core` and `deep` equally.
  if (r <= 0.6f) return mix(core, deep, r / 0.6f);
  if (r <= 0.69f) return mix(deep, ring, ramp(0.6f, 0.69f, r));
  if (r <= 0.73f) return mix(ring, glow, ramp(0.69f, 0.73f, r));
  if (r < 1.0f) return glow.with_alpha(glow.a * (1.0f - ramp(0.73f, 1.0f, r)));
  // Keeps the glow's colour at zero alpha, so linear filtering does not pull the rim towards
  // black.
  return Color(glow.r, glow.g, glow.b, 0.0f);
}

Token::Token(ChromeHost* host) : Node3D("Token"), host_(host) {
  orb_texture_ = paint_orb();
  material_ = std::make_shared<StandardMaterial>();
  material_->shading = ShadingMode::Unshaded;
  material_->transparency = Transparency::Alpha;
  material_->billboard = BillboardMode::Enabled;
  material_->albedo_texture = orb_texture_;
  material_->texture_filter = TextureFilter::Linear;
  material_->texture_repeat = false;
  auto mesh = std::make_shared<Mesh>();
  // The side is 0.07 m, so the ring's outer edge at 0.73 half-sides lies about 0.0256 m from the
  // centre, close to RADIUS.
  mesh->add_surface(PrimitiveType::Triangles, primitives::quad_arrays({.size = Vec2(2.8f * RADIUS)}));
  auto orb = std::make_unique<MeshInstance>(std::move(mesh), "Orb");
  orb->set_material_override(material_);
  orb->set_cast_shadow(ShadowCasting::Off);
  orb_ = add_child(std::move(orb));

  auto label = std::make_unique<TextLabel>("Initial");
  label->set_font_size(kLetterFontSize);
  label->set_pixel_size(kLetterPixel);
  label->set_outline_size(0);
  label->set_billboard(BillboardMode::Enabled);
  // The letter sits at the same place as the transparent orb, so it needs the higher priority to
  // be drawn over it.
  label->set_render_priority(1);
  label_ = add_child(std::move(label));

  auto area = std::make_unique<Area>("TokenArea");
  area->set_collision_mask(0);
  area->set_collision_layer(0);
  area->add_shape(Shape::sphere(RADIUS));
  area_ = add_child(std::move(area));
  set_visible(false);
}

Token::~Token() = default;

void Token::_enter_tree() {
  if (host_ && !area_->has_meta("thing_id")) area_->set_meta("thing_id", host_->id());
  // The font is looked up through the tree, which the constructor does not have yet.
  if (!label_->font()) label_->set_font(StatusPill::msdf_font(*tree()));
}

const std::string& Token::letter() const { return label_->text(); }

void Token::show_token(bool showing, const std::string& name) {
  label_->set_text(initial_letter(name));
  showing_ = showing;
  set_visible(showing);
  // Showing and hiding within one frame queues two calls, and both apply the last state.
  if (SceneTree* t = tree()) {
    t->call_deferred(this, [this] { apply_layer(); });
  } else {
    apply_layer();
  }
}

void Token::apply_layer() { area_->set_collision_layer(showing_ && host_ ? host_->hit_layer() : 0u); }

bool Token::hit(const AimRay& ray) const {
  if (!ray) return false;
  const Vec3 offset = global_position() - ray.origin;
  const Vec3 d = glm::normalize(ray.direction);
  // An orb beside or behind the origin is refused first, since the distance below is to the whole
  // line. With `d` of unit length, the cross product's length is that distance. Visibility is not
  // tested here.
  if (glm::dot(offset, d) <= 0.0f) return false;
  return glm::length(glm::cross(offset, d)) <= RADIUS;
}

}  // namespace orv::shell
