/*
 * Holds the scene's fixed tables, splits its construction into named steps and builds the first
 * step: the roots, the lighting, the sampled flight and the glass film. A host runs the steps
 * whole through build_steps, or spreads them over frames with begin_step, step_parts and
 * take_more_parts. Both ways record names in steps_run, so a step taken one way is refused the
 * other. The first step starts from grade 0, fixed seeds and the constructor's pole and entrance.
 * The remaining functions switch layers and lights on the nodes that exist and make cell materials
 * around one cached shader.
 */
#include "shell/showcase/living_scale/living_scale_world.h"

#include <map>
#include <utility>

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/math/color_codes.h"
#include "engine/render/primitives.h"
#include "engine/render/render_backend.h"
#include "engine/render/shader.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/scene/world_environment.h"
#include "shell/showcase/living_scale/machines/darkfield_optical_stage.h"

namespace orv::shell {
namespace {

// Two small turns, about 7.5 degrees around Y and 3.2 around X. Rotations do not commute, so
// swapping the factors would shift the pore and whatever is placed from it.
Basis pore_frame() {
  return Basis::from_axis_angle(Vec3(0, 1, 0), 0.131f) * Basis::from_axis_angle(Vec3(1, 0, 0), 0.056f);
}

// Used by the constructor and again by _begin_roots, so both give the same noise field. With no
// fractal, one evaluation is a single octave.
NoiseSettings world_noise() {
  NoiseSettings s;
  s.type = NoiseType::Gradient;
  s.seed = 23419;
  s.frequency = 1.0f;
  s.fractal = NoiseFractal::None;
  return s;
}

constexpr std::uint64_t kWorldSeed = 20261207;

}  // namespace

// Each row follows the order of Grade's fields: six sRGB colours, the four energies, exposure,
// threshold, mobile threshold, glow. Row 0 thus has ambient energy 0.19, exposure 0.86, thresholds
// 1.6 and 0.96, and glow 0.23. Rows 3 and 4 differ only in background and haze.
const std::array<LivingScaleWorld::Grade, 6> LivingScaleWorld::GRADES{{
    {0x031024, 0x0D3156, 0xBBDFFF, 0x345C9E, 0x65CFE5, 0x415F7C, {0.91f, 0.26f, 0.41f, 0.19f}, 0.86f, 1.6f, 0.96f, 0.23f},
    {0x061729, 0x103552, 0xFFD080, 0x345197, 0x36E0FF, 0x47677A, {1.06f, 0.22f, 0.72f, 0.18f}, 0.92f, 1.52f, 0.94f, 0.27f},
    {0x031124, 0x123554, 0xD2F4FF, 0x345D9E, 0xFFD29A, 0x496996, {0.95f, 0.27f, 0.72f, 0.21f}, 0.86f, 1.22f, 0.89f, 0.32f},
    {0x031C2A, 0x062637, 0xD4F8EF, 0x377981, 0xFFC58A, 0x436D70, {1.12f, 0.25f, 0.74f, 0.2f}, 0.93f, 1.48f, 0.94f, 0.28f},
    {0x02081A, 0x061A46, 0xD4F8EF, 0x377981, 0xFFC58A, 0x436D70, {1.12f, 0.25f, 0.74f, 0.2f}, 0.93f, 1.48f, 0.94f, 0.28f},
    {0x02081A, 0x061A46, 0xD8ECFF, 0x2E74FF, 0x6BF0FF, 0x354C78, {1.15f, 0.42f, 0.85f, 0.16f}, 0.93f, 1.38f, 1.38f, 0.34f},
}};

// One span fewer than there are grades. The spans ascend and do not overlap, which leaves a
// stretch between neighbours, such as 132 to 205, that belongs to no transition.
const std::array<std::array<float, 2>, 5> LivingScaleWorld::GRADE_TRANSITIONS{
    {{84, 132}, {205, 246}, {456, 531}, {692, 736}, {876, 922}}};

// The first column rises strictly from key to key; keep it so when inserting one. The other two
// columns fall from 2.7 and 1.7 to 0.00035, but not steadily: the second climbs from 0.047 at 255
// to 0.07 at 372. The equal rows at 720 and 780 form a plateau.
const std::array<std::array<double, 3>, 21> LivingScaleWorld::FOG_KEYS{{
    {0, 2.7, 1.7},           {66, 1.3, 1.2},          {132, 0.24, 0.35},        {168, 0.11, 0.207},
    {192, 0.097, 0.174},     {216, 0.056, 0.106},     {255, 0.047, 0.106},      {316, 0.058, 0.093},
    {372, 0.07, 0.1},        {423, 0.058, 0.084},     {475, 0.044, 0.068},      {504, 0.025, 0.048},
    {539, 0.012, 0.018},     {600, 0.005, 0.0075},    {648, 0.0051, 0.0049},    {664, 0.0032, 0.0034},
    {688, 0.0012, 0.00135},  {704, 0.00059, 0.00064}, {720, 0.00035625, 0.00035625},
    {780, 0.00035625, 0.00035625}, {864, 0.00035, 0.00035},
}};

// A box is its minimum corner plus a size, not two corners: the first spans x from 0.017 to 0.035.
// Dwells may coincide or overlap, as in the first three rows and in the two that begin at 469.
const std::array<LivingScaleWorld::Station, 9> LivingScaleWorld::STATIONS{{
    {{0.017f, -0.007f, 0.77f}, {0.018f, 0.01f, 0.014f}, 246, 264},
    {{0.024f, -0.003f, 0.749f}, {0.018f, 0.024f, 0.03f}, 246, 264},
    {{-0.021f, 0.004f, 0.708f}, {0.09f, 0.089f, 0.089f}, 246, 264},
    {{-0.101f, -0.067f, 0.597f}, {0.098f, 0.114f, 0.094f}, 300, 313},
    {{0.011f, -0.004f, 0.519f}, {0.038f, 0.043f, 0.02f}, 345, 359},
    {{-0.057f, -0.016f, 0.425f}, {0.036f, 0.053f, 0.024f}, 382, 399},
    {{-0.024f, -0.016f, 0.338f}, {0.04f, 0.032f, 0.012f}, 469, 481},
    {{-0.013f, -0.002f, 0.298f}, {0.017f, 0.01f, 0.039f}, 469, 555},
    {{-0.0022f, -0.0015f, 0.2989f}, {0.0048f, 0.0032f, 0.0025f}, 648, 672},
}};

// Our GL depth range is not reversed: a cleared depth buffer holds the far
// plane itself, which a quad placed exactly there would fail against, so
// the corners stand just inside it.
const char* const LivingScaleWorld::BACKGROUND_CODE =
    "shader_type spatial;\n"
    "render_mode unshaded, cull_disabled, depth_draw_never, fog_disabled;\n"
    "\n"
    "uniform vec4 field = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "\n"
    "void vertex() {\n"
    "  POSITION = vec4(VERTEX.xy, 0.999999, 1.0);\n"
    "}\n"
    "\n"
    "void fragment() {\n"
    "  ALBEDO = field.rgb;\n"
    "}\n";

// Makes no child nodes; those come with the build steps. The entrance is a unit axis of the pore
// frame stretched by 0.99 of AXES, so it lies one percent inside the ellipsoid with half-axes
// 1.17, 0.9 and 1. The package paths are kept for shader loads made while the world has no tree.
LivingScaleWorld::LivingScaleWorld(const Paths& package, std::string name)
    : Node3D(std::move(name)),
      kit(package),
      _noise(world_noise()),
      _rng(kWorldSeed),
      _pole(pore_frame()),
      _entrance(0.99f * AXES * pore_frame()[2]),
      package_(package) {}

LivingScaleWorld::~LivingScaleWorld() = default;

// Listing the steps runs nothing; the check for a repeat happens when a step's closure is called.
// The closures hold a bare pointer to this world and must not outlive it.
std::vector<LivingScaleWorld::BuildStep> LivingScaleWorld::build_steps() {
  using Run = void (LivingScaleWorld::*)();
  // Row order is build order.
  static constexpr std::pair<const char*, Run> kSteps[] = {
      {"_begin_world", &LivingScaleWorld::_begin_world},   {"_channel", &LivingScaleWorld::_channel},
      {"_tissue", &LivingScaleWorld::_tissue},             {"_machines", &LivingScaleWorld::_machines},
      {"_build_walkers", &LivingScaleWorld::_build_walkers}, {"_build_nucleus", &LivingScaleWorld::_build_nucleus},
      {"_build_finale", &LivingScaleWorld::_build_finale}, {"_prophase_dye", &LivingScaleWorld::_prophase_dye},
      {"_cell", &LivingScaleWorld::_cell},                 {"_crowd", &LivingScaleWorld::_crowd},
      {"_finish_world", &LivingScaleWorld::_finish_world},
  };
  std::vector<BuildStep> steps;
  // By the pair's members: clang 14 cannot capture a structured binding.
  for (const auto& step : kSteps)
    steps.push_back({step.first, [this, name = std::string(step.first), run = step.second] {
                       // A step run twice would hang a second copy of what it
                       // made beside the first; refuse it out loud instead.
                       if (std::find(steps_run.begin(), steps_run.end(), name) != steps_run.end()) {
                         log::error("LivingScaleWorld: build step %s already ran", name.c_str());
                         return;
                       }
                       // Recorded before the call, so the step already counts as run while its own
                       // code executes.
                       steps_run.push_back(name);
                       (this->*run)();
                     }});
  return steps;
}

// The parts neither check nor mark steps_run, so call begin_step first and run them only if it
// returns true. A name found in neither table gives an empty list without an error.
std::vector<std::function<void()>> LivingScaleWorld::step_parts(const std::string& step) {
  using Part = void (LivingScaleWorld::*)();
  // The order inside each vector is the running order; the order of the map's entries means
  // nothing, since a step is looked up by name. Functions ending in _staged may leave further work
  // in _more_parts.
  static const std::map<std::string, std::vector<Part>, std::less<>> kParts{
      {"_begin_world",
       {&LivingScaleWorld::_begin_roots, &LivingScaleWorld::_sample_flight, &LivingScaleWorld::_begin_glass_staged}},
      {"_channel", {&LivingScaleWorld::_channel_film, &LivingScaleWorld::_channel_barrel_staged,
                    &LivingScaleWorld::_hydrated_heads_staged, &LivingScaleWorld::_channel_fold,
                    &LivingScaleWorld::_channel_collar}},
      {"_machines", {&LivingScaleWorld::_machines_mito_staged, &LivingScaleWorld::_machines_canyon_staged}},
      {"_build_walkers", {&LivingScaleWorld::_walkers_motors_staged, &LivingScaleWorld::_walkers_gallery_staged}},
      {"_build_finale",
       {&LivingScaleWorld::_finale_rough, &LivingScaleWorld::_finale_fenestra_staged,
        &LivingScaleWorld::_finale_cytosol_staged, &LivingScaleWorld::_finale_atoms_staged}},
      {"_tissue", {&LivingScaleWorld::_tissue_wall, &LivingScaleWorld::_extracellular_cells_staged,
                   &LivingScaleWorld::_tissue_collagen}},
      {"_cell", {&LivingScaleWorld::_cell_glass, &LivingScaleWorld::_cell_bilayer, &LivingScaleWorld::_fringe_staged,
                 &LivingScaleWorld::_glycocalyx}},
      {"_build_nucleus",
       {&LivingScaleWorld::_nucleus_hub, &LivingScaleWorld::_nucleus_replisome_staged,
        &LivingScaleWorld::_nucleus_fx_staged,
        &LivingScaleWorld::_nucleus_sanctum_staged}},
      {"_finish_world",
       {&LivingScaleWorld::_finish_stage, &LivingScaleWorld::_finish_collect, &LivingScaleWorld::_finish_frame}},
      {"_crowd",
       {&LivingScaleWorld::_crowd_placed_staged, &LivingScaleWorld::_make_crowd_batches_staged,
        &LivingScaleWorld::_crowd_sea}},
  };
  std::vector<std::function<void()>> parts;
  if (const auto it = kParts.find(step); it != kParts.end()) {
    // The member pointer is captured by value, so each closure keeps its own part after the loop
    // has moved on.
    for (const Part part : it->second) parts.push_back([this, part] { (this->*part)(); });
    return parts;
  }
  static constexpr std::pair<const char*, Part> kWhole[] = {
      {"_prophase_dye", &LivingScaleWorld::_prophase_dye},
  };
  for (const auto& whole : kWhole)
    if (step == whole.first) parts.push_back([this, run = whole.second] { (this->*run)(); });
  return parts;
}

// Empties the queue as it hands it over, so no part is given out twice. Ask again after every
// part, including those returned here, because a resumed build queues its next piece only when the
// previous one has run.
std::vector<std::function<void()>> LivingScaleWorld::take_more_parts() { return std::exchange(_more_parts, {}); }

// Marks the name without running anything or checking that such a step exists.
bool LivingScaleWorld::begin_step(const std::string& step) {
  if (std::find(steps_run.begin(), steps_run.end(), step) != steps_run.end()) {
    log::error("LivingScaleWorld: build step %s already ran", step.c_str());
    return false;
  }
  steps_run.push_back(step);
  return true;
}

void LivingScaleWorld::build() {
  for (const BuildStep& s : build_steps()) s.run();
}

// ---- Step 1 -------------------------------------------------------------

void LivingScaleWorld::_begin_world() {
  // The roots come first because they restart the noise and the random generator before the film
  // is generated. In the split form _begin_glass_staged takes the place of _begin_glass.
  _begin_roots();
  _sample_flight();
  _begin_glass();
}

// The cortical detail hangs under the macro root and so follows its movement. The lights made at
// the end are children of the world itself, so moving the three roots leaves them where they are.
void LivingScaleWorld::_begin_roots() {
  macro_root = make_child<Node3D>("MacroRoot");
  _cortical_detail = macro_root->make_child<Node3D>("CorticalDetail");
  deep_core_root = make_child<Node3D>("DeepCoreRoot");
  atom_origin = make_child<Node3D>("AtomOrigin");
  // Restarted from the constructor's settings, so anything drawn since construction does not
  // change what the build generates.
  _noise = Noise(world_noise());
  _rng = Rng(kWorldSeed);
  _light();
}

void LivingScaleWorld::_begin_glass() {
  _glass = _leaflet(1.0f, false);
  _begin_rough_ahead();
}

void LivingScaleWorld::_begin_rough_ahead() {
  // The rough ER's shapes read nothing of the world: made on a worker
  // while the steps before the finale run.
  _rough_ahead = Ahead<RoughER::Shapes>(tree(), "rough-er", [] { return RoughER::shapes(); });
}

// Sets everything from grade 0, so the environment holds a complete look before the first frame is
// applied.
void LivingScaleWorld::_light() {
  environment = std::make_shared<Environment>();
  Environment& env = *environment;
  const Grade& first = GRADES[0];
  env.background = BackgroundMode::Color;
  env.background_color = color_from_rgb24(first.background).srgb_to_linear();
  env.ambient_source = AmbientSource::Color;
  env.ambient_color = color_from_rgb24(first.ambient).srgb_to_linear();
  env.ambient_energy = first.energies[3];
  // Background and ambient light are plain colours, so the sky made below is there for
  // reflections, not as a visible backdrop.
  env.reflection_source = ReflectionSource::Sky;
  env.tonemap = ToneMapper::Aces;
  env.tonemap_white = 1.8f;
  env.tonemap_exposure = first.exposure;
  env.glow_enabled = true;
  env.glow_blend = GlowBlendMode::Screen;
  env.glow_bloom = 0.08f;
  env.glow_intensity = first.glow;
  env.sky = std::make_shared<Sky>();
  env.sky->process_mode = Sky::ProcessMode::Quality;
  env.sky->radiance_size = 64;
  // Inside a tree the tree's package directory wins over the one given to the constructor.
  const std::string root = tree() ? tree()->paths().package_dir() : package_.package_dir();
  std::shared_ptr<Shader> darkfield;
  if (Shader::load(root, DARKFIELD_SHADER, darkfield) != Error::Ok || !darkfield)
    log::warn("living scale: the darkfield sky shader is missing");
  env.sky->material = std::make_shared<ShaderMaterial>(darkfield);

  const Viewport* viewport = Viewport::of(this);
  // Exactly one of three cases applies: the world owns an environment node, an XR viewport gets a
  // quad that paints the background colour, or neither is made and the host uses the public
  // environment. Set the flag before the first step runs, as it is read here.
  if (manage_world_environment) {
    _world_env = make_child<WorldEnvironment>(environment, "WorldEnvironment");
  } else if (viewport && viewport->use_xr()) {
    _xr_background = std::make_shared<ShaderMaterial>(Shader::from_code(BACKGROUND_CODE));
    _xr_background->set_render_priority(kRenderPriorityMin);
    _xr_background->set_parameter("field", env.background_color);
    // The shader uses the vertex's x and y directly as clip coordinates, so a quad two units wide
    // and high fills the view from -1 to 1 wherever the camera stands.
    _xr_background_node =
        make_child<MeshInstance>(primitives::quad(primitives::QuadShape{Vec2(2.0f, 2.0f)}), "ImmersiveBackground");
    _xr_background_node->set_material_override(_xr_background);
    // The shader ignores the node's transform, so the node's real bounds say nothing about where
    // the quad appears. Without the wide margin, culling could drop it while it should fill the
    // view.
    _xr_background_node->set_extra_cull_margin(32.0f);
    _xr_background_node->set_cast_shadow(ShadowCasting::Off);
  }

  // Local to this function and unrelated to the class's own Placed, which records a crowd protein.
  struct Placed {
    const char* name;
    Vec3 degrees;
  };
  // Key, Fill, Rim is also the order of the colours below, of a grade's first three energies and
  // of _lights; all four are read with the same index.
  static constexpr Placed kLights[] = {
      {"Key", Vec3(-20, -31, -15)}, {"Fill", Vec3(34, 143, 0)}, {"Rim", Vec3(-51, 162, 0)}};
  const std::array<std::uint32_t, 3> colours{first.key, first.fill, first.rim};
  for (int i = 0; i < 3; ++i) {
    Light* light = make_child<Light>(Light::Kind::Directional, kLights[i].name);
    // The table is in degrees and the node takes radians: -51 becomes about -0.89.
    light->set_rotation(kLights[i].degrees * (kPiF / 180.0f));
    light->color = color_from_rgb24(colours[i]);
    light->energy = first.energies[i];
    light->shadow_enabled = false;
    _lights[i] = light;
  }

  // Picks which threshold column of a grade this renderer uses. For grade 0 that is 1.6, or 0.96
  // on the mobile renderer; without a tree the renderer cannot be asked and column 5 stands.
  _glow_threshold_column = 5;
  if (tree() && RenderServer::of(*tree()).backend().identity().renderer_class == RendererClass::Mobile)
    _glow_threshold_column = 6;
  env.glow_hdr_threshold = first.column(_glow_threshold_column);
}

// Fills two parallel arrays, position and radius, one entry per quarter frame from 0. The count is
// truncated and the loop includes its end: a last key at 100.3 gives 401 steps, hence 402 samples,
// the last at 100.25.
void LivingScaleWorld::_sample_flight() {
  _flight.clear();
  _flight_radii.clear();
  const double last = journey.flight_keys().back()[0];
  const int samples = static_cast<int>(last / FLIGHT_STEP);
  for (int s = 0; s <= samples; ++s) {
    const Journey::Sample pose = journey.sample(FLIGHT_STEP * s);
    _flight.emplace_back(static_cast<float>(pose.x), static_cast<float>(pose.y), static_cast<float>(pose.z));
    // The clearance shrinks as magnification grows: 0.15 at a magnification of 1, 0.015 at 10. The
    // magnification must not be zero.
    _flight_radii.push_back(static_cast<float>(0.15 / pose.mag));
  }
}



// ---- Step 11 ------------------------------------------------------------

void LivingScaleWorld::_collect_renderables(Node& root) {
  // The finale feeds its own materials.
  _broadcast.collect(root, _quantum.get());
}

void LivingScaleWorld::_publish(std::string_view name, const ShaderValue& value) { _broadcast.publish(name, value); }

// ---- Switches -----------------------------------------------------------

void LivingScaleWorld::apply_render_layer(std::uint32_t layer_mask) {
  // Two separate tests rather than an else, because a light can be a visual node too and then
  // needs both masks.
  walk_descendants([layer_mask](Node* node) {
    if (auto* visual = dynamic_cast<VisualInstance*>(node)) visual->set_layers(layer_mask);
    if (auto* light = dynamic_cast<Light*>(node)) light->set_cull_mask(layer_mask);
    return true;
  });
}

void LivingScaleWorld::set_lights_enabled(bool enabled) {
  // A handle is null before the first step has made its light and after the light has been freed;
  // such entries are skipped.
  for (const Ref<Light>& light : _lights)
    if (light) light->set_visible(enabled);
}

// ---- Cell-shell materials -----------------------------------------------

const std::shared_ptr<Shader>& LivingScaleWorld::_cell_shell() {
  // Loaded on first use and then shared by the cell materials and the variants made from it.
  if (!cell_shell_) {
    const std::string root = tree() ? tree()->paths().package_dir() : package_.package_dir();
    if (Shader::load(root, CELL_SHADER, cell_shell_) != Error::Ok || !cell_shell_) {
      log::warn("living scale: the cell shell shader is missing");
      // A bare spatial shader keeps callers from receiving null. It is cached like a loaded one,
      // so the missing file is not looked up again.
      cell_shell_ = Shader::from_code("shader_type spatial;\n");
    }
  }
  return cell_shell_;
}

std::shared_ptr<Shader> LivingScaleWorld::_cell_shader(std::string_view define) {
  return _cell_shell()->with_define(define);
}

// A null shader means the plain cell shell; pass a variant from _cell_shader to replace it. Each
// call makes a new material, so layer and emission can differ per surface while the entrance stays
// the same for all.
std::shared_ptr<ShaderMaterial> LivingScaleWorld::_cell_material(int layer, float emission,
                                                                 std::shared_ptr<Shader> shader) {
  auto material = std::make_shared<ShaderMaterial>(shader ? std::move(shader) : _cell_shell());
  material->set_parameter("layer", static_cast<std::int32_t>(layer));
  material->set_parameter("entrance", _entrance);
  material->set_parameter("emission_gain", emission);
  return material;
}

}  // namespace orv::shell
