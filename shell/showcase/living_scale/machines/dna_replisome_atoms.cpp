// The atom sphere shaders of the atomic act. Everything that moves an atom
// after the build is computed per vertex from its instance data and a few
// parameters, so the owners only set parameters each frame. The impostors
// fit their silhouette rectangle per eye: VIEW_MATRIX is the rendering
// eye's own, so that eye sits at the view-space origin.
#include <string>

#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"

namespace orv::shell {

// Helpers shared by the variants below; the includes lead because bio_noised and living_fog are
// used without being declared in these strings. atom_facing guards the length, so a zero normal
// gives 0 instead of dividing by zero. atom_cavity darkens by burial, noise and view angle: an
// edge-on normal costs 12 percent, and a burial of 0.38 with zero noise seen edge-on comes to
// 0.28, which the clamp lifts to 0.34. fog_mix starts at 0, so an owner that never sets it gets no
// fog, and it also gates the product roll in kAtoms.
const std::string DnaReplisomeClimax::ATOM_FINISH = R"(
#include "showcase/living_scale/living_atmosphere"
#include "showcase/living_scale/living_cryoem_surface"

uniform float fog_mix = 0.0;

float atom_facing(vec3 normal, vec3 view) {
  return clamp(dot(normal / sqrt(max(dot(normal, normal), 1e-12)), view), 0.0, 1.0);
}

float atom_cavity(float burial, float ndv, vec3 rest) {
  float g = bio_noised(2.8 * rest).x;
  return clamp(burial * mix(0.84, 1.08, g) * mix(0.76, 1.0, 0.5 + 0.5 * ndv), 0.34, 1.0);
}

vec4 atom_fog(float d) {
  vec4 fog = living_fog(d);
  fog.a *= fog_mix;
  return fog;
}
)";

namespace {

// The protein variant computes its own light in the fragment stage and is therefore unshaded,
// while the other fills in roughness, backlight and emission for the engine's lighting. Both write
// ALPHA, so depth_draw_always is needed to keep depth writes on and let near atoms hide far ones
// during a fade.
const char* const kRenderState = R"(
#ifdef PROTEIN_SURFACE
render_mode unshaded, cull_back, depth_draw_always;
#else
render_mode cull_back, depth_draw_always, specular_schlick_ggx;
#endif
)";

// INSTANCE_CUSTOM carries x, the contact row (0 for none, negative for a feeding atom), y, the
// radius in Ångström, z, the glint, and w, the jitter weight or, when feeding, the site. So x = -6
// means arm 10, row 0 and full jitter. The instance scale must equal the radius, which is why
// offsets are divided by y before the model matrix. A sphere's outline is wider than its radius:
// radius 3 at distance 5 needs a half-width of 3 / sqrt(1 - 9/25) = 3.75. The fragment stage then
// intersects the eye ray with the sphere and discards misses.
const char* const kAtoms = R"(
uniform float thermal_clock = 0.0;
uniform float angstrom_world_m = 1.0;
uniform vec3 hero_origin = vec3(0.0);
uniform float thermal_fps = 24.0;
uniform float thermal_gain = 1.0;
uniform float helix_alpha = 0.0;
uniform float helix_dim = 1.0;
uniform float shell_open = 0.0;
uniform sampler2D neighbours : filter_nearest, repeat_disable;

// Angstrom from the hero; the impostor's centre and radius in view space.
varying vec3 rest;
varying flat vec3 centre;
varying flat float radius_view;
varying flat float radius_a;
varying flat float contact_row;
varying flat float d_hero;
varying flat mat3 view_to_molecule;
varying float hb;

// One jitter band, tapered below the Nyquist rate of the thermal clock.
float thermal_band(vec3 key, float low, float high) {
  float f = mix(low, high, key.x);
  float nyquist = PI * thermal_fps;
  float taper = 1.0 - smoothstep(0.92 * nyquist, nyquist, f);
  return taper * sin(f * thermal_clock + TAU * key.y);
}

float axis_noise(float seed, float a) {
  vec3 k = vec3(73.37 * seed, a, 0.26);
  return 0.55 * thermal_band(bio_hash33(k), 11.0, 17.5) +
         0.30 * thermal_band(bio_hash33(k + vec3(2.1, 4.7, 5.3)), 21.0, 31.5) +
         0.15 * thermal_band(bio_hash33(k + vec3(5.8, 1.3, 8.9)), 33.0, 44.0);
}

// The product roll about the linker's axis: rigid near the hero, lagging as
// a travelling wave farther out, gone beyond 138 A.
mat3 product_roll(vec3 p) {
  vec3 a = vec3(0.866258, -0.495986, -0.059964);
  float s = dot(p, a);
  float wave = 3.05 * (thermal_clock - 28.0) - 0.019 * s * smoothstep(14.0, 55.0, abs(s));
  float weight = (1.0 - smoothstep(40.0, 138.0, abs(s))) * fog_mix;
  float angle = 0.80 * weight * sin(wave);
  float c = cos(angle);
  float k = sin(angle);
  mat3 cross_a = mat3(vec3(0.0, a.z, -a.y), vec3(-a.z, 0.0, a.x), vec3(a.y, -a.x, 0.0));
  return c * mat3(1.0) + k * cross_a + (1.0 - c) * outerProduct(a, a);
}

void vertex() {
  float seed = fract(float(INSTANCE_ID) * 0.61803398875);
  contact_row = max(0.0, floor(INSTANCE_CUSTOM.x));
  radius_a = INSTANCE_CUSTOM.y;
  mat3 model_view = mat3(MODELVIEW_MATRIX);
  float view_scale = length(model_view[0]);
  view_to_molecule = transpose(model_view) / max(view_scale, 1e-12);
  vec3 origin_world = MODEL_MATRIX[3].xyz;
  float unit = max(angstrom_world_m, 1e-6);
  d_hero = length(origin_world - hero_origin) / unit;
  float core_guard = smoothstep(1.30, 2.20, d_hero);
  bool feeding = INSTANCE_CUSTOM.x < 0.0;
  float weight = feeding ? 1.0 : INSTANCE_CUSTOM.w;
  vec3 j = 0.105 * thermal_gain * weight * core_guard *
           vec3(axis_noise(seed, 1.0), axis_noise(seed, 2.0), axis_noise(seed, 3.0));
#ifndef PROTEIN_SURFACE
  if (contact_row > 0.0 && fog_mix > 0.0) {
    mat3 model_turn = mat3(MODEL_MATRIX) / max(length(MODEL_MATRIX[0].xyz), 1e-12);
    vec3 p = transpose(model_turn) * (origin_world - hero_origin) / unit;
    mat3 roll = product_roll(p);
    j += roll * p - p;
    view_to_molecule = transpose(roll) * view_to_molecule;
  }
#endif
#if defined(SPHERE_IMPOSTOR) && !defined(PROTEIN_SURFACE)
  if (feeding) {
    float arm = INSTANCE_CUSTOM.x + 16.0;
    float site = INSTANCE_CUSTOM.w;
    float stroke = TAU * 0.92 * thermal_clock;
    if (site < 0.0) {
      // The incoming row swings along an arc about the polymerase.
      float n = -site;
      float gape = 0.5 + 0.5 * arm * cos(stroke + 0.05 * (n - 6.0));
      float angle = 0.74 * gape * (1.0 - smoothstep(3430.0, 3850.0, cell_scale));
      float span = 3.38 * n;
      float swing = span * sin(angle);
      j += vec3(-0.66 * swing, 0.75 * arm * swing, span * (1.0 - cos(angle)));
      if (arm > 0.0 && n >= 10.0) {
        float capture = smoothstep(1800.0, 3370.0, cell_scale);
        float arc = 4.0 * capture * (1.0 - capture);
        j += vec3(-13.0, 36.0, -49.0) * (1.0 - capture) + vec3(-2.0, -12.0, -16.0) * arc;
      }
      j.z += 5.0 * arm * sin(stroke) * smoothstep(16.0, 32.0, 33.0 - n);
    } else {
      float along = dot(normalize(MODEL_MATRIX[2].xyz), origin_world - hero_origin) / unit;
      float angle;
      if (site < 0.5) {
        float feed = smoothstep(317.0, 370.0, d_hero) * (1.0 - smoothstep(404.0, 456.0, d_hero));
        float turn = along < -180.0 ? feed : smoothstep(0.0, 60.0, along);
        float wave = 0.5 * stroke - 0.014 * along;
        angle = 1.42 * sin(wave) * turn;
        j.z += 4.0 * cos(wave) * turn;
      } else {
        bool sister = along > -110.0;
        float grip = smoothstep(16.0, 32.0, site) * (1.0 - smoothstep(33.0, 37.0, site));
        float open = smoothstep(1.0, 10.0, site) * (1.0 - smoothstep(13.0, 23.0, site));
        float wound = sister ? 0.0 : smoothstep(33.0, 40.0, site) * (1.0 - smoothstep(41.0, 54.0, site));
        float wave = stroke - 0.15 * site;
        angle = (0.62 * open + 1.05 * wound) * sin(wave);
        j.z += (sister ? -5.0 : 5.0) * grip * sin(stroke) + 2.8 * (open + wound) * cos(wave);
      }
      // The atom swings about the helix axis at its own distance from it.
      j.x += arm * (cos(angle) - 1.0);
      j.y += arm * sin(angle);
    }
  }
#endif
#ifdef SPHERE_IMPOSTOR
  radius_view = view_scale;
  vec3 c = MODELVIEW_MATRIX[3].xyz + model_view * (j / max(INSTANCE_CUSTOM.y, 0.2));
  vec3 l = normalize(c);
  vec3 right = normalize(cross(l, vec3(0.0, 1.0, 0.0)));
  vec3 up = cross(right, l);
  float extent = radius_view / sqrt(max(0.01, 1.0 - radius_view * radius_view / dot(c, c)));
  vec3 corner = c + 2.0 * extent * (right * VERTEX.x + up * VERTEX.y);
  centre = c;
  VERTEX = (inverse(MODELVIEW_MATRIX) * vec4(corner, 1.0)).xyz;
  rest = (origin_world - hero_origin) / unit;
#else
  VERTEX += j / max(INSTANCE_CUSTOM.y, 0.2);
  rest = ((MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz - hero_origin) / unit;
  centre = vec3(0.0);
  radius_view = view_scale;
#endif
  hb = INSTANCE_CUSTOM.z;
#ifndef PROTEIN_SURFACE
  // The glint: a band that runs in from 256 A to the hero as the
  // magnification grows; a function of the magnification alone.
  float wavefront = 256.0 - 142.0 * log(max(cell_scale / 3560.0, 0.1));
  float glow = (1.0 - smoothstep(4.0, 39.0, abs(d_hero - wavefront))) * smoothstep(3030.0, 3550.0, cell_scale) *
               (1.0 - smoothstep(19100.0, 21700.0, cell_scale));
  hb *= 1.0 + 4.2 * glow;
  COLOR.rgb *= 1.0 + 0.46 * glow;
#endif
}

void fragment() {
  vec3 normal;
  float eye_distance;
  vec3 toward_eye;
#ifdef SPHERE_IMPOSTOR
  vec3 r = normalize(VERTEX);
  float t = dot(r, centre);
  vec3 lateral = r * t - centre;
  float h2 = radius_view * radius_view - dot(lateral, lateral);
  if (h2 <= 0.0) {
    discard;
  }
  float h = sqrt(h2);
  eye_distance = t - h;
  normal = (lateral - r * h) / radius_view;
  toward_eye = -r;
  vec4 clip = PROJECTION_MATRIX * vec4(r * eye_distance, 1.0);
  DEPTH = 0.5 + 0.5 * clip.z / clip.w;
#else
  eye_distance = length(VERTEX);
  normal = normalize(NORMAL);
  toward_eye = normalize(-VERTEX);
#endif
  float ndv = atom_facing(normal, toward_eye);
  // Atoms nearer than 0.65 m to the eye vanish.
  float eye_guard = smoothstep(0.65, 1.75, eye_distance);
#ifdef PROTEIN_SURFACE
  // Light fixed in view space.
  float key = max(0.0, dot(normal, vec3(-0.43, 0.79, 0.44)));
  float rim = (1.0 - ndv) * (1.0 - ndv);
  float shine = pow(max(0.0, dot(normal, vec3(-0.25, 0.47, 0.846))), 20.0);
  vec3 fill = vec3(0.12, 0.16, 0.29) * max(0.0, normal.x - normal.y);
  vec3 albedo = COLOR.rgb * COLOR.a * ((0.31 + 0.93 * key) + fill + 0.25 * rim) + vec3(0.11, 0.16, 0.22) * shine;
  ALBEDO = albedo * mix(1.0, 0.77, smoothstep(0.0025, 0.009, eye_distance / cell_scale));
#else
  float cavity = atom_cavity(COLOR.a, ndv, rest);
  float contact_light = 1.0;
  if (contact_row > 0.0) {
    vec3 n_m = normalize(view_to_molecule * normal);
    vec3 key_m = view_to_molecule * normalize(vec3(-0.45, 0.88, 0.48));
    float occlusion = 0.0;
    float shade = 0.0;
    for (int i = 0; i < 8; i++) {
      vec4 neighbour = texelFetch(neighbours, ivec2(i, int(contact_row)), 0);
      vec3 v = neighbour.xyz - n_m * radius_a;
      float inv = 1.0 / sqrt(max(dot(v, v), 0.04));
      float solid = neighbour.w * inv;
      occlusion += solid * solid * max(0.0, dot(n_m, v * inv) + 0.26 * solid);
      shade += smoothstep(0.52, 1.0, dot(key_m, v * inv)) * solid;
    }
    // Contact shading shows only once an atom is large on screen.
    float strength = smoothstep(0.0018, 0.008, radius_a * angstrom_world_m / eye_distance);
    contact_light = mix(1.0, exp(-0.74 * occlusion - 0.39 * shade), strength);
  }
  float core_dim = mix(1.0, smoothstep(1.30, 2.65, d_hero), smoothstep(0.0, 0.32, shell_open));
  float dim = helix_dim * core_dim * eye_guard * mix(0.12, 1.0, contact_light);
  float resolved = smoothstep(0.00045, 0.003, angstrom_world_m * radius_a / eye_distance);
  dim *= mix(0.73, 1.0, resolved);
  dim *= 0.84 + 0.16 * smoothstep(9000.0, 24000.0, cell_scale);
  ALBEDO = bio_cavity_albedo(COLOR.rgb, cavity) * dim;
  AO = cavity;
  AO_LIGHT_AFFECT = 0.5;
  ROUGHNESS = mix(0.95, 0.48, dim);
  METALLIC = 0.0;
  SPECULAR = 0.22 * dim;
  vec3 accent = mix(vec3(0.28, 0.80, 1.0), vec3(0.96, 0.78, 0.52), clamp(1.5 * (COLOR.r - COLOR.b) + 0.15, 0.0, 1.0));
  BACKLIGHT = bio_sss_backlight(COLOR.rgb, accent, cavity, 0.55) * dim;
  EMISSION = mix(vec3(0.0005, 0.0018, 0.0095),
                 COLOR.rgb * (0.11 + 0.16 * pow(1.0 - ndv, 3.2)) + vec3(0.20, 0.19, 0.15) * hb, dim);
  NORMAL = normal;
#endif
  FOG = atom_fog(eye_distance);
  float alpha = helix_alpha * eye_guard * smoothstep(0.0, 0.42, COLOR.a);
  if (alpha <= 0.004) {
    discard;
  }
  ALPHA = alpha;
}
)";

}  // namespace

// The order matters: kAtoms calls the helpers and reads fog_mix from ATOM_FINISH, which must also
// be defined earlier in this source file, since these strings are initialised from top to bottom.
// The body has no shader_type and cannot compile alone; each variant puts that line and its
// defines in front, because the render state already tests PROTEIN_SURFACE.
const std::string DnaReplisomeClimax::ATOM_BODY = std::string(kRenderState) + ATOM_FINISH + kAtoms;
// Skips the product roll, the feeding strokes, the glint and the contact shading, leaving thermal
// jitter as the only motion. COLOR.a scales the brightness directly here instead of going through
// atom_cavity. The jitter bands are angular rates: at 24 frames per second the limit is 24 pi =
// 75.4 and tapering starts at 69.4, so the fastest band, 44, passes whole, whereas at 12 the limit
// of 37.7 would silence part of it.
const std::string DnaReplisomeClimax::PROTEIN_SPHERES =
    "shader_type spatial;\n#define SPHERE_IMPOSTOR\n#define PROTEIN_SURFACE\n" + ATOM_BODY;
// The one variant with feeding strokes. A negative site swings a row along an arc, site 0 twists a
// duplex by its distance along the axis, and higher sites select grip, opening and winding.
// Twisting keeps an atom on its circle: arm 10 turned by 0.5 rad moves it -1.22 in x and 4.79 in
// y. A contact row above 0 names a texture row of eight neighbours, offset in xyz and radius in w,
// in the molecule's frame. The product roll therefore also turns view_to_molecule, or the contact
// shadows would stay behind while the atoms roll.
const std::string DnaReplisomeClimax::ATOM_SPHERES = "shader_type spatial;\n#define SPHERE_IMPOSTOR\n" + ATOM_BODY;
// Draws real sphere meshes, so vertices are only shifted, normals come from the mesh and no depth
// is written by hand. The feeding strokes are compiled out, but roll, glint and contact shading
// remain. The rest position is taken per vertex here, so cavity noise varies across one atom. The
// glint's front sits at 256 Å when cell_scale is 3560 and reaches the hero near 21600, by which
// time its last factor has almost faded it out.
const std::string DnaReplisomeClimax::ALL_ATOM_DNA = "shader_type spatial;\n" + ATOM_BODY;

// Leaves the directory to the caller and sets no parameter, unlike shader_material(), which looks
// the directory up and returns a material. With the defaults helix_alpha is 0 and every fragment
// is discarded, so the owner has to raise it before an atom shows.
std::shared_ptr<Shader> DnaReplisomeClimax::atom_shader(const std::string& code, const std::string& package_dir) {
  return Shader::from_code(code, package_dir);
}

}  // namespace orv::shell
