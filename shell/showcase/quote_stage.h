#pragma once

#include <functional>
#include <string>

#include "engine/core/object.h"
#include "engine/core/record.h"
#include "shell/core/showcase_stage.h"

namespace orv {
class Node;
class SceneTree;
class Timer;
}  // namespace orv

namespace orv::shell {

class QuoteCard;
class ShowcaseHost;
class SitesShowcase;
class SplatShowcase;

// The quote card's command, which rides on the hub's "toast" op as its
// "quote" field.
struct QuoteOp {
  enum class Action { Draft, Update, Send, Close };
  Action action = Action::Draft;
  // The toast's "text": it may name the planting and the margin.
  std::string text;
  // A close with nothing to close still succeeds.
  bool quiet = false;
};

// The landscaping quote card as the shell hosts it: the card made on first
// use under "SessionWindows" and kept, the sites stage it was presented
// beside, the advert draft delay, and what follows a send (the sites stage
// closes, and in the advert flavour the backyard opens after a pause).
//
// The registry holds it under the name of its toast field, "quote"; the
// hello never offers it. What it asks of the stages beside it comes through
// `Neighbours`, which the shell's start wires.
class QuoteStage : public Object, public TypedShowcaseStage<QuoteOp> {
 public:
  static constexpr double AD_DRAFT_SECONDS = 1.85;
  static constexpr double AD_BACKYARD_PAUSE = 3.1;

  // What the quote asks of its neighbours. Each may stay unset: no sites
  // stage, no backyard.
  struct Neighbours {
    // The open sites stage, or null.
    std::function<SitesShowcase*()> sites;
    // A pending advert planting is carried out now.
    std::function<void()> reveal_planting;
    // The open backyard, or null.
    std::function<SplatShowcase*()> backyard;
    // The backyard op "open", as the hub would send it.
    std::function<Record()> open_backyard;
    // The advert rehearsal lets the backyard follow a sent quote now: no
    // preload runs, the stage is "room" and no TV window is open.
    std::function<bool()> backyard_may_follow;
  };

  explicit QuoteStage(SceneTree& tree);
  ~QuoteStage() override;

  // The tree's quote stage, or null.
  static QuoteStage* of(const SceneTree* tree);

  void set_neighbours(Neighbours n) { neighbours_ = std::move(n); }

  // ---- The stage ---------------------------------------------------------------
  std::string op_name() const override { return stage_name::QUOTE; }
  bool offered() const override { return false; }
  std::string unavailable_text() const override { return ""; }
  // "quote" as "draft", "update", "send" or "close" (else "Unknown quote
  // action."), the toast's "text" and "quiet".
  StageRead<QuoteOp> read(const Record& toast) const override;
  // Carries out a quote command: {"ok": true} or a refusal.
  Record apply(const QuoteOp& op) override;
  void close() override { (void)close_quote(); }
  bool is_open() const override { return card_open(); }
  Node* node() const override;

  // Clears the after-send pause, cancels a pending draft and dismisses the
  // card when it is open; true when a draft was pending or the card was
  // dismissed.
  bool close_quote();

  // The card once made (it is kept after a close), or null.
  QuoteCard* card() const;
  // The card shows (any state but Closed).
  bool card_open() const;
  // The advert delays that are pending: the draft and the pause between a
  // sent quote and the backyard.
  bool draft_pending() const;
  bool backyard_pending() const;

  // ---- What the quote hears of the other stages -----------------------------------
  // A pending draft is dropped (the sites stage hears it is no longer
  // pending).
  void cancel_draft();
  // Before the stage of that name closes: the backyard's or the sites'
  // close ends the pause before the backyard; the sites' also drops a
  // pending draft and the card forgets the stage it went beside.
  void stage_closing(const std::string& name) override;
  // After the sites closed, the card stands on its own.
  void stage_closed(const std::string& name) override;

 private:
  SceneTree* tree() const { return &tree_; }
  ShowcaseHost* host() const;
  SitesShowcase* sites() const;
  bool advert() const;
  bool may_speak() const;
  Record present(const QuoteOp& op);
  void on_draft_timer(Timer* timer, const QuoteOp& op);
  void on_sent();
  void on_send_completed();
  void on_backyard_pause(Timer* timer);

  SceneTree& tree_;
  Neighbours neighbours_;
  Ref<QuoteCard> card_;
  // The sites stage the open card was presented beside, and that one again
  // when the card is sent while it is still the current stage.
  Ref<SitesShowcase> linked_stage_;
  Ref<SitesShowcase> sent_stage_;
  // Advert flavour only: the backyard open when the card was sent.
  Ref<SplatShowcase> sent_garden_;
  Ref<Timer> draft_timer_;
  Ref<Timer> backyard_timer_;
};

}  // namespace orv::shell
