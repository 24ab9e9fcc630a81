#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/record.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/control.h"

namespace orv::shell {

// The root of a native interface scene that takes properties by name (a
// window's content "props").
class NativeSceneRoot : public Control {
 public:
  using Control::Control;
  // Sets the property; false, changing nothing, when the root has none of that name.
  virtual bool set_property(const std::string& name, const Record& value) {
    (void)name;
    (void)value;
    return false;
  }
};

// The native interface scenes a window may show, by the path its content
// record names ("scene"). Each path makes a fresh 2D control tree for an
// offscreen view. A tree has one set (`of`); an app's windows get the set
// of its pack.
class NativeScenes : public TreeService {
 public:
  using Factory = std::function<std::unique_ptr<Control>()>;

  static NativeScenes& of(SceneTree& tree);

  // A later registration of the same path replaces the earlier one.
  void register_scene(std::string path, Factory make);
  bool has(std::string_view path) const;
  // A new instance, or null for a path not registered.
  std::unique_ptr<Control> instantiate(std::string_view path) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};

}  // namespace orv::shell
