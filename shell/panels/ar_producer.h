#pragma once

#include <optional>
#include <string>

#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/math/vector.h"

namespace orv::shell {

class ARPanel;

// The content backend of a window: renders its page or native scene and
// takes its input in page pixels. The base does nothing and refuses what
// needs a real engine; backends override what they offer.
class ARProducer {
 public:
  virtual ~ARProducer() = default;

  Signal<bool> text_focus_changed;
  Signal<std::string> url_changed;

  virtual void attach(ARPanel* host, Vec2i resolution) {
    panel_ = host;
    px_ = resolution;
  }
  virtual void open_content(const Record& content) { (void)content; }
  virtual bool is_live_web() const { return false; }
  virtual bool uses_native_ime() const { return false; }
  virtual bool navigate(const std::string& action, const std::string& url) {
    (void)action;
    (void)url;
    return false;
  }
  virtual void set_editing(bool value) { (void)value; }
  virtual void gaze_hover(std::optional<Vec2i> pixel) { (void)pixel; }
  virtual void begin_touch(Vec2i pixel, bool gaze) {
    (void)gaze;
    pointer(pixel, "down");
  }
  virtual bool type_into_field(const std::string& text, bool submit) {
    (void)text;
    (void)submit;
    return false;
  }
  virtual bool has_field_generation() const { return false; }
  virtual std::int64_t get_field_generation() const { return 0; }
  virtual bool commit_dictation(std::int64_t generation, const std::string& text) {
    (void)generation;
    (void)text;
    return false;
  }
  virtual void pointer(Vec2i pixel, const std::string& phase) {
    (void)pixel;
    (void)phase;
  }
  virtual void type_text(const std::string& text, bool submit = false) {
    (void)text;
    (void)submit;
  }
  virtual void press_key(const std::string& key) { (void)key; }
  virtual void layout() {}
  virtual void resize_viewport(Vec2i resolution) { px_ = resolution; }
  virtual void visibility_changed() {}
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
