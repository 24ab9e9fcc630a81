/*
 * Lays out a floor and desk, sets the shared props on them, then adds the figure, the moonlight
 * and the probe. DESK_TOP ties the desk's height to the props, but the points aimed at near the
 * microscope are plain coordinates and do not follow it.
 */
#include "shell/showcase/study_lab/smoke_room.h"

#include "engine/core/file_io.h"
#include "engine/math/color_codes.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {

namespace {

}  // namespace

void SmokeRoom::_build_world() {
  build_floor_and_desk();
  place_props();
  // The look target has the microscope's x and z and lies 0.14 above the desk top, so it has to
  // move whenever the microscope does.
  spawn_alabaster_muse(Vec3(-0.55f, 0.0f, -0.18f), 0.72f, Vec3(0.18f, 0.92f, 0.42f), 1.25f);
  add_area_window_light(*this, Vec3(-2.4f, 2.0f, -0.4f), Vec3(0.0f, 0.9f, 0.35f), Vec2(1.4f, 2.2f), color_from_rgb24(0x84b2ff), 3.8f,
                        9.0f, true, 2.2f);
  add_moonbeam_shaft(*this, Vec3(-2.2f, 2.2f, -0.4f), Vec3(0.3f, 0.4f, 0.5f), 0.55f, 1.15f, 0.18f);
  add_reflection_probe(*this, Vec3(0.0f, 1.5f, 0.4f), Vec3(6.5f, 4.0f, 6.5f), 0.85f, true);
}

void SmokeRoom::build_floor_and_desk() {
  const std::string textures = fs::join(folders.study_library, "textures");
  primitives::PlaneShape floor_shape;
  floor_shape.size = Vec2(6.0f, 6.0f);
  auto* floor = make_child<MeshInstance>(primitives::plane(floor_shape), "Floor");
  floor->set_material_override(make_lightmapped_material(color_from_rgb24(0xd8c8b4), fs::join(textures, "old_wood_floor"), "",
                                                         Vec2(3.0f, 3.0f), 0.7f, 0.2f, 0.0f, 0.2f));
  primitives::BoxShape desk_shape;
  desk_shape.size = Vec3(1.5f, DESK_TOP, 0.85f);
  auto* desk = make_child<MeshInstance>(primitives::box(desk_shape), "Desk");
  // The box is centred on its node: at half of 0.78 it spans y from 0 to 0.78, which puts its top
  // exactly at DESK_TOP.
  desk->set_position(Vec3(0.0f, DESK_TOP * 0.5f, 0.4f));
  desk->set_material_override(make_lightmapped_material(color_from_rgb24(0xe8d5be), fs::join(textures, "dark_wooden_planks"), "",
                                                        Vec2(2.0f, 1.0f), 0.55f, 0.16f, 0.0f, 0.35f));
}

void SmokeRoom::place_props() {
  spawn_tessick_microscope(*this, Vec3(0.18f, DESK_TOP, 0.42f), -0.5f, 1.05f);
  spawn_condenser_globe(*this, Vec3(-0.08f, DESK_TOP, 0.34f), Vec3(0.18f, 0.90f, 0.42f), 1.0f);
  spawn_orlemund_paddle(*this, Vec3(-0.28f, DESK_TOP, 0.56f), 0.35f, 1.0f);
  spawn_open_folio(*this, Vec3(0.05f, DESK_TOP, 0.6f), -0.18f, 0.9f, 1);
  spawn_candlestick(*this, Vec3(-0.35f, DESK_TOP, 0.24f), 1.0f, 1.6f, 4.5f, true, 0.0f);
  spawn_candlestick(*this, Vec3(0.48f, DESK_TOP, 0.28f), 0.9f, 1.3f, 4.0f, false, 1.2f);
  // Hangs 1.57 above the desk top (2.35 - 0.78) and is the one prop whose height does not follow
  // DESK_TOP.
  spawn_orvane_armillary(*this, Vec3(0.0f, 2.35f, 0.35f), 0.85f, 0.06f);
}

}  // namespace orv::shell
