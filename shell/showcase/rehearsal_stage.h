#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "engine/core/object.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "shell/core/rehearsal_host.h"
#include "shell/core/showcase_stage.h"

namespace orv {
class Node;
class Node3D;
class SceneTree;
class SoundPlayer;
}  // namespace orv

namespace orv::shell {

class AdFrameMatch;
class ConservatoryPortal;
class ShowcaseHost;
class SitesShowcase;
class SplatShowcase;
class VerithHologram;

// The advert rehearsal's control, which rides on the hub's "toast" op as its
// "ad_control" field (heeded in the advert flavour only).
struct AdControlOp {
  enum class Action {
    Match,
    ClearMatch,
    Snap,
    PrepareLesson,
    PreviewRain,
    OpenNews,
    OpenVideo,
    CloseVideo,
    ShowCues,
    HideCues,
  };
  Action action = Action::Match;
};

// The advert rehearsal as the shell directs it for the camera: its stage
// word, the next action of each cue and carrying it out, the preload of the
// study, its flight, the guide and the garden, the roof-rain preview, the
// hub's rehearsal controls, the TV window and the frame-match overlay.
// Outside the advert flavour only the study preload and its hand-over to
// Fun Mode apply.
//
// The registry holds it under the name of its toast field, "ad_control";
// the hello never offers it. It is the tree's RehearsalHost. What it asks
// of the showcases beside it comes through `Neighbours`, which the shell's
// start wires.
class RehearsalStage : public Object, public TypedShowcaseStage<AdControlOp>, public RehearsalHost {
 public:
  // The video site's home page for "open-video": the user setting
  // AD_VIDEO_SETTING (an HTTPS address) when set, this address otherwise;
  // ORVANE_AD_VIDEO_URL overrides both.
  static constexpr const char* AD_VIDEO_URL = "https://www.youtube.com/";
  static constexpr const char* AD_VIDEO_SETTING = "ad_video_url";
  static constexpr const char* AD_NEWS_PATH = "/packs/ad-news/index.html";
  static constexpr float ROOF_QUIET_DB = -48.0f;
  static constexpr float ROOF_LOUD_DB = -3.0f;
  static constexpr double ROOF_RISE = 0.24, ROOF_HOLD = 1.1, ROOF_FALL = 0.7;
  // The label of each cue action, for the launcher's cue tiles.
  static const std::map<std::string, std::string>& AD_LABELS();

  // What the rehearsal asks of the showcases beside it. Unset: none open.
  struct Neighbours {
    // The open sites stage and backyard, or null; the apps wall is open.
    std::function<SitesShowcase*()> sites;
    std::function<SplatShowcase*()> backyard;
    std::function<bool()> wall_open;
    // The sites from the wall's tile, the garden site, a planting variant.
    std::function<void()> open_wall_sites;
    std::function<Record(int site)> select_site;
    std::function<Record(const std::string& variant)> plant;
    // The sites op as voice sends it; an advert planting is pending.
    std::function<Record(const Record& op)> sites_op;
    std::function<bool()> planting_pending;
    // The backyard's "open", "toss" or "close", and Fun Mode's "on",
    // "build-cell", "enter-cell" or "off", carried out at once.
    std::function<Record(const std::string& action)> backyard_op;
    std::function<Record(const std::string& action)> fun_mode_op;
  };

  explicit RehearsalStage(SceneTree& tree);
  ~RehearsalStage() override;

  // The tree's rehearsal, or null.
  static RehearsalStage* of(const SceneTree* tree);

  void set_neighbours(Neighbours n) { neighbours_ = std::move(n); }

  // ---- The stage -----------------------------------------------------------------
  std::string op_name() const override { return stage_name::REHEARSAL; }
  bool offered() const override { return false; }
  std::string unavailable_text() const override { return ""; }
  // "ad_control" as one of the control words, else "Unknown rehearsal control.".
  StageRead<AdControlOp> read(const Record& toast) const override;
  // The hub's rehearsal controls.
  Record apply(const AdControlOp& op) override;
  // The frame-match overlay comes off, as on every whole-scene close; the TV
  // window and the preload have closes of their own, which a replay of the
  // room's scene leaves alone.
  void close() override { clear_ad_match(); }
  bool is_open() const override { return ad_match_shown(); }

  // ---- RehearsalHost ----------------------------------------------------------------
  // "load_<step>" while preparing, "matrix" with Fun Mode, "quote_<variant>",
  // "backyard", "yard_<variant>" or "sites_<n>", "wall", else "room".
  std::string ad_stage() const override;
  bool splat_open() const override;
  std::string ad_tv_id() const override { return ad_tv_id_; }
  std::string ad_tv_url() const override;
  // The hub's address of the advert news page when the hub runs on this
  // machine (a loopback host), else "".
  std::string ad_news_url() const override;
  ObjectId sites_stage() const override;
  std::string sites_variant() const override;
  bool sites_wants_garden() const override;
  bool sites_garden_hero() const override;
  bool sites_closing() const override;
  bool planting_pending() const override;
  // The next action of each cue: {"ad_sites", "ad_backyard", "ad_lesson"}.
  Record ad_shortcuts() const override;
  const std::map<std::string, std::string>& ad_labels() const override { return AD_LABELS(); }
  Record use_ad_shortcut(const std::string& action) override;
  Record apply_sites_showcase(const Record& op) override;
  bool ad_loading() const override { return ad_loading_; }
  bool ad_cue_buttons() const override { return ad_cue_buttons_; }
  void set_ad_cue_buttons(bool on) override { ad_cue_buttons_ = on; }
  bool ad_match_shown() const override;
  bool ad_match_held(Hand hand, float gap, std::int64_t now_ms) override;
  void ad_match_reset_hold() override;
  void clear_ad_match() override;
  // Starts the preload or reports it.
  Record prewarm_conservatory();
  Record prewarm_study() override { return prewarm_conservatory(); }
  Node* prepared_guide() const override;
  void forget_prepared_guide() override;
  // Hands the prewarmed portal over to the study that mounts it; null while
  // the advert preload runs or when none is held.
  ConservatoryPortal* take_prewarmed_conservatory();
  Node3D* take_prewarmed_study() override;
  bool holds_prewarmed_study() const override { return prewarmed_portal_.valid(); }
  // Fun Mode gave its conservatory back: it is held, hidden and idle.
  void hold_prewarmed_study(Node3D* study) override;
  void close_ad_tv() override;
  // Drops what was preloaded (hub link drop, room state change).
  void clear_prewarmed_conservatory();
  void clear_prewarmed_study() override { clear_prewarmed_conservatory(); }

  // ---- Read by the tests and the health log ---------------------------------------------
  std::string ad_video_url() const;
  const std::string& ad_load_step() const { return ad_load_step_; }
  bool prewarm_pending() const { return prewarm_pending_; }
  bool ad_prepared() const { return ad_prepared_; }
  SplatShowcase* ad_backyard() const { return ad_backyard_.get(); }
  // What the preload built ahead and still holds (null when none).
  ConservatoryPortal* prewarmed_conservatory() const;
  VerithHologram* ad_guide() const;
  // The advert frame-match overlay (a child of the camera while shown).
  AdFrameMatch* ad_match() const;
  // The roof-rain preview while it plays ("RoofPreview", a child of the
  // scene), else null.
  SoundPlayer* rain_sample() const;
  // The conservatory's roof rain, which the preview plays quietly.
  static constexpr const char* ROOF_RAIN_PATH = "ConservatorySoundscape/GlassRainVault";

 private:
  SceneTree* tree() const { return &tree_; }
  ShowcaseHost* host() const;
  bool advert() const;
  Node* fun_node() const;
  bool shell_window_open() const;
  Record open_ad_tv(const std::string& title, const std::string& address);
  bool preload_current(std::int64_t generation, const std::string& session) const;
  Task<bool> announce_step(std::string step, std::string message, std::int64_t generation, std::string session);
  Task<> preload(std::int64_t generation, std::string session);
  ConservatoryPortal* make_prewarmed_portal();
  Task<> prepare_ad_guide(bool draw);
  void preview_roof();
  Task<> run_rain_preview(Ref<SoundPlayer> player);
  void end_rain_preview();

  SceneTree& tree_;
  Neighbours neighbours_;
  bool ad_loading_ = false;
  bool ad_cue_buttons_ = false;
  std::string ad_load_step_ = "startup";
  bool prewarm_pending_ = false;
  bool ad_prepared_ = false;
  // The advert TV window's session id ("" while it is closed), and the hub
  // session it last opened for by itself.
  std::string ad_tv_id_;
  std::string ad_tv_session_;
  Ref<SplatShowcase> ad_backyard_;
  Ref<ConservatoryPortal> prewarmed_portal_;
  // The held portal's flight world was built.
  bool flight_warm_ = false;
  Ref<VerithHologram> ad_guide_;
  Ref<SoundPlayer> rain_sample_;
  Ref<AdFrameMatch> ad_match_;
};

}  // namespace orv::shell
