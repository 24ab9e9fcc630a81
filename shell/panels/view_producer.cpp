/*
 * Builds one of several kinds of 2D content in an offscreen view and shows the view's texture on a
 * quad in the window. `attach` must come first, because the builders that `open_content` chooses
 * add their controls to `viewport_`. Which of `search_`, `status_` and `stack_` is set then
 * decides how the card is laid out, whether frames are drawn on request, and where pointer events
 * go. Key and text input passes only while a text field has the focus, which is tracked through
 * the view's focus signal. `destroy` frees the quad and view and clears the pointers that tell the
 * kinds apart.
 */
#include "shell/panels/view_producer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/button.h"
#include "engine/scene/containers.h"
#include "engine/scene/label.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/panel.h"
#include "engine/scene/text_field.h"
#include "engine/scene/view2d.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/native_scenes.h"

namespace orv::shell {

namespace {

const Color kCardFill{0.07f, 0.08f, 0.11f, 1.0f};
const Color kInk{0.93f, 0.94f, 0.97f, 1.0f};
const Color kMuted{0.66f, 0.70f, 0.78f, 1.0f};
const Color kFieldFill{0.16f, 0.18f, 0.23f, 1.0f};
const Color kButtonFill{0.24f, 0.42f, 0.86f, 1.0f};

int clamp_round(float v, int lo, int hi) { return std::clamp(int(std::lround(v)), lo, hi); }

Label* add_line(Control* parent, const char* name, int font_size, const Color& color) {
  auto label = std::make_unique<Label>(name);
  label->set_font_size(font_size);
  label->set_color(color);
  return parent->add_child(std::move(label));
}

}  // namespace

ViewProducer::ViewProducer() = default;

// Within a destructor the call resolves to this class's own `destroy`. An earlier explicit call
// does no harm, as both nodes are tested for null there.
ViewProducer::~ViewProducer() { destroy(); }

void ViewProducer::attach(ARPanel* host, Vec2i resolution) {
  ARProducer::attach(host, resolution);
  auto view = std::make_unique<View2D>("ContentView");
  view->set_size(px_);
  view->set_transparent_background(true);
  // Draws continuously while visible by default; the start page and status card leave this mode at
  // their first `request_frame`.
  view->set_update_mode(Viewport::UpdateMode::WhenVisible);
  viewport_ = host->add_child(std::move(view));
  // The view is also the connection's context object, and the handler uses this producer, so the
  // producer must outlive the view; `destroy` frees the view first.
  viewport_->focus_changed.connect(viewport_, [this](Control* c) { on_focus_changed(c); });

  material_ = std::make_shared<StandardMaterial>();
  material_->shading = ShadingMode::Unshaded;
  material_->transparency = Transparency::Alpha;
  material_->albedo_texture = viewport_->texture();
  material_->texture_filter = TextureFilter::Linear;
  auto quad = std::make_unique<MeshInstance>("ContentQuad");
  quad->set_material_override(material_);
  quad->set_cast_shadow(ShadowCasting::Off);
  quad_ = host->add_child(std::move(quad));
  // Has to follow the assignment of `quad_`, since `layout` returns early without it and the quad
  // would have no mesh.
  layout();
}

std::shared_ptr<Texture> ViewProducer::display_texture() const {
  return viewport_ ? std::shared_ptr<Texture>(viewport_->texture()) : nullptr;
}

void ViewProducer::open_content(const Record& content) {
  type_ = rec::get_string(content, "type");
  if (type_ == "native") {
    build_native(content);
  } else if (type_ == "blank") {
    build_start_page();
  } else if (type_ == "loading" || type_ == "failure") {
    build_status_card(content);
  } else {
    // An absent or unknown type also ends here.
    build_preview(content);
  }
}

void ViewProducer::build_native(const Record& content) {
  const NativeScenes* scenes = panel_ ? panel_->native_scenes() : nullptr;
  std::unique_ptr<Control> root = scenes ? scenes->instantiate(rec::get_string(content, "scene")) : nullptr;
  // Without a scene the view stays empty and `scene_root_` stays null; the window itself is kept.
  if (!root) {
    log::warn("native window %s: its scene is not available", log::escape(panel_ ? panel_->id() : "").c_str());
    return;
  }
  // Properties are set before the root joins the view, so the scene enters the tree with them in
  // place. A root of another class is still shown, but its "props" are ignored. Results are
  // discarded, so one refused property does not stop the rest.
  if (auto* props_root = dynamic_cast<NativeSceneRoot*>(root.get())) {
    const Record props = content.contains("props") ? content["props"] : Record::object();
    if (props.is_object())
      for (auto it = props.begin(); it != props.end(); ++it) (void)props_root->set_property(it.key(), it.value());
  }
  root->fill_parent();
  scene_root_ = viewport_->add_child(std::move(root));
}

// ---- The start page ------------------------------------------------------------------

void ViewProducer::build_start_page() {
  auto card = std::make_unique<Panel>("StartPage");
  card->set_style(BoxStyle{.fill = kCardFill});
  card->fill_parent();
  card_ = viewport_->add_child(std::move(card));
  auto field = std::make_unique<Panel>("Search");
  // The panel is only a picture of a field: it takes neither mouse nor focus. Its text comes from
  // `set_start_address`, and `start_field_has_point` lets a caller find presses on it.
  field->set_mouse_filter(MouseFilter::Ignore);
  field->set_focus_mode(FocusMode::None);
  field->set_clip_contents(true);
  search_ = card_->add_child(std::move(field));
  search_text_ = add_line(search_, "SearchText", 16, kInk);
  search_text_->set_mouse_filter(MouseFilter::Ignore);
  search_text_->set_overrun(TextOverrun::Clip);
  search_text_->set_vertical_alignment(VerticalAlignment::Center);
  // By now `search_` and `search_text_` are both set, which `lay_out_card` needs to pick the start
  // page and size its text.
  lay_out_card();
  set_start_address("", false);
}

void ViewProducer::lay_out_start_page() {
  // For a page of 1000 x 600 the field is 700 x 54 with its corner at (150, 173), so its middle is
  // a third of the way down. The radius is 27, which rounds the ends fully and also serves as the
  // side margin of the text.
  const Vec2 page(px_);
  const Vec2 size(0.7f * page.x, 0.09f * page.y);
  search_->set_rect(Rect2(Vec2((page.x - size.x) * 0.5f, page.y / 3.0f - size.y * 0.5f), size));
  const float radius = std::ceil(size.y * 0.5f);
  search_->set_style(BoxStyle{.fill = kFieldFill, .radii = CornerRadii::all(radius)});
  // The width bounds the size too, so the text shrinks in a tall, narrow window. In the 1000 x 600
  // case the height decides: min(32.4, 52.5) rounds to 32.
  search_text_->set_font_size(std::max(1, int(std::lround(std::min(0.6f * size.y, 0.075f * size.x)))));
  search_text_->fill_parent(Margins{radius, 0.0f, radius, 0.0f});
}

bool ViewProducer::start_field_has_point(Vec2i pixel) const {
  return search_ && search_->global_rect().has_point(Vec2(pixel));
}

void ViewProducer::set_start_address(const std::string& text, bool editing) {
  if (!search_text_) return;
  // The caret is a plain "|" at the end: "ab" while editing shows as "ab|". Empty text while
  // editing shows the placeholder followed by the caret, still in the muted colour.
  search_text_->set_text((text.empty() ? std::string(SEARCH_PLACEHOLDER) : text) + (editing ? "|" : ""));
  search_text_->set_color(text.empty() ? kMuted : kInk);
  request_frame();
}

// ---- The status card -------------------------------------------------------------------

void ViewProducer::build_status_card(const Record& content) {
  // Set before the calls below, because `lay_out_card` chooses its branch by it and `set_status`
  // returns at once without it.
  status_ = true;
  auto card = std::make_unique<Panel>("StatusCard");
  card->set_style(BoxStyle{.fill = kCardFill});
  card->fill_parent();
  card_ = viewport_->add_child(std::move(card));
  auto stack = std::make_unique<ColumnContainer>("Stack");
  stack->set_alignment(BoxContainer::Alignment::Center);
  stack_ = card_->add_child(std::move(stack));
  for (Label** line : {&status_title_, &status_message_}) {
    *line = add_line(stack_, line == &status_title_ ? "Title" : "Message", 16, line == &status_title_ ? kInk : kMuted);
    (*line)->set_horizontal_alignment(HorizontalAlignment::Center);
    (*line)->set_overrun(TextOverrun::Ellipsis);
  }
  status_hint_ = add_line(stack_, "Hint", 16, kMuted);
  status_hint_->set_horizontal_alignment(HorizontalAlignment::Center);
  status_hint_->set_wrap(WrapMode::Word);
  status_hint_->set_text(UNTRUSTED_HINT);
  status_hint_->set_visible(false);
  auto reload = std::make_unique<Button>("Reload", "Reload");
  reload->set_focus_mode(FocusMode::None);
  reload->set_size_flags_horizontal(kSizeShrinkCenter);
  for (ButtonState s : {ButtonState::Normal, ButtonState::Hovered, ButtonState::Pressed, ButtonState::Disabled}) {
    reload->set_style(s, BoxStyle{.fill = kButtonFill, .radii = CornerRadii::all(42.0f), .content = Margins::all(18.0f)});
    reload->set_text_color(s, kInk);
  }
  // `pointer` sends a status card's events to `status_pointer` and not into the view, so this
  // connection serves presses that reach the button by another way.
  reload->pressed.connect(viewport_, [this] { press_reload(); });
  reload_ = stack_->add_child(std::move(reload));
  lay_out_card();
  // The content's type doubles as the state. The labels are still empty at this point, so this
  // call fills them and asks for the first frame.
  set_status(rec::get_string(content, "title"), rec::get_string(content, "host"), type_,
             rec::get_bool(content, "retry", false),
             rec::get_bool(content, "untrusted", false) ? PageFailure::Untrusted : PageFailure::Unreachable);
}

void ViewProducer::lay_out_status_card() {
  const Vec2 page(px_);
  // Leaves a margin of 8.5% on every side, as 0.085 + 0.83 + 0.085 = 1.
  stack_->set_rect(Rect2(page * 0.085f, page * 0.83f));
  const float h = page.y;
  // Sizes follow the page height within limits that keep the text readable on small windows. At a
  // height of 400 the gap is 17, the title 46, the body 30 and the hint 20; at 720 each of them
  // has reached its upper limit: 25, 66, 42 and 28.
  stack_->set_separation(float(clamp_round(0.042f * h, 8, 25)));
  status_title_->set_font_size(clamp_round(0.115f * h, 18, 66));
  const int body = clamp_round(0.074f * h, 16, 42);
  status_message_->set_font_size(body);
  status_hint_->set_font_size(clamp_round(0.05f * h, 12, 28));
  reload_->set_font_size(body);
  reload_->set_custom_minimum_size(Vec2(0.0f, 72.0f));
}

void ViewProducer::set_status(const std::string& title, const std::string& host, const std::string& state,
                              bool retry, PageFailure failure) {
  if (!status_) return;
  const bool failed = state == "failure";
  // `failure` counts only in the "failure" state, so a loading card never shows the certificate
  // text whatever was passed.
  const bool untrusted = failed && failure == PageFailure::Untrusted;
  const std::string shown_title = untrusted ? UNTRUSTED_TITLE : title;
  const std::string message = untrusted ? UNTRUSTED_MESSAGE + host : failed ? "Can't reach " + host : "Loading\u2026";
  const bool reload = failed && retry;
  // Compares with what the controls show now, so repeated reports of the same state cost no
  // redraw. A new element on the card that depends on the arguments must be added to this test, or
  // its change can be skipped.
  if (status_title_->text() == shown_title && status_message_->text() == message &&
      reload_->is_visible() == reload && status_hint_->is_visible() == untrusted)
    return;
  status_title_->set_text(shown_title);
  status_message_->set_text(message);
  status_hint_->set_visible(untrusted);
  reload_->set_visible(reload);
  request_frame();
}

// Decides on a press of Reload by geometry alone, from the pixel of the press and that of the
// release.
void ViewProducer::status_pointer(Vec2i pixel, const std::string& phase) {
  if (phase == "down") {
    status_down_ = pixel;
    return;
  }
  const std::optional<Vec2i> down = status_down_;
  // Each phase other than "down" forgets the press, so a phase that is neither "down" nor "up"
  // cancels it and the later "up" finds nothing.
  status_down_.reset();
  if (phase != "up" || !down || !reload_->is_visible_in_tree()) return;
  // A press that began off Reload, or moved past the window's slop, never reloads.
  const Rect2 r = reload_->global_rect();
  // Both ends must lie on the button; sliding onto it or off it does nothing.
  if (r.has_point(Vec2(*down)) && r.has_point(Vec2(pixel))) press_reload();
}

void ViewProducer::press_reload() {
  ARPanel* window = panel_;
  if (!window || !window->tree()) return;
  // The reload runs after the current input has been handled. The lambda holds a reference to the
  // window and not this producer, so the producer may be gone by then, and the window is tested
  // again before use.
  Ref<ARPanel> w(window);
  window->tree()->call_deferred(window, [w] {
    if (w) (void)w->browse("reload");
  });
}

// ---- The preview card ---------------------------------------------------------------------

void ViewProducer::build_preview(const Record& content) {
  auto card = std::make_unique<Panel>("PreviewCard");
  card->set_style(BoxStyle{.fill = kCardFill});
  card->fill_parent();
  card_ = viewport_->add_child(std::move(card));
  auto stack = std::make_unique<ColumnContainer>("Stack");
  // The fonts and gaps are taken from the height at build time. A later resize moves the stack and
  // changes its width but leaves these sizes as they are.
  const float h = float(px_.y);
  stack->set_separation(float(int(0.045f * h)));
  stack_ = card_->add_child(std::move(stack));
  auto text = [&](const char* name, const std::string& value, float size, const Color& color, bool one_line) {
    // At least 1, since a low page could truncate the size to 0: 0.047 of a height of 20 is 0.94.
    Label* l = add_line(stack_, name, std::max(1, int(size)), color);
    l->set_text(value);
    if (one_line) {
      l->set_overrun(TextOverrun::Ellipsis);
    } else {
      // Lines that wrap grow in height with a narrower page, which is why `lay_out_card` asks the
      // stack for its minimum height.
      l->set_wrap(WrapMode::Word);
    }
  };
  text("Heading", PREVIEW_HEADING, 0.064f * h, kMuted, false);
  text("Title", rec::get_string(content, "title"), 0.158f * h, kInk, true);
  text("Address", rec::get_string(content, "url"), 0.065f * h, kInk, false);
  text("Warning", PREVIEW_WARNING, 0.047f * h, kMuted, false);
  const int field_font = std::max(14, int(0.055f * h));
  for (const char* name : {"SampleText", "SamplePassword"}) {
    auto field = std::make_unique<TextField>(name);
    field->set_font_size(field_font);
    field->set_placeholder(std::string(name) == "SampleText" ? "Sample text" : "Sample password");
    field->set_secret(std::string(name) == "SamplePassword");
    // These are real fields that take the focus, so clicking one leads through `on_focus_changed`
    // to `text_focused_`, which typing depends on.
    field->set_focus_mode(FocusMode::All);
    field->set_style(false, BoxStyle{.fill = kFieldFill, .radii = CornerRadii::all(8.0f), .content = Margins::all(8.0f)});
    field->set_style(true, BoxStyle{.fill = kFieldFill, .border = kButtonFill, .border_width = 2.0f,
                                    .radii = CornerRadii::all(8.0f), .content = Margins::all(8.0f)});
    stack_->add_child(std::move(field));
  }
  lay_out_card();
}

// ---- Layout ------------------------------------------------------------------------------

void ViewProducer::lay_out_card() {
  // A native scene has no card; it fills the view by itself.
  if (!card_) return;
  card_->fill_parent();
  // `search_` and `status_` are tested before `stack_`, because the status card has a stack as
  // well and would otherwise be laid out as a preview.
  if (search_) {
    lay_out_start_page();
  } else if (status_) {
    lay_out_status_card();
  } else if (stack_) {
    const Vec2 page(px_);
    stack_->set_rect(Rect2(page * 0.085f, Vec2(0.83f * page.x, stack_->minimum_size().y)));
  }
  request_frame();
}

void ViewProducer::request_frame() {
  // "Once" also replaces the continuous mode set in `attach`, so from then on each change to these
  // two kinds of content must come through here to be seen.
  if (!viewport_) return;
  // Native scenes and the preview draw every frame while shown anyway.
  if (search_ || status_) viewport_->set_update_mode(Viewport::UpdateMode::Once);
}

// Fits only the quad to the window's content area. The pixel size of the view is changed
// separately, in `resize_viewport`, so either can change without the other.
void ViewProducer::layout() {
  if (!quad_ || !panel_) return;
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, primitives::quad_arrays({.size = panel_->content_size()}));
  quad_->set_mesh(std::move(mesh));
  quad_->set_position(panel_->content_center());
}

void ViewProducer::resize_viewport(Vec2i resolution) {
  // An unchanged size returns before any layout, so no extra frame is asked for.
  if (resolution == px_) return;
  ARProducer::resize_viewport(resolution);
  if (viewport_) viewport_->set_size(px_);
  lay_out_card();
}

void ViewProducer::destroy() {
  // Freeing the view also frees the controls below it, so the pointers to them are cleared rather
  // than freed one by one.
  if (quad_) quad_->free_now();
  if (viewport_) viewport_->free_now();
  quad_ = nullptr;
  viewport_ = nullptr;
  card_ = nullptr;
  stack_ = nullptr;
  search_ = nullptr;
  search_text_ = nullptr;
  status_title_ = status_message_ = nullptr;
  reload_ = nullptr;
  scene_root_ = nullptr;
  status_ = false;
}

// ---- Input ---------------------------------------------------------------------------------

void ViewProducer::pointer(Vec2i pixel, const std::string& phase) {
  if (!viewport_) return;
  if (status_) {
    status_pointer(pixel, phase);
  } else if (phase == "down" || phase == "up") {
    // The other phases are dropped here, so the content sees presses and releases but no movement
    // between them.
    push_button(pixel, phase == "down");
  }
}

void ViewProducer::push_button(Vec2i pixel, bool pressed) {
  // The mask tells which buttons are down after the event: the left bit on a press, nothing on a
  // release.
  const std::uint32_t held = pressed ? mouse_button_bit(MouseButton::Left) : 0u;
  (void)viewport_->push_input(InputEvent::mouse_button_event(MouseButton::Left, pressed, Vec2(pixel), held));
}

void ViewProducer::push_click(Vec2i pixel) {
  push_button(pixel, true);
  push_button(pixel, false);
}

// Types as a keyboard would, one press and release for each character, into whichever field has
// the focus. Text that arrives without a focused field is dropped.
void ViewProducer::type_text(const std::string& text, bool submit) {
  if (!text_focused_ || !viewport_) return;
  for (char32_t c : decode_utf8(text)) {
    // Typed, a line break would be dropped and join its words; the field's
    // own rule makes it a blank (and drops a carriage return).
    if (c == U'\r') continue;
    // "a\r\nb" therefore arrives as "a b", with one blank for the pair.
    if (c == U'\n') c = U' ';
    (void)viewport_->push_input(InputEvent::char_event(c, true));
    (void)viewport_->push_input(InputEvent::char_event(c, false));
  }
  // `press_key` tests the focus again, so Enter is not sent if a typed character led to its loss.
  if (submit) press_key("Enter");
}

void ViewProducer::press_key(const std::string& key) {
  if (!text_focused_ || !viewport_) return;
  Key code = Key::Unknown;
  if (key == "Backspace") code = Key::Backspace;
  if (key == "Enter") code = Key::Enter;
  if (key == "Tab") code = Key::Tab;
  if (code == Key::Unknown) return;
  (void)viewport_->push_input(InputEvent::key_event(code, true));
  (void)viewport_->push_input(InputEvent::key_event(code, false));
}

// ---- Text focus ----------------------------------------------------------------------------

void ViewProducer::on_focus_changed(Control* control) {
  // A field gaining the focus is reported at once. For anything else, null included, the owner is
  // read later, when a move from field to field has finished; `text_focused_` is then still true
  // and nothing is emitted.
  if (dynamic_cast<TextField*>(control)) {
    check_text_focus();
    return;
  }
  // Focus passing from one field to the next never reports a loss.
  SceneTree* t = viewport_ ? viewport_->tree() : nullptr;
  if (!t) return;
  t->call_deferred(viewport_, [this] { check_text_focus(); });
}

bool ViewProducer::editable_field_focused() const {
  auto* field = viewport_ ? dynamic_cast<TextField*>(viewport_->focus_owner()) : nullptr;
  // The flag is tested as well as the owner, so the answer is never true before the focus has been
  // recorded.
  return text_focused_ && field && field->is_editable();
}

void ViewProducer::check_text_focus() {
  if (!viewport_ || !viewport_->is_inside_tree()) return;
  const bool focused = dynamic_cast<TextField*>(viewport_->focus_owner()) != nullptr;
  if (focused == text_focused_) return;
  // Stored before the signal, so a handler that calls `text_focused` or `type_text` already meets
  // the new state.
  text_focused_ = focused;
  text_focus_changed.emit(focused);
}

}  // namespace orv::shell
