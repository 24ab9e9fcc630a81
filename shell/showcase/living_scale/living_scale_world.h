#pragma once

// The flight's whole 3D scene: a cell in its tissue chamber, the channel
// through its membrane, the cytoplasm with its machines, the nucleus and
// the atomic act, generated once in eleven named build steps and afterwards
// only moved, shown and re-parametrised by its host. The world never moves
// its own node; it moves its three roots.
#include <array>
#include <map>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/paths.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/math/noise.h"
#include "engine/math/rng.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene/node3d.h"
#include "engine/jobs/ahead.h"
#include "engine/core/resumable.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/living_scale_machine.h"
#include "shell/showcase/living_scale/machines/reticulum.h"
#include "shell/showcase/living_scale/pdb_kit.h"
#include "shell/showcase/living_scale/uniform_broadcast.h"

namespace orv {
class GeometryInstance;
class Light;
class MeshInstance;
class MultiMeshInstance;
class WorldEnvironment;
}  // namespace orv

namespace orv::shell {

class DarkfieldOpticalStage;
class OrganelleCanyon;
struct MouthRecord;
class Sculpt;

class LivingScaleWorld : public Node3D {
 public:
  // The world's mesh builder: one triangle surface in parallel arrays,
  // colours stored linear, with optional UV and three optional four-float
  // channels that weld a strand to the moving membrane gel.
  class Geometry {
   public:
    // Custom channels 0, 1 and 2 declared as four 32-bit reals each.
    static constexpr std::uint32_t CUSTOM0_RGBA_FLOAT = 1u << 0;
    static constexpr std::uint32_t CUSTOM1_RGBA_FLOAT = 1u << 1;
    static constexpr std::uint32_t CUSTOM2_RGBA_FLOAT = 1u << 2;

    std::vector<Vec3> points;
    std::vector<Vec3> normals;
    std::vector<Color> colors;  // linear
    std::vector<std::uint32_t> indices;
    std::vector<Vec2> uv;  // empty or one per point
    std::vector<Vec4> gel_cos, gel_sin, bend_axis;  // each empty or one per point

    int size() const { return static_cast<int>(points.size()); }
    // Appends a point with its normal and its sRGB colour made linear; UV
    // and the custom channels are the caller's to append alongside.
    void vertex(const Vec3& p, const Vec3& n, const Color& srgb);
    // Triangulates (rows + 1) x (segments + 1) row-major points from `base`;
    // the quad of row i and column j starts at index 6 (i segments + j).
    void grid(int base, int rows, int segments, bool inside = false);
    // An open tube of one radius per path point, its ring frame carried
    // along the path by the shortest turn; with a `weld` every point also
    // gets UV (phase, arc fraction) and the gel channels.
    void tube(const std::vector<Vec3>& path, const std::vector<float>& radii, const Color& color, int sides = 6,
              const Color& tip_color = Color(0, 0, 0, 0), bool ribbed = false, const std::vector<Vec3>& weld = {},
              float phase = 0.0f, float amp = 0.0f, const Vec3& radial = Vec3(0, 1, 0), float fork = 0.0f);
    void motion(const std::vector<Vec3>& weld, float amp, const Vec3& radial, float fork);
    std::uint32_t format_flags() const;
    SurfaceArrays arrays() const;
    // Null (after a warning) when the arrays disagree.
    std::shared_ptr<Mesh> mesh() const;
  };

  // One build step: the name hosts log it under, and the step itself.
  struct BuildStep {
    std::string name;
    std::function<void()> run;
  };

  // One colour grade; colours sRGB.
  struct Grade {
    std::uint32_t background, haze, key, fill, rim, ambient;
    std::array<float, 4> energies;  // Key, Fill, Rim, ambient
    float exposure, threshold, threshold_mobile, glow;
    // Column 5 is the glow threshold, 6 the threshold on the mobile renderer.
    float column(int c) const { return c == 6 ? threshold_mobile : threshold; }
  };
  struct Station {
    Vec3 minimum, size;
    float dwell_first, dwell_last;  // biology frames
  };

  static constexpr double FPS = Journey::FPS;
  static inline const Vec3 AXES{1.17f, 0.9f, 1.0f};
  static inline const Vec3 CHAMBER_CENTER{0.2f, 0.04f, 0.8f};
  static inline const Vec3 CHAMBER_AXES{3.3f, 2.4f, 5.6f};
  static constexpr int AZIMUTHS = 96;
  static constexpr int FOLD_ROWS = 64;
  static constexpr float MOUTH_OUTER = 1.028f;
  static constexpr float MOUTH_INNER = 0.96f;
  static inline const Vec3 DYE_AXES{0.455f, 0.321f, 0.255f};
  static inline const Vec3 GEL_AMPLITUDES{0.02f, 0.009f, 0.004f};
  static constexpr const char* LIPID = "lipid_cluster_7smm";
  static constexpr std::array<const char*, 4> RECEPTORS{"receptor_nicotinic_7smm", "receptor_integrin_8gcd",
                                                        "receptor_glua2_5weo", "receptor_trpv1_5irz"};
  static constexpr std::array<float, 6> BANKS{0.34f, 1.72f, 2.91f, 3.48f, 4.84f, 5.57f};
  static constexpr std::array<int, 6> BANK_WEIGHTS{9, 5, 6, 8, 5, 7};
  static constexpr double FLIGHT_STEP = 0.25;
  static constexpr std::array<const char*, 4> ATMOSPHERE_UNIFORMS{"haze_color", "cell_scale", "haze_clear",
                                                                  "haze_density"};
  static const std::array<Grade, 6> GRADES;
  static const std::array<std::array<float, 2>, 5> GRADE_TRANSITIONS;
  static const std::array<std::array<double, 3>, 21> FOG_KEYS;
  static const std::array<Station, 9> STATIONS;
  // The nucleus centre the dye is bound around until the canyon stands.
  static inline const Vec3 NUCLEUS_CENTER{0.0f, 0.0f, 0.131f};
  static inline const Vec3 NUCLEUS_RADII{0.2f, 0.16f, 0.21f};

  static constexpr const char* CELL_SHADER = "showcase/living_scale/living_cell_shell";
  static constexpr const char* NUCLEUS_SHADER = "showcase/living_scale/living_nucleus_fluid";
  static constexpr const char* RIM_PROTEIN_SHADER = "showcase/living_scale/rim_proteins";
  static constexpr const char* DARKFIELD_SHADER = "showcase/living_scale/darkfield_condenser_ibl";
  static constexpr const char* FOLD_SHADER = "showcase/living_scale/nuclear_fold";
  static constexpr const char* BOKEH_SHADER = "showcase/living_scale/nuclear_bokeh";
  static constexpr const char* TAPESTRY_SHADER = "showcase/living_scale/nuclear_tapestry";

  // The kit is read from `package` at once.
  explicit LivingScaleWorld(const Paths& package = Paths::from_environment(),
                            std::string name = "LivingScaleWorld");
  ~LivingScaleWorld() override;

  // Every step of `build_steps()` in order. The world must be in its tree.
  void build();
  // The eleven steps in order; a host may run one per frame. A step that
  // already ran refuses with an error line and changes nothing, so a second
  // build leaves the world as the first made it.
  std::vector<BuildStep> build_steps();
  // A step in parts, in order, for a host that spreads a long step over
  // frames: `begin_step(name)` marks it run (refusing, with the same error
  // line, a step that already ran), then its parts run it. The long steps
  // come in one part per machine; the others in one part.
  std::vector<std::function<void()>> step_parts(const std::string& step);
  bool begin_step(const std::string& step);
  // A part whose machine builds over several frames leaves the rest of that
  // build here: the host runs them next, in order, one a frame, before the
  // step's other parts.
  std::vector<std::function<void()>> take_more_parts();

  // Moves, grades, stages and animates the world for one displayed frame
  // and answers the pose applied. A negative `thermal_time` is derived
  // from the public frame and the time spent after arrival.
  Journey::Sample apply_frame(double public_frame, const Vec3& head_offset = Vec3(0.0f),
                              double elapsed_after_arrival = 0.0, double thermal_time = -1.0,
                              std::optional<Journey::Sample> pose = std::nullopt);
  Journey::Sample apply_shot(double shot, const Vec3& head_offset = Vec3(0.0f), double elapsed_after_arrival = 0.0,
                             double thermal_time = -1.0, std::optional<Journey::Sample> pose = std::nullopt);
  // What the world would submit for drawing now: (triangles, surfaces).
  LoadFigures submission_budget();
  // Ray queries against the channel.
  bool outer_lip_covered(float angle);
  bool vestibule_blocked(const Vec3& origin, const Vec3& direction);

  // Every visual node gets `layer_mask` as its layers, every light also as
  // its cull mask; only nodes present now.
  void apply_render_layer(std::uint32_t layer_mask);
  // Shows or hides Key, Fill and Rim, skipping any that no longer exist.
  void set_lights_enabled(bool enabled);

  // Public fields.
  Journey journey;
  Kit kit;
  Node3D* macro_root = nullptr;
  Node3D* deep_core_root = nullptr;
  Node3D* atom_origin = nullptr;
  std::shared_ptr<Environment> environment;
  bool manage_world_environment = true;
  double thermal_fps = FPS;

  // Handles the hosts read.
  // The finale may be freed from outside; the handle then reads null.
  Ref<Node3D> _quantum;
  Node3D* _replisome = nullptr;
  Node3D* _sanctum = nullptr;
  Node3D* _sea = nullptr;

  // ---- Build steps (in order) --------------------------------------------
  void _begin_world();
  // Its parts, in order: the roots, light and generators; the flight's
  // samples (`_sample_flight`); the cell's glass film.
  void _begin_roots();
  void _begin_glass();
  // The same a few rows a part, its further parts left in `_more_parts`.
  void _begin_glass_staged();
  void _glass_rows(int part);
  void _begin_rough_ahead();
  void _channel();
  // Its parts, in order: the film's first rows gathered, the barrel's
  // skin, the hydrated heads, the barrel's node, the collar.
  void _channel_film();
  void _channel_barrel();
  // The same a half of its rows a part, the rest left in `_more_parts`.
  void _channel_barrel_staged();
  void _barrel_rows(int first_row, int end_row);
  void _barrel_close();
  void _channel_fold();
  void _channel_collar();
  void _tissue();
  void _machines();
  void _build_walkers();
  void _build_nucleus();
  void _build_finale();
  void _prophase_dye();
  void _cell();
  void _crowd();
  void _finish_world();
  // Its parts: the optical stage, the materials fed, the first frame.
  void _finish_stage();
  void _finish_collect();
  void _finish_frame();
  // The parts of `_machines`, `_build_walkers` and `_build_finale`, in order.
  void _machines_mito();
  void _machines_canyon();
  void _walkers_motors();
  void _walkers_gallery();
  void _finale_rough();
  void _finale_fenestra();
  // The sheet's first stage, its other stages left in `_more_parts`.
  void _finale_fenestra_staged();
  void _walkers_motors_staged();
  void _finale_atoms_staged();
  void _finale_cytosol_staged();
  void _machines_canyon_staged();
  void _machines_mito_staged();
  void _walkers_gallery_staged();
  void _nucleus_sanctum_staged();
  // The gallery made and its build begun (paused before its first piece),
  // then its log line once built.
  Resumable _gallery_building();
  void _gallery_built();
  // Resumes `run` a piece a part, leaving the next in `_more_parts`; once
  // it has ended, `then`.
  void _resume_then(const std::shared_ptr<Resumable>& run, std::function<void()> then);
  void _canyon_build(OrganelleCanyon& canyon, const std::vector<Transform3D>& mounts,
                     const std::vector<shell::MouthRecord>& records);
  // The canyon made, with its mounts and the envelope's mouths it opens
  // onto, for a build in one call or in stages.
  struct CanyonPlan {
    OrganelleCanyon* canyon = nullptr;
    std::vector<Transform3D> mounts;
    std::vector<shell::MouthRecord> records;
  };
  CanyonPlan _canyon_plan();
  // `_canyon_plan` in pieces: the canyon made, then (the envelope built)
  // the mouths it opens onto.
  CanyonPlan _canyon_made();
  void _canyon_mouths(CanyonPlan& plan) const;
  // One piece of the envelope a part; the canyon's stages once it is done.
  void _envelope_piece(const std::shared_ptr<CanyonPlan>& plan, const std::shared_ptr<Resumable>& envelope);
  void _canyon_stages(const CanyonPlan& plan);
  void _canyon_built(const std::vector<Transform3D>& mounts, std::size_t mouths);
  void _finale_cytosol();
  void _finale_atoms();

  // ---- Machine wiring -----------------------------------------------------
  // The machines as the world drives them, in the order it made them; a
  // freed finale is left out.
  std::vector<LivingScaleMachine*> machines() const;
  // The dock point on the membrane film shrunk by `level`, along the ray
  // from the nucleus centre through RADII * direction.
  Vec3 wall_sampler(const Vec3& direction, float level);
  // The nine stations, each grown to hold the camera's clearance cubes
  // while it dwells there.
  std::vector<Aabb> _station_sightlines() const;
  // The cytoplasm's obstacles: (centre, radius), nucleus first.
  std::vector<Vec4> _obstacles() const;
  // Makes `T` named `name` under `parent` and hands back how the world sees it.
  template <class T, class... A>
  std::pair<T*, LivingScaleMachine*> _machine(Node3D& parent, const char* name, A&&... args);
  void _built(LivingScaleMachine& machine, const std::string& arguments);

  // ---- Crowd, Brownian motion and nuclear sea -----------------------------
  static constexpr std::array<const char*, 6> CROWD_IDS{"crowd_proteasome_6msb", "crowd_tric_7wu7",
                                                        "crowd_prefoldin_7wu7",  "crowd_timeless_7pfo",
                                                        "crowd_ribosome_6qzp",   "tubulin_dimer_9l7m"};
  static constexpr std::array<int, 6> CROWD_COUNTS{96, 120, 270, 288, 90, 216};
  static constexpr std::array<std::uint32_t, 6> CROWD_TONES{0xF3A153, 0x36BC82, 0xA889ED, 0xE16A8C, 0x5982E8, 0x50CCCA};
  static constexpr std::array<float, 6> CROWD_RADII{0.004f, 0.0035f, 0.0025f, 0.0021f, 0.0034f, 0.0023f};
  static constexpr std::array<int, 6> CROWD_LODS{224, 180, 160, 160, 224, 224};
  static constexpr int HEADSET_CROWD_LOD = 72;
  static constexpr int MOTION_TICKS = 7200;
  static constexpr int MOTION_LANES = 64;
  static constexpr std::array<int, 10> MOTION_BINS{3, 5, 7, 11, 13, 51, 103, 179, 263, 359};
  static constexpr std::array<double, 10> MOTION_WEIGHTS{1.0, 0.72, 0.52, 0.38, 0.29, 0.17, 0.1, 0.018, 0.006, 0.002};
  // The sea's species: kit id, tone, edge colour (sRGB).
  struct SeaSpecies {
    const char* id;
    std::uint32_t tone, edge;
  };
  static constexpr std::array<SeaSpecies, 6> SEA_SPECIES{{{"crowd_proteasome_6msb", 0x215879, 0x6BA0CC},
                                                          {"crowd_tric_7wu7", 0x368A8E, 0x6BE2D6},
                                                          {"replisome_mcm_7pfo", 0x355879, 0x7DAAE3},
                                                          {"replisome_7pfo", 0x496483, 0xAC94BA},
                                                          {"crowd_timeless_7pfo", 0x735A86, 0xD9A6A2},
                                                          {"crowd_prefoldin_7wu7", 0x2C7377, 0x9ADFCC}}};
  static constexpr int POPULATION = 150;
  static constexpr int ENTRY_COUNT = 28;

  // The shared motion: row 2L the displacement of lane L, row 2L + 1 its
  // orientation, 20 s per row at 360 ticks a second.
  std::shared_ptr<Texture2D> _brownian_motion() const;
  // The same in shares: an image of the motion's size, and the rows of
  // lanes [first, last) written into its texels. Touches no node, so
  // workers may each fill their own lanes.
  static Image _brownian_image();
  static void _brownian_lanes(float* texels, double thermal_fps, int first, int last);
  // A motion made ahead, which the crowd step takes instead of making its own.
  std::shared_ptr<Texture2D> _motion_ahead;
  static Quat _kick(double angle, double tilt);
  std::shared_ptr<ShaderMaterial> _brownian_material(const std::string& id, const Color& tone,
                                                     std::shared_ptr<Shader> shader, std::shared_ptr<Texture> motion);
  static void _brownian_lane(MultiMeshInstance& batch, int instance, int species, bool entrance = false);
  bool _crowd_clear(const Vec3& point, float radius, const std::vector<Aabb>& protected_boxes,
                    const std::vector<Vec3>& rail) const;
  bool _flight_clear(const Vec3& point, float radius) const;
  static float _mesh_radius(const Mesh& mesh);
  static std::shared_ptr<Mesh> _protein_envelope(const Mesh& source);
  static std::shared_ptr<Texture2DArray> _chromatin_atlas();
  // One of the atlas's three layers, mipmapped. Touches no node, so a
  // worker may make it; `_chromatin_from` then makes the atlas of the three
  // on the main thread, unless it was made already.
  static Image _chromatin_layer(int layer);
  static bool _chromatin_made();
  static void _chromatin_from(std::vector<Image> layers);
  void _build_sea(std::shared_ptr<Shader> shader, std::shared_ptr<Texture> motion);
  // The crowd's three placement phases, into `_crowd_points`: at once, or
  // as a coroutine that pauses after each moment of the corners, each slab
  // and each pair of octants.
  void _place_crowd();
  Resumable _placing_crowd();
  // The placement under way in a build a part a frame.
  Resumable _crowd_placement;
  // The rough ER's shapes, started by the first step.
  Ahead<RoughER::Shapes> _rough_ahead;
  // One batch per species with a placed member.
  void _make_crowd_batches();
  // The same a species a part, the others left in `_more_parts`.
  void _make_crowd_batches_staged();
  // The batch of species `i`, drawing its orientations from the crowd's
  // generator (so in species order).
  void _crowd_batch(int i);
  // `_crowd` a part a frame: the motion taken and the crowd placed, its
  // batches, then the sea.
  // `_tissue` a part a frame: the chamber wall, the sister cells, the
  // collagen; `_cell`: the glass membrane with its scatter, the attachments
  // (the bilayer with the receptors, then the fringe with the glycocalyx).
  void _tissue_wall();
  void _tissue_collagen();
  void _cell_glass();
  void _cell_attachments();
  void _cell_bilayer();
  void _cell_fringes();
  // `_build_nucleus` a part a frame: the hub, the replisome, the cytoplasm's
  // effects, the sanctum.
  void _nucleus_hub();
  void _nucleus_replisome();
  // The same a stage a part, the fork's left in `_more_parts`.
  void _nucleus_replisome_staged();
  void _nucleus_fx();
  // The same a stage a part, the currents left in `_more_parts`.
  void _nucleus_fx_staged();
  void _nucleus_sanctum();
  void _crowd_placed();
  void _crowd_placed_staged();
  void _crowd_placing();
  void _crowd_sea();
  // The crowd's guard of each species: its radius and a margin of its own
  // diameter, in macro units.
  std::array<float, 6> _crowd_guards();

  // One placed protein.
  struct Placed {
    Vec3 point;
    int species;
    int phase;  // 1 corners, 2 slabs, 3 octants
    friend bool operator==(const Placed&, const Placed&) = default;
  };
  std::vector<Placed> _crowd_points;  // in placing order
  std::array<MultiMeshInstance*, 6> _crowd_batches{};
  std::shared_ptr<Texture2D> _motion;
  // Placement asks a grid of the placed crowd for its spacing; off, it
  // walks every placed protein (the answers agree).
  bool _crowd_grid = true;
  // Crowd slots left empty, by phase.
  std::array<int, 3> _crowd_failures{};
  // The crowd's generator: the shuffle, the phases, then the orientations.
  Rng _crowd_rng{80923};

  // ---- Per-frame drive ----------------------------------------------------
  void _apply_grade(double f, double m);
  void _stage_sea(double f, double shot, double thermal);
  void _update_vestibule(double f, double thermal);
  static bool _hits(const Vec3& origin, const Vec3& direction, const std::vector<Vec3>& points,
                    const std::vector<std::uint32_t>& indices);
  static bool _bank_blocks(const Mesh& mesh, const std::vector<Transform3D>& poses, const Vec3& origin,
                           const Vec3& direction);

  // ---- Structure, environment and broadcast ------------------------------
  void _light();
  void _sample_flight();
  void _collect_renderables(Node& root);
  void _publish(std::string_view name, const ShaderValue& value);
  std::shared_ptr<ShaderMaterial> _cell_material(int layer, float emission, std::shared_ptr<Shader> shader = nullptr);
  std::shared_ptr<Shader> _cell_shader(std::string_view define);
  // The cell shell as its file holds it (read once).
  const std::shared_ptr<Shader>& _cell_shell();
  // The source text of the background quad's shader.
  static const char* const BACKGROUND_CODE;

  // ---- Shape builders -----------------------------------------------------
  static Transform3D _put(const Vec3& point, const Basis& basis, float size);
  MeshInstance* _geometry_node(Node& parent, const std::string& label, const Geometry& geo,
                               std::shared_ptr<Material> mat);
  MultiMeshInstance* _batch(Node& parent, const std::string& label, std::shared_ptr<Mesh> mesh,
                            std::shared_ptr<Material> material, int count);
  MultiMeshInstance* _molecules(Node& parent, const std::string& label, const std::string& id,
                                std::shared_ptr<Material> mat, const std::vector<Transform3D>& transforms,
                                int target = 0, float amplitude = 1.0f);
  static std::vector<Vec3> _curve(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, int steps);
  static std::vector<float> _taper(int count, float first, float last);
  static Vec3 _fibonacci(int i, int count);
  // (radius factor, folds, fine)
  Vec3 _loft_sample(const Vec3& u, float phase, float fine_gain) const;
  Geometry _loft(const Vec3& center, const Vec3& axes, const Color& low, const Color& high, float phase, int rows,
                 int columns, const Color& middle = Color(0, 0, 0, 0), float fine_gain = 0.055f) const;
  void _bind_dye(ShaderMaterial& mat) const;

  // ---- Cell surface -------------------------------------------------------
  float _height(const Vec3& u) const;
  Vec3 _surface(const Vec3& u, float r) const;
  Vec3 _normal(const Vec3& u, float r) const;
  Vec3 _lip_point(const Vec3& p) const;
  float _meridian(const Vec3& p) const;
  static Vec2 _boundary(float phi);
  Geometry _leaflet(float r, bool inside) const;
  // Rows [first_row, end_row) of the leaflet's vertices, added to `geo`.
  void _leaflet_rows(Geometry& geo, float r, bool inside, int first_row, int end_row) const;
  void _gather_leaflet(int first_row, int end_row);
  float _gel_mobility(int i) const;

  // ---- Channel mouth ------------------------------------------------------
  static float _barrel_radius(float s, float a);
  static Vec3 _fold_point_in_pore(float u, float a);  // before `_lip_point`
  Vec3 _fold_point(float u, float a) const;

  // ---- Receptors, lipids and the membrane gel ----------------------------
  // Where a ray from the cell's centre meets the film, and the film's gel
  // coefficients there (cos triple, sin triple).
  struct GelSeat {
    Vec3 point;
    std::vector<Vec3> weld;
  };
  void _hydrated_heads();
  // The same a part a frame, its further parts left in `_more_parts`.
  void _hydrated_heads_staged();
  void _head_rows(Rng& local, int first_row, int end_row);
  void _barrel_receptors();
  void _barrel_tendrils();
  void _head(const Vec3& p, const Basis& frame, float r, const Color& colour, float depth);
  void _embed_receptor(const SurfaceArrays& surface, const Transform3D& pose, float depth, int kind);
  void _channel_pillars();
  Vec3 _collar_seat(float angle, int row, float across) const;
  std::shared_ptr<Mesh> _rounded_receptor(const std::string& id);
  std::vector<Vec3> _gel_coefficients(int i) const;
  GelSeat _gel_seat(const Vec3& target) const;
  void _bind_gel_instances(MultiMeshInstance& batch, const std::vector<Transform3D>& rest, float gap);
  Transform3D _lipid_transform(const Vec3& p, const Vec3& n, float size);
  void _bilayer();
  void _receptor_forest();
  static float _bank_angle(int slot, float spread);

  // ---- Nuclear envelope ---------------------------------------------------
  // One opening of the envelope where an ER sheet leaves the nucleus.
  struct MouthRecord {
    Vec3 direction;                // in the nucleus's normalised frame
    std::array<Vec3, 4> corners;   // the opening's grid corners
    std::vector<Vec3> lip;         // 18 lip points
  };
  std::vector<MouthRecord> _nuclear_envelope();
  // The same as a coroutine that pauses between its heavy pieces, the
  // mouths into `mouths` (which must outlive it).
  Resumable _making_envelope(std::vector<MouthRecord>& mouths);
  std::shared_ptr<ShaderMaterial> _nucleus_material();
  static Vec3 _mantle_site(const Vec2& p);
  // False when p lies closer than (site radius + r) to any site's centre.
  static bool _mantle_clear(const std::vector<Vec3>& sites, const Vec2& p, float r);
  // Pauses between its pieces; run it to the end before using `skin`.
  Resumable _mantle_patch(Geometry& skin, int outer, Sculpt& proteins);
  static void _weld_mouth(Geometry& envelope, const std::array<int, 4>& corners, const std::vector<Vec3>& lip,
                          const Vec3& direction);
  static float _slope_value(int x, int y);
  // The dye's tileable noise volume, 0..1, x fastest.
  static std::vector<float> _dye_noise();
  // The dye's 64 base slices and every smaller level's, as the 3D texture takes them.
  static std::vector<Image> _dye_levels(const std::vector<float>& volume);
  // The dye's levels made ahead (`_dye_levels(_dye_noise())`, off the main
  // thread), which the nucleus material takes instead of making its own.
  std::optional<std::vector<Image>> _dye_ahead;
  std::vector<std::function<void()>> _more_parts;

  // ---- Surroundings: glycocalyx, fringe, tissue chamber and dye ---------
  static std::array<Aabb, 5> extracellular_bodies();
  Vec3 _fringe_direction(int i, int count) const;
  void _glycocalyx();
  void _fringe();
  // The same in pieces: half the filopodia, the rest, the lamellipodia,
  // then the two nodes.
  Resumable _fringe_pieces();
  void _fringe_staged();
  Vec3 _chamber_point(const Vec3& u) const;
  static Vec3 _chamber_direction(float a, float elevation);
  void _extracellular_cells();
  // The same a sister cell a piece, then the two nodes.
  Resumable _extracellular_cells_pieces();
  void _extracellular_cells_staged();
  // The collagen bundles' paths, bundle i at i.
  std::vector<std::vector<Vec3>> _collagen;
  // The sister frond (19 i + j) whose drop rule is lifted, -1 for none.
  int _frond_kept = -1;
  std::vector<std::pair<int, Vec3>> _frond_tips;  // kept fronds' numbers and tips
  std::vector<int> _glycocalyx_roots;            // film vertices of the fronds' roots

  // ---- World state --------------------------------------------------------
  Noise _noise;
  Rng _rng;
  Basis _pole;
  Vec3 _entrance;
  Geometry _glass;
  Node3D* _cortical_detail = nullptr;
  std::vector<Vec3> _flight;
  std::vector<float> _flight_radii;
  std::set<int> _cortical_pins;
  std::shared_ptr<Texture3D> _dye;
  std::shared_ptr<Texture2D> _slopes;
  std::vector<Vec3> _pore_rim;
  std::vector<MouthRecord> _mouths;
  Geometry _envelope;                // as built, for its readers
  std::vector<Vec3> _crater_sites;   // (x, y, radius) in mantle units, the pore first
  std::vector<Vec2> _speckles;       // the speckles that joined the skin
  MeshInstance* _prophase = nullptr;
  MeshInstance* _rim_proteins = nullptr;
  std::shared_ptr<Shader> _surface_shader;
  Geometry _barrel, _collar;
  MeshInstance* _fold = nullptr;
  MeshInstance* _collar_node = nullptr;
  std::shared_ptr<Mesh> _fold_skin, _fold_detail;
  MeshInstance* _membrane = nullptr;
  MultiMeshInstance* _shell_lipids = nullptr;
  MultiMeshInstance* _collar_lipids = nullptr;
  MeshInstance* _rim_cilia = nullptr;
  std::array<MultiMeshInstance*, 4> _towers{};
  std::array<std::array<Transform3D, 2>, 4> _tower_rests{}, _tower_frames{};
  std::array<MultiMeshInstance*, 4> _forest{};
  std::array<std::shared_ptr<Mesh>, 4> _throat_meshes{};
  std::array<std::vector<Transform3D>, 4> _throat_frames{};
  MeshInstance* _scatter = nullptr;
  // The machines as the world drives them; `_quantum` alone may be freed
  // from outside, so the finale's calls are made only while it lives.
  LivingScaleMachine *_mito = nullptr, *_canyon = nullptr, *_walkers = nullptr, *_gallery = nullptr,
                     *_cytoplasm_fx = nullptr, *_terraces = nullptr, *_fenestra = nullptr, *_cytosol = nullptr,
                     *_replisome_machine = nullptr, *_sanctum_machine = nullptr, *_finale = nullptr,
                     *_stage = nullptr;
  DarkfieldOpticalStage* _optical_stage = nullptr;
  MeshInstance* _hub = nullptr;
  std::vector<std::unique_ptr<LivingScaleMachine>> _adapters;
  MachineCallLog _machine_log;
  // The walkers' parallel lane, whose direction they need to be non-zero.
  Vec3 _parallel_origin{0.086f, -0.02f, 0.473f};
  Vec3 _parallel_dir{0.0f, 0.0f, 1.0f};
  // Dock rays: level -> (direction -> point); casts made so far.
  std::map<float, std::map<std::array<float, 3>, Vec3>> _wall_hits;
  int _wall_casts = 0;
  std::array<Ref<Light>, 3> _lights{};  // Key, Fill, Rim
  int _glow_threshold_column = 5;
  WorldEnvironment* _world_env = nullptr;
  std::shared_ptr<ShaderMaterial> _xr_background;
  MeshInstance* _xr_background_node = nullptr;
  UniformBroadcast _broadcast;  // `_geometry`, `_materials`, `_inner_materials`
  double _specimen_time = -1.0, _life_time = -1.0;
  Color _atm_haze{0, 0, 0, 1};  // sRGB
  double _atm_clear = 0.0, _atm_density = 0.0;
  std::vector<Vec3> _barrel_points;
  std::map<const Mesh*, std::int64_t> _triangle_counts;
  // The nuclear sea: its root, batches, veil box and their materials.
  Node3D* _sea_complexes = nullptr;
  std::vector<MultiMeshInstance*> _sea_batches;
  MeshInstance* _tapestry = nullptr;
  std::shared_ptr<ShaderMaterial> _veil = std::make_shared<ShaderMaterial>();
  std::shared_ptr<ShaderMaterial> _plume = std::make_shared<ShaderMaterial>();
  MultiMeshInstance* _deep_reveal = nullptr;

  // Which steps have run, in order.
  std::vector<std::string> steps_run;

 private:
  Paths package_;
  std::shared_ptr<Shader> cell_shell_;
};


}  // namespace orv::shell
