#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/node.h"
#include "engine/core/record.h"
#include "engine/core/task.h"
#include "shell/core/fun_mode.h"
#include "shell/core/showcase_host.h"
#include "shell/core/showcase_stage.h"

namespace orv::shell {

// The Fun Mode op as read: its action, "immediate" for "off", and "origin"
// as sent (a new Fun Mode uses it only when it is a finite 3D point).
struct MatrixOp {
  enum class Action { Prewarm, SpawnSphere, BuildCell, SplitCell, EnterCell, Off, On };
  Action action = Action::On;
  bool immediate = false;
  Record origin;
};

// Fun Mode as the scene hosts it, on the op "showcase.matrix", the
// launcher's snap, the home menu and the advert shortcuts: its creation
// over the saved room mesh, its end, and the study it lends back.
class MatrixShowcaseStage : public TypedShowcaseStage<MatrixOp> {
 public:
  static constexpr const char* CAP = stage_name::MATRIX;
  // "enter-cell" whose stage closed while it waited for the flight's build.
  static constexpr const char* CELL_PREPARING = "The cell is still being prepared. Try again in a moment.";

  explicit MatrixShowcaseStage(ShowcaseHost& host);

  std::string op_name() const override { return CAP; }
  std::string unavailable_text() const override { return "Fun Mode is unavailable."; }
  StageRead<MatrixOp> read(const Record& op) const override;
  Record apply(const MatrixOp& op) override;
  Record run(const Record& op) override;
  // "on" that creates Fun Mode: built a piece a frame, answered once built.
  // "enter-cell" while the flight is built a step a frame: answered once the
  // build ends (and the dive starts), or refused at the deadline.
  bool answers_later(const Record& op) override;
  Task<Record> run_later(Record op, std::int64_t deadline) override;
  // Fun Mode is cancelled: it hides, leaves its study, restores the room
  // and emits `finished`, which clears it here.
  void close() override;
  bool is_open() const override { return mode_.valid(); }
  // Switched on: the backyard is refused rather than closing it.
  bool engaged() const override { return enabled(); }
  Node* node() const override { return mode_.get(); }
  VoiceCommands* voice_commands() const override { return mode_ ? commands_ : nullptr; }

  // Fun Mode while it runs and offers FunMode, else null.
  FunMode* fun_mode() const { return dynamic_cast<FunMode*>(mode_.get()); }
  // Fun Mode exists and is switched on (its VoiceCommands flag).
  bool enabled() const;
  // Fun Mode's node and the voice commands it offers (null when none).
  void set_mode(Node* mode, VoiceCommands* commands) {
    mode_ = mode;
    commands_ = commands;
  }

  // Carries out the op in place of the stage's own table when set (the
  // launcher and menu suites watch the ops).
  using Runner = std::function<Record(const Record&)>;
  void set_runner(Runner run) { runner_ = std::move(run); }
  // Makes a new Fun Mode for the action "on"; the node it makes must offer
  // FunMode. Without one, "on" answers "Fun Mode is unavailable." once the
  // room and head checks pass.
  using Maker = std::function<std::unique_ptr<Node>(const FunModeStart&)>;
  void set_maker(Maker make) { maker_ = std::move(make); }

 private:
  bool advert() const;
  Record build_cell();
  // `in_steps`: its pieces are built one a frame after (`FunMode::building`).
  Record create(const Record& origin, bool in_steps = false);
  void on_finished();

  ShowcaseHost& host_;
  Ref<Node> mode_;
  VoiceCommands* commands_ = nullptr;
  Runner runner_;
  Maker maker_;
};

}  // namespace orv::shell
