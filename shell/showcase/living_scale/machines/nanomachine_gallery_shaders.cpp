// The gallery's three shaders: the enamel of its cycles and anchors, the
// pore's collar and gel, and the cargo traffic, each carrying the cargo
// timetable so the gel answers the cargo the traffic moves.
#include <string>

#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"

namespace orv::shell {

const char* const NanomachineGallery::PORE_FLOW = R"(
uniform float seconds = 0.0;
uniform float pore_activity = 0.0;

vec3 pore_unit(vec3 v) {
  return v / sqrt(max(dot(v, v), 1e-12));
}

// Lane L runs an eighth of a period after lane L - 1.
float cargo_progress(float lane, bool exporting, float t) {
  return fract(t / (exporting ? 3.2 : 2.6) + lane / 8.0);
}

// Exports rise from the nuclear side, imports sink (pore units).
float cargo_depth(float q, bool exporting) {
  float depth = mix(-1.55, 1.55, q);
  return exporting ? depth : -depth;
}

float cargo_envelope(float q) {
  return smoothstep(0.0, 0.14, q) * (1.0 - smoothstep(0.86, 1.0, q));
}
)";

// Each piece of cargo is modelled about the origin and placed here: its x becomes the radial
// direction and its z the direction round the pore, and the normal is turned the same way. UV
// holds the direction and lane, and UV2.y above 0.5 marks the glowing part of an import. Exports
// sit at multiples of 45 degrees and imports 22.5 degrees further on, so lane 2 gives 90 and
// 112.5. Coverage fades out as the viewer's head comes near, measured from the head and not from
// either eye, so that both eyes see the same fade.
const char* const NanomachineGallery::TRANSPORT_BODY = R"(
varying vec3 relief_point;
varying flat float glow;
varying float coverage;
varying float metres;

void vertex() {
  bool exporting = UV.x < 0.5;
  float lane = UV.y;
  float q = cargo_progress(lane, exporting, seconds);
  float a = TAU * lane / 8.0 + (exporting ? 0.0 : PI / 8.0);
  float wave = TAU * q + a;
  float angle = a + 0.07 * sin(wave);
  float r = 0.64 + 0.022 * cos(wave);
  float y = cargo_depth(q, exporting);
  vec2 radial = vec2(cos(angle), sin(angle));
  vec2 across = vec2(-sin(angle), cos(angle));
  vec3 p = VERTEX;
  vec3 n = NORMAL;
  relief_point = p + vec3(0.17 * lane, 0.0, 0.10 * UV.x);
  glow = (!exporting && UV2.y > 0.5) ? 1.0 : 0.0;
  float roll = exporting ? -1.9 * seconds : 0.32 * sin(wave);
  mat2 spin = mat2(vec2(cos(roll), sin(roll)), vec2(-sin(roll), cos(roll)));
  p.xz = spin * p.xz;
  n.xz = spin * n.xz;
  vec2 xz = (r + p.x) * radial + p.z * across;
  VERTEX = vec3(xz.x, clamp(y + p.y, -1.82, 1.82), xz.y);
  vec2 nxz = n.x * radial + n.z * across;
  NORMAL = vec3(nxz.x, n.y, nxz.y);
  metres = length(MODEL_MATRIX[0].xyz);
  vec3 head = (INV_VIEW_MATRIX * vec4(-EYE_OFFSET, 1.0)).xyz;
  vec3 camera_model = inverse(mat3(MODEL_MATRIX)) * (head - MODEL_MATRIX[3].xyz);
  float clearance = length(camera_model - vec3(r * radial.x, y, r * radial.y)) * metres - 0.30 * metres;
  coverage = pore_activity * cargo_envelope(q) * smoothstep(0.19, 0.32, clearance);
}

void fragment() {
  vec3 n = pore_unit(NORMAL);
  vec3 V = normalize(-VERTEX);
  vec2 micro = bio_globular_relief(relief_point, 44.0, VERTEX, metres, 0.004, n);
  float facing = clamp(dot(n, V), 0.0, 1.0);
  float rim = pow(1.0 - facing, 2.4);
  ALBEDO = bio_cavity_albedo(COLOR.rgb, micro.y);
  AO = mix(0.58, 1.0, micro.y);
  AO_LIGHT_AFFECT = 0.40;
  BACKLIGHT = bio_sss_backlight(COLOR.rgb, vec3(0.28, 0.50, 0.66), micro.y, 0.65);
  METALLIC = 0.0;
  ROUGHNESS = mix(0.50, 0.30, micro.x);
  SPECULAR = 0.52;
  CLEARCOAT = 0.22;
  CLEARCOAT_ROUGHNESS = 0.28;
  EMISSION = 0.28 * (mix(COLOR.rgb, vec3(0.20, 0.50, 0.72), 0.35) * rim + COLOR.rgb * (0.12 + 0.52 * glow));
  ALPHA = coverage * mix(0.85, 0.98, rim);
  // VERTEX is in the rendering eye's own view space: its length is the
  // distance to that eye.
  FOG = living_fog(length(VERTEX));
}
)";

// Role 7 stays still; other roles flex by their rest position, and role 5, the gel, then bends
// along its row u, with its root at u = 0. The gel finds its cargo from its angle: even sectors of
// 22.5 degrees follow exports, odd ones imports. Sector 5, at 112.5 degrees, gives import lane 2,
// which the traffic shader places at that same angle. The impulse peaks as the cargo passes and
// drops to about 0.31 at 0.2 pore units away. At `pore_open` 0 the strands lean inward, and at 1
// that lean is gone. `site` keeps the rest position so the surface relief doesn't slide.
const char* const NanomachineGallery::PORE_BODY = R"(
uniform float pore_open = 0.0;

varying vec3 site;
varying float ambient;
varying float impulse;
varying float row;
varying flat float gel_flag;
varying float metres;

void vertex() {
  site = VERTEX;
  float role = floor(UV.x + 0.5);
  bool gel = role == 5.0;
  float u = UV2.x;
  float r = length(site.xz);
  vec2 outward = site.xz / max(0.001, r);
  float ox = outward.x;
  float oz = outward.y;
  vec2 tangent = vec2(-oz, ox);
  ambient = 1.0;
  impulse = 0.0;
  row = u;
  gel_flag = gel ? 1.0 : 0.0;
  metres = length(MODEL_MATRIX[0].xyz);
  vec3 p = VERTEX;
  if (role == 7.0) {
    ambient = 0.76;
  } else {
    // The flex follows the rest position alone: a root and its hook move together.
    float flex = smoothstep(-0.64, 0.31, site.y);
    if (gel) {
      flex *= 1.0 - smoothstep(0.0, 0.61, u);
    }
    p.y += flex * (0.085 * ox - 0.076 * oz + 0.052 * sin(7.3 * oz));
    p.xz += tangent * flex * (0.08 * oz + 0.016 * sin(seconds + 6.0 * ox));
    float tail = smoothstep(0.73, 1.61, site.y);
    p.xz += tail * (tangent * 0.075 * sin(2.5 * seconds + 5.1 * ox) + outward * 0.049 * cos(1.8 * seconds + 5.7 * oz));
    ambient = 0.62 + 0.38 * smoothstep(-0.34, 0.64, site.y + 0.23 * ox) + 0.17 * (1.0 - smoothstep(0.68, 0.96, r));
  }
  if (gel) {
    float seed = UV2.y;
    float phase = 2.2 * seconds + seed - 6.0 * u;
    float loose = smoothstep(0.0, 0.88, u);
    float index = UV.y;
    float sector = floor(index / (PI / 8.0) + 0.5);
    bool exporting = mod(sector, 2.0) < 0.5;
    float q = cargo_progress(floor(sector / 2.0), exporting, seconds);
    float gap = site.y - cargo_depth(q, exporting);
    impulse = pore_activity * cargo_envelope(q) * exp(-29.0 * gap * gap);
    float angle = index + 0.42 * u * sin(seed);
    vec2 radial = vec2(cos(angle), sin(angle));
    vec2 across = vec2(-sin(angle), cos(angle));
    float bend = u * (0.237 - 0.036 * sin(seed)) * (pore_open - 1.0) + loose * (0.029 * sin(phase) + 0.029 * impulse);
    p.xz += radial * bend + across * loose * (0.041 * cos(phase) + 0.08 * pore_open);
    p.y += loose * (0.055 * sin(1.77 * seconds - 4.5 * u + seed) - 0.069 * pore_open);
    // Only the free ends yield to a leaning viewer, and only near the head.
    vec3 head = (INV_VIEW_MATRIX * vec4(-EYE_OFFSET, 1.0)).xyz;
    vec3 camera_model = inverse(mat3(MODEL_MATRIX)) * (head - MODEL_MATRIX[3].xyz);
    vec3 delta = p - camera_model;
    float proximity = 1.0 - smoothstep(0.19, 0.38, length(delta) * metres);
    float reach = min(0.40, max(0.0, 0.26 / max(metres, 0.001) - dot(delta.xz, radial)));
    p.xz += radial * reach * proximity * loose;
    ambient = mix(0.65, 1.0, u);
  }
  VERTEX = p;
}

void fragment() {
  bool gel = gel_flag > 0.5;
  vec3 n = pore_unit(NORMAL);
  vec3 V = normalize(-VERTEX);
  vec2 relief = bio_globular_relief(site, gel ? 88.0 : 43.0, VERTEX, metres, gel ? 0.002 : 0.0052, n);
  float incidence = clamp(dot(n, V), 0.0, 1.0);
  float rim = pow(1.0 - incidence, 2.4);
  float cavity = mix(0.52, 0.98, relief.y) * ambient;
  vec3 tint = COLOR.rgb;
  if (gel) {
    tint = mix(tint, vec3(1.0, 0.65, 0.22), 0.36 * smoothstep(0.77, 1.0, row));
  }
  vec3 ink = bio_cavity_albedo(tint, cavity) * ambient;
  ALBEDO = ink * (gel ? 0.91 : 0.73);
  ROUGHNESS = mix(0.53, 0.32, relief.x);
  AO = cavity;
  AO_LIGHT_AFFECT = 0.72;
  SPECULAR = 0.38;
  BACKLIGHT = 0.27 * ink;
  EMISSION = tint * (0.14 + 0.52 * rim + 0.33 * impulse) * cavity +
             bio_thin_film(incidence, 370.0 + 120.0 * relief.x, 0.29) * ambient;
  if (gel) {
    EMISSION += tint * (0.14 + 0.55 * smoothstep(0.74, 1.0, row));
  }
  FOG = living_fog(length(VERTEX));
}
)";

// Roles 1 and 3 are strands whose rings are lifted off their rest height `pin` and set on a moving
// curve, turned to its tangent. The curve is straight near the middle and sways beyond a height of
// 0.62. Role 2's shards start in turn: the last, index 23, begins at 0.52 + 0.092 = 0.612 of the
// cycle and ends at 0.952, before the next one starts. Role 4 appears as the role 3 strand fades,
// so those two must share the 4.8 second period, as roles 1 and 2 share 3.8. Roles without a
// branch stay where they are modelled.
const char* const NanomachineGallery::SHADER_BODY = R"(
varying vec3 sp;
varying float coverage;
varying float glow;
varying flat float anchor_flag;

vec3 strand_point(float h, float t, float offset) {
  float c = 0.32 * smoothstep(0.62, 2.1, abs(h));
  return vec3(c * sin(4.5 * h + 1.8 * t) + offset, h, 0.70 * c * cos(5.0 * h - 1.4 * t));
}

// The rotation taking +y onto T, applied to v.
vec3 onto(vec3 v, vec3 T) {
  vec3 k = cross(vec3(0.0, 1.0, 0.0), T);
  return v + cross(k, v) + cross(k, cross(k, v)) / max(0.15, 1.0 + clamp(T.y, -1.0, 1.0));
}

void vertex() {
  float role = floor(UV.x + 0.5);
  float index = UV.y;
  float pin = UV2.y;
  float t = seconds + 4.8 * INSTANCE_CUSTOM.x;
  sp = VERTEX * length(MODEL_MATRIX[0].xyz) / max(cell_scale, 1e-6);
  coverage = 1.0;
  glow = 0.09;
  anchor_flag = role == 6.0 ? 1.0 : 0.0;
  vec3 p = VERTEX;
  if (role == 1.0 || role == 3.0) {
    bool chamber = role == 3.0;
    float cycle = fract(t / (chamber ? 4.8 : 3.8));
    float h = pin + 1.52 - 2.60 * cycle;
    float offset = chamber ? 0.0 : 0.10;
    vec3 T = pore_unit(strand_point(h + 0.008, t, offset) - strand_point(h - 0.008, t, offset));
    p = strand_point(h, t, offset) + onto(p - vec3(0.0, pin, 0.0), T);
    NORMAL = onto(NORMAL, T);
    coverage = smoothstep(0.0, 0.12, cycle) * (1.0 - smoothstep(0.50, 0.78, cycle));
    glow = 0.78;
  } else if (role == 2.0) {
    float phase = fract(t / 3.8);
    float s = clamp((phase - 0.52 - 0.004 * index) / 0.34, 0.0, 1.0);
    float spiral = 2.399963 * index + 6.5 * s;
    p += vec3(cos(spiral), 0.0, sin(spiral)) * s * (0.54 + 0.58 * fract(0.618 * index));
    p.y -= 0.87 + 0.90 * s + 1.4 * s * s;
    coverage = smoothstep(0.0, 0.11, s) * (1.0 - smoothstep(0.66, 1.0, s));
    glow = 0.9 + 0.55 * sin(PI * s);
  } else if (role == 4.0) {
    float phase = fract(t / 4.8);
    float s = smoothstep(0.62, 0.95, phase);
    p += vec3(0.49 * s * s, 0.68 + 1.1 * s, 0.19 * sin(PI * s));
    coverage = smoothstep(0.59, 0.70, phase) * (1.0 - smoothstep(0.88, 0.99, phase));
    glow = 0.85;
  }
  VERTEX = p;
}

void fragment() {
  bool anchor = anchor_flag > 0.5;
  vec3 V = normalize(-VERTEX);
  vec3 n = normalize(NORMAL);
  if (dot(n, V) < 0.0) {
    n = -n;
  }
  float cavity = living_relief(sp, VERTEX, anchor ? 0.00018 : 0.00033, mix(0.52, 0.98, COLOR.g), n);
  if (coverage < 0.004) {
    discard;
  }
  float incidence = clamp(abs(dot(pore_unit(n), V)), 0.0, 1.0);
  float rim = pow(1.0 - incidence, 2.8);
  // A dissolve on a lattice fixed to the rest mesh.
  if (coverage < 0.996 && bio_hash33(floor(60000.0 * sp)).x >= coverage) {
    discard;
  }
  ALBEDO = bio_cavity_albedo(COLOR.rgb, cavity);
  ROUGHNESS = mix(0.46, 0.24, cavity);
  METALLIC = 0.0;
  SPECULAR = 0.52;
  CLEARCOAT = 0.55;
  CLEARCOAT_ROUGHNESS = 0.19;
  AO = cavity;
  AO_LIGHT_AFFECT = 0.45;
  BACKLIGHT = bio_sss_backlight(COLOR.rgb, vec3(0.36, 0.22, 0.62), cavity, 0.7);
  EMISSION = COLOR.rgb * (glow + 0.28 * rim) + bio_thin_film(incidence, 365.0 + 120.0 * cavity, 0.48);
  FOG = living_fog(length(VERTEX));
}
)";

// Joins the pieces in the order the shading language needs: type and render modes, includes, the
// shared timetable, then the body that calls them. Nothing may be used above its declaration, so
// `PORE_FLOW` has to stay ahead of each body.
std::string NanomachineGallery::shader_code(GalleryShader which) {
  // For the two pore shaders, whose bodies call the relief functions directly. The enamel spells
  // out its own shorter list because it needs a define in front.
  const std::string surfaces =
      "#include \"showcase/living_scale/living_cryoem_surface\"\n"
      "#include \"showcase/living_scale/living_atmosphere\"\n";
  switch (which) {
    case GalleryShader::Enamel:
      // The define has to come before the include to have an effect inside it. The explicit string
      // is needed too: the pieces after it are plain character pointers, which C++ can't add to
      // one another.
      return std::string(
                 "shader_type spatial;\n"
                 "render_mode cull_back, specular_schlick_ggx;\n"
                 "#define LIVING_BIOLOGICAL_FINISH\n"
                 "#include \"showcase/living_scale/living_atmosphere\"\n") +
             PORE_FLOW + SHADER_BODY;
    // The body writes no ALPHA, so the collar and gel are drawn as opaque surfaces. One shader
    // serves both, with the vertex role choosing between them.
    case GalleryShader::Pore:
      return "shader_type spatial;\nrender_mode cull_back, diffuse_burley, specular_schlick_ggx;\n" + surfaces +
             PORE_FLOW + PORE_BODY;
    // This body writes ALPHA, so the cargo is blended over what lies behind it. It writes no
    // depth, which keeps a faded pearl from cutting holes in things drawn after it.
    case GalleryShader::Transport:
      return "shader_type spatial;\n"
             "render_mode blend_mix, depth_draw_never, cull_back, diffuse_burley, specular_schlick_ggx;\n" +
             surfaces + PORE_FLOW + TRANSPORT_BODY;
  }
  // Reached just for a value outside the enum, which yields an empty shader text.
  return {};
}

// The text names its includes by relative path, so the package directory travels with it.
std::shared_ptr<Shader> NanomachineGallery::gallery_shader(GalleryShader which, const std::string& package_dir) {
  return Shader::from_code(shader_code(which), package_dir);
}

}  // namespace orv::shell
