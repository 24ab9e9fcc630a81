#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/core/object.h"
#include "shell/panels/ar_producer.h"

namespace orv {
class Button;
class ColumnContainer;
class Control;
class Label;
class MeshInstance;
class Panel;
class StandardMaterial;
class View2D;
}  // namespace orv

namespace orv::shell {

// The content backend that draws into an offscreen 2D view of the window's
// pixel size, shown on a flat quad in the window's content area. It shows,
// by the content record's "type":
// - "native": a native interface scene (with "scene" and "props");
// - "blank": the start page, one address field on a blank page;
// - "loading" or "failure": the status card a web window lays over its page
//   (with "title", "host", "retry" and, for a certificate the browser does
//   not trust, "untrusted" true), with Reload on a failure with retry;
// - anything else ("web"): the desktop preview card of a page.
// The start page and the status card draw once per change; native scenes
// and the preview card draw every frame while the window is visible.
class ViewProducer : public ARProducer {
 public:
  // Start page texts.
  static constexpr const char* SEARCH_PLACEHOLDER = "Search or enter website";
  static constexpr const char* PREVIEW_HEADING = "WEB PANEL  /  DESKTOP PREVIEW";
  static constexpr const char* PREVIEW_WARNING = "Local typing demo - do not enter credentials";
  // The failure card of a page whose certificate is not trusted: its title,
  // the message before the host, and how to trust a local authority.
  static constexpr const char* UNTRUSTED_TITLE = "Certificate not trusted";
  static constexpr const char* UNTRUSTED_MESSAGE = "Untrusted certificate from ";
  static constexpr const char* UNTRUSTED_HINT =
      "Trust the local CA in your NSS store (certutil -d sql:$HOME/.pki/nssdb), then restart the shell.";

  ViewProducer();
  ~ViewProducer() override;

  void attach(ARPanel* host, Vec2i resolution) override;
  void open_content(const Record& content) override;
  MeshInstance* display_quad() const override { return quad_; }
  std::shared_ptr<Texture> display_texture() const override;
  void pointer(Vec2i pixel, const std::string& phase) override;
  void type_text(const std::string& text, bool submit = false) override;
  void press_key(const std::string& key) override;
  void layout() override;
  void resize_viewport(Vec2i resolution) override;
  void destroy() override;

  // ---- Start page -------------------------------------------------------------------
  // A start page exists and its address field holds the pixel.
  bool start_field_has_point(Vec2i pixel) const;
  // The field shows `text` (the placeholder for ""), with a caret while editing.
  void set_start_address(const std::string& text, bool editing);

  // ---- Status card --------------------------------------------------------------------
  // "Loading…", or "Can't reach " + host for a failure, with Reload only for
  // a failure with retry; nothing happens when nothing changes. A failure
  // that is `Untrusted` has its own title and message, and the hint line
  // (hidden otherwise) says how to trust a local authority.
  void set_status(const std::string& title, const std::string& host, const std::string& state, bool retry,
                  PageFailure failure = PageFailure::Unreachable);

  // ---- What the window and tests read -------------------------------------------------
  View2D* viewport() const { return viewport_; }
  // A single-line text field of the view has keyboard focus.
  bool text_focused() const { return text_focused_; }
  // Whether the focused field takes text: a read-only one has the focus
  // (its caret moves and it selects) but typing changes nothing in it.
  bool editable_field_focused() const;
  bool is_status() const { return status_; }
  Control* card() const { return card_; }
  Label* search_label() const { return search_text_; }
  Panel* search() const { return search_; }
  ColumnContainer* stack() const { return stack_; }
  Label* status_title() const { return status_title_; }
  Label* status_message() const { return status_message_; }
  Label* status_hint() const { return status_hint_; }
  Button* reload() const { return reload_; }
  // The native scene's root, or null.
  Control* scene_root() const { return scene_root_; }

 protected:
  // Asks the view for one more frame (the start page and status card draw
  // only when they change).
  void request_frame();
  // Lays the card out for `px` (after building and every resize).
  virtual void lay_out_card();
  void build_preview(const Record& content);
  void push_click(Vec2i pixel);
  void push_button(Vec2i pixel, bool pressed);

  View2D* viewport_ = nullptr;
  MeshInstance* quad_ = nullptr;
  Control* card_ = nullptr;
  ColumnContainer* stack_ = nullptr;
  bool text_focused_ = false;

 private:
  void build_start_page();
  void build_status_card(const Record& content);
  void build_native(const Record& content);
  void lay_out_start_page();
  void lay_out_status_card();
  void status_pointer(Vec2i pixel, const std::string& phase);
  void check_text_focus();
  void on_focus_changed(Control* control);
  void press_reload();

  std::shared_ptr<StandardMaterial> material_;
  std::string type_;
  Panel* search_ = nullptr;
  Label* search_text_ = nullptr;
  bool status_ = false;
  Label* status_title_ = nullptr;
  Label* status_message_ = nullptr;
  Label* status_hint_ = nullptr;
  Button* reload_ = nullptr;
  std::optional<Vec2i> status_down_;
  Control* scene_root_ = nullptr;
};

}  // namespace orv::shell
