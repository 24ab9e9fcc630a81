#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/record.h"
#include "engine/math/transform.h"
#include "shell/core/hub_place.h"
#include "shell/core/hub_reader.h"

namespace orv::shell {

// The hub's thing records, read once into typed values. Every struct keeps
// the record as sent next to its typed fields: the typed fields are what
// the shell decides on, the record is what travels back to the hub (scene
// snapshots) and what a stored thing is compared by on a replay. Fields the
// shell does not know ride along in the record only.

enum class ThingKind { Panel, Node };
// "panel" or "node".
const char* thing_kind_name(ThingKind kind);

enum class ShapeType { Box, Sphere, Cylinder, Capsule, Text, Model, Image };

// A node thing's "shape".
struct ThingShape {
  ShapeType type = ShapeType::Box;
  // Metres, each above 0; required for the four primitives.
  std::optional<Vec3> size;
  // "text": the text and its line height in metres.
  std::string text;
  std::optional<double> height;
  // "model": a glTF address; "image": a "/packs/" address.
  std::string url;
  // "model": scale the model to fit `size`.
  bool normalize = false;
  // "model": the material index a tint goes to (-1 for every one), when
  // the record names a whole number from -1 on; anything else is ignored.
  std::optional<std::int64_t> tint_material;
  // "image": metres wide, above 0.
  double width = 0.0;
  Record record;

  bool primitive() const;
};

// A panel's "content": "web" with a "url", "native" with a "scene" (and
// "props"), or another type the panel refuses when it is built.
struct PanelContent {
  std::string type;
  std::string url;
  std::string scene;
  Record record;
};

// A "material": colours as hex texts, opacity from 0 to 1. A build status
// material marks a thing that is still being made.
struct ThingMaterial {
  std::optional<std::string> color;
  std::optional<std::string> emission;
  std::optional<double> opacity;
  bool build_status = false;
  Record record;

  // `over`'s keys on top of `base`'s (an absent base counts as {}).
  static ThingMaterial merged(const std::optional<ThingMaterial>& base, const ThingMaterial& over);
};

// The field set: what a patch's "set" may change, and the same fields of a
// thing. `record` holds exactly the field-set keys as sent.
struct ThingFields {
  std::optional<std::string> title;
  std::optional<bool> hidden;
  std::optional<bool> minimized;
  std::optional<std::string> text;
  // "none", "static", "dynamic" or "kinematic" (a replayed thing may carry
  // any text, which builds like "none").
  std::optional<std::string> physics;
  std::optional<Vec2> size;
  std::optional<PanelContent> content;
  std::optional<ThingMaterial> material;
  Record record = Record::object();

  // Replay mode (things of a saved scene) does not check "text" and
  // "physics" here.
  static HubRead<ThingFields> read(const Record& set, bool replay = false);
  // Puts another material in, in the record too.
  void replace_material(ThingMaterial m);
};

// One thing as the hub puts it.
struct HubThing {
  std::string id;
  ThingKind kind = ThingKind::Node;
  ThingFields fields;
  std::optional<Transform3D> pose;
  // Panels: the page's pixel size, each at least 1.
  std::optional<std::array<double, 2>> px;
  // Nodes: the shape (always present), the mass in kilograms and the grab
  // scale (above 0).
  std::optional<ThingShape> shape;
  std::optional<double> mass;
  std::optional<double> scale;
  // Who made it ("system1" for a thing the wearer made by voice), when sent as text.
  std::string owner;
  Record record;

  static HubRead<HubThing> read(const Record& thing, bool replay = false);
  // How many thing records this process has read so far, however they were
  // read: a diagnostic count that shows a put is read once, at the edge.
  static std::uint64_t reads_made();

  bool is_panel() const { return kind == ThingKind::Panel; }
  bool has_shape(ShapeType type) const { return shape && shape->type == type; }
  // The size of a panel in metres, or none.
  std::optional<Vec2> panel_size() const { return is_panel() ? fields.size : std::nullopt; }

  // The pose as sent (null when none).
  Record pose_record() const;
  // The pose, size and grab scale the wearer gave it, in the record too.
  void set_pose(const Record& pose_record);
  void set_size(const Record& size_record);
  void set_scale(double value);
  // Takes a patch's field set: every field it has replaces this one's (a
  // text goes into the text shape), and a field-set "text" never stays.
  void apply(const ThingFields& set);
};

std::optional<ThingFields> read_fields(HubReader& r, const Record& v, const std::string& where, bool replay);
std::optional<HubThing> read_thing(HubReader& r, const Record& v, const std::string& where, bool replay);

}  // namespace orv::shell
