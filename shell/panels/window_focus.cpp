// What a window does with text: shell focus, the page's text focus, when
// the shell keyboard shows, how shell keys and desktop keys reach the page
// or the address bar, and the address bar's editing.
#include <algorithm>
#include <cctype>

#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/input/input_state.h"
#include "engine/os/platform_services.h"
#include "engine/render/font.h"
#include "shell/core/pointer_view.h"
#include "shell/core/scene_view.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/view_producer.h"
#include "shell/panels/web_address.h"
#include "shell/panels/web_producer.h"

namespace orv::shell {

namespace {

constexpr const char* kDefaultSearchHost = "www.google.com";

bool android(const SceneTree* t) { return t && t->os().has_feature("android"); }

std::string trimmed(const std::string& text) {
  // Taking the character as unsigned matters: isspace is undefined for the negative values that
  // UTF-8 bytes can have as plain char.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(text.begin(), text.end(), blank);
  auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  // For text that is all blanks the forward search ends at the end and the backward one at the
  // start, so the range is inverted and the result is empty.
  return first < last ? std::string(first, last) : std::string();
}

// The web search the address bar turns other text into; its host is the
// package's "web" / "search_host" setting.
std::string search_endpoint(const SceneTree* t) {
  std::string host = kDefaultSearchHost;
  Settings s;
  if (t && s.load(t->paths().package("config/local.cfg")) == Error::Ok) {
    const std::string set = s.get_string("web", "search_host", host);
    // An empty setting counts as unset and keeps the default host.
    if (!set.empty()) host = set;
  }
  return WebAddress::search_endpoint(host);
}

// Keys of the shell itself (the readout, the launcher, the intro, leaving a
// field): a page never takes them, so they work while a page is focused.
bool shell_key(const InputEvent& e) {
  if (e.key == Key::Escape) return true;
  // The range test relies on F1 to F25 being consecutive in the Key enum.
  return static_cast<int>(e.key) >= static_cast<int>(Key::F1) && static_cast<int>(e.key) <= static_cast<int>(Key::F25);
}

std::string key_text(char32_t c) { return encode_utf8(std::u32string(1, c)); }

}  // namespace

// ---- Focus ----------------------------------------------------------------------------------

void ARPanel::set_focused(bool value) {
  focused_ = value;
  refresh_keyboard();
}

void ARPanel::on_text_focus(bool focused) {
  // Each focus report clears an earlier dismissal, so a keyboard the wearer hid can return when a
  // page field reports focus again.
  text_focused_ = focused;
  ime_fallback_ = false;
  keyboard_dismissed_ = false;
  refresh_keyboard();
}

void ARPanel::on_ime_fallback(bool needed) {
  ime_fallback_ = needed;
  refresh_keyboard();
}

void ARPanel::request_focus() {
  // A connected listener takes the request over completely; the scene is asked only when nobody
  // listens.
  if (focus_requested.connection_count() > 0) {
    focus_requested.emit();
    return;
  }
  if (SceneView* scene = SceneView::of(tree())) scene->focus_panel(id_);
}

bool ARPanel::address_ime_supported() const {
  SceneTree* t = tree();
  // When this holds, refresh_keyboard keeps the shell keyboard down, both for the address bar and
  // for page fields.
  return android(t) && PlatformServices::of(*t).system_keyboard() != nullptr;
}

bool ARPanel::shell_keyboard_visible() const { return keyboard_ && keyboard_->active(); }

bool ARPanel::native_ime_visible() const {
  // The cast yields null for a missing producer as well as for one of another kind, so both answer
  // false.
  const auto* web = dynamic_cast<const WebProducer*>(producer());
  return web && web->native_ime_visible();
}

std::string ARPanel::keyboard_key(Hand hand) const {
  const auto it = keyboard_keys_.find(hand);
  return it == keyboard_keys_.end() ? std::string() : it->second;
}

// ---- The keyboard refresh ----------------------------------------------------------------------

void ARPanel::refresh_keyboard() {
  // Works out from the current flags alone who receives typing, so callers change their flag first
  // and then call this, in any order and as often as they like.
  const bool selected = focused_ && page_visible();
  if (editing_address_ && (!selected || !can_interact())) {
    // Ending the edit clears editing_address_ and calls this method again, which does the full
    // refresh; hence the return, and the nested call cannot come back here.
    end_address_edit();
    return;
  }
  const bool page_active = selected && !editing_address_ && !status_card_;
  const bool live = producer_ && producer_->is_live_web();
  const bool native = live && producer_->uses_native_ime();
  if (live) {
    producer_->set_editing(page_active);
    if (!page_visible() || editing_address_ || status_card_) producer_->gaze_hover(std::nullopt);
  }
  // A page with its own system keyboard needs the shell's only after it reports a fallback: with a
  // focused field and ime_fallback_ false this is false, and it turns true when the fallback
  // arrives.
  const bool page_typing = !status_card_ && text_focused_ && !keyboard_dismissed_ && (!native || ime_fallback_);
  const bool active = selected && can_interact() && (editing_address_ || page_typing);
  const bool shell = active && !address_ime_supported();
  if (shell && !keyboard_) make_keyboard();
  if (keyboard_) {
    // Placed before it is activated, so it does not show up at the place it had for an earlier
    // window size.
    if (shell) lay_out_keyboard();
    keyboard_->set_active(shell);
  }
  // A live page without a native keyboard hears desktop keys whenever it is active, even with no
  // field focused. Otherwise keys are heard only during typing, and on Android only for the
  // address bar.
  set_key_input((page_active && live && !native && can_interact()) ||
                (active && (editing_address_ || !android(tree()))));
  refresh_tick();
}

void ARPanel::make_keyboard() {
  keyboard_ = add_child(std::make_unique<Keyboard>());
  keyboard_->text_entered.connect(this, [this](const std::string& text) { keyboard_text(text); });
  keyboard_->special_key.connect(this, [this](const std::string& key) { special_key(key); });
  // The keyboard is made once and then kept, so these connections are made once too; while it is
  // hidden, moves cost no layout.
  transform_changed.connect(this, [this] {
    if (shell_keyboard_visible()) lay_out_keyboard();
  });
}

void ARPanel::lay_out_keyboard() {
  // The offset is doubled because height added about the window's centre moves each edge by only
  // half of it.
  if (keyboard_) keyboard_->layout(size_m_ + Vec2(0.0f, 2.0f * Frame::KEYBOARD_OFFSET));
}

void ARPanel::set_key_input(bool on) {
  // Refreshes come often; leaving an unchanged state alone keeps the connection in place instead
  // of remaking it.
  if (on == key_input_.connected()) return;
  if (!on) {
    key_input_.disconnect();
    return;
  }
  InputState* input = tree() ? InputState::of(*tree()) : nullptr;
  // Outside a tree nothing is connected, and the next refresh tries again.
  if (input) key_input_ = input->unhandled_input.connect(this, [this](InputEvent& e) { key_event(e); });
}

bool ARPanel::dismiss_shell_keyboard() {
  if (!editing_address_ && !shell_keyboard_visible()) return false;
  // One path for both cases: special_key ends an address edit if there is one, and otherwise marks
  // the page's keyboard as dismissed.
  special_key("Hide");
  return true;
}

// ---- Shell keys ---------------------------------------------------------------------------------

void ARPanel::connect_keyboard_presses() {
  // Session windows hear their phases from the pointer directly, the
  // others through the pointer's signal.
  press_phase.connect(this, [this](PinchPhase phase, Hand hand) { keyboard_phase(phase, hand); });
  PointerView* pointer = PointerView::of(tree());
  if (!pointer) return;
  pointer->pinch_phase_changed.connect(this, [this](PinchPhase phase, Hand hand, const std::string& target) {
    if (target == id_ && !session_local_) keyboard_phase(phase, hand);
  });
  pointer->keyboard_tapped.connect(this, [this](const std::string& target, Hand hand) { keyboard_tapped(target, hand); });
}

void ARPanel::keyboard_phase(PinchPhase phase, Hand hand) {
  // Every new press forgets the last one's key, wherever it lands: a key
  // left from a press released off the board must not type later.
  if (phase == PinchPhase::Cancel || phase == PinchPhase::Down) keyboard_keys_.erase(hand);
  PointerView* pointer = PointerView::of(tree());
  if (phase != PinchPhase::Down || !pointer || !pointer->over_keyboard()) return;
  const std::optional<Vec2> pixel = keyboard_ ? keyboard_->hit(pointer->ray(hand)) : std::nullopt;
  // May store an empty key for a gap between keys; keyboard_tapped refuses those.
  if (pixel) keyboard_keys_[hand] = keyboard_->key_at(*pixel);
}

void ARPanel::keyboard_tapped(const std::string& target, Hand hand) {
  if (target != id_) return;
  const auto it = keyboard_keys_.find(hand);
  if (it == keyboard_keys_.end()) return;
  const std::string key = it->second;
  // The key is copied out first because erasing invalidates the iterator, and it is erased before
  // typing so that one press types at most once.
  keyboard_keys_.erase(it);
  // A press that slid off its key before the release types nothing.
  PointerView* pointer = PointerView::of(tree());
  const std::optional<Vec2> pixel = pointer && keyboard_ ? keyboard_->hit(pointer->ray()) : std::nullopt;
  if (pixel && !key.empty() && keyboard_->key_at(*pixel) == key) keyboard_->press(key);
}

// ---- What keys mean --------------------------------------------------------------------------------

void ARPanel::keyboard_text(const std::string& text) {
  if (!editing_address_) {
    if (producer_) producer_->type_text(text);
    return;
  }
  // With the flag set, typing "a" over a whole address gives "a"; the flag is then cleared, so "b"
  // makes it "ab".
  address_ = replace_address_ ? text : address_ + text;
  replace_address_ = false;
  refresh_address_bar();
}

// Outside an address edit only Hide is the shell's and other keys go to the producer. During an
// edit Hide, Enter and Backspace have a meaning and the rest, such as Tab, are ignored.
void ARPanel::special_key(const std::string& key) {
  if (!editing_address_) {
    if (key == "Hide") {
      keyboard_dismissed_ = true;
      refresh_keyboard();
    } else if (producer_) {
      producer_->press_key(key);
    }
    return;
  }
  if (key == "Hide") {
    end_address_edit();
  } else if (key == "Enter") {
    enter_address();
  } else if (key == "Backspace") {
    // The address still counts as fully selected here, so the first Backspace clears it all.
    if (replace_address_) {
      address_.clear();
    } else {
      // The last character, not the last byte.
      std::u32string chars = decode_utf8(address_);
      if (!chars.empty()) chars.pop_back();
      address_ = encode_utf8(chars);
    }
    replace_address_ = false;
    refresh_address_bar();
  }
}

void ARPanel::enter_address() {
  const std::string text = trimmed(address_);
  if (text.empty()) return;
  const std::string url = WebAddress::typed_address(text, search_endpoint(tree()));
  if (!web_url_supported(url)) {
    // The edit stays open after a refusal, with the typed text intact for the wearer to correct.
    if (SceneView* scene = SceneView::of(tree())) scene->toast(ADDRESS_REFUSED, ADDRESS_REFUSED_S);
    return;
  }
  // The edit ends only if the browse was accepted, and the second test skips the ending when the
  // edit is already over by then.
  if (browse("load", url) && editing_address_) end_address_edit();
}

// ---- Desktop keys -------------------------------------------------------------------------------------

void ARPanel::release_talk(const InputEvent& event) {
  InputState* input = tree() ? InputState::of(*tree()) : nullptr;
  if (input && input->event_is_action(event, InputState::kPointerTalk))
    (void)input->action_release(InputState::kPointerTalk);
}

void ARPanel::key_event(InputEvent& e) {
  if (e.kind != InputEvent::Kind::Key || e.handled) return;
  // Read before the producer sees the event, so what follows uses the state the key arrived in.
  const bool keys_shown = shell_keyboard_visible();
  // Runs before the test for pressed, so the producer gets releases as well as presses and is not
  // left with a key held down.
  if (!editing_address_ && producer_ && !shell_key(e) && producer_->handle_key_event(e)) {
    release_talk(e);
    e.handled = true;
    return;
  }
  if (!e.pressed) return;
  if (!editing_address_ && !keys_shown) return;
  // Chords with Control, Alt or Super are not text; they pass on unhandled.
  if (e.modifiers & (kModControl | kModAlt | kModSuper)) return;
  if (e.key == Key::Backspace) {
    special_key("Backspace");
  } else if (e.key == Key::Enter || e.key == Key::KpEnter) {
    special_key("Enter");
  } else if (e.key == Key::Tab) {
    special_key("Tab");
  } else if (e.key == Key::Escape) {
    special_key("Hide");
  } else if (e.unicode >= 0x20 && e.unicode != 0x7F) {
    // Characters below 0x20 and 0x7F are control codes, which the condition above keeps out of the
    // text.
    keyboard_text(key_text(e.unicode));
    release_talk(e);
  } else {
    // The desktop sends a key's character as an event of its own after the
    // key: the talk key typed into a field must not start talking.
    release_talk(e);
    return;
  }
  e.handled = true;
}

// ---- The address bar -------------------------------------------------------------------------------------

void ARPanel::refresh_address_bar() {
  if (frame_) frame_->set_address(editing_address_ ? address_ : shown_address(), editing_address_);
  // The blank start page mirrors the address being typed, and gets an empty text once the edit is
  // over.
  if (auto* start = dynamic_cast<ViewProducer*>(producer_.get()); start && web_url_ == BLANK_URL)
    start->set_start_address(editing_address_ ? address_ : std::string(), editing_address_);
}

void ARPanel::focus_start_address() {
  // An edit in progress is left alone, since beginning again would reset the typed text.
  if (web_url_ == BLANK_URL && !editing_address_) begin_address_edit();
}

void ARPanel::begin_address_edit(const std::string& retry) {
  // A caller can pass the text to start from; an empty one falls back to the address on show.
  address_ = retry.empty() ? shown_address() : retry;
  editing_address_ = true;
  // The first typed character replaces the whole address.
  replace_address_ = true;
  refresh_address_bar();
  refresh_frame();
  refresh_keyboard();
  // Asked again because refresh_keyboard ends the edit at once when the window is not focused,
  // visible or open to interaction.
  if (editing_address_ && address_ime_supported()) {
    // The reference keeps the window alive until the deferred call runs, and the edit is checked
    // once more there because it may have ended in between.
    Ref<ARPanel> self(this);
    tree()->call_deferred(this, [self] {
      if (self && self->editing_address_) self->show_address_ime();
    });
  }
}

void ARPanel::show_address_ime() {
  SystemKeyboard* keys = tree() ? PlatformServices::of(*tree()).system_keyboard() : nullptr;
  if (!keys) return;
  // Counted in characters, not bytes, so "é" moves the selection's end by one and not by two.
  const int end = int(decode_utf8(address_).size());
  // Replacing selects the whole text, so the first key types over it.
  keys->show(address_, -1, replace_address_ ? 0 : end, end);
}

void ARPanel::poll_address_ime() {
  // Neither the tree nor the keyboard is checked for null, so this may be called only while
  // address_ime_supported holds.
  SystemKeyboard* keys = PlatformServices::of(*tree()).system_keyboard();
  // Zero height means closed only after the keyboard has been seen up; before that it is still on
  // its way and the edit must go on.
  if (keys->height() > 0) {
    address_ime_visible_ = true;
  } else if (address_ime_visible_) {
    // The wearer closed it.
    end_address_edit();
  }
}

void ARPanel::address_action() {
  request_focus();
  if (!editing_address_) {
    begin_address_edit();
    return;
  }
  SystemKeyboard* keys = address_ime_supported() ? PlatformServices::of(*tree()).system_keyboard() : nullptr;
  if (keys && keys->height() == 0) {
    // Reset before showing again; otherwise the next poll could read the height that is still zero
    // as the wearer closing the keyboard and end the edit.
    address_ime_visible_ = false;
    show_address_ime();
  }
}

void ARPanel::hide_address_ime() {
  if (editing_address_ && address_ime_supported()) PlatformServices::of(*tree()).system_keyboard()->hide();
  // Clearing the flag with the hide lets the edit survive it: the poll does not take this closing
  // for the wearer's.
  address_ime_visible_ = false;
}

void ARPanel::end_address_edit() {
  if (address_ime_supported()) PlatformServices::of(*tree()).system_keyboard()->hide();
  address_ime_visible_ = false;
  // Must be cleared before refresh_keyboard below, which would otherwise call back into this
  // method for a window that lost focus.
  editing_address_ = false;
  replace_address_ = false;
  // The page field's keyboard stays away until the page is pressed or its focus changes.
  keyboard_dismissed_ = true;
  refresh_address_bar();
  refresh_frame();
  refresh_keyboard();
}

}  // namespace orv::shell
