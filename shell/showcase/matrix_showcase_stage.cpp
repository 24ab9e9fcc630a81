// Fun Mode as the scene hosts it: its op, its creation and its end.
#include "shell/showcase/matrix_showcase_stage.h"

#include "engine/core/process_mode.h"
#include "engine/core/scene_tree.h"
#include "engine/math/plane.h"
#include "engine/scene/node3d.h"
#include "shell/core/rehearsal_host.h"
#include "shell/core/room_view.h"
#include "shell/core/scene_view.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/study_lab/conservatory_portal.h"

namespace orv::shell {

namespace {

Record ok(std::string msg) { return Record{{"ok", true}, {"msg", std::move(msg)}}; }
Record fail(const std::string& msg) { return Record{{"ok", false}, {"msg", msg}}; }

bool finite_point(const Record& v) {
  if (!v.is_array() || v.size() != 3) return false;
  for (const Record& x : v)
    if (!rec::is_number(x)) return false;
  return true;
}

}  // namespace

MatrixShowcaseStage::MatrixShowcaseStage(ShowcaseHost& host) : host_(host) {
  maker_ = [](const FunModeStart& start) -> std::unique_ptr<Node> { return MatrixMode::make(start); };
}

bool MatrixShowcaseStage::advert() const {
  const SceneTree* tree = host_.host_node().tree();
  return tree && tree->os().has_feature("pcvr_ad");
}

bool MatrixShowcaseStage::enabled() const {
  const VoiceCommands* fun = voice_commands();
  return fun && fun->voice_commands_enabled();
}

StageRead<MatrixOp> MatrixShowcaseStage::read(const Record& op) const {
  using Action = MatrixOp::Action;
  static const std::pair<const char*, Action> kActions[] = {
      {"prewarm", Action::Prewarm},      {"spawn-sphere", Action::SpawnSphere}, {"build-cell", Action::BuildCell},
      {"split-cell", Action::SplitCell}, {"enter-cell", Action::EnterCell},     {"off", Action::Off},
      {"on", Action::On},
  };
  const std::string action = rec::get_string(op, "action");
  for (const auto& [name, value] : kActions) {
    if (action != name) continue;
    MatrixOp out;
    out.action = value;
    out.immediate = op.value("immediate", Record()) == true;
    out.origin = op.contains("origin") ? op["origin"] : Record();
    return StageRead<MatrixOp>::ok(std::move(out));
  }
  return StageRead<MatrixOp>::refuse("Unknown Fun Mode command.");
}

Record MatrixShowcaseStage::run(const Record& op) {
  if (runner_) return runner_(op);
  return TypedShowcaseStage<MatrixOp>::run(op);
}

Record MatrixShowcaseStage::apply(const MatrixOp& op) {
  using Action = MatrixOp::Action;
  FunMode* fun = fun_mode();
  // An op that finds Fun Mode still being built acts on the whole of it.
  if (fun) fun->finish_build_now();
  SceneTree* tree = host_.host_node().tree();
  switch (op.action) {
    case Action::Off:
      if (fun) {
        if (op.immediate) close();
        else fun->set_enabled(false);
      }
      return ok("Fun Mode off.");
    case Action::On: {
      host_.close_ad_tv();
      if (!fun) return create(op.origin);
      if (StageRegistry* stages = StageRegistry::of(tree)) (void)stages->open(*this);
      fun->set_enabled(true);
      if (finite_point(op.origin)) {
        const Record& o = op.origin;
        fun->set_origin(Vec3(o[0].get<float>(), o[1].get<float>(), o[2].get<float>()));
      }
      return ok("Fun Mode on.");
    }
    case Action::SpawnSphere:
      if (!fun || !fun->enabled()) return fail("Enter Fun Mode to make a sphere.");
      host_.clear_voice_globe();
      if (!fun->start_sphere_build()) {
        const std::string why = fun->sphere_refusal();
        return fail(why.empty() ? "Wearer head pose unavailable." : why);
      }
      return ok(fun->current_build_status());
    case Action::BuildCell: return build_cell();
    case Action::SplitCell:
    case Action::EnterCell:
      if (!fun) return fail("Enter Fun Mode and build a human cell to open the Creative Studio.");
      return op.action == Action::SplitCell ? fun->split_studio_cell() : fun->enter_microscopic_world();
    case Action::Prewarm: return host_.prewarm_study();
  }
  return fail("Unknown Fun Mode command.");
}

bool MatrixShowcaseStage::answers_later(const Record& op) {
  if (runner_) return false;
  const std::string action = rec::get_string(op, "action");
  FunMode* fun = fun_mode();
  // A new Fun Mode is built a piece a frame and answered once whole.
  if (action == "on") return !fun;
  // A cell build that would build a new study waits for it, built a stage a
  // frame; one given the shell's prewarmed portal is answered at once.
  if (action == "build-cell") {
    const RehearsalHost* rehearsal = RehearsalHost::of(host_.host_node().tree());
    return fun && !(rehearsal && (rehearsal->ad_loading() || rehearsal->holds_prewarmed_study())) &&
           fun->study_builds_ahead();
  }
  return action == "enter-cell" && fun && fun->dive_preparing();
}

Task<Record> MatrixShowcaseStage::run_later(Record op, std::int64_t deadline) {
  Ref<StageRegistry> registry(StageRegistry::of(host_.host_node().tree()));
  if (rec::get_string(op, "action") == "on" && !fun_mode()) {
    host_.close_ad_tv();
    const StageRead<MatrixOp> read_op = read(op);
    const Record made = create(read_op.op ? read_op.op->origin : Record(), true);
    // Whatever comes meanwhile (an "off", a close, another op) finishes the
    // build first; at the deadline it is finished here.
    for (FunMode* fun = fun_mode(); registry && fun && fun->building(); fun = fun_mode()) {
      if (deadline > 0 && registry->tree()->now_ms() >= deadline) {
        fun->finish_build_now();
        break;
      }
      co_await next_frame();
    }
    co_return made;
  }
  const bool cell = rec::get_string(op, "action") == "build-cell";
  if (FunMode* fun = fun_mode(); fun && cell) fun->build_study_ahead();
  // The build goes on a step a frame; the dive (or the cell build) starts on
  // the frame it ends.
  for (;;) {
    if (!registry) co_return fail(CELL_PREPARING);
    FunMode* fun = fun_mode();
    if (!fun || !(cell ? fun->study_building() : fun->dive_preparing())) break;
    // At its deadline a study still building is finished at once by the
    // mount, and a flight by the dive: a machine too busy to build it in
    // time still dives, in one longer frame, rather than being refused.
    if (deadline > 0 && registry->tree()->now_ms() >= deadline) break;
    co_await next_frame();
  }
  co_return run(op);
}

void MatrixShowcaseStage::close() {
  // Cancelling finishes a build still going first.
  if (FunMode* fun = fun_mode()) fun->cancel();
}

Record MatrixShowcaseStage::build_cell() {
  const SceneTree* tree = host_.host_node().tree();
  const RehearsalHost* rehearsal = RehearsalHost::of(tree);
  if (rehearsal && rehearsal->ad_loading()) return fail("Preparing the cell lesson. Try again when the room is ready.");
  bool started_here = false;
  if (!enabled()) {
    if (!advert()) return fail("Open Creative Mode to begin the cell lesson.");
    MatrixOp on;
    on.action = MatrixOp::Action::On;
    const Record started = apply(on);
    if (!rec::get_bool(started, "ok")) return started;
    started_here = true;
  }
  FunMode* fun = fun_mode();
  if (!fun) return fail("Open Creative Mode to begin the cell lesson.");
  host_.clear_voice_globe();
  if (!fun->start_cell_build()) {
    if (started_here) close();
    return fail("Could not place the study. Check the room and table alignment.");
  }
  return ok(fun->current_build_status());
}

Record MatrixShowcaseStage::create(const Record& origin, bool in_steps) {
  SceneTree* tree = host_.host_node().tree();
  const RoomView* r = RoomView::of(tree);
  RoomMeshFeedback* feedback = r ? r->saved_mesh_feedback() : nullptr;
  if (!feedback) return fail("Lock and scan the room to use Fun Mode.");
  auto* camera = dynamic_cast<Node3D*>(host_.view_camera());
  if (!camera) return fail("Wearer head pose unavailable.");
  FunModeStart start;
  start.feedback = feedback;
  start.head = camera->global_transform().orthonormalized();
  start.floor = Plane(Vec3(0.0f, 1.0f, 0.0f), start.head.origin.y - 1.65f);
  for (const SurfaceFace& face : r->surfaces()) {
    if (face.kind != "floor") continue;
    const Transform3D room_to_world = r->frame_node().global_transform();
    const Vec3 point = room_to_world.xform(face.plane.center());
    start.floor = Plane(room_to_world.basis.xform(face.plane.normal), point);
    break;
  }
  start.origin = origin;
  start.build_in_steps = in_steps;
  ShowcaseHost* host = &host_;
  start.take_prewarmed_study = [host]() -> Node3D* { return host->take_prewarmed_study(); };
  // The guide prepared ahead passes to the new Fun Mode, which shows it.
  if (Node* guide = host_.prepared_guide()) {
    guide->set_process_mode(ProcessMode::Inherit);
    start.guide = guide;
  }
  StageRegistry* stages = StageRegistry::of(tree);
  if (stages) (void)stages->open(*this);
  if (!maker_) return fail("Fun Mode is unavailable.");
  std::unique_ptr<Node> made = maker_(start);
  auto* fun = dynamic_cast<FunMode*>(made.get());
  if (!fun) return fail("Fun Mode is unavailable.");
  Ref<StageRegistry> registry(stages);
  fun->finished.connect(&host_.host_node(), [this, registry] {
    if (registry) on_finished();
  });
  if (Node* guide = host_.prepared_guide(); guide && guide->parent() != host_.session_windows()) {
    host_.forget_prepared_guide();
  } else if (guide) {
    guide->set_process_mode(ProcessMode::Disabled);
  }
  Node* node = host_.session_windows()->add_child(std::move(made));
  set_mode(node, fun);
  return ok("Fun Mode on.");
}

void MatrixShowcaseStage::on_finished() {
  // The advert keeps its portal for the next lesson: the one it lent Fun
  // Mode, still under the session windows and not going, comes back
  // hidden and idle, unless another is held already.
  auto* mode = dynamic_cast<MatrixMode*>(mode_.get());
  MatrixStudy* study = mode ? mode->study() : nullptr;
  auto* portal = study ? dynamic_cast<ConservatoryPortal*>(&study->study_node()) : nullptr;
  if (advert() && portal && portal->parent() == host_.session_windows() && !portal->is_queued_for_deletion() &&
      !host_.holds_prewarmed_study()) {
    (void)mode->release_study();
    portal->hide();
    portal->set_process(false);
    host_.hold_prewarmed_study(portal);
  }
  mode_ = nullptr;
  commands_ = nullptr;
}

}  // namespace orv::shell
