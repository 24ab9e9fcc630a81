// What a window shows: the choice of backend, the URL rule, the open
// outcomes, the page states on the status card, navigation with the
// window's own history, and the site report to the hub.
#include <cstdio>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/os/platform_services.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_server.h"
#include "shell/core/link.h"
#include "shell/core/rehearsal_host.h"
#include "shell/core/scene_view.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/cef_web_producer.h"
#include "shell/panels/desktop_web.h"
#include "shell/panels/view_producer.h"
#include "shell/panels/web_address.h"
#include "shell/panels/web_producer.h"

namespace orv::shell {

namespace {

// `%g` drops trailing zeros, so (1, 0.5, -2) prints just like that, and `snprintf` bounds the text
// to the buffer.
std::string position_text(const Vec3& p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%g, %g, %g)", double(p.x), double(p.y), double(p.z));
  return buf;
}

// A null tree counts as not Android, so this can be asked for a window that is in no tree.
bool android(const SceneTree* t) { return t && t->os().has_feature("android"); }

// Pages load in the offscreen browser on the PC driving a headset, and on
// the desktop when asked for, but only where something shows them: a run
// without a display keeps the preview card unless it asks for the browser
// by name (headless runs that look at real pages).
bool offscreen_browser(const SceneTree& t, const Node* window) {
  // The order of the tests decides. Android or a missing browser outweighs every argument, and the
  // by-name argument is read before the headless test, which makes it the one way to get true
  // without a display.
  if (android(&t) || !CefWebProducer::is_available()) return false;
  if (t.os().has_arg("--cef-web-headless")) return true;
  if (t.os().headless()) return false;
  const Viewport* vp = Viewport::of(window);
  return (vp && vp->use_xr()) || t.os().has_arg("--pcvr") || t.os().has_arg("--cef-web");
}

}  // namespace

// ---- The URL rule --------------------------------------------------------------------------

bool ARPanel::web_url_supported(const std::string& url) const {
  // Outside a tree the rule falls back on `home_`; when both are null, only the https test at the
  // end applies.
  SceneTree* t = tree() ? tree() : home_;
  if (android(t)) {
    // With a plugin its verdict is final; without one the rules below decide.
    if (WebPanelPlugin* plugin = PlatformServices::of(*t).web_panel()) return plugin->can_load_url(url);
  }
  // One exception to the https rule: in a local session's video window, exactly the rehearsal's
  // news address passes. The emptiness test keeps an empty `url` from matching when no such
  // address is set.
  if (session_local_ && video_window_ && t) {
    const RehearsalHost* rehearsal = RehearsalHost::of(t);
    const std::string news = rehearsal ? rehearsal->ad_news_url() : std::string();
    if (!news.empty() && news == url) return true;
  }
  return WebAddress::https_with_host(url);
}

// ---- Content choice -------------------------------------------------------------------------

void ARPanel::open_start_page() {
  // Assigning `producer_` does not run `destroy` on an earlier one, so `web_failed` calls
  // `destroy_producer` first. The address set here is what `browse` later tests to send a load
  // through `open_from_blank`.
  auto start = std::make_unique<ViewProducer>();
  start->attach(this, web_viewport_size());
  start->open_content(Record{{"type", "blank"}});
  producer_ = std::move(start);
  set_current_address(BLANK_URL);
}

// Chooses the backend, records the address and starts the load. It needs a tree, which it uses
// unchecked, and reports refusals through `web_failed` instead of a return value.
void ARPanel::open_address(const std::string& url) {
  SceneTree& t = *tree();
  const bool web = content_.type == "web";
  // Handled before the URL rule and the history code, so the start page adds no entry to
  // `history_`.
  if (web && url == BLANK_URL) {
    open_start_page();
    return;
  }
  if (web && !web_url_supported(url)) {
    web_failed(URL_REFUSED);
    return;
  }
  if (web && android(&t)) {
    WebPanelPlugin* plugin = PlatformServices::of(t).web_panel();
    Viewport* vp = Viewport::of(this);
    XRServer* xr = t.service<XRServer>();
    XRInterface* xri = xr ? xr->primary_interface() : nullptr;
    // The Android web view needs the plugin, an XR viewport and an initialized XR interface. If
    // one is lacking, the open fails before a producer is made.
    if (!plugin || !vp || !vp->use_xr() || !xri || !xri->is_initialized()) {
      web_failed(WEB_VIEW_MISSING);
      return;
    }
    // Set before `open_content`, so an answer arriving during that call would still clear it.
    // `web_ready` and `web_failed` clear it.
    open_pending_ = page_visible();
    producer_ = std::make_unique<WebProducer>(plugin);
  } else if (web && offscreen_browser(t, this)) {
    open_pending_ = page_visible();
    producer_ = std::make_unique<CefWebProducer>();
  } else if (web) {
    producer_ = std::make_unique<DesktopWeb>();
  } else {
    producer_ = std::make_unique<ViewProducer>();
  }
  // The signals are connected before `attach` and `open_content`, so nothing the producer emits
  // during those calls is lost.
  if (web) {
    connect_producer(producer_.get());
    set_current_address(url);
    // A new address cuts off the forward part of the history. With A, B, C and index 0, opening D
    // keeps A, appends D and sets the index to 1.
    history_.resize(std::size_t(history_index_ + 1));
    history_.push_back(url);
    history_index_ = int(history_.size()) - 1;
  }
  producer_->attach(this, web ? web_viewport_size() : px_);
  Record open = content_.record;
  // Replaces the record's own address: an open from the start page must load what was typed, not
  // what the window was made with.
  if (web) open["url"] = url;
  open["title"] = title_;
  open["deadline"] = bind_deadline_;
  producer_->open_content(open);
}

// Ends the old producer before the new one attaches. The new one gets no `open_content` here, and
// null is allowed: the window then has no producer and `bind_display` passes nulls.
void ARPanel::replace_producer(std::unique_ptr<ARProducer> producer) {
  destroy_producer();
  producer_ = std::move(producer);
  if (producer_) {
    const bool web = content_.type == "web";
    if (web) connect_producer(producer_.get());
    producer_->attach(this, web ? web_viewport_size() : px_);
  }
  bind_display();
  refresh_tick();
}

void ARPanel::connect_producer(ARProducer* producer) {
  producer->text_focus_changed.connect(this, [this](bool focused) { on_text_focus(focused); });
  producer->ime_fallback_changed.connect(this, [this](bool needed) { on_ime_fallback(needed); });
  // The address is stored first because `report_web_site` reads it from `web_url_`.
  producer->url_changed.connect(this, [this](const std::string& url) {
    set_current_address(url);
    report_web_site();
  });
}

// `web_url_` changes even during an edit; only the bar's text is held back.
void ARPanel::set_current_address(const std::string& url) {
  web_url_ = url;
  // Typing in the bar is never overwritten.
  if (!editing_address_) refresh_address_bar();
}

// A status card, while there is one, takes the place of the producer's picture. Run this after
// either of them is swapped.
void ARPanel::bind_display() {
  if (!frame_) return;
  ARProducer* shown = status_card_ ? status_card_.get() : producer_.get();
  frame_->bind_content(shown ? shown->display_quad() : nullptr, shown ? shown->display_texture() : nullptr);
}

// The pointer is cleared only after `destroy` has returned, and a second call finds null and does
// nothing.
void ARPanel::destroy_producer() {
  if (!producer_) return;
  producer_->destroy();
  producer_.reset();
}

// Does not rebind the frame, so the caller must run `bind_display` afterwards, as `web_failed`
// does.
void ARPanel::drop_status_card() {
  if (!status_card_) return;
  status_card_->destroy();
  status_card_.reset();
  page_state_.clear();
  page_state_url_.clear();
}

// ---- Open outcomes ----------------------------------------------------------------------------

void ARPanel::web_ready() {
  log::line("ORVANE_PANEL", "bind ok id=%s p=%s", log::escape(id_).c_str(), position_text(position()).c_str());
  // Must be cleared before `report_web_site`, which sends nothing while it is set.
  opening_from_blank_ = false;
  open_pending_ = false;
  // The answer that follows says whether the page failed (Scene::put).
  hub_page_ = page_state_ == "failure" ? HubPage::Failed : HubPage::Shown;
  report_web_site();
  opened.emit();
}

void ARPanel::web_failed(const std::string& reason) {
  log::line("ORVANE_PANEL", "bind fail id=%s reason=%s", log::escape(id_).c_str(), log::escape(reason).c_str());
  open_pending_ = false;
  // An ordinary open keeps its window and shows a failure card. `opened` is emitted for failures
  // too; `open_error_` tells the outcomes apart, and `browse` refuses while it is set.
  if (!opening_from_blank_) {
    open_error_ = reason;
    set_web_page_state("failure", content_.url, false);
    opened.emit();
    return;
  }
  // A page opened from the start page: the start page comes back with the
  // typed address ready to be corrected.
  opening_from_blank_ = false;
  // `bind_display` chooses between card and producer, so it has to follow both the new start page
  // and the dropped card.
  destroy_producer();
  open_start_page();
  drop_status_card();
  bind_display();
  lay_out();
  refresh_visibility();
  if (focused_ && page_visible()) begin_address_edit(opening_url_);
  report_web_site();
  if (SceneTree* t = tree()) {
    if (SceneView* scene = SceneView::of(t)) scene->toast(reason + ". Try again.", 4);
  }
}

// ---- Page states ------------------------------------------------------------------------------

void ARPanel::set_web_page_state(const std::string& state, const std::string& url, bool retry,
                                 PageFailure failure) {
  // Without a card the page is already what the frame shows, so there is nothing to take away.
  if (state == "painted" && !status_card_) return;
  if (state == "painted") {
    // Moving the card out first makes `bind_display` choose the producer. The card is destroyed
    // only after that, so the frame is not left bound to a destroyed card.
    const std::unique_ptr<ViewProducer> card = std::move(status_card_);
    bind_display();
    card->destroy();
    page_state_.clear();
    page_state_url_.clear();
  } else {
    const std::string host = WebAddress::card_host(url);
    // A title that is empty, equals the id or is just "Browser" tells nothing about the page, so
    // the card shows the host instead.
    const bool plain_title = title_.empty() || title_ == id_ || title_ == "Browser";
    const std::string title = plain_title ? host : title_;
    page_state_ = state;
    page_state_url_ = url;
    // Other states reset the reason, so an earlier failure's cause does not carry over to this
    // card.
    page_failure_ = state == "failure" ? failure : PageFailure::Unreachable;
    const bool untrusted = page_failure_ == PageFailure::Untrusted;
    if (state == "failure")
      log::line("ORVANE_PANEL", "failure card id=%s host=%s why=%s", log::escape(id_).c_str(),
                log::escape(host).c_str(),
                untrusted                                        ? "untrusted"
                : page_failure_ == PageFailure::TooMuchMemory ? "memory"
                                                                 : "unreachable");
    // An existing card is updated in place and stays bound; only a new one needs `bind_display`.
    if (!status_card_) {
      status_card_ = std::make_unique<ViewProducer>();
      status_card_->attach(this, web_viewport_size());
      Record content{{"type", state}, {"title", title}, {"host", host}, {"retry", retry}};
      if (untrusted) content["untrusted"] = true;
      status_card_->open_content(content);
      bind_display();
    } else {
      status_card_->set_status(title, host, state, retry, page_failure_);
    }
  }
  if (frame_) {
    frame_->layout(size_m_);
    frame_->set_page_showing(page_visible());
  }
  refresh_keyboard();
  report_page_state(state, url);
}

// Sends the hub changes only, and nothing while `hub_page_` is Unanswered. After Failed, a second
// "failure" is dropped, and a following "painted" sends one event.
void ARPanel::report_page_state(const std::string& state, const std::string& url) {
  if (hub_page_ == HubPage::Unanswered || (state != "failure" && state != "painted")) return;
  const HubPage now = state == "failure" ? HubPage::Failed : HubPage::Shown;
  if (now == hub_page_) return;
  // Recorded before the link is looked up, so the state stays right for a window that has no link.
  hub_page_ = now;
  Link* link = hub_link();
  if (!link) return;
  Record data{{"id", id_}, {"state", state}};
  if (now == HubPage::Failed) data["msg"] = WebAddress::failure_message(url, page_failure_);
  link->send_event(Record{{"ev", "app"}, {"app", "shell:browser"}, {"name", "page"}, {"data", std::move(data)}});
}

// ---- Navigation --------------------------------------------------------------------------------

bool ARPanel::browse(const std::string& action, const std::string& url) {
  if (!page_visible() || content_.type != "web" || !producer_ || !open_error_.empty()) return false;
  if (action == "load" && !web_url_supported(url)) return false;
  // On the start page "back", "forward" and "reload" count as accepted but do nothing; only a load
  // opens a page.
  if (web_url_ == BLANK_URL) return action != "load" || open_from_blank(url);
  // A live engine moves through its own pages; other producers go by `history_`.
  if (producer_->is_live_web()) return producer_->navigate(action, url);
  return browse_history(action, url);
}

bool ARPanel::open_from_blank(const std::string& url) {
  // A press held on the start page must not carry on into the new page.
  cancel_touch(true);
  if (editing_address_) end_address_edit();
  destroy_producer();
  // The flag, address and deadline must be set before `open_address`: a refusal calls `web_failed`
  // from inside it, which reads the first two, and the deadline goes into the opened record.
  opening_from_blank_ = true;
  opening_url_ = url;
  bind_deadline_ = tree()->now_ms() + SceneView::OPEN_TIMEOUT_MS;
  open_address(url);
  bind_display();
  lay_out();
  refresh_visibility();
  // With no answer pending the open ends here, and the report held back by the flag is sent. If
  // `web_failed` already ran, it cleared the flag and reported, so this is skipped.
  if (!open_pending_ && opening_from_blank_) {
    opening_from_blank_ = false;
    report_web_site();
  }
  // An immediate failure has put the start page back, which gives false. A failure that comes
  // later cannot alter the true returned here.
  return web_url_ != BLANK_URL;
}

bool ARPanel::browse_history(const std::string& action, const std::string& url) {
  if (action == "load") {
    history_.resize(std::size_t(history_index_ + 1));
    history_.push_back(url);
    history_index_ = int(history_.size()) - 1;
  } else if (action == "back" || action == "forward") {
    const int step = action == "back" ? -1 : 1;
    const int next = history_index_ + step;
    // Stepping past either end is accepted without a change: with three entries and index 2,
    // "forward" gives 3 and stops here.
    if (next < 0 || next >= int(history_.size())) return true;
    history_index_ = next;
  } else if (action != "reload") {
    return false;
  }
  // A "reload" arrives with the index unchanged and shows the same address again.
  set_current_address(history_[std::size_t(history_index_)]);
  report_web_site();
  if (auto* preview = dynamic_cast<DesktopWeb*>(producer_.get())) preview->show_address(web_url_);
  return true;
}

// ---- Hub typing ---------------------------------------------------------------------------------

bool ARPanel::type_into_field(const std::string& text, bool submit) {
  // Hub text is refused while the wearer edits the address bar or a status card covers the page.
  if (!focused_ || !page_visible() || editing_address_ || !producer_ || status_card_) return false;
  if (producer_->is_live_web()) return text_focused_ && producer_->type_into_field(text, submit);
  // Elsewhere only a single-line field of the interface view takes text. A
  // native scene's view tells no one but itself of its fields' focus, so
  // its own flag decides.
  auto* view = dynamic_cast<ViewProducer*>(producer_.get());
  if (!view || !view->editable_field_focused()) return false;
  view->type_text(text, submit);
  return true;
}

void ARPanel::type_into_field(const std::string& text, bool submit, ARProducer::FieldAnswer done) {
  // Only a live page with a focused field answers in its own time. Otherwise the plain overload
  // decides and `done` runs before this returns; that path also serves the interface view, whose
  // focus `text_focused_` does not tell.
  const bool open = focused_ && page_visible() && !editing_address_ && text_focused_ && producer_ && !status_card_;
  if (open && producer_->is_live_web()) {
    producer_->type_into_field_answered(text, submit, std::move(done));
    return;
  }
  done(type_into_field(text, submit));
}

// ---- The site report ---------------------------------------------------------------------------

Link* ARPanel::hub_link() const {
  if (session_local_ || content_.type != "web" || !tree()) return nullptr;
  SceneView* scene = SceneView::of(tree());
  // A window that the scene no longer lists under this id must not report in the name of the one
  // that is.
  if (!scene || scene->node_for(id_) != this) return nullptr;
  return tree()->singleton<Link>();
}

void ARPanel::report_web_site() {
  // The address may still fall back to the start page, so the report waits until the open is
  // decided.
  if (opening_from_blank_) return;
  Link* link = hub_link();
  if (!link) return;
  link->send_event(Record{{"ev", "app"},
                          {"app", "shell:browser"},
                          {"name", "site"},
                          {"data", {{"id", id_}, {"origin", WebAddress::site_origin(web_url_)}}}});
}

}  // namespace orv::shell
