#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"

namespace orv {

// The Android web view plug-in ("WebPanel"): a native part of the headset
// build that paints web views into composition-layer surfaces. Only the
// headset has it; elsewhere a stand-in may be installed (tests do).
class WebPanelPlugin {
 public:
  virtual ~WebPanelPlugin() = default;

  // Events of every web view, on the main thread between frames: "ready",
  // "failed", "surface_resized", "surface_resize_failed", "text_focus",
  // "text_blur", "ime_visible", "ime_fallback".
  Signal<std::int64_t, std::string> panel_event;
  // Page progress: state "loading", "painted" or "failure", with the address.
  Signal<std::int64_t, std::string, std::string> page_state;
  Signal<std::int64_t, std::string> url_changed;

  virtual bool can_load_url(const std::string& url) = 0;
  // Creates the web view `id` painting into `surface` (an opaque handle of
  // the composition layer; null where there is none) and loads `url`.
  // Exactly one of "ready" and "failed" follows.
  virtual void create(std::int64_t id, void* surface, int width, int height, int density, const std::string& url,
                      float corner_x, float corner_y) = 0;
  virtual void destroy(std::int64_t id) = 0;
  virtual void navigate(std::int64_t id, const std::string& action, const std::string& url) = 0;
  virtual void resize_viewport(std::int64_t id, int width, int height) = 0;
  // Moves the view's painting to another surface of that pixel size; the
  // event "surface_resized" or "surface_resize_failed" follows.
  virtual void resize_surface(std::int64_t id, void* surface, int width, int height) = 0;
  // Rounded corners, as fractions of the page's width and height.
  virtual void set_corner_radius(std::int64_t id, float x, float y) = 0;
  virtual void set_editing_enabled(std::int64_t id, bool on) = 0;
  virtual bool commit_field_text(std::int64_t id, const std::string& text, bool submit) = 0;
  virtual void type_text(std::int64_t id, const std::string& text, bool submit) = 0;
  virtual void press_key(std::int64_t id, const std::string& key) = 0;
  virtual void scroll(std::int64_t id, int dy) = 0;
  // Gaze over the page at a pixel (on), or no longer over it (off, at 0, 0).
  virtual void hover(std::int64_t id, bool on, int x, int y) = 0;
  // A touch begins; with `snap` the next tap may land on the element the
  // gaze highlights instead of its own pixel.
  virtual void prepare_tap(std::int64_t id, bool snap) = 0;
  // A touch moved by (dx, dy) page pixels to (x, y).
  virtual void wheel(std::int64_t id, int x, int y, int dx, int dy) = 0;
  virtual void tap(std::int64_t id, int x, int y) = 0;
  // Names the current focus of the view's focused text field: a new number
  // each time a field gains the focus, 0 while none has it.
  virtual std::int64_t get_field_generation(std::int64_t id) = 0;
  // Inserts `text` into the focused field, only while `generation` is still
  // its current focus; otherwise nothing happens.
  virtual void commit_dictation(std::int64_t id, std::int64_t generation, const std::string& text) = 0;
  virtual void flush_cookies() = 0;

  // The headset's microphone, which the plug-in records for the shell.
  // Starts recording at 16000 Hz, mono, 16 bits; false when it cannot (and
  // in a plug-in that does not offer it).
  virtual bool start_capture() { return false; }
  // Every sample recorded since the previous pull: 16-bit signed
  // little-endian mono at 16000 Hz; may be empty.
  virtual std::string pull_capture() { return {}; }
  virtual void stop_capture() {}
};

// The runtime permissions of the headset build. Requests are answered later
// (on the main thread) through `permission_result`.
class PermissionService {
 public:
  virtual ~PermissionService() = default;
  Signal<std::string, bool> permission_result;  // (permission, granted)
  virtual bool granted(const std::string& permission) const = 0;
  virtual void request(const std::string& permission) = 0;
};

// The permissions of a headset that has no one to ask: the simulated
// headset answers every request at once. `settled` holds what the wearer
// decided beforehand, by name: true granted from the start, false refused
// whenever asked; every other request is granted.
class GrantingPermissions : public PermissionService {
 public:
  explicit GrantingPermissions(const std::map<std::string, bool>& settled = {});
  bool granted(const std::string& permission) const override { return held_.count(permission) > 0; }
  void request(const std::string& permission) override;

 private:
  std::set<std::string> held_;
  std::set<std::string> refused_;
};

// The platform's own on-screen keyboard (the headset build's system
// keyboard), typing into the app's focused text. Where a platform offers
// one, it is installed in the platform services.
class SystemKeyboard {
 public:
  virtual ~SystemKeyboard() = default;
  // Opens it over the app holding `text`, with no limit on its length when
  // `max_length` is -1, and the characters [selection_from, selection_to)
  // selected. It may open later, or not at all.
  virtual void show(const std::string& text, int max_length, int selection_from, int selection_to) = 0;
  virtual void hide() = 0;
  // How tall it stands on the screen, pixels; 0 while it is closed.
  virtual int height() const = 0;
};

// The system keyboard of the simulated headset: it opens at once at a
// fixed height when shown and closes when hidden, or when the wearer
// closes it (`close_by_wearer`). It keeps what it was last shown with.
class SimulatedSystemKeyboard : public SystemKeyboard {
 public:
  static constexpr int OPEN_HEIGHT = 640;

  struct Shown {
    std::string text;
    int max_length = -1;
    int selection_from = 0;
    int selection_to = 0;
  };

  void show(const std::string& text, int max_length, int selection_from, int selection_to) override;
  void hide() override { open_ = false; }
  int height() const override { return open_ ? OPEN_HEIGHT : 0; }
  void close_by_wearer() { open_ = false; }
  const Shown& last_shown() const { return shown_; }
  int times_shown() const { return times_shown_; }

 private:
  bool open_ = false;
  Shown shown_;
  int times_shown_ = 0;
};

// Platform singletons of the process, per tree. On the Linux desktop none
// are present unless a test or a stand-in installs them.
class PlatformServices : public TreeService {
 public:
  static PlatformServices& of(SceneTree& tree);

  WebPanelPlugin* web_panel() const { return web_panel_.get(); }
  void set_web_panel(std::unique_ptr<WebPanelPlugin> plugin) { web_panel_ = std::move(plugin); }
  PermissionService* permissions() const { return permissions_.get(); }
  void set_permissions(std::unique_ptr<PermissionService> service) { permissions_ = std::move(service); }
  SystemKeyboard* system_keyboard() const { return system_keyboard_.get(); }
  void set_system_keyboard(std::unique_ptr<SystemKeyboard> keyboard) { system_keyboard_ = std::move(keyboard); }

 private:
  std::unique_ptr<WebPanelPlugin> web_panel_;
  std::unique_ptr<PermissionService> permissions_;
  std::unique_ptr<SystemKeyboard> system_keyboard_;
};

}  // namespace orv
