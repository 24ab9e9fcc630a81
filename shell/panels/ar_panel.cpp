#include "shell/panels/ar_panel.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/os/platform_services.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_server.h"
#include "shell/core/link.h"
#include "shell/core/scene.h"
#include "shell/core/zmp.h"
#include "shell/panels/view_producer.h"
#include "shell/panels/web_producer.h"
#include "shell/panels/window_frame.h"

namespace orv::shell {

namespace {

constexpr float kHitDepth = 0.002f;
constexpr double kFailedLifeMs = 12000.0;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string position_text(const Vec3& p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%g, %g, %g)", double(p.x), double(p.y), double(p.z));
  return buf;
}

// The host part of an https address, user information removed; "" when the
// address is not https.
std::string https_authority(const std::string& url) {
  if (url.rfind("https://", 0) != 0) return "";
  std::string rest = url.substr(8);
  std::size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  return authority;
}

}  // namespace

ARPanel::ARPanel() : Node3D("ARPanel") {}

ARPanel::~ARPanel() {
  if (producer_) producer_->destroy();
}

bool ARPanel::setup(const HubThing& thing) {
  if (!thing.fields.content) return false;
  const PanelContent& content = *thing.fields.content;
  if (content.type == "native") {
    // A native scene must exist inside the application package.
    const std::string& scene = content.scene;
    if (scene.empty() || scene.find("..") != std::string::npos || !tree_or_package_has(scene)) return false;
  } else if (content.type != "web") {
    return false;
  }
  id_ = thing.id;
  set_visible(!thing.fields.hidden.value_or(false));
  minimized_ = thing.fields.minimized.value_or(false);
  if (thing.fields.size) size_m_ = *thing.fields.size;
  title_ = thing.fields.title.value_or(id_);
  content_ = content;
  if (thing.px) {
    px_ = Vec2i(int(std::floor((*thing.px)[0])), int(std::floor((*thing.px)[1])));
    surface_hint_ = px_;
  }
  return true;
}

bool ARPanel::tree_or_package_has(const std::string& scene) const {
  const std::string package = ORVANE_PACKAGE_DIR;
  return fs::exists(fs::join(package, scene));
}

bool ARPanel::patch(const ThingFields& changes) {
  cancel_grab();
  if (changes.size) size_m_ = *changes.size;
  if (changes.title) title_ = *changes.title;
  if (changes.hidden) set_visible(!*changes.hidden);
  if (changes.minimized) minimized_ = *changes.minimized;
  if (changes.hidden || changes.minimized || changes.title) refresh_visibility();
  lay_out();
  return true;
}

bool ARPanel::page_visible() const { return !minimized_ && is_visible_in_tree(); }

Vec2 ARPanel::content_size() const { return Frame::content_size(size_m_); }

Vec2i ARPanel::web_viewport_size() const {
  Vec2 c = content_size() * CSS_PIXELS_PER_METRE;
  return Vec2i(std::max(2, int(std::lround(c.x))), std::max(2, int(std::lround(c.y))));
}

Vec2i ARPanel::web_surface_size() const {
  return surface_hint_.x > 0 ? surface_hint_ : web_viewport_size();
}

void ARPanel::_enter_tree() {
  if (started_) return;
  started_ = true;
  auto make_area = [&](const char* name, float grip, float z) {
    auto area = std::make_unique<Area>(name);
    area->set_collision_mask(0);
    area->set_meta("thing_id", id_);
    area->set_meta("window_frame", true);
    area->add_shape(Shape::box(Vec3(size_m_.x + 2 * grip, size_m_.y + 2 * grip, kHitDepth)));
    area->set_position(Vec3(0, 0, z));
    return add_child(std::move(area));
  };
  area_ = make_area("Area", Frame::DIRECT_GRIP, 0.0f);
  outer_area_ = make_area("OuterArea", Frame::OUTER_GRIP, -kHitDepth);
  outer_area_->set_meta("window_strip", outer_area_->id());
  apply_hit_layers();
  set_focused(false);
  open_address(content_.url);
  lay_out();
  refresh_visibility();
  refresh_tick();
}

void ARPanel::_exit_tree() {
  if (producer_) {
    producer_->destroy();
    producer_.reset();
  }
}

void ARPanel::replace_producer(std::unique_ptr<ARProducer> producer) {
  if (producer_) producer_->destroy();
  producer_ = std::move(producer);
  if (producer_) producer_->attach(this, content_.type == "web" ? web_viewport_size() : px_);
  refresh_tick();
}

void ARPanel::open_address(const std::string& url) {
  SceneTree& t = *tree();
  const bool web = content_.type == "web";
  if (web && url == BLANK_URL) {
    auto start = std::make_unique<ViewProducer>();
    start->attach(this, web_viewport_size());
    start->open_content(Record{{"type", "blank"}});
    producer_ = std::move(start);
    web_url_ = url;
    return;
  }
  if (web && !web_url_supported(url)) {
    web_failed("Web panels require an HTTPS URL with a host");
    return;
  }
  if (web && t.os().has_feature("android")) {
    WebPanelPlugin* plugin = PlatformServices::of(t).web_panel();
    Viewport* vp = Viewport::of(this);
    XRServer* xr = t.service<XRServer>();
    XRInterface* xri = xr ? xr->primary_interface() : nullptr;
    if (!plugin || !vp || !vp->use_xr() || !xri || !xri->is_initialized()) {
      web_failed("Android WebView or OpenXR unavailable");
      return;
    }
    open_pending_ = page_visible();
    producer_ = std::make_unique<WebProducer>(plugin);
  } else if (web) {
    producer_ = std::make_unique<DesktopWeb>();
  } else {
    producer_ = std::make_unique<ViewProducer>();
  }
  if (web) web_url_ = url;
  producer_->attach(this, web ? web_viewport_size() : px_);
  Record open = content_.record;
  if (web) open["url"] = url;
  open["title"] = title_;
  open["deadline"] = bind_deadline_;
  producer_->open_content(open);
}

bool ARPanel::web_url_supported(const std::string& url) const {
  if (SceneTree* t = tree(); t && t->os().has_feature("android")) {
    if (WebPanelPlugin* plugin = PlatformServices::of(*t).web_panel()) return plugin->can_load_url(url);
  }
  if (url.rfind("https://", 0) != 0) return false;
  std::size_t i = 8;
  // Optional user information up to an "@" before the host.
  std::size_t at = url.find('@', i);
  std::size_t stop = url.find_first_of("/?#", i);
  if (at != std::string::npos && (stop == std::string::npos || at < stop)) {
    if (at == i) return false;
    for (std::size_t k = i; k < at; ++k)
      if (is_space(url[k])) return false;
    i = at + 1;
  }
  if (i >= url.size()) return false;
  if (url[i] == '[') {
    std::size_t close = url.find(']', i);
    if (close == std::string::npos || close == i + 1) return false;
    for (std::size_t k = i + 1; k < close; ++k) {
      char c = url[k];
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    i = close + 1;
  } else {
    std::size_t start = i;
    while (i < url.size()) {
      char c = url[i];
      if (c == '/' || c == ':' || c == '?' || c == '#' || c == '@' || c == '\\' || is_space(c)) break;
      ++i;
    }
    if (i == start) return false;
  }
  if (i < url.size() && url[i] == ':') {
    std::size_t start = ++i;
    while (i < url.size() && std::isdigit(static_cast<unsigned char>(url[i]))) ++i;
    if (i == start) return false;
  }
  if (i == url.size()) return true;
  if (url[i] != '/' && url[i] != '?' && url[i] != '#') return false;
  for (std::size_t k = i; k < url.size(); ++k)
    if (is_space(url[k])) return false;
  return true;
}

void ARPanel::web_ready() {
  log::line("ORVANE_PANEL", "bind ok id=%s p=%s", log::escape(id_).c_str(), position_text(position()).c_str());
  open_pending_ = false;
  report_web_site();
  opened.emit();
}

void ARPanel::web_failed(const std::string& reason) {
  log::line("ORVANE_PANEL", "bind fail id=%s reason=%s", log::escape(id_).c_str(), reason.c_str());
  open_pending_ = false;
  open_error_ = reason;
  set_web_page_state("failure", content_.url, false);
  opened.emit();
}

void ARPanel::set_web_page_state(const std::string& state, const std::string& url, bool retry) {
  (void)url;
  (void)retry;
  if (state == "painted") {
    page_state_.clear();
    return;
  }
  page_state_ = state;
}

void ARPanel::refresh_tick() { set_process(producer_ && producer_->needs_tick()); }

void ARPanel::_process(double) {
  if (producer_ && producer_->needs_tick()) producer_->tick();
  refresh_tick();
}

void ARPanel::_visibility_changed() {
  if (!started_) return;
  refresh_visibility();
}

void ARPanel::refresh_visibility() {
  apply_hit_layers();
  if (producer_) producer_->visibility_changed();
}

void ARPanel::apply_hit_layers() {
  const std::uint32_t layer = (page_visible() && !failed_temporarily_) ? hit_layer() : 0;
  if (area_) area_->set_collision_layer(layer);
  if (outer_area_) outer_area_->set_collision_layer(layer);
}

void ARPanel::lay_out() {
  if (area_) {
    if (auto* s = area_->shape_node(0))
      s->set_shape(Shape::box(Vec3(size_m_.x + 2 * Frame::DIRECT_GRIP, size_m_.y + 2 * Frame::DIRECT_GRIP, kHitDepth)));
  }
  if (outer_area_) {
    if (auto* s = outer_area_->shape_node(0))
      s->set_shape(Shape::box(Vec3(size_m_.x + 2 * Frame::OUTER_GRIP, size_m_.y + 2 * Frame::OUTER_GRIP, kHitDepth)));
  }
  if (producer_) {
    producer_->layout();
    if (content_.type == "web") producer_->resize_viewport(web_viewport_size());
  }
}

void ARPanel::set_focused(bool value) { focused_ = value; }

void ARPanel::focus_start_address() {}

bool ARPanel::type_into_field(const std::string& text, bool submit) {
  if (!focused_ || !page_visible() || !producer_ || !page_state_.empty()) return false;
  if (producer_->is_live_web()) return producer_->type_into_field(text, submit);
  return false;
}

bool ARPanel::browse(const std::string& action, const std::string& url) {
  if (!page_visible() || content_.type != "web" || !producer_ || !open_error_.empty()) return false;
  if (web_url_ == BLANK_URL && action != "load") return true;
  if (action == "load" && !web_url_supported(url)) return false;
  if (producer_->is_live_web()) return producer_->navigate(action, url);
  if (action == "load") {
    web_url_ = url;
    return true;
  }
  return action == "back" || action == "forward" || action == "reload";
}

void ARPanel::report_web_site() {
  if (session_local_ || content_.type != "web" || !tree()) return;
  Scene* scene = tree()->singleton<Scene>();
  if (!scene || scene->node_for(id_) != this) return;
  Link* link = tree()->singleton<Link>();
  if (!link) return;
  const std::string authority = https_authority(web_url_);
  const std::string origin = authority.empty() ? std::string(BLANK_URL) : "https://" + authority;
  link->send_event(Record{{"ev", "app"},
                          {"app", "shell:browser"},
                          {"name", "site"},
                          {"data", {{"id", id_}, {"origin", origin}}}});
}

void ARPanel::show_failed_temporarily() {
  failed_temporarily_ = true;
  apply_hit_layers();
  if (SceneTree* t = tree()) t->create_timer(kFailedLifeMs, this, [this](Timer*) { queue_free(); });
}

}  // namespace orv::shell
