/*
 * Draws a texture inside a control's rectangle; the setters queue a redraw, and _draw asks
 * drawn_rect for the placement each time, so no layout is stored.
 */
#include "engine/scene/image_rect.h"

#include <algorithm>

namespace orv {

ImageRect::ImageRect(std::string name) : Control(std::move(name)) { set_mouse_filter(MouseFilter::Ignore); }

void ImageRect::set_texture(std::shared_ptr<Texture2D> texture) {
  texture_ = std::move(texture);
  queue_redraw();
}

void ImageRect::set_keep_ratio(bool on) {
  keep_ratio_ = on;
  queue_redraw();
}

void ImageRect::set_modulate(const Color& c) {
  modulate_ = c;
  queue_redraw();
}

Rect2 ImageRect::drawn_rect() const {
  if (!texture_ || texture_->width() <= 0 || texture_->height() <= 0) return Rect2();
  const Rect2 all = local_rect();
  if (!keep_ratio_) return all;
  const Vec2 picture(float(texture_->width()), float(texture_->height()));
  // The smaller ratio fits both sides: a 200x100 picture in a 100x100 control gets min(0.5, 1) =
  // 0.5, shows at 100x50 and starts at (0, 25).
  const float scale = std::min(all.size.x / picture.x, all.size.y / picture.y);
  const Vec2 shown = picture * std::max(scale, 0.0f);
  return Rect2((all.size - shown) * 0.5f, shown);
}

void ImageRect::_draw(Painter& painter) {
  const Rect2 r = drawn_rect();
  if (!r.is_empty()) painter.image(r, texture_, modulate_);
}

}  // namespace orv
