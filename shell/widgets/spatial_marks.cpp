// The glass kit's marks: icons from the package (or the built-in plus sign)
// and distance-field labels that shrink to fit.
#include <algorithm>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/font.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/svg.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/widgets/detail/spatial_cache.h"
#include "shell/widgets/spatial.h"
#include "shell/widgets/status_pill.h"

namespace orv::shell {

namespace {

// The plus sign of "create": two round-capped strokes on a 24-unit grid.
constexpr const char* kPlusSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path d="M12 5 L12 19 M5 12 L19 12" fill="none" stroke="#ffffff" stroke-width="1.85" )"
    R"(stroke-linecap="round" stroke-linejoin="round"/></svg>)";
constexpr int kPlusPixels = 256;
// The side matters little on screen, since icons are scaled to a requested width; being square, a
// blank takes up width by width.
constexpr int kBlankPixels = 16;

// Fully transparent, so a mark that cannot be drawn shows nothing but still yields a texture with
// a usable size.
Image blank_image() {
  Image img(kBlankPixels, kBlankPixels, ImageFormat::RGBA8);
  img.fill(Color(0.0f, 0.0f, 0.0f, 0.0f));
  return img;
}

Image plus_image() {
  Image img;
  if (svg::rasterize_at(kPlusSvg, Vec2i(kPlusPixels), true, img) != Error::Ok) return blank_image();
  return img;
}

// A file the image decoders read is used as it is; otherwise it is taken as
// SVG drawn at twice its declared size; anything else is a blank.
Image file_image(const std::string& path) {
  std::string bytes;
  // A missing or empty file gives a blank without a warning; only bytes that neither decoder
  // accepts are logged below.
  if (fs::read_file(path, bytes) != Error::Ok || bytes.empty()) return blank_image();
  Image img;
  if (Image::decode(bytes, img) == Error::Ok && !img.is_empty()) return img;
  std::string why;
  if (svg::rasterize(bytes, 2.0f, true, img, &why) == Error::Ok) return img;
  log::warn("glass kit: icon %s is unreadable: %s", log::escape(path).c_str(), log::escape(why).c_str());
  return blank_image();
}

}  // namespace

// Only tests membership in the key list. The texture lookup does not call it, so an unlisted key
// there still leads to a file read.
bool Spatial::has_icon(std::string_view key) {
  return std::find(ICON_KEYS.begin(), ICON_KEYS.end(), key) != ICON_KEYS.end();
}

// The first request for a key makes the texture and later ones share it. Blanks are kept too, so
// an icon file that appears later is not picked up by the same cache.
std::shared_ptr<Texture2D> Spatial::icon_texture(SceneTree& tree, std::string_view key) {
  auto& textures = detail::SpatialCache::of(tree).icon_textures;
  if (auto it = textures.find(key); it != textures.end()) return it->second;
  // "create" is drawn from the built-in SVG and never touches the package; other keys name a file
  // in the icon folder.
  Image img = key == "create" ? plus_image()
                              : file_image(tree.paths().package(std::string(ICON_FOLDER) + std::string(key) + ".svg"));
  auto texture = Texture2D::from_image(std::move(img));
  textures.emplace(std::string(key), texture);
  return texture;
}

// The width is given and the height follows the texture's proportions: a 48 by 24 texture at width
// 0.1 makes a 0.1 by 0.05 quad.
MeshInstance* Spatial::icon(Node* parent, std::string_view key, float width, const Color& color) {
  if (!parent || !parent->tree()) return nullptr;
  auto texture = icon_texture(*parent->tree(), key);
  // The floor of 1 keeps the division valid for a texture that is null or reports no width.
  const float per_texel = width / float(std::max(1, texture ? texture->width() : 1));
  const Vec2 size = texture ? Vec2(float(texture->width()), float(texture->height())) * per_texel : Vec2(width);
  // A new material for each icon, so recolouring one leaves others with the same shared texture
  // alone.
  auto material = std::make_shared<StandardMaterial>();
  material->shading = ShadingMode::Unshaded;
  material->transparency = Transparency::Alpha;
  material->cull = CullMode::Disabled;
  material->disable_fog = true;
  material->albedo_texture = texture;
  material->albedo_color = color;
  material->texture_filter = TextureFilter::LinearMipmapAnisotropic;
  material->texture_repeat = false;
  material->set_render_priority(FOREGROUND_PRIORITY);
  auto node = std::make_unique<MeshInstance>(primitives::quad({.size = size}), "Icon");
  node->set_cast_shadow(ShadowCasting::Off);
  node->set_material_override(std::move(material));
  return parent->add_child(std::move(node));
}

// Hands back the live material, so changes to it show on the icon. Null comes back for a null icon
// or an override of another material type.
std::shared_ptr<StandardMaterial> Spatial::icon_material(const MeshInstance* icon) {
  return icon ? std::dynamic_pointer_cast<StandardMaterial>(icon->material_override()) : nullptr;
}

// Makes a centred label without text; fit_label supplies the text and the pixel size.
TextLabel* Spatial::label(Node* parent, bool bold, const Color& color) {
  if (!parent || !parent->tree()) return nullptr;
  SceneTree& tree = *parent->tree();
  auto label = std::make_unique<TextLabel>("Label");
  label->set_font(bold ? StatusPill::msdf_bold_font(tree) : StatusPill::msdf_font(tree));
  // Must stay the size that widest_line measures at, or fitted labels would come out too wide or
  // too narrow.
  label->set_font_size(FONT_SIZE);
  label->set_outline_size(0);
  label->set_line_spacing(-6.0f);
  label->set_modulate(color);
  label->set_texture_filter(TextureFilter::Linear);
  label->set_render_priority(FOREGROUND_PRIORITY);
  label->set_horizontal_alignment(TextLabel::HAlign::Center);
  label->set_vertical_alignment(TextLabel::VAlign::Center);
  label->set_cast_shadow(ShadowCasting::Off);
  return parent->add_child(std::move(label));
}

namespace {

// The widest line in font pixels at the kit's size, unwrapped.
float widest_line(const TextLabel& label, std::string_view text) {
  auto font = label.used_font();
  // Without a font the width counts as zero, and fit_label then divides by its floor of 1.
  if (!font) return 0.0f;
  float widest = 0.0f;
  std::size_t start = 0;
  // The test includes the end so that empty text and a trailing newline still give one empty line.
  // For "ab\ncd" the pieces are 0 to 2 and 3 to 5, then start becomes 6 and the loop ends.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    widest = std::max(widest, font->string_width(text.substr(start, end - start), float(Spatial::FONT_SIZE)));
    start = end + 1;
  }
  return widest;
}

}  // namespace

// Treats pixel_size as an upper limit and shrinks only when the widest line would pass width. With
// pixel_size 0.001 and width 0.1, a line of 200 font pixels gets 0.0005, while one of 50 keeps
// 0.001.
void Spatial::fit_label(TextLabel* label, const std::string& text, float pixel_size, float width) {
  if (!label) return;
  const float widest = widest_line(*label, text);
  label->set_text(text);
  label->set_pixel_size(std::min(pixel_size, width / std::max(1.0f, widest)));
}

// The same measure as fit_label uses, times the pixel size now set, so it reports the width after
// any shrinking.
float Spatial::label_width(const TextLabel* label) {
  return label ? widest_line(*label, label->text()) * label->pixel_size() : 0.0f;
}

}  // namespace orv::shell
