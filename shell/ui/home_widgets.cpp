// The home sheet's nodes: the frame built once at start, and the buttons,
// wells and captions brought into line with the page's lists.
#include <algorithm>
#include <cmath>

#include "engine/audio/sound_player.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/physics/collision_object.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/input/pointer.h"
#include "shell/ui/home_sheet.h"

namespace orv::shell {

using namespace home;

namespace {

// from_hex returns something that must be dereferenced, and nothing here tests it first, so each
// of these literals has to be a string it can parse.
const Color kMuted = *Color::from_hex("a6b0c4");
const Color kAmber = *Color::from_hex("f6bc68");
const Color kRed = *Color::from_hex("ff6e7c");
const Color kRailInk = *Color::from_hex("d0d7e6");
const Color kSegmentInk = *Color::from_hex("c8d0e0");
const Color kLightCobalt = *Color::from_hex("6ca0ff");
const Color kTrackOff{0.36f, 0.38f, 0.42f, 0.9f};
const Color kBarRest{0.86f, 0.89f, 0.95f, 0.42f};
const Color kBarHover{1.0f, 1.0f, 1.0f, 0.95f};

// Returns null for a null node or for an override that is not a ShaderMaterial. set() ignores
// null, so callers can chain the two without checking, as apply_fade does for buttons that have no
// track or knob.
std::shared_ptr<ShaderMaterial> shader_of(const MeshInstance* node) {
  return node ? std::dynamic_pointer_cast<ShaderMaterial>(node->material_override()) : nullptr;
}

void set(const std::shared_ptr<ShaderMaterial>& m, std::string_view name, ShaderValue value) {
  if (m && m->shader()) m->set_parameter(name, std::move(value));
}

// Replaces alpha and keeps the colour. The recolouring code further down does the reverse, copying
// the label's current alpha, so ink and fade can change independently.
void set_alpha(TextLabel* label, float alpha) {
  if (!label) return;
  Color c = label->modulate();
  c.a = alpha;
  label->set_modulate(c);
}

// Unlike a label's recolouring, this overwrites the old alpha, so the caller has to supply the
// opacity it wants along with the colour.
void tint_icon(MeshInstance* icon, const Color& color, float alpha) {
  if (auto m = Spatial::icon_material(icon)) m->albedo_color = color.with_alpha(alpha);
}

// Builds a lens with refraction off and the shader's soft_control on. The default base is read
// from a temporary GlassLens that lives until the call ends, and l.base takes its value before
// then.
MeshInstance* soft_lens(Node* parent, Vec2 size, float radius, float depth, float dome, int priority,
                        const Color& base = GlassLens().base) {
  GlassLens l;
  l.size = size;
  l.radius = radius;
  l.depth = depth;
  l.dome = dome;
  l.base = base;
  l.priority = priority;
  l.refract = 0.0f;
  MeshInstance* body = Spatial::lens(parent, l);
  set(shader_of(body), "soft_control", 1.0f);
  return body;
}

// The flat counterpart of soft_lens. The two large backplates pass false for soft; the rule,
// wells, switch tracks and rail buttons pass true.
MeshInstance* soft_plate(Node* parent, Vec2 size, float radius, float depth, int priority, const Color& base,
                         bool soft) {
  GlassPlate p;
  p.size = size;
  p.radius = radius;
  p.depth = depth;
  p.base = base;
  p.priority = priority;
  p.refract = 0.0f;
  MeshInstance* body = Spatial::glass(parent, p);
  set(shader_of(body), "soft_control", soft ? 1.0f : 0.0f);
  return body;
}

}  // namespace

// ---- The frame -----------------------------------------------------------------------------------

void HomeSheet::build_frame() {
  plate_ = soft_plate(this, Vec2(0.372f, 0.354f), 0.028f, PLATE_DEPTH, Spatial::BACKPLATE_PRIORITY,
                      GlassPlate().base, false);
  plate_->set_position(canvas_point(330.0f, 174.0f, -SHEET_FACE));
  rail_ = soft_plate(this, Vec2(0.132f, 0.354f), 0.028f, PLATE_DEPTH, Spatial::BACKPLATE_PRIORITY, GlassPlate().base,
                     false);
  rail_->set_position(canvas_point(66.0f, 174.0f, -SHEET_FACE + RAIL_OFFSET));
  // The local pointer is reused for the second halo, so both go into halos_, which is where
  // apply_fade finds them. The rail's halo takes the same RAIL_OFFSET as the rail, keeping the
  // pair together in depth.
  MeshInstance* halo = Spatial::aurora_halo(this, Vec2(0.372f, 0.354f), 0.028f, 0.024f, Spatial::ORVANE_COBALT, 0.24f);
  halo->set_position(canvas_point(330.0f, 174.0f, -PLATE_DEPTH - 0.002f));
  halos_.push_back(halo);
  halo = Spatial::aurora_halo(this, Vec2(0.132f, 0.354f), 0.028f, 0.02f, Spatial::ORVANE_COBALT, 0.22f);
  halo->set_position(canvas_point(66.0f, 174.0f, -PLATE_DEPTH - 0.002f + RAIL_OFFSET));
  halos_.push_back(halo);
  // Taking 1000 canvas units to one size unit, as sync_wells does for radii, 0.272 is 272 units.
  // Centring it at X + 136 puts its left end at X, in line with the title and captions.
  rule_ = soft_plate(this, Vec2(0.272f, 0.0008f), 0.0004f, 0.0004f, Spatial::TRACK_PRIORITY, GlassPlate().base, true);
  rule_->set_position(canvas_point(X + 136.0f, 54.0f, CAPTION_FACE));

  grab_bar_ = make_child<Node3D>("WindowMoveHandle");
  grab_bar_->set_position(canvas_point(330.0f, 370.0f, CAPTION_FACE));
  grab_body_ = soft_lens(grab_bar_, GRAB_BAR_VISUAL, GRAB_BAR_VISUAL.y * 0.5f, 0.002f, 0.001f,
                         Spatial::CONTROL_PRIORITY, kBarRest);
  // The hit area is a sibling of the bar, not its child, so the scaling and lift in
  // spring_grab_bar never change what the pointer has to hit.
  grab_area_ = make_child<Area>("MoveHitArea");
  grab_area_->set_position(grab_bar_->position());
  // On layer 0 the bar cannot be hit until a layer is set; reset_grab_bar returns it to this
  // state.
  grab_area_->set_collision_layer(0);
  grab_area_->set_collision_mask(0);
  grab_area_->set_meta("local_keyboard", true);
  grab_area_->set_meta("home_button", true);
  // hover_ and pressed_ are compared with plain "move", so the prefix belongs to the metadata and
  // not to the key.
  grab_area_->set_meta("thing_id", std::string(PRIVATE_PREFIX) + "move");

  title_label_ = Spatial::label(this, true);
  title_label_->set_horizontal_alignment(TextLabel::HAlign::Left);
  title_label_->set_position(canvas_point(X, 34.0f, TITLE_FACE));
  ui_player_ = make_child<SoundPlayer>("UiSound");
}

// Returns to rest at once, without easing. It covers the same scale, position and shader values
// that spring_grab_bar drives, so a value added there needs its rest state here too. build_frame
// must have run first.
void HomeSheet::reset_grab_bar() {
  grab_area_->set_collision_layer(0);
  grab_spring_ = SpringState();
  grab_bar_->set_scale(Vec3(1.0f));
  grab_bar_->set_position(canvas_point(330.0f, 370.0f, CAPTION_FACE));
  auto m = shader_of(grab_body_);
  set(m, "base_color", kBarRest);
  set(m, "hover", 0.0f);
  set(m, "active", 0.0f);
}

// ---- Wells -------------------------------------------------------------------------------------

void HomeSheet::sync_wells() {
  // Wells carry no state worth keeping, so the whole set is rebuilt. The pointers are dropped
  // straight after queue_free so that apply_fade cannot reach a dying node.
  for (MeshInstance* w : wells_) w->queue_free();
  wells_.clear();
  for (const WellPlan& plan : page_.wells) {
    const Vec2 size = plan.rect.size();
    // The cap at half the shorter side stops the corners overlapping: a radius of 20 gives 0.02,
    // but on a 0.3 by 0.03 well it becomes 0.015, a full pill.
    const float radius = std::min(plan.radius / 1000.0f, std::min(size.x, size.y) * 0.5f);
    MeshInstance* w = soft_plate(this, size, radius, 0.0016f, Spatial::WELL_PRIORITY,
                                 Color(0.06f, 0.065f, 0.08f, 0.9f), true);
    const Vec2 c = plan.rect.centre();
    // 0.0008 is half the plate's 0.0016 depth.
    w->set_position(canvas_point(c.x, c.y, WELL_FACE - 0.0008f));
    wells_.push_back(w);
  }
}

// ---- Buttons ---------------------------------------------------------------------------------------

HomeSheet::LiveButton HomeSheet::make_button(const ButtonPlan& plan) {
  // Builds what depends on size and style. The label text, ink, rest position and collision layer
  // come from update_button, which has to follow before the button is usable.
  LiveButton b;
  b.plan.rect = plan.rect;
  b.plan.style = plan.style;
  const Vec2 size = plan.rect.size();
  const bool rail = plan.style == ButtonStyle::Rail;
  const float radius = plan.style == ButtonStyle::Primitive ? 0.014f : size.y * 0.5f;
  // Area and holder are siblings: place_button lifts the holder while the area stays at rest, so
  // the hit target does not shift under the pointer.
  b.area = make_child<Area>("HitArea");
  b.area->set_collision_layer(0);
  b.area->set_collision_mask(0);
  b.area->set_meta("local_keyboard", true);
  b.area->set_meta("home_button", true);
  b.area->set_meta("thing_id", std::string(PRIVATE_PREFIX) + plan.key);
  b.holder = make_child<Node3D>("Button");
  const Color base = plan.style == ButtonStyle::Primary ? Spatial::ORVANE_COBALT.with_alpha(0.9f) : GlassLens().base;
  if (rail)
    b.body = soft_plate(b.holder, size, radius, 0.004f, Spatial::CONTROL_PRIORITY, base, true);
  else
    b.body = soft_lens(b.holder, size, radius, 0.0042f, 0.002f, Spatial::CONTROL_PRIORITY, base);
  b.body->set_position(Vec3(0.0f, 0.0f, -0.0021f));
  b.material = shader_of(b.body);
  set(b.material, "danger", plan.style == ButtonStyle::Danger ? 1.0f : 0.0f);
  // Leaves 0.01 free at either side of a centred label. Rail and Switch replace this below because
  // their labels share the width with other parts.
  b.max_width = size.x - 0.02f;
  if (plan.style != ButtonStyle::Close) {
    b.label = Spatial::label(b.holder, false);
    b.label->set_position(Vec3(0.0f, 0.0f, 0.0012f));
  }
  if (rail) {
    b.pixel_size = 0.000242f;
    // The label starts 0.038 from the left edge. The icon, 0.0175 wide and centred at 0.02, ends
    // at 0.02875, so about 0.009 stays clear between them.
    b.max_width = 0.062f;
    b.label->set_horizontal_alignment(TextLabel::HAlign::Left);
    b.label->set_position(Vec3(-size.x * 0.5f + 0.038f, 0.0f, 0.0012f));
  } else if (plan.style == ButtonStyle::Switch) {
    b.pixel_size = 0.00024f;
    // The text starts 0.014 in and so ends at most 0.060 from the right edge. The track, 0.042
    // wide and centred 0.030 from that edge, begins at 0.051, leaving a gap of 0.009.
    b.max_width = size.x - 0.074f;
    b.label->set_horizontal_alignment(TextLabel::HAlign::Left);
    b.label->set_position(Vec3(-size.x * 0.5f + 0.014f, 0.0f, 0.0012f));
    const Vec3 track_at(size.x * 0.5f - 0.030f, 0.0f, 0.0006f);
    b.track = soft_plate(b.holder, Vec2(0.042f, 0.023f), 0.0115f, 0.0012f, Spatial::TRACK_PRIORITY, kTrackOff, true);
    b.track->set_position(track_at);
    b.track_material = shader_of(b.track);
    b.knob = soft_lens(b.holder, Vec2(0.0175f), 0.00875f, 0.0024f, 0.0012f, Spatial::KNOB_PRIORITY,
                       Color(0.92f, 0.94f, 0.98f, 0.95f));
    b.knob_material = shader_of(b.knob);
  } else if (plan.style == ButtonStyle::Segment) {
    b.pixel_size = 0.000222f;
  } else if (plan.style == ButtonStyle::Primitive) {
    b.pixel_size = 0.000208f;
  }
  // Close ignores plan.icon and skips the has_icon test. For other styles an empty or unknown name
  // leaves b.icon null, which later code checks for.
  const std::string icon = plan.style == ButtonStyle::Close ? "close" : plan.icon;
  if (!icon.empty() && (plan.style == ButtonStyle::Close || Spatial::has_icon(icon))) {
    const float width = plan.style == ButtonStyle::Close ? 0.0135f : 0.0175f;
    b.icon = Spatial::icon(b.holder, icon, width);
    if (rail) b.icon->set_position(Vec3(-size.x * 0.5f + 0.02f, 0.0f, 0.0014f));
    // Icon and label are stacked only when there is an icon; without one the label keeps its
    // centred position.
    if (plan.style == ButtonStyle::Primitive) {
      b.icon->set_position(Vec3(0.0f, 0.007f, 0.0014f));
      b.label->set_position(Vec3(0.0f, -0.013f, 0.0012f));
    }
    if (plan.style == ButtonStyle::Close) b.icon->set_position(Vec3(0.0f, 0.0f, 0.0014f));
  }
  return b;
}

// Hiding the holder and clearing the layer take effect now, while queue_free defers the deletion,
// so a discarded button neither shows nor takes hits meanwhile. The map entry is left for the
// caller to remove.
void HomeSheet::free_button(LiveButton& b) {
  b.holder->set_visible(false);
  b.area->set_collision_layer(0);
  b.holder->queue_free();
  b.area->queue_free();
}

// The lift follows the raw spring value, so any overshoot appears as movement, while the shader's
// hover is held to 0..1.
void HomeSheet::place_button(LiveButton& b) {
  const float lift = BUTTON_LIFT * b.spring.position;
  b.holder->set_position(b.rest + Vec3(0.0f, 0.0f, lift));
  b.area->set_position(b.rest);
  set(b.material, "hover", std::clamp(b.spring.position, 0.0f, 1.0f));
  if (b.knob) {
    // The knob travels 0.009 either side of the track's centre. On a button 0.16 wide the centre
    // is at 0.05, so the knob goes from 0.041 when off to 0.059 when on.
    const float x = b.plan.rect.size().x * 0.5f - 0.030f - 0.009f + 0.018f * b.switch_amount;
    b.knob->set_position(Vec3(x, 0.0f, 0.0018f));
    set(b.track_material, "base_color", kTrackOff.lerp(Spatial::ORVANE_COBALT, b.switch_amount));
  }
}

// The order is the priority: a blocked action is muted even if it is Danger, Amber or selected. An
// empty string from action_blocked means the action is allowed.
Color HomeSheet::ink_of(const ButtonPlan& plan) const {
  if (!action_blocked(plan.key).empty()) return kMuted;
  if (plan.style == ButtonStyle::Amber) return kAmber;
  if (plan.style == ButtonStyle::Danger) return kRed;
  if (plan.style == ButtonStyle::Rail && !plan.selected) return kRailInk;
  if (plan.style == ButtonStyle::Segment && !plan.selected) return kSegmentInk;
  return Spatial::INK;
}

// Expects a button already built for this plan's size and style, since it creates no nodes;
// sync_buttons makes sure of that.
void HomeSheet::update_button(LiveButton& b, const ButtonPlan& plan) {
  const Vec2 c = plan.rect.centre();
  const float depth = BUTTON_FACE + (plan.style == ButtonStyle::Rail ? RAIL_OFFSET : 0.0f);
  b.rest = canvas_point(c.x, c.y, depth);
  b.area->set_collision_layer(Pointer::SESSION_UI_LAYER);
  b.area->set_meta("thing_id", std::string(PRIVATE_PREFIX) + plan.key);
  // Text is refitted only when it differs from what was last fitted, so repeated syncs with the
  // same label skip that work.
  if (b.label && b.fitted != plan.label) {
    Spatial::fit_label(b.label, plan.label, b.pixel_size, b.max_width);
    b.fitted = plan.label;
  }
  b.ink = ink_of(plan);
  // The current alpha is kept so that a sync in the middle of a fade does not make the text jump
  // to full opacity.
  if (b.label) b.label->set_modulate(b.ink.with_alpha(b.label->modulate().a));
  if (b.icon && plan.style != ButtonStyle::Close) tint_icon(b.icon, b.ink, 1.0f);
  // A selected Switch is left out because its knob and track colour already show the state.
  // Primary ignores selection and holds a constant 0.46.
  const bool lit = plan.selected && (plan.style == ButtonStyle::Rail || plan.style == ButtonStyle::Segment ||
                                     plan.style == ButtonStyle::Danger);
  set(b.material, "active", plan.style == ButtonStyle::Primary ? 0.46f : (lit ? 1.0f : 0.0f));
  set(b.material, "danger", plan.style == ButtonStyle::Danger ? 1.0f : 0.0f);
  // Later frames read this copy: spring_buttons takes the knob's target from its selected flag,
  // and apply_fade looks at its style.
  b.plan = plan;
  place_button(b);
}

// Moves surviving buttons from buttons_ into next, so they keep their nodes, spring and knob
// position. A changed position is fine, but a new width, height or style forces a rebuild. Keys
// must be unique within page_.buttons, because emplace keeps the first entry for a key.
void HomeSheet::sync_buttons() {
  std::map<std::string, LiveButton, std::less<>> next;
  for (const ButtonPlan& plan : page_.buttons) {
    auto old = buttons_.find(plan.key);
    LiveButton b;
    if (old != buttons_.end() && old->second.plan.rect.w == plan.rect.w && old->second.plan.rect.h == plan.rect.h &&
        old->second.plan.style == plan.style) {
      b = std::move(old->second);
      buttons_.erase(old);
    } else {
      if (old != buttons_.end()) {
        free_button(old->second);
        buttons_.erase(old);
      }
      b = make_button(plan);
      // A newly built switch starts at its final state; a reused one keeps its old amount and
      // slides across in spring_buttons.
      b.switch_amount = plan.selected ? 1.0f : 0.0f;
    }
    update_button(b, plan);
    next.emplace(plan.key, std::move(b));
  }
  // Reused and rebuilt entries were erased in the loop, so what remains has no plan on the new
  // page.
  for (auto& [key, b] : buttons_) free_button(b);
  buttons_ = std::move(next);
}

// The pointer is good only until the next sync_buttons, which replaces the map.
const HomeSheet::LiveButton* HomeSheet::button(std::string_view key) const {
  auto it = buttons_.find(key);
  return it == buttons_.end() ? nullptr : &it->second;
}

// ---- Title and captions ----------------------------------------------------------------------------

void HomeSheet::sync_title_and_captions() {
  // A non-empty view_ takes the title over from the tab's name.
  const std::string title = view_.empty() ? std::string(tab_title(tab_)) : view_;
  if (title != title_) {
    Spatial::fit_label(title_label_, title, 0.0004f, 0.27f);
    title_ = title;
  }
  // Captions take labels from the pool by index, and the pool grows on demand. Going from five
  // captions to two rewrites labels 0 and 1 and hides 2 to 4 for later use.
  std::size_t i = 0;
  for (const CaptionPlan& c : page_.captions) {
    if (i == caption_pool_.size()) {
      TextLabel* label = Spatial::label(this, false);
      label->set_horizontal_alignment(TextLabel::HAlign::Left);
      caption_pool_.push_back(label);
    }
    TextLabel* label = caption_pool_[i++];
    if (label->text() != c.text) Spatial::fit_label(label, c.text, 0.000192f, 0.324f);
    label->set_position(canvas_point(X, c.y, CAPTION_FACE));
    label->set_modulate((c.status ? kLightCobalt : kMuted).with_alpha(label->modulate().a));
    label->set_visible(true);
  }
  for (; i < caption_pool_.size(); ++i) caption_pool_[i]->set_visible(false);
}

// ---- Fade and springs ------------------------------------------------------------------------------

void HomeSheet::apply_fade() {
  // Everything shares one eased value, so the sheet fades as a whole: an alpha_ of 0.25 shows as
  // about 0.156.
  const float shown = float(smoothstep(0.0, 1.0, double(alpha_)));
  auto fade = [shown](const MeshInstance* n) { set(shader_of(n), "fade", shown); };
  fade(plate_);
  fade(rail_);
  for (MeshInstance* h : halos_) fade(h);
  for (MeshInstance* w : wells_) fade(w);
  fade(rule_);
  fade(grab_body_);
  set_alpha(title_label_, shown);
  for (TextLabel* c : caption_pool_) set_alpha(c, shown);
  for (auto& [key, b] : buttons_) {
    fade(b.body);
    fade(b.track);
    fade(b.knob);
    set_alpha(b.label, shown);
    if (b.icon) {
      // update_button leaves the Close icon untinted, so its colour is set here, and it stays INK
      // whatever b.ink holds.
      const Color ink = b.plan.style == ButtonStyle::Close ? Spatial::INK : b.ink;
      tint_icon(b.icon, ink, shown);
    }
  }
}

void HomeSheet::spring_buttons(double delta) {
  // A press outranks hover: while one button is held, another under the pointer stays down.
  const std::string& shown = pressed_.empty() ? hover_ : pressed_;
  for (auto& [key, b] : buttons_) {
    b.spring = Spatial::spring(b.spring, key == shown ? 1.0f : 0.0f, float(delta));
    if (b.knob) {
      const float target = b.plan.selected ? 1.0f : 0.0f;
      // The knob moves linearly, taking 0.12 s for the full travel: a 0.03 s frame adds 0.25, so
      // four frames complete it. The min and max stop it exactly on the target.
      const float step = float(delta / 0.12);
      b.switch_amount = b.switch_amount < target ? std::min(target, b.switch_amount + step)
                                                 : std::max(target, b.switch_amount - step);
    }
    place_button(b);
  }
}

void HomeSheet::spring_grab_bar(double delta) {
  // A drag keeps the bar lit by itself, even when neither hover_ nor pressed_ names it.
  const bool lit = drag_.has_value() || hover_ == "move" || pressed_ == "move";
  grab_spring_ = Spatial::spring(grab_spring_, lit ? 1.0f : 0.0f, float(delta));
  const float g = std::clamp(grab_spring_.position, 0.0f, 1.0f);
  // Fully lit, the bar is 15% wider and 38% taller, and the next line brings it 0.008 forward.
  // Clamping g keeps spring overshoot out of the size, position and colour blend.
  grab_bar_->set_scale(Vec3(1.0f + 0.15f * g, 1.0f + 0.38f * g, 1.0f));
  grab_bar_->set_position(canvas_point(330.0f, 370.0f, CAPTION_FACE + 0.008f * g));
  auto m = shader_of(grab_body_);
  set(m, "hover", g);
  set(m, "base_color", drag_ ? Spatial::ORVANE_COBALT : kBarRest.lerp(kBarHover, g));
  set(m, "active", drag_ ? 1.0f : 0.0f);
}

}  // namespace orv::shell
