#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
class Node3D;
class SceneTree;
class Skeleton3D;
}  // namespace orv

namespace orv::shell {

// Where the hologram guide and the teacher look for their large models and
// the code-rain figure's assets, and the static loading both share: the
// glTF import of a model file and the bone matcher that finds humanoid
// bones under the naming schemes of the usual rigging tools. None of these
// files ship with the application: they lie under the home folder, are
// named by environment variables, or are copies in the user data folder.
class GuideModels {
 public:
  // The code-rain figure's files after the search: variable, production
  // folder, lab folder, then the copies in the user data folder.
  struct WaterfallAssets {
    std::string avatar;
    std::string face_track;
    std::string seated_library;
    std::string showcase_voice;
    bool avatar_copy = false;  // the avatar is the user data folder's copy
  };

  // Relative to the home folder ("HOME").
  static constexpr const char* ASSET_DIR = "orvane-reality/.work/ad-assets";
  static constexpr const char* LAB_DIR = "orvane-reality/.work/results/matrix-avatar-lab";
  static constexpr const char* MODEL = "verith_alabaster_muse.glb";
  static constexpr const char* SEATED_MODEL = "verith_female_base_cc0.glb";
  static constexpr const char* MIXAMO_FALLBACK = "wrenna_mixamo.glb";
  static constexpr const char* FALLBACK_MODEL = "verith_solvey.glb";
  // In the user data folder.
  static constexpr const char* USER_MODEL = "verith.glb";
  static constexpr float PELVIS_HEIGHT = 0.19f;
  static constexpr double BAKE_FPS = 30.0;

  // The asset root (home + ASSET_DIR), its "matrix" folder and the lab
  // folder; "" when "HOME" is unset or empty, so that nothing is looked
  // for relative to the working folder.
  static std::string root(const SceneTree& tree);
  static std::string matrix(const SceneTree& tree);
  static std::string lab(const SceneTree& tree);

  // The teacher's candidates, in order: "ORVANE_VERITH_MODEL" trimmed (""
  // when unset), root/MODEL, root/SEATED_MODEL, root/MIXAMO_FALLBACK,
  // root/FALLBACK_MODEL, the user copy.
  static std::vector<std::string> model_paths(const SceneTree& tree);
  // The guide's order: the variable, root/SEATED_MODEL, root/MIXAMO_FALLBACK,
  // root/FALLBACK_MODEL, root/MODEL, the user copy.
  static std::vector<std::string> seated_model_paths(const SceneTree& tree);

  // A model file (a ".glb" container or the JSON form, whose relative
  // buffer files are read from its own folder) as a new subtree: embedded
  // pictures dropped unless `keep_images`, animations baked at 30 frames a
  // second with tracks that never change dropped. Null when the file cannot
  // be read or imported.
  static std::unique_ptr<Node3D> import_model(const std::string& path, bool keep_images = false);

  // The first bone of `rig` that answers one of the aliases, tried in order
  // (see normalise_bone and makehuman_name); -1 for none.
  static int rig_bone(const Skeleton3D& rig, const std::vector<std::string>& aliases);
  // A bone name as the matcher compares it: lower case, a leading "j_bip_"
  // then "c_" dropped, ":", "_", ".", "-" and " " removed, then a leading
  // "mixamorig" dropped.
  static std::string normalise_bone(std::string_view name);
  // The alias's name in the skeleton naming of the MakeHuman tool ("" for
  // none): joints by table, limbs with the side letter appended, finger
  // segments 1 to 3 as "finger<finger><segment><side>".
  static std::string makehuman_name(std::string_view alias);

  // The variable's value when set and not empty (as it is, existing or
  // not); else `production` when that file exists; else `fallback`.
  static std::string waterfall_asset(const SceneTree& tree, std::string_view env, const std::string& production,
                                     const std::string& fallback);
  // The four figure files. A copy in the user data folder replaces the
  // avatar, the seated library and the voice when their variable is unset
  // or empty; the face track copy only goes with the avatar copy. A copy is
  // taken only when it exists. With the variable unset and no file found,
  // the built package's sample of that file is the last candidate.
  static WaterfallAssets waterfall_assets(const SceneTree& tree);
  // The seated motion library is an animation file of the platform's
  // importer: a glTF binary holding the clips and, in its extras, the value
  // "seat_contact_y".
  static constexpr const char* SEATED_LIBRARY = "avaturn_seated_motion.glb";
};

}  // namespace orv::shell
