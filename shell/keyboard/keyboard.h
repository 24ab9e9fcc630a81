#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/signal.h"
#include "engine/math/rect2.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/scene/node3d.h"
#include "shell/core/aim.h"
#include "shell/core/room_types.h"
#include "shell/input/pointer_types.h"

namespace orv {
class Area;
class Button;
class MeshInstance;
class StandardMaterial;
class View2D;
}  // namespace orv

namespace orv::shell {

// What a keyboard reads of the node it is a child of: the target id its
// keys' collider carries (read once, when the keyboard joins its host,
// unless the keyboard has a `text_target`) and the layer of the keys while
// the keyboard is active, as the chrome reads them, and whether the
// keyboard keeps its plain place below the host, never tilting away from
// the floor. What carries a keyboard (a window, the edit card's board)
// implements it; the keyboard knows nothing else of its host.
class KeyboardHost {
 public:
  virtual ~KeyboardHost() = default;
  virtual const std::string& id() const = 0;
  virtual std::uint32_t hit_layer() const = 0;
  virtual bool session_local() const = 0;
};

// The in-world keyboard: a flat board of 58 keys drawn on an offscreen
// canvas, hanging below its host (tilted up in front of a low room window so
// that it never reaches into the floor). It turns a key press into a
// character or a special key and emits it; what typing means is the host's.
// Only "Mic" acts by itself: it asks the voice service for dictation into
// the host window.
//
// The host creates it, adds it as a child, calls `layout` and then
// `set_active`. It starts inactive: hidden, its collider on layer 0.
// Canvas pixels: x from the left, y from the top, 960 x 330.
class Keyboard : public Node3D, public PointerKeyboard {
 public:
  inline static const Vec2i PIXELS{960, 330};
  static constexpr float MIN_WIDTH = 0.57f;
  static constexpr float MAX_WIDTH = 0.85f;
  static constexpr float DEPTH = 0.012f;
  // The plain place: the top edge this far below the given bottom edge and
  // this far in front of the host, metres.
  static constexpr float DROP = 0.018f;
  static constexpr float FORWARD = 0.022f;
  // How far a keyboard that would reach into the floor leans back, degrees.
  static constexpr float TILT_DEG = 55.0f;
  static constexpr const char* DIGIT_SHIFT = ")!@#$%^&*(";
  static constexpr int FONT_SIZE = 27;

  Keyboard();
  ~Keyboard() override;

  // A character key was pressed: one character, " " for "Space".
  Signal<std::string> text_entered;
  // "Backspace", "Enter", "Tab" or "Hide" was pressed.
  Signal<std::string> special_key;

  // Set before the keyboard joins its host: the keys' target id instead of
  // the host's, and no "Mic" key.
  std::string text_target;

  // The five rows of key names, left to right.
  static const std::vector<std::vector<std::string>>& rows();
  // The character a single-character key types, shifted or not.
  static std::string typed(const std::string& key, bool shift);
  // Half the extent of a box of `size` in `basis` along the unit direction `u`.
  static float half_extent(const Basis& basis, const Vec3& size, const Vec3& u);

  // Sizes and places the keyboard for a host of `panel_size` metres (the
  // host's width and height as the keyboard is to see them).
  void layout(Vec2 panel_size);
  // Shows or hides the keyboard; the keys take the host's layer while
  // active and layer 0 otherwise; deactivating turns shift off.
  void set_active(bool active);
  bool active() const { return active_; }
  // The canvas pixel where a world ray meets the board, or none (hidden,
  // the board behind the ray's origin or parallel to it, or off the board).
  std::optional<Vec2> hit(const AimRay& ray) const;
  bool has_key(const AimRay& ray) const override;
  // The first key in row order whose rectangle holds the pixel, or "".
  std::string key_at(Vec2 pixel) const;
  void press(const std::string& key);

  // ---- What the host and tests read ---------------------------------------------
  Vec2 size() const { return size_; }
  bool shift() const { return shift_; }
  Area* area() const { return area_; }
  MeshInstance* quad() const { return quad_; }
  View2D* canvas() const { return view_; }
  // The key's control, or null for a key the board does not have.
  Button* button(const std::string& key) const;
  // Every key's name in row order.
  std::vector<std::string> keys() const;
  // The rectangle of a key on the canvas (empty for a key the board lacks).
  Rect2 key_rect(const std::string& key) const;

 protected:
  void _enter_tree() override;

 private:
  struct KeyCap {
    std::string name;
    Button* button = nullptr;
  };

  void build();
  void build_canvas();
  void build_board();
  void relabel();
  void set_shift(bool on);
  void toggle_dictation();
  Transform3D place(Vec2 panel_size, Vec3 box) const;
  std::optional<Transform3D> floor_place(Vec2 panel_size, Vec3 box, const SurfaceFace& floor) const;

  bool built_ = false;
  bool active_ = false;
  bool shift_ = false;
  Vec2 size_{MIN_WIDTH, MIN_WIDTH * 330.0f / 960.0f};
  KeyboardHost* host_ = nullptr;
  std::vector<KeyCap> keys_;
  View2D* view_ = nullptr;
  MeshInstance* quad_ = nullptr;
  std::shared_ptr<StandardMaterial> material_;
  Area* area_ = nullptr;
};

}  // namespace orv::shell
