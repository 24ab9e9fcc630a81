// The workbench's build: frames and pivots, the table and its iron, the
// microscope, the field kit, the lamp and folio, and the finishes of the
// bench models, rewritten by their material names.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "engine/core/file_io.h"
#include "engine/jobs/job_pool.h"
#include "engine/core/scene_tree.h"
#include "engine/math/color_codes.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/primitives.h"
#include "engine/render/render_backend.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "shell/showcase/creative_studio/study_patina.h"
#include "shell/showcase/study_lab/modules/conservatory_instrument.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"

namespace orv::shell {

namespace {

using Table = ConservatoryTableV4;

// Visits the root itself when it is a mesh, then its descendants depth first, so a parent is
// handled before the meshes below it.
void each_mesh(Node& root, const std::function<void(MeshInstance&)>& visit) {
  if (auto* mesh = dynamic_cast<MeshInstance*>(&root)) visit(*mesh);
  for (Node* child : root.children()) each_mesh(*child, visit);
}

std::string lower(std::string s) {
  // The cast to unsigned char matters: std::tolower has undefined behaviour for a negative char,
  // which a byte outside ASCII can be.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// substr clamps the length, so a name shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Turns a model id into a node name: "hand_lens" becomes "HandLens". Underscores are dropped and
// raise the next letter; the other letters keep their case.
std::string pascal(std::string_view id) {
  std::string out;
  bool up = true;
  for (char c : id) {
    if (c == '_') {
      up = true;
      continue;
    }
    out += up ? char(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

// The metadata holds a whole list, so adding one object means reading the list, extending it and
// writing it back. Clearing the key later drops whatever was appended before.
void append_object(Node& room, const char* key, std::shared_ptr<Object> object) {
  std::vector<std::shared_ptr<Object>> list;
  for (auto& o : room.get_meta_objects<Object>(key)) list.push_back(std::move(o));
  list.push_back(std::move(object));
  room.set_meta_objects(key, std::move(list));
}

// Table layouts are given as plan coordinates: the y of the Vec2 becomes z, and the height comes
// in separately as the lift.
Vec3 flat(const Vec2& xz, float lift = 0.0f) { return Vec3(xz.x, lift, xz.y); }

void set_texture(ShaderMaterial& m, const char* name, const std::shared_ptr<Texture>& t) {
  // A missing texture leaves the parameter untouched instead of binding null over it.
  if (t) m.set_parameter(name, t);
}

// The highest point of the meshes under `root`, in `frame`'s coordinates.
float top_in(const Node3D& frame, Node& root) {
  // Starting at negative infinity lets the first box win even when it lies below the frame's
  // origin. With no mesh under the root, that value is what the caller gets.
  float top = -std::numeric_limits<float>::infinity();
  each_mesh(root, [&](MeshInstance& m) {
    if (!m.mesh()) return;
    // Read from right to left: mesh space to world, then world to the frame. Both global
    // transforms must be current, so a node has to be in its final place before it is measured.
    const Aabb box = m.mesh()->aabb().transformed(frame.global_transform().affine_inverse() * m.global_transform());
    top = std::max(top, box.position.y + box.size.y);
  });
  return top;
}

// Picks a replacement for one surface by the exact, case-sensitive name of its material. A surface
// whose name is not listed keeps the material it was loaded with.
void rewrite_material(ConservatoryHost& room, Node3D& root, MeshInstance& part, int s, const StandardMaterial& own) {
  const std::string& name = own.resource_name();
  if (name == "Carbonised cotton" || name == "Singed wick" || name == "Glowing wick edge") {
    auto wax = room.module_material(Table::kWaxShader);
    wax->set_parameter("charred", true);
    // The three cotton and wick names share the charred look; the ember is switched on for the
    // glowing edge alone.
    wax->set_parameter("ember", name == "Glowing wick edge");
    part.set_surface_override_material(s, wax);
    part.set_cast_shadow(ShadowCasting::Off);
  } else if (name == "vintage_oil_lamp" || name == "Burnished burner brass" || name == "Oxidised gallery") {
    // The two metal names and the porcelain share one shader, and this flag separates them:
    // porcelain and machined are set as exact opposites.
    const bool porcelain = name == "vintage_oil_lamp";
    auto brass = room.module_material(Table::kBrassShader);
    brass->set_parameter("alloy", own.albedo_color);
    brass->set_parameter("porcelain", porcelain);
    brass->set_parameter("machined", !porcelain);
    brass->set_parameter("roughness", own.roughness);
    set_texture(*brass, "patina", own.albedo_texture);
    // The relief strength is meaningful only together with its normal map, so both are set or
    // neither is.
    if (own.normal_texture) {
      brass->set_parameter("tool_marks", own.normal_texture);
      brass->set_parameter("mapped_relief", own.normal_scale);
    }
    set_texture(*brass, "finish", own.roughness_texture);
    if (porcelain) {
      // The flame centre is given in the model root's space while the shader parameter is set per
      // part, so the point goes through world space into the part's own space. A part moved
      // against its root afterwards would need it set again.
      brass->set_parameter("wick_center", part.to_local(root.to_global(Table::OIL_FLAME_CENTER)));
      append_object(room, Table::kFlameMaterialsKey, brass);
    }
    part.set_surface_override_material(s, brass);
  }
}

}  // namespace

// The table's files sit beside the room's own asset directory: for a room directory a/b this
// yields a/conservatory_v4/table.
std::string ConservatoryTableV4::_asset_dir(const ConservatoryHost& room) {
  return fs::join(fs::parent_dir(room._asset_dir), "conservatory_v4/table");
}

// Loads one bench model and finishes its surfaces at once. Returns null when the model does not
// load, so callers check the result before fitting glass or placing flames.
Node3D* ConservatoryTableV4::_model(ConservatoryHost& room, Node3D& parent, const std::string& id, const Vec3& at,
                                    float yaw, float size) {
  Node3D* root = room.load_glb(fs::join(_asset_dir(room), id + ".glb"), parent, at, Vec3(0.0f, yaw, 0.0f), size,
                               pascal(id));
  if (root == nullptr) return nullptr;
  each_mesh(*root, [&](MeshInstance& part) {
    part.set_gi_mode(GiMode::Disabled);
    for (int s = 0; s < part.surface_count(); ++s) {
      const auto own = std::dynamic_pointer_cast<StandardMaterial>(part.active_material(s));
      // Surfaces without a StandardMaterial are left alone, since the rewrite reads its colour,
      // roughness and maps.
      if (!own) continue;
      const Surface* surface = part.mesh()->surface(s);
      // Vertex colours count only when the surface has some. The flag is set on the loaded
      // material itself, so it also reaches any other surface sharing that material.
      if (surface != nullptr && !surface->arrays.colors.empty()) own->vertex_color_use_as_albedo = true;
      rewrite_material(room, *root, part, s, *own);
    }
  });
  return root;
}

// Second pass over a model that _model has loaded: finds the glass and liquid surfaces by material
// name and replaces them. The kind chooses the look, and the cavity is handed to the shader
// unchanged.
void ConservatoryTableV4::_fit_glass(ConservatoryHost& room, Node3D& root, const std::string& kind, const Vec3& cavity) {
  each_mesh(root, [&](MeshInstance& part) {
    for (int s = 0; s < part.surface_count(); ++s) {
      const std::shared_ptr<Material> own = part.active_material(s);
      if (!own) continue;
      const std::string name = lower(own->resource_name());
      const bool liquid = starts_with(name, "liquid");
      // "glass" and "liquid" match as prefixes, so numbered or suffixed names are caught too; the
      // chimney and the loupe lens must match in full. Case does not matter because the name was
      // lowered first.
      if (!(starts_with(name, "glass") || liquid || name == "chimney" || name == "loupe lens")) continue;
      auto glass = room.module_material(kGlassShader);
      glass->set_parameter("cavity", cavity);
      glass->set_parameter("liquid", liquid);
      glass->set_parameter("chimney", kind == "chimney");
      glass->set_parameter("loupe", kind == "loupe");
      // Liquid is tested first, so the filling of an olive jar gets the liquid's #bc8e49 and not
      // the jar's #81953d. A kind without its own entry, such as the chimney or the loupe, falls
      // to the last tint.
      const char* tint = liquid            ? "#bc8e49"
                         : kind == "olive" ? "#81953d"
                         : kind == "aqua"  ? "#69b8ac"
                         : kind == "amber" ? "#b46e29"
                                           : "#d1dfd9";
      glass->set_parameter("tint", color_from_hex_or(tint));
      glass->set_parameter("distortion", kind == "chimney" ? 0.0022f : 0.0072f);
      glass->set_parameter("optic_center",
                                 kind == "loupe" ? part.to_local(root.to_global(Vec3(0.0f, 0.009f, 0.0f))) : Vec3(0.0f));
      // Here the kind is tested before the liquid flag, the reverse of the tint: a liquid surface
      // in a chimney model would get 0.28, while in a jar it gets 0.63 against the glass's 0.77.
      const float depth = kind == "chimney" ? 0.28f : kind == "loupe" ? 0.94f : liquid ? 0.63f : 0.77f;
      glass->set_parameter("optical_depth", depth);
      glass->set_parameter("absorption", kind == "chimney" || kind == "loupe" ? 0.14f : liquid ? 0.85f : 0.86f);
      if (const auto* standard = dynamic_cast<const StandardMaterial*>(own.get()); standard && standard->normal_texture) {
        glass->set_parameter("imperfections", standard->normal_texture);
        glass->set_parameter("relief", 0.16f);
      }
      // The spirit draws before the glass around it.
      glass->set_render_priority(liquid ? 0 : 2);
      // The chimney glass joins the same list as the lamp's porcelain, so code that walks the
      // flame materials reaches both.
      if (kind == "chimney") {
        glass->set_parameter("heated_chimney", true);
        glass->set_parameter("wick_center", part.to_local(root.to_global(OIL_FLAME_CENTER)));
        append_object(room, kFlameMaterialsKey, glass);
      }
      part.set_surface_override_material(s, glass);
      // Remembers which surface carries the glass. There is one value per part, so with several
      // matching surfaces the last one stays.
      part.set_meta("lens_slot", s);
      // Shadow casting is set for the whole part. A part with further surfaces keeps its shadow,
      // because those surfaces may be opaque.
      if (part.surface_count() == 1) part.set_cast_shadow(ShadowCasting::Off);
    }
  });
}

void ConservatoryTableV4::_field_kit(ConservatoryHost& room, Node3D& kit) {
  for (int i = 0; i < 3; ++i) {
    Node3D* jar = _model(room, kit, JAR_IDS[i], flat(JARS[i]), JAR_YAW[i]);
    // A jar that fails to load is skipped alone; the rest of the kit is still built.
    if (jar == nullptr) continue;
    _fit_glass(room, *jar, JAR_IDS[i], JAR_CAVITIES[i]);
    primitives::CylinderShape disc;
    // The unit radius lets the scale below act directly as the sole's two half-widths, giving an
    // ellipse where they differ.
    disc.top_radius = disc.bottom_radius = 1.0f;
    disc.height = 0.0024f;
    disc.radial_segments = 24;
    auto* foot = jar->add_child(std::make_unique<MeshInstance>(primitives::cylinder(disc), "ThickGlassFootShadow"));
    foot->set_position(Vec3(0.0f, 0.0013f, 0.0f));
    foot->set_scale(Vec3(JAR_SOLES[i].x, 1.0f, JAR_SOLES[i].y));
    // The disc is never drawn itself and only casts a shadow. It gives the jar a dark foot, as
    // _fit_glass turns shadows off for glass parts with a single surface.
    foot->set_cast_shadow(ShadowCasting::ShadowsOnly);
    foot->set_gi_mode(GiMode::Disabled);
  }
  // The room places these under itself; they move under the kit as they
  // stand, so the positions given are kit positions.
  const std::size_t before = room.children().size();
  room._cloche(flat(CLOCHE), 0.96f, "fern_02_d");
  room._plate(flat(LENS, 0.0013f), -0.18f, 0.158f, "herbarium_mount.jpg");
  (void)room._dressing("pressed_frond.glb", flat(LENS + Vec2(-0.008f, -0.016f), 0.0028f), 1.23f, 0.78f);
  // The list is copied before the loop because each reparent takes a child away from the room.
  // Everything from index "before" on was added by the calls above, which relies on new children
  // being appended at the end.
  const std::vector<Node*> now = room.children();
  for (std::size_t i = before; i < now.size(); ++i) now[i]->reparent(&kit, KeepTransform::Local);

  // The lens shares its spot with the herbarium plate and is lifted to 0.003, above the plate's
  // 0.0013 and the frond's 0.0028.
  if (Node3D* lens = _model(room, kit, "hand_lens", flat(LENS, 0.003f), 0.96f)) _fit_glass(room, *lens, "loupe");
  (void)_model(room, kit, "writing", flat(INK), -0.55f);

  const char* parts[3] = {"*book02", "*book04", "*book06"};
  const float turns[3] = {0.08f, -0.064f, 0.11f}, sizes[3] = {0.9f, 0.87f, 0.84f};
  // Running height of the book stack in kit coordinates: each book is placed at the measured top
  // of the one before it.
  float top = 0.0f;
  for (int i = 0; i < 3; ++i) {
    // Each book is shifted a little from the one below, so the third lies 0.014 and 0.004 away
    // from the first.
    const Vec2 at = BOOKS + Vec2(0.007f, 0.002f) * float(i);
    Node3D* book = room._prop("book_encyclopedia_set_01", flat(at, top), turns[i], Vec3(sizes[i]), parts[i], 0.0f,
                              kPiF / 2.0f);
    // A missing book leaves the height as it was, so the next one rests on the last book that did
    // load.
    if (book == nullptr) continue;
    // Must come before the measurement below: the local pose is read as a kit position only once
    // the book is under the kit.
    book->reparent(&kit, KeepTransform::Local);
    book->set_name("WorkbenchBook" + std::to_string(i + 1));
    top = top_in(kit, *book);
  }

  Node3D* candles = _model(room, kit, "candelabrum", flat(CANDLES), 0.19f, 1.18f);
  // Leaving here also skips the wax pool, which belongs to the candelabrum.
  if (candles == nullptr) return;
  auto tallow = room.module_material(kWaxShader);
  // One material serves all the tallow meshes, so it is registered once, outside the loop.
  append_object(room, kFlameMaterialsKey, tallow);
  each_mesh(*candles, [&tallow](MeshInstance& m) {
    if (m.name() == "Tallow") m.set_material_override(tallow);
  });
  // Wick positions are in the candelabrum's own space, with the middle candle tallest; to_global
  // then carries its turn and place over to the flames.
  const Vec3 wicks[3] = {{-0.106f, 0.363f, 0.0f}, {0.0f, 0.387f, 0.0f}, {0.107f, 0.349f, 0.0f}};
  for (int i = 0; i < 3; ++i)
    (void)_wick(room, candles->to_global(wicks[i]), 0.027f, 0.0086f, 0.87f * float(i), false, i == 1 ? 1.17f : 0.0f,
                &kit);
  // Uses the same spot, turn and size as the candelabrum, so the spilled wax lines up with its
  // candles.
  if (Node3D* pool = _model(room, kit, "wax_pool", flat(CANDLES), 0.19f, 1.18f)) {
    each_mesh(*pool, [&room](MeshInstance& m) {
      // The pool needs a material apart from the tallow: setting "cooled" on the shared one would
      // change the burning candles as well.
      auto cooled = room.module_material(kWaxShader);
      cooled->set_parameter("cooled", true);
      m.set_material_override(cooled);
    });
  }
}

// Touches no scene state and takes nothing but a path, which lets the first build stage run it on
// a worker. A failed read and a failed decode both give an empty result.
std::optional<Image> ConservatoryTableV4::_folio_image(const std::string& path) {
  std::string bytes;
  if (fs::read_file(path, bytes) != Error::Ok) return std::nullopt;
  Image image;
  if (Image::decode(bytes, image) != Error::Ok) return std::nullopt;
  if (!image.has_mipmaps()) (void)image.generate_mipmaps();
  return image;
}

// Turns a decoded image into a texture, consuming the image; an empty image gives a null texture,
// which _print_folio accepts.
std::shared_ptr<Texture2D> ConservatoryTableV4::_folio_texture(std::optional<Image> image) {
  if (!image) return nullptr;
  auto texture = Texture2D::from_image(std::move(*image));
  if (texture) texture->set_path(kFolioPlate);
  return texture;
}

// The direct route, reading and decoding on the calling thread. The package path comes from the
// scene tree, so a room outside a tree gets no plate.
std::shared_ptr<Texture2D> ConservatoryTableV4::_folio_texture(const ConservatoryHost& room) {
  const SceneTree* tree = room.tree();
  if (tree == nullptr) return nullptr;
  return _folio_texture(_folio_image(tree->paths().package(kFolioPlate)));
}

// Does in one call what the stages split in two: spawn the folio, then print its pages.
void ConservatoryTableV4::_build_folio(ConservatoryHost& room, Node3D& props) {
  if (Node3D* folio = room.spawn_open_folio(props, Vec3(0.0f), FOLIO_YAW, FOLIO_SCALE, FOLIO_PLATE_INDEX))
    _print_folio(room, *folio, _folio_texture(room));
}

void ConservatoryTableV4::_print_folio(ConservatoryHost& room, Node3D& folio_node,
                                       std::shared_ptr<Texture2D> plate) {
  Node3D* folio = &folio_node;
  each_mesh(*folio, [&](MeshInstance& m) {
    // Covers and other parts keep their finish. The pages get the paper material even without a
    // plate, just with no print set.
    if (m.name() != "OpenPages") return;
    auto paper = room.module_material(kPaperShader);
    if (plate) paper->set_parameter("print_pigment", std::shared_ptr<Texture>(plate));
    m.set_material_override(paper);
  });
}

// Replaces the shader material on each piece of the table with the bench's wood, carrying over the
// joinery setting and swapping the entry in the room's animated list.
void ConservatoryTableV4::_finish_wood(ConservatoryHost& room, Node3D& frame, Node3D& table) {
  SceneTree* tree = room.tree();
  const bool bc7 = tree != nullptr && RenderServer::of(*tree).backend().identity().bc7_sampling;
  const std::string dir = _asset_dir(room);
  auto map = [&](const char* name) -> std::shared_ptr<Texture> {
    const std::string dds = fs::join(dir, std::string(name) + ".dds");
    // The DDS is used when the backend can sample BC7 and the file exists. If loading it fails,
    // control falls through to the JPEG of the same name.
    if (bc7 && fs::exists(dds)) {
      Image image;
      if (Image::load(dds, image) == Error::Ok) return Texture2D::from_image(std::move(image));
    }
    return room.load_texture_cached(fs::join(dir, std::string(name) + ".jpg"));
  };
  const std::shared_ptr<Texture> timber = map("oak_diffuse"), grain = map("oak_normal"), arm = map("oak_arm");
  const std::shared_ptr<Texture> wear = room.load_texture_cached(fs::join(dir, "bench_wear.png"));
  // Looks at the table's direct children only; deeper meshes and pieces without a shader material
  // override are passed over.
  for (Node* child : table.children()) {
    auto* piece = dynamic_cast<MeshInstance*>(child);
    auto old = piece ? std::dynamic_pointer_cast<ShaderMaterial>(piece->material_override()) : nullptr;
    if (!old) continue;
    auto wood = room.module_material(kWoodShader);
    wood->set_parameter("joinery", old->get_parameter("joinery"));
    set_texture(*wood, "timber", timber);
    set_texture(*wood, "grain", grain);
    set_texture(*wood, "arm", arm);
    // Maps each piece into the shared frame of the workbench, so one wear map can run across
    // separate boards instead of restarting on each. It is computed once, from the pose at this
    // moment.
    wood->set_parameter("mesh_to_wear", frame.global_transform().affine_inverse() * piece->global_transform());
    set_texture(*wood, "wear", wear);
    auto& animated = room._animated_materials;
    // The old material leaves the animated list as the new one enters, so the room does not go on
    // updating a material this piece no longer wears.
    animated.erase(std::remove(animated.begin(), animated.end(), old), animated.end());
    animated.push_back(wood);
    piece->set_material_override(wood);
  }
}

void ConservatoryTableV4::build_hero_bench(ConservatoryHost& room) {
  // Runs the stages back to back, so the one-call build and the staged build share the same code
  // and order.
  for (const std::function<void()>& part : hero_bench_stages(room)) part();
}

// Splits the build into steps a caller can spread out. They must run once each and in order, since
// later steps use nodes and jobs left by earlier ones. The room is captured as a plain pointer and
// has to outlive them.
std::vector<std::function<void()>> ConservatoryTableV4::hero_bench_stages(ConservatoryHost& room) {
  // The nodes each part leaves for the next; all of them live under the room.
  struct Made {
    Node3D* frame = nullptr;
    Node3D* table = nullptr;
    Node3D* body = nullptr;
    Node3D* props = nullptr;
    Node3D* lamp = nullptr;
    Node3D* folio = nullptr;
    // Both jobs stay empty when the room has no tree, and the painting also when its plate already
    // exists; the later stages test for that.
    std::optional<Job<std::optional<Image>>> plate;
    std::optional<Job<Image>> painting;
  };
  auto made = std::make_shared<Made>();
  ConservatoryHost* at = &room;
  return {
      [at, made] {
        ConservatoryHost& room = *at;
        auto* frame = room.make_child<Node3D>("NaturalistsWorkbench");
        frame->set_transform(ConservatoryHost::_bench_frame());
        // The lists are emptied before any model loads, because loading the lamp and candles
        // appends to them; a rebuild would otherwise keep the former flames.
        room.set_meta_objects(kFlameMaterialsKey, {});
        room.set_meta_objects(kWickLightsKey, {});

        // The height scale brings a point at 0.799 in the model to exactly BENCH, the level the
        // kit and iron are placed from.
        Node3D* table = room._prop("wooden_table_02", BODY_OFFSET, BODY_YAW,
                                   Vec3(1.66f, ConservatoryHost::BENCH / 0.799f, 1.27f));
        if (table != nullptr) table->reparent(frame, KeepTransform::Local);
        Node3D* iron =
            _model(room, *frame, "bench_iron", Vec3(0.37f, ConservatoryHost::BENCH + 0.0006f, 0.14f), BODY_YAW);

        const Transform3D body_pose(Basis::from_axis_angle(Vec3(0.0f, 1.0f, 0.0f), BODY_YAW), BODY_OFFSET);
        auto* body = frame->make_child<Node3D>("TableBodyPivot");
        body->set_transform(body_pose);
        // The pivot already has the table's offset and turn, so keeping the global pose leaves
        // table and iron where they stand while handing their movement to the pivot.
        if (table != nullptr) table->reparent(body, KeepTransform::Global);
        if (iron != nullptr) iron->reparent(body, KeepTransform::Global);
        // A second pivot with the same pose but no tie to the first, so the things on the bench
        // can be moved apart from the table body.
        auto* props = frame->make_child<Node3D>("TablePropsPivot");
        props->set_transform(body_pose);
        room.set_meta_node("bench_body_pivot", body);
        room.set_meta_node("bench_props_pivot", props);
        if (table != nullptr) room.set_meta_node("bench_table_node", table);
        made->frame = frame;
        made->table = table;
        made->body = body;
        made->props = props;
        if (SceneTree* tree = room.tree()) {
          // The path is resolved here and copied into the job, so the worker never touches the
          // tree.
          made->plate = JobPool::of(*tree).submit<std::optional<Image>>(
              "folio-plate", [path = tree->paths().package(kFolioPlate)](const CancelFlag&) { return _folio_image(path); });
          // The folio's own specimen plate, painted once a process, is
          // painted meanwhile too.
          if (!StudyPatina::has_plate(FOLIO_PLATE_INDEX)) {
            made->painting = JobPool::of(*tree).submit<Image>(
                "folio-painting", [](const CancelFlag&) { return StudyPatina::plate_image(FOLIO_PLATE_INDEX); });
          }
        }
      },
      [at, made] {
        ConservatoryHost& room = *at;
        room.set_meta_node("microscope_node", ConservatoryInstrument::build(&room, *made->props));
      },
      [at, made] {
        ConservatoryHost& room = *at;
        Node3D& props = *made->props;
        auto* kit = props.make_child<Node3D>("FieldKit");
        // Raising the kit to BENCH makes height 0 in its coordinates the bench top, which is what
        // the layouts in _field_kit assume.
        kit->set_position(Vec3(0.0f, ConservatoryHost::BENCH, 0.0f));
        _field_kit(room, *kit);
        made->lamp = _model(room, props, "porcelain_lamp", Vec3(0.0f), -0.34f, OIL_SCALE);
        if (made->lamp != nullptr) _fit_glass(room, *made->lamp, "chimney");
      },
      [at, made] {
        ConservatoryHost& room = *at;
        Node3D& props = *made->props;
        if (SceneTree* tree = room.tree(); tree && made->painting.has_value()) {
          // The finished painting is stored before the folio with the same plate index is spawned
          // just below.
          JobPool::of(*tree).wait(*made->painting);
          (void)StudyPatina::keep_plate(FOLIO_PLATE_INDEX, made->painting->result());
        }
        made->folio = room.spawn_open_folio(props, Vec3(0.0f), FOLIO_YAW, FOLIO_SCALE, FOLIO_PLATE_INDEX);
      },
      [at, made] {
        if (!made->folio) return;
        // The plate read and decoded on a worker meanwhile, else here.
        std::shared_ptr<Texture2D> plate;
        // When the job ran but gave no image, the plate stays null and the file is not read a
        // second time; the pages are then left unprinted.
        if (SceneTree* tree = at->tree(); tree && made->plate.has_value()) {
          JobPool::of(*tree).wait(*made->plate);
          plate = _folio_texture(made->plate->result());
        } else {
          plate = _folio_texture(*at);
        }
        _print_folio(*at, *made->folio, std::move(plate));
      },
      [at, made] {
        ConservatoryHost& room = *at;
        Node3D& props = *made->props;
        _build_slide_case(props);
        _place_props(room, props, ConservatoryHost::BENCH, BENCH_DEPTH);
        // The flame is handed the props pivot and not the lamp, so its height and radius are
        // multiplied by the lamp's scale here.
        if (Node3D* lamp = made->lamp)
          (void)_wick(room, lamp->to_global(OIL_WICK), OIL_FLAME_HEIGHT * OIL_SCALE, 0.0125f * OIL_SCALE,
                      OIL_FLAME_PHASE, true, 1.05f, &props);
      },
      [at, made] {
        ConservatoryHost& room = *at;
        Node3D* table = made->table;
        if (table == nullptr) return;
        auto feet = std::make_shared<FloorFeet>();
        auto& room_feet = room._floor_feet;
        // Moves the table's feet out of the room's list into one of their own, kept on the table.
        // erase returns the next element, so the iterator advances only in the other branch.
        for (auto it = room_feet.begin(); it != room_feet.end();) {
          if (it->root.get() == table) {
            feet->feet.push_back(*it);
            it = room_feet.erase(it);
          } else {
            ++it;
          }
        }
        table->set_meta_object("bench_floor_feet", feet);
        _finish_wood(room, *made->frame, *table);
        _update_wood_contacts(*made->body, *made->props, *table);
        // After the room has painted its own floor from the remaining feet.
        if (SceneTree* tree = room.tree()) {
          // The deferred call may run after the room or the table is gone, so it holds handles and
          // checks both before use.
          Ref<ConservatoryHost> keep_room(&room);
          Ref<Node3D> keep_table(table);
          tree->call_deferred(&room, [keep_room, keep_table] {
            if (keep_room.valid() && keep_table.valid()) _update_floor_contacts(*keep_room.get(), *keep_table.get());
          });
        }
      },
  };
}

}  // namespace orv::shell
