/*
 * Builds a study behind a portal gate, with a living cell on its table, and carries the viewer
 * from that cell down into a molecular scene. The gate's crossing signal leads to _crossed, which
 * lends the viewer's camera the studio's look or gives its own back; the cell's request leads to
 * _start_transition. From then on `tick` advances the voyage and passes its state to
 * _advance_transition until arrival. Whether the voyage is visible, `_transitioning` and
 * `_microscopic_visible` together decide camera layers, visibility and cleanup. Camera values are
 * saved at the first override and must be restored before another camera is bound.
 */
#include "shell/showcase/creative_studio/studio_room.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar_float.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "shell/core/globe_view.h"
#include "shell/core/launcher_view.h"
#include "shell/core/hand_cutouts.h"
#include "shell/showcase/creative_studio/cobalt_hands.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/spindle_anatomy.h"
#include "shell/showcase/creative_studio/study_furnishings.h"

namespace orv::shell {

namespace {

// Returns the text without outer white space and in lower case: "  Split It OPEN " becomes "split
// it open", and a blank string becomes empty. The casts to unsigned char are needed because the
// character functions are undefined for negative values, which bytes beyond ASCII can have.
std::string trimmed_lower(const std::string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  std::string out = text.substr(a, b - a);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Visits a node before its children, depth first. `visit` must leave the tree's shape alone,
// because the calls further up are still looping over their child lists.
template <class F>
void walk(Node& node, const F& visit) {
  visit(node);
  for (Node* child : node.children()) walk(*child, visit);
}

}  // namespace

StudioRoom::StudioRoom() : Node3D("CreativeStudio") {}

StudioRoom::~StudioRoom() = default;

Node3D* StudioRoom::hands() const { return _hands; }

// ---- Build ------------------------------------------------------------------------

void StudioRoom::_ready() {
  // A repeated call finds the room in place and builds nothing, so the interior and the signal
  // connections are not doubled.
  if (_room) return;
  _room = add_child(std::make_unique<Node3D>("StudioInterior"));
  // The gate's fields are set and its signal connected before add_child, so that they are in place
  // when the node enters the tree. The cell, cathedral and voyage below follow the same pattern.
  auto gate = std::make_unique<PortalGate>();
  gate->show_frame = show_zipper_frame;
  gate->opening = initial_opening;
  gate->crossed.connect(this, [this](bool inside) { _crossed(inside); });
  _gate = add_child(std::move(gate));

  // Comes before the condenser, the lighting and the teacher, since the first two take materials
  // and lights from it and _cache_study compares against its shaders.
  _furnishings = std::make_unique<StudyFurnishings>(*_room, _gate, STUDIO_LAYER);
  _furnishings->build(room_dimensions, _table(), TABLE_SIZE);
  _build_condenser();
  if (!live_portal) _build_matrix_view();
  _build_lighting();

  auto made = std::make_unique<LivingCell>();
  made->portal = _gate;
  made->set_position(_cell_rest());
  made->split_started.connect(this, [this] { teaching_cue.emit(); });
  made->microscopic_requested.connect(this, [this] { _start_transition(); });
  cell = add_child(std::move(made));
  // The cell is a child of this node and not of `_room`, so the pass over the room further down
  // would miss it.
  _set_render_layer(*cell, STUDIO_LAYER);

  _build_teacher();
  _hands = _room->add_child(std::make_unique<CobaltHands>());
  _hands->set_presence(0.0f);
  _set_render_layer(*_room, STUDIO_LAYER);
  _set_window_projection(!live_portal);
  // Must follow the building of everything under `_room`, as lights and materials added later are
  // not in the lists that the dive scales.
  _cache_study();

  auto molecular = std::make_unique<MolecularCathedral>();
  molecular->resources() = cathedral_resources;
  molecular->set_visible(false);
  cathedral = add_child(std::move(molecular));
  _set_render_layer(*cathedral, MOLECULAR_LAYER);
  // Left until the cathedral is assigned, because it takes over the cathedral's atmosphere.
  _build_environment();

  auto dive = std::make_unique<NuclearVoyage>();
  dive->portal = _gate;
  voyage = add_child(std::move(dive));
  // With a live portal the study starts hidden; `tick` shows it once the viewer is inside or can
  // look in through the opening.
  if (live_portal) _set_study_visible(false);
  set_process(true);
}

// Records the room's resting transform, its lights and its study materials, so that
// apply_study_scale can work from fixed values instead of from its own last result.
void StudioRoom::_cache_study() {
  _room_rest = _room->transform();
  _study_lights.clear();
  _study_materials.clear();
  const auto keep = [this](const std::shared_ptr<Material>& m) {
    auto shader = std::dynamic_pointer_cast<ShaderMaterial>(m);
    if (!shader || !shader->shader()) return;
    // Only materials using the furnishings' opaque or glass shader are kept, because these are the
    // ones sent the study_inv uniforms. The search below drops duplicates, as several nodes may
    // share one material.
    if (shader->shader() != _furnishings->opaque() && shader->shader() != _furnishings->glass()) return;
    if (std::find(_study_materials.begin(), _study_materials.end(), shader) == _study_materials.end())
      _study_materials.push_back(shader);
  };
  walk(*_room, [&](Node& node) {
    if (auto* light = dynamic_cast<Light*>(&node)) {
      // Range has a meaning for omni and spot lights alone. Others store 0, which
      // apply_study_scale does not read.
      const bool reaches = light->kind() == Light::Kind::Omni || light->kind() == Light::Kind::Spot;
      _study_lights.push_back(StudyLight{light, reaches ? light->range : 0.0f, light->energy});
    }
    auto* geometry = dynamic_cast<GeometryInstance*>(&node);
    if (!geometry) return;
    // An override stands in for the surface materials, so those are looked at only when there is
    // none.
    if (geometry->material_override()) {
      keep(geometry->material_override());
    } else if (auto* mesh = dynamic_cast<MeshInstance*>(&node); mesh && mesh->mesh()) {
      for (int i = 0; i < mesh->mesh()->surface_count(); ++i) keep(mesh->active_material(i));
    }
  });
}

// Replaces the layers of the whole subtree without keeping the old ones. Lights also get a cull
// mask limited to the studio and molecular bits, so passing STUDIO_LAYER | FINALE_UI_LAYER leaves
// them lighting the studio layer only.
void StudioRoom::_set_render_layer(Node& node, std::uint32_t layer) {
  walk(node, [layer](Node& n) {
    if (auto* light = dynamic_cast<Light*>(&n)) {
      light->set_layers(layer);
      light->set_cull_mask(layer & (STUDIO_LAYER | MOLECULAR_LAYER));
    } else if (auto* visual = dynamic_cast<VisualInstance*>(&n)) {
      visual->set_layers(layer);
    }
  });
}

// Shows or hides room and cell together, as they are siblings. The window's projection is on only
// while the study is shown with no dive under way and the molecular scene not reached.
void StudioRoom::_set_study_visible(bool active) {
  _room->set_visible(active);
  cell->set_visible(active);
  _set_window_projection(active && !_diving() && !_microscopic_visible);
}

// ---- Contract -----------------------------------------------------------------------

void StudioRoom::set_table_depth(float depth_m) { table_center.y = std::clamp(depth_m, MIN_TABLE_Z, TABLE_Z); }

void StudioRoom::set_portal_open(float amount) {
  // An unchanged amount returns before the counter, so `_portal_calls` counts changes and not
  // requests.
  if (!_gate || _gate->opening == amount) return;
  ++_portal_calls;
  _gate->set_portal_open(amount);
}

bool StudioRoom::_viewer_valid() const { return _camera.valid(); }

bool StudioRoom::_diving() const { return voyage && voyage->is_visible(); }

// Tells whether the viewer stands outside and looks through the opening. The test is done in the
// gate's frame, where the portal lies on z = 0, the outside has negative z and the room lies
// towards positive z.
bool StudioRoom::is_viewing_portal() const {
  Camera* camera = _camera.get();
  if (!camera || !_gate || _gate->opening <= 0.0f) return false;
  const Transform3D to_gate = _gate->global_transform().affine_inverse();
  const Transform3D view = camera->global_transform();
  const Vec3 eye = to_gate * view.origin;
  const Vec3 direction = to_gate.basis * -view.basis[2];
  if (eye.z >= 0.0f || direction.z <= 0.0f) return false;
  // Follows the view line to z = 0. An eye at (0.2, 1.5, -2) with direction (0.1, 0, 1) hits (0.4,
  // 1.5, 0). The direction needs no unit length, since the division cancels it, and the check
  // above rules out a zero or negative z.
  const Vec3 hit = eye - direction * (eye.z / direction.z);
  return _gate->contains(Vec2(hit.x, hit.y));
}

void StudioRoom::follow_viewer() {
  if (Camera* camera = _camera.get(); camera && _gate) _gate->update_view(camera->global_position());
}

void StudioRoom::bind_viewer(Camera* camera, Node3D* xr_origin) {
  // The old viewer is released first, while `_camera` and `_origin` still point at it; after the
  // assignments its saved values would go to the wrong camera. A null camera just unbinds.
  _suppress_passthrough(false);
  _restore_camera();
  _free_veil();
  _camera = camera;
  _origin = xr_origin;
  _suppress_passthrough(_gate && _gate->inside());
  if (_gate) _gate->reset_view();
  if (!camera) return;
  _build_veil();
  // A viewer bound while the gate already counts as inside gets no crossing signal, so the camera
  // is set here for the current stage, as _crossed would do it.
  if (_gate && _gate->inside()) {
    if (_microscopic_visible)
      _set_camera(_studio_environment, cathedral->optics, MOLECULAR_LAYER);
    else if (_diving())
      _set_camera(_studio_environment, cathedral->optics, STUDIO_LAYER | MOLECULAR_LAYER);
    else
      _set_camera(_studio_environment, cathedral->optics);
  }
  if (_veil) _veil->set_visible(_transitioning);
}

void StudioRoom::enter_studio() {
  if (_gate) _gate->enter_studio();
}

void StudioRoom::exit_studio() {
  // Without a gate in the tree there is no crossing to wait for, so only the viewer's own state is
  // given back.
  if (!_gate || !_gate->is_inside_tree()) {
    _suppress_passthrough(false);
    _restore_camera();
    return;
  }
  // When inside, the gate is asked to exit and its signal does the cleanup. Otherwise no crossing
  // would follow, yet a preview through a live portal may have changed the camera, so the cleanup
  // is called directly.
  if (_gate->inside())
    _gate->exit_studio();
  else
    _leave_studio();
}

void StudioRoom::play_teaching_cue() {
  if (!_voice || !tree()) return;
  // The clip is loaded at the first play. If that fails the stream stays empty, nothing sounds,
  // and the next call tries again.
  if (!_voice->stream()) {
    const std::string path = tree()->paths().package(TEACHING_AUDIO);
    std::shared_ptr<AudioClip> clip;
    if (fs::exists(path) && AudioClip::load(path, clip) == Error::Ok && clip) _voice->set_stream(clip);
  }
  if (_voice->stream()) _voice->play();
}

void StudioRoom::split_open() {
  if (cell) cell->split_open();
}

// Passes the request to the cell; the dive itself begins in _start_transition, which is connected
// to the cell's signal. False means the molecular scene cannot be used.
bool StudioRoom::enter_microscopic_world() {
  if (!cathedral || !cathedral->available()) {
    log::warn("creative studio: the molecular world is unavailable, the dive cannot start");
    return false;
  }
  cell->enter_microscopic_world();
  return true;
}

// Returns true when the phrase was acted on. Phrases may sit anywhere in the transcript, and "take
// me inside" wins when both commands occur. Outside the room or in the molecular scene nothing is
// handled.
bool StudioRoom::handle_voice(const std::string& transcript) {
  if (!_gate || !_gate->inside() || _microscopic_visible) return false;
  const std::string said = trimmed_lower(transcript);
  if (said.find("take me inside") != std::string::npos) return enter_microscopic_world();
  if (said.find("split it open") != std::string::npos || said.find("split the cell") != std::string::npos) {
    split_open();
    return true;
  }
  return false;
}

// ---- Camera ---------------------------------------------------------------------------

void StudioRoom::_set_camera(std::shared_ptr<Environment> environment, std::shared_ptr<CameraAttributes> attributes,
                             std::uint32_t layers) {
  Camera* camera = _camera.get();
  if (!camera) return;
  // Saved at the first override only. A later call would otherwise record the studio's own values
  // as the viewer's, and _restore_camera could not bring the originals back.
  if (!_overridden) {
    _saved_environment = camera->environment();
    _saved_attributes = camera->attributes();
    _saved_mask = camera->cull_mask();
    _saved_near = camera->near();
    _saved_far = camera->far();
    _overridden = true;
  }
  // Compared here because the move below leaves the pointer empty.
  const bool study_air = environment && environment == _studio_environment;
  camera->set_environment(std::move(environment));
  camera->set_attributes(std::move(attributes));
  if ((layers & MOLECULAR_LAYER) || study_air)
    (void)camera->set_near_far(VOYAGE_NEAR, _microscopic_visible && !_diving() ? ARRIVAL_FAR : VOYAGE_FAR);
  // Only the pure molecular mask lends the globe and launcher views to the finale layer; the
  // combined mask used during the dive does not.
  if (layers == MOLECULAR_LAYER) {
    if (tree()) {
      _lend_finale_ui(dynamic_cast<Node*>(GlobeView::of(tree())));
      _lend_finale_ui(dynamic_cast<Node*>(LauncherView::of(tree())));
    }
    layers |= FINALE_UI_LAYER;
  }
  // Zero layers mean the viewer's own mask plus the studio. It starts from the saved mask, so bits
  // from an earlier stage do not pile up.
  camera->set_cull_mask(layers ? layers : _saved_mask | STUDIO_LAYER);
}

void StudioRoom::_lend_finale_ui(Node* root) {
  if (!root) return;
  walk(*root, [this](Node& n) {
    auto* geometry = dynamic_cast<GeometryInstance*>(&n);
    // A node already lent is skipped; recording it twice would save layers that include the finale
    // bit, and the return would then leave it set.
    if (!geometry || _finale_ui.count(geometry->id())) return;
    _finale_ui[geometry->id()] = Lent{geometry, geometry->layers()};
    geometry->set_layers(geometry->layers() | FINALE_UI_LAYER);
  });
}

// Undoes _set_camera and _lend_finale_ui, and does nothing when neither has run. The flag is
// cleared even if the camera is gone, so the next one bound gets its own values saved. Lent nodes
// that no longer exist are skipped.
void StudioRoom::_restore_camera() {
  if (_overridden) {
    if (Camera* camera = _camera.get()) {
      camera->set_environment(_saved_environment);
      camera->set_attributes(_saved_attributes);
      camera->set_cull_mask(_saved_mask);
      (void)camera->set_near_far(_saved_near, _saved_far);
    }
    _overridden = false;
  }
  for (auto& [id, lent] : _finale_ui)
    if (GeometryInstance* node = lent.node.get()) node->set_layers(lent.layers);
  _finale_ui.clear();
}

void StudioRoom::_suppress_passthrough(bool on) {
  Node3D* origin = _origin.get();
  // An origin already gone from the tree (the whole tree closing) has no
  // cut-outs left to show.
  if (!origin || !origin->is_inside_tree()) return;
  if (auto* occlusion = dynamic_cast<HandCutouts*>(origin->find_child("HandOcclusion")))
    occlusion->set_suppressed(on);
  if (auto* arms = dynamic_cast<HandCutouts*>(origin->find_child("ForearmDepth"))) arms->set_suppressed(on);
}

// Hangs the transition quad on the camera so that it follows the head. At 0.36 ahead, a quad 2
// wide reaches atan(1 / 0.36), about 70 degrees, to each side. It starts hidden.
void StudioRoom::_build_veil() {
  Camera* camera = _camera.get();
  if (!camera || !tree()) return;
  primitives::QuadShape shape;
  shape.size = Vec2(2.0f, 2.0f);
  _veil_material = Geometry::material(Geometry::package_shader(*tree(), VeilShader));
  _veil_material->set_render_priority(120);
  MeshInstance* veil = Geometry::mesh(*camera, primitives::quad(shape), _veil_material, Vec3(0.0f, 0.0f, -0.36f));
  _veil = veil;
  _veil->set_name("MembraneTransitionVeil");
  _veil->set_extra_cull_margin(2.0f);
  _veil->set_cast_shadow(ShadowCasting::Off);
  // On both layers, so that the veil is drawn whether the camera's mask holds the studio, the
  // molecular layer or both.
  _veil->set_layers(STUDIO_LAYER | MOLECULAR_LAYER);
  _veil->set_visible(false);
}

void StudioRoom::_free_veil() {
  MeshInstance* veil = _veil.get();
  // The veil belongs to the camera's tree and not to this room, so it has to be taken out by hand.
  // remove_child hands over ownership, and the node is destroyed when `gone` leaves scope.
  if (veil && veil->parent()) std::unique_ptr<Node> gone = veil->parent()->remove_child(veil);
  _veil.reset();
  _veil_material.reset();
}

// ---- Crossing and leaving ----------------------------------------------------------------

void StudioRoom::_crossed(bool inside) {
  if (inside) {
    if (_matrix_view) _matrix_view->set_visible(true);
    _suppress_passthrough(true);
    if (_viewer_valid()) {
      // Tested before the dive, so that the molecular mask wins if the voyage is still visible
      // after arrival.
      if (_microscopic_visible)
        _set_camera(cathedral->atmosphere, cathedral->optics, MOLECULAR_LAYER);
      else if (_diving())
        _set_camera(_studio_environment, cathedral->optics, STUDIO_LAYER | MOLECULAR_LAYER);
      else
        _set_camera(_studio_environment, cathedral->optics);
    }
    studio_entered.emit();
    return;
  }
  if (_matrix_view) _matrix_view->set_visible(false);
  _leave_studio();
  studio_exited.emit();
}

// Gives the viewer back and returns the study to rest. If no dive was begun it stops after the
// lights, materials and grabs; otherwise it also ends the voyage and resets the cell.
void StudioRoom::_leave_studio() {
  _suppress_passthrough(false);
  _restore_camera();
  if (_voice) _voice->stop();
  // Emptied before apply_study_scale, which then falls back to the cached resting energies instead
  // of the last flicker values.
  _animated_energy.clear();
  apply_study_scale(_room_rest, 1.0f, 1.0f);
  // Has to follow apply_study_scale, which switches this uniform on.
  for (const auto& m : _study_materials) Geometry::set_uniform(*m, "use_study_inv", false);
  if (!_diving() && !_microscopic_visible && !_transitioning) {
    _set_window_projection(_room->is_visible());
    cell->update_grabs(std::nullopt, std::nullopt);
    return;
  }
  _transitioning = false;
  _microscopic_visible = false;
  _transition_progress = 0.0f;
  if (_veil) _veil->set_visible(false);
  if (_veil_material) {
    Geometry::set_uniform(*_veil_material, "veil", 0.0f);
    Geometry::set_uniform(*_veil_material, "progress", 0.0f);
  }
  // The flags are cleared and the voyage stopped before _set_study_visible below, because that
  // call reads them to decide on the window's projection.
  voyage->stop();
  cathedral->stop();
  _reset_study_air();
  // Also removes the finale bit that arrival put on the room and the cell.
  _set_render_layer(*_room, STUDIO_LAYER);
  _set_render_layer(*cell, STUDIO_LAYER);
  cell->reset(_cell_rest());
  _set_study_visible(!live_portal || is_viewing_portal());
  _gate->set_visible(true);
  _gate->reset_view();
}

// Returns what lies outside this room: the camera's values, the veil hung on it, the hand cut-outs
// and the renderer's subsurface settings. The saved settings are then dropped, so a second exit
// does not write them again.
void StudioRoom::_exit_tree() {
  if (voyage) voyage->stop();
  _suppress_passthrough(false);
  _restore_camera();
  _free_veil();
  if (_saved_sss && tree()) {
    RenderSettings& rs = RenderServer::of(*tree()).settings();
    rs.subsurface_scattering_quality = _saved_sss->quality;
    rs.subsurface_scattering_scale = _saved_sss->scale;
    rs.subsurface_scattering_depth_scale = _saved_sss->depth_scale;
    _saved_sss.reset();
  }
}

// ---- Frame ---------------------------------------------------------------------------------

void StudioRoom::_process(double delta) { tick(static_cast<float>(delta)); }

// Advances one frame: study lights, portal preview and hands first, then the cell and teacher
// while the room shows, then the voyage or the molecular scene.
void StudioRoom::tick(float delta, float teacher_voice_level) {
  if (!_room) return;
  Camera* camera = _camera.get();
  follow_viewer();
  const bool inside = _gate->inside();
  if (!_microscopic_visible) {
    _lighting_time += delta;
    _furnishings->tick(_lighting_time);
    for (const StudyFurnishings::CandleLight& candle : _furnishings->candle_lights()) {
      if (!candle.light) continue;
      // The candle's energy is stored before the fade is applied, so apply_study_scale can start
      // from the unfaded value. With 0.8 stored and a factor of 0.5, both places arrive at 0.4.
      _animated_energy[candle.light->id()] = candle.light->energy;
      candle.light->energy *= _light_factor;
    }
    if (camera && live_portal && !_diving()) {
      const Vec3 eye = _gate->global_transform().affine_inverse() * camera->global_position();
      const bool preview = _gate->opening > 0.0f && eye.z < 0.0f;
      _set_study_visible(inside || preview);
      if (!inside) {
        // The mask test keeps this from running each frame once the preview is set up. The
        // camera's own environment is passed back in, so looking through the portal does not
        // change the air outside.
        if (preview && !(camera->cull_mask() & STUDIO_LAYER))
          _set_camera(camera->environment(), camera->attributes());
        else if (!preview)
          _restore_camera();
      }
    }
    const float presence = _hands->presence();
    // Hands fade over 0.2 s: a frame of 0.02 s moves the presence by 0.1. A negative delta counts
    // as zero. Sampling goes on after leaving until the fade has finished.
    const float step = 5.0f * std::max(0.0f, delta);
    _hands->set_presence(inside ? std::min(1.0f, presence + step) : std::max(0.0f, presence - step));
    if (inside || _hands->presence() > 0.0f) _hands->sample_openxr(_origin.get(), delta);
    if (inside) cell->update_grabs(_hands->pinch_point(0), _hands->pinch_point(1));
  }
  if (_room->is_visible()) {
    cell->tick(delta);
    if (_teacher) _teacher->tick_material(delta, cell->filament_target(), teacher_voice_level);
  }
  if (_diving()) {
    // Read before the voyage advances, so the frame that ends it can pass on what is left. With
    // 0.004 s remaining and a delta of 0.011, the cathedral gets 0.007.
    const float remaining = NuclearVoyage::VOYAGE_VR_SECONDS - voyage->_voyage_time;
    const NuclearVoyage::ScaleState state = voyage->tick(delta);
    _advance_transition(state);
    if (!voyage->is_visible() && !cathedral->rail_paused) cathedral->tick(std::max(0.0f, delta - remaining));
  } else if (_microscopic_visible) {
    cathedral->tick(delta);
  }
}

// Places the room and scales its lights to match, always from the cached values so that repeated
// calls do not compound. A light with range 2.7 at magnification 3 reaches 8.1.
void StudioRoom::apply_study_scale(const Transform3D& room_xform, float scale_mag, float study_light_factor) {
  _room->set_transform(room_xform);
  _light_factor = std::clamp(study_light_factor, 0.0f, 1.0f);
  for (const StudyLight& cached : _study_lights) {
    Light* light = cached.light.get();
    if (!light) continue;
    if (light->kind() == Light::Kind::Omni || light->kind() == Light::Kind::Spot) light->range = cached.reach * scale_mag;
    const auto animated = _animated_energy.find(light->id());
    light->energy = (animated != _animated_energy.end() ? animated->second : cached.energy) * _light_factor;
  }
  // Taken after the room has been moved, so the materials can map world positions back to the
  // study's unscaled coordinates.
  const Transform3D inverse = _room->global_transform().affine_inverse();
  for (const auto& m : _study_materials) {
    Geometry::set_uniform(*m, "study_inv_transform", inverse);
    Geometry::set_uniform(*m, "use_study_inv", true);
  }
}

// ---- The dive ----------------------------------------------------------------------------------

void StudioRoom::_start_transition() {
  if (!cathedral->available()) {
    log::warn("creative studio: the molecular world is unavailable, the dive does not start");
    return;
  }
  // Enters first, so that a crossing is handled as a plain entry before the dive's own camera
  // setup below.
  if (!_gate->inside()) _gate->enter_studio();
  _set_window_projection(false);
  _transitioning = true;
  _transition_progress = 0.0f;
  Camera* camera = _camera.get();
  const Transform3D view = camera ? camera->global_transform() : global_transform();
  voyage->begin(view, *cell, *cathedral, _study_air);
  // Room and cell are stored relative to the voyage's pivot at time 0. Multiplying by the pivot of
  // a later state moves and scales them with the zoom, and at time 0 it gives their present
  // places, so the dive starts without a jump.
  const NuclearVoyage::ScaleState entry = voyage->state_at(0.0f);
  const Transform3D pivot = voyage->tier_transform(entry, 1.0f);
  _room_at_entry = pivot.affine_inverse() * _room->global_transform();
  _cell_at_entry = pivot.affine_inverse() * cell->global_transform();
  cell->set_immersion(1.0f, voyage->tier_transform(entry, NuclearVoyage::LIPID_SCALE).affine_inverse(),
                      _cell_at_entry);
  _set_camera(_studio_environment, cathedral->optics, STUDIO_LAYER | MOLECULAR_LAYER);
  if (_veil) _veil->set_visible(true);
}

void StudioRoom::_advance_transition(const NuclearVoyage::ScaleState& state) {
  const float m = state.magnification;
  _transition_progress = std::min(1.0f, voyage->_voyage_time / TRANSITION_SECONDS);
  // The far plane stays at VOYAGE_FAR up to magnification 220 and reaches ARRIVAL_FAR at 650. The
  // easing is logarithmic, so the halfway point is near 378, the geometric mean.
  const float far = lerpf(VOYAGE_FAR, ARRIVAL_FAR, Spindle::resolve(220.0f, 650.0f, m));
  // Subtracts the voyage's offset and a margin of 0.4, to keep the enclosure in front of the far
  // plane.
  cathedral->set_enclosure_reach(far - glm::length(state.offset) - 0.4f);
  if (_room->is_visible()) {
    const Transform3D pivot = voyage->tier_transform(state, 1.0f);
    cell->set_global_transform(pivot * _cell_at_entry);
    cell->_sync_split();
    cell->set_immersion(m, voyage->tier_transform(state, NuclearVoyage::LIPID_SCALE).affine_inverse(), _cell_at_entry);
    cell->set_zoom_visibility(1.0f - Spindle::resolve(7.5f, 14.5f, m));
    // The pivot product is in world space, while apply_study_scale sets a transform local to this
    // node, hence the inverse in front. The light fades between magnifications 2.5 and 9 and is at
    // half near 4.7.
    apply_study_scale(global_transform().affine_inverse() * pivot * _room_at_entry, m,
                      1.0f - Spindle::resolve(2.5f, 9.0f, m));
    if (m >= STUDY_EXIT_SCALE) {
      _set_study_visible(false);
      _gate->set_visible(false);
    }
  }
  // True for a single frame, as `_transitioning` is cleared just below.
  const bool arrived = _transitioning && _transition_progress >= 1.0f;
  if (arrived) {
    _transitioning = false;
    if (_veil) _veil->set_visible(false);
    _set_render_layer(*_room, STUDIO_LAYER | FINALE_UI_LAYER);
    _set_render_layer(*cell, STUDIO_LAYER | FINALE_UI_LAYER);
    // Set before _set_camera, which reads it when choosing the far plane.
    _microscopic_visible = true;
    _set_camera(_studio_environment, cathedral->optics, MOLECULAR_LAYER);
  }
  // Comes after _set_camera, which writes a far plane of its own; the eased value has to be the
  // last one set.
  if (Camera* camera = _camera.get()) (void)camera->set_near_far(camera->near(), far);
  // Emitted last, so listeners find the layers, flags and camera already in their arrival state.
  if (arrived) microscopic_entered.emit();
}

}  // namespace orv::shell
