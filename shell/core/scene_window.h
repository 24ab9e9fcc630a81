#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/signal.h"
#include "engine/math/vector.h"
#include "shell/core/hub_thing.h"

namespace orv::shell {

// What the scene of things and the menus ask of a floating window: its
// identity and size, the open wait of its content, focus, typing and
// navigation, and the hub's changes. The window node offers it of itself;
// the scene keeps it beside the node's handle and uses it only while that
// node lives. Sizes are metres in the window's plane.
class SceneWindow {
 public:
  virtual ~SceneWindow() = default;

  // The open wait of a live web page ended; `open_error` says how.
  Signal<> opened;

  // The thing id ("shell:session/<n>" for a session window).
  virtual const std::string& id() const = 0;
  // A window of the shell itself, never reported to the hub.
  virtual bool session_local() const = 0;
  virtual Vec2 size_m() const = 0;
  // Not minimized, and the window and all its parents shown.
  virtual bool page_visible() const = 0;

  // ---- Opening ------------------------------------------------------------------
  // When the content must have bound its display (monotonic ms).
  virtual void set_bind_deadline(std::int64_t ms) = 0;
  // True until `opened` for a page that opens in its own time.
  virtual bool open_pending() const = 0;
  // Why the open failed, "" when it did not.
  virtual const std::string& open_error() const = 0;
  // Stops taking pointer hits and frees itself a while later.
  virtual void show_failed_temporarily() = 0;
  // The status card's state ("", "loading" or "failure") and its address.
  virtual const std::string& page_state() const = 0;
  virtual const std::string& page_state_url() const = 0;
  // Tells the hub which site the window shows.
  virtual void report_web_site() = 0;

  // ---- Changes ----------------------------------------------------------------------
  // Applies "size", "title", "hidden" and "minimized"; always true.
  virtual bool patch(const ThingFields& changes) = 0;
  // Ends a drag under way as cancelled, back to its pose and size from the start.
  virtual void cancel_grab() = 0;

  // ---- Focus, typing and navigation ----------------------------------------------
  virtual void set_focused(bool value) = 0;
  // Starts editing the address on the start page.
  virtual void focus_start_address() = 0;
  // Types into the focused field; `done` hears whether the content took it.
  virtual void type_into_field(const std::string& text, bool submit, std::function<void(bool)> done) = 0;
  // A navigation action ("load", "back", ...); false when refused.
  virtual bool browse(const std::string& action, const std::string& url = "") = 0;
  // Puts the shell keyboard away; false when none was in use.
  virtual bool dismiss_shell_keyboard() = 0;
  // Scrolls the page by dy pixels.
  virtual void scroll(int dy) = 0;
  // The page or the address bar takes text, and whether the wearer put the
  // keyboard away for it.
  virtual bool text_focused() const = 0;
  virtual bool editing_address() const = 0;
  virtual bool keyboard_dismissed() const = 0;
  // The shell's own keyboard stands at the window now.
  virtual bool shell_keyboard_visible() const { return false; }
  // The window's address bar can type through the platform's keyboard.
  virtual bool address_ime_supported() const { return false; }
  // The window's page shows an input method of its own (a platform web view's).
  virtual bool native_ime_visible() const { return false; }
};

}  // namespace orv::shell
