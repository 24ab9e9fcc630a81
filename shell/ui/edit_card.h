#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "shell/core/aim.h"
#include "shell/core/object_editor_card.h"
#include "shell/core/pointing.h"
#include "shell/core/scene_view.h"

namespace orv {
class Area;
class Camera;
class MeshInstance;
class StandardMaterial;
class View2D;
struct InputEvent;
}  // namespace orv

namespace orv::shell {

class Pointer;

// A control's rectangle on the card's canvas, in pixels from the top left;
// it holds its left and top edges but not its right and bottom ones.
struct CardRect {
  int x = 0, y = 0, w = 0, h = 0;
  [[nodiscard]] bool holds(Vec2 px) const { return px.x >= x && px.x < x + w && px.y >= y && px.y < y + h; }
  friend bool operator==(const CardRect&, const CardRect&) = default;
};

enum class CardView { Normal, Editing };

struct CardControl {
  std::string key;
  CardRect rect;
};

// The live controls of a view, in hit-test order: the six swatches
// ("color:" and the colour), "physics", "duplicate", "delete" and for text
// things "text"; while editing "back", "clear" and "done".
[[nodiscard]] std::vector<CardControl> card_controls(CardView view, bool text_thing);

// The shell keyboard as the card uses it for text editing. The card hands
// it what to do with typed text and special keys ("Backspace", "Enter",
// "Hide", "Tab") and shows or hides it; the keyboard node itself belongs
// to the card (its child) once made.
class CardKeyboard {
 public:
  virtual ~CardKeyboard() = default;
  virtual void set_handlers(std::function<void(const std::string&)> text_entered,
                            std::function<void(const std::string&)> special_key) = 0;
  // Laid out for a card `width` metres wide, hanging below and in front of it.
  virtual void activate(float width, float below, float forward) = 0;
  virtual void deactivate() = 0;
  // The key under a ray, "" for none.
  virtual std::string key_at(const AimRay& aim) const = 0;
  virtual void press(const std::string& key) = 0;
};

// The object edit card: a small floating card beside a node thing with six
// colour swatches, a physics switch, Duplicate, Delete and, for text things,
// Edit text. It never changes the thing itself: every action is sent to the
// hub as a shell app event of "shell:object-editor", and the card follows
// the thing's record as the hub's ops change it.
//
// One card per run, the child "ObjectEditor" of the scene, in the group
// "orvane_object_editor"; it offers itself to the scene while it is in the
// tree. Main thread only.
class ObjectEditor : public Node3D, public ObjectEditorCard {
 public:
  static constexpr const char* CARD = "shell:object-editor/card";
  static constexpr const char* KEYS = "shell:object-editor/keys";
  static constexpr const char* APP = "shell:object-editor";
  static constexpr const char* GROUP = "orvane_object_editor";
  static constexpr int PIXELS_X = 660;
  static constexpr int PIXELS_Y = 258;
  static constexpr float PIXEL_METRES = 0.00058f;
  static constexpr float WIDTH = PIXELS_X * PIXEL_METRES;
  static constexpr float HEIGHT = PIXELS_Y * PIXEL_METRES;
  static constexpr std::array<std::string_view, 6> COLORS = {"#f3f5fa", "#ff735f", "#ffcb64",
                                                             "#73dba4", "#3ac8ef", "#b8a1fb"};
  static constexpr const char* DEFAULT_COLOR = "#3ac8ef";
  static constexpr float SIDE_GAP = 0.032f;
  static constexpr float TOWARD_CAMERA = 0.055f;
  static constexpr float DUPLICATE_GAP = 0.045f;
  static constexpr double AWAY_SECONDS = 2.0;
  static constexpr double FADE_IN_SECONDS = 0.12;
  static constexpr double FADE_OUT_SECONDS = 0.25;
  static constexpr std::uint32_t CARD_LAYER = 2;

  // How the shell keyboard is made on the first text edit; without a maker
  // text is edited with the physical keyboard only.
  using KeyboardMaker = std::function<std::unique_ptr<Node>()>;

  ObjectEditor();
  ~ObjectEditor() override;

  // ---- ObjectEditorCard --------------------------------------------------------
  bool open_for(const std::string& id) override;
  bool back() override;
  void close_card() override;

  void set_keyboard_maker(KeyboardMaker maker) { keyboard_maker_ = std::move(maker); }

  // ---- State, read back ----------------------------------------------------------
  const std::string& id() const { return id_; }
  bool is_open() const { return !id_.empty(); }
  float alpha() const { return alpha_; }
  bool physics() const { return physics_; }
  bool text_thing() const { return text_; }
  const std::string& color() const { return color_; }
  bool editing() const { return editing_; }
  const std::string& draft() const { return draft_; }
  const std::vector<CardControl>& controls() const { return buttons_; }
  const std::string& hover() const { return hover_; }
  const Vec3& offset() const { return offset_; }
  // How many times the canvas was asked to draw.
  int redraws() const { return redraws_; }
  Area* area() const { return area_; }
  CardKeyboard* keyboard() const;
  // The control under a ray for a target (CARD or, while editing, KEYS), "" for none.
  [[nodiscard]] std::string control_under(const std::string& target, const AimRay& aim) const;

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  void _ready() override;
  void _process(double delta) override;

 private:
  struct Bounds {
    Transform3D shape;  // the hit shape's global transform
    Vec3 half{0.0f};    // half extents in the shape's frame
    [[nodiscard]] Vec3 centre() const { return shape.origin; }
    [[nodiscard]] float reach(const Vec3& axis) const;
  };

  void build();
  [[nodiscard]] std::optional<Bounds> bounds_of(const Node3D* node) const;
  [[nodiscard]] bool node_shown(const std::string& id) const;
  void read_thing();
  void place(const Camera& camera, const Node3D& thing, const Bounds& box);
  void on_phase(PinchPhase phase, Hand hand, const std::string& target);
  void on_tap(const std::string& target, Hand hand);
  void act(const std::string& control);
  void duplicate();
  void send(const std::string& name, Record value);
  void begin_text();
  void end_text();
  void special_key(const std::string& key);
  void on_key(InputEvent& e);
  void step_fade(double delta);
  void redraw();
  [[nodiscard]] bool scene_ready() const;
  Pointer* pointer() const;
  SceneView* scene() const;
  Camera* camera() const;

  // Drawing (edit_card_view.cpp).
  void build_view();
  void draw_view();

  std::string id_;
  float alpha_ = 0.0f;
  double away_ = 0.0;
  bool physics_ = false;
  bool text_ = false;
  std::string color_ = DEFAULT_COLOR;
  bool editing_ = false;
  std::string draft_;
  std::vector<CardControl> buttons_;
  std::map<Hand, std::string> pressed_;
  // Counts each hand's presses, so a release's late clean-up spares a press
  // that came after it.
  std::map<Hand, unsigned> presses_;
  std::string hover_;
  Vec3 offset_{0.0f};
  int redraws_ = 0;
  bool built_ = false;

  View2D* viewport_ = nullptr;
  Node3D* quad_ = nullptr;
  std::shared_ptr<StandardMaterial> ink_;
  Area* area_ = nullptr;
  Node* keyboard_node_ = nullptr;
  KeyboardMaker keyboard_maker_;
};

}  // namespace orv::shell
