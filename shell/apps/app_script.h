#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/script/script_runtime.h"

namespace orv {
class Node3D;
class ShaderMaterial;
}

namespace orv::shell {

class ARToolkit;

// One app's script realm, as a child of the app root: it loads the app's
// modules from its pack, hands the app its toolkit as the argument of
// `app_start(kit)`, runs the realm's promise jobs every frame and turns a
// failing callback into the toolkit's `fail_callback`.
//
// In script the toolkit's handles are texts: a thing's or a window's full
// id ("app:<app>/<name>"), "root" for the app root, "part:<n>" for a ball
// or a box, "mat:<n>" for a sculpt material (the same text for the same
// material).
class AppScript : public Node {
 public:
  enum class Start { NotStarted, Running, Done };

  // `start_export` is the function the app starts with: "app_start" for
  // native apps, "start" for apps of the script runtime.
  AppScript(ScriptLimits limits, ScriptRuntime::ModuleReader reader, ScriptRuntime::Now now,
            std::string start_export = "app_start");
  ~AppScript() override;

  // Binds the toolkit's operations onto the object the app receives.
  void bind(ARToolkit* kit);
  // "" or the error text.
  [[nodiscard]] std::string load(const std::string& entry);
  bool has_start() const;
  // Calls `app_start(kit)`; an async start settles in a later frame.
  void start();
  Start start_state() const { return start_; }
  // What the start returned (once done), or its error text.
  const Record& started() const { return started_; }
  const std::string& start_error() const { return start_error_; }
  // Runs the realm's due promise jobs and settles the start; every frame by
  // itself, or by the event loop that adopted it.
  void pump();
  void set_pumped_by_loop(bool on) { set_process(!on); }

 protected:
  void _process(double delta) override;

 private:
  Node3D* node_of(const Record& handle) const;
  std::string part_id(Node3D* node);
  std::string material_id(const std::shared_ptr<ShaderMaterial>& material);
  // The material of a "mat:<n>" handle, or null for any other value.
  std::shared_ptr<ShaderMaterial> material_of(const Record& handle) const;
  void define_kit();
  void invoke(ScriptFunction fn, const std::vector<Record>& args);
  void finish_start(const ScriptResult& r);
  void watch(const ScriptResult& r);

  ScriptRuntime runtime_;
  std::string start_export_;
  Ref<ARToolkit> kit_;
  std::map<std::string, Ref<Node3D>> parts_;
  int next_part_ = 0;
  std::map<std::string, std::shared_ptr<ShaderMaterial>> materials_;
  Start start_ = Start::NotStarted;
  int start_promise_ = 0;
  Record started_;
  std::string start_error_;
  std::vector<int> watched_;  // promises of async callbacks
};

}  // namespace orv::shell
