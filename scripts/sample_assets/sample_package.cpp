/*
 * Fills a package folder with generated models, motion, splat data and pictures.
 * write_sample_package carries one Writer through every step: most content is built in memory as a
 * byte string and handed to Writer::put, while some fixture helpers get a folder path from
 * Writer::at and write there themselves. The paths from package_sample_paths are checked last,
 * once every step has run. Room models come from two tables, and a model's place in them also
 * decides its hue, so the tables, room_model_files and room_prop must spell a path the same way.
 * The public write functions return an empty string on success and otherwise a path that failed.
 */
#include "scripts/sample_assets/sample_package.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "scripts/sample_assets/histone_fixture.h"
#include "scripts/sample_assets/humanoid_gltf.h"
#include "scripts/sample_assets/living_kit_fixture.h"
#include "scripts/sample_assets/splat_bake.h"
#include "scripts/sample_assets/study_library.h"
#include "scripts/sample_assets/study_props.h"

namespace orv::samples {

namespace {

using test::PropModel;
using test::PropPart;

constexpr const char* kLivingAssets = "showcase/living_scale/assets";
// This path and kGardenBake are joined below SAMPLE_HOME, while kLivingAssets lies directly under
// the package root.
constexpr const char* kAdAssets = "orvane-reality/.work/ad-assets";
constexpr const char* kGardenBake = "orvane-reality/.work/results/toss-real/garden/500000";
// The hues (turns) the rooms' own night light is made of.
constexpr double kNightBlues[2] = {0.53, 0.72};
// The one colour of every room model in the plain variant.
constexpr Color kPlainGrey(0.5f, 0.5f, 0.5f);

// The first failure wins; later writes still run so one report names it.
struct Writer {
  // Writers are built by position as {package_dir, {}}, so root has to stay the first field.
  std::string root;
  std::string failed;

  std::string at(std::string_view rel) const { return fs::join(root, rel); }
  // The parent folder is made first, and the file is not attempted when that fails. A failure is
  // recorded rather than returned, so callers can chain puts and read failed once at the end.
  void put(std::string_view rel, const std::string& bytes) {
    const std::string path = at(rel);
    if (fs::make_dirs(fs::parent_dir(path)) != Error::Ok || fs::write_file(path, bytes) != Error::Ok)
      if (failed.empty()) failed = path;
  }
  // Catches files that never passed through put, such as the living kit's, which a helper writes
  // straight to disk. It tests presence, not content.
  void check(std::string_view rel) {
    if (!fs::exists(at(rel)) && failed.empty()) failed = at(rel);
  }
};

// The polymerase's atoms: a lobed cloud of 2,400 atoms in twelve subunit
// groups, each atom with its burial and charge values and full alpha.
std::string polymerase_bytes() {
  std::string out;
  const int atoms = 2400;
  for (int i = 0; i < atoms; ++i) {
    // t stays below 1, so y runs from 1 down to just above -1. Equal steps in height cut a sphere
    // into bands of equal area, which together with the golden angle keeps the atoms from crowding
    // at the poles.
    const double t = double(i) / atoms;
    const double a = 2.399963 * i;  // golden angle: an even spread
    const double y = 1.0 - 2.0 * t;
    // Radius of the unit sphere's circle at height y. The max keeps a tiny negative rounding error
    // from turning the square root into NaN.
    const double ring = std::sqrt(std::max(0.0, 1.0 - y * y));
    // Three bulges around the axis, with a radius between 5 and 8. Multiplying by ring fades them
    // out towards the poles, where the angle has no meaning: atom 0 has ring 0 and lands at (0,
    // 6.5, 0).
    const double lobe = 6.5 + 1.5 * std::sin(3.0 * a) * ring;
    // Position first, then the subunit group, three values within 0 to 1, and alpha. The group is
    // i % 12, so neighbours in the file belong to different groups and each group is spread over
    // the whole cloud.
    const float v[8] = {float(lobe * ring * std::cos(a)),
                        float(lobe * y),
                        float(lobe * ring * std::sin(a)),
                        float(i % 12),
                        float(0.5 + 0.5 * std::sin(0.7 * i)),
                        float(0.5 + 0.5 * std::cos(1.3 * i)),
                        float((i * 7) % 11) / 10.0f,
                        1.0f};
    // Raw floats in the machine's byte order, 32 bytes an atom and 76,800 in all. Reordering or
    // resizing v changes the file's layout.
    out.append(reinterpret_cast<const char*>(v), sizeof v);
  }
  return out;
}

// The face track that goes with the avatar: the mouth and eye shapes at
// 30 frames a second over four seconds, a talking jaw and two blinks.
std::string face_track() {
  // The order here is the order of the values in each frame below; a channel added to one must be
  // added to the other at the same place.
  const std::vector<std::string> channels = {"jawOpen", "mouthClose", "mouthSmileLeft", "mouthSmileRight",
                                             "eyeBlinkLeft", "eyeBlinkRight", "browInnerUp"};
  Record frames = Record::array();
  for (int f = 0; f < 120; ++f) {
    const double s = f / 30.0;
    // Negative halves of the sine are cut to 0, so the jaw opens in pulses about 0.7 s apart with
    // a closed pause between them, and peaks at 0.45.
    const double jaw = std::max(0.0, std::sin(s * 9.0)) * 0.45;
    // The eyes are fully shut for four frames in every 60: frames 52 to 55 and 112 to 115, the
    // first blink starting at about 1.73 s.
    const double blink = (f % 60 >= 52 && f % 60 < 56) ? 1.0 : 0.0;
    const auto r = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    // mouthClose runs against the jaw: 0.045 when the jaw is shut, 0 when it is fully open at
    // 0.45.
    frames.push_back(Record::array({r(jaw), r(0.1 * (0.45 - jaw)), 0.2, 0.2, blink, blink, r(0.1 + 0.1 * std::sin(s))}));
  }
  return Record{{"fps", 30}, {"channels", channels}, {"frames", frames}}.dump();
}

// A backyard of 4,096 splats: a lawn disc with flower beds and two shrubs
// seen from 1.4 m, in a 2 x 1 x 2 grid of view cells; each cell's order is
// far to near from the cell's centre, as the renderer draws it.
void write_garden(Writer& w, std::string_view dir) {
  // The splats fill a 64 x 64 texture exactly, row by row, with splat k at column k % 64 and row k
  // / 64. The scene's tex_w, tex_h and count rely on this.
  constexpr int side = 64, count = side * side;
  std::vector<float> pos, cov_a, cov_b, home;
  std::string col;
  for (int k = 0; k < count; ++k) {
    const int gx = k % side, gz = k / side;
    const double u = (gx + 0.5) / side, v = (gz + 0.5) / side;
    // The camera's height is y = 0, so the ground lies at -1.4, matching cam_height. Rows run away
    // from the viewer, from z near -1 to z near -6.
    double x = (u - 0.5) * 6.0, z = -1.0 - v * 5.0, y = -1.4;
    std::uint8_t r = 70, g = 140, b = 60;  // lawn
    // Two circles on the ground: radius 0.8 around (1.4, -4) and radius 0.6 around (-1.6, -3). The
    // shrub branch is tested first, so a flower patch inside a circle becomes shrub.
    const double shrub = std::hypot(x - 1.4, z + 4.0) < 0.8 ? 1.0 : std::hypot(x + 1.6, z + 3.0) < 0.6 ? 1.0 : 0.0;
    if (shrub > 0.0) {
      // Lifts the splat by 0.25 to 0.75, which puts shrub tops between y = -1.15 and y = -0.65.
      y += 0.5 + 0.25 * std::sin(7.0 * u) * std::cos(5.0 * v);
      r = 40, g = 100, b = 45;
    } else if ((gx / 4 + gz / 4) % 7 == 0) {
      y += 0.08;
      r = 220, g = 90, b = 120;  // flowers
    }
    pos.insert(pos.end(), {float(x), float(y), float(z), 1.0f});
    const float s2 = 0.004f;
    cov_a.insert(cov_a.end(), {s2, 0.0f, 0.0f, 0.0f});
    cov_b.insert(cov_b.end(), {s2 * 0.5f, 0.0f, s2, 0.0f});
    // The splat's pixel in the 96 x 64 photo. v is flipped because near rows belong at the bottom
    // of the picture: splat 0, the nearest left one, gets (0.75, 63.5).
    home.insert(home.end(), {float(u * 96.0), float((1.0 - v) * 64.0), 0.0f, 0.0f});
    // Four bytes a splat, red, green, blue and full alpha, in the same splat order as the float
    // buffers.
    col.push_back(char(r));
    col.push_back(char(g));
    col.push_back(char(b));
    col.push_back(char(255));
  }
  const std::vector<double> grid_x = {-0.5, 0.5}, grid_z = {-0.5, 0.5};
  std::vector<float> order;
  // Cells are written with z outermost and x innermost, so the cell at (ix, iz) starts at entry
  // (iz * 2 + ix) * 4096. Swapping the loops would give two of the cells each other's order.
  for (double cz : grid_z)
    for (double cx : grid_x) {
      std::vector<int> idx(count);
      for (int k = 0; k < count; ++k) idx[std::size_t(k)] = k;
      // Distance is measured on the ground plane, leaving height out; the grid has a single layer
      // in y.
      const auto dist = [&](int k) {
        const float* p = &pos[std::size_t(k) * 4];
        return std::hypot(p[0] - cx, p[2] - cz);
      };
      // A stable sort leaves equally distant splats in index order, so every run writes the same
      // bytes.
      std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return dist(a) > dist(b); });
      // Indices are stored as floats; values up to 4095 are exact in that type.
      for (int k : idx) order.push_back(float(k));
    }
  // aspect and photo_px must agree with the 96 x 64 photo written below (96 / 64 = 1.5) and with
  // the factors used for home.
  const Record scene{{"tex_w", side},      {"tex_h", side},       {"count", count},   {"aspect", 1.5},
                     {"photo_px", 96.0},   {"cam_height", 1.4},   {"grid_x", grid_x}, {"grid_y", {0.0}},
                     {"grid_z", grid_z},   {"tool", "make_sample_package"}};
  const std::string d(dir);
  w.put(d + "/scene.json", scene.dump());
  w.put(d + "/order.bin", test::float_bytes(order));
  w.put(d + "/pos.bin", test::float_bytes(pos));
  w.put(d + "/cov_a.bin", test::float_bytes(cov_a));
  w.put(d + "/cov_b.bin", test::float_bytes(cov_b));
  w.put(d + "/home.bin", test::float_bytes(home));
  w.put(d + "/col.bin", col);
  w.put(d + "/photo.jpg", test::tiny_jpeg(96, 64));
}

// Cuts at the last dot, so "gear_large.glb" gives "gear_large". A name without a dot comes back
// whole, since substr accepts npos as a length.
std::string stem_of(std::string_view file) { return std::string(file.substr(0, file.rfind('.'))); }

// One prop as the rooms place it: a root over two parts named after the
// file, so a spawner that looks for words finds the file's own, both in
// the file's own colour.
std::string room_prop(const std::string& rel, const Vec3& size, bool plain) {
  // The folder is dropped from the part names but kept for the colour lookup, which needs the full
  // relative path.
  const std::string stem = stem_of(fs::file_name(rel));
  // Colours are chosen in sRGB and given to the parts in linear light, so the plain 0.5 grey
  // becomes about 0.21.
  const Color colour = (plain ? kPlainGrey : room_model_colour(rel)).srgb_to_linear();
  PropPart body{stem + "_Body"};
  // The prop is centred on x and z and stands on y = 0. The body takes the lower 80% at full width
  // and the top the rest at 60% width: a size of 6 x 4 x 8 gives a body 3.2 high under a top 3.6
  // wide.
  body.lo = Vec3(-size.x * 0.5f, 0.0f, -size.z * 0.5f);
  body.hi = Vec3(size.x * 0.5f, size.y * 0.8f, size.z * 0.5f);
  body.colour = colour;
  PropPart top{stem + "_Top"};
  top.lo = Vec3(-size.x * 0.3f, size.y * 0.8f, -size.z * 0.3f);
  top.hi = Vec3(size.x * 0.3f, size.y, size.z * 0.3f);
  top.colour = colour;
  return PropModel::glb({body, top}, stem);
}

// folder may hold more than one level, as in "conservatory_v4/table"; joined to file by a slash it
// forms the path that room_model_files lists.
struct RoomFile {
  const char* folder;  // below the study lab's asset folder
  const char* file;
  Vec3 size;
};

// Every model the study rooms load beside their shared props, under the
// folders the rooms derive from the shared one.
constexpr RoomFile kRoomFiles[] = {
    {"conservatory_v2", "glasshouse.glb", {6.0f, 4.0f, 8.0f}},
    {"conservatory_v2", "conservatory_regulator.glb", {0.4f, 1.9f, 0.3f}},
    {"conservatory_v2", "conservatory_perimeter.glb", {7.0f, 0.3f, 9.0f}},
    {"conservatory_v2", "pressed_frond.glb", {0.2f, 0.01f, 0.3f}},
    {"conservatory_v2", "fern_terracotta.glb", {0.4f, 0.5f, 0.4f}},
    {"conservatory_v2", "potted_plant_02.glb", {0.4f, 0.7f, 0.4f}},
    {"conservatory_v2", "potted_plant_04.glb", {0.5f, 0.9f, 0.5f}},
    {"conservatory_v2", "rock_moss_specimen.glb", {0.2f, 0.12f, 0.2f}},
    {"conservatory_v2", "estate_wall.glb", {12.0f, 1.6f, 0.5f}},
    {"conservatory_v2", "garden_lantern.glb", {0.3f, 1.2f, 0.3f}},
    {"conservatory_v2", "estate_shrub.glb", {1.2f, 1.0f, 1.2f}},
    {"conservatory_v2", "fern_02_a.glb", {0.6f, 0.5f, 0.6f}},
    {"conservatory_v2", "fir_sapling_medium.glb", {1.0f, 2.2f, 1.0f}},
    {"conservatory_v2", "rock_moss_01.glb", {0.6f, 0.4f, 0.6f}},
    {"conservatory_v2", "rock_moss_03.glb", {0.8f, 0.5f, 0.7f}},
    {"conservatory_v2", "tree.glb", {2.0f, 5.0f, 2.0f}},
    {"conservatory_v2", "veteran_oak.glb", {4.0f, 8.0f, 4.0f}},
    {"observatory", "rotunda.glb", {8.0f, 5.0f, 8.0f}},
    {"veruz", "veruz.glb", {6.0f, 4.0f, 6.0f}},
    {"belfry_v2", "pendulum.glb", {0.1f, 1.2f, 0.1f}},
    {"belfry_v2", "escape_anchor.glb", {0.2f, 0.1f, 0.02f}},
    {"belfry_v2", "escape_wheel.glb", {0.2f, 0.2f, 0.02f}},
    {"belfry_v2", "gear_large.glb", {0.5f, 0.5f, 0.04f}},
    {"belfry_v2", "gear_mid.glb", {0.35f, 0.35f, 0.04f}},
    {"belfry_v2", "gear_small.glb", {0.2f, 0.2f, 0.04f}},
    {"belfry_v3", "veruz_skyline.glb", {30.0f, 6.0f, 1.0f}},
    {"conservatory_v4/table", "bench_iron.glb", {1.4f, 0.45f, 0.4f}},
    {"belfry_v2", "spare_wheels.glb", {0.4f, 0.2f, 0.3f}},
    {"belfry_v3", "belfry.glb", {6.0f, 6.0f, 6.0f}},
    {"belfry_v3", "armillary_v3.glb", {0.4f, 0.5f, 0.4f}},
    {"belfry_v3", "tackle_v3.glb", {0.3f, 0.4f, 0.3f}},
    {"belfry_v3", "shawl_v3.glb", {0.5f, 0.1f, 0.5f}},
    {"belfry_v3", "burnt_wax_v3.glb", {0.1f, 0.05f, 0.1f}},
    {"belfry_v3", "clock_tools_v3.glb", {0.3f, 0.05f, 0.2f}},
    {"belfry_v3", "observation_slate_v3.glb", {0.3f, 0.02f, 0.2f}},
};

// The rooms' smaller furnishings, scans and table pieces, each a prop of a
// hand's size, by its path below the study lab's asset folder.
constexpr const char* kRoomSmallProps[] = {
    "belfry_v2/scans/ArmChair_01.glb",
    "belfry_v2/scans/CheeseBox_01.glb",
    "belfry_v2/scans/ClassicConsole_01.glb",
    "belfry_v2/scans/GothicCabinet_01.glb",
    "belfry_v2/scans/Lantern_01.glb",
    "belfry_v2/scans/Shelf_01.glb",
    "belfry_v2/scans/antique_ceramic_vase_01.glb",
    "belfry_v2/scans/binder_notebook.glb",
    "belfry_v2/scans/book_encyclopedia_03_flat.glb",
    "belfry_v2/scans/book_encyclopedia_17_flat.glb",
    "belfry_v2/scans/book_encyclopedia_set_01.glb",
    "belfry_v2/scans/books_row_short.glb",
    "belfry_v2/scans/brass_candleholder_01.glb",
    "belfry_v2/scans/brass_candleholder_02.glb",
    "belfry_v2/scans/chemistry_set_bottle_clear_b.glb",
    "belfry_v2/scans/chemistry_set_bottle_clear_d.glb",
    "belfry_v2/scans/chemistry_set_bottle_dark_b.glb",
    "belfry_v2/scans/chemistry_set_bottle_dark_d.glb",
    "belfry_v2/scans/magnifying_glass_01.glb",
    "belfry_v2/scans/seadogs_compass.glb",
    "belfry_v2/scans/treasure_chest.glb",
    "belfry_v2/scans/vintage_microscope.glb",
    "belfry_v2/scans/vintage_oil_lamp.glb",
    "belfry_v2/scans/wicker_basket_01.glb",
    "belfry_v2/scans/wine_barrel_01.glb",
    "belfry_v2/scans/wooden_crate_01.glb",
    "belfry_v2/scans/wooden_stool_01.glb",
    "belfry_v2/scans/wooden_table_02.glb",
    "belfry_v2/writing/folded_chart.glb",
    "belfry_v2/writing/goose_quill.glb",
    "belfry_v2/writing/inkpot.glb",
    "belfry_v2/writing/observation_scroll.glb",
    "belfry_v2/writing/rolled_chart.glb",
    "belfry_v3/escape_anchor.glb",
    "belfry_v3/escape_wheel.glb",
    "belfry_v3/spare_wheels.glb",
    "conservatory_v4/clockwork/conservatory_regulator.glb",
    "conservatory_v4/table/amber.glb",
    "conservatory_v4/table/aqua.glb",
    "conservatory_v4/table/candelabrum.glb",
    "conservatory_v4/table/hand_lens.glb",
    "conservatory_v4/table/olive.glb",
    "conservatory_v4/table/porcelain_lamp.glb",
    "conservatory_v4/table/writing.glb",
    "conservatory_v4/table/wax_pool.glb",
};

// A small picture of one colour as the rooms' texture folders hold them.
std::string picture(const Color& colour, bool jpeg) {
  Image img(4, 4, ImageFormat::RGB8);
  img.fill(colour);
  if (!jpeg) return img.encode_png();
  return test::tiny_jpeg(4, 4);
}

constexpr const char* kStudyLab = "orvane-reality/.work/ad-assets/study_lab";

void write_room_models(Writer& w, bool plain) {
  const std::string lab = std::string(SAMPLE_HOME) + "/" + kStudyLab;
  // The name passed to room_prop has to match the entry in room_model_files, without the lab
  // prefix; otherwise the model gets the fallback colour instead of its own hue.
  for (const RoomFile& f : kRoomFiles)
    w.put(lab + "/" + f.folder + "/" + f.file, room_prop(std::string(f.folder) + "/" + f.file, f.size, plain));
  for (const char* rel : kRoomSmallProps) {
    const std::string path(rel);
    w.put(lab + "/" + path, room_prop(path, Vec3(0.25f, 0.3f, 0.25f), plain));
  }
}

void write_study(Writer& w) {
  const std::string lab = std::string(SAMPLE_HOME) + "/" + kStudyLab;
  test::write_shared_props(w.at(lab + "/shared"));
  write_room_models(w, false);
  w.put(lab + "/observatory/amber_transmission.jpg", picture(Color(0.9f, 0.6f, 0.2f), true));
  // The texture library: a desk and a lamp with their pictures, and the
  // wall plaster's set.
  test::StudyLibrary library(w.at(std::string(SAMPLE_HOME) + "/" + kAdAssets + "/study"));
  test::StudyLibrary::Part desk{"Desk"};
  desk.lo = Vec3(-0.6f, 0.0f, -0.3f);
  desk.hi = Vec3(0.6f, 0.75f, 0.3f);
  test::StudyLibrary::Part lamp{"Lamp"};
  lamp.maps = test::StudyMaps{};
  // 0.75 is the desk's top and 0.3 lies within its half width of 0.6, so the lamp's origin sits on
  // the desk.
  lamp.translation = Vec3(0.3f, 0.75f, 0.0f);
  (void)library.add_model("writing_desk", {desk, lamp});
  for (const char* set : {"painted_plaster_wall", "oak_floor", "brass_worn"})
    library.add_texture_set(set, {"diffuse.jpg", "nor_gl.jpg", "arm.jpg"}, Color(0.6f, 0.55f, 0.5f));
}

void write_waterfall(Writer& w) {
  const std::string matrix = std::string(SAMPLE_HOME) + "/" + kAdAssets + "/matrix";
  w.put(matrix + "/avaturn_mocap_matrix.glb", test::humanoid_gltf(test::code_rain_avatar()).glb());
  w.put(matrix + "/showcase_voice_arkit.json", face_track());
  w.put(matrix + "/avaturn_seated_motion.glb", test::humanoid_gltf(test::code_rain_seated_library(0.46)).glb());
}

}  // namespace

// Each model takes the next step of the golden angle around the hue
// circle, so models listed together differ most; the blues of the rooms'
// night skies and walls are left out, saturated and fairly bright, so a
// model's hue stands out under the rooms' lighting.
Color room_model_colour(std::string_view rel) {
  const std::vector<std::string> files = room_model_files();
  // The position in the list is the step number, so inserting a row in either table shifts the hue
  // of every model after it; appending to kRoomSmallProps leaves the others alone.
  const auto at = std::find(files.begin(), files.end(), rel);
  // A path outside both tables still gets a usable colour, a plain tan.
  if (at == files.end()) return Color(0.6f, 0.5f, 0.4f);
  const double turn = std::fmod(double(at - files.begin()) * 0.6180339887498949, 1.0);
  // Squeezes the turn into the 0.81 of the circle that is allowed; the next line then jumps over
  // the night blues from 0.53 to 0.72. Index 2 has turn 0.236 and hue 0.19, below the gap. Index 3
  // has turn 0.854, so 0.69 moves to 0.88. The result stays below 1.
  double hue = turn * (1.0 - kNightBlues[1] + kNightBlues[0]);
  if (hue >= kNightBlues[0]) hue += kNightBlues[1] - kNightBlues[0];
  return Color::from_hsv(float(hue), 0.8f, 0.85f);
}

// Large models first, then the small props. room_model_colour counts positions in this order, so
// changing it recolours the rooms.
std::vector<std::string> room_model_files() {
  std::vector<std::string> out;
  for (const RoomFile& f : kRoomFiles) out.push_back(std::string(f.folder) + "/" + f.file);
  for (const char* rel : kRoomSmallProps) out.emplace_back(rel);
  return out;
}

// Paths are relative to the package root. write_sample_package checks each of them at its end, so
// a path added here must also be written there, or the build step reports it as failed.
std::vector<std::string> package_sample_paths() {
  std::vector<std::string> out;
  for (const test::LivingKitAsset& a : test::kLivingKitAssets) out.push_back(std::string(kLivingAssets) + "/" + a.id + ".glb");
  out.push_back(std::string(kLivingAssets) + "/pdb_manifest.json");
  out.push_back(std::string(kLivingAssets) + "/dna_histones.bin");
  out.push_back(std::string(kLivingAssets) + "/pol_ii_1y1w.bin");
  out.push_back(std::string(kLivingAssets) + "/Outfit-Regular.ttf");
  out.push_back("showcase/reach/Reach.glb");
  return out;
}

// Writes to the same paths as the coloured room models, so running it on a finished package
// replaces those models with grey ones and leaves the other samples as they are.
std::string write_plain_room_models(const std::string& package_dir) {
  Writer w{package_dir, {}};
  write_room_models(w, true);
  return w.failed;
}

std::string write_sample_package(const std::string& package_dir, const std::string& title_font,
                                 const std::string& title_font_licence) {
  Writer w{package_dir, {}};
  test::write_living_kit(w.at(kLivingAssets), test::kLivingSampleShape);
  w.put(std::string(kLivingAssets) + "/dna_histones.bin", test::histone_bytes());
  w.put(std::string(kLivingAssets) + "/pol_ii_1y1w.bin", polymerase_bytes());
  // Both files are read before either is written, so an unreadable licence keeps the font from
  // being written too.
  std::string font, licence;
  if (fs::read_file(title_font, font) != Error::Ok || fs::read_file(title_font_licence, licence) != Error::Ok) {
    w.failed = title_font;
  } else {
    w.put(std::string(kLivingAssets) + "/Outfit-Regular.ttf", font);
    w.put(std::string(kLivingAssets) + "/Outfit-Regular.LICENSE", licence);
  }
  w.put("showcase/reach/Reach.glb", test::humanoid_gltf(test::glyph_arm_rig()).glb());
  write_waterfall(w);
  write_study(w);
  write_garden(w, std::string(SAMPLE_HOME) + "/" + kGardenBake);
  // Has to come after all the writing steps, because it looks for their results on disk.
  for (const std::string& rel : package_sample_paths()) w.check(rel);
  return w.failed;
}

}  // namespace orv::samples
