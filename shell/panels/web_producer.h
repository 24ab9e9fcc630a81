#pragma once

#include <cstdint>
#include <string>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "shell/panels/ar_producer.h"

namespace orv {
class WebPanelPlugin;
}

namespace orv::shell {

// The headset's web page: a native web view of the "WebPanel" plug-in. The
// window's open waits until the view reports "ready"; a transport failure or
// the bind deadline ends the wait too, leaving the window on its failure
// card so the wearer can retry.
class WebProducer : public ARProducer {
 public:
  static constexpr std::int64_t PAINT_TIMEOUT_MS = 20000;

  explicit WebProducer(WebPanelPlugin* plugin);
  ~WebProducer() override;

  void attach(ARPanel* host, Vec2i resolution) override;
  void open_content(const Record& content) override;
  bool is_live_web() const override { return true; }
  bool uses_native_ime() const override { return true; }
  bool has_field_generation() const override { return true; }
  // The plug-in's number for the focused field's focus while the view is
  // bound, else 0.
  std::int64_t get_field_generation() const override;
  // False, sending nothing, while unbound or once `generation` is no longer
  // the field's current focus.
  bool commit_dictation(std::int64_t generation, const std::string& text) override;
  bool navigate(const std::string& action, const std::string& url) override;
  bool type_into_field(const std::string& text, bool submit) override;
  void type_text(const std::string& text, bool submit = false) override;
  void press_key(const std::string& key) override;
  void scroll(int dy) override;
  void visibility_changed() override;
  bool needs_tick() const override { return pending_; }
  void tick() override;
  void destroy() override;

  std::int64_t view_id() const { return id_; }
  bool bound() const { return bound_; }

 private:
  void start_bind(std::int64_t deadline);
  void on_event(std::int64_t id, const std::string& event);
  void on_page_state(std::int64_t id, const std::string& state, const std::string& url);
  void transport_failed(const std::string& reason);

  WebPanelPlugin* plugin_;
  std::int64_t id_ = 0;
  std::string url_;
  std::string queued_url_;
  bool bound_ = false;
  bool pending_ = false;
  bool resume_ = false;
  std::int64_t deadline_ = 0;
  Connection event_conn_;
  Connection page_conn_;
};

}  // namespace orv::shell
