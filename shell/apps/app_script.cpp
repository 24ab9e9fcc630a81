/*
 * Connects one app's script realm to its toolkit, in both directions. Functions defined on the
 * runtime read the script's loosely typed arguments, call the toolkit and answer with plain values
 * or handle texts; functions the script passes in are wrapped as toolkit callbacks that come back
 * through `invoke`. The two maps from handle text to part and material are what let a later call
 * name an earlier result. The toolkit is bound first, then the entry is loaded and started. After
 * that the per-frame pump runs promise jobs, settles an async start and reports failures of async
 * callbacks.
 */
#include "shell/apps/app_script.h"

#include <cmath>

#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/apps/ar_toolkit.h"
#include "shell/panels/ar_panel.h"

namespace orv::shell {

namespace {

// No conversion takes place: the number 5 gives the fallback, not the text "5".
std::string text_of(const Record& v, const std::string& fallback = "") { return v.is_string() ? v.get<std::string>() : fallback; }

double number_of(const Record& v, double fallback) { return v.is_number() ? v.get<double>() : fallback; }

// All or nothing: [1, 2, "x"] gives the whole fallback, not a vector with two components taken
// from the script.
Vec3 vec_of(const Record& v, Vec3 fallback) {
  if (!v.is_array() || v.size() != 3) return fallback;
  Vec3 out;
  for (int i = 0; i < 3; ++i) {
    if (!v[i].is_number() || !std::isfinite(v[i].get<double>())) return fallback;
    out[i] = static_cast<float>(v[i].get<double>());
  }
  return out;
}

// Two finite numbers, else a size every check refuses.
Vec2 size_of(const Record& v) {
  // NaN compares false with every number, so a size test that asks for a value within limits turns
  // it down.
  const float nan = std::nanf("");
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return Vec2(nan);
  return Vec2(static_cast<float>(v[0].get<double>()), static_cast<float>(v[1].get<double>()));
}

// Option arguments pass through here, so the toolkit can look up keys without first testing for
// null, a list or a text.
Record object_or_empty(const Record& v) { return v.is_object() ? v : Record::object(); }

}  // namespace

AppScript::AppScript(ScriptLimits limits, ScriptRuntime::ModuleReader reader, ScriptRuntime::Now now,
                     std::string start_export)
    : Node("AppScript"), runtime_(limits, std::move(reader), std::move(now)), start_export_(std::move(start_export)) {
  // Frame processing drives the pump. An event loop that adopts this node turns it off with
  // `set_pumped_by_loop`, so that the jobs are not pumped from two places.
  set_process(true);
}

AppScript::~AppScript() = default;

// Has to come before `load`, so that the functions exist when the entry module's own code runs.
// They look up `kit_` at each call instead of capturing the pointer, which is how they notice a
// toolkit that has gone.
void AppScript::bind(ARToolkit* kit) {
  kit_ = Ref<ARToolkit>(kit);
  define_kit();
}

std::string AppScript::load(const std::string& entry) { return runtime_.load(entry); }

bool AppScript::has_start() const { return runtime_.has_export(start_export_); }

// Sets Running before the call, then either finishes on the spot for a plain result or keeps the
// promise for `pump` to settle. Callers therefore watch `start_state` and do not assume a result
// on return.
void AppScript::start() {
  start_ = Start::Running;
  const ScriptResult r = runtime_.call_export(start_export_);
  if (r.state == ScriptResult::State::Pending) {
    start_promise_ = r.promise;
    return;
  }
  finish_start(r);
}

// Leaves a value or an error text, never both. A failed start has null as its value, so a caller
// that compares `started()` with true also catches the failure.
void AppScript::finish_start(const ScriptResult& r) {
  start_ = Start::Done;
  started_ = r.ok() ? r.value : Record(nullptr);
  start_error_ = r.ok() ? "" : r.error;
}

void AppScript::_process(double) { pump(); }

void AppScript::pump() {
  // Jobs run first, because they are what settles the promises examined below; a promise resolved
  // by this run is noticed in the same frame.
  const std::string error = runtime_.run_jobs();
  // A promise of 0 means none was kept, so a start whose call has not yet returned is left alone.
  if (start_ == Start::Running && start_promise_ != 0) {
    const ScriptResult r = runtime_.settled(start_promise_);
    if (r.state != ScriptResult::State::Pending) finish_start(r);
  }
  // One error at most is reported per pump: that of the jobs, else the first rejected callback in
  // the order they were watched. Later rejections of the same pump are still removed from the
  // list.
  std::string failed = error;
  for (auto it = watched_.begin(); it != watched_.end();) {
    const ScriptResult r = runtime_.settled(*it);
    if (r.state == ScriptResult::State::Pending) {
      ++it;
      continue;
    }
    if (r.state == ScriptResult::State::Error && failed.empty()) failed = r.error;
    it = watched_.erase(it);
  }
  // Reported after the loop, so that whatever the toolkit does in answer, no iterator into
  // `watched_` is in use any more.
  if (!failed.empty() && kit_) kit_->fail_callback(failed);
}

// An error thrown at once is reported here. An async callback returns a pending promise, whose
// rejection only shows later, so `pump` keeps an eye on it. Values that callbacks return are
// dropped.
void AppScript::invoke(ScriptFunction fn, const std::vector<Record>& args) {
  const ScriptResult r = runtime_.call(fn, args);
  if (r.state == ScriptResult::State::Pending) watched_.push_back(r.promise);
  else if (r.state == ScriptResult::State::Error && kit_) kit_->fail_callback(r.error);
}

// Looks for "root" first, then for parts made here, then asks the toolkit for its own ids. A known
// part whose node has been freed answers null through its Ref and is not looked up further.
Node3D* AppScript::node_of(const Record& handle) const {
  if (!kit_ || !handle.is_string()) return nullptr;
  const std::string h = handle.get<std::string>();
  if (h == "root") return kit_->root();
  auto it = parts_.find(h);
  if (it != parts_.end()) return it->second.get();
  return kit_->handle(h);
}

// Each call gives a new id, even for the same node. The counter only rises, so after "part:1" is
// removed the next part is still "part:2" and an old handle cannot reach a new part.
std::string AppScript::part_id(Node3D* node) {
  if (!node) return "";
  const std::string id = "part:" + std::to_string(++next_part_);
  parts_[id] = Ref<Node3D>(node);
  return id;
}

// Compares pointers, so the same material object keeps its first id. The next number comes from
// the map's size, which works because nothing is erased from the map; with erasing, two materials
// could get one id. The map also keeps the materials alive.
std::string AppScript::material_id(const std::shared_ptr<ShaderMaterial>& material) {
  if (!material) return "";
  for (const auto& [id, m] : materials_)
    if (m == material) return id;
  const std::string id = "mat:" + std::to_string(materials_.size() + 1);
  materials_[id] = material;
  return id;
}

std::shared_ptr<ShaderMaterial> AppScript::material_of(const Record& handle) const {
  if (!handle.is_string()) return nullptr;
  auto it = materials_.find(handle.get<std::string>());
  return it != materials_.end() ? it->second : nullptr;
}

// The toolkit as the app sees it. Every function answers its empty result
// when the toolkit is gone, as the toolkit itself does when disposed.
void AppScript::define_kit() {
  // The toolkit holds callbacks on its own terms and could call one after this node is gone, so
  // they carry a Ref that is tested before use. The native functions capture `this` directly, as
  // they are defined on `runtime_`, a member.
  Ref<AppScript> self(this);
  auto kit = [this]() { return kit_.get(); };
  // A kept script function as a toolkit callback; it lives as long as the realm.
  auto callback = [self](ScriptFunction fn) -> KitCallback {
    return [self, fn](const std::vector<Record>& args) {
      if (self) self->invoke(fn, args);
    };
  };
  auto define = [this](const char* name, NativeFunction fn) { runtime_.define(name, std::move(fn)); };

  // The sculpture is addressed through the app root, so success answers the handle "root", which
  // `node_of` resolves in later calls.
  define("sculpture", [this, kit](const ScriptArgs& a) -> Record {
    if (!kit()) return nullptr;
    return kit()->sculpture(text_of(a.at(0), "dynamic"), object_or_empty(a.at(1))) ? Record("root") : Record(nullptr);
  });
  define("mat", [this, kit](const ScriptArgs& a) -> Record {
    if (!kit()) return nullptr;
    return material_id(kit()->mat(text_of(a.at(0), "ffffff"), number_of(a.at(1), 0.55)));
  });
  // One body serves both names; `round` is captured by value, so each function keeps its own
  // shape.
  for (const bool round : {true, false}) {
    // The colour is a material handle of `mat` or colour text.
    define(round ? "ball" : "box", [this, kit, round](const ScriptArgs& a) -> Record {
      if (!kit()) return nullptr;
      Node3D* parent = node_of(a.at(0));
      const Vec3 pos = vec_of(a.at(1), Vec3(0.0f)), scale = vec_of(a.at(2), Vec3(0.1f));
      std::shared_ptr<ShaderMaterial> material = material_of(a.at(3));
      // Any text that is no known handle is taken as a colour: "mat:1" finds the first material,
      // while "ff0000" makes the toolkit supply one.
      if (!material) material = kit()->mat(text_of(a.at(3), "ffffff"));
      MeshInstance* m = round ? kit()->ball(parent, pos, scale, material) : kit()->box(parent, pos, scale, material);
      return m ? Record(part_id(m)) : Record(nullptr);
    });
  }
  define("spawn", [this, kit](const ScriptArgs& a) -> Record {
    if (!kit()) return nullptr;
    // The handle is the toolkit's own id and is not entered in `parts_`; `node_of` finds it again
    // through the toolkit. The two arguments passed as they are get read by the toolkit.
    Node3D* n = kit()->spawn(text_of(a.at(0)), a.at(1), a.at(2), text_of(a.at(3), "none"), object_or_empty(a.at(4)),
                             number_of(a.at(5), 1.0), object_or_empty(a.at(6)));
    return n ? Record(kit()->handle_id(n)) : Record(nullptr);
  });
  define("panel", [kit](const ScriptArgs& a) -> Record {
    if (!kit()) return nullptr;
    ARPanel* w = kit()->panel(text_of(a.at(0)), a.at(1), size_of(a.at(2)), a.at(3));
    return w ? Record(kit()->handle_id(w)) : Record(nullptr);
  });
  define("on_panel", [this, kit, callback](const ScriptArgs& a) -> Record {
    // 0 is the answer when nothing was registered, be it for want of a toolkit or of a function.
    if (!kit() || !a.function(1)) return 0;
    return kit()->on_panel(node_of(a.at(0)), callback(a.function(1)));
  });
  define("panel_set", [this, kit](const ScriptArgs& a) -> Record {
    return kit() && kit()->panel_set(node_of(a.at(0)), text_of(a.at(1)), a.at(2));
  });
  define("panel_get", [this, kit](const ScriptArgs& a) -> Record {
    return kit() ? kit()->panel_get(node_of(a.at(0)), text_of(a.at(1))) : Record(nullptr);
  });
  define("panel_open", [this, kit](const ScriptArgs& a) -> Record {
    return kit() && kit()->panel_open(node_of(a.at(0)));
  });
  define("move", [this, kit](const ScriptArgs& a) -> Record { return kit() && kit()->move(node_of(a.at(0)), a.at(1)); });
  define("remove", [this, kit](const ScriptArgs& a) -> Record {
    // The entry in `parts_` stays behind; its Ref reads as null once the node is freed, so the old
    // handle then leads nowhere.
    if (kit()) kit()->remove(node_of(a.at(0)));
    return nullptr;
  });
  define("impulse", [this, kit](const ScriptArgs& a) -> Record {
    return kit() && kit()->impulse(node_of(a.at(0)), vec_of(a.at(1), Vec3(0.0f)));
  });
  define("on_pinch", [this, kit, callback](const ScriptArgs& a) -> Record {
    if (!kit() || !a.function(1)) return 0;
    return kit()->on_pinch(node_of(a.at(0)), callback(a.function(1)));
  });
  define("on_gaze", [this, kit, callback](const ScriptArgs& a) -> Record {
    if (!kit() || !a.function(1)) return 0;
    return kit()->on_gaze(node_of(a.at(0)), callback(a.function(1)));
  });
  define("surfaces", [kit](const ScriptArgs& a) -> Record {
    return kit() ? kit()->surfaces(text_of(a.at(0))) : Record::array();
  });
  define("raycast", [kit](const ScriptArgs& a) -> Record {
    return kit() ? kit()->raycast(vec_of(a.at(0), Vec3(0.0f)), vec_of(a.at(1), Vec3(0.0f))) : Record::object();
  });
  define("on_say", [kit, callback](const ScriptArgs& a) -> Record {
    return kit() && a.function(0) ? kit()->on_say(callback(a.function(0))) : 0;
  });
  define("on_frame", [kit, callback](const ScriptArgs& a) -> Record {
    return kit() && a.function(0) ? kit()->on_frame(callback(a.function(0))) : 0;
  });
  define("every", [kit, callback](const ScriptArgs& a) -> Record {
    // The interval has no fallback, unlike other numbers: without one no timer is made.
    if (!kit() || !a.function(1) || !a.at(0).is_number()) return 0;
    return kit()->every(a.at(0).get<double>(), callback(a.function(1)));
  });
  define("cancel", [kit](const ScriptArgs& a) -> Record {
    // A fractional number is ignored, as cutting it to an integer could cancel some other
    // registration.
    if (kit() && a.at(0).is_number_integer()) kit()->cancel(a.at(0).get<int>());
    return nullptr;
  });
  define("emit", [kit](const ScriptArgs& a) -> Record { return kit() && kit()->emit(text_of(a.at(0)), a.at(1)); });
  define("store_get", [kit](const ScriptArgs& a) -> Record {
    // The script's own default is also the answer without a toolkit, so the app sees the same as
    // for a key that was not stored.
    return kit() ? kit()->store_get(text_of(a.at(0)), a.at(1)) : a.at(1);
  });
  define("store_set", [kit](const ScriptArgs& a) -> Record {
    return kit() && kit()->store_set(text_of(a.at(0)), a.at(1));
  });
}

}  // namespace orv::shell
