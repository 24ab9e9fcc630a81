#include "engine/web/browser_page.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdlib>
#include <utility>

#include "engine/web/browser.h"

namespace orv {

namespace {

using Clock = std::chrono::steady_clock;

struct NetError {
  const char* text;
  int code;
};
// The network errors a user meets; the rest count as the generic failure.
constexpr NetError kNetErrors[] = {
    {"net::ERR_FAILED", -2},
    {"net::ERR_ABORTED", -3},
    {"net::ERR_TIMED_OUT", -7},
    {"net::ERR_BLOCKED_BY_CLIENT", -20},
    {"net::ERR_BLOCKED_BY_RESPONSE", -27},
    {"net::ERR_CONNECTION_CLOSED", -100},
    {"net::ERR_CONNECTION_RESET", -101},
    {"net::ERR_CONNECTION_REFUSED", -102},
    {"net::ERR_CONNECTION_ABORTED", -103},
    {"net::ERR_CONNECTION_FAILED", -104},
    {"net::ERR_NAME_NOT_RESOLVED", -105},
    {"net::ERR_INTERNET_DISCONNECTED", -106},
    {"net::ERR_SSL_PROTOCOL_ERROR", -107},
    {"net::ERR_ADDRESS_UNREACHABLE", -109},
    {"net::ERR_TUNNEL_CONNECTION_FAILED", -111},
    {"net::ERR_CONNECTION_TIMED_OUT", -118},
    {"net::ERR_PROXY_CONNECTION_FAILED", -130},
    {"net::ERR_CERT_COMMON_NAME_INVALID", -200},
    {"net::ERR_CERT_DATE_INVALID", -201},
    {"net::ERR_CERT_AUTHORITY_INVALID", -202},
    {"net::ERR_CERT_CONTAINS_ERRORS", -203},
    {"net::ERR_CERT_NO_REVOCATION_MECHANISM", -204},
    {"net::ERR_CERT_UNABLE_TO_CHECK_REVOCATION", -205},
    {"net::ERR_CERT_REVOKED", -206},
    {"net::ERR_CERT_INVALID", -207},
    {"net::ERR_CERT_WEAK_SIGNATURE_ALGORITHM", -208},
    {"net::ERR_CERT_NON_UNIQUE_NAME", -210},
    {"net::ERR_CERT_WEAK_KEY", -211},
    {"net::ERR_CERT_NAME_CONSTRAINT_VIOLATION", -212},
    {"net::ERR_CERT_VALIDITY_TOO_LONG", -213},
    {"net::ERR_CERTIFICATE_TRANSPARENCY_REQUIRED", -214},
    {"net::ERR_CERT_SYMANTEC_LEGACY", -215},
    {"net::ERR_CERT_KNOWN_INTERCEPTION_BLOCKED", -217},
    {"net::ERR_INVALID_URL", -300},
    {"net::ERR_DISALLOWED_URL_SCHEME", -301},
    {"net::ERR_UNKNOWN_URL_SCHEME", -302},
    {"net::ERR_TOO_MANY_REDIRECTS", -310},
    {"net::ERR_INVALID_RESPONSE", -320},
    {"net::ERR_EMPTY_RESPONSE", -324},
};

std::string key_name(const PageKey& key) {
  switch (key.key_code) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 13: return "Enter";
    default: return key.character;
  }
}

}  // namespace

int net_error_code(const std::string& text) {
  for (const NetError& e : kNetErrors)
    if (text == e.text) return e.code;
  return -2;
}

bool is_certificate_error(int code) { return code <= -200 && code >= -299; }

BrowserPage::BrowserPage(std::shared_ptr<Browser> browser, Options options)
    : browser_(std::move(browser)), options_(std::move(options)) {
  options_.size = glm::max(options_.size, Vec2i(1));
  if (!(options_.device_scale > 0.0)) options_.device_scale = 1.0;
  std::weak_ptr<bool> life = life_;
  // The page is made once the browser has its saved cookies back, so none
  // of its requests goes out without them.
  browser_->when_started([this, life] {
    if (!life.expired() && !closed_) create_target();
  });
}

void BrowserPage::create_target() {
  std::weak_ptr<bool> life = life_;
  // A window of its own: a page in a tab behind another draws nothing.
  browser_->send("Target.createTarget", Record{{"url", "about:blank"}, {"newWindow", true}}, "",
                [this, life](const Record& result, const std::string& error) {
                  if (life.expired()) return;
                  target_ = rec::get_string(result, "targetId");
                  if (!error.empty() || target_.empty()) {
                    failed_ = true;
                    return;
                  }
                  if (closed_) {
                    close();
                    return;
                  }
                  browser_->send("Target.attachToTarget", Record{{"targetId", target_}, {"flatten", true}}, "",
                                [this, life](const Record& r, const std::string& e) {
                                  if (life.expired()) return;
                                  const std::string session = rec::get_string(r, "sessionId");
                                  if (!e.empty() || session.empty()) {
                                    failed_ = true;
                                    return;
                                  }
                                  attached(session);
                                });
                });
}

BrowserPage::~BrowserPage() { close(); }

bool BrowserPage::browser_alive() const { return browser_->alive(); }

void BrowserPage::send(const std::string& method, Record params,
                       std::function<void(const Record& result, const std::string& error)> reply) {
  if (session_.empty() || closed_) return;
  std::weak_ptr<bool> life = life_;
  Browser::Reply guarded;
  if (reply) {
    guarded = [life, reply = std::move(reply)](const Record& r, const std::string& e) {
      if (!life.expired()) reply(r, e);
    };
  }
  browser_->send(method, std::move(params), session_, std::move(guarded));
}

void BrowserPage::attached(const std::string& session) {
  if (closed_) {
    browser_->send("Target.detachFromTarget", Record{{"sessionId", session}});
    return;
  }
  session_ = session;
  browser_->set_session_handler(session_, [this](const std::string& m, const Record& p) { on_event(m, p); });
  // The page navigates only once every domain answered: a navigation that
  // starts while they are still being enabled can lose the new document's
  // events.
  std::vector<std::pair<std::string, Record>> setup = {
      {"Page.enable", Record::object()},
      {"Network.enable", Record::object()},
      {"Runtime.enable", Record::object()},
      {"Inspector.enable", Record::object()},
      {"Runtime.addBinding", Record{{"name", options_.binding}}},
  };
  if (!options_.document_script.empty())
    setup.push_back({"Page.addScriptToEvaluateOnNewDocument", Record{{"source", options_.document_script}}});
  auto left = std::make_shared<std::size_t>(setup.size());
  for (auto& [method, params] : setup) {
    send(method, std::move(params), [this, left](const Record&, const std::string&) {
      if (--*left > 0) return;
      set_up_ = true;
      apply_metrics();
      if (!hidden_) start_screencast();
      if (!pending_url_.empty()) navigate(std::exchange(pending_url_, std::string()));
    });
  }
}

void BrowserPage::apply_metrics() {
  const double s = options_.device_scale;
  send("Emulation.setDeviceMetricsOverride", Record{{"width", int(std::lround(options_.size.x / s))},
                                                    {"height", int(std::lround(options_.size.y / s))},
                                                    {"deviceScaleFactor", s},
                                                    {"mobile", false}});
}

void BrowserPage::start_screencast() {
  fresh_after_cast_ = last_cast_seen_;
  // JPEG: a tenth of PNG's time to make and to decode at window sizes.
  send("Page.startScreencast", Record{{"format", "jpeg"},
                                      {"quality", 90},
                                      {"maxWidth", options_.size.x},
                                      {"maxHeight", options_.size.y},
                                      {"everyNthFrame", 1}});
}

// ---- Events ------------------------------------------------------------------------------

void BrowserPage::on_event(const std::string& method, const Record& params) {
  if (method == "Page.screencastFrame") {
    on_frame(params);
  } else if (method == "Page.frameNavigated") {
    if (const Record* frame = rec::find(params, "frame")) on_navigated(*frame);
  } else if (method == "Page.navigatedWithinDocument") {
    if (rec::get_string(params, "frameId") != target_) return;
    url_ = rec::get_string(params, "url");
    refresh_history();
    address_changed.emit(url_);
  } else if (method == "Page.loadEventFired") {
    refresh_history();
    // A fresh cast starts with a frame of the loaded page, so the frame that
    // follows is never one taken before it (of the page it replaced).
    document_frames_ = 0;
    loaded_at_ = rec::get_number(params, "timestamp", 0.0);
    if (!hidden_) {
      send("Page.stopScreencast", Record::object());
      start_screencast();
    }
    load_finished.emit(url_, document_status_);
  } else if (method == "Network.requestWillBeSent") {
    on_request(params);
  } else if (method == "Network.responseReceived") {
    if (rec::get_string(params, "requestId") != document_request_) return;
    if (const Record* response = rec::find(params, "response"))
      document_status_ = int(rec::get_int(*response, "status"));
  } else if (method == "Network.loadingFailed") {
    on_failed(params);
  } else if (method == "Page.windowOpen") {
    popup_requested.emit(rec::get_string(params, "url"), "new_window", rec::get_bool(params, "userGesture"));
  } else if (method == "Page.javascriptDialogOpening") {
    // Nobody can answer a dialog in a window, and an open one stops the
    // page's scripts: it is dismissed at once. Leaving the page is always
    // allowed, so a page cannot hold its window on itself.
    const bool leaving = rec::get_string(params, "type") == "beforeunload";
    send("Page.handleJavaScriptDialog", Record{{"accept", leaving}});
    dialog_dismissed.emit(rec::get_string(params, "type"));
  } else if (method == "Inspector.targetCrashed") {
    renderer_terminated.emit("crashed", "the page's renderer ended");
  } else if (method == "Runtime.bindingCalled") {
    if (rec::get_string(params, "name") == options_.binding) page_message.emit(rec::get_string(params, "payload"));
  }
}

void BrowserPage::on_frame(const Record& params) {
  const std::int64_t ack = rec::get_int(params, "sessionId");
  // Decoded off this thread; the browser sends no next frame before this
  // one is acknowledged, so a page has one frame decoding at most.
  Record taken = Record::object();
  if (const Record* metadata = rec::find(params, "metadata")) taken["metadata"] = *metadata;
  std::weak_ptr<bool> life = life_;
  browser_->frame_decoder().decode(rec::get_string(params, "data"),
                                   [this, life, ack, taken = std::move(taken)](Image frame, bool decoded) {
                                     if (!life.expired()) frame_decoded(taken, ack, std::move(frame), decoded);
                                   });
}

void BrowserPage::frame_decoded(const Record& taken, std::int64_t ack, Image frame, bool decoded) {
  if (closed_) return;
  if (decoded) {
    frame_ = std::move(frame);
    ++frames_;
    if (taken_after_load(taken, ack)) ++document_frames_;
    last_cast_seen_ = std::max(last_cast_seen_, ack);
    frame_ready.emit();
  }
  // The browser sends the next frame only once this one is acknowledged,
  // which is how the frame rate stays within its bound.
  ack_pending_ = ack;
  pump();
}

// Whether a frame shows the page as it is since its load. A frame carries
// the number of the cast current when it was encoded, not when it was taken,
// so one taken before the load and encoded after the restart has the new
// number: the browser's own capture time, on the clock of its load event,
// tells them apart where it gives one. A frame of another size than the
// window's was taken before the page had its size (a pixel or two is the
// rounding of the device scale).
bool BrowserPage::taken_after_load(const Record& params, std::int64_t cast) const {
  if (std::abs(frame_.width() - options_.size.x) > 2 || std::abs(frame_.height() - options_.size.y) > 2) return false;
  const Record* metadata = rec::find(params, "metadata");
  if (metadata && rec::has(*metadata, "monotonicTimestamp"))
    return rec::get_number(*metadata, "monotonicTimestamp", 0.0) >= loaded_at_;
  return cast > fresh_after_cast_;
}

void BrowserPage::pump() {
  if (ack_pending_ == 0 || closed_) return;
  const Clock::time_point now = Clock::now();
  if (now < next_ack_) return;
  send("Page.screencastFrameAck", Record{{"sessionId", ack_pending_}});
  ack_pending_ = 0;
  const int fps = std::clamp(browser_->settings().max_fps, 1, 1000);
  next_ack_ = now + std::chrono::microseconds(1000000 / fps);
}

void BrowserPage::on_navigated(const Record& frame) {
  if (rec::has(frame, "parentId")) return;
  document_frames_ = 0;
  url_ = rec::get_string(frame, "url") + rec::get_string(frame, "urlFragment");
  refresh_history();
  address_changed.emit(url_);
}

void BrowserPage::on_request(const Record& params) {
  if (rec::get_string(params, "type") != "Document" || rec::get_string(params, "frameId") != target_) return;
  const Record* request = rec::find(params, "request");
  if (!request) return;
  document_request_ = rec::get_string(params, "requestId");
  document_status_ = 0;
  document_url_ = rec::get_string(*request, "url") + rec::get_string(*request, "urlFragment");
  load_started.emit(document_url_);
}

void BrowserPage::on_failed(const Record& params) {
  if (rec::get_string(params, "requestId") != document_request_ || document_request_.empty()) return;
  document_request_.clear();
  const std::string text = rec::get_string(params, "errorText");
  const int code = rec::get_bool(params, "canceled") ? -3 : net_error_code(text);
  load_error.emit(document_url_, code, text);
}

void BrowserPage::refresh_history() {
  send("Page.getNavigationHistory", Record::object(), [this](const Record& r, const std::string& error) {
    if (!error.empty()) return;
    history_.clear();
    if (const Record* entries = rec::find(r, "entries"); entries && entries->is_array())
      for (const Record& e : *entries) history_.push_back(rec::get_int(e, "id"));
    history_index_ = int(rec::get_int(r, "currentIndex", -1));
  });
}

// ---- Commands ----------------------------------------------------------------------------

void BrowserPage::navigate(const std::string& url) {
  if (!set_up_) {
    pending_url_ = url;
    return;
  }
  send("Page.navigate", Record{{"url", url}});
}

void BrowserPage::reload() { send("Page.reload", Record::object()); }
void BrowserPage::stop_loading() { send("Page.stopLoading", Record::object()); }

void BrowserPage::go_back() { step_history(-1); }
void BrowserPage::go_forward() { step_history(1); }

// The page's own history takes the step: the protocol's entry list can lag
// a commit that just happened, and a stale entry makes the step a no-op.
void BrowserPage::step_history(int step) {
  send("Runtime.evaluate", Record{{"expression", "history.go(" + std::to_string(step) + ")"}});
}

void BrowserPage::set_size(Vec2i size) {
  size = glm::max(size, Vec2i(1));
  if (size == options_.size) return;
  options_.size = size;
  apply_metrics();
  // A new cast starts with a frame, even of a page that does not change.
  if (!hidden_) {
    send("Page.stopScreencast", Record::object());
    start_screencast();
  }
}

void BrowserPage::set_hidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  if (hidden) {
    send("Page.stopScreencast", Record::object());
    send("Page.setWebLifecycleState", Record{{"state", "frozen"}});
  } else {
    send("Page.setWebLifecycleState", Record{{"state", "active"}});
    start_screencast();
  }
}

void BrowserPage::evaluate(const std::string& script, std::function<void(const Record&, const std::string&)> done) {
  if (!set_up_ || closed_) {
    if (done) done(Record(), "page not ready");
    return;
  }
  send("Runtime.evaluate", Record{{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}},
       [done = std::move(done)](const Record& r, const std::string& error) {
         if (!done) return;
         if (!error.empty()) return done(Record(), error);
         if (const Record* ex = rec::find(r, "exceptionDetails"))
           return done(Record(), rec::get_string(*ex, "text", "exception"));
         const Record* result = rec::find(r, "result");
         const Record* value = result ? rec::find(*result, "value") : nullptr;
         done(value ? *value : Record(), "");
       });
}

Vec2 BrowserPage::css(Vec2i pixel) const { return Vec2(pixel) / float(options_.device_scale); }

void BrowserPage::mouse_move(Vec2i pixel) {
  const Vec2 p = css(pixel);
  send("Input.dispatchMouseEvent", Record{{"type", "mouseMoved"}, {"x", p.x}, {"y", p.y}, {"button", "none"}});
}

void BrowserPage::mouse_button(Vec2i pixel, PageButton, bool pressed) {
  const Vec2 p = css(pixel);
  send("Input.dispatchMouseEvent", Record{{"type", pressed ? "mousePressed" : "mouseReleased"},
                                          {"x", p.x},
                                          {"y", p.y},
                                          {"button", "left"},
                                          {"buttons", pressed ? 1 : 0},
                                          {"clickCount", 1}});
}

void BrowserPage::wheel(Vec2i pixel, WheelStep step, double factor) {
  const Vec2 p = css(pixel);
  const double d = factor * WHEEL_PIXELS / options_.device_scale;
  const double dx = step == WheelStep::Right ? d : step == WheelStep::Left ? -d : 0.0;
  const double dy = step == WheelStep::Down ? d : step == WheelStep::Up ? -d : 0.0;
  send("Input.dispatchMouseEvent",
       Record{{"type", "mouseWheel"}, {"x", p.x}, {"y", p.y}, {"deltaX", dx}, {"deltaY", dy}});
}

void BrowserPage::key(const PageKey& key) {
  // Enter types a carriage return, which is what submits a form.
  const std::string text = key.key_code == 13 ? "\r" : key.character;
  Record params{{"type", !key.pressed ? "keyUp" : text.empty() ? "rawKeyDown" : "keyDown"},
                {"windowsVirtualKeyCode", key.key_code},
                {"key", key_name(key)},
                {"modifiers", key.shift ? 8 : 0}};
  if (key.key_code == 13) params["code"] = "Enter";
  if (key.pressed && !text.empty()) {
    params["text"] = text;
    params["unmodifiedText"] = text;
  }
  send("Input.dispatchKeyEvent", std::move(params));
}

void BrowserPage::flush_cookies() { browser_->flush_cookies(); }

void BrowserPage::close() {
  if (closed_) return;
  closed_ = true;
  if (!session_.empty()) browser_->drop_session(session_);
  if (!target_.empty() && browser_->alive()) browser_->send("Target.closeTarget", Record{{"targetId", target_}});
  session_.clear();
}

}  // namespace orv
