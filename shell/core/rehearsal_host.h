#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/core/object.h"
#include "engine/core/record.h"
#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "shell/core/pointing.h"

namespace orv {
class Node;
class Node3D;
}  // namespace orv

namespace orv::shell {

// The cell flight of the microscope transition as the health log shows it.
struct AdFlightState {
  double frame = 0.0;         // the transition's flight frame
  bool visible = false;       // the flight's world exists and is visible
  bool controller = false;    // the world holds its finale node
  bool transparent = false;   // the portal's view has a transparent background
  bool score = false;         // the flight's music exists and plays
};

// What the subsystems ask of the advert rehearsal's direction, which
// registers itself as the tree's RehearsalHost: its stage and cues for
// voice, the launcher and the health log, its preload for the start-up
// scene and the gestures, the frame-match overlay for the pointer and the
// link. Without one no ring cue fires and the planting step never begins.
class RehearsalHost {
 public:
  virtual ~RehearsalHost() = default;

  // The tree's rehearsal, or null.
  static RehearsalHost* of(const SceneTree* tree) { return tree ? tree->singleton<RehearsalHost>() : nullptr; }

  // True until the advert flavour's preload completes.
  virtual bool ad_loading() const { return false; }
  // The advert flavour's row of cue tiles.
  virtual bool ad_cue_buttons() const { return false; }
  virtual void set_ad_cue_buttons(bool /*on*/) {}
  // The rehearsal action proposed per advert tile key, and the caption of
  // every rehearsal action (empty outside the advert flavour's scene).
  virtual Record ad_shortcuts() const { return Record::object(); }
  virtual const std::map<std::string, std::string>& ad_labels() const {
    static const std::map<std::string, std::string> none;
    return none;
  }
  // The advert frame-match overlay: shown, a hand's pinch hold (the gap in
  // metres, NaN while untracked) that dismisses it, forgetting the holds
  // when tracking is interrupted, and removing it.
  virtual bool ad_match_shown() const { return false; }
  virtual bool ad_match_held(Hand /*hand*/, float /*gap*/, std::int64_t /*now_ms*/) { return false; }
  virtual void ad_match_reset_hold() {}
  virtual void clear_ad_match() {}

  // "room" when no showcase or wall is open, "yard_" and the garden variant
  // while the sites stage shows its garden, and others.
  virtual std::string ad_stage() const = 0;
  // The backyard splat stage is open (a held talk is refused there).
  virtual bool splat_open() const { return false; }
  // The cell flight while the stage is "flight"; none while no flight runs.
  virtual std::optional<AdFlightState> ad_flight() const { return std::nullopt; }
  // The rehearsal's TV window: its id and the address it shows ("" when
  // it is closed), and the local news page ("" when the hub is not local).
  virtual std::string ad_tv_id() const { return ""; }
  virtual std::string ad_tv_url() const { return ""; }
  virtual std::string ad_news_url() const { return ""; }

  // ---- The sites stage's planting (absent while it never opens) ----------
  // The identity of the open sites stage, or none.
  virtual ObjectId sites_stage() const { return kNoObject; }
  virtual std::string sites_variant() const { return ""; }
  virtual bool sites_wants_garden() const { return false; }
  virtual bool sites_garden_hero() const { return false; }
  virtual bool sites_closing() const { return false; }
  // A planting or a quote draft is pending.
  virtual bool planting_pending() const { return false; }

  // Rehearsal steps by name, and sites showcase actions.
  virtual Record use_ad_shortcut(const std::string& action) = 0;
  virtual Record apply_sites_showcase(const Record& op) = 0;

  // ---- The preload and what it hands over ----------------------------------------
  // Each loading step's line while the advert preload runs, "" when it ends.
  Signal<Record> ad_progress;
  // Starts the study preload or reports it (Fun Mode's "prewarm").
  virtual Record prewarm_study() { return Record{{"ok", false}, {"msg", "Unknown Fun Mode command."}}; }
  // The guide prepared ahead for the next Fun Mode (hidden, idle), or null;
  // forgotten once a Fun Mode adopted it.
  virtual Node* prepared_guide() const { return nullptr; }
  virtual void forget_prepared_guide() {}
  // Hands over the study portal built ahead, or null.
  virtual Node3D* take_prewarmed_study() { return nullptr; }
  // Whether a study is held for the next lesson already, and taking one
  // back to hold it.
  virtual bool holds_prewarmed_study() const { return false; }
  virtual void hold_prewarmed_study(Node3D* /*study*/) {}
  // The TV window closes (nothing while it is closed).
  virtual void close_ad_tv() {}
  // Drops what was preloaded (hub link drop, room state change).
  virtual void clear_prewarmed_study() {}
};

}  // namespace orv::shell
