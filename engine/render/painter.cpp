/*
 * Appends shapes to a command list, each stamped with the clip in force when it was recorded, so
 * later pushes and pops leave it alone.
 */
#include "engine/render/painter.h"

#include <algorithm>

namespace orv {

void Painter::text(const Vec2& origin, std::string_view text, std::shared_ptr<Font> font, float size,
                   const Color& color, float outline, const Color& outline_color) {
  if (!font || text.empty() || size <= 0.0f) return;
  add(TextShape{origin, std::string(text), std::move(font), size, color, std::max(0.0f, outline), outline_color});
}

void Painter::image(const Rect2& rect, std::shared_ptr<Texture> texture, const Color& modulate, const Rect2& uv) {
  if (!texture) return;
  add(ImageShape{rect, std::move(texture), uv, modulate});
}

void Painter::push_clip(const Rect2& rect) {
  // Each entry is already cut by those below it, so the top alone is the whole clip and a pop
  // restores the previous one.
  clips_.push_back(clips_.empty() ? rect : clips_.back().intersection(rect));
}

void Painter::pop_clip() {
  // An unmatched pop does nothing.
  if (!clips_.empty()) clips_.pop_back();
}

void Painter::clear() {
  commands_.clear();
  clips_.clear();
}

void Painter::add(PaintShape shape) {
  PaintCommand cmd{std::move(shape), !clips_.empty(), clips_.empty() ? Rect2() : clips_.back()};
  commands_.push_back(std::move(cmd));
}

}  // namespace orv
