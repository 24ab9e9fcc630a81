// Fun Mode as the scene hosts it: its op, its creation and its end.
#include "engine/core/process_mode.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/camera.h"
#include "shell/host/scene.h"
#include "shell/room/room.h"
#include "shell/showcase/matrix_mode.h"
#include "shell/showcase/study_lab/conservatory_portal.h"
#include "shell/showcase/verith_hologram.h"
#include "shell/voice/voice.h"

namespace orv::shell {

namespace {

// Carries out the Fun Mode op by action name and manages the mode's node from creation to its
// finished signal. An op either runs at once in apply_matrix_showcase or, when answers_later says
// a build must be waited for, goes through enter_cell_when_built, which ends in the same call.
// matrix_mode_ and matrix_commands_ are the shared state: they are set together once a mode is
// created and cleared together when it finishes, and the rest looks the mode up through them. A
// portal held in prewarmed_portal_ lets a cell build skip the wait.
Record ok(std::string msg) { return Record{{"ok", true}, {"msg", std::move(msg)}}; }

// Accepts only an array of exactly three numbers: [0, 1.2, -2] passes, while [0, 1.2] and null do
// not. The "on" action relies on this before it indexes 0 to 2.
bool finite_point(const Record& v) {
  if (!v.is_array() || v.size() != 3) return false;
  for (const Record& x : v)
    if (!rec::is_number(x)) return false;
  return true;
}

}  // namespace

FunMode* Scene::fun_mode() const { return dynamic_cast<FunMode*>(matrix_mode_.get()); }

bool Scene::matrix_mode_enabled() const {
  const VoiceCommands* fun = matrix_commands();
  return fun && fun->voice_commands_enabled();
}

Record Scene::apply_matrix_showcase(const Record& op) {
  // An installed handler takes the whole op, which is why answers_later returns false while one is
  // set.
  if (matrix_showcase_) return matrix_showcase_(op);
  const std::string action = rec::get_string(op, "action");
  FunMode* fun = fun_mode();
  if (action == "off") {
    if (fun) {
      // A missing "immediate" reads as null, which is not equal to true, so the mode is then
      // switched off but its node is kept for the next "on".
      if (op.value("immediate", Record()) == true)
        close_matrix_mode();
      else
        fun->set_enabled(false);
    }
    return ok("Fun Mode off.");
  }
  if (action == "on") {
    close_ad_tv();
    // With no mode yet, creation closes the wall, sites, quote and splat itself, after its room
    // and head checks have passed.
    if (!fun) return create_fun_mode(op.contains("origin") ? op["origin"] : Record());
    close_wall();
    close_sites();
    (void)close_quote();
    close_splat();
    fun->set_enabled(true);
    // An absent or malformed origin leaves the mode's current one in place and the op still
    // succeeds.
    if (op.contains("origin") && finite_point(op["origin"])) {
      const Record& o = op["origin"];
      fun->set_origin(Vec3(o[0].get<float>(), o[1].get<float>(), o[2].get<float>()));
    }
    return ok("Fun Mode on.");
  }
  if (action == "spawn-sphere") {
    if (!fun || !fun->enabled()) return fail("Enter Fun Mode to make a sphere.");
    if (Voice* v = tree()->singleton<Voice>()) v->_clear_globe();
    if (!fun->start_sphere_build()) {
      const std::string why = fun->sphere_refusal();
      return fail(why.empty() ? "Wearer head pose unavailable." : why);
    }
    return ok(fun->current_build_status());
  }
  if (action == "build-cell") return build_cell();
  if (action == "split-cell" || action == "enter-cell") {
    // Only the mode's existence is checked here; other refusals come from the mode's own record.
    if (!fun) return fail("Enter Fun Mode and build a human cell to open the Creative Studio.");
    return action == "split-cell" ? fun->split_studio_cell() : fun->enter_microscopic_world();
  }
  if (action == "prewarm") return prewarm_conservatory();
  return fail("Unknown Fun Mode command.");
}

bool Scene::answers_later(const Record& op) {
  if (matrix_showcase_) return false;
  const std::string action = rec::get_string(op, "action");
  FunMode* fun = fun_mode();
  // A cell build that would build a new study waits for it, built a stage a
  // frame; one given the shell's prewarmed portal is answered at once.
  if (action == "build-cell") return fun && !ad_loading_ && !prewarmed_portal_.get() && fun->study_builds_ahead();
  return action == "enter-cell" && fun && fun->dive_preparing();
}

// The op is taken by value so that it outlives the caller across the suspended frames. A deadline
// of zero or less sets no time limit.
Task<Record> Scene::enter_cell_when_built(Record op, std::int64_t deadline) {
  Ref<Scene> self(this);
  const bool cell = rec::get_string(op, "action") == "build-cell";
  if (FunMode* fun = fun_mode(); fun && cell) fun->build_study_ahead();
  // The build goes on a step a frame; the dive (or the cell build) starts on
  // the frame it ends.
  for (;;) {
    // Looked up again each frame because the mode can end during the wait; the loop then stops and
    // the op gets its ordinary answer.
    FunMode* fun = fun_mode();
    if (!fun || !(cell ? fun->study_building() : fun->dive_preparing())) break;
    // At its deadline a study still building is finished at once by the mount.
    if (deadline > 0 && tree()->now_ms() >= deadline) {
      if (cell) break;
      co_return fail(CELL_PREPARING);
    }
    co_await next_frame();
    // The scene may be gone after the suspension, so this test must come before any member is
    // used.
    if (!self) co_return fail(CELL_PREPARING);
  }
  co_return apply_matrix_showcase(op);
}

Record Scene::build_cell() {
  if (ad_loading_) return fail("Preparing the cell lesson. Try again when the room is ready.");
  // Remembers whether this call turned the mode on, so a failed placement closes only a mode it
  // started itself.
  bool started_here = false;
  if (!matrix_mode_enabled()) {
    if (!advert()) return fail("Open Creative Mode to begin the cell lesson.");
    const Record on = apply_matrix_showcase(Record{{"op", "showcase.matrix"}, {"action", "on"}});
    if (!rec::get_bool(on, "ok")) return on;
    started_here = true;
  }
  FunMode* fun = fun_mode();
  if (!fun) return fail("Open Creative Mode to begin the cell lesson.");
  if (Voice* v = tree()->singleton<Voice>()) v->_clear_globe();
  if (!fun->start_cell_build()) {
    if (started_here) close_matrix_mode();
    return fail("Could not place the study. Check the room and table alignment.");
  }
  return ok(fun->current_build_status());
}

Record Scene::create_fun_mode(const Record& origin) {
  Room* r = room();
  RoomMeshFeedback* feedback = r ? r->saved_mesh_feedback() : nullptr;
  if (!feedback) return fail("Lock and scan the room to use Fun Mode.");
  auto* camera = dynamic_cast<Node3D*>(view_camera());
  if (!camera) return fail("Wearer head pose unavailable.");
  FunModeStart start;
  start.feedback = feedback;
  start.head = camera->global_transform().orthonormalized();
  // Fallback floor, 1.65 below the head: a head at height 1.75 gives a level plane at 0.10. The
  // first surface of kind "floor" replaces it.
  start.floor = Plane(Vec3(0.0f, 1.0f, 0.0f), start.head.origin.y - 1.65f);
  for (const SurfaceFace& face : r->surfaces()) {
    if (face.kind != "floor") continue;
    const Transform3D room_to_world = r->global_transform();
    const Vec3 point = room_to_world.xform(face.plane.center());
    // The normal is a direction, so it takes the basis alone; the full transform would add the
    // room's position to it. The centre is a point and needs both.
    start.floor = Plane(room_to_world.basis.xform(face.plane.normal), point);
    break;
  }
  start.origin = origin;
  start.take_prewarmed_study = [this]() -> Node3D* { return take_prewarmed_conservatory(); };
  // The guide prepared ahead passes to the new Fun Mode, which shows it.
  if (Node* guide = ad_guide_.get()) {
    guide->set_process_mode(ProcessMode::Inherit);
    start.guide = guide;
  }
  close_wall();
  close_sites();
  (void)close_quote();
  close_splat();
  if (!fun_mode_maker_) return fail("Fun Mode is unavailable.");
  std::unique_ptr<Node> made = fun_mode_maker_(start);
  auto* fun = dynamic_cast<FunMode*>(made.get());
  if (!fun) return fail("Fun Mode is unavailable.");
  fun->finished.connect(this, [this] { on_matrix_finished(); });
  // A parent other than session_windows_ means the guide has been taken over, so the scene drops
  // its pointer. Otherwise the guide stays here and goes back to idle, undoing the Inherit set
  // above.
  if (Node* guide = ad_guide_.get(); guide && guide->parent() != session_windows_) {
    ad_guide_ = nullptr;
  } else if (guide) {
    guide->set_process_mode(ProcessMode::Disabled);
  }
  // Ownership moves to the tree, but fun still points at the same object and stays usable for the
  // next call.
  Node* node = session_windows_->add_child(std::move(made));
  set_matrix_mode(node, fun);
  return ok("Fun Mode on.");
}

void Scene::on_matrix_finished() {
  // The advert keeps its portal for the next lesson: the one it lent Fun
  // Mode, still under the session windows and not going, comes back
  // hidden and idle, unless another is held already.
  auto* mode = dynamic_cast<MatrixMode*>(matrix_mode_.get());
  // Must be read before matrix_mode_ is cleared below. A missing mode, a missing study or a study
  // of another type leaves portal null and skips the hand-back.
  MatrixStudy* study = mode ? mode->study() : nullptr;
  auto* portal = study ? dynamic_cast<ConservatoryPortal*>(&study->study_node()) : nullptr;
  if (advert() && portal && portal->parent() == session_windows_ && !portal->is_queued_for_deletion() &&
      !prewarmed_portal_) {
    (void)mode->release_study();
    portal->hide();
    portal->set_process(false);
    prewarmed_portal_ = portal;
  }
  // With both cleared, fun_mode() gives null and matrix_mode_enabled() false, so the next "on"
  // creates a new mode.
  matrix_mode_ = nullptr;
  matrix_commands_ = nullptr;
}

}  // namespace orv::shell
