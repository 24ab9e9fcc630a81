#pragma once

#include <cstdint>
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
  virtual void set_editing_enabled(std::int64_t id, bool on) = 0;
  virtual bool commit_field_text(std::int64_t id, const std::string& text, bool submit) = 0;
  virtual void type_text(std::int64_t id, const std::string& text, bool submit) = 0;
  virtual void press_key(std::int64_t id, const std::string& key) = 0;
  virtual void scroll(std::int64_t id, int dy) = 0;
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
// headset grants every request at once.
class GrantingPermissions : public PermissionService {
 public:
  bool granted(const std::string& permission) const override { return held_.count(permission) > 0; }
  void request(const std::string& permission) override;

 private:
  std::set<std::string> held_;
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

 private:
  std::unique_ptr<WebPanelPlugin> web_panel_;
  std::unique_ptr<PermissionService> permissions_;
};

}  // namespace orv
