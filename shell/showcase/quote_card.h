#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "shell/core/pointing.h"

namespace orv {
class Area;
class AudioClip;
class Camera;
class MeshInstance;
class ShaderMaterial;
class SoundPlayer;
class StandardMaterial;
class TextLabel;
class Texture2D;
class Tween;
class Timer;
}  // namespace orv

namespace orv::shell {

// The landscaping quote card: a sample quote for the demonstration garden's
// front bed that the host opens in front of the wearer. It shows one of four
// planting concepts with its plant and labour costs, the price by a 40%
// markup and the alternative for a 40% gross margin, and a button that
// "sends" the quote to a client. Nothing leaves the application: a send
// changes the card's state, plays a confirmation and tells the host through
// `sent_triggered` and, after a hold, `send_completed`.
//
// The card names itself "QuoteDraft" and keeps a world pose of its own (it
// ignores its parent's transform). Lengths in metres, times in seconds on
// the tree's clock. Main thread only.
class QuoteCard : public Node3D {
 public:
  enum class State { Closed, Ready, Updated, Sent };

  // ---- Prices -------------------------------------------------------------------
  struct Rate {
    std::string_view item;
    int price;  // whole dollars per unit
  };
  static constexpr std::array<Rate, 6> RATES = {{{"hydrangeas", 40},
                                                 {"boxwoods", 27},
                                                 {"ferns", 15},
                                                 {"hostas", 15},
                                                 {"grasses", 12},
                                                 {"boulders", 120}}};
  static constexpr int HOURLY = 78;
  static constexpr int CREW_SIZE = 2;
  static constexpr double TARGET = 0.4;
  static constexpr int HYDRANGEA_COUNT = 27;
  static constexpr int MAX_EXTRA = 9;
  static constexpr const char* DEFAULT_VARIANT = "hydrangea";
  static constexpr const char* BEFORE = "before";

  struct Quantity {
    std::string_view item;
    int count;
  };
  struct Concept {
    std::string_view key;
    std::string_view title;
    std::string_view snapshot;  // "" for none
    int hours;
    std::vector<Quantity> quantities;
  };
  // In display order; the hydrangea concept's first line grows by the extra plants.
  static const std::vector<Concept>& CONCEPTS();
  static const Concept* concept_of(std::string_view key);

  // One row of the materials table: "27 hydrangeas", "$40", "$1,080".
  struct Row {
    std::string item, each, subtotal;
    bool operator==(const Row&) const = default;
  };
  // What the card shows of a concept, every amount already in the money format.
  struct Estimate {
    std::string short_title;
    std::vector<Row> rows;
    std::string plants_short, plants_price;
    std::string crew, crew_summary;
    std::string labor_short, labor_price;
    std::string cost;
    std::string total, margin_price, gross_margin;
    std::string target_total, target_profit, target_markup;
    std::string snapshot;  // package path, "" for none
  };
  // The estimate of a concept key (an unknown key answers the "before"
  // one); "hydrangea" with extra > 0 is worked out again with
  // 27 + min(extra, 9) hydrangeas.
  static Estimate estimate(std::string_view variant, int extra = 0);
  // "$" and the digits with a comma before every group of three: $12,345.
  static std::string money(std::int64_t dollars);
  // To the nearest whole dollar, halves away from zero.
  static std::int64_t whole_dollars(double amount);

  // ---- Timing and sound -----------------------------------------------------------
  static constexpr double SENT_HOLD_SECONDS = 2.2;
  static constexpr double AD_SEND_SECONDS = 0.62;
  static constexpr double FADE_IN_SECONDS = 0.24;
  static constexpr double FADE_OUT_SECONDS = 0.18;
  static constexpr double GLIDE_SECONDS = 0.32;
  static constexpr double EXPAND_SECONDS = 0.33;
  static constexpr float AD_RISE = 0.033f;
  static constexpr const char* UPDATE_VOICE = "showcase/quote_assets/update.ogg";
  static constexpr const char* SNAPSHOT_FOLDER = "showcase/quote_assets/";
  static constexpr float VOICE_DB = -2.0f;
  static constexpr int CHIME_RATE = 24000;
  static constexpr double CHIME_SECONDS = 0.34;
  // The sent chime's 16-bit mono samples (8,160 of them), made afresh on every call.
  static std::vector<std::int16_t> chime_pcm();

  // ---- Geometry -------------------------------------------------------------------
  static constexpr float WIDTH = 0.88f;
  static constexpr float HEIGHT = 0.548f;
  static constexpr float RADIUS = 0.042f;
  static constexpr float EXPAND_GROWTH = 0.047f;
  static constexpr float FOOTER_Y = -0.222f;
  static constexpr float DISTANCE = 1.1f;
  static constexpr float AD_DISTANCE = 1.35f;
  static constexpr float LIFT = 0.016f;
  static constexpr float SIDE_BY_SIDE_X = 0.26f;
  static constexpr float PITCH_MIN = -0.23f;
  static constexpr float PITCH_MAX = 0.16f;
  static constexpr float DRAG_NEAR = 0.77f;
  static constexpr float AD_DRAG_NEAR = 1.1f;
  static constexpr float DRAG_FAR = 1.65f;
  static constexpr float SNAPSHOT_WIDTH = 0.124f;
  static constexpr float SNAPSHOT_HEIGHT = SNAPSHOT_WIDTH * 9.0f / 16.0f;
  static constexpr float NOTE_REVEAL = 0.66f;

  // ---- Hit areas ------------------------------------------------------------------
  static constexpr const char* MOVE_TARGET = "shell:quote/move";
  static constexpr const char* CLOSE_TARGET = "shell:home/quote_close";
  static constexpr const char* SEND_TARGET = "shell:quote/send";
  static constexpr const char* DETAIL_TARGET = "shell:quote/details";
  static constexpr const char* PRICE_TARGET = "shell:quote/price";
  // The pointer's layer of session UI, pointable whatever the room state.
  static constexpr std::uint32_t SESSION_UI_LAYER = 1u << 19;
  enum class Hit { Move, Close, Send, Details, Price };
  static constexpr std::array<Hit, 5> HITS = {Hit::Move, Hit::Close, Hit::Send, Hit::Details, Hit::Price};

  // ---- Speaking bars --------------------------------------------------------------
  static constexpr std::array<float, 5> VOICE_BAR_WEIGHTS = {0.64f, 0.92f, 1.0f, 0.9f, 0.62f};
  static constexpr std::array<float, 5> VOICE_BAR_RATES = {9.8f, 13.6f, 11.4f, 15.2f, 10.6f};
  static constexpr std::array<float, 5> VOICE_BAR_PHASES = {0.2f, 1.55f, 2.85f, 4.1f, 5.25f};
  static constexpr float BAR_REST = 0.24f;

  // ---- Palette --------------------------------------------------------------------
  static const Color INK, SECONDARY, ACCENT, PALE, DIVIDER, SEND, SENT, PRICE_PANEL, ALT_PLATE, BAR_HOT;

  static constexpr const char* CARD_SHADER = "showcase/quote_card";

  QuoteCard();
  ~QuoteCard() override;

  Signal<> sent_triggered;
  Signal<> send_completed;

  // ---- Operations -----------------------------------------------------------------
  // Opens or moves the card into `next` for a head pose (world); see the
  // card's lifecycle in quote_card.cpp.
  void present(State next, const Transform3D& head, bool speak = false, bool margin_requested = false);
  // READY or UPDATED with an estimate: goes to SENT and answers true;
  // anything else answers false and changes nothing.
  bool send(bool speak = true);
  // False when already closed; otherwise closes (fading out) and answers true.
  bool dismiss();
  // An unknown key becomes "before"; the extra hydrangeas are clamped to
  // 0..9 for "hydrangea" and 0 for every other concept. The state stays.
  void set_variant(std::string_view variant, int extra = 0);
  // An explicit side-by-side choice; an open card glides to its new place.
  void set_side_by_side(bool enabled);
  // Moves the speaking bars as if the card spoke; a clock of 0 or more
  // replaces the bars' clock. Runs one bar update of 1/60 s at once.
  void set_voice_visualizer_active(bool active, double clock = -1.0);

  // ---- What the host and tests read --------------------------------------------
  State state() const { return state_; }
  const std::string& _variant() const { return variant_; }
  int _extra_plants() const { return extra_; }
  const std::string& _draft_variant() const { return draft_variant_; }
  int _draft_extra() const { return draft_extra_; }
  bool _margin_basis() const { return margin_basis_; }
  bool summary_first() const { return summary_first_; }
  bool auto_close_after_send = true;
  const Transform3D& _placed_head() const { return placed_head_; }
  bool editable() const;
  bool summary_shown() const { return summary_shown_; }
  float opacity() const { return opacity_; }
  float expansion() const { return expansion_; }
  float sent_mix() const { return sent_mix_; }
  // The card's height now, with the update expansion.
  float card_height() const { return HEIGHT + EXPAND_GROWTH * expansion_; }
  // The placement for a head pose: where the card stands and how it faces.
  Transform3D placement(const Transform3D& head) const;
  bool side_by_side() const;
  bool dragging() const { return drag_.has_value(); }

  // A label by its node name ("Title", "Badge", "SendCaption", "Row0Item",
  // ...; the list is in quote_card_build.cpp); null for an unknown name.
  const TextLabel* label(std::string_view name) const;
  const Area* hit_area(Hit hit) const { return hits_[std::size_t(hit)]; }
  const ShaderMaterial* body_material() const { return body_material_.get(); }
  // The plate materials of the controls that glow on hover.
  const ShaderMaterial* control_material(Hit hit) const;
  const MeshInstance* voice_bar(int index) const { return bars_[std::size_t(index)].node; }
  float voice_bar_level(int index) const { return bars_[std::size_t(index)].level; }
  float voice_energy() const { return energy_; }
  const SoundPlayer* voice() const { return voice_; }
  // The thumbnail's texture (null while the concept has no readable snapshot).
  const std::shared_ptr<Texture2D>& thumbnail() const { return thumbnail_texture_; }
  const Node3D* note() const { return note_; }
  const Node3D* footer() const { return footer_; }

 protected:
  void _enter_tree() override;
  void _ready() override;
  void _process(double delta) override;

 private:
  struct Bar {
    MeshInstance* node = nullptr;
    std::shared_ptr<StandardMaterial> material;
    float level = BAR_REST;
  };
  struct Drag {
    Hand hand;
    Vec3 grab;
    Vec3 origin;
    double gain;
  };
  struct Plate {
    MeshInstance* node = nullptr;
    std::shared_ptr<ShaderMaterial> material;
  };

  // Building (quote_card_build.cpp).
  void build();
  // The parts that need the tree's fonts and caches, made on first entering it.
  void populate();
  void build_header();
  void build_materials();
  void build_price_panel();
  void build_summary();
  void build_note();
  void build_footer();
  Plate add_plate(Node3D* parent, const std::string& name, Vec2 size, float radius, const Color& color, int priority,
                  Vec3 at, bool paper = false);
  TextLabel* add_label(Node3D* parent, const std::string& name, bool bold, const Color& color, Vec3 at,
                       float pixel_size, float width, int align = 0);
  void add_hit(Hit hit, const char* target, Vec3 size, Vec3 at);
  void fit(std::string_view name, const std::string& text);
  void refresh_concept();
  void refresh_prices();
  void refresh_state_texts();
  void show_view(bool summary);
  void set_hit_active(Hit hit, bool active);
  void apply_opacity(float a);
  void apply_expansion(float u);
  void load_snapshot(const std::string& path);

  // States (quote_card.cpp).
  void remember_draft(bool margin_requested);
  void play_sound(State previous, bool speak);
  void start_send_hold();
  void confirm_ad_send();
  void cancel_send_hold();
  void forget_draft();
  void fade_to(float target, double seconds);
  void expand_to(float target);

  // Motion and input (quote_card_motion.cpp).
  void glide_to(const Transform3D& head);
  void stop_glide();
  void face_from(const Vec3& point, const Vec3& eye);
  void on_phase(PinchPhase phase, Hand hand, const std::string& target);
  void on_tap(const std::string& target, Hand hand);
  void end_drag();
  void drag_step(double delta);
  void update_bars(double delta);
  void ease_hover(double delta);
  Camera* active_camera() const;

  State state_ = State::Closed;
  std::string variant_ = DEFAULT_VARIANT;
  int extra_ = 0;
  std::string draft_variant_;
  int draft_extra_ = 0;
  bool margin_basis_ = false;
  bool summary_first_ = false;
  bool started_ = false;
  bool summary_shown_ = false;
  std::optional<bool> side_choice_;
  Transform3D placed_head_;
  float opacity_ = 0.0f;
  float expansion_ = 0.0f;
  float sent_mix_ = 0.0f;
  float rise_ = 0.0f;  // how far below its place the card still is (advert rise)
  Transform3D place_;  // where the card stands, before the rise

  std::optional<Drag> drag_;
  bool preview_ = false;
  double bar_clock_ = 0.0;
  float energy_ = 0.0f;

  Ref<Tween> fade_, glide_, expand_, rise_tween_, wash_;
  Ref<Timer> hold_;
  std::uint64_t hold_serial_ = 0;

  // Nodes (children of the card, owned by it).
  Node3D* header_ = nullptr;
  Node3D* details_ = nullptr;
  Node3D* summary_ = nullptr;
  Node3D* note_ = nullptr;
  Node3D* footer_ = nullptr;
  MeshInstance* body_ = nullptr;
  std::shared_ptr<ShaderMaterial> body_material_;
  std::vector<Plate> plates_;
  std::array<Plate, 5> controls_{};  // by Hit; Move has none
  std::vector<TextLabel*> labels_;
  std::array<TextLabel*, 4> row_items_{}, row_each_{}, row_subtotals_{};
  MeshInstance* close_icon_ = nullptr;
  MeshInstance* thumbnail_ = nullptr;
  std::shared_ptr<StandardMaterial> thumbnail_material_;
  std::shared_ptr<Texture2D> thumbnail_texture_;
  std::array<Bar, 5> bars_{};
  std::array<Area*, 5> hits_{};
  SoundPlayer* voice_ = nullptr;
  std::shared_ptr<AudioClip> chime_;
};

const char* quote_state_name(QuoteCard::State state);

}  // namespace orv::shell
