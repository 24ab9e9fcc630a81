// The workbench fitted to the wearer's real table: the body scaled and
// shifted, the props laid out along the new front edge and top, the flames
// following them, and the contact prints repainted when what they show
// changed.
#include <algorithm>
#include <cmath>

#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/modules/conservatory_instrument.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"
#include "shell/showcase/study_lab/study_room_link.h"

namespace orv::shell {

namespace {

using Table = ConservatoryTableV4;

// The floor picture as the room painted it, before any table's feet.
struct FloorBase : Object {
  // Each repaint copies this picture and stamps the copy, so the feet of an earlier fit never stay
  // on the floor.
  Image image;
};

// The prints are flat maps seen from above: z becomes their second axis and the height is dropped.
Vec2 xz(const Vec3& p) { return Vec2(p.x, p.z); }

// The shift is counted along the bench's own turned axes, since it goes through the turn before
// the offset is added. The pose carries no scale.
Transform3D body_pose(const Vec3& shift) {
  const Basis turn = Basis::from_axis_angle(Vec3(0.0f, 1.0f, 0.0f), Table::BODY_YAW);
  return Transform3D(turn, Table::BODY_OFFSET + turn * shift);
}

// A measure the request gives, or the bench's own when it is absent, not a
// number, infinite or not positive; held within the match range.
float measure(const std::optional<float>& given, float own) {
  // NaN has to be caught before the clamp, which would let it through. An infinite width falls
  // back to the bench's own rather than to MATCH_MAX, and the fallback itself is not clamped.
  if (!given || !std::isfinite(*given) || *given <= 0.0f) return own;
  return std::clamp(*given, Table::MATCH_MIN, Table::MATCH_MAX);
}

Record transform_record(const Transform3D& t) {
  Record r = Record::array();
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) r.push_back(t.basis[c][k]);
  for (int k = 0; k < 3; ++k) r.push_back(t.origin[k]);
  return r;
}

// A missing or malformed record counts as a different pose, which makes the first call paint. The
// basis is compared with its scale in it, so a new width at an unchanged place is noticed too.
bool same_pose(const Record& r, const Transform3D& t) {
  if (!r.is_array() || r.size() != 12) return false;
  const Record now = transform_record(t);
  for (std::size_t i = 0; i < 12; ++i) {
    if (!r[i].is_number() || std::abs(r[i].get<double>() - now[i].get<double>()) > 1e-5) return false;
  }
  return true;
}

// Looks at direct children only. The pointers are borrowed from the mesh instances and hold only
// while those keep their materials.
std::vector<ShaderMaterial*> wood_materials(Node3D& table) {
  std::vector<ShaderMaterial*> out;
  for (Node* child : table.children()) {
    auto* piece = dynamic_cast<MeshInstance*>(child);
    if (auto* m = piece ? dynamic_cast<ShaderMaterial*>(piece->material_override().get()) : nullptr) out.push_back(m);
  }
  return out;
}

// Searches depth first and does not test the root itself. A child that has the name but is no mesh
// is still searched below.
MeshInstance* first_mesh_named(Node& root, std::string_view name) {
  for (Node* child : root.children()) {
    if (child->name() == name) {
      if (auto* m = dynamic_cast<MeshInstance*>(child)) return m;
    }
    if (MeshInstance* deeper = first_mesh_named(*child, name)) return deeper;
  }
  return nullptr;
}

// Reads the places the props have now, so _place_props must run first. A prop that is not found
// leaves no mark, while the candles, ink, lens, cloche, books and jars are stamped from constants,
// whatever the fit.
void stamp_props(Image& print, Node3D& props) {
  auto* scope = dynamic_cast<Node3D*>(props.find_child("Microscope"));
  if (scope != nullptr) {
    const Transform3D pose = scope->transform();
    const float turn = scope->rotation().y;
    for (const float s : {-1.0f, 1.0f}) {
      Table::_stamp(print, xz(pose * Vec3(0.122f * s, 0.0f, 0.025f)), Vec2(0.027f, 0.126f), turn, true);
      Table::_stamp(print, xz(pose * Vec3(0.079f * s, 0.0f, -0.16f)), Vec2(0.032f, 0.088f), turn + 0.66f * s);
    }
    Table::_stamp(print, xz(pose * Vec3(0.0f, 0.0f, -0.071f)), Vec2(0.042f, 0.157f), turn, true);
  }
  if (auto* lamp = dynamic_cast<Node3D*>(props.find_child("PorcelainLamp")))
    Table::_stamp(print, xz(lamp->position()), Vec2(0.105f * Table::OIL_SCALE), 0.0f);
  if (auto* folio = dynamic_cast<Node3D*>(props.find_child("OpenFolio")))
    Table::_stamp(print, xz(folio->position()), Vec2(0.22f, 0.153f) * Table::FOLIO_SCALE, Table::FOLIO_YAW, true,
                  Table::PRINT_MIN, Table::PRINT_SIZE, 0.58f);
  if (auto* slides = dynamic_cast<Node3D*>(props.find_child("SlideCase")))
    Table::_stamp(print, xz(slides->position()), Table::CASE_SIZE / 2.0f, Table::CASE_YAW, true);
  Table::_stamp(print, Table::CANDLES, Vec2(0.062f, 0.06f), 0.0f);
  Table::_stamp(print, Table::INK, Vec2(0.0315f, 0.029f), -0.55f, true);
  Table::_stamp(print, Table::LENS, Vec2(0.077f, 0.112f), -0.18f, true);
  Table::_stamp(print, Table::CLOCHE, Vec2(0.137f, 0.137f), 0.0f);
  Table::_stamp(print, Table::BOOKS, Vec2(0.113f, 0.069f), 0.08f, true);
  for (int i = 0; i < 3; ++i) Table::_stamp(print, Table::JARS[i], Table::JAR_SOLES[i], Table::JAR_YAW[i]);
}

}  // namespace

Table::TableMeasure ConservatoryTableV4::table_measure(const Record& request) {
  TableMeasure out;
  // A missing key and a value that is no number both read as empty; the range is left to
  // measure().
  auto read = [&request](const char* key) -> std::optional<float> {
    if (!request.is_object() || !request.contains(key) || !request[key].is_number()) return std::nullopt;
    return request[key].get<float>();
  };
  out.width = read("width");
  out.depth = read("depth");
  out.height = read("height");
  return out;
}

// Works in the props pivot's coordinates, where z grows toward the front edge. A depth of 0.9 puts
// the front at 0.45 and the back at -0.45; the microscope, lamp, folio and slide case keep a fixed
// inset from their edge.
void ConservatoryTableV4::_place_props(ConservatoryHost& room, Node3D& props, float height, float depth) {
  const float front = depth / 2.0f;
  if (auto* kit = dynamic_cast<Node3D*>(props.find_child("FieldKit"))) kit->set_position(Vec3(0.0f, height, 0.0f));
  if (auto* scope = room.get_meta_node_as<Node3D>("microscope_node")) {
    // The turn must be set before the basis is read. Stepping back by EYE.z along the turned z
    // axis puts the eye point, not the foot, at the inset from the front edge.
    scope->set_rotation(Vec3(0.0f, SCOPE_YAW, 0.0f));
    const Vec3 toward = scope->basis()[2];
    scope->set_position(Vec3(SCOPE_X, height, front - EYE_FRONT_INSET) - toward * ConservatoryInstrument::EYE.z);
  }
  if (auto* lamp = dynamic_cast<Node3D*>(props.find_child("PorcelainLamp")))
    lamp->set_position(Vec3(OIL_X, height, -front + OIL_BACK_INSET));
  if (auto* folio = dynamic_cast<Node3D*>(props.find_child("OpenFolio")))
    folio->set_position(Vec3(FOLIO_X, height, front - FOLIO_FRONT_INSET));
  if (auto* slides = dynamic_cast<Node3D*>(props.find_child("SlideCase")))
    slides->set_position(Vec3(CASE_X, height, front - CASE_FRONT_INSET));
}

// The flame and its light are looked up apart from the lamp and carried to its wick here, so this
// must run after _place_props has moved the lamp.
void ConservatoryTableV4::_sync_oil(ConservatoryHost& room, Node3D& props) {
  auto* lamp = dynamic_cast<Node3D*>(props.find_child("PorcelainLamp"));
  auto* tip = dynamic_cast<Node3D*>(props.find_child("OilFlame"));
  auto* light = dynamic_cast<Light*>(props.find_child("OilWickLight"));
  if (lamp == nullptr || tip == nullptr || light == nullptr) return;
  tip->set_global_position(lamp->to_global(OIL_WICK));
  light->set_global_position(lamp->to_global(OIL_FLAME_CENTER));
  // Writes a flame's new place, in room coordinates, into the slot that _wick noted on it as
  // practical_index. A flame without a whole number there is passed over, and the size check keeps
  // the write inside the list.
  auto put = [&room](Node3D& flame) {
    const Record index = flame.get_meta("practical_index");
    if (!index.is_number_integer()) return;
    const auto i = index.get<std::size_t>();
    if (i < room._practical_positions.size()) room._practical_positions[i] = room.to_local(flame.global_position());
  };
  auto* kit = props.find_child("FieldKit");
  if (kit != nullptr) {
    for (Node* child : kit->children()) {
      if (child->name().rfind("TaperFlame", 0) == 0)
        if (auto* flame = dynamic_cast<Node3D*>(child)) put(*flame);
    }
  }
  put(*tip);
  room.set_meta("oil_emitter", ConservatoryHost::point_record(light->global_position()));

  MeshInstance* pane = first_mesh_named(room, "ConservatoryGlass");
  auto* lantern = dynamic_cast<Node3D*>(room.find_child("HoodedLanternLight"));
  auto* taper = kit != nullptr ? dynamic_cast<Node3D*>(kit->find_child("CandelabrumWickLight")) : nullptr;
  // The three places go to the glass as one list, so it keeps its former value unless all three
  // lights and the pane are there.
  if (!room._rain_glass || !room.has_meta("taper_emitter") || !room.has_meta("lantern_emitter") || pane == nullptr ||
      lantern == nullptr || taper == nullptr)
    return;
  // The order is oil, taper, lantern, each in the pane's own coordinates.
  room._rain_glass->set_parameter(
      "practical_positions", std::vector<Vec3>{pane->to_local(light->global_position()),
                                               pane->to_local(taper->global_position()),
                                               pane->to_local(lantern->global_position())});
}

// The order matters: the body is posed and scaled, then the props are placed, then the flames
// follow, and the contact prints come last because they read the body's scale and the props'
// places.
Table::TableFit ConservatoryTableV4::apply_table_match(ConservatoryHost& room, const TableMeasure& request) {
  TableFit fit;
  fit.width = measure(request.width, BENCH_WIDTH);
  fit.depth = measure(request.depth, BENCH_DEPTH);
  fit.height = measure(request.height, ConservatoryHost::BENCH);
  // Narrower tables draw the bench toward -x, shallower ones toward the
  // back; larger ones leave it where it stands.
  const Vec3 shift(std::clamp(fit.width / 2.0f - 0.785f, -0.075f, 0.0f), 0.0f,
                   -0.045f * std::clamp((BENCH_DEPTH - fit.depth) / (BENCH_DEPTH - 0.82f), 0.0f, 1.0f));
  // A fitted width of 1.5 shifts x by 0.75 - 0.785 = -0.035; 1.42 or less stops at -0.075 and 1.57
  // or more gives no shift. A depth of 0.82 shifts z by the full -0.045.
  const Transform3D pose = body_pose(shift);
  auto* body = room.get_meta_node_as<Node3D>("bench_body_pivot");
  auto* props = room.get_meta_node_as<Node3D>("bench_props_pivot");
  if (body != nullptr) {
    // The pose goes in first because setting it afterwards would wipe out the scale.
    body->set_transform(pose);
    body->set_scale(Vec3(fit.width / BENCH_WIDTH, fit.height / ConservatoryHost::BENCH, fit.depth / BENCH_DEPTH));
  }
  if (props != nullptr) {
    // The props share the body's pose but not its scale, so they move with the table and keep
    // their true size.
    props->set_transform(pose);
    _place_props(room, *props, fit.height, fit.depth);
    _sync_oil(room, *props);
  }
  if (auto* table = room.get_meta_node_as<Node3D>("bench_table_node"); table != nullptr && body != nullptr &&
                                                                         props != nullptr) {
    _update_wood_contacts(*body, *props, *table);
    _update_floor_contacts(room, *table);
  }
  fit.table_in_conservatory = get_matched_table_transform(room);
  return fit;
}

Record ConservatoryTableV4::apply_table_match(ConservatoryHost& room, const Record& request) {
  const TableFit fit = apply_table_match(room, table_measure(request));
  return Record{{"table_in_conservatory", fit_pose_record(fit.table_in_conservatory)},
                {"width", fit.width},
                {"depth", fit.depth},
                {"height", fit.height}};
}

// Takes the scale off the body's pose and sets the origin on the floor, leaving a turn and a
// place. Without a body it answers with the unshifted bench.
Transform3D ConservatoryTableV4::get_matched_table_transform(const ConservatoryHost& room) {
  const auto* body = room.get_meta_node_as<Node3D>("bench_body_pivot");
  const Transform3D local = body != nullptr ? body->transform() : body_pose(Vec3(0.0f));
  Transform3D out = ConservatoryHost::_bench_frame() * Transform3D(local.basis.orthonormalized(), local.origin);
  out.origin.y = 0.0f;
  return out;
}

void ConservatoryTableV4::_update_wood_contacts(Node3D& body, Node3D& props, Node3D& table) {
  // Leads from a piece's mesh through the world into the props' coordinates, in which the print is
  // stamped. It is renewed on every call, before the early return, because width and height change
  // it even when the print stays.
  const Transform3D to_props = props.global_transform().affine_inverse();
  for (Node* child : table.children()) {
    auto* piece = dynamic_cast<MeshInstance*>(child);
    if (auto* m = piece ? dynamic_cast<ShaderMaterial*>(piece->material_override().get()) : nullptr)
      m->set_parameter("mesh_to_bench", to_props * piece->global_transform());
  }
  // The fitted depth is read back from the body's scale, so the body must be scaled before this
  // call.
  const float depth = body.scale().z * BENCH_DEPTH;
  const Record painted = table.get_meta("bench_print_depth");
  // Nothing on the print depends on the width or the height.
  if (painted.is_number() && std::abs(painted.get<float>() - depth) < 1e-5f) return;

  // White means no shade. Red takes the contact stamps and green the jar shadows, so neither
  // disturbs the other. Starting afresh is needed because the jar shadows multiply and would
  // deepen with each repaint.
  Image print(PRINT_W, PRINT_H, ImageFormat::RGB8);
  print.fill(Color(1.0f, 1.0f, 1.0f));
  stamp_props(print, props);
  auto* lamp = dynamic_cast<Node3D*>(props.find_child("PorcelainLamp"));
  // The constant is in the lamp's own units, while the shadow needs a height in bench units.
  const float oil_height = OIL_FLAME_CENTER.y * OIL_SCALE;
  for (int i = 0; i < 3; ++i) {
    _spirit_shadow(print, JARS[i], JAR_SOLES[i], JAR_CAVITIES[i].y, JAR_YAW[i], CANDLES, 0.47f);
    if (lamp != nullptr)
      _spirit_shadow(print, JARS[i], JAR_SOLES[i], JAR_CAVITIES[i].y, JAR_YAW[i], xz(lamp->position()), oil_height);
  }
  (void)print.generate_mipmaps();
  // A texture from an earlier fit is updated rather than replaced; the first call makes one and
  // stores it on the table.
  auto contact = table.get_meta_object<Texture2D>("oak_contact");
  if (contact) {
    (void)contact->update(std::move(print));
  } else {
    contact = Texture2D::from_image(std::move(print));
    table.set_meta_object("oak_contact", contact);
  }
  // Zero is also a possible place on the bench, so has_lamp tells the two cases apart.
  const Vec2 foot = lamp != nullptr ? xz(lamp->position()) : Vec2(0.0f);
  for (ShaderMaterial* wood : wood_materials(table)) {
    wood->set_parameter("lamp_foot", foot);
    wood->set_parameter("has_lamp", lamp != nullptr);
    wood->set_parameter("contact", std::shared_ptr<Texture>(contact));
  }
  // Noted only after painting, as the mark that lets the next call with this depth return early.
  table.set_meta("bench_print_depth", depth);
}

void ConservatoryTableV4::_update_floor_contacts(ConservatoryHost& room, Node3D& table) {
  MeshInstance* slate = first_mesh_named(room, "WetSlate");
  auto* floor = slate != nullptr ? dynamic_cast<ShaderMaterial*>(slate->material_override().get()) : nullptr;
  if (floor == nullptr) return;
  const ShaderValue held = floor->get_parameter("floor_contact");
  const auto* texture = std::get_if<std::shared_ptr<Texture>>(&held);
  auto* current = texture != nullptr ? dynamic_cast<Texture2D*>(texture->get()) : nullptr;
  if (current == nullptr) return;
  // On the first paint the material still shows the bare floor, which becomes the base. Later its
  // texture already carries feet, so the stored base must be used instead.
  auto base = table.get_meta_object<FloorBase>("bench_floor_contact_base");
  if (!base) {
    base = std::make_shared<FloorBase>();
    base->image = current->image();
  }
  if (base->image.is_empty()) return;
  auto* body = room.get_meta_node_as<Node3D>("bench_body_pivot");
  if (body == nullptr) return;
  // The stored pose includes the scale, so any change of measure that alters the body repaints the
  // feet.
  if (same_pose(table.get_meta("bench_floor_contact_pose"), body->transform())) return;

  // The copy leaves the base bare. Its smaller levels are dropped here and built again after
  // stamping, or they would show the floor without feet.
  Image floor_image = base->image;
  floor_image.clear_mipmaps();
  const float turn = get_matched_table_transform(room).basis.get_euler().y;
  // Foot radii are given for the unscaled table: 0.05 at a width scale of 0.8 is stamped as 0.04.
  const Vec3 body_scale = body->scale();
  if (const auto feet = table.get_meta_object<FloorFeet>("bench_floor_feet")) {
    for (const FloorFoot& foot : feet->feet) {
      const Vec3 centre = room.to_local(table.to_global(foot.at));
      // The floor picture covers x from -3.25 to 3.25 and z from -4 to 4 in the room, and the last
      // argument makes the soft edge four times as wide as on the bench.
      _stamp(floor_image, xz(centre), foot.r * Vec2(body_scale.x, body_scale.z), turn, true, Vec2(-3.25f, -4.0f),
             Vec2(6.5f, 8.0f), 4.0f);
    }
  }
  (void)floor_image.generate_mipmaps();
  // A new texture is made here, so the one the material held before keeps its pixels.
  floor->set_parameter("floor_contact", std::shared_ptr<Texture>(Texture2D::from_image(std::move(floor_image))));
  table.set_meta_object("bench_floor_contact_base", base);
  table.set_meta("bench_floor_contact_pose", transform_record(body->transform()));
}

}  // namespace orv::shell
