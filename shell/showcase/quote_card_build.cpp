// The quote card's elements and what they show: plates, labels, the
// thumbnail, the hit areas, the two views, the opacity and the update
// expansion.
#include <algorithm>
#include <cmath>

#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/math/color_codes.h"
#include "engine/math/scalar.h"
#include "engine/physics/collision_object.h"
#include "engine/physics/shape.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader_library.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/showcase/quote_card.h"
#include "shell/widgets/spatial.h"

namespace orv::shell {

namespace {

// Builds the card in two stages and then pushes its data into the nodes. build makes the groups,
// hit areas and player; populate adds plates, labels and icons once there is a tree. Labels are
// found by name and plates kept in one list, so text changes go through fit and fades through
// apply_opacity. refresh_concept fills the texts from an estimate and calls refresh_prices, which
// ends in show_view, where visibility and hit areas are settled. Opacity and expansion are stored
// in fields because the update note's alpha depends on both.
constexpr float kTop = QuoteCard::HEIGHT * 0.5f;
constexpr float kFace = 0.002f;  // plates stand this far in front of the card face
// Labels, thumbnail, bars and close icon share this depth, in front of the plates at kFace.
constexpr float kTextFace = 0.004f;
constexpr float kRule = 0.0012f;

// Character sizes, metres per font pixel.
constexpr float kSmall = 0.00036f;
constexpr float kBody = 0.00044f;
constexpr float kTitle = 0.00062f;
constexpr float kLarge = 0.00098f;
constexpr float kHuge = 0.00135f;

// The box centres of the controls, in the card's frame (the send and view
// toggle boxes are on the footer line).
constexpr Vec2 kClose(0.384f, 0.209f);
constexpr float kSendX = 0.258f;
constexpr float kToggleX = -0.025f;
// The hit box made in build and the plate made in populate both use this centre, as kClose, kSendX
// and kToggleX are shared too. Moving one without the other would leave a button that reacts
// beside its picture.
constexpr Vec2 kPrice(0.2455f, -0.12f);
constexpr Vec2 kPanel(0.2455f, -0.005f);

// Stands in for an amount when the concept is "before", which has nothing priced.
constexpr const char* kDash = "\u2014";

}  // namespace

const Color QuoteCard::INK = color_from_rgb24(0x162f2a);
const Color QuoteCard::SECONDARY = color_from_rgb24(0x405950);
const Color QuoteCard::ACCENT = color_from_rgb24(0x106349);
const Color QuoteCard::PALE = color_from_rgb24(0xd7e5db);
const Color QuoteCard::DIVIDER = color_from_rgb24(0xa5b7ac);
const Color QuoteCard::SEND = color_from_rgb24(0x14624e);
const Color QuoteCard::SENT = color_from_rgb24(0x0c7852);
const Color QuoteCard::PRICE_PANEL = color_from_rgb24(0xdce9de);
const Color QuoteCard::ALT_PLATE = color_from_rgb24(0xbfd7c8);
const Color QuoteCard::BAR_HOT = color_from_rgb24(0x519b80);

// ---- Building ---------------------------------------------------------------------------------

void QuoteCard::build() {
  // The card's fixed parts exist from construction; labels, icons and
  // pictures need the tree's fonts and caches, so they are made on entering
  // it (populate).
  auto area = [this](Hit hit, const char* target, Vec3 size, Node3D* parent, Vec3 at) {
    auto node = std::make_unique<Area>(std::string("Hit_") + target);
    // Layer 0 puts the area on no layer, so it starts out unpointable; set_hit_active later gives
    // it SESSION_UI_LAYER. The zero mask means the area looks for nothing itself.
    node->set_collision_layer(0);
    node->set_collision_mask(0);
    node->set_meta("thing_id", target);
    node->set_meta("local_keyboard", true);
    node->add_shape(Shape::box(size));
    // The position is in the parent's frame, so the send and toggle boxes travel with the footer
    // during the expansion and the price box stays with the details group.
    node->set_position(at);
    // The parent owns the node; hits_ keeps a plain pointer, indexed by the Hit value.
    hits_[std::size_t(hit)] = parent->add_child(std::move(node));
  };
  header_ = make_child<Node3D>("Header");
  details_ = make_child<Node3D>("Details");
  summary_ = make_child<Node3D>("Summary");
  note_ = make_child<Node3D>("UpdateNote");
  footer_ = make_child<Node3D>("Footer");
  // Footer children are placed around y = 0 of this node, so moving the one node in
  // apply_expansion moves the sender lines, both buttons and their hit boxes together.
  footer_->set_position(Vec3(0.0f, FOOTER_Y, 0.0f));

  // The hit box is 6 mm larger each way than the 0.288 by 0.072 send plate, so a near miss still
  // counts.
  const float send_w = 0.294f, send_h = 0.078f;
  // This box covers the whole card, so the controls must stand in front of it. Its front face is
  // at z = 0.001, while the close and price boxes reach 0.0105, the toggle 0.012 and the send
  // button 0.014; a ray from the front meets them first.
  area(Hit::Move, MOVE_TARGET, Vec3(WIDTH, HEIGHT, 0.002f), this, Vec3(0.0f));
  area(Hit::Close, CLOSE_TARGET, Vec3(0.061f, 0.061f, 0.009f), this, Vec3(kClose.x, kClose.y, 0.006f));
  area(Hit::Send, SEND_TARGET, Vec3(send_w, send_h, 0.012f), footer_, Vec3(kSendX, 0.0f, 0.008f));
  area(Hit::Details, DETAIL_TARGET, Vec3(0.216f, 0.078f, 0.01f), footer_, Vec3(kToggleX, 0.0f, 0.007f));
  area(Hit::Price, PRICE_TARGET, Vec3(0.292f, 0.053f, 0.009f), details_, Vec3(kPrice.x, kPrice.y, 0.006f));

  auto player = std::make_unique<SoundPlayer>("Voice");
  player->set_volume_db(VOICE_DB);
  voice_ = add_child(std::move(player));
}

// Every plate gets a material of its own, because colour, size and hover differ from plate to
// plate. The node belongs to the parent, and the returned Plate and the copy in plates_ share the
// same material.
QuoteCard::Plate QuoteCard::add_plate(Node3D* parent, const std::string& name, Vec2 size, float radius,
                                      const Color& color, int priority, Vec3 at, bool paper) {
  Plate p;
  p.material = std::make_shared<ShaderMaterial>();
  // The shader library hangs off the tree. Without a tree the material stays without a shader and
  // its parameters are skipped, which is why later code also checks shader() before setting any.
  if (tree()) p.material->set_shader(ShaderLibrary::of(*tree()).load(CARD_SHADER));
  p.material->set_render_priority(priority);
  if (p.material->shader()) {
    p.material->set_parameter("panel_size", size);
    p.material->set_parameter("radius", radius);
    p.material->set_parameter("paper", paper);
    p.material->set_parameter("base_color", color);
    p.material->set_parameter("edge_light", paper ? 1.0f : 0.0f);
    p.material->set_parameter("hover", 0.0f);
    // A new plate takes the card's present opacity, so it matches the others even if it is made
    // while the card is invisible.
    p.material->set_parameter("opacity", opacity_);
    p.material->set_parameter("sent_mix", 0.0f);
  }
  auto node = std::make_unique<MeshInstance>(primitives::quad({.size = size}), name);
  node->set_cast_shadow(ShadowCasting::Off);
  node->set_material_override(p.material);
  node->set_position(at);
  p.node = parent->add_child(std::move(node));
  // Only plates in this list are reached by apply_opacity; a plate left out would not fade with
  // the card.
  plates_.push_back(p);
  return p;
}

// The sign of align picks the side: below 0 left, above 0 right, 0 centred. The z of `at` is
// ignored, since all labels lie at kTextFace. A label that can't be made gives null and is not
// listed, so later lookups by its name find nothing.
TextLabel* QuoteCard::add_label(Node3D* parent, const std::string& name, bool bold, const Color& color, Vec3 at,
                                float pixel_size, float width, int align) {
  TextLabel* l = Spatial::label(parent, bold, color);
  if (!l) return nullptr;
  l->set_name(name);
  l->set_pixel_size(pixel_size);
  l->set_no_depth_test(true);
  l->set_horizontal_alignment(align < 0 ? TextLabel::HAlign::Left
                                        : (align > 0 ? TextLabel::HAlign::Right : TextLabel::HAlign::Center));
  l->set_position(Vec3(at.x, at.y, kTextFace));
  // The design size and width are stored on the label so that each fit starts from them and not
  // from the size an earlier, longer text was given.
  l->set_meta("fit_size", pixel_size);
  l->set_meta("fit_width", width);
  labels_.push_back(l);
  return l;
}

// Sets the text of the first label with this name, so names must be unique on the card. An unknown
// name is silently ignored, and before populate the list is empty, so a refresh made then leaves
// no text behind and has to be repeated afterwards.
void QuoteCard::fit(std::string_view name, const std::string& text) {
  for (TextLabel* l : labels_)
    if (l->name() == name) {
      const float size = float(l->get_meta("fit_size").get<double>());
      const float width = float(l->get_meta("fit_width").get<double>());
      Spatial::fit_label(l, text, size, width);
      return;
    }
}

const TextLabel* QuoteCard::label(std::string_view name) const {
  for (const TextLabel* l : labels_)
    if (l->name() == name) return l;
  return nullptr;
}

// Null for Move, which has no plate, and for every control until populate has run.
const ShaderMaterial* QuoteCard::control_material(Hit hit) const { return controls_[std::size_t(hit)].material.get(); }

void QuoteCard::populate() {
  // The body doubles as the "already built" mark, so entering the tree a second time adds nothing
  // twice.
  if (body_) return;
  const Plate body = add_plate(this, "Body", Vec2(WIDTH, HEIGHT), RADIUS, color_from_rgb24(0xf7f4ec),
                               Spatial::BACKPLATE_PRIORITY, Vec3(0.0f), true);
  body_ = body.node;
  body_material_ = body.material;

  build_header();
  // The rule is 0.80 wide and runs from -0.4 to 0.4, the same margins at which the outermost texts
  // of the table and the note begin and end.
  add_plate(this, "RuleTop", Vec2(WIDTH - 0.08f, kRule), 0.0f, DIVIDER, Spatial::TRACK_PRIORITY,
            Vec3(0.0f, 0.158f, kFace));
  build_materials();
  build_price_panel();
  build_summary();
  add_plate(this, "RuleBottom", Vec2(WIDTH - 0.08f, kRule), 0.0f, DIVIDER, Spatial::TRACK_PRIORITY,
            Vec3(0.0f, -0.168f, kFace));
  build_note();
  build_footer();
}

// The thumbnail, title, speaking bars, badge and close button.
void QuoteCard::build_header() {
  // Dereferenced without a check: populate must only run while the card is in a tree.
  SceneTree& t = *tree();
  auto thumb_material = std::make_shared<StandardMaterial>();
  thumb_material->shading = ShadingMode::Unshaded;
  thumb_material->transparency = Transparency::Alpha;
  // The layers lie only millimetres apart, so drawing order is left to the render priority instead
  // of the depth buffer.
  thumb_material->no_depth_test = true;
  thumb_material->disable_fog = true;
  thumb_material->texture_filter = TextureFilter::LinearMipmapAnisotropic;
  thumb_material->texture_repeat = false;
  thumb_material->set_render_priority(Spatial::FOREGROUND_PRIORITY);
  auto thumb = std::make_unique<MeshInstance>(primitives::quad({.size = Vec2(SNAPSHOT_WIDTH, SNAPSHOT_HEIGHT)}),
                                              "Thumbnail");
  thumb->set_cast_shadow(ShadowCasting::Off);
  thumb->set_material_override(thumb_material);
  // Left edge of the card, 3 cm of margin, then half the picture: the centre is at -0.348 and the
  // right edge at -0.286, which leaves 2.4 cm before the title at -0.262.
  thumb->set_position(Vec3(-0.44f + 0.03f + SNAPSHOT_WIDTH * 0.5f, 0.209f, kTextFace));
  // Stays hidden until load_snapshot has a texture for it.
  thumb->hide();
  thumbnail_ = header_->add_child(std::move(thumb));
  thumbnail_material_ = thumb_material;

  // The title may run from -0.262 to 0.112, which keeps it short of the speaking bars starting
  // near 0.15.
  add_label(header_, "Title", true, INK, Vec3(-0.262f, 0.226f, 0.0f), kTitle, 0.374f, -1);
  add_label(header_, "Subtitle", false, SECONDARY, Vec3(-0.262f, 0.19f, 0.0f), kSmall, 0.374f, -1);
  fit("Subtitle", "the sample front bed  \u00b7  Sample quote");
  for (std::size_t i = 0; i < bars_.size(); ++i) {
    auto material = std::make_shared<StandardMaterial>();
    material->shading = ShadingMode::Unshaded;
    material->transparency = Transparency::Alpha;
    material->no_depth_test = true;
    material->disable_fog = true;
    material->albedo_color = ACCENT;
    material->set_render_priority(Spatial::FOREGROUND_PRIORITY);
    auto bar = std::make_unique<MeshInstance>(Spatial::beveled_rect(t, 0.0052f, 0.026f, 0.0026f, 0.0014f, 0.0004f, 6),
                                              "VoiceBar" + std::to_string(i));
    bar->set_cast_shadow(ShadowCasting::Off);
    bar->set_material_override(material);
    bar->set_position(Vec3(0.15f + 0.0112f * float(i), 0.212f, kTextFace));
    // The bar's height is driven by the y scale of a fixed mesh; at rest the 26 mm bar is 0.24 of
    // that, about 6 mm.
    bar->set_scale(Vec3(1.0f, BAR_REST, 1.0f));
    bar->hide();
    bars_[i] = Bar{header_->add_child(std::move(bar)), material, BAR_REST};
  }
  add_label(header_, "Badge", true, SECONDARY, Vec3(0.3f, 0.209f, 0.0f), kBody, 0.12f, 0);
  // A radius of half the side turns the square plate into a circle.
  controls_[std::size_t(Hit::Close)] = add_plate(header_, "ClosePlate", Vec2(0.05f, 0.05f), 0.025f, PALE,
                                                 Spatial::CONTROL_PRIORITY, Vec3(kClose.x, kClose.y, kFace));
  close_icon_ = Spatial::icon(header_, "close", 0.022f, INK);
  if (close_icon_) {
    close_icon_->set_position(Vec3(kClose.x, kClose.y, kTextFace));
    if (auto m = Spatial::icon_material(close_icon_)) m->no_depth_test = true;
  }

}

// The details view's materials table, on the left.
void QuoteCard::build_materials() {
  add_label(details_, "MaterialsHeading", true, ACCENT, Vec3(-0.4f, 0.128f, 0.0f), kBody, 0.2f, -1);
  fit("MaterialsHeading", "Materials");
  // The number columns are right-aligned, so amounts of different length line up on their last
  // digit.
  add_label(details_, "EachHeading", false, SECONDARY, Vec3(-0.07f, 0.128f, 0.0f), kSmall, 0.08f, 1);
  fit("EachHeading", "Each");
  add_label(details_, "SubtotalHeading", false, SECONDARY, Vec3(0.05f, 0.128f, 0.0f), kSmall, 0.1f, 1);
  fit("SubtotalHeading", "Subtotal");
  // The rows are made at y = 0 and get their height in refresh_concept, which spaces them by row
  // count. The names built here are put together again there and must stay the same.
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    row_items_[std::size_t(i)] = add_label(details_, "Row" + n + "Item", false, INK, Vec3(-0.4f, 0.0f, 0.0f), kBody,
                                           0.26f, -1);
    row_each_[std::size_t(i)] = add_label(details_, "Row" + n + "Each", false, INK, Vec3(-0.07f, 0.0f, 0.0f), kBody,
                                          0.08f, 1);
    row_subtotals_[std::size_t(i)] = add_label(details_, "Row" + n + "Subtotal", false, INK,
                                               Vec3(0.05f, 0.0f, 0.0f), kBody, 0.1f, 1);
  }
  // Spans -0.4 to 0.05, from the left edge of the items to the right edge of the subtotals.
  add_plate(details_, "RuleTable", Vec2(0.45f, kRule), 0.0f, DIVIDER, Spatial::TRACK_PRIORITY,
            Vec3(-0.175f, -0.052f, kFace));
  add_label(details_, "MaterialsTotalCaption", false, SECONDARY, Vec3(-0.4f, -0.075f, 0.0f), kBody, 0.2f, -1);
  fit("MaterialsTotalCaption", "Materials total");
  add_label(details_, "MaterialsTotal", false, INK, Vec3(0.05f, -0.075f, 0.0f), kBody, 0.12f, 1);
  add_label(details_, "LaborCaption", false, SECONDARY, Vec3(-0.4f, -0.107f, 0.0f), kBody, 0.2f, -1);
  add_label(details_, "LaborHours", false, SECONDARY, Vec3(-0.07f, -0.107f, 0.0f), kSmall, 0.11f, 1);
  add_label(details_, "LaborPrice", false, INK, Vec3(0.05f, -0.107f, 0.0f), kBody, 0.1f, 1);
  add_label(details_, "DirectCostCaption", true, INK, Vec3(-0.4f, -0.142f, 0.0f), kBody, 0.2f, -1);
  fit("DirectCostCaption", "Direct cost");
  add_label(details_, "DirectCost", true, INK, Vec3(0.05f, -0.142f, 0.0f), kBody, 0.12f, 1);

}

// The details view's price panel, on the right.
void QuoteCard::build_price_panel() {
  add_plate(details_, "PricePanel", Vec2(0.315f, 0.3f), 0.018f, PRICE_PANEL, Spatial::CONTROL_PRIORITY,
            Vec3(kPanel.x, kPanel.y, kFace));
  // Text edges at 0.1105 and 0.3805, each 2.25 cm inside the panel's sides.
  const float px = kPanel.x - 0.135f, pr = kPanel.x + 0.135f;
  add_label(details_, "QuotePriceCaption", true, ACCENT, Vec3(px, 0.118f, 0.0f), kBody, 0.2f, -1);
  fit("QuotePriceCaption", "Quote price");
  add_label(details_, "QuotePrice", true, INK, Vec3(px, 0.072f, 0.0f), kLarge, 0.27f, -1);
  add_label(details_, "GrossProfitCaption", false, SECONDARY, Vec3(px, 0.024f, 0.0f), kBody, 0.14f, -1);
  fit("GrossProfitCaption", "Gross profit");
  add_label(details_, "GrossProfit", true, ACCENT, Vec3(pr, 0.024f, 0.0f), kBody, 0.12f, 1);
  add_label(details_, "MarkupCaption", false, SECONDARY, Vec3(px, -0.012f, 0.0f), kBody, 0.14f, -1);
  fit("MarkupCaption", "Markup");
  add_label(details_, "Markup", false, INK, Vec3(pr, -0.012f, 0.0f), kBody, 0.12f, 1);
  add_label(details_, "GrossMarginCaption", false, SECONDARY, Vec3(px, -0.048f, 0.0f), kBody, 0.14f, -1);
  fit("GrossMarginCaption", "Gross margin");
  add_label(details_, "GrossMargin", false, INK, Vec3(pr, -0.048f, 0.0f), kBody, 0.12f, 1);
  // This button lies on top of the price panel, so it stands twice as far out: 4 mm against the
  // panel's 2 mm.
  controls_[std::size_t(Hit::Price)] = add_plate(details_, "PricePlate", Vec2(0.288f, 0.05f), 0.012f, ALT_PLATE,
                                                 Spatial::TRACK_PRIORITY, Vec3(kPrice.x, kPrice.y, kFace * 2.0f));
  // The caption may reach 0.2655 and the right-aligned price starts no further left than 0.2755,
  // so 1 cm stays free between them.
  add_label(details_, "AltCaption", false, INK, Vec3(kPrice.x - 0.13f, kPrice.y, 0.0f), kSmall, 0.15f, -1);
  add_label(details_, "AltPrice", true, INK, Vec3(kPrice.x + 0.13f, kPrice.y, 0.0f), kBody, 0.1f, 1);

}

// The summary view: the price and plants beside the crew and profit.
void QuoteCard::build_summary() {
  // The divider at x = 0.02 separates a left column that ends at -0.01 from a right one that
  // starts at 0.07.
  add_plate(summary_, "RuleColumns", Vec2(kRule, 0.25f), 0.0f, DIVIDER, Spatial::TRACK_PRIORITY,
            Vec3(0.02f, -0.005f, kFace));
  add_label(summary_, "FrontPlantingCaption", false, SECONDARY, Vec3(-0.38f, 0.11f, 0.0f), kBody, 0.3f, -1);
  fit("FrontPlantingCaption", "Front planting");
  add_label(summary_, "SummaryPrice", true, INK, Vec3(-0.38f, 0.035f, 0.0f), kHuge, 0.37f, -1);
  add_label(summary_, "SummaryPlants", false, INK, Vec3(-0.38f, -0.06f, 0.0f), kBody, 0.37f, -1);
  add_label(summary_, "CrewCaption", false, SECONDARY, Vec3(0.07f, 0.11f, 0.0f), kBody, 0.3f, -1);
  fit("CrewCaption", "Crew");
  add_label(summary_, "SummaryCrew", true, INK, Vec3(0.07f, 0.05f, 0.0f), kTitle, 0.33f, -1);
  add_label(summary_, "SummaryProfit", true, ACCENT, Vec3(0.07f, -0.02f, 0.0f), kBody, 0.33f, -1);

}

// The update note, revealed by the update expansion.
void QuoteCard::build_note() {
  // At rest this line is within the height of the footer buttons, whose top is at -0.186. Full
  // expansion lowers the footer by 0.047 and that top to -0.233, which opens the gap below the
  // rule for the note. That is why the note only becomes visible late in the expansion.
  add_label(note_, "NoteLeft", false, ACCENT, Vec3(-0.4f, -0.195f, 0.0f), kBody, 0.5f, -1);
  fit("NoteLeft", "Back conifers \u00b7 Site visit needed");
  add_label(note_, "NoteRight", true, ACCENT, Vec3(0.4f, -0.195f, 0.0f), kBody, 0.15f, 1);
  fit("NoteRight", "Unpriced");

}

// The sender lines, the view toggle and the send button.
void QuoteCard::build_footer() {
  add_label(footer_, "SenderName", true, INK, Vec3(-0.4f, 0.012f, 0.0f), kBody, 0.2f, -1);
  fit("SenderName", "Orvane Mail");
  add_label(footer_, "SenderNote", false, SECONDARY, Vec3(-0.4f, -0.014f, 0.0f), kSmall, 0.2f, -1);
  fit("SenderNote", "Simulated send");
  // The radius is half the height, which gives the plate fully round ends.
  controls_[std::size_t(Hit::Details)] = add_plate(footer_, "TogglePlate", Vec2(0.209f, 0.072f), 0.036f, PALE,
                                                   Spatial::CONTROL_PRIORITY, Vec3(kToggleX, 0.0f, kFace));
  add_label(footer_, "ToggleCaption", true, INK, Vec3(kToggleX, 0.0f, 0.0f), kBody, 0.18f, 0);
  controls_[std::size_t(Hit::Send)] = add_plate(footer_, "SendPlate", Vec2(0.288f, 0.072f), 0.036f, SEND,
                                                Spatial::CONTROL_PRIORITY, Vec3(kSendX, 0.0f, kFace));
  // Spatial::INK is a different constant from the card's own INK; refresh_state_texts chooses
  // between the two according to the plate's colour.
  add_label(footer_, "SendCaption", true, Spatial::INK, Vec3(kSendX, 0.0f, 0.0f), kBody, 0.26f, 0);
  // A card that opens on the summary gets a larger send box with an unchanged plate. Its left edge
  // is at 0.089, still 6 mm clear of the toggle box, which ends at 0.083. The flag is read at this
  // moment, so it has to be set before populate for this to apply.
  if (summary_first_) hits_[std::size_t(Hit::Send)]->shape_node(0)->set_shape(Shape::box(Vec3(0.338f, 0.11f, 0.012f)));
}

// ---- What the card shows ------------------------------------------------------------------------

void QuoteCard::refresh_concept() {
  const Estimate e = estimate(variant_, extra_);
  const bool before = variant_ == BEFORE;
  fit("Title", extra_ > 0 ? e.short_title + "  +" + std::to_string(extra_) : e.short_title);
  std::vector<Row> rows = e.rows;
  // Without planting the table shows two hints in place of rows, with empty price columns.
  if (before) rows = {Row{"No new planting", "", ""}, Row{"Say \u201cquote hydrangeas\u201d", "", ""}};
  // Three rows are spread out and end at y = 0.006; four are set closer and end at -0.009, above
  // the table's rule at -0.052.
  const float spacing = rows.size() == 3 ? 0.042f : 0.033f;
  for (std::size_t i = 0; i < 4; ++i) {
    // Rows past the end are written as empty, or the texts of a longer concept shown earlier would
    // remain.
    const Row r = i < rows.size() ? rows[i] : Row{};
    const float y = 0.09f - spacing * float(i);
    // Only the height changes; each label keeps its column and depth.
    for (TextLabel* l : {row_items_[i], row_each_[i], row_subtotals_[i]})
      if (l) l->set_position(Vec3(l->position().x, y, l->position().z));
    fit("Row" + std::to_string(i) + "Item", r.item);
    fit("Row" + std::to_string(i) + "Each", r.each);
    fit("Row" + std::to_string(i) + "Subtotal", r.subtotal);
  }
  fit("MaterialsTotal", before ? kDash : e.plants_price);
  fit("LaborCaption", before ? "Labour" : "Labour \u00b7 " + e.crew);
  fit("LaborHours", before ? "" : e.labor_short);
  fit("LaborPrice", before ? kDash : e.labor_price);
  fit("DirectCost", before ? kDash : e.cost);
  fit("SummaryPlants", e.plants_short);
  fit("SummaryCrew", e.crew_summary);
  load_snapshot(before ? std::string() : e.snapshot);
  refresh_prices();
}

void QuoteCard::refresh_prices() {
  // Worked out again here so that the method can be called alone when just the price basis
  // changes.
  const Estimate e = estimate(variant_, extra_);
  const bool before = variant_ == BEFORE;
  const bool margin = margin_basis_;
  // Both bases start from the same cost. For a cost of $1,000, a 40% markup gives $1,400 with $400
  // profit, a margin of about 28.6%; a 40% margin gives about $1,667 with $667 profit, a markup of
  // about 66.7%.
  const std::string price = before ? kDash : (margin ? e.target_total : e.total);
  // margin_price is a profit in dollars, not a selling price: it fills the gross profit line on
  // the markup basis.
  const std::string profit = before ? kDash : (margin ? e.target_profit : e.margin_price);
  fit("QuotePrice", price);
  fit("GrossProfit", profit);
  fit("Markup", before ? kDash : (margin ? e.target_markup : "40%"));
  fit("GrossMargin", before ? kDash : (margin ? "40%" : e.gross_margin));
  // The button names the basis not in use, and the line below gives the price that basis would
  // lead to.
  fit("AltCaption", before ? "" : (margin ? "Use 40% markup" : "Use 40% margin"));
  fit("AltPrice", before ? "" : (margin ? e.total : e.target_total));
  fit("SummaryPrice", price);
  fit("SummaryProfit", profit + " gross profit");
  // Keeps the current view but settles the toggle and the hit areas again from what editable()
  // answers now.
  show_view(summary_shown_);
}

void QuoteCard::refresh_state_texts() {
  const bool sent = state_ == State::Sent;
  const bool before = variant_ == BEFORE;
  // Every state other than Sent and Updated reads "Draft", Closed included.
  fit("Badge", sent ? "Sent \u2713" : (state_ == State::Updated ? "Updated" : "Draft"));
  // "before" wins over the state: with no estimate the button says so and turns pale, whatever the
  // state.
  fit("SendCaption", before ? "No estimate" : (sent ? "Sent \u2713" : "Send to the client"));
  const float a = opacity_;
  if (TextLabel* badge = const_cast<TextLabel*>(label("Badge"))) {
    Color c = sent ? ACCENT : SECONDARY;
    // set_modulate replaces the whole colour, so the current opacity is carried over; otherwise
    // the label would jump to full strength in the middle of a fade.
    c.a = a;
    badge->set_modulate(c);
  }
  if (TextLabel* caption = const_cast<TextLabel*>(label("SendCaption"))) {
    Color c = before ? INK : Spatial::INK;
    c.a = a;
    caption->set_modulate(c);
  }
  if (auto& m = controls_[std::size_t(Hit::Send)].material; m && m->shader())
    m->set_parameter("base_color", before ? PALE : (sent ? SENT : SEND));
  // Set at once to 1 or 0, overwriting any value in between.
  sent_mix_ = sent ? 1.0f : 0.0f;
  if (body_material_ && body_material_->shader()) body_material_->set_parameter("sent_mix", sent_mix_);
}

void QuoteCard::show_view(bool summary) {
  summary_shown_ = summary;
  summary_->set_visible(summary);
  details_->set_visible(!summary);
  // The toggle exists only for cards that open on the summary, and only while they are editable.
  const bool toggle = summary_first_ && editable();
  if (controls_[std::size_t(Hit::Details)].node) controls_[std::size_t(Hit::Details)].node->set_visible(toggle);
  if (TextLabel* caption = const_cast<TextLabel*>(label("ToggleCaption"))) {
    caption->set_visible(toggle);
    // The caption names the view that a tap leads to, not the one on show.
    fit("ToggleCaption", summary ? "See costs" : "Summary");
  }
  // Hiding a plate or a group is not relied on to stop hits; each area's layer is switched along
  // with what is seen. Move and Close are not touched here.
  set_hit_active(Hit::Details, toggle);
  set_hit_active(Hit::Price, editable() && !summary);
  set_hit_active(Hit::Send, editable());
}

void QuoteCard::set_hit_active(Hit hit, bool active) {
  if (Area* a = hits_[std::size_t(hit)]) a->set_collision_layer(active ? SESSION_UI_LAYER : 0u);
}

// Applies one opacity to everything drawn. It must run again after new labels or plates appear,
// since each holds its own alpha.
void QuoteCard::apply_opacity(float a) {
  opacity_ = a;
  for (const Plate& p : plates_)
    if (p.material && p.material->shader()) p.material->set_parameter("opacity", a);
  // The note also depends on the expansion: nothing up to 0.66, half strength at 0.83 and full at
  // 1, each multiplied by the card's opacity.
  const float note = a * float(smoothstep(NOTE_REVEAL, 1.0, expansion_));
  for (TextLabel* l : labels_) {
    Color c = l->modulate();
    c.a = l->parent() == note_ ? note : a;
    l->set_modulate(c);
  }
  if (auto m = Spatial::icon_material(close_icon_)) m->albedo_color.a = a;
  if (thumbnail_material_) thumbnail_material_->albedo_color.a = a;
  for (Bar& b : bars_)
    if (b.material) b.material->albedo_color.a = 0.65f * a;
}

void QuoteCard::apply_expansion(float u) {
  // Must be stored before card_height() is called, which reads it.
  expansion_ = u;
  const float h = card_height();
  // At u = 1 the card is 0.595 high and its centre 0.0235 lower, so the top is at -0.0235 + 0.2975
  // = 0.274, as at rest.
  const float drop = -0.5f * EXPAND_GROWTH * u;  // the top edge stays where it is
  if (body_) {
    body_->set_position(Vec3(0.0f, drop, 0.0f));
    // The quad is stretched instead of rebuilt, and the shader is told the true size separately
    // through panel_size.
    body_->set_scale(Vec3(1.0f, h / HEIGHT, 1.0f));
  }
  if (body_material_ && body_material_->shader()) body_material_->set_parameter("panel_size", Vec2(WIDTH, h));
  if (Area* move = hits_[std::size_t(Hit::Move)]) {
    move->set_position(Vec3(0.0f, drop, 0.0f));
    // The drag box follows the body, so the strip added at the bottom can be grabbed too.
    move->shape_node(0)->set_shape(Shape::box(Vec3(WIDTH, h, 0.002f)));
  }
  // The footer moves by the full growth, twice the shift of the centre, so it stays 0.052 above
  // the bottom edge at any expansion.
  footer_->set_position(Vec3(0.0f, FOOTER_Y - EXPAND_GROWTH * u, 0.0f));
  // The same product as in apply_opacity, repeated because either factor can change while the
  // other rests.
  const float note = opacity_ * float(smoothstep(NOTE_REVEAL, 1.0, u));
  for (TextLabel* l : labels_)
    if (l->parent() == note_) {
      Color c = l->modulate();
      c.a = note;
      l->set_modulate(c);
    }
}

void QuoteCard::load_snapshot(const std::string& path) {
  // The old picture is dropped and hidden first, so each early return below leaves no thumbnail
  // instead of the previous concept's.
  thumbnail_texture_.reset();
  if (thumbnail_) thumbnail_->hide();
  if (path.empty() || !tree()) return;
  Image image;
  const std::string packaged = tree()->paths().package(path);
  // The packaged path is tried first, then the path as given; if both fail the card simply goes
  // without a picture.
  if (Image::load(packaged, image) != Error::Ok && Image::load(path, image) != Error::Ok) return;
  // The largest centred 16:9 region.
  const int w = image.width(), h = image.height();
  // For 1920 by 1200 the width stays 1920 and the height becomes 1080, cut 60 pixels from the top.
  // The tiny addition keeps a product that lands just under a whole number from losing a pixel.
  const int cw = std::min(w, int(std::floor(16.0 / 9.0 * h + 1e-9)));
  const int ch = std::min(h, int(std::floor(9.0 / 16.0 * w + 1e-9)));
  Image region = image.get_region((w - cw) / 2, (h - ch) / 2, cw, ch);
  // An empty image, or one too small for a single column, gives no thumbnail.
  if (region.width() < 1) return;
  (void)region.generate_mipmaps();
  thumbnail_texture_ = Texture2D::from_image(std::move(region));
  // The texture is in place before the mesh is shown, so it never appears with a former picture.
  if (thumbnail_material_) thumbnail_material_->albedo_texture = thumbnail_texture_;
  if (thumbnail_) thumbnail_->show();
}

}  // namespace orv::shell
