#pragma once

#include <string>

#include "engine/core/node.h"
#include "engine/core/record.h"
#include "shell/core/showcase_host.h"
#include "shell/core/showcase_stage.h"
#include "shell/showcase/splat/splat_showcase.h"

namespace orv::shell {

// The backyard op as read: open, toss (open first when it is not) or close.
struct SplatOp {
  enum class Action { Open, Toss, Close };
  Action action = Action::Open;
};

// The backyard garden as the scene hosts it, on the op "showcase.splat".
// Offered in the hello only where this machine can show the splat.
class SplatShowcaseStage : public TypedShowcaseStage<SplatOp> {
 public:
  static constexpr const char* CAP = "showcase.splat";

  explicit SplatShowcaseStage(ShowcaseHost& host) : host_(host) {}

  std::string op_name() const override { return CAP; }
  bool offered() const override;
  std::string unavailable_text() const override { return "Backyard splat is unavailable."; }
  StageRead<SplatOp> read(const Record& op) const override;
  Record apply(const SplatOp& op) override;
  // The stage stops its audio, lifts its occlusion suppression, hides and
  // frees itself.
  void close() override;
  bool is_open() const override { return stage_.valid(); }
  Node* node() const override { return stage_.get(); }

  // The open backyard, or null.
  SplatShowcase* showcase() const { return stage_.get(); }
  // The folder the backyard's phone page reads "state.json" from:
  // SPLAT_PHONE_DIR, else "orvane-reality/docs/site/showcase/toss/phone"
  // under HOME ("" without either).
  std::string phone_dir() const;

 private:
  ShowcaseHost& host_;
  Ref<SplatShowcase> stage_;
};

}  // namespace orv::shell
