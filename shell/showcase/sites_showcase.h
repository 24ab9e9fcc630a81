#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "engine/core/record.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "shell/core/pointing.h"
#include "shell/core/showcase_stage.h"
#include "shell/core/sites_stage.h"

namespace orv {
class SceneTree;
}

namespace orv::shell {

// The stage behind the hub's "showcase.sites" capability. This build has no
// site models, so the stage is inert: its tables are empty, its asset check
// always fails (no stage is ever made by the host), every operation does
// nothing and every query answers a fixed value. The callers around it are
// live and build against these answers; a build with a working stage
// derives from this one and hands the host its maker.
class SitesShowcase : public Node3D, public SitesStage {
 public:
  static constexpr const char* CAP = stage_name::SITES;
  // Site file names, titles and the planting variants (variant -> display
  // name): none in this build, so the host refuses every index and variant.
  static constexpr std::array<std::string_view, 0> FILES{};
  static constexpr std::array<std::string_view, 0> TITLES{};
  static inline const std::map<std::string, std::string> PLANTS{};
  // Prefix of the site files.
  static constexpr const char* PACK = "";
  // Index of the garden site; none here.
  static constexpr int GARDEN = -1;

  SitesShowcase() : Node3D("SitesShowcase") {}

  // The host checks a request's "assets" before it makes a stage: never
  // accepted here.
  static bool asset_paths_valid(const Record& assets);
  static bool is_prewarmed(const SceneTree& tree);
  // The node a host would wait on to leave the tree; never one here.
  static Node* prewarm_cache(Node* owner, bool wait = false);
  static std::string _plant_path(std::string_view variant);

  // The site shown and the site asked for (-1: none), the planting shown.
  int _shown = -1;
  int _wanted = -1;
  std::string _variant;

  virtual bool is_closing() const { return true; }
  virtual bool is_garden_hero() const { return false; }
  virtual int extra_hydrangeas() const { return 0; }
  // Offered each new pinch of a hand; refused, so the pinch goes on as usual.
  bool claim_hand(Hand hand, const Vec3& point, const Vec3& aim) override;
  void release_hand(Hand hand, bool completed) override;
  void swipe(Hand hand, const Vec3& point, bool open, const Vec3& right, std::int64_t now) override;
  // There is nothing to animate away, so `done` runs at once: a host that
  // waits for it to release a quote's stage is never left waiting.
  virtual void close_animated(const std::function<void()>& done);
  virtual void setup(const Record& assets, const Transform3D& head, const Vec3& wall_center);
  virtual void select_site(int index);
  virtual void select_variant(std::string_view name);
  virtual void step(int direction);
  virtual void set_quote_pending(bool pending);
  virtual void split_for_quote(bool open);
};

}  // namespace orv::shell
