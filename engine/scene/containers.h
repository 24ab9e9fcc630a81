#pragma once

#include <string>

#include "engine/scene/control.h"

namespace orv {

// Lays its visible child controls out in a row (or a column) with
// `separation` pixels between neighbours:
// - along the line, a child gets its minimum size; children whose flags
//   have kSizeExpand also share the space left over in proportion to their
//   stretch ratios (a child whose share would fall below its minimum keeps
//   its minimum and leaves the sharing); with kSizeFill a child fills its
//   slot, else it sits in it at its minimum by its shrink flags;
// - across the line, a child with kSizeFill spans the container, else it
//   sits at its minimum by its shrink flags;
// - edges are rounded to whole pixels, so neighbours never overlap and the
//   gaps stay exactly `separation` wide.
// When nothing expands, the row sits at the start, centre or end by `alignment`.
class BoxContainer : public Control {
 public:
  enum class Alignment { Begin, Center, End };

  BoxContainer(std::string name, bool vertical);

  bool is_vertical() const { return vertical_; }
  float separation() const { return separation_; }
  void set_separation(float pixels);
  Alignment alignment() const { return alignment_; }
  void set_alignment(Alignment a);

 protected:
  void _layout_children() override;
  Vec2 _content_minimum_size() const override;

 private:
  bool vertical_;
  float separation_ = 4.0f;
  Alignment alignment_ = Alignment::Begin;
};

class RowContainer : public BoxContainer {
 public:
  explicit RowContainer(std::string name = "Row") : BoxContainer(std::move(name), false) {}
};

class ColumnContainer : public BoxContainer {
 public:
  explicit ColumnContainer(std::string name = "Column") : BoxContainer(std::move(name), true) {}
};

// Every visible child control fills the container's rectangle inset by the margins.
class MarginContainer : public Control {
 public:
  explicit MarginContainer(std::string name = "Margins", const Margins& margins = {});

  const Margins& margins() const { return margins_; }
  void set_margins(const Margins& margins);

 protected:
  void _layout_children() override;
  Vec2 _content_minimum_size() const override;

 private:
  Margins margins_;
};

// Shows part of a larger child: the child controls are laid out at least as
// large as the container along the axes that scroll (as large as it across
// the others) and moved by the scroll offset; drawing and hits are clipped
// to the container. Wheel turns over it scroll by `wheel_step` pixels per
// notch; a turn that cannot move the content travels on to the parents.
class ScrollContainer : public Control {
 public:
  explicit ScrollContainer(std::string name = "Scroll");

  bool scrolls_horizontally() const { return horizontal_; }
  bool scrolls_vertically() const { return vertical_; }
  void set_scrolling(bool horizontal, bool vertical);
  // Pixels from the content's top left to the visible part's, within 0..max_scroll().
  Vec2 scroll() const { return scroll_; }
  void set_scroll(const Vec2& offset);
  // The size of the content (the first visible child control; zero without one).
  Vec2 scroll_range() const;
  // How far the content can scroll: its size less the container's, never below 0.
  Vec2 max_scroll() const { return glm::max(scroll_range() - size(), Vec2(0.0f)); }
  float wheel_step() const { return wheel_step_; }
  void set_wheel_step(float pixels) { wheel_step_ = pixels; }

  Signal<Vec2> scrolled;

 protected:
  void _layout_children() override;
  Vec2 _content_minimum_size() const override;
  void _gui_input(InputEvent& event) override;

 private:
  Control* content() const;

  bool horizontal_ = false;
  bool vertical_ = true;
  Vec2 scroll_{0.0f};
  float wheel_step_ = 40.0f;
};

// An immediate drawing surface: whatever the handlers of `draw` paint is
// recorded at the next drawing of the view after `queue_redraw()` (and once
// at the start), in the canvas's own pixels.
class Canvas : public Control {
 public:
  explicit Canvas(std::string name = "Canvas");

  Signal<Painter&> draw;

 protected:
  void _draw(Painter& painter) override { draw.emit(painter); }
};

}  // namespace orv
