#pragma once

#include <memory>
#include <string>

#include "engine/render/texture.h"
#include "engine/scene/control.h"

namespace orv {

// A picture in a 2D view: a texture drawn over the control's rectangle,
// either stretched to it or, with `keep_ratio`, as large as fits inside it
// with its proportions kept, centred. Without a texture it draws nothing.
// It lets pointer events through to what lies under it unless told otherwise.
class ImageRect : public Control {
 public:
  explicit ImageRect(std::string name = "Image");

  const std::shared_ptr<Texture2D>& texture() const { return texture_; }
  void set_texture(std::shared_ptr<Texture2D> texture);
  bool keep_ratio() const { return keep_ratio_; }
  void set_keep_ratio(bool on);
  const Color& modulate() const { return modulate_; }
  void set_modulate(const Color& c);

  // Where the picture is drawn, in the control's pixels (empty without one).
  Rect2 drawn_rect() const;

 protected:
  void _draw(Painter& painter) override;

 private:
  std::shared_ptr<Texture2D> texture_;
  bool keep_ratio_ = true;
  Color modulate_{1, 1, 1, 1};
};

}  // namespace orv
