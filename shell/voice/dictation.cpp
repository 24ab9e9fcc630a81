/*
 * Runs one dictation at a time, from picking a text field to inserting the words. toggle and
 * start_spoken latch the focused window's field, and begin then either starts a voice capture or
 * takes text already spoken. The first transcript becomes text_; later ones are read as commands
 * until the review time runs out. Each frame same_edit checks that the latched field is still the
 * one being edited. Insertion, refusal and loss of the field all end in cancel, which resets the
 * shared state.
 */
#include "shell/voice/dictation.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/shape.h"
#include "engine/render/font.h"
#include "engine/scene/text_field.h"
#include "engine/scene/text_label.h"
#include "engine/scene/view2d.h"
#include "shell/core/room_view.h"
#include "shell/core/scene_view.h"
#include "shell/input/pointer.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/ar_producer.h"
#include "shell/panels/view_producer.h"
#include "shell/voice/voice.h"

namespace orv::shell {

namespace {

// Layer given to the preview's touch area once there is text to insert; until then the area is on
// layer 0.
constexpr std::uint32_t kThingsLayer = 2;

bool is_prefix_end(char c) {
  // The cast keeps UTF-8 bytes above 0x7F, negative where char is signed, from passing as control
  // characters.
  return static_cast<unsigned char>(c) <= 0x20 || c == ':' || c == ',' || c == '.' || c == '!' || c == '?' || c == '-';
}

View2D* view_of(const ARProducer* producer) {
  // A null producer, or one that isn't a ViewProducer, gives null.
  const auto* view = dynamic_cast<const ViewProducer*>(producer);
  return view ? view->viewport() : nullptr;
}

}  // namespace

Dictation::Dictation() : Node("Dictation") {}

Dictation::~Dictation() = default;

void Dictation::_ready() {
  if (Pointer* p = tree()->singleton<Pointer>())
    p->keyboard_tapped.connect(this, [this](const std::string& target, Hand hand) { on_tap(target, hand); });
}

Voice* Dictation::voice() const { return tree() ? tree()->singleton<Voice>() : nullptr; }
ARPanel* Dictation::panel() const { return panel_.get(); }
TextLabel* Dictation::preview() const { return preview_.get(); }
TextField* Dictation::field() const { return field_.get(); }
Area* Dictation::area() const { return preview_ ? area_ : nullptr; }

// ---- Words ----------------------------------------------------------------------------------

std::optional<std::string> Dictation::spoken_payload(const std::string& text) {
  const std::string_view t = text::trim(text);
  const std::size_t n = std::char_traits<char>::length(PREFIX);
  if (t.size() < n || !text::iequals_ascii(t.substr(0, n), PREFIX)) return std::nullopt;
  // The prefix must be a whole word: "dictated" is refused, while "Dictate: hello" gives "hello".
  if (t.size() > n && !is_prefix_end(t[n])) return std::nullopt;
  std::size_t at = n;
  while (at < t.size() && is_prefix_end(t[at])) ++at;
  // For "dictate" alone this is an empty string, not none, and begin() answers that by listening.
  return std::string(t.substr(at));
}

std::string Dictation::phrase(const std::string& text) {
  std::string p(text::trim(text));
  for (char& c : p) c = text::ascii_lower(c);
  while (!p.empty() && (p.back() == '.' || p.back() == '!' || p.back() == '?')) p.pop_back();
  return p;
}

std::string Dictation::preview_line(const std::string& text, float width, bool recording) {
  std::string line = text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  const std::string hint = recording ? SPEAK_HINT : PINCH_HINT;
  // Counted in code points, because the hint's middle dot takes more than one byte.
  const int hint_chars = int(decode_utf8(hint).size());
  const int limit = std::max(8, int(std::floor(width / LETTER_WIDTH)) - hint_chars);
  const std::u32string chars = decode_utf8(line);
  // One character fewer than the limit makes room for the ellipsis.
  if (int(chars.size()) > limit) line = encode_utf8(std::u32string_view(chars).substr(0, limit - 1)) + "\u2026";
  return line + hint;
}

// ---- Latching ---------------------------------------------------------------------------------

bool Dictation::selected(const ARPanel* window) const {
  if (!window || window->is_queued_for_deletion() || !window->is_visible_in_tree() || !window->focused()) return false;
  RoomView* room = tree() ? tree()->singleton<RoomView>() : nullptr;
  return room && room->locked();
}

TextField* Dictation::native_field(const ARProducer* producer) {
  // Producers with field generations are tracked by number instead, so they have no native field
  // here.
  if (!producer || producer->has_field_generation()) return nullptr;
  View2D* view = view_of(producer);
  auto* field = view ? dynamic_cast<TextField*>(view->focus_owner()) : nullptr;
  // Typing into a read-only field changes nothing, so there is nothing to dictate into.
  return field && field->is_editable() ? field : nullptr;
}

TextField* Dictation::focused_desktop_field() const {
  SceneView* scene = SceneView::of(tree());
  auto* window = scene ? dynamic_cast<ARPanel*>(scene->node_for(scene->focus_id())) : nullptr;
  if (!selected(window) || window->keyboard_dismissed()) return nullptr;
  return native_field(window->producer());
}

// Stores nothing unless it succeeds. panel_ is what latched() tests, so it is set only after a
// field has been found.
bool Dictation::latch(ARPanel* window) {
  // A wearer who put the keyboard away for the field is done editing it.
  if (!selected(window) || window->keyboard_dismissed()) return false;
  ARProducer* producer = window->producer();
  if (!producer) return false;
  if (producer->has_field_generation()) {
    const std::int64_t generation = producer->get_field_generation();
    // Generation 0 counts as no field to dictate into.
    if (generation == 0) return false;
    generation_ = generation;
  } else {
    TextField* field = native_field(producer);
    if (!field) return false;
    field_ = Ref<TextField>(field);
    // Losing the focus cancels at once, without waiting for the check in _process.
    field_lost_ = field->focus_exited.connect(this, [this] { cancel(); });
  }
  panel_ = Ref<ARPanel>(window);
  producer_ = producer;
  return true;
}

bool Dictation::same_edit() const {
  ARPanel* window = panel_.get();
  // producer_ is a raw pointer, so it is compared with the window's present producer before
  // anything is called on it; a replaced producer ends the edit here.
  if (!selected(window) || window->keyboard_dismissed() || window->producer() != producer_ || !producer_) return false;
  if (producer_->has_field_generation()) return producer_->get_field_generation() == generation_;
  TextField* field = field_.get();
  View2D* view = view_of(producer_);
  return field && view && view->focus_owner() == field;
}

// ---- Starting ---------------------------------------------------------------------------------

void Dictation::toggle(ARPanel* window) {
  if (window && window == panel_.get()) {
    Voice* v = voice();
    // A second press during the first capture stops the recording but keeps the latch, so the
    // words can still be received. With text under review, or no recording running, it cancels.
    if (text_.empty() && v && v->mic_capturing()) v->stop();
    else cancel();
    return;
  }
  if (latched()) cancel();
  if (latch(window)) begin("");
}

void Dictation::start_spoken(const std::string& payload, TextField* desktop_field) {
  SceneView* scene = SceneView::of(tree());
  auto* window = scene ? dynamic_cast<ARPanel*>(scene->node_for(scene->focus_id())) : nullptr;
  // Comes before latch, which would overwrite the state of the earlier dictation.
  if (latched()) cancel();
  // The talk's own typed field may have taken the focus from the field the
  // wearer was in when the talk began; that field gets it back.
  if (desktop_field && !desktop_field->is_queued_for_deletion() && selected(window) && !window->keyboard_dismissed()) {
    ARProducer* producer = window->producer();
    View2D* view = producer && !producer->has_field_generation() ? view_of(producer) : nullptr;
    // The focus is given back only within the same view and only if nothing else there holds it.
    if (view && desktop_field->view() == view && !view->focus_owner()) desktop_field->grab_focus();
  }
  if (!latch(window)) {
    if (scene) scene->toast(NO_FIELD, 3.0);
    return;
  }
  begin(payload);
}

// Needs a successful latch, because the preview is added to panel_. An empty payload starts a
// capture, and if the voice service refuses, the latch is undone; other text is handled like a
// transcript.
void Dictation::begin(const std::string& payload) {
  if (payload.empty()) {
    Voice* v = voice();
    if (!v || !v->_begin_dictation()) {
      cancel();
      return;
    }
  }
  build_preview();
  set_process(true);
  if (payload.empty()) place_preview();
  else received(payload);
}

void Dictation::build_preview() {
  auto label = std::make_unique<TextLabel>("DictationPreview");
  label->set_font_size(32);
  label->set_pixel_size(0.00064f);
  label->set_modulate(Color(0.76f, 0.8f, 0.85f, 1.0f));
  label->set_outline_size(12);
  label->set_no_depth_test(true);
  label->set_text(LISTENING);
  auto area = std::make_unique<Area>("TouchArea");
  area->set_collision_layer(0);
  area->set_collision_mask(0);
  area->set_meta("thing_id", panel_->id());
  area->set_meta("local_keyboard", true);
  // A provisional width; place_preview fits the box to the line.
  box_ = area->add_shape(Shape::box(Vec3(0.1f, LINE_HEIGHT, 0.012f)));
  area_ = label->add_child(std::move(area));
  preview_ = Ref<TextLabel>(panel_->add_child(std::move(label)));
}

void Dictation::transcribing() {
  // Once there is text, captures only listen for commands and must not replace the shown words.
  if (text_.empty())
    if (TextLabel* label = preview_.get()) label->set_text(TRANSCRIBING);
}

// ---- Results ----------------------------------------------------------------------------------

void Dictation::received(const std::string& text) {
  if (!same_edit()) {
    cancel();
    return;
  }
  // text_ tells the two phases apart: empty means this transcript is the dictation, otherwise it
  // is a command. During review, anything but "insert" or "cancel", silence included, just listens
  // again.
  if (!text_.empty()) {
    const std::string p = phrase(text);
    if (p == "insert") insert();
    else if (p == "cancel") cancel();
    else listen_for_review();
    return;
  }
  if (text.empty()) {
    cancel();
    return;
  }
  text_ = text;
  // Set once per dictation, so repeated listening doesn't extend the review.
  review_until_ = tree()->now_ms() + REVIEW_MS;
  if (area_) area_->set_collision_layer(kThingsLayer);
  listen_for_review();
}

void Dictation::listen_for_review() {
  // Each capture gets only the time left: 5 s into the review that is 17000 ms. After the deadline
  // no capture starts, but the text stays and a pinch still inserts it.
  const std::int64_t remaining = review_until_ - tree()->now_ms();
  if (remaining > 0)
    if (Voice* v = voice()) (void)v->_begin_dictation(remaining, REVIEW_COMMAND_PAUSE_MS);
  // Follows the capture's start, because the hint depends on whether the microphone is recording.
  place_preview();
}

void Dictation::place_preview() {
  TextLabel* label = preview_.get();
  ARPanel* window = panel_.get();
  if (!label || !window) return;
  float width = window->size_m().x;
  // The default, used for page fields: centred just above the window's top edge.
  Vec3 at(0.0f, window->size_m().y / 2 + LINE_HEIGHT, 0.025f);
  // A native field: just above the field itself, as wide as it.
  TextField* field = field_.get();
  View2D* view = view_of(producer_);
  // The size check prevents a division by zero below.
  if (field && view && view->size().x > 0 && view->size().y > 0) {
    const Vec2 px(view->size());
    const Vec2 content = window->content_size();
    const Rect2 r = field->global_rect();
    // Maps view pixels, y downwards from the top-left, to panel metres, y upwards from the centre.
    // In a 1000 x 500 px view on 1 x 0.5 m of content, a field 200 px wide at (100, 100) gives
    // width 0.2, x -0.3 and y 0.15 plus 0.0161 of clearance.
    width = r.size.x / px.x * content.x;
    at.x = ((r.position.x + r.size.x / 2) / px.x - 0.5f) * content.x;
    at.y = (0.5f - r.position.y / px.y) * content.y + 0.35f * LINE_HEIGHT;
  }
  label->set_position(at);
  if (box_) box_->set_shape(Shape::box(Vec3(width, LINE_HEIGHT, 0.012f)));
  // Before the first transcript the label keeps its listening or transcribing message.
  if (text_.empty()) return;
  Voice* v = voice();
  label->set_text(preview_line(text_, width, v && v->mic_capturing()));
}

void Dictation::insert() {
  if (!same_edit() || text_.empty()) return;
  // Captures nothing, so an answer that arrives after cancel() has reset the state does no harm.
  const auto answered = [](bool taken) { log::line("ORVANE_DICTATION", "insert taken=%s", taken ? "true" : "false"); };
  if (producer_->has_field_generation()) producer_->commit_dictation_answered(generation_, text_, answered);
  else answered(panel_->type_into_field(text_, false));
  // Must come last, since it clears the text and the generation used above.
  cancel();
}

void Dictation::on_tap(const std::string& target, Hand hand) {
  ARPanel* window = panel_.get();
  if (text_.empty() || !window || target != window->id() || !same_edit() || !area_) return;
  Pointer* p = tree()->singleton<Pointer>();
  // The target names the whole window, so the hand's hit must also be the preview's area; taps
  // elsewhere on the window insert nothing.
  if (p && p->hand(hand).hit.collider.get() == area_) insert();
}

// Also works when little or nothing is latched, as after a failed begin.
void Dictation::cancel() {
  if (Voice* v = voice()) v->_cancel_dictation();
  if (TextLabel* label = preview_.get()) {
    if (area_) area_->set_collision_layer(0);
    label->hide();
    label->free_now();
  }
  preview_.reset();
  field_lost_.disconnect();
  field_.reset();
  // The area and its box went with the label that owned them, so these raw pointers must not
  // outlive it.
  area_ = nullptr;
  box_ = nullptr;
  panel_.reset();
  producer_ = nullptr;
  generation_ = 0;
  text_.clear();
  review_until_ = 0;
  set_process(false);
}

void Dictation::_process(double) {
  if (!latched()) {
    // The panel went away on its own. producer_ is still set even if the preview vanished too, so
    // the leftovers are cleared once.
    if (preview_ || producer_) cancel();
    return;
  }
  if (!same_edit()) cancel();
  else place_preview();
}

}  // namespace orv::shell
