/*
 * Drives the blend shapes of the registered face meshes from one source per update. A live XR face
 * comes first, then `override_`, then the loaded track, and finally a procedural pose made from
 * the syllable strength and the clock. Shape names are stored normalised at registration, so later
 * lookups have to use normalised names too. `update` is the per-frame entry: it switches the XR
 * modifiers on or off before deciding whether to write any weights itself.
 */
#include "shell/showcase/creative_studio/teacher_face.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_face_modifier3d.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"

namespace orv::shell {
namespace {

void set_mapped(const TeacherFace::FaceMesh& face, std::string_view name, float weight) {
  // A mesh without the shape is simply passed over, which lets one pose serve differently equipped
  // meshes. The clamp also catches weights raised above 1 by `gain`. `face.mesh` must be alive
  // here; `update` checks that.
  auto it = face.shapes.find(name);
  if (it != face.shapes.end()) (void)face.mesh->set_blend_shape_value(it->second, std::clamp(weight, 0.0f, 1.0f));
}

}  // namespace

bool TeacherFace::load_arkit_track(const std::string& path) {
  std::optional<ArkitTrack> track = ArkitTrack::load(path);
  // A failed load returns before the assignment, so an earlier track stays in use.
  if (!track || !track->has_channels || !track->has_frames) return false;
  track_ = std::move(track);
  return true;
}

bool TeacherFace::override_active() const {
  // Blinks are ignored, so an override holding only blinks reports false. `update` does not use
  // this test: there, any non-empty override takes precedence.
  for (const auto& [name, weight] : override_)
    if (name != "eyeBlinkLeft" && name != "eyeBlinkRight" && weight > 0.02f) return true;
  return false;
}

ArkitWeights TeacherFace::sample(double seconds) const { return track_ ? track_->sample(seconds) : ArkitWeights(); }

void TeacherFace::register_face_shapes(MeshInstance& mesh) {
  // A mesh without blend shapes has nothing to drive and is not kept.
  if (!mesh.mesh() || mesh.surface_count() == 0 || mesh.blend_shape_count() == 0) return;
  FaceMesh face;
  face.mesh = ref(&mesh);
  const auto& names = mesh.mesh()->blend_shape_names();
  // A later shape whose name normalises alike wins.
  for (int i = 0; i < int(names.size()); ++i) face.shapes[XRFaceModifier3D::normalised(names[std::size_t(i)])] = i;
  meshes_.push_back(std::move(face));
}

bool TeacherFace::has_live_xr_face(SceneTree& tree) {
  const XRServer* server = XRServer::of(tree);
  const auto* face = server ? server->tracker_as<XRFaceTracker>(TRACKER) : nullptr;
  if (!face) return false;
  for (const auto& [name, weight] : face->blend_shapes())
    if (std::isfinite(weight) && std::abs(weight) > 0.001f) return true;
  return false;
}

void TeacherFace::sync_xr_face_modifiers(bool active, Node& owner) {
  if (!active) {
    for (auto& [modifier, mesh] : modifiers_)
      if (modifier) {
        // Stopping the modifier and clearing its target leaves the shapes to the weights `update`
        // writes next. The modifiers are kept for when tracking returns.
        modifier->set_process(false);
        modifier->set_target(nullptr);
      }
    return;
  }
  // Modifiers are made only while the list is empty, so meshes should be registered and in the
  // tree before the first live update.
  if (modifiers_.empty() && !meshes_.empty()) {
    for (std::size_t i = 0; i < meshes_.size(); ++i) {
      MeshInstance* mesh = meshes_[i].mesh.get();
      if (!mesh || !mesh->is_inside_tree()) continue;
      auto* modifier = owner.make_child<XRFaceModifier3D>("MuseFaceTracker_" + std::to_string(i));
      modifier->set_face_tracker(TRACKER);
      modifiers_.emplace_back(ref(modifier), ref(mesh));
    }
  }
  for (auto& [modifier, mesh] : modifiers_)
    if (modifier && mesh) {
      modifier->set_process(true);
      modifier->set_target(mesh.get());
    }
}

float TeacherFace::gain(const std::string& n) {
  // Names must already be normalised. A jaw weight of 0.4 becomes 0.7, and 0.7 becomes 1.225,
  // which `set_mapped` limits to 1.
  if (n == "jawopen") return 1.75f;
  if (n == "mouthlowerdownleft" || n == "mouthlowerdownright" || n == "mouthupperupleft" || n == "mouthupperupright" ||
      n == "mouthpucker" || n == "mouthfunnel")
    return 1.4f;
  return 1.0f;
}

void TeacherFace::update(float v, double s, double w, double t, Node& owner) {
  const bool live = owner.tree() && has_live_xr_face(*owner.tree());
  sync_xr_face_modifiers(live, owner);
  // With a live face but no modifier made, the code goes on, so the meshes still get a pose.
  if (live && !modifiers_.empty()) return;  // the runtime drives the faces
  // A negative `s` skips the track. An empty result from any branch leads to the procedural pose
  // below.
  const ArkitWeights weights = !override_.empty() ? override_ : (s >= 0.0 ? sample(s) : ArkitWeights());
  const float syllable = std::clamp(v, 0.0f, 1.0f);
  // The cycle repeats every 4.1 seconds and the blink peaks at b = 0.15, so at t = 2.95, 7.05 and
  // so on. It is narrow: 0.14 seconds from the peak the pulse is down to about 0.02.
  const double b = fposmod(t + 1.3, 4.1);
  const double pulse = std::exp(-std::pow((b - 0.15) / 0.07, 2.0));
  // `w` blends two states: at 0 the lids rest at a steady 0.28, at 1 they are open between blinks
  // and close to 0.92.
  const float blink = float(std::clamp((1.0 - w) * 0.28 + w * pulse * 0.92, 0.0, 1.0));
  const float brow = float(w * (0.14 + 0.16 * (0.5 + 0.5 * std::sin(0.9 * t))));
  for (FaceMesh& face : meshes_) {
    if (!face.mesh) continue;
    // Clearing every shape first keeps those the new pose does not mention from holding the
    // previous frame's value.
    for (const auto& [name, index] : face.shapes) (void)face.mesh->set_blend_shape_value(index, 0.0f);
    if (!weights.empty())
      apply_weights(face, weights, blink, brow);
    else
      apply_procedural(face, syllable, w, t, blink, brow);
  }
}

void TeacherFace::apply_weights(FaceMesh& face, const ArkitWeights& weights, float blink, float brow) const {
  // Channels go in first; blink and brow then fill only what the weights lack, so recorded motion
  // wins.
  for (const auto& [name, weight] : weights) {
    const std::string n = XRFaceModifier3D::normalised(name);
    if (face.shapes.count(n)) set_mapped(face, n, weight * gain(n));
  }
  // The presence test compares the exact ARKit spelling: a channel written
  // "EyeBlinkLeft" is applied and then replaced by the procedural blink.
  if (!weights.count("eyeBlinkLeft")) set_mapped(face, "eyeblinkleft", blink);
  if (!weights.count("eyeBlinkRight")) set_mapped(face, "eyeblinkright", blink);
  if (!weights.count("browInnerUp")) set_mapped(face, "browinnerup", brow);
}

void TeacherFace::apply_procedural(FaceMesh& face, float syllable, double w, double t, float blink,
                                   float brow) const {
  // The mouth scales with `syllable` and rests at 0, while smile, blink and brow go on without it.
  // Both opening names are tried, and a mesh ignores the one it lacks.
  for (const char* n : {"jawopen", "mouthopen"}) set_mapped(face, n, syllable * 0.42f);
  for (const char* n : {"mouthlowerdownleft", "mouthlowerdownright"}) set_mapped(face, n, syllable * 0.48f);
  // The sine varies the rounding between 0.28 and 0.64 of the syllable, so a held sound still
  // moves the lips.
  set_mapped(face, "mouthfunnel", syllable * float(0.28 + 0.36 * std::abs(std::sin(6.5 * t))));
  for (const char* n : {"mouthsmileleft", "mouthsmileright"}) set_mapped(face, n, float(w * 0.16));
  for (const char* n : {"eyeblinkleft", "eyeblinkright"}) set_mapped(face, n, blink);
  set_mapped(face, "browinnerup", brow);
}

}  // namespace orv::shell
