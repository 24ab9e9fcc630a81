// The toolkit's windows: an app opens a 2D window from a scene file that
// its pack carries, hears what the wearer does to its named controls, and
// changes them by name. Scene files resolve only under the pack root.
#include <cmath>

#include "engine/assets/view_scene.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/pack/package_files.h"
#include "shell/apps/ar_toolkit.h"
#include "shell/core/hub_thing.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/native_scenes.h"
#include "shell/panels/view_producer.h"

namespace orv::shell {

namespace {

// A pack's scene as a window's native scene: its controls, with the
// content's "props" and the app's changes applied by control name.
class PackScene : public NativeSceneRoot {
 public:
  // The child tree owns the view root; `controls_` only borrows it and stays valid as long as this
  // node keeps the child.
  explicit PackScene(const ViewScene& scene) : NativeSceneRoot("PackScene") {
    set_mouse_filter(MouseFilter::Ignore);
    controls_ = add_child(std::make_unique<ViewSceneRoot>(scene));
  }
  ViewSceneRoot& controls() const { return *controls_; }

  // A text, or {"text", "visible", "disabled"} (each optional, all checked
  // before any is applied).
  bool set_property(const std::string& name, const Record& value) override {
    // An unknown control name fails first, so even an empty object is refused for it, while for a
    // known control an empty object succeeds and changes nothing.
    if (!controls_->find(name)) return false;
    if (value.is_string()) return controls_->set_text(name, value.get<std::string>());
    if (!value.is_object()) return false;
    const Record* text = rec::find(value, "text");
    const Record* visible = rec::find(value, "visible");
    const Record* disabled = rec::find(value, "disabled");
    // Counting the known keys catches unknown ones: {"text": "Go", "color": 1} has size 2 but only
    // one key found, so the whole change is refused.
    if (value.size() != std::size_t(!!text + !!visible + !!disabled)) return false;
    if ((text && (!text->is_string() || !controls_->text(name))) || (visible && !visible->is_boolean()) ||
        (disabled && !disabled->is_boolean()))
      return false;
    // Goes first because its result can still refuse the change, and at this point nothing has
    // been applied.
    if (disabled && !controls_->set_disabled(name, disabled->get<bool>())) return false;
    if (text) (void)controls_->set_text(name, text->get<std::string>());
    if (visible) (void)controls_->set_shown(name, visible->get<bool>());
    return true;
  }

 private:
  ViewSceneRoot* controls_ = nullptr;
};

// Null at whichever step fails: no window, a producer of another type, or a scene root that is not
// a `PackScene`.
PackScene* pack_scene(const ARPanel* window) {
  auto* view = window ? dynamic_cast<ViewProducer*>(window->producer()) : nullptr;
  return view ? dynamic_cast<PackScene*>(view->scene_root()) : nullptr;
}

ThingFields hidden_fields(bool hidden) {
  return ThingFields::read(Record{{"hidden", hidden}}).value.value_or(ThingFields());
}

// Keeps the trailing slash so a file name can be appended directly: "a/b/main.json" gives "a/b/",
// and a bare "main.json" gives "".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

// Takes both spellings: with the pack root "packs/clock/", "ui/main.json" and
// "packs/clock/ui/main.json" both give the latter. The check runs on the part after the root, and
// the join adds no slash, so `pack_dir_` must end in one.
std::string ARToolkit::scene_path(const std::string& scene) const {
  if (pack_dir_.empty()) return "";
  const std::string relative = scene.rfind(pack_dir_, 0) == 0 ? scene.substr(pack_dir_.size()) : scene;
  return PackageFiles::plain_path(relative) ? pack_dir_ + relative : "";
}

ARPanel* ARToolkit::window_of(Node3D* handle) const {
  return handle_id(handle).empty() ? nullptr : dynamic_cast<ARPanel*>(handle);
}

// Counted afresh from `things_`. A window the wearer closed is only hidden, so it still takes one
// of the MAX_PANELS places; one queued for deletion no longer does.
int ARToolkit::live_windows() const {
  int n = 0;
  for (const auto& [id, node] : things_)
    if (node && !node->is_queued_for_deletion() && dynamic_cast<ARPanel*>(node.get())) ++n;
  return n;
}

ARPanel* ARToolkit::focused_window() const {
  return focused_window_.empty() ? nullptr : dynamic_cast<ARPanel*>(handle(focused_window_));
}

ARPanel* ARToolkit::panel(const std::string& name, const Record& content, Vec2 size_m, const Record& at) {
  const std::string id = "app:" + app_id_ + "/" + name;
  if (disposed_ || !root_ || !tree() || handle(id)) return nullptr;
  if (!content.is_object() || rec::get_string(content, "type") != "native") return nullptr;
  const std::string scene = rec::get_string(content, "scene");
  // The finite test is needed beside the sign test, since NaN <= 0 is false and would pass.
  if (scene.empty() || !std::isfinite(size_m.x) || !std::isfinite(size_m.y) || size_m.x <= 0 || size_m.y <= 0)
    return nullptr;
  // Hides the member `refuse` inside this function: this one warns on every call, the member once
  // per limit.
  auto refuse = [&](const std::string& why) -> ARPanel* {
    log::warn("app %s: panel %s: %s", log::escape(app_id_).c_str(), log::escape(name).c_str(), why.c_str());
    return nullptr;
  };
  if (live_windows() >= MAX_PANELS) return refuse("the app has " + std::to_string(MAX_PANELS) + " windows open");
  const std::optional<Transform3D> pose = room_pose(at, size_m);
  if (!pose) return nullptr;
  const std::string path = scene_path(scene);
  if (path.empty()) return refuse("scene \"" + log::escape(scene) + "\" is not a path inside the app's pack");

  PackageFiles& files = PackageFiles::of(*tree());
  const std::optional<std::string> text = files.read(path);
  if (!text) return refuse("no scene file " + log::escape(path));
  const std::string folder = folder_of(path);
  const ViewSceneRead read = read_view_scene(*text, [&files, folder](const std::string& file) {
    return files.read(folder + file);
  });
  if (!read.scene) return refuse(log::escape(path) + ": " + log::escape(read.error));
  // Asked only after the scene file has been read and accepted, so a bad path or file does not use
  // up the app's rate of new things.
  if (!admit_thing()) return nullptr;

  // The window's scene set holds this one scene under its package path; a
  // window opened again from the same file reads it again.
  auto shared = std::make_shared<const ViewScene>(*read.scene);
  // The lambdas below are stored and run later, so they hold a `Ref` and test it before use
  // instead of capturing a bare `this`.
  Ref<ARToolkit> self(this);
  scenes_->register_scene(path, [shared, self, id]() -> std::unique_ptr<Control> {
    auto root = std::make_unique<PackScene>(*shared);
    if (self) {
      root->controls().input.connect(self.get(), [self, id](const ViewSceneEvent& e) {
        const Record value = e.kind == ViewSceneEvent::Kind::Pressed ? Record(nullptr) : Record(e.text);
        if (self) self->panel_input(id, {view_scene_event_name(e.kind), e.control, value});
      });
    }
    return root;
  });

  // The content must name the same full path the scene was registered under, whichever spelling
  // the app passed.
  Record window_content = content;
  window_content["scene"] = path;
  // Pixel size comes from the scene file, metres from the caller. A window made before activation
  // starts hidden, and `show_windows` reveals it.
  const Record record{{"id", id},
                      {"kind", "panel"},
                      {"title", name},
                      {"content", window_content},
                      {"size", Record::array({double(size_m.x), double(size_m.y)})},
                      {"px", Record::array({read.scene->size.x, read.scene->size.y})},
                      {"hidden", !active_}};
  HubRead<HubThing> thing = HubThing::read(record, true);
  if (!thing) return refuse(log::escape(thing.error));
  if (const std::string why = ARPanel::size_refusal(*thing.value, ARPanel::view_side_of(tree())); !why.empty())
    return refuse(why);
  auto made = std::make_unique<ARPanel>();
  made->set_home(tree());
  made->set_native_scenes(scenes_.get());
  if (!made->setup(*thing.value)) return refuse("the window refused its content");
  // The handlers carry the id, not the pointer, and look the window up again when they run.
  made->focus_requested.connect(this, [this, id] { focus_window(id); });
  made->closed.connect(this, [this, id] { close_window(id); });
  ARPanel* window = root_->add_child(std::move(made));
  attach(window, id, *pose);
  return window;
}

void ARToolkit::show_windows() {
  for (auto& [id, node] : things_)
    if (auto* w = dynamic_cast<ARPanel*>(node.get()); w && !w->is_queued_for_deletion()) w->patch(hidden_fields(false));
}

// The former window is unfocused before `focused_window_` changes, because `focused_window()`
// finds it through that field. Asking again for the focused window does nothing.
void ARToolkit::focus_window(const std::string& id) {
  ARPanel* window = dynamic_cast<ARPanel*>(handle(id));
  if (!window || focused_window_ == id) return;
  if (ARPanel* previous = focused_window()) previous->set_focused(false);
  focused_window_ = id;
  window->set_focused(true);
}

// The app hears "closed" last, when focus is cleared and the window hidden, so a callback that
// calls `panel_open` is not undone afterwards.
void ARToolkit::close_window(const std::string& id) {
  ARPanel* window = dynamic_cast<ARPanel*>(handle(id));
  if (!window) return;
  if (focused_window_ == id) {
    window->set_focused(false);
    focused_window_.clear();
  }
  window->patch(hidden_fields(true));
  panel_input(id, {"closed", "", nullptr});
}

void ARToolkit::panel_input(const std::string& id, const std::vector<Record>& args) {
  if (!active_) return;
  // Walks a copy, because a callback may register or cancel others and change the map. If the
  // callback of token 3 removes token 5, the copy still lists 5 but the count is 0, so it is
  // skipped; one added meanwhile waits for the next event.
  for (auto [token, reg] : std::map<int, std::pair<std::string, KitCallback>>(panel_calls_)) {
    // Checked again each round, since the previous callback may have ended the active state.
    if (!active_) return;
    if (reg.first == id && panel_calls_.count(token)) reg.second(args);
  }
}

// Tokens start at 1, which leaves 0 free to mean refusal. Registering works before activation, but
// `panel_input` drops events until then.
int ARToolkit::on_panel(Node3D* handle, KitCallback callback) {
  ARPanel* window = window_of(handle);
  if (disposed_ || !window || !callback) return 0;
  const int token = next_token();
  panel_calls_[token] = {window->id(), std::move(callback)};
  return token;
}

bool ARToolkit::panel_set(Node3D* handle, const std::string& control, const Record& value) {
  PackScene* scene = disposed_ ? nullptr : pack_scene(window_of(handle));
  return scene && scene->set_property(control, value);
}

// An empty text comes back as "", so null always means there was no text to read.
Record ARToolkit::panel_get(Node3D* handle, const std::string& control) const {
  PackScene* scene = disposed_ ? nullptr : pack_scene(window_of(handle));
  const std::optional<std::string> text = scene ? scene->controls().text(control) : std::nullopt;
  return text ? Record(*text) : Record(nullptr);
}

// Before activation this answers true without showing the window, which keeps an inert app unseen.
bool ARToolkit::panel_open(Node3D* handle) {
  ARPanel* window = disposed_ ? nullptr : window_of(handle);
  if (!window) return false;
  if (active_) window->patch(hidden_fields(false));
  return true;
}

}  // namespace orv::shell
