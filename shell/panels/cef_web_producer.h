#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "engine/web/browser_page.h"
#include "shell/panels/ar_producer.h"

namespace orv {
class AudioGenerator;
class SoundPlayer3D;
class StandardMaterial;
class Texture2D;
}  // namespace orv

namespace orv::shell {

class BrowserHost;

// A web window's page on the PC and the desktop: a page of the shell's
// headless browser (BrowserHost), its frames decoded into a texture of the
// window's pixel size and shown on a flat quad. It follows loading,
// failure and painting onto the window's status card, keeps every page
// inside the window's address rule, loads popups in the same window, turns
// pointer, wheel and key input into synthetic input at page pixels, and
// talks to the page script (PRELOAD) for field focus, text insertion,
// dictation, the gaze halo and gaze-tap snapping.
class CefWebProducer : public ARProducer, public Object {
 public:
  static constexpr std::int64_t HOVER_INTERVAL_MS = 34;
  static constexpr double WHEEL_PIXELS = 40.0;
  static constexpr double MAX_TAP_SNAP_PX = 200.0;
  static constexpr std::int64_t STARTUP_TIMEOUT_MS = 15000;
  // Longest a finished load waits for its first frame before the card goes.
  static constexpr std::int64_t FIRST_FRAME_WAIT_MS = 500;

  // A browser program exists on this machine.
  static bool is_available();

  CefWebProducer();
  ~CefWebProducer() override;

  void attach(ARPanel* host, Vec2i resolution) override;
  void open_content(const Record& content) override;
  bool is_live_web() const override { return true; }
  bool has_field_generation() const override { return true; }
  MeshInstance* display_quad() const override { return quad_; }
  std::shared_ptr<Texture> display_texture() const override;
  bool navigate(const std::string& action, const std::string& url) override;
  void set_editing(bool value) override { editing_ = value; }
  void gaze_hover(std::optional<Vec2i> pixel) override;
  void begin_touch(Vec2i pixel, bool gaze) override;
  void pointer(Vec2i pixel, const std::string& phase) override;
  bool type_into_field(const std::string& text, bool submit) override;
  void type_into_field_answered(const std::string& text, bool submit, FieldAnswer done) override;
  std::int64_t get_field_generation() const override;
  bool commit_dictation(std::int64_t generation, const std::string& text) override;
  void commit_dictation_answered(std::int64_t generation, const std::string& text, FieldAnswer done) override;
  bool handle_key_event(const InputEvent& event) override;
  void type_text(const std::string& text, bool submit = false) override;
  void press_key(const std::string& key) override;
  void layout() override;
  void resize_viewport(Vec2i resolution) override;
  void visibility_changed() override;
  void scroll(int dy) override;
  bool needs_tick() const override;
  void tick() override;
  void destroy() override;

  // ---- What the window and tests read -------------------------------------------------
  BrowserPage* page() const { return cef_.get(); }
  const std::string& url() const { return url_; }
  const std::string& loading_url() const { return loading_url_; }
  const std::string& failed_url() const { return failed_url_; }
  bool startup_failed() const { return startup_failed_; }
  bool editing() const { return editing_; }
  bool shown() const { return shown_; }
  const std::string& document() const { return document_; }
  std::int64_t document_generation() const { return document_generation_; }
  std::int64_t field_serial() const { return field_serial_; }
  bool hovering() const { return hovering_; }
  const std::optional<Vec2i>& tap_center() const { return tap_center_; }
  const std::string& tap_nonce() const { return tap_nonce_; }
  // The page's sound at the content centre, null without a sound route.
  SoundPlayer3D* audio() const { return audio_; }
  const std::shared_ptr<AudioGenerator>& audio_playback() const { return audio_playback_; }

 private:
  void open_browser();
  void follow_host(BrowserHost& host);
  void reopen_after_restart();
  void subscribe();
  void teardown();
  void finish_open();
  void complete_open();
  bool reject(const std::string& url);
  void start_loading(const std::string& url);
  void show_failure(std::string url, PageFailure failure = PageFailure::Unreachable);
  bool allowed(const std::string& url) const;
  bool browser_event(const std::string& url);
  void on_address_changed(const std::string& url);
  void on_load_started(const std::string& url);
  void on_load_finished(const std::string& url, int status);
  void on_load_error(const std::string& url, int code, const std::string& message);
  void on_popup(const std::string& url);
  void on_page_message(const std::string& text);
  void on_frame();
  void set_field(const std::string& document, std::int64_t generation);
  void end_hover();
  void cancel_touch();
  void mouse_motion(Vec2i pixel);
  void wheel(Vec2i point, Vec2 delta);
  void insert_through_page(const std::string& text, bool submit, FieldAnswer done);
  void run_hook(const std::string& script);
  void make_audio(BrowserHost& host);
  void set_sound(bool on);
  void end_audio();
  std::string control_address() const;
  std::int64_t now_ms() const;

  MeshInstance* quad_ = nullptr;
  std::shared_ptr<StandardMaterial> material_;
  std::shared_ptr<Texture2D> texture_;
  std::unique_ptr<BrowserPage> cef_;
  bool shown_ = false;
  bool editing_ = false;
  std::string url_;
  std::string loading_url_;
  std::string failed_url_;
  std::int64_t startup_deadline_ms_ = 0;
  bool startup_failed_ = false;
  // When the page loading now shows the failure card if it has not painted
  // (the host's "load_timeout_s" after its load began), 0 when off.
  std::int64_t load_deadline_ms_ = 0;
  bool following_host_ = false;
  int paint_frames_ = 0;
  std::int64_t paint_limit_ms_ = 0;
  std::string document_;
  std::int64_t document_generation_ = 0;
  std::int64_t field_serial_ = 0;
  bool hovering_ = false;
  std::int64_t next_hover_ms_ = 0;
  bool mouse_inside_ = false;
  std::optional<Vec2i> pinch_last_;
  bool pinch_dragging_ = false;
  std::optional<Vec2i> pinch_press_;
  std::string tap_nonce_;
  std::optional<Vec2i> tap_center_;
  SoundPlayer3D* audio_ = nullptr;
  std::shared_ptr<AudioGenerator> audio_playback_;
  // The window's `web_ready` is queued for the end of the frame.
  bool open_completing_ = false;
};

}  // namespace orv::shell
