#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/vector.h"
#include "shell/core/pointing.h"

namespace orv::shell::home {

// Every target id of the sheet starts with this.
inline constexpr std::string_view PRIVATE_PREFIX = "shell:home/";

// The tabs of the rail, in order, and the title of each tab's main page.
enum class Tab { Create, Room, Display, Input, Tools };
inline constexpr std::array<std::string_view, 5> TABS = {"Create", "Room", "Display", "Input", "Tools"};
inline constexpr std::array<std::string_view, 5> TITLES = {"Create & Orvane Apps", "Room", "Display & Voice",
                                                           "Gaze & Hands", "Tools"};
inline constexpr std::array<std::string_view, 4> ROOM_ACTIONS = {"pin_apps", "save_layout", "load_layouts", "clear"};
inline constexpr int PAGE_SIZE = 3;
inline constexpr std::int64_t HOVER_MS = 45;
inline constexpr std::int64_t FORGET_MS = 4000;
inline constexpr std::int64_t COMPARE_MS = 200;

std::string_view tab_name(Tab tab);
std::string_view tab_title(Tab tab);
// A rail name ("Diagnostics" in any case is Tools), else none.
std::optional<Tab> tab_named(std::string_view name);
// The tab a launcher key opens on, else none.
std::optional<Tab> bloom_tab(std::string_view key);

// ---- The canvas: millimetres from the top left, y down ---------------------------------
inline constexpr float X = 166.0f;
inline constexpr float WIDTH = 324.0f;
inline constexpr float ROW = 44.0f;
inline constexpr float GUTTER = 9.0f;
inline constexpr float HALF = 157.5f;
// Where the first row under the title and its rule starts, and the bottom row.
inline constexpr float CONTENT_TOP = 66.0f;
inline constexpr float BOTTOM_ROW = 292.0f;
inline constexpr float CAPTION_STEP = 20.0f;

// Depths above the content face, metres.
inline constexpr float PLATE_DEPTH = 0.0055f;
inline constexpr float SHEET_FACE = 0.00275f;
inline constexpr float RAIL_OFFSET = 0.014f;
inline constexpr float WELL_FACE = 0.0009f;
inline constexpr float CAPTION_FACE = 0.0012f;
inline constexpr float TITLE_FACE = 0.0014f;
inline constexpr float BUTTON_FACE = 0.0045f;

// The node-local point of a canvas point at a depth above the content face.
Vec3 canvas_point(float x, float y, float z);

struct Rect {
  float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
  Vec2 centre() const { return Vec2(x + w * 0.5f, y + h * 0.5f); }
  // Metres.
  Vec2 size() const { return Vec2(w, h) / 1000.0f; }
  bool operator==(const Rect&) const = default;
};

enum class ButtonStyle { Plain, Rail, Switch, Segment, Primitive, Primary, Amber, Danger, Close };

struct ButtonPlan {
  std::string key;
  std::string label;
  Rect rect;
  ButtonStyle style = ButtonStyle::Plain;
  bool selected = false;
  std::string icon;
};

struct WellPlan {
  Rect rect;
  float radius = 0.0f;
};

struct CaptionPlan {
  std::string text;
  float y = 0.0f;
  bool status = false;
};

// One page as the sheet draws it: three lists, filled from the top down by
// a cursor. Empty captions are never listed.
class SheetPage {
 public:
  std::vector<ButtonPlan> buttons;
  std::vector<WellPlan> wells;
  std::vector<CaptionPlan> captions;
  // The next free canvas y.
  float y = CONTENT_TOP;

  void add(ButtonPlan plan) { buttons.push_back(std::move(plan)); }
  void caption(const std::string& text, bool status = false);
  // A full row at the cursor.
  void row(std::string key, std::string label, ButtonStyle style = ButtonStyle::Plain, bool selected = false);
  // Two half-width controls at the cursor.
  void pair(ButtonPlan left, ButtonPlan right);
  // A switch control: selected while on.
  static ButtonPlan control(std::string key, std::string label, ButtonStyle style = ButtonStyle::Plain,
                            bool selected = false);
  // A titled segmented control across the column: one "segment" button per
  // value, keyed setting:value, selected for the current value.
  void segments(const std::string& title, const std::string& setting, const std::vector<std::string>& values,
                const std::vector<std::string>& labels, const std::string& current);
  // A row of n equal slots (3 units apart inside a well when `inset`).
  std::vector<Rect> slots(int n, float height, float gap) const;
  void advance(float height) { y += height + GUTTER; }
  const ButtonPlan* find(std::string_view key) const;
};

// ---- Blocking rules ------------------------------------------------------------------
// What the rules read of the live state.
struct Conditions {
  bool locked = false;
  bool scene_ready = false;
  bool session = false;
  bool companion_on = false;
  bool terminal_configured = false;
};

// Why a key may not act now; empty when it may.
std::string action_blocked(std::string_view key, const Conditions& c);

// ---- The forget confirmation ---------------------------------------------------------
class ForgetConfirm {
 public:
  enum class Tap { Armed, Ignored, Confirmed };
  bool armed(std::int64_t now, const std::string& room) const {
    return deadline_ > now && room == room_;
  }
  // Whole seconds left, rounded up, never below 0.
  int seconds_left(std::int64_t now) const;
  Tap tap(Hand hand, std::int64_t now, const std::string& room);
  void disarm() { deadline_ = 0; }
  bool active() const { return deadline_ != 0; }

 private:
  std::int64_t deadline_ = 0;
  Hand hand_ = Hand::Right;
  std::string room_;
};

// ---- The gaze-held table probe -------------------------------------------------------
struct TableCandidateSeen {
  Vec3 centre{0.0f};
  Vec2 half{0.0f};
};

class TableProbe {
 public:
  static constexpr std::int64_t DURATION_MS = 8000;
  static constexpr std::int64_t FIRST_LOOK_MS = 750;
  static constexpr std::int64_t LOOK_EVERY_MS = 150;
  static constexpr std::int64_t HOLD_MS = 450;
  static constexpr float WANDER = 0.075f;

  enum class Step { Idle, Wait, Look, Missed };
  struct Result {
    bool saved = false;
    TableCandidateSeen table;
  };

  void start(std::int64_t now);
  // True when it ran.
  bool stop();
  bool running() const { return end_ != 0; }
  // What the frame must do now: nothing, look (then `seen`) or report the miss.
  Step due(std::int64_t now);
  // A look's answer: a table to save once a candidate held still long enough.
  Result seen(std::int64_t now, const std::optional<TableCandidateSeen>& candidate);

 private:
  std::int64_t end_ = 0;
  std::int64_t next_look_ = 0;
  std::optional<Vec3> centre_;
  std::int64_t since_ = 0;
};

// "Layout " + UTC date and time with milliseconds.
std::string layout_name(std::int64_t unix_ms);

}  // namespace orv::shell::home
