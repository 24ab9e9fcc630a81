#pragma once

// The glyph arms on the simulated runtime's trackers, in a package of their
// own: the real shaders, includes and glyph sheet beside the rigged model
// the test writes (or none), so the arms load what the test made. The
// model goes where the variant looks for it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/gl/headless.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/skeleton_modifier3d.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "tests/support/focused_headset.h"
#include "scripts/sample_assets/humanoid_gltf.h"
#include "tests/support/tree_fixture.h"

namespace orv::test {

inline void copy_package_files(const std::string& from, const std::string& to) {
  for (const char* file : {"showcase/creative_studio/cobalt_hands.shader", "showcase/reach/glyph_skin.shader",
                           "showcase/reach/contact.shader", "showcase/matrix_portal.inc",
                           "showcase/creative_studio/portal_aperture.inc", "showcase/matrix_katakana_atlas.png"}) {
    std::filesystem::create_directories(std::filesystem::path(to + "/" + file).parent_path());
    std::filesystem::copy_file(from + "/" + file, to + "/" + file,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

struct GlyphArmScene {
  using Variant = shell::MatrixHands::Variant;

  // With `draw_size` the tree draws through EGL (installed before any
  // visual node enters it; `gl` is null when EGL cannot start).
  // `prepare` may add files to the package before the arms start.
  explicit GlyphArmScene(Variant variant = Variant::Reach, const HumanoidBody& body = glyph_arm_rig(),
                         std::optional<Vec2i> draw_size = std::nullopt,
                         const std::function<void(const std::string&)>& prepare = nullptr) {
    if (draw_size) gl = gl::install_headless(t.tree(), *draw_size);
    const std::string real = t.tree().paths().package_dir();
    package = t.user_dir() + "/package";
    copy_package_files(real, package);
    if (variant == Variant::Reach)
      write_model(package + "/showcase/reach", "Reach.glb", humanoid_gltf(body));
    else
      write_model(package + "/showcase/anatomy", "Hands.glb", humanoid_gltf(body));
    if (prepare) prepare(package);
    t.tree().paths().set_package_dir(package);
    sim = start_focused_headset(t.tree());
    origin = t.tree().root()->add_child(std::make_unique<XROrigin>());
    arms = origin->add_child(std::make_unique<shell::MatrixHands>(variant));
  }
  SkeletonModifier3D* modifier(const std::string& name) const {
    return static_cast<SkeletonModifier3D*>(arms->get_rig_skeleton()->find_child(name));
  }
  Skeleton3D* skeleton() const { return arms->get_rig_skeleton(); }
  void hand(TrackerHand side, const Transform3D& wrist) {
    sim->push_hand_frame(side, SimulatedXR::open_hand(side, wrist));
  }
  // One frame of `ms` milliseconds: the runtime publishes, the arms sample
  // with that delta, the skeleton runs its modifier pass.
  void frame(double ms = 16.0) {
    t.tree().step(ms);
    arms->sample_openxr(origin, ms / 1000.0);
    skeleton()->update_now(ms / 1000.0);
  }

  log::Capture log{true};
  TempTree t;
  gl::GlRenderBackend* gl = nullptr;
  std::string package;
  SimulatedXR* sim = nullptr;
  XROrigin* origin = nullptr;
  shell::MatrixHands* arms = nullptr;
  // In reach of a wearer facing -Z with the head at 1.6 m: the left hand
  // on the -X side.
  const Transform3D left_wrist = Transform3D::from_origin(Vec3(-0.25f, 1.3f, -0.3f));
  const Transform3D right_wrist = Transform3D::from_origin(Vec3(0.25f, 1.3f, -0.3f));
};

}  // namespace orv::test
