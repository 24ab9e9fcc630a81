#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/core/node.h"
#include "engine/core/record.h"
#include "engine/core/timer.h"
#include "shell/core/showcase_host.h"
#include "shell/core/showcase_stage.h"
#include "shell/showcase/sites_showcase.h"

namespace orv::shell {

// The sites op as read. "step" carries its direction, 0 when it is not 1 or
// -1 (refused only once a stage is known to stand); "site" a valid index;
// "variant" a planting of the stage's list.
struct SitesOp {
  enum class Action { Open, Close, Step, Site, Variant };
  Action action = Action::Open;
  int direction = 0;
  int site = -1;
  std::string variant;
  Record assets;
};

// The 3D sites as the scene hosts them: the op "showcase.sites", the open
// from the wall's tile, and the advert's delayed planting.
class SitesShowcaseStage : public TypedShowcaseStage<SitesOp> {
 public:
  static constexpr const char* CAP = SitesShowcase::CAP;
  static constexpr double AD_PLANT_SECONDS = 0.68;
  static constexpr double AD_FLOWER_BACKUP_SECONDS = 6.0;
  static constexpr double AD_FLOWER_RETRY_SECONDS = 0.25;

  explicit SitesShowcaseStage(ShowcaseHost& host) : host_(host) {}

  std::string op_name() const override { return CAP; }
  std::string unavailable_text() const override { return "Sites showcase is unavailable."; }
  StageRead<SitesOp> read(const Record& op) const override;
  Record apply(const SitesOp& op) override;
  // Cancels the planting and a pending draft; an open stage is hidden, its
  // processing stopped and freed; the quote card then stands on its own.
  void close() override;
  bool is_open() const override { return stage_.valid(); }
  Node* node() const override { return stage_.get(); }
  // Warms the sites cache for the host.
  void warm_up() override { prewarm(&host_.host_node()); }

  // The open stage, or null.
  SitesShowcase* showcase() const { return stage_.get(); }
  // Without the hub's sites capability the toast "Sites showcase is
  // unavailable."; else the sites op for the first site, its failure toasted.
  void open_wall_sites();

  // The advert planting: the variant waiting for its delay, and whether the
  // delay or the backup planting is pending.
  const std::string& pending_plant() const { return pending_plant_; }
  bool planting_timer_pending() const { return plant_timer_.valid(); }
  // A pending planting is shown now (its timer's step runs at once).
  void reveal_pending_planting();
  void cancel_planting();

  // Makes the stage for a request's "assets" (null: the pack is
  // unavailable) in place of the build's own asset check and stage; for a
  // build that carries a working stage.
  using Maker = std::function<std::unique_ptr<SitesShowcase>(const Record& assets)>;
  void set_maker(Maker make) { maker_ = std::move(make); }
  // What warms the sites cache after a replay; by default the sites
  // showcase's own prewarm, not awaited.
  using Prewarm = std::function<void(Node* owner)>;
  void set_prewarm(Prewarm warm) { prewarm_ = std::move(warm); }
  void prewarm(Node* owner);

 private:
  bool advert() const;
  // The quote card's advert draft is pending beside the sites.
  bool quote_drafting() const;
  void request_planting(const std::string& variant);
  void on_plant_timer(Timer* timer);
  void on_flower_backup(Timer* timer);

  ShowcaseHost& host_;
  Ref<SitesShowcase> stage_;
  Ref<Timer> plant_timer_;
  std::string pending_plant_;
  Ref<Timer> flower_backup_;
  Maker maker_;
  Prewarm prewarm_;
};

}  // namespace orv::shell
