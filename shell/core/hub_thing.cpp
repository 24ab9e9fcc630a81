/*
 * Reads hub records of things and patches into typed structs, and later changes those structs
 * together with the raw records they carry. A thing is read in a fixed order: id, field set, pose,
 * kind, then the panel or node part, and the first bad field ends the read. The field set has a
 * reader of its own because a patch and a thing share those fields; replay loosens its checks on
 * text and physics. The setters and apply work on a thing that was already read and touch its
 * record as well as its typed fields.
 */
#include "shell/core/hub_thing.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace orv::shell {

namespace {

std::string at(const std::string& where, const char* key) { return HubReader::path(where, key); }

// One count for the whole process, atomic so that reads on several threads lose none. Relaxed
// order is enough, because no other data is published through it.
std::atomic<std::uint64_t> thing_reads{0};

// The field-set keys, in the order their rules are checked.
constexpr const char* kFieldSet[] = {"title", "hidden", "minimized", "text", "physics", "size", "content", "material"};

std::optional<PanelContent> read_content(HubReader& r, const Record& v, const std::string& where) {
  if (!r.object(v, where)) return std::nullopt;
  PanelContent out;
  // The three texts are picked up before any check, so content of another type still reads and
  // keeps what it sent. Only "web" and "native" have fields they must carry.
  out.type = rec::get_string(v, "type");
  out.url = rec::get_string(v, "url");
  out.scene = rec::get_string(v, "scene");
  out.record = v;
  const Record* type = HubReader::field(v, "type");
  // Other types are refused later, by the panel handler.
  if (!type || !type->is_string()) return out;
  if (out.type == "web") {
    if (!r.required_text(v, "url", where)) return std::nullopt;
  } else if (out.type == "native") {
    if (!r.required_text(v, "scene", where)) return std::nullopt;
    if (const Record* props = HubReader::field(v, "props"); props && !r.object(*props, at(where, "props")))
      return std::nullopt;
  }
  return out;
}

std::optional<ThingMaterial> read_material(HubReader& r, const Record& v, const std::string& where) {
  if (!r.object(v, where)) return std::nullopt;
  ThingMaterial out;
  if (!r.optional_text(v, "color", where, out.color) || !r.optional_text(v, "emission", where, out.emission) ||
      !r.optional_number(v, "opacity", where, out.opacity))
    return std::nullopt;
  out.build_status = rec::get_bool(v, "build_status", false);
  // The whole record is kept, unknown keys included, because merged works on records and not on
  // the typed fields.
  out.record = v;
  return out;
}

// A material record the shell already holds (a merge of checked ones).
ThingMaterial material_of(const Record& v) {
  HubReader r;
  std::optional<ThingMaterial> m = read_material(r, v, "material");
  // A failure is not passed on, as this reader is local. The caller then gets empty typed fields
  // around the record, or around {} when it was no map.
  if (m) return *m;
  ThingMaterial out;
  out.record = v.is_object() ? v : Record::object();
  return out;
}

std::optional<ThingShape> read_shape(HubReader& r, const Record& v, const std::string& where) {
  if (!r.object(v, where)) return std::nullopt;
  ThingShape out;
  out.record = v;
  if (const Record* size = HubReader::field(v, "size")) {
    // Read before the type because a shape of any type may carry a size. A bad size is therefore
    // reported even when the type is missing too.
    out.size = r.vec3(*size, at(where, "size"), true);
    if (!out.size) return std::nullopt;
  }
  const std::optional<std::string> t = r.required_text(v, "type", where);
  if (!t) return std::nullopt;
  if (*t == "box" || *t == "sphere" || *t == "cylinder" || *t == "capsule") {
    out.type = *t == "box" ? ShapeType::Box : *t == "sphere" ? ShapeType::Sphere
             : *t == "cylinder" ? ShapeType::Cylinder : ShapeType::Capsule;
    // A size that was present has been checked above, so only its absence is left to refuse here.
    if (!out.size) {
      r.fail(where, "missing \"size\"");
      return std::nullopt;
    }
    return out;
  }
  if (*t == "text") {
    out.type = ShapeType::Text;
    const std::optional<std::string> text = r.required_text(v, "text", where);
    if (!text) return std::nullopt;
    out.text = *text;
    if (!r.optional_number(v, "height", where, out.height)) return std::nullopt;
    return out;
  }
  if (*t == "model") {
    out.type = ShapeType::Model;
    const std::optional<std::string> url = r.required_text(v, "url", where);
    if (!url) return std::nullopt;
    out.url = *url;
    std::optional<bool> normalize;
    if (!r.optional_bool(v, "normalize", where, normalize)) return std::nullopt;
    out.normalize = normalize.value_or(false);
    // A tint index never fails the shape. -1 and 7 are kept, while -2, a text or 3000000000 (above
    // the largest signed 32-bit number) leave tint_material empty.
    std::int64_t index = 0;
    if (const Record* tint = HubReader::field(v, "tint_material");
        tint && rec::whole_int64(*tint, index) && index >= -1 && index <= 2147483647)
      out.tint_material = index;
    return out;
  }
  if (*t == "image") {
    out.type = ShapeType::Image;
    const std::optional<std::string> url = r.required_text(v, "url", where);
    if (!url) return std::nullopt;
    // The leading slash counts: "/packs/a.png" passes and "packs/a.png" is refused.
    if (!url->starts_with("/packs/")) {
      r.fail(at(where, "url"), "expected an address under \"/packs/\"");
      return std::nullopt;
    }
    out.url = *url;
    // An absent width is reported by required and a bad one by positive. Both leave w empty, so
    // one test covers them.
    const Record* width = r.required(v, "width", where);
    const std::optional<double> w = width ? r.positive(*width, at(where, "width")) : std::nullopt;
    if (!w) return std::nullopt;
    out.width = *w;
    return out;
  }
  // Only an unknown text gets here; a type that is missing or no text already failed in
  // required_text. A new type needs its name in this message too.
  r.fail(at(where, "type"), "expected one of \"box\", \"sphere\", \"cylinder\", \"capsule\", \"text\", \"model\", "
                            "\"image\"");
  return std::nullopt;
}

// Content and size are tested for presence only, because read_fields has already checked them and
// filled out.fields from the same record.
bool read_panel(HubReader& r, const Record& v, const std::string& where, HubThing& out) {
  if (!r.required(v, "content", where) || !r.required(v, "size", where)) return false;
  if (const Record* px = HubReader::field(v, "px")) {
    const auto n = r.numbers<2>(*px, at(where, "px"), true);
    if (!n) return false;
    // Zero and below were refused by numbers; this catches what lies between, such as 0.5. A
    // fraction above 1, such as 1.5, passes.
    if ((*n)[0] < 1.0 || (*n)[1] < 1.0) {
      r.fail(at(where, "px"), "expected pixel sizes of at least 1");
      return false;
    }
    out.px = *n;
  }
  return true;
}

bool read_node(HubReader& r, const Record& v, const std::string& where, HubThing& out) {
  // Only the presence of a map is settled here. The shape's own fields are read after physics,
  // mass and scale, so a bad mass is reported before a bad shape type.
  const Record* shape = r.required(v, "shape", where);
  if (!shape || !r.object(*shape, at(where, "shape"))) return false;
  // A replay checks no field-set physics, but a node's must still be a text.
  if (const Record* physics = HubReader::field(v, "physics")) {
    if (!r.text(*physics, at(where, "physics"))) return false;
    out.fields.physics = physics->get<std::string>();
  }
  if (!r.optional_number(v, "mass", where, out.mass) || !r.optional_number(v, "scale", where, out.scale, true))
    return false;
  out.shape = read_shape(r, *shape, at(where, "shape"));
  if (!out.shape) return false;
  // Size and scale each fit a float, yet the body is built at their product:
  // 3e38 by 1e38 would be an infinite box to the physics and the drawing.
  if (out.shape->size && out.scale) {
    // The product is formed in double, where it stays finite and can be compared with the float
    // limit; in float it would already be infinite. Without a size or a scale there is no product
    // to test.
    const Vec3& size = *out.shape->size;
    for (int i = 0; i < 3; ++i)
      if (!(std::abs(double(size[i]) * *out.scale) <= double(std::numeric_limits<float>::max()))) {
        r.fail(at(where, "scale"), "the size times the scale lies beyond the float range (3.4e38)");
        return false;
      }
  }
  return true;
}

}  // namespace

const char* thing_kind_name(ThingKind kind) { return kind == ThingKind::Panel ? "panel" : "node"; }

// The same four types for which read_shape demands a size, so the two lists have to change
// together.
bool ThingShape::primitive() const {
  return type == ShapeType::Box || type == ShapeType::Sphere || type == ShapeType::Cylinder ||
         type == ShapeType::Capsule;
}

ThingMaterial ThingMaterial::merged(const std::optional<ThingMaterial>& base, const ThingMaterial& over) {
  Record record = base ? base->record : Record::object();
  // A default-made material holds a null record, which has to become {} before keys are written
  // into it.
  if (!record.is_object()) record = Record::object();
  // Keys are replaced at the top level only. A base with color and opacity 0.5 under an over with
  // opacity 1 keeps its color and gets opacity 1.
  for (const auto& [k, v] : over.record.items()) record[k] = v;
  // The typed fields are read again from the merged record, so they cannot drift from it.
  return material_of(record);
}

// ---- The field set -------------------------------------------------------------

std::optional<ThingFields> read_fields(HubReader& r, const Record& v, const std::string& where, bool replay) {
  if (!r.object(v, where)) return std::nullopt;
  ThingFields out;
  if (!r.optional_text(v, "title", where, out.title) || !r.optional_bool(v, "hidden", where, out.hidden) ||
      !r.optional_bool(v, "minimized", where, out.minimized))
    return std::nullopt;
  if (replay) {
    // In replay a text or physics of the wrong type is passed over, not refused, and an unknown
    // physics name is kept as it is.
    if (rec::is_string(v, "text")) out.text = v["text"].get<std::string>();
    if (rec::is_string(v, "physics")) out.physics = v["physics"].get<std::string>();
  } else {
    if (!r.optional_text(v, "text", where, out.text)) return std::nullopt;
    if (const Record* physics = HubReader::field(v, "physics")) {
      out.physics = r.one_of(*physics, {"none", "static", "dynamic", "kinematic"}, at(where, "physics"));
      if (!out.physics) return std::nullopt;
    }
  }
  if (const Record* size = HubReader::field(v, "size")) {
    out.size = r.vec2(*size, at(where, "size"), true);
    if (!out.size) return std::nullopt;
  }
  if (const Record* content = HubReader::field(v, "content")) {
    out.content = read_content(r, *content, at(where, "content"));
    if (!out.content) return std::nullopt;
  }
  if (const Record* material = HubReader::field(v, "material")) {
    out.material = read_material(r, *material, at(where, "material"));
    if (!out.material) return std::nullopt;
  }
  // Copies just the field-set keys that are present, so an id or a mass stays out. A value that
  // replay passed over above is still copied, as sent.
  for (const char* key : kFieldSet)
    if (const Record* value = HubReader::field(v, key)) out.record[key] = *value;
  return out;
}

HubRead<ThingFields> ThingFields::read(const Record& set, bool replay) {
  return read_record<ThingFields>(set, "set", [replay](HubReader& r, const Record& v, const std::string& where) {
    return read_fields(r, v, where, replay);
  });
}

void ThingFields::replace_material(ThingMaterial m) {
  // The record has to be copied first, because the next line moves m away.
  record["material"] = m.record;
  material = std::move(m);
}

// ---- Things --------------------------------------------------------------------

std::optional<HubThing> read_thing(HubReader& r, const Record& v, const std::string& where, bool replay) {
  // Counted before the first check, so a read that fails counts as well.
  thing_reads.fetch_add(1, std::memory_order_relaxed);
  if (!r.object(v, where)) return std::nullopt;
  HubThing out;
  const std::optional<std::string> name = r.required_text(v, "id", where);
  if (!name) return std::nullopt;
  if (name->empty()) {
    r.fail(at(where, "id"), "expected a text that is not empty");
    return std::nullopt;
  }
  out.id = *name;
  // Has to run before the kind is handled: read_panel relies on these checks, and read_node writes
  // its physics into the fields assigned here.
  std::optional<ThingFields> fields = read_fields(r, v, where, replay);
  if (!fields) return std::nullopt;
  out.fields = std::move(*fields);
  if (const Record* pose = HubReader::field(v, "pose")) {
    out.pose = read_pose(r, *pose, at(where, "pose"));
    if (!out.pose) return std::nullopt;
  }
  const Record* kind = r.required(v, "kind", where);
  const auto k = kind ? r.one_of(*kind, {"panel", "node"}, at(where, "kind")) : std::nullopt;
  if (!k) return std::nullopt;
  // one_of let only two names through, so what is not "panel" is "node". The kind must be set
  // before is_panel is asked below.
  out.kind = *k == "panel" ? ThingKind::Panel : ThingKind::Node;
  if (!(out.is_panel() ? read_panel(r, v, where, out) : read_node(r, v, where, out))) return std::nullopt;
  out.owner = rec::get_string(v, "owner");
  out.record = v;
  return out;
}

HubRead<HubThing> HubThing::read(const Record& thing, bool replay) {
  return read_record<HubThing>(thing, "thing", [replay](HubReader& r, const Record& v, const std::string& where) {
    return read_thing(r, v, where, replay);
  });
}

std::uint64_t HubThing::reads_made() { return thing_reads.load(std::memory_order_relaxed); }

Record HubThing::pose_record() const {
  const Record* p = HubReader::field(record, "pose");
  return p ? *p : Record();
}

void HubThing::set_pose(const Record& pose_record) {
  HubReader r;
  if (std::optional<Transform3D> t = read_pose(r, pose_record, "pose")) pose = *t;
  record["pose"] = pose_record;
}

void HubThing::set_size(const Record& size_record) {
  HubReader r;
  if (std::optional<Vec2> s = r.vec2(size_record, "size", true)) fields.size = *s;
  // The size sits in two records, the field set's and the thing's own, and both have to take the
  // new one.
  fields.record["size"] = size_record;
  record["size"] = size_record;
}

void HubThing::set_scale(double value) {
  // Scale is not a field-set key, so fields.record has no copy to update.
  scale = value;
  record["scale"] = value;
}

void HubThing::apply(const ThingFields& set) {
  // Keys the patch does not name stay as they were. A named one is replaced whole, so a material
  // that should keep its old keys has to be merged before it comes here.
  for (const auto& [k, v] : set.record.items()) {
    record[k] = v;
    fields.record[k] = v;
  }
  // The loop may just have copied a "text" into both records, so the erasing has to follow it.
  record.erase("text");
  fields.record.erase("text");
  // These tests ask whether the patch named the field, not what it holds: a hidden of false is
  // present and so replaces true.
  if (set.title) fields.title = set.title;
  if (set.hidden) fields.hidden = set.hidden;
  if (set.minimized) fields.minimized = set.minimized;
  if (set.physics) fields.physics = set.physics;
  if (set.size) fields.size = set.size;
  if (set.content) fields.content = set.content;
  if (set.material) fields.material = set.material;
  fields.text.reset();
  if (!is_panel() && set.text && shape) {
    // The text of a node is held three times, in the typed shape, in the shape's record and in the
    // shape inside the thing's record. All three change together; for a panel the text is dropped.
    shape->text = *set.text;
    shape->record["text"] = *set.text;
    record["shape"]["text"] = *set.text;
  }
}

}  // namespace orv::shell
