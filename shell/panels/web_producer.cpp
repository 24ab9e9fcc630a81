#include "shell/panels/web_producer.h"

#include <atomic>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/os/platform_services.h"
#include "shell/panels/ar_panel.h"

namespace orv::shell {

namespace {
// Web view ids run 1, 2, 3 ... for the whole run and are never reused.
std::atomic<std::int64_t> g_next_view_id{0};
constexpr std::int64_t kResumeDeadlineMs = 3500;
}  // namespace

WebProducer::WebProducer(WebPanelPlugin* plugin) : plugin_(plugin) {}

WebProducer::~WebProducer() {
  event_conn_.disconnect();
  page_conn_.disconnect();
}

void WebProducer::attach(ARPanel* host, Vec2i resolution) {
  ARProducer::attach(host, resolution);
  event_conn_ = plugin_->panel_event.connect(host, [this](std::int64_t id, const std::string& e) { on_event(id, e); });
  page_conn_ = plugin_->page_state.connect(
      host, [this](std::int64_t id, const std::string& s, const std::string& u) { on_page_state(id, s, u); });
}

void WebProducer::open_content(const Record& content) {
  url_ = rec::get_string(content, "url");
  if (!panel_->page_visible()) {
    resume_ = true;
    return;
  }
  start_bind(rec::get_int(content, "deadline", 0));
}

void WebProducer::start_bind(std::int64_t deadline) {
  SceneTree* tree = panel_->tree();
  if (!tree) return;
  resume_ = false;
  pending_ = true;
  bound_ = false;
  deadline_ = deadline > 0 ? deadline : tree->now_ms() + kResumeDeadlineMs;
  id_ = ++g_next_view_id;
  panel_->set_web_page_state("loading", url_);
  const Vec2i surface = panel_->web_surface_size();
  plugin_->create(id_, nullptr, surface.x, surface.y, 160, url_, 0.0f, 0.0f);
  panel_->refresh_tick();
}

void WebProducer::on_event(std::int64_t id, const std::string& event) {
  if (id == 0 || id != id_) return;
  if (event == "ready" && pending_) {
    pending_ = false;
    bound_ = true;
    if (px_ != panel_->web_surface_size()) plugin_->resize_viewport(id_, px_.x, px_.y);
    if (!queued_url_.empty()) {
      plugin_->navigate(id_, "load", queued_url_);
      queued_url_.clear();
    }
    panel_->refresh_tick();
    panel_->web_ready();
  } else if (event == "failed") {
    transport_failed("WebView stopped or could not start");
  }
}

void WebProducer::on_page_state(std::int64_t id, const std::string& state, const std::string& url) {
  if (id == 0 || id != id_ || !bound_) return;
  if (state != "painted") url_ = url;
  panel_->set_web_page_state(state, url);
}

void WebProducer::transport_failed(const std::string& reason) {
  log::line("ORVANE_PANEL", "transport failed id=%s reason=%s", log::escape(panel_->id()).c_str(), reason.c_str());
  const bool was_pending = panel_->open_pending();
  if (id_ != 0) plugin_->destroy(id_);
  id_ = 0;
  pending_ = false;
  bound_ = false;
  panel_->set_web_page_state("failure", url_);
  panel_->refresh_tick();
  // The open completes all the same: the window stays and can be retried.
  if (was_pending) panel_->web_ready();
}

void WebProducer::tick() {
  if (pending_ && panel_->tree() && panel_->tree()->now_ms() >= deadline_) transport_failed("WebView surface timed out");
}

void WebProducer::visibility_changed() {
  if (resume_ && panel_->page_visible()) start_bind(0);
  if (bound_ && !panel_->page_visible()) plugin_->flush_cookies();
}

bool WebProducer::navigate(const std::string& action, const std::string& url) {
  if (pending_ && action == "load") {
    queued_url_ = url;
    return true;
  }
  if (!bound_) {
    if (id_ == 0 && (action == "load" || action == "reload")) {
      if (action == "load") url_ = url;
      start_bind(0);
      return true;
    }
    return false;
  }
  plugin_->navigate(id_, action, action == "load" ? url : "");
  return true;
}

bool WebProducer::type_into_field(const std::string& text, bool submit) {
  return bound_ && plugin_->commit_field_text(id_, text, submit);
}

std::int64_t WebProducer::get_field_generation() const { return bound_ ? plugin_->get_field_generation(id_) : 0; }

bool WebProducer::commit_dictation(std::int64_t generation, const std::string& text) {
  if (generation == 0 || get_field_generation() != generation) return false;
  plugin_->commit_dictation(id_, generation, text);
  return true;
}

void WebProducer::type_text(const std::string& text, bool submit) {
  if (bound_) plugin_->type_text(id_, text, submit);
}

void WebProducer::press_key(const std::string& key) {
  if (bound_) plugin_->press_key(id_, key);
}

void WebProducer::scroll(int dy) {
  if (bound_) plugin_->scroll(id_, dy);
}

void WebProducer::destroy() {
  event_conn_.disconnect();
  page_conn_.disconnect();
  if (id_ != 0) plugin_->destroy(id_);
  id_ = 0;
  pending_ = false;
  bound_ = false;
}

}  // namespace orv::shell
