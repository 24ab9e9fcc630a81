#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/math/rect2.h"
#include "engine/math/vector.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/node3d.h"
#include "shell/input/pointer_types.h"

namespace orv {
class Font;
class Mesh;
class MeshInstance;
class ShaderMaterial;
class SceneTree;
class TextLabel;
class Texture;
}  // namespace orv

namespace orv::shell {

// What the chrome, the minimize token and the keyboard ask of their window.
class ChromeHost {
 public:
  virtual ~ChromeHost() = default;
  // The window's thing id: the target id of every hit area it owns.
  virtual const std::string& id() const = 0;
  // The collision layer of the window's hit areas while they are shown.
  virtual std::uint32_t hit_layer() const = 0;
};

// A window's outer grip band: a strip the pointer's rays pass through unless
// nothing of another window lies behind it.
class GripArea : public Area, public StripHolder {
 public:
  explicit GripArea(std::string name = "GripArea") : Area(std::move(name)) {}
  bool strip_takes_hits() const override { return true; }
};

// The frame a window wears: the band around its content with the close disc
// in the content's top-right corner, the edge light that follows the pointer
// along the band, corner and grab highlights, and the control strip above
// the window. It is also where the window's geometry is defined (band,
// content, radii, close disc, hit zones), as static functions that the
// window, the headset's web layers and the scene of things use without a
// frame.
//
// Geometry is in the window's plane: metres, origin at the window's centre,
// x right, y up, the window facing +z. A window size is the full outer size
// including the band; the content sits centred inside.
//
// The frame is a child of its window at the window's origin. It draws with
// two package shaders: "panels/window_chrome" (content texture, band, close
// disc, strip glass) and "panels/window_glow" (the edge light, a second pass
// attached only while the light is on). It runs a per-frame step only while
// a blend, a fade or the light's glide is under way.
class Frame : public Node3D, public StripHolder {
 public:
  static constexpr float EDGE = 0.04f;
  static constexpr float DIRECT_GRIP = 0.034f;
  static constexpr float OUTER_GRIP = 5.0f * (2.0f * 0.018f) - EDGE;  // 0.14 m
  static constexpr float CORNER = 0.055f;
  static constexpr float PADDING = 0.006f;
  static constexpr float CUTOUT_MARGIN = 0.004f;
  static constexpr float BAND_EXTENSION = 0.02f;
  static constexpr float LIGHT_JUMP = 0.16f;
  static constexpr float LIGHT_SMOOTH = 0.08f;
  static constexpr float STRIP_HEIGHT = 0.036f;
  static constexpr float STRIP_GAP = 0.014f;
  static constexpr float KEYBOARD_OFFSET = DIRECT_GRIP + 0.006f;
  static constexpr float LABEL_PIXEL = 0.00038f;
  // The zone of the close disc; other zones: (0, 0) the page or nothing,
  // (+-1, +-1) a corner, (0, +-1) the top or bottom band, (+-1, 0) the right
  // or left band.
  inline static const Vec2i CLOSE{2, 0};

  static constexpr const char* CHROME_SHADER = "panels/window_chrome";
  static constexpr const char* GLOW_SHADER = "panels/window_glow";

  // ---- Geometry -------------------------------------------------------------------
  // Band width: min(EDGE, 0.18 x the shorter side).
  static float chrome_width(Vec2 size);
  // The size less twice the band, at least 0.002 m per axis.
  static Vec2 content_size(Vec2 size);
  // Corner radius 0.016 x min(1, shorter side / 0.3); given the content size
  // it is the content's corner radius.
  static float radius(Vec2 size);
  // min(0.016, 0.1 x the shorter side) of the window size.
  static float close_radius(Vec2 size);
  // Inside the content's top-right corner.
  static Vec2 close_center(Vec2 size);
  // The hit zone of a window-local point. Unless `snapped`, a point more
  // than OUTER_GRIP outside the window has none ((0, 0)). `gaze_depth` is the
  // eye's distance to the point when pointing by gaze (0 otherwise): on the
  // page the close disc then reaches farther, except on a video window.
  static Vec2i zone(Vec2 point, Vec2 size, bool snapped = false, float gaze_depth = 0.0f,
                    bool video_window = false);
  // How strongly a pointer there lights the edge, 0..1: only the last 15 mm
  // inside the content, full across the band and 4 cm past the glow band.
  static float light_weight(Vec2 point, Vec2 size);
  // The point moved into the band (or onto the content's edge when `edge_only`).
  static Vec2 band_point(Vec2 point, Vec2 size, bool edge_only = false);
  // Signed distance (negative inside) of a point to the rounded content
  // outline, from q = |p| - (half content - r) per axis.
  static float edge_distance(Vec2 q, float r);
  // The underlay ring: the quad of `quad_size` with the rectangular `hole`
  // (x and y from its position to its end, y up) cut out, 8 vertices and 8
  // triangles facing the window's front, uvs as the plain quad's.
  static std::shared_ptr<Mesh> border_ring(Vec2 quad_size, const Rect2& hole);

  Frame();
  ~Frame() override;

  // ---- What the window calls, in this order at first -----------------------------
  // Once, after the frame joined the window: the strip, its glyph labels and
  // its hit area (added to the window). `web` picks the web set of actions.
  void build_strip(ChromeHost* panel, bool web);
  // The displayed backend's quad and texture (either may be null): the quad
  // wears the chrome from now on; without one the frame shows its own.
  void bind_content(MeshInstance* piece, std::shared_ptr<Texture> texture);
  void layout(Vec2 size);
  // Hidden or minimized windows do not show their page: every highlight goes at once.
  void set_page_showing(bool showing);
  void set_address(const std::string& text, bool editing);
  // The window's hover and grab state: `point` is the light's place (already
  // in the band) or none; `zone` the hovered zone; `keep_controls` while the
  // address is edited or a strip press runs; `over_action` the strip action
  // under the pointer.
  void accent(std::optional<Vec2> point, float weight, Vec2i zone, bool aimed, bool grabbed,
              bool keep_controls = false, const std::string& over_action = "");
  // The strip is visible in the scene.
  bool strip_takes_hits() const override;
  // The action whose cell holds a window-local point, "" for none (and while
  // the strip takes no hits). A cell holds its left and bottom edges only.
  std::string strip_action(Vec2 point) const;
  // Used while the headset's room is lost: a dimmed fallback is a full quad.
  void dim_underlay(bool dimmed);
  // The per-frame step (seconds).
  void step(double delta);

  // ---- What the window and tests read -----------------------------------------------
  // The strip's centre in the window's coordinates (the plane strip rays meet).
  Vec3 strip_center() const;
  MeshInstance* strip() const { return strip_; }
  MeshInstance* pill() const { return pill_; }
  Area* strip_area() const { return strip_area_; }
  Vec2 strip_size() const { return strip_size_; }
  // The actions in order, with their cells (strip coordinates, y up) and labels.
  struct Cell {
    std::string action;
    Rect2 rect;
    TextLabel* label = nullptr;
  };
  const std::vector<Cell>& strip_cells() const { return cells_; }
  const Cell* cell(const std::string& action) const;
  MeshInstance* piece() const { return piece_.get(); }
  MeshInstance* fallback() const { return fallback_; }
  bool piece_is_ring() const { return piece_ring_; }
  ShaderMaterial* chrome_material() const { return chrome_material_.get(); }
  ShaderMaterial* glow_material() const { return material_.get(); }
  ShaderMaterial* strip_material() const { return strip_material_.get(); }
  ShaderMaterial* pill_material() const { return pill_material_.get(); }
  Vec2 size() const { return size_; }
  bool page_showing() const { return page_showing_; }
  bool dimmed() const { return dimmed_; }
  float light_jump() const { return light_jump_; }
  Vec2 light_point() const { return light_point_; }
  Vec2 light_target() const { return light_target_; }
  float light_alpha() const { return light_alpha_; }
  float grab_blend() const { return grab_blend_; }
  float corner_blend() const { return corner_blend_; }
  Vec2i corner_sign() const { return corner_sign_; }
  float controls_alpha() const { return controls_alpha_; }
  float strip_focus() const { return strip_focus_; }
  bool over_close() const { return over_close_; }
  bool stepping() const { return is_processing(); }
  const std::string& address() const { return address_; }

 protected:
  void _process(double delta) override { step(delta); }

 private:
  void lay_out_chrome();
  void set_piece_mesh(bool ring, Vec2 quad_size, const Rect2& hole);
  void lay_out_strip();
  void refresh_address_label();
  void refresh_strip_style();
  void refresh_strip_visibility();
  void send_light_point();
  void set_light_alpha(float alpha);
  void send_controls();
  void start_step();
  bool settled() const;
  std::shared_ptr<Font> label_font() const;

  ChromeHost* host_ = nullptr;
  bool web_ = false;
  MeshInstance* strip_ = nullptr;
  std::shared_ptr<ShaderMaterial> strip_material_;
  MeshInstance* pill_ = nullptr;
  std::shared_ptr<ShaderMaterial> pill_material_;
  Area* strip_area_ = nullptr;
  std::vector<Cell> cells_;
  Vec2 strip_size_{0.0f};
  std::string address_;
  bool address_editing_ = false;
  std::string over_action_;
  bool page_showing_ = true;
  std::shared_ptr<ShaderMaterial> material_;
  std::shared_ptr<ShaderMaterial> chrome_material_;
  MeshInstance* fallback_ = nullptr;
  bool dimmed_ = false;
  Vec2 size_{0.0f};
  float light_jump_ = LIGHT_JUMP;
  Vec2 light_point_{0.0f};
  Vec2 light_target_{0.0f};
  float light_alpha_ = 0.0f;
  float light_weight_ = 0.0f;
  float light_speed_ = 0.0f;
  float grab_blend_ = 0.0f;
  float corner_blend_ = 0.0f;
  float corner_target_ = 0.0f;
  Vec2i corner_sign_{1, 1};
  float controls_alpha_ = 0.0f;
  float strip_focus_ = 0.0f;
  bool lit_ = false;
  bool targeted_ = false;
  bool grabbed_ = false;
  bool over_close_ = false;
  bool strip_shown_ = false;
  // The backend's quad may go with its backend before the next bind.
  Ref<MeshInstance> piece_;
  // What the frame last made of the piece, so it remakes only what changed.
  bool piece_ring_ = false;
  std::shared_ptr<Mesh> piece_mesh_;
  Vec2 piece_size_{0.0f};
};

}  // namespace orv::shell
