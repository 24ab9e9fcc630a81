#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "shell/room/planes/plane_source.h"

namespace orv {
class SceneTree;
class XRInterface;
class XRPlaneTracker;
}  // namespace orv

namespace orv::shell {

// The headset's plane source: the plane trackables of the runtime's XR
// interface, as the XR server's registry holds them. It exists only on
// Android with an interface that offers plane trackables; elsewhere it is
// empty and never supports trackables. The runtime's own search cadence is
// switched off: the room asks for searches itself.
class AndroidSource : public Object, public PlaneSource {
 public:
  static constexpr const char* PERMISSION = "android.permission.SCENE_UNDERSTANDING_COARSE";

  explicit AndroidSource(SceneTree& tree);
  ~AndroidSource() override;

  // The interface and its trackables exist, the session is focused, the
  // scene permission is granted and the runtime supports trackables.
  bool is_trackables_supported() const override;
  void search_plane_trackers() override;
  // Every plane tracker of the registry: a merged one as {tracker_id,
  // subsumed_by}; one that is tracking with a valid pose as a full row in
  // the XR origin's space (reference frame and world scale applied).
  std::vector<PlaneRow> read_planes() override;

 private:
  void watch(XRPlaneTracker* tracker);

  SceneTree& tree_;
  Ref<XRInterface> xr_;
  std::set<ObjectId> watched_;
  // When each tracked plane's pose last changed validly, by tracker name.
  std::map<std::string, double> changed_at_;
};

}  // namespace orv::shell
