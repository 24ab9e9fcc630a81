/*
 * Runs one browser page for one panel: frames go into a texture on a quad, gestures and keys go in
 * as page input, and load events become the panel's page state. Visibility drives it: the first
 * show opens the page, and hiding keeps it alive but quiet. Two addresses hold the load state:
 * `loading_url_` is set while a load is under way, `failed_url_` while the failure card stands,
 * and most input and page messages are dropped while either is set. Page events and `tick()`
 * deadlines move between these states. The browser and the sound route belong to the shared
 * BrowserHost, so a page must be unregistered there before it is freed.
 */
#include "shell/panels/cef_web_producer.h"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/browser_host.h"
#include "shell/panels/page_script.h"
#include "engine/web/page_sound.h"

namespace orv::shell {

namespace {

// A search from the end that may start no later than index 0 can match only at the front, so the
// rest of the text is never scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Without a "#", `find` gives npos and the whole address comes back.
std::string before_fragment(const std::string& url) { return url.substr(0, url.find('#')); }

// 8 random bytes from the cryptographic source as 16 hex digits.
std::string fresh_nonce() {
  // An empty result means the random source failed; `on_page_message` refuses every tap answer
  // while the nonce is empty. Each snprintf writes two digits and a terminator that the next one
  // overwrites, so 8 bytes need 16 + 1 characters.
  unsigned char bytes[8] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  char out[17] = {};
  for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
  return out;
}

// The whole text must be the number: "12" gives 12, while "12a", " 12" and "" give nothing, as
// does a value beyond 64 bits. "-3" parses, so callers check the sign themselves.
std::optional<std::int64_t> whole(const std::string& text) {
  std::int64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
  return v;
}

// `from_chars` also reads "inf" and "nan", which would slip through or upset later range checks,
// hence the finite test.
std::optional<double> number(const std::string& text) {
  double v = 0.0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The last piece keeps any separators left over: "a:b:c" with at most 2 pieces gives "a" and
// "b:c". The result has at least one piece, an empty one for empty text.
std::vector<std::string> split(const std::string& text, char sep, std::size_t max_pieces) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() + 1 < max_pieces) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string::npos) break;
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

// The lead byte carries the length and the top bits, each later byte six more bits. U+00E9, for
// example, becomes C3 A9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return out;
}

// The page's virtual key code of a physical key, 0 for none.
int virtual_key(Key key) {
  // Letters and digits pass through as their own enum value; `press_key` relies on the same
  // numbering when it builds a Key from an upper-case character.
  const int k = int(key);
  if ((k >= int(Key::A) && k <= int(Key::Z)) || (k >= int(Key::Num0) && k <= int(Key::Num9))) return k;
  switch (key) {
    case Key::Space: return 32;
    case Key::Enter:
    case Key::KpEnter: return 13;
    case Key::Tab: return 9;
    case Key::Backspace: return 8;
    case Key::Escape: return 27;
    case Key::Delete: return 46;
    case Key::Left: return 37;
    case Key::Up: return 38;
    case Key::Right: return 39;
    case Key::Down: return 40;
    case Key::Home: return 36;
    case Key::End: return 35;
    case Key::PageUp: return 33;
    case Key::PageDown: return 34;
    default: return 0;
  }
}

// The one character a UTF-8 text of two to four bytes holds, if it holds one.
std::optional<char32_t> single_code_point(const std::string& text) {
  const std::size_t n = text.size();
  if (n < 2 || n > 4) return std::nullopt;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // An ASCII or continuation byte in front gives 0, which never equals `n`, so such text is
  // refused along with sequences of the wrong length.
  const std::size_t want = b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : b(0) >= 0xC0 ? 2 : 0;
  if (want != n) return std::nullopt;
  // Strips the length marker from the lead byte: the mask is 0x1F for two bytes, 0x0F for three
  // and 0x07 for four.
  char32_t c = b(0) & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b(i) & 0x3F);
  }
  return c;
}

// Callers paste the result into script source without adding quotes, so the dump has to supply
// both the quotes and the escapes.
std::string js_text(const std::string& text) { return Record(text).dump(); }

}  // namespace

bool CefWebProducer::is_available() { return BrowserHost::available(); }

CefWebProducer::CefWebProducer() = default;

CefWebProducer::~CefWebProducer() { teardown(); }

// Without a panel or a tree the clock reads 0.
std::int64_t CefWebProducer::now_ms() const {
  SceneTree* t = panel_ ? panel_->tree() : nullptr;
  return t ? t->now_ms() : 0;
}

bool CefWebProducer::allowed(const std::string& url) const { return panel_ && panel_->web_url_supported(url); }

// Where the page itself says it is. This can differ from `url_`, which takes only addresses the
// panel supports, and from `loading_url_`, the address being waited for.
std::string CefWebProducer::control_address() const { return cef_ ? cef_->url() : ""; }

// ---- Slots -------------------------------------------------------------------------------

void CefWebProducer::attach(ARPanel* host, Vec2i resolution) {
  ARProducer::attach(host, resolution);
  // A white picture stands in until the first frame; a size of zero is raised to 1 so there is
  // still an image to make a texture from.
  Image blank(std::max(px_.x, 1), std::max(px_.y, 1), ImageFormat::RGBA8);
  blank.fill(Color(1.0f, 1.0f, 1.0f, 1.0f));
  texture_ = Texture2D::from_image(std::move(blank));
  material_ = std::make_shared<StandardMaterial>();
  material_->shading = ShadingMode::Unshaded;
  material_->albedo_texture = texture_;
  material_->texture_filter = TextureFilter::Linear;
  auto quad = std::make_unique<MeshInstance>("WebQuad");
  quad->set_material_override(material_);
  quad->set_cast_shadow(ShadowCasting::Off);
  quad_ = host->add_child(std::move(quad));
  // Has to follow the assignment of `quad_`, because `layout()` returns early without one.
  layout();
}

std::shared_ptr<Texture> CefWebProducer::display_texture() const { return texture_; }

// Opens the browser at once when the page is visible; otherwise the address waits in `url_` until
// the page first shows.
void CefWebProducer::open_content(const Record& content) {
  url_ = rec::get_string(content, "url");
  visibility_changed();
}

void CefWebProducer::layout() {
  if (!quad_ || !panel_) return;
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, primitives::quad_arrays({.size = panel_->content_size()}));
  quad_->set_mesh(std::move(mesh));
  quad_->set_position(panel_->content_center());
  if (audio_) audio_->set_position(panel_->content_center());
}

// Only the page is told the new size here. The texture changes later, when `on_frame` receives a
// frame whose size differs.
void CefWebProducer::resize_viewport(Vec2i resolution) {
  if (resolution == px_) return;
  ARProducer::resize_viewport(resolution);
  if (cef_) cef_->set_size(px_);
}

// Names each wait that `tick()` resolves: browser start-up, the first-frame countdown, the
// window's pending open and the load timeout. A new timed wait in `tick()` needs its condition
// here too.
bool CefWebProducer::needs_tick() const {
  return startup_deadline_ms_ > 0 || paint_frames_ > 0 || (cef_ && panel_ && panel_->open_pending()) ||
         (load_deadline_ms_ > 0 && !loading_url_.empty());
}

void CefWebProducer::destroy() {
  teardown();
  if (quad_) quad_->free_now();
  quad_ = nullptr;
  material_.reset();
  texture_.reset();
}

// ---- Opening and teardown -------------------------------------------------------------------

void CefWebProducer::open_browser() {
  SceneTree* tree = panel_->tree();
  if (!tree) return;
  // While this flag is set most page events are ignored, so it must be cleared before the new page
  // speaks.
  startup_failed_ = false;
  BrowserHost& host = BrowserHost::of(*tree);
  std::shared_ptr<Browser> browser = host.browser();
  if (!browser) {
    show_failure(url_);
  } else {
    // Set alongside the load deadline that `start_loading` arms; `tick()` holds the load timeout
    // back until this one is cleared.
    startup_deadline_ms_ = now_ms() + STARTUP_TIMEOUT_MS;
    start_loading(url_);
    BrowserPage::Options options;
    options.size = px_;
    options.document_script = PRELOAD;
    cef_ = std::make_unique<BrowserPage>(std::move(browser), std::move(options));
    // The page is registered for pumping and its signals are connected before it navigates, so the
    // first load events find their handlers. Sound comes last, since switching it on runs a script
    // in `cef_`.
    host.add_page(cef_.get());
    subscribe();
    follow_host(host);
    cef_->navigate(url_);
    mouse_inside_ = true;
    make_audio(host);
  }
  finish_open();
}

// Connects once per producer, however often the page is reopened; without the flag each reopening
// would add another pair of handlers.
void CefWebProducer::follow_host(BrowserHost& host) {
  if (following_host_) return;
  following_host_ = true;
  host.browser_died.connect(this, [this] {
    // The signal is the host's, so a producer whose own page still has a live browser ignores it.
    if (cef_ && !cef_->browser_alive()) show_failure(loading_url_.empty() ? url_ : loading_url_);
  });
  host.browser_restarted.connect(this, [this] { reopen_after_restart(); });
}

// The page died with its browser: a shown page opens again at the last
// address it reached; a hidden one once it shows.
void CefWebProducer::reopen_after_restart() {
  if (!cef_ || cef_->browser_alive()) return;
  // Clearing `cef_` matters for a hidden page too: `visibility_changed` opens a browser only when
  // there is none.
  teardown();
  if (shown_) open_browser();
}

void CefWebProducer::subscribe() {
  cef_->address_changed.connect(this, [this](const std::string& u) { on_address_changed(u); });
  cef_->load_started.connect(this, [this](const std::string& u) { on_load_started(u); });
  cef_->load_finished.connect(this, [this](const std::string& u, int s) { on_load_finished(u, s); });
  cef_->load_error.connect(this, [this](const std::string& u, int c, const std::string& m) { on_load_error(u, c, m); });
  // A popup gets no window of its own; its address loads in this page.
  cef_->popup_requested.connect(this, [this](const std::string& u, const std::string&, bool) { on_popup(u); });
  cef_->renderer_terminated.connect(this, [this](const std::string&, const std::string&) {
    SceneTree* tree = panel_ ? panel_->tree() : nullptr;
    // Each true answer uses up one end the host recorded, so ask exactly once per ended renderer,
    // or another page's failure card would name the wrong reason.
    const bool memory = tree && BrowserHost::of(*tree).take_memory_end();
    show_failure(loading_url_.empty() ? url_ : loading_url_,
                 memory ? PageFailure::TooMuchMemory : PageFailure::Unreachable);
  });
  cef_->page_message.connect(this, [this](const std::string& t) { on_page_message(t); });
  cef_->frame_ready.connect(this, [this] { on_frame(); });
}

void CefWebProducer::finish_open() {
  panel_->refresh_tick();
  // A page that is loading ends the open with its first result (painted or
  // failed) or at the window's bind deadline, whichever comes first.
  if (cef_ && panel_->page_state() == "loading") return;
  // Harmless after `show_failure`, which has already asked for completion: the pending flag then
  // blocks a second request.
  complete_open();
}

// Can be called from any path that settles the open. It does nothing when no open is pending, and
// `open_completing_` keeps a second deferred call from being queued while one waits.
void CefWebProducer::complete_open() {
  if (!panel_->open_pending() || open_completing_) return;
  SceneTree* tree = panel_->tree();
  if (!tree) return;
  open_completing_ = true;
  // The window's creator begins to wait for `opened` after this frame's call.
  Ref<ARPanel> window(panel_);
  tree->call_deferred(this, [this, window] {
    // Cleared before the checks, so a call that finds the window gone or changed does not block a
    // later completion.
    open_completing_ = false;
    ARPanel* w = window.get();
    // The window may have left the tree, taken another producer or finished opening since the call
    // was queued, so everything is checked again.
    if (!w || !w->is_inside_tree() || w->producer() != this || !w->open_pending()) return;
    w->web_ready();
  });
}

// ---- Sound ----------------------------------------------------------------------------------

// About a tenth of a second of the page's sound waits for the mixer.
constexpr double kSoundBufferS = 0.1;

// Without a sound route the page stays silent and `audio_` null, which the other sound methods
// accept. A page made while hidden gets its player now and starts playing when
// `visibility_changed` shows it.
void CefWebProducer::make_audio(BrowserHost& host) {
  if (audio_ || !host.sound_route()) return;
  audio_playback_ = std::make_shared<AudioGenerator>(PageSoundRoute::RATE, kSoundBufferS);
  auto player = std::make_unique<SoundPlayer3D>("PageSound");
  player->set_stream(audio_playback_);
  player->set_position(panel_->content_center());
  audio_ = panel_->add_child(std::move(player));
  if (shown_) set_sound(true);
}

// The page plays from this window while it shows; hidden, its page is
// quiet and the mix is not fed here.
void CefWebProducer::set_sound(bool on) {
  SceneTree* tree = panel_ ? panel_->tree() : nullptr;
  // The script tests for the hook first, so a document without it is left alone. The page is told
  // even when there is no player on this side.
  if (cef_) run_hook(std::string("window.__orvanePageSound && window.__orvanePageSound(") + (on ? "true" : "false") +
                     ")");
  if (!audio_ || !tree) return;
  BrowserHost& host = BrowserHost::of(*tree);
  if (on) {
    audio_->play();
    host.claim_sound(this, audio_playback_);
  } else {
    audio_->stop();
    host.release_sound(this);
  }
}

// The claim is given up first, so the host no longer counts this window as a sound owner when its
// player is freed.
void CefWebProducer::end_audio() {
  if (panel_ && panel_->tree()) BrowserHost::of(*panel_->tree()).release_sound(this);
  if (audio_) audio_->free_now();
  audio_ = nullptr;
  audio_playback_.reset();
}

// Closes the page but keeps `url_` and `shown_`, so `open_browser` can start again from them. It
// may run repeatedly, as in `destroy()` followed by the destructor; later runs find no page or
// player.
void CefWebProducer::teardown() {
  end_audio();
  startup_deadline_ms_ = 0;
  load_deadline_ms_ = 0;
  if (cef_) {
    // The host keeps a plain pointer to the page and pumps it every frame, so it must let go
    // before the page is freed.
    if (panel_ && panel_->tree()) BrowserHost::of(*panel_->tree()).remove_page(cef_.get());
    // Cookies are flushed while the page is still open to ask.
    cef_->flush_cookies();
    cef_->close();
    cef_.reset();
  }
  mouse_inside_ = false;
  hovering_ = false;
}

// ---- Load tracking -------------------------------------------------------------------------

void CefWebProducer::start_loading(const std::string& url) {
  // Hover, a half-done touch and the focused field belong to the document being left, so they end
  // before the new address is recorded.
  end_hover();
  cancel_touch();
  set_field("", 0);
  loading_url_ = url;
  // Leaves the failure state; otherwise the finish event of this load would be ignored.
  failed_url_.clear();
  paint_frames_ = 0;
  if (SceneTree* tree = panel_->tree())
    load_deadline_ms_ = now_ms() + std::int64_t(BrowserHost::of(*tree).config().load_timeout_s) * 1000;
  panel_->set_web_page_state("loading", url);
}

// By value: callers pass `loading_url_`, which this clears.
void CefWebProducer::show_failure(std::string url, PageFailure failure) {
  end_hover();
  set_field("", 0);
  paint_frames_ = 0;
  load_deadline_ms_ = 0;
  loading_url_.clear();
  // From here on, finish and error events are ignored until `start_loading` clears this, so a late
  // event cannot replace the card.
  failed_url_ = url;
  panel_->set_web_page_state("failure", failed_url_, true, failure);
  panel_->refresh_tick();
  complete_open();
}

// Returns true when the address is not allowed and the card has been shown. Empty, blank and
// browser error addresses pass; the blank one must, because this method navigates there itself and
// would otherwise reject its own step.
bool CefWebProducer::reject(const std::string& url) {
  if (url.empty() || url == "about:blank" || starts_with(url, "chrome-error:") || allowed(url)) return false;
  if (cef_) {
    cef_->stop_loading();
    cef_->navigate("about:blank");
  }
  show_failure(url);
  return true;
}

// The deadline rule and the reject rule that come first for every event
// carrying an address; true when the event is handled no further.
bool CefWebProducer::browser_event(const std::string& url) {
  // An event with an address shows that the page is alive, which ends the start-up wait.
  if (!url.empty()) startup_deadline_ms_ = 0;
  return reject(url);
}

void CefWebProducer::on_address_changed(const std::string& url) {
  if (browser_event(url) || startup_failed_ || !allowed(url)) return;
  // Only allowed addresses are kept, as this is where a later reopening starts. The signal is
  // skipped when the panel already has the address.
  url_ = url;
  if (url != panel_->web_url()) url_changed.emit(url);
}

void CefWebProducer::on_load_started(const std::string& url) {
  if (browser_event(url) || startup_failed_) return;
  // This is the blank page `reject` loads behind the card; treating it as a new load would clear
  // the failure.
  if (url == "about:blank" && !failed_url_.empty()) return;
  // A load announced by `start_loading` is already tracked, and restarting it would reset its
  // deadline. A different address, such as a redirect's, starts tracking afresh.
  if (!url.empty() && !starts_with(url, "chrome-error:") && url != failed_url_ && url != loading_url_)
    start_loading(url);
}

void CefWebProducer::on_load_finished(const std::string& url, int status) {
  if (browser_event(url) || !failed_url_.empty()) return;
  // Drops a late finish from a load that was replaced. With A loading and the page at C, a finish
  // for B is ignored; one for C counts, since a redirect may have led there.
  if (!loading_url_.empty() && loading_url_ != url && control_address() != url) return;
  // A page the server answered with an error status is no page: it shows
  // the failure card like an unreachable one.
  if (status >= 400 && !starts_with(url, "chrome-error:")) {
    show_failure(url);
    return;
  }
  on_address_changed(url);
  // Loaded: what is left is the first frame's short wait.
  load_deadline_ms_ = 0;
  // One tick takes this from 2 to 1; the last step then waits for a frame or for the limit below.
  // `loading_url_` stays set meanwhile, so input and messages remain held back.
  paint_frames_ = 2;
  paint_limit_ms_ = now_ms() + FIRST_FRAME_WAIT_MS;
  panel_->refresh_tick();
}

void CefWebProducer::on_load_error(const std::string& url, int code, const std::string& message) {
  if (!url.empty()) startup_deadline_ms_ = 0;
  // Code -3 shows no card and leaves the load state as it is; neither does an error that arrives
  // once a card already stands.
  if (code == -3 || !failed_url_.empty()) return;
  if (!loading_url_.empty() && loading_url_ != url && control_address() != url) return;
  log::line("ORVANE_PANEL", "page failed id=%s code=%d msg=%s", log::escape(panel_->id()).c_str(), code,
            log::escape(message).c_str());
  show_failure(url, is_certificate_error(code) ? PageFailure::Untrusted : PageFailure::Unreachable);
}

void CefWebProducer::on_popup(const std::string& url) {
  if (startup_failed_) return;
  if (allowed(url)) (void)navigate("load", url);
}

void CefWebProducer::on_frame() {
  if (!texture_ || !cef_) return;
  Image frame = cef_->take_frame();
  // The texture is updated in place only when size, format and mipmaps all match; otherwise, as
  // after a resize, its image is replaced.
  if (frame.width() == texture_->width() && frame.height() == texture_->height() &&
      texture_->image().format() == frame.format() && texture_->image().has_mipmaps() == frame.has_mipmaps()) {
    (void)texture_->update(std::move(frame));
  } else {
    (void)texture_->set_image(std::move(frame));
  }
}

void CefWebProducer::tick() {
  if (startup_deadline_ms_ > 0 && now_ms() >= startup_deadline_ms_) {
    // Cleared first so the deadline fires once. `startup_failed_` then mutes late events until
    // `navigate` or another opening makes a new page.
    startup_deadline_ms_ = 0;
    startup_failed_ = true;
    // Tells the host before the card shows, so the next `browser()` can replace a browser that
    // never spoke.
    if (cef_ && panel_->tree()) BrowserHost::of(*panel_->tree()).startup_missed(cef_->browser());
    show_failure(loading_url_.empty() ? url_ : loading_url_);
  }
  // A browser still starting has its own deadline above.
  if (load_deadline_ms_ > 0 && startup_deadline_ms_ == 0 && !startup_failed_ && now_ms() >= load_deadline_ms_ &&
      !loading_url_.empty()) {
    log::line("ORVANE_PANEL", "page timed out id=%s url=%s", log::escape(panel_->id()).c_str(),
              log::url(loading_url_).c_str());
    if (cef_) cef_->stop_loading();
    show_failure(loading_url_);
  }
  // The last step of the countdown waits for the page's first frame, so
  // the card never gives way to an empty texture.
  const bool framed = (cef_ && cef_->document_frames() > 0) || now_ms() >= paint_limit_ms_;
  // The decrement runs only when the tests before it pass. From 2, the first tick always counts
  // down to 1; later ticks stay at 1 until a document frame has come or the limit is reached, then
  // hit 0 and report "painted".
  if (paint_frames_ > 0 && (paint_frames_ > 1 || framed) && --paint_frames_ == 0) {
    loading_url_.clear();
    load_deadline_ms_ = 0;
    panel_->set_web_page_state("painted", url_);
    complete_open();
  }
  // A slow page does not hold the window back: the open completes at the bind deadline even while
  // loading goes on.
  if (panel_->open_pending() && now_ms() >= panel_->bind_deadline()) complete_open();
  panel_->refresh_tick();
}

// ---- Visibility -------------------------------------------------------------------------------

void CefWebProducer::visibility_changed() {
  const bool showing = panel_->page_visible();
  if (showing == shown_) return;
  // Recorded before `open_browser`, because `make_audio` reads it to decide whether to start the
  // sound.
  shown_ = showing;
  if (showing && !cef_) {
    open_browser();
    return;
  }
  if (!cef_) return;
  if (!showing) {
    // Hover and touch end while the page is still unhidden, so it receives the pointer's departure
    // before `set_hidden`.
    end_hover();
    pointer(Vec2i(0), "cancel");
    cef_->flush_cookies();
    set_sound(false);
  }
  cef_->set_hidden(!showing);
  if (showing) set_sound(true);
}

// ---- Navigation -------------------------------------------------------------------------------

bool CefWebProducer::navigate(const std::string& action, const std::string& url) {
  if (action == "load" && !allowed(url)) return false;
  if (!cef_ || startup_failed_ || !cef_->browser_alive()) {
    // With no usable page there is no history to step through, so only a load or a reload can open
    // a new one; a reload reuses `url_`.
    if (action != "load" && action != "reload") return false;
    teardown();
    if (action == "load") url_ = url;
    open_browser();
    return true;
  }
  if (action == "back" || action == "forward") {
    // The page steps only when its history has an entry that way.
    if (action == "back") cef_->go_back();
    if (action == "forward") cef_->go_forward();
    return true;
  }
  if (action == "reload") {
    // Retries what the wearer was trying to see: the failed address, then the one loading, then
    // the page's own. After a rejection the page itself sits on the blank address, which is why
    // the failed one comes first.
    std::string target = !failed_url_.empty() ? failed_url_ : !loading_url_.empty() ? loading_url_ : control_address();
    if (!allowed(target)) target = url_;
    if (!allowed(target)) return false;
    if (!loading_url_.empty()) cef_->stop_loading();
    start_loading(target);
    // A reload repeats the address the page is at, so a target it never reached has to be
    // navigated to instead.
    if (control_address() == target) {
      cef_->reload();
    } else {
      cef_->navigate(target);
    }
    return true;
  }
  if (action == "load") {
    if (url == control_address()) {
      start_loading(url);
      cef_->reload();
      return true;
    }
    // Moving from "page#a" to "page#b" stays in the same document, so no loading state is shown.
    // With a failure or a load outstanding it is always entered, to replace that state.
    if (!failed_url_.empty() || !loading_url_.empty() || before_fragment(url) != before_fragment(control_address()))
      start_loading(url);
    cef_->navigate(url);
    return true;
  }
  return false;
}

// ---- Page messages and field focus ----------------------------------------------------------

void CefWebProducer::set_field(const std::string& document, std::int64_t generation) {
  if (document == document_ && generation == document_generation_) return;
  document_ = document;
  document_generation_ = generation;
  // Page generations can repeat across documents, so each newly focused field gets a serial of its
  // own. If document A's field 1 gets serial 1, document B's field 1 gets serial 2, and text meant
  // for the first no longer matches.
  if (generation > 0) ++field_serial_;
  text_focus_changed.emit(generation > 0);
}

void CefWebProducer::on_page_message(const std::string& text) {
  if (!starts_with(text, "ar:") || !shown_ || !loading_url_.empty() || !failed_url_.empty()) return;
  // The longest accepted form has five parts; allowing six makes a message with extra separators
  // match none of the forms.
  const std::vector<std::string> p = split(text, ':', 6);
  if (p.size() < 2) return;
  if (p[1] == "focus" && p.size() == 4) {
    const std::optional<std::int64_t> g = whole(p[2]);
    if (g && *g >= 0) set_field(p[3], *g);
  } else if (p[1] == "tap" && p.size() == 3) {
    // A tap on the field that already has focus changes nothing in `set_field`, so the signal is
    // repeated here for listeners.
    if (document_generation_ > 0 && p[2] == std::to_string(document_generation_)) text_focus_changed.emit(true);
  } else if (p[1] == "tap" && p.size() == 5) {
    // The answer to `begin_touch`'s question counts only for the same press: the nonce must match
    // and the pinch must not have become a drag.
    if (!pinch_last_ || pinch_dragging_ || tap_nonce_.empty() || p[2] != tap_nonce_ || !pinch_press_) return;
    const std::optional<double> x = number(p[3]), y = number(p[4]);
    if (!x || !y || *x < 0 || *y < 0 || *x >= px_.x || *y >= px_.y) return;
    const double dx = *x - pinch_press_->x, dy = *y - pinch_press_->y;
    // Limits how far the page can move the tap from where the wearer pressed.
    if (std::hypot(dx, dy) > MAX_TAP_SNAP_PX) return;
    tap_center_ = Vec2i(int(std::lround(*x)), int(std::lround(*y)));
  }
}

// Gives the serial, not the page's own generation number; 0 means no field is focused or the page
// is hidden.
std::int64_t CefWebProducer::get_field_generation() const {
  return document_generation_ > 0 && shown_ ? field_serial_ : 0;
}

void CefWebProducer::run_hook(const std::string& script) {
  if (cef_) cef_->evaluate(script);
}

void CefWebProducer::insert_through_page(const std::string& text, bool submit, FieldAnswer done) {
  // The hook's answer is awaited, so a page that never gives one never
  // counts as having taken the text.
  const std::string script = "(async () => window.__arDocument === " + js_text(document_) +
                             " && typeof window.__arInsertText === 'function' ? !!(await window.__arInsertText(" +
                             std::to_string(document_generation_) + ", " + js_text(text) + ", " +
                             (submit ? "true" : "false") + ")) : false)()";
  // Only a true value without an error counts as taken; a missing hook or a changed document makes
  // the script answer false.
  cef_->evaluate(script, [done = std::move(done)](const Record& value, const std::string& error) {
    if (done) done(error.empty() && value == true);
  });
}

// True means only that the text was handed on; use the answered form to learn whether the page
// took it.
bool CefWebProducer::type_into_field(const std::string& text, bool submit) {
  if (!editing_ || !shown_ || !cef_) return false;
  type_into_field_answered(text, submit, {});
  return true;
}

void CefWebProducer::type_into_field_answered(const std::string& text, bool submit, FieldAnswer done) {
  if (!editing_ || !shown_ || !cef_) {
    if (done) done(false);
    return;
  }
  if (get_field_generation() > 0) {
    insert_through_page(text, submit, std::move(done));
    return;
  }
  // No field is known, so there is nothing to check the keys against.
  type_text(text, submit);
  if (done) done(true);
}

// The caller passes the generation it got when dictation began. If the focus has moved since, the
// numbers differ and the text is refused rather than put into another field.
bool CefWebProducer::commit_dictation(std::int64_t generation, const std::string& text) {
  if (!editing_ || generation <= 0 || generation != get_field_generation()) return false;
  insert_through_page(text, false, {});
  return true;
}

void CefWebProducer::commit_dictation_answered(std::int64_t generation, const std::string& text, FieldAnswer done) {
  if (!editing_ || !cef_ || generation <= 0 || generation != get_field_generation()) {
    if (done) done(false);
    return;
  }
  insert_through_page(text, false, std::move(done));
}

// ---- Keys ---------------------------------------------------------------------------------------

bool CefWebProducer::handle_key_event(const InputEvent& event) {
  if (!editing_ || !shown_ || !cef_ || event.kind != InputEvent::Kind::Key) return false;
  PageKey key;
  key.key_code = virtual_key(event.key);
  key.character = event.unicode ? utf8(event.unicode) : "";
  key.shift = (event.modifiers & kModShift) != 0;
  key.pressed = event.pressed;
  // An event with neither a key code nor a character has nothing to send, and false tells the
  // caller it was not used.
  if (key.key_code == 0 && key.character.empty()) return false;
  cef_->key(key);
  return true;
}

void CefWebProducer::type_text(const std::string& text, bool submit) {
  // One key per character (UTF-8 sequences stay whole).
  for (std::size_t i = 0; i < text.size();) {
    // The lead byte gives the length. A sequence cut off at the end yields a shorter piece, which
    // `press_key` drops, and the index passes the end so the loop stops.
    std::size_t n = 1;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    press_key(text.substr(i, n));
    i += n;
  }
  if (submit) press_key("Enter");
}

void CefWebProducer::press_key(const std::string& key) {
  InputEvent press;
  if (key == "Backspace") {
    press = InputEvent::key_event(Key::Backspace, true);
  } else if (key == "Enter" || key == "\n") {
    press = InputEvent::key_event(Key::Enter, true);
  } else if (key == "Tab" || key == "\t") {
    press = InputEvent::key_event(Key::Tab, true);
  } else if (key.size() == 1) {
    const char c = key[0];
    const char upper = char(std::toupper(static_cast<unsigned char>(c)));
    // Only upper-case letters differ from their lower-case form, so "A" sets shift while "!" does
    // not; the character itself is sent either way.
    const bool shift = c != char(std::tolower(static_cast<unsigned char>(c)));
    press = InputEvent::char_event(char32_t(static_cast<unsigned char>(c)), true, shift ? std::uint32_t(kModShift) : 0u);
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) press.key = Key(int(upper));
  } else if (const std::optional<char32_t> c = single_code_point(key)) {
    press = InputEvent::char_event(*c, true);
  } else {
    return;
  }
  // No release is sent for a press that was not taken. The release copies the press, so key,
  // character and shift agree.
  if (!handle_key_event(press)) return;
  InputEvent release = press;
  release.pressed = false;
  (void)handle_key_event(release);
}

// ---- Hover, touch and wheel ----------------------------------------------------------------------

void CefWebProducer::mouse_motion(Vec2i pixel) {
  if (!cef_) return;
  if (pixel.x < 0 || pixel.y < 0) {
    mouse_inside_ = false;
  } else {
    mouse_inside_ = true;
  }
  cef_->mouse_move(pixel);
}

void CefWebProducer::end_hover() {
  if (hovering_) {
    hovering_ = false;
    mouse_motion(Vec2i(-1, -1));
    run_hook("window.__orvaneGazeHover && window.__orvaneGazeHover(null, null)");
  }
  // Lets the next gaze position through at once instead of waiting out the old interval.
  next_hover_ms_ = 0;
}

void CefWebProducer::gaze_hover(std::optional<Vec2i> pixel) {
  if (!pixel || !shown_ || !loading_url_.empty() || !failed_url_.empty() || !cef_) {
    end_hover();
    return;
  }
  const std::int64_t now = now_ms();
  // Positions arriving within the interval are dropped, not queued; a later call brings a newer
  // one.
  if (now < next_hover_ms_) return;
  next_hover_ms_ = now + HOVER_INTERVAL_MS;
  hovering_ = true;
  mouse_motion(*pixel);
  run_hook("window.__orvaneGazeHover && window.__orvaneGazeHover(" + std::to_string(pixel->x) + ", " +
           std::to_string(pixel->y) + ")");
}

void CefWebProducer::begin_touch(Vec2i pixel, bool gaze) {
  pinch_last_.reset();
  pinch_press_.reset();
  if (shown_ && cef_) {
    // These stay empty for a hidden or missing page, and the later "move" and "up" steps then do
    // nothing.
    pinch_last_ = pixel;
    pinch_press_ = pixel;
  }
  pinch_dragging_ = false;
  tap_center_.reset();
  tap_nonce_.clear();
  // Only a gaze press over a hovered page asks for a better tap point. The answer comes back
  // through `on_page_message`; if none arrives before release, the press point is used.
  if (pinch_last_ && gaze && hovering_) {
    tap_nonce_ = fresh_nonce();
    run_hook("window.__orvaneGazeTapPrepare && window.__orvaneGazeTapPrepare(" + js_text(tap_nonce_) + ")");
  }
}

void CefWebProducer::cancel_touch() {
  tap_nonce_.clear();
  pinch_last_.reset();
  pinch_press_.reset();
  tap_center_.reset();
}

void CefWebProducer::pointer(Vec2i pixel, const std::string& phase) {
  if (phase == "down") {
    begin_touch(pixel, false);
  } else if (phase == "move") {
    if (!pinch_last_) return;
    // Any move, however small, turns the pinch into a scroll, so its release will not click.
    pinch_dragging_ = true;
    const Vec2i delta = pixel - *pinch_last_;
    pinch_last_ = pixel;
    // The sign is turned so the content follows the hand: moving from y 300 to 280 gives a delta
    // of -20, which becomes a wheel of +20, downwards. The point is kept inside the page even when
    // the hand leaves it.
    wheel(glm::clamp(pixel, Vec2i(0), px_ - 1), -Vec2(delta));
  } else if (phase == "up") {
    // The nonce is dropped first, so an answer arriving after the release no longer matches.
    tap_nonce_.clear();
    if (pinch_last_ && !pinch_dragging_ && cef_) {
      const Vec2i at = tap_center_ ? *tap_center_ : *pinch_press_;
      // The pointer moves to the spot before the button goes down and up, so the page sees it
      // there when the click lands.
      mouse_motion(at);
      cef_->mouse_button(at, PageButton::Left, true);
      cef_->mouse_button(at, PageButton::Left, false);
    }
    pinch_last_.reset();
    pinch_press_.reset();
    tap_center_.reset();
  } else if (phase == "cancel") {
    cancel_touch();
  }
}

void CefWebProducer::wheel(Vec2i point, Vec2 delta) {
  if (!cef_) return;
  // Each axis is sent as its own event: the sign picks the direction, and the size is given in
  // wheel steps, which may be fractions.
  if (delta.y != 0.0f)
    cef_->wheel(point, delta.y > 0 ? WheelStep::Down : WheelStep::Up, std::abs(delta.y) / WHEEL_PIXELS);
  if (delta.x != 0.0f)
    cef_->wheel(point, delta.x > 0 ? WheelStep::Right : WheelStep::Left, std::abs(delta.x) / WHEEL_PIXELS);
}

// Scrolls as if the pointer were at the middle of the page; a positive `dy` goes down.
void CefWebProducer::scroll(int dy) {
  if (shown_ && cef_) wheel(px_ / 2, Vec2(0.0f, float(dy)));
}

}  // namespace orv::shell
