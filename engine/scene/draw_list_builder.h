#pragma once

#include <memory>
#include <optional>
#include <unordered_map>

#include "engine/render/draw_list.h"
#include "engine/render/material.h"
#include "engine/scene/draw_culling.h"
#include "engine/scene/draw_sort.h"
#include "engine/scene/kept_draw.h"

namespace orv {

class FogVolume;
class GeometryInstance;
class Light;
class MeshInstance;
class MultiMeshInstance;
class TextLabel;
class Viewport;
class World3D;

// Builds what a viewport draws this frame: its current camera's view of its
// world, as one item per surface and material pass (and per text page and
// outline), culled by layers, frustum and visibility range, lit by the
// nearest lights, and sorted (see draw_sort.h); with the shadow casters when
// a light casts shadows. Surfaces without a material draw with a plain
// standard one.
//
// What each node draws is kept in its world between frames (see
// kept_draw.h) and made again only for the nodes that changed; the sort is
// skipped when no item's key changed.
class DrawListBuilder {
 public:
  DrawListBuilder();

  // Fills `out` (cleared first, its storage kept). A viewport without a
  // camera gives a view to clear and no items.
  void build(const Viewport& viewport, DrawList& out);

  // Whether skinned surfaces go out with their bone matrices for the backend
  // to skin (blend shapes still applied here), or deformed here. Off to
  // begin with; the render server follows its backend.
  void set_skin_on_gpu(bool on) { skin_on_gpu_ = on; }
  bool skin_on_gpu() const { return skin_on_gpu_; }
  // With skinning on the GPU, blend shapes too: items carry the weights.
  void set_blend_on_gpu(bool on) { blend_on_gpu_ = on; }
  bool blend_on_gpu() const { return blend_on_gpu_; }

  // Off: every node's entry is made afresh at each build and the world's
  // kept ones are neither read nor touched (the list comes out the same).
  void set_keep(bool on) { keep_ = on; }
  // Node entries the last build made again (new, changed or live ones).
  std::size_t entries_made() const { return entries_made_; }
  // Whether the last build sorted its items anew.
  bool sorted() const { return sorted_; }
  // The light as a drawing of it lists it.
  static DrawLight light_of(const Light& light);
  // A fog volume as a list draws it (`fallback` standing in for a missing
  // material), without its lights; none when its material has nothing to
  // say about fog.
  static std::optional<DrawFogVolume> fog_volume_of(const FogVolume& volume, const Material* fallback);
  // Builds so far whose shadow casters were kept from the build before.
  std::size_t casters_kept() const { return casters_kept_; }

 private:
  void add_view(const Viewport& viewport, DrawList& out) const;
  static void add_lights(const World3D& world, DrawList& out);
  void add_probes(const World3D& world, DrawList& out);
  void add_fog_volumes(const World3D& world, DrawList& out) const;
  void add_geometry(GeometryInstance& node, KeptDraw& kept, DrawList& out);
  // `px_per_metre`: the screen pixels a metre spans at the node's nearest
  // point (0 when that is unknown or the camera is among the node's bounds).
  void add_mesh(const MeshInstance& node, const DrawItem& base, float px_per_metre, DrawList& out) const;
  void add_kept_mesh(const KeptDraw& kept, const DrawItem& base, float px_per_metre, DrawList& out) const;
  void add_multimesh(const MultiMeshInstance& node, const DrawItem& base, DrawList& out) const;
  // Every surface of the node that casts shadows, seen or not.
  void add_casters(const GeometryInstance& node, const KeptDraw& kept, DrawList& out) const;
  // The label's items, but for what `add_text` sets per drawing.
  static void keep_text(const TextLabel& label, std::vector<DrawItem>& out);
  static void add_text(const KeptDraw& kept, const DrawItem& base, DrawList& out);
  // What the world's light and probe picks depend on this build (see World3D::pick_serial).
  void read_placement(const DrawList& out);
  // The item once per material of the chain that starts at `first`, the
  // passes numbered from `pass`; the number the pass after them would take.
  int add_passes(const DrawItem& base, const Material* first, DrawList& out, int pass = 0) const;
  std::optional<DrawState> state_of(const Material& material) const;
  // Opaque items (and shadow casters) of many nodes that share a mesh, a
  // material and their lights become one instanced item: the backend then
  // makes one draw where it made one per node.
  void batch_instances(DrawList& out);
  std::shared_ptr<MultiMesh> pooled_multimesh(std::vector<std::shared_ptr<MultiMesh>>& pool, std::size_t& used,
                                              const std::shared_ptr<Mesh>& mesh, const std::vector<Transform3D>& at);
  // A mesh node's mesh as this frame draws it, with its run of bones.
  struct DrawnMesh {
    std::shared_ptr<Mesh> mesh;
    int first_bone = 0;
    int bone_count = 0;
    int first_blend_weight = 0;
    int blend_weight_count = 0;
    // Whether surface `s` is skinned by the run.
    bool skins(int s) const;
    bool blends(int s) const;
  };
  const DrawnMesh& drawn(const MeshInstance& node, DrawList& out) const;

  std::shared_ptr<StandardMaterial> default_material_;
  std::shared_ptr<Material> default_fog_material_;
  Frustum frustum_;
  // The viewport's: pixels of error a surface's level of detail may make,
  // in the view and in the shadow maps.
  float lod_threshold_ = 0.0f;
  float shadow_lod_threshold_ = 0.0f;
  // Reflection masks of this frame's probes, beside DrawList::probes.
  std::vector<std::uint32_t> probe_masks_;
  // This frame's draw state of each material met.
  mutable std::unordered_map<const Material*, std::optional<DrawState>> states_;
  bool skin_on_gpu_ = false;
  bool blend_on_gpu_ = false;
  bool keep_ = true;
  std::size_t entries_made_ = 0;
  bool sorted_ = false;
  DrawSorter sorter_;
  // This build's entries when not keeping.
  std::vector<KeptDraw> fresh_;
  // This build's nodes in the view's layers and visible, with their entries.
  std::vector<std::pair<GeometryInstance*, KeptDraw*>> seen_;
  // This build's pick serial of the world (0 when not keeping).
  std::uint64_t pick_serial_ = 0;
  std::vector<std::uint32_t> placement_;
  // This frame's mesh of each mesh node met, deformed once for both its
  // items and its shadow.
  mutable std::unordered_map<ObjectId, DrawnMesh> drawn_meshes_;
  // The batches' instance sets, reused from frame to frame in the order the
  // batches are met, so the backend keeps their buffers.
  std::vector<std::shared_ptr<MultiMesh>> batch_pool_;
  std::size_t batch_pool_used_ = 0;
  // The shadow casters' instance sets apart, so casters kept from the last
  // build keep theirs while the surface items' batches change.
  std::vector<std::shared_ptr<MultiMesh>> caster_pool_;
  std::size_t caster_pool_used_ = 0;
  // The last build's shadow casters, batched, with what made them: the same
  // nodes seen with unchanged entries, the camera where it was (it picks
  // their detail) and the same draw states of their materials give the same
  // casters, so they are kept instead of made and batched again.
  struct KeptCasters {
    bool valid = false;
    const World3D* world = nullptr;
    std::vector<std::pair<GeometryInstance*, KeptDraw*>> seen;
    Vec3 camera_position{0.0f};
    float focal = 0.0f;
    bool orthogonal = false;
    float threshold = 0.0f;
    std::vector<std::pair<const Material*, std::optional<DrawState>>> states;
    std::vector<ShadowCaster> casters;
  };
  KeptCasters kept_casters_;
  std::size_t casters_kept_ = 0;
  // Whether the last build's casters could be kept from the build before.
  bool casters_still(const World3D& world, const DrawList& out) const;
  void batch_casters(DrawList& out);
};

}  // namespace orv
