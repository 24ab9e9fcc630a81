#pragma once

#include <optional>
#include <string>

#include "engine/core/object.h"
#include "engine/core/record.h"

namespace orv::shell {

// The cell flight of the microscope transition as the health log shows it.
struct AdFlightState {
  double frame = 0.0;         // the transition's flight frame
  bool visible = false;       // the flight's world exists and is visible
  bool controller = false;    // the world holds its finale node
  bool transparent = false;   // the portal's view has a transparent background
  bool score = false;         // the flight's music exists and plays
};

// What the advert flavour's voice path asks of the scene's rehearsal
// orchestration, which registers itself as the tree's RehearsalHost. Without
// one no ring cue fires and the planting step never begins.
class RehearsalHost {
 public:
  virtual ~RehearsalHost() = default;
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
};

}  // namespace orv::shell
