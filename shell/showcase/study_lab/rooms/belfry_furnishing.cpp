// The belfry's furniture, desk and bench dressing, practical lights and
// ambience. The order of the steps decides which use of a scan id imports
// its file and which copies it.
#include <cmath>
#include <numbers>

#include "engine/audio/audio_server.h"
#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/math/color_codes.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/texture.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/rooms/belfry_room.h"
#include "shell/showcase/study_lab/rooms/room_parts.h"

namespace orv::shell {

namespace {

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char can hold.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Culling is off so that a sheet shows from both sides, curled edges included.
std::shared_ptr<StandardMaterial> paper(std::shared_ptr<Texture2D> picture, float roughness) {
  auto m = std::make_shared<StandardMaterial>();
  m->albedo_texture = std::move(picture);
  m->roughness = roughness;
  m->cull = CullMode::Disabled;
  return m;
}

}  // namespace

// The yaw is relative to the bench, as BENCH_ANGLE is added here. Calls to _scan give the full
// angle instead.
Node3D* BelfryRoom::_writing(const std::string& id, const Vec3& at, float yaw, float size) {
  return load_glb(fs::join(_asset_dir, "writing/" + id + ".glb"), *this, at, Vec3(0.0f, BENCH_ANGLE + yaw, 0.0f), size);
}

// Places a scan and lights it. wick_at is measured on the unscaled prop, and size goes to both
// calls so that the flame meets the wick. The result is null only if the scan is; a prop that got
// no light is still returned.
Node3D* BelfryRoom::_practical(const std::string& id, const Vec3& at, float yaw, float size, const Vec3& wick_at,
                               float energy, float reach, float phase) {
  Node3D* prop = _scan(id, at, yaw, size);
  if (prop == nullptr) return nullptr;
  const std::size_t before = _candle_lights.size();
  _attach_flame_and_light(*prop, wick_at, size, energy, reach, true, phase);
  // With no light added, back() would be an earlier prop's light, which would then be restyled, or
  // the list could be empty.
  if (_candle_lights.size() == before) return prop;
  if (Light* light = _candle_lights.back().light.get()) {
    light->color = color_from_hex_or("#ff9f51");
    light->size = 0.003f;
    light->shadow_blur = 0.55f;
    light->shadow_bias = 0.009f;
    light->shadow_normal_bias = 0.12f;
    light->omni_shadow_mode = LightSettings::OmniShadowMode::DualParaboloid;
    light->volumetric_fog_energy = 0.11f;
  }
  return prop;
}

void BelfryRoom::_furnish_attic() {
  auto rug = belfry_material("belfry_rug");
  const std::pair<const char*, const char*> wool[] = {{"dyed_wool", "folio/woven_pile.jpg"},
                                                       {"wool_normal", "surfaces/rug/nor_gl.jpg"},
                                                       {"wool_arm", "surfaces/rug/arm.jpg"}};
  for (const auto& [uniform, file] : wool) {
    // A texture that fails to load leaves its uniform untouched, and the rug is still laid.
    if (auto t = load_texture_cached(fs::join(_asset_dir, file))) rug->set_parameter(uniform, std::shared_ptr<Texture>(t));
  }
  _leaf("LottoCarpet", Vec3(-0.28f, 0.015f, 1.73f), BENCH_ANGLE + kPiF / 2.0f - 0.045f, Vec2(1.92f, 2.98f), rug, 0.008f);
  _scan("GothicCabinet_01", Vec3(1.8f, 0.0f, -2.44f), -0.36f, 0.94f);
  _scan("ClassicConsole_01", Vec3(-2.46f, 0.0f, -1.47f), 1.36f, 0.86f);
  // The shawl is loaded as a child of the chair and so takes over its place, turn and 0.88 scale.
  // It is attached before the walk over the parts, so the name test is what limits the tint to the
  // chair's own upholstery.
  if (Node3D* chair = _scan("ArmChair_01", Vec3(2.48f, 0.0f, -0.7f), -1.15f, 0.88f)) {
    (void)load_glb(fs::join(_v3_dir, "shawl_v3.glb"), *chair, Vec3(0.0f));
    each_mesh_part(*chair, [](MeshInstance& part) {
      auto* cloth = dynamic_cast<StandardMaterial*>(part.active_material(0).get());
      if (cloth != nullptr && lower(cloth->resource_name()).find("armchair") != std::string::npos)
        cloth->albedo_color = color_from_hex_or("#a4987c");
    });
  }
  _scan("wooden_stool_01", Vec3(-1.13f, 0.018f, 2.7f), 0.27f, 1.0f);
  _scan("wine_barrel_01", Vec3(-2.58f, 0.0f, -2.73f), 0.35f, 0.96f);
  _scan("wicker_basket_01", Vec3(-1.92f, 0.0f, -0.12f), -0.25f, 1.0f);
  _scan("Shelf_01", Vec3(-1.16f, 0.0f, -3.83f), 0.0f, 1.0f);
  for (int r = 0; r < 6; ++r) {
    // Six shelves, from y = 0.379 up to 1.787. The long set shifts right on even shelves and left
    // on odd ones, and copysign puts the short row on the other side: x = -1.03 and -1.47 for r =
    // 0, then -1.32 and -0.85 for r = 1.
    const float y = 0.379f + 0.28155f * float(r);
    const float dx = r % 2 == 0 ? 0.13f : -0.16f;
    _scan("book_encyclopedia_set_01", Vec3(-1.16f + dx, y, -3.813f), 0.012f * float(r), 0.94f);
    _scan("books_row_short", Vec3(-1.16f - std::copysign(0.31f, dx), y, -3.8f), -0.06f, 0.86f);
  }
  _scan("wooden_crate_01", Vec3(-2.42f, 0.0f, -0.21f), 0.18f, 1.0f);
  _scan("treasure_chest", Vec3(-1.62f, 0.0f, -2.66f), 0.21f, 0.87f);
  _scan("antique_ceramic_vase_01", Vec3(-2.49f, 0.817f, -1.8f), 0.84f, 0.67f);
  _scan("CheeseBox_01", Vec3(-2.3f, 0.817f, -1.62f), -0.62f, 0.91f);
  // This has to be the first use of the lantern's id. _dress_desk later takes the lantern from
  // _scan_templates and fits its flame for this scale of 0.87.
  _scan("Lantern_01", Vec3(-2.38f, 0.817f, -1.18f), -0.24f, 0.87f);
}

void BelfryRoom::_gear_lantern() {
  Node3D* lantern = _scan("Lantern_01", Vec3(0.96f, 3.87f, -2.9f), 0.49f, 1.32f);
  if (lantern == nullptr) return;
  const std::size_t before = _candle_lights.size();
  // The 1.32 repeats the scale of the scan above; change both together or the flame leaves the
  // wick.
  _attach_flame_and_light(*lantern, Vec3(0.0f, 0.091f, 0.0f), 1.32f, 1.21f, 1.75f, false, 1.71f);
  if (_candle_lights.size() > before) {
    if (Light* light = _candle_lights.back().light.get()) {
      light->color = color_from_hex_or("#ff9c48");
      light->volumetric_fog_energy = 0.22f;
    }
  }
  primitives::TorusShape link;
  link.inner_radius = 0.012f;
  link.outer_radius = 0.017f;
  link.rings = 12;
  link.ring_segments = 6;
  auto chain = std::make_shared<MultiMesh>();
  chain->set_mesh(primitives::torus(link));
  // The instances must exist before the loop writes transforms 0 to 33.
  chain->set_instance_count(34);
  const Basis upright = Basis::from_axis_angle(Vec3(1.0f, 0.0f, 0.0f), kPiF / 2.0f);
  const Basis stretch = Basis::from_scale(Vec3(0.78f, 1.4f, 0.78f));
  for (int i = 0; i < 34; ++i) {
    const float turn = 0.24f + (i % 2 == 0 ? 0.0f : kPiF / 2.0f);
    // Read from the right: the ring is stood up, turned about the vertical, then stretched. The
    // stretch must stay left of upright so that its 1.4 acts along the vertical. A link becomes 2
    // * 0.017 * 1.4 = 0.048 tall against a spacing of 0.034, so neighbours, a quarter turn apart,
    // overlap like a real chain.
    const Basis b = stretch * Basis::from_axis_angle(Vec3(0.0f, 1.0f, 0.0f), turn) * upright;
    chain->set_instance_transform(i, Transform3D(b, Vec3(0.96f, 4.245f + 0.034f * float(i), -2.9f)));
  }
  auto iron = std::make_shared<StandardMaterial>();
  iron->albedo_color = color_from_hex_or("#4b443e");
  iron->metallic = 0.78f;
  iron->roughness = 0.43f;
  auto* links = add_child(std::make_unique<MultiMeshInstance>(chain, "LanternChain"), true);
  links->set_material_override(iron);
}

void BelfryRoom::_dress_desk() {
  _specimen_optics();
  if (Node3D* paddle = spawn_orlemund_paddle(*this, _desk(-0.32f, 0.055f), BENCH_ANGLE + kPiF + 0.16f, 1.04f)) {
    each_mesh_part(*paddle, [this](MeshInstance& part) {
      // The lens branch checks mesh, surface count and material before it reads the name, since a
      // part may lack them. It then sets the mesh's own material as the override, replacing any
      // the part carried.
      if (part.name().find("OakStandBlock") != std::string::npos) {
        part.set_material_override(_surface("BenchOak"));
      } else if (part.mesh() && part.mesh()->surface_count() > 0 && part.mesh()->surface_material(0) &&
                 part.mesh()->surface_material(0)->resource_name() == "CrystalBeadLens") {
        part.set_material_override(part.mesh()->surface_material(0));
      }
    });
    _batch_brass(paddle);
  }
  auto plate = paper(load_texture_cached(fs::join(_asset_dir, "folio/tessick_plate.jpg")), 0.9f);
  _leaf("TessickFleaPlate", _desk(-0.54f, 0.24f, 0.003f), BENCH_ANGLE - 0.16f, Vec2(0.41f, 0.282f), plate, 0.014f);
  // A duplicate, so that the new picture does not show up on the plate as well. Roughness and the
  // disabled culling carry over. The cast relies on duplicate() returning the same material type.
  auto notes = std::static_pointer_cast<StandardMaterial>(plate->duplicate());
  notes->albedo_texture = load_texture_cached(fs::join(_asset_dir, "writing/observation_vellum.png"));
  _leaf("AnimalculeNotes", _desk(0.23f, 0.22f, 0.003f), BENCH_ANGLE + 0.11f, Vec2(0.27f, 0.19f), notes, 0.007f);
  _writing("observation_scroll", _desk(-0.022f, 0.21f, 0.003f), -0.17f, 0.85f);
  _writing("inkpot", _desk(-0.17f, -0.19f), 0.28f, 0.92f);
  _writing("goose_quill", _desk(-0.2f, 0.23f, 0.0045f), -1.67f, 0.99f);
  _writing("folded_chart", _desk(0.76f, 0.105f), -0.16f, 0.97f);
  _writing("rolled_chart", _desk(0.04f, -0.36f), 0.24f, 1.16f);
  // The three models share the bench's centre and angle, so where their pieces lie on it is fixed
  // inside the files.
  for (const char* file : {"clock_tools_v3.glb", "burnt_wax_v3.glb", "spare_wheels.glb"})
    v3_model(file, BENCH_CENTRE, BENCH_ANGLE);
  v3_model("observation_slate_v3.glb", _desk(0.47f, 0.15f, 0.003f), BENCH_ANGLE - 0.21f, 1.08f);
  // Yaws here are full angles: entries with BENCH_ANGLE turn with the bench, the others do not.
  // The last two books are stacked by hand at 0.0357 and 0.0585 above the first, so a new scale
  // for a lower one means new heights above it.
  const struct {
    const char* id;
    Vec3 at;
    float yaw, scale;
  } scans[] = {{"magnifying_glass_01", _desk(-0.49f, 0.27f, 0.012f), 1.85f, 1.0f},
               {"seadogs_compass", _desk(0.78f, 0.26f), BENCH_ANGLE - 0.4f, 0.85f},
               {"book_encyclopedia_17_flat", _desk(0.78f, -0.15f), BENCH_ANGLE + 0.06f, 1.0f},
               {"book_encyclopedia_03_flat", _desk(0.79f, -0.14f, 0.0357f), BENCH_ANGLE - 0.045f, 1.0f},
               {"binder_notebook", _desk(0.77f, -0.14f, 0.0585f), BENCH_ANGLE - 0.16f, 0.66f},
               {"chemistry_set_bottle_clear_b", _desk(-0.43f, -0.12f), 0.25f, 1.58f},
               {"chemistry_set_bottle_dark_b", _desk(-0.66f, -0.22f), -0.45f, 1.12f},
               {"chemistry_set_bottle_clear_d", _desk(-0.54f, -0.27f), 1.28f, 1.42f},
               {"chemistry_set_bottle_dark_d", _desk(0.91f, 0.02f), -0.75f, 0.84f}};
  for (const auto& s : scans) _scan(s.id, s.at, s.yaw, s.scale);
  _practical("vintage_oil_lamp", _desk(0.57f, -0.345f), -0.4f, 0.61f, Vec3(0.0f, 0.469f, 0.0f), 1.26f, 2.65f, 2.52f);
  _practical("brass_candleholder_02", _desk(-0.81f, -0.14f), -0.26f, 0.96f, Vec3(-0.00022f, 0.3809f, -0.00022f), 1.0f,
             2.8f, 0.2f);
  // Runs after the _practical call above, which brings the holder in; if that failed, the pointer
  // is null and this is skipped. The two side wicks get flames with energy and reach 0, so the
  // middle candle's light serves for all three.
  if (Node3D* holder = _scan_templates["brass_candleholder_02"].get()) {
    _attach_flame_and_light(*holder, Vec3(-0.10592f, 0.3653f, -0.00018f), 0.96f, 0.0f, 0.0f, false, 3.17f);
    _attach_flame_and_light(*holder, Vec3(0.10586f, 0.3637f, -0.00021f), 0.96f, 0.0f, 0.0f, false, 1.9f);
  }
  // The lantern on the console, not one on the desk. _furnish_attic has to have placed it already,
  // or there is nothing here to light.
  if (Node3D* lantern = _scan_templates["Lantern_01"].get())
    _attach_flame_and_light(*lantern, Vec3(0.0f, 0.091f, 0.0f), 0.87f, 0.68f, 1.85f, false, 1.22f);
}

void BelfryRoom::_specimen_optics() {
  Node3D* scope = _scan("vintage_microscope", _desk(-0.09f, -0.14f), BENCH_ANGLE - 0.32f, 1.1f);
  if (scope == nullptr) return;
  // A point on the microscope, carried through its place, turn and 1.1 scale into world space and
  // then back into the room's own space. The bead and the spot are placed in room space, while the
  // globe is handed the world position, hence the second conversion below. If the microscope
  // moves, all three follow.
  const Vec3 drop = to_local(scope->to_global(Vec3(0.0f, 0.149f, 0.033f)));
  Node3D* globe = spawn_condenser_globe(*this, _desk(0.12f, -0.05f), to_global(drop), 1.0f);
  // Without a globe to gather the light, the water bead and the spot are left out too.
  if (globe == nullptr) return;
  _batch_brass(globe);
  auto condenser = belfry_material("belfry_condenser");
  each_mesh_part(*globe, [&condenser](MeshInstance& part) {
    if (part.name().find("Sphere") != std::string::npos || part.name().find("Glass") != std::string::npos)
      part.set_material_override(condenser);
  });
  // Copied first, because radius and background distance set on the shared material would also
  // change the globe.
  auto bead_material = std::static_pointer_cast<ShaderMaterial>(condenser->duplicate());
  bead_material->set_parameter("radius_m", 0.005f);
  bead_material->set_parameter("background_distance", 0.018f);
  primitives::SphereShape bead;
  bead.radius = 0.005f;
  // About half the 0.01 diameter, so the bead is a flattened drop and not a ball.
  bead.height = 0.0052f;
  auto* water = add_child(std::make_unique<MeshInstance>(primitives::sphere(bead), "VeruzCanalWater"), true);
  water->set_material_override(bead_material);
  water->set_position(drop);
  // The light starts 0.155 above the globe's place on the desk and aims at the drop, as if the
  // globe had focused it. Move the globe and this position must move with it.
  _spot("CondensedCandlelight", _desk(0.12f, -0.05f, 0.155f), drop, color_from_hex_or("#ffda93"), 0.032f, 0.38f, 7.0f, 0.03f, false);
}

void BelfryRoom::_window_bench() {
  // Height of the table top, on which the bench's props stand. The proof lies 2 mm above it and
  // the magnifying glass 7 mm, so the glass rests over the sheet.
  constexpr float h = 0.79954f;
  _scan("wooden_table_02", Vec3(-2.88f, 0.0f, 1.13f), kPiF / 2.0f);
  if (Node3D* scope = spawn_tessick_microscope(*this, Vec3(-2.86f, h, 1.045f), 0.7f, 1.08f)) {
    // Removed before the walk below, whose "Slide" test its name would match as well.
    if (Node* glow = scope->find_child("MicroscopeSlideGlow")) glow->free_now();
    auto slide = std::make_shared<StandardMaterial>();
    slide->albedo_color = Color(0.7f, 0.8f, 0.71f, 0.35f);
    slide->transparency = Transparency::Alpha;
    slide->roughness = 0.12f;
    each_mesh_part(*scope, [&](MeshInstance& part) {
      if (part.name() == "LeatherBarrel") {
        part.set_material_override(_patina("surfaces/leather_red_02", color_from_hex_or("#cbb8a2"), Vec2(1.4f, 1.0f)));
      } else if (part.name().find("Slide") != std::string::npos) {
        part.set_material_override(slide);
      }
    });
    _batch_brass(scope);
  }
  _leaf("WorkingProof", Vec3(-2.68f, 0.80154f, 1.28f), -0.84f, Vec2(0.27f, 0.19f),
        paper(load_texture_cached(fs::join(_asset_dir, "folio/tessick_plate.jpg")), 0.94f), 0.012f);
  _scan("magnifying_glass_01", Vec3(-2.685f, h + 0.007f, 1.29f), 0.2f, 0.75f);
  _scan("chemistry_set_bottle_clear_b", Vec3(-3.01f, h, 1.34f), -0.66f, 1.39f);
  _scan("chemistry_set_bottle_dark_d", Vec3(-2.96f, h, 1.48f), 1.16f, 1.24f);
  _practical("brass_candleholder_01", Vec3(-3.06f, h, 0.74f), 0.12f, 0.79f, Vec3(0.0f, 0.3496f, 0.0f), 0.57f, 1.95f,
             1.1f);
}

void BelfryRoom::_play_ambience() {
  // Outside a scene tree there is no audio server to ask, so the room stays silent.
  if (tree() == nullptr) return;
  AudioServer& audio = AudioServer::of(*tree());
  // The silent dummy driver has nothing to play into.
  if (std::string_view(audio.driver_name()) == "null") return;
  std::shared_ptr<AudioClip> clip;
  if (AudioClip::load(fs::join(_v3_dir, "belfry_ambient.wav"), clip) != Error::Ok || !clip) return;
  // The loop end in frames at the mixer's rate: a clip of 10 s at 48000 Hz gives 480000. Rounding
  // keeps a length just under a whole frame from losing that frame.
  const auto end = std::int64_t(std::llround(clip->length() * double(audio.mix_rate())));
  auto looping = clip->with_loop(true);
  (void)looping->set_loop_points(0, end);
  // The stream must be set before play(), or the player would start with nothing to play.
  auto* player = add_child(std::make_unique<SoundPlayer>("RainOnLeadAndEscapement"), true);
  player->set_stream(looping);
  player->play();
}

}  // namespace orv::shell
