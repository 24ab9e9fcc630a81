// The backyard as the scene hosts it: what its opening closes, its photo
// toss and its close.
#include "shell/showcase/splat/splat_showcase_stage.h"

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/camera.h"
#include "shell/core/scene_view.h"
#include "shell/core/voice_view.h"
#include "shell/showcase/sample_home.h"

namespace orv::shell {

namespace {

Record ok(std::string msg) { return Record{{"ok", true}, {"msg", std::move(msg)}}; }

}  // namespace

bool SplatShowcaseStage::offered() const {
  const SceneTree* tree = host_.host_node().tree();
  return tree && SplatShowcase::supported(*tree);
}

StageRead<SplatOp> SplatShowcaseStage::read(const Record& op) const {
  const std::string action = rec::get_string(op, "action");
  SplatOp out;
  if (action == "close") out.action = SplatOp::Action::Close;
  else if (action == "open") out.action = SplatOp::Action::Open;
  else if (action == "toss") out.action = SplatOp::Action::Toss;
  else return StageRead<SplatOp>::refuse("Unknown backyard command.");
  return StageRead<SplatOp>::ok(out);
}

// An empty variable counts as unset. An empty answer makes `apply` pass no state path, and the
// showcase then writes no phone state.
std::string SplatShowcaseStage::phone_dir() const {
  const Os& os = host_.host_node().tree()->os();
  if (auto dir = os.env("SPLAT_PHONE_DIR"); dir && !dir->empty()) return *dir;
  if (auto home = os.env("HOME"); home && !home->empty())
    return fs::join(*home, "orvane-reality/docs/site/showcase/toss/phone");
  return "";
}

// A toss opens the backyard first if needed. On a new stage the bake is still being read, so the
// toss is queued and the answer stays the opening message; with a bake in, it plays at once and
// answers "Backyard tossed."
Record SplatShowcaseStage::apply(const SplatOp& op) {
  if (op.action == SplatOp::Action::Close) {
    close();
    return ok("Backyard closed.");
  }
  SceneTree* tree = host_.host_node().tree();
  // Fun Mode switched on keeps the backyard out; a receding one gives way
  // at once.
  StageRegistry* stages = StageRegistry::of(tree);
  // Asked before anything is changed, so a refusal leaves the ad TV and any open stage as they
  // were.
  if (stages) {
    const std::string refused = stages->open(*this);
    if (!refused.empty()) return Record{{"ok", false}, {"msg", refused}};
  }
  host_.close_ad_tv();
  Record answer = ok("Backyard is open.");
  if (!stage_) {
    auto* camera = dynamic_cast<Camera*>(host_.view_camera());
    SplatShowcase* stage = host_.session_windows()->make_child<SplatShowcase>();
    const std::string dir = phone_dir();
    const std::string state = !dir.empty() && fs::is_dir(dir) ? fs::join(dir, "state.json") : "";
    const Record opened = stage->open(camera, SplatShowcase::garden_directories(tree->os(), sample_home(tree->paths())),
                                      state, host_.may_speak());
    if (!rec::get_bool(opened, "ok")) {
      // stage_ has not been set yet, so the showcase is closed directly and the next command
      // starts with a new one.
      stage->close();
      return opened;
    }
    stage_ = stage;
    answer = opened;
    if (tree->os().has_feature("pcvr_ad"))
      if (VoiceView* v = VoiceView::of(tree)) v->cancel();
    Ref<SplatShowcase> shown(stage);
    Ref<StageRegistry> registry(stages);
    stage->unavailable.connect(&host_.host_node(), [this, shown, registry](const std::string& message) {
      // The references are tested before stage_ is read through `this`. Comparing with `shown`
      // keeps a late signal from an earlier showcase from closing its successor.
      if (!registry || !shown || stage_ != shown.get()) return;
      close();
      if (SceneView* scene = SceneView::of(registry->tree())) scene->toast(message, 3);
    });
  } else if (!stage_->toss()) {
    answer["msg"] = "Getting the backyard photo ready.";
  }
  if (op.action == SplatOp::Action::Toss) {
    stage_->trigger_toss();
    if (stage_->toss()) answer["msg"] = "Backyard tossed.";
  }
  return answer;
}

void SplatShowcaseStage::close() {
  host_.stage_closing(CAP);
  SplatShowcase* stage = stage_.get();
  // Cleared before the showcase closes, so code reached during the close finds no stage here. The
  // host is told of both ends even when there was none.
  stage_ = nullptr;
  if (stage) stage->close();
  host_.stage_closed(CAP);
}

}  // namespace orv::shell
