#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/input/input_event.h"
#include "engine/math/vector.h"

namespace orv {
class MeshInstance;
class Texture;
}  // namespace orv

namespace orv::shell {

class ARPanel;

// The content backend of a window: it renders the window's web page or
// native scene, takes pointer, keyboard and navigation input in page pixels
// and reports text-field focus and page progress back to the window. The
// window alone makes producers: it calls `attach` once, then `open_content`
// once, then the others in any order, and `destroy` last; it never calls a
// producer again after `destroy`.
//
// Page pixels: x right, y down, from the content's top-left corner, each
// within 0 .. px - 1. Whatever a producer shows in the world it adds under
// its window, so it goes with the window at the latest.
//
// The base does nothing of its own and refuses what needs a real web
// engine; backends override what they offer. "Live" producers
// (`is_live_web`) are real web engines: the window then sends navigation,
// page presses and hub typing to them and waits for their `web_ready`.
// Why a page did not load, as its failure card tells the wearer: the host
// did not answer as a page (refused, unknown, silent, an error status), or
// it answered with a certificate the browser does not trust, or the page
// was ended for holding more memory than the browser's bounds allow.
enum class PageFailure { Unreachable, Untrusted, TooMuchMemory };

class ARProducer {
 public:
  virtual ~ARProducer() = default;

  // A text field in the content gained (true) or lost (false) keyboard focus.
  Signal<bool> text_focus_changed;
  // The platform keyboard cannot (true) or can again (false) serve the
  // focused field: the shell keyboard stands in.
  Signal<bool> ime_fallback_changed;
  // A live page moved to another address.
  Signal<std::string> url_changed;

  // Slot order of the interface.
  virtual void attach(ARPanel* host, Vec2i resolution) {
    panel_ = host;
    px_ = resolution;
  }
  virtual void open_content(const Record& content) { (void)content; }
  virtual bool is_live_web() const { return false; }
  virtual bool uses_native_ime() const { return false; }
  // The flat surface the chrome draws on, or null (the chrome then uses its own).
  virtual MeshInstance* display_quad() const { return nullptr; }
  // The rendered content, or null (the chrome draws no content texture).
  virtual std::shared_ptr<Texture> display_texture() const { return nullptr; }
  // "load" (with a url), "back", "forward" or "reload"; live producers only.
  virtual bool navigate(const std::string& action, const std::string& url) {
    (void)action;
    (void)url;
    return false;
  }
  virtual void set_editing(bool value) { (void)value; }
  virtual void gaze_hover(std::optional<Vec2i> pixel) { (void)pixel; }
  // A page press at a pixel; the later phases come through `pointer`.
  virtual void begin_touch(Vec2i pixel, bool gaze) {
    (void)gaze;
    pointer(pixel, "down");
  }
  virtual bool type_into_field(const std::string& text, bool submit) {
    (void)text;
    (void)submit;
    return false;
  }
  // The content's answer to a text insertion: true once the text is in the
  // field. Called at most once; never when the producer is destroyed first.
  using FieldAnswer = std::function<void(bool)>;
  // `type_into_field`, answered once the content itself took the text or
  // refused it (a page inserts it in its own time). The base answers at once.
  virtual void type_into_field_answered(const std::string& text, bool submit, FieldAnswer done) {
    done(type_into_field(text, submit));
  }
  virtual bool has_field_generation() const { return false; }
  virtual std::int64_t get_field_generation() const { return 0; }
  virtual bool commit_dictation(std::int64_t generation, const std::string& text) {
    (void)generation;
    (void)text;
    return false;
  }
  // `commit_dictation`, answered as `type_into_field_answered` is.
  virtual void commit_dictation_answered(std::int64_t generation, const std::string& text, FieldAnswer done) {
    done(commit_dictation(generation, text));
  }
  // A desktop key offered first; true when the producer took it.
  virtual bool handle_key_event(const InputEvent& event) {
    (void)event;
    return false;
  }
  // "down", "move", "up" or "cancel" at a page pixel.
  virtual void pointer(Vec2i pixel, const std::string& phase) {
    (void)pixel;
    (void)phase;
  }
  virtual void type_text(const std::string& text, bool submit = false) {
    (void)text;
    (void)submit;
  }
  // "Backspace", "Enter" or "Tab".
  virtual void press_key(const std::string& key) { (void)key; }
  virtual void layout() {}
  // The page area in metres: the window's content size at the time of the call.
  virtual Vec2 content_size() const;
  virtual void resize_viewport(Vec2i resolution) { px_ = resolution; }
  virtual void visibility_changed() {}
  // A wheel scroll of dy pixels, positive downward.
  virtual void scroll(int dy) { (void)dy; }
  virtual bool needs_tick() const { return false; }
  virtual void tick() {}
  virtual void destroy() {}
  virtual int layer_count() const { return 0; }

  ARPanel* panel() const { return panel_; }
  Vec2i px() const { return px_; }

 protected:
  ARPanel* panel_ = nullptr;
  Vec2i px_{0, 0};
};

}  // namespace orv::shell
