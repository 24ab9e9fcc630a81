/*
 * Builds the ModelAsset from a parsed document. assemble_model drives the work: check_tree proves
 * that the nodes form trees, find_skeletons groups joints into skeletons, and Planner walks down
 * from the roots, writing nodes and bones and recording where each file node went. Skins,
 * expression clips and animations are built from those records, so they must come after
 * Planner::run. File node numbers and plan numbers (indices into out.nodes) are both plain ints
 * and must not be mixed; -1 means none in either. Bad input throws ImportFailure, which may leave
 * the output partly filled.
 */
#include "engine/assets/detail/model_assembly.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "engine/assets/detail/humanoid_avatar.h"
#include "engine/render/mesh_deform.h"

namespace orv::detail {

namespace {

[[noreturn]] void refuse(std::string why) { throw ImportFailure{std::move(why)}; }

// At most this many keys come out of baking, over all animations of a file,
// so a short file cannot ask for unbounded memory with a huge length.
constexpr double kMaxBakedKeys = 4e6;
// Deeper hierarchies are refused: the node tree is built and walked by
// recursion, and a chain of thousands of nodes would exhaust the stack.
// Real rigs stay far below (a long hair chain is some tens of levels).
constexpr int kMaxDepth = 512;

// ---- Hierarchy ---------------------------------------------------------------

struct Hierarchy {
  std::vector<int> parent;
  std::vector<int> depth;
  // The nodes to show: the scene's list, or the parentless nodes when no scene gave one. A scene
  // may leave out whole trees, whose nodes then get no plan node and no bone.
  std::vector<int> roots;
};

// Child numbers must already be in range, since they index the parent array directly. Root numbers
// from a scene are tested here.
Hierarchy check_tree(const GltfDocument& doc) {
  const std::size_t count = doc.nodes.size();
  Hierarchy h;
  h.parent.assign(count, -1);
  for (std::size_t i = 0; i < count; ++i)
    for (int c : doc.nodes[i].children) {
      // A parent that is already set means two parents, or one child listed twice. Either would
      // place the subtree twice.
      if (h.parent[std::size_t(c)] != -1 || std::size_t(c) == i) refuse("the node hierarchy is not a tree");
      h.parent[std::size_t(c)] = int(i);
    }
  if (doc.roots_from_scene) {
    for (int r : doc.roots)
      if (r < 0 || std::size_t(r) >= count || h.parent[std::size_t(r)] != -1)
        refuse("a scene names an unusable root node");
    h.roots = doc.roots;
  } else {
    for (std::size_t i = 0; i < count; ++i)
      if (h.parent[i] == -1) h.roots.push_back(int(i));
  }
  // Each node has at most one parent, so every node that a walk down from the
  // parentless nodes does not reach lies on a cycle or below one.
  h.depth.assign(count, -1);
  std::vector<int> queue;
  for (std::size_t i = 0; i < count; ++i)
    if (h.parent[i] == -1) {
      h.depth[i] = 0;
      queue.push_back(int(i));
    }
  for (std::size_t q = 0; q < queue.size(); ++q)
    for (int c : doc.nodes[std::size_t(queue[q])].children) {
      h.depth[std::size_t(c)] = h.depth[std::size_t(queue[q])] + 1;
      queue.push_back(c);
    }
  if (queue.size() != count) refuse("the node hierarchy is not a tree");
  // The walk goes level by level, so the last node queued is one of the deepest. A chain of 512
  // nodes ends at depth 511 and passes; one node more is refused.
  if (!queue.empty() && h.depth[std::size_t(queue.back())] >= kMaxDepth)
    refuse("the node hierarchy is deeper than " + std::to_string(kMaxDepth) + " levels");
  // A root listed twice would be placed twice, and the second pass would overwrite the records of
  // where its nodes went.
  std::vector<char> seen(count, 0);
  for (int r : h.roots) {
    if (seen[std::size_t(r)]) refuse("the node hierarchy is not a tree");
    seen[std::size_t(r)] = 1;
  }
  return h;
}

// ---- Skeletons -----------------------------------------------------------------

class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : up_(n) { std::iota(up_.begin(), up_.end(), 0); }
  // Shortens the path while climbing by pointing visited entries at their grandparents. The result
  // serves as a group's key only until the next unite.
  int find(int a) {
    while (up_[std::size_t(a)] != a) a = up_[std::size_t(a)] = up_[std::size_t(up_[std::size_t(a)])];
    return a;
  }
  void unite(int a, int b) { up_[std::size_t(find(a))] = find(b); }

 private:
  std::vector<int> up_;
};

// Which nodes are bones of which skeleton. A skeleton holds the joints of the
// skins that share any joint (and the humanoid bones), plus every node on
// the way from a joint up to their lowest common ancestor. When that
// ancestor is not a joint itself it becomes the skeleton's node; otherwise
// (or when the joints lie in several trees) a new skeleton node is made
// above the topmost bones.
struct Skeletons {
  // Covers the joints, the nodes between them and the common ancestor, including an ancestor that
  // becomes the skeleton's node and is no bone.
  std::vector<int> set_of;  // per node: its skeleton, -1 for none
  std::vector<int> lca;     // per skeleton: the common ancestor, -1 for none
  std::vector<char> joint;  // per node
  int count = 0;

  // An ancestor that is itself a joint stays a bone, because skins bind to it by bone number.
  bool is_skeleton_node(int n) const {
    const int s = set_of[std::size_t(n)];
    return s >= 0 && lca[std::size_t(s)] == n && !joint[std::size_t(n)];
  }
  bool is_bone(int n) const { return set_of[std::size_t(n)] >= 0 && !is_skeleton_node(n); }
};

// The lowest common ancestor of `members` (-1 when they lie in several
// trees). Every node is walked at most once: a walk stops at an ancestor of
// the first member or at a node an earlier walk passed, whose meeting point
// it then shares. `mark` and `meet` are scratch arrays of the node count,
// left as they were found.
int common_ancestor(const Hierarchy& h, const std::vector<int>& members, std::vector<char>& mark, std::vector<int>& meet) {
  constexpr int kUnknown = -2;
  std::vector<int> touched;
  // Example: nodes 0 > 1 > 2, with 3 also below 1, and members 2 and 3. This walk marks 2, 1 and
  // 0; the walk from 3 stops at 1, which is shallower than 2 and becomes the answer.
  for (int w = members.front(); w != -1; w = h.parent[std::size_t(w)]) {
    mark[std::size_t(w)] = 1;
    touched.push_back(w);
  }
  int lca = members.front();
  std::vector<int> path;
  for (int m : members) {
    path.clear();
    int w = m;
    while (w != -1 && !mark[std::size_t(w)] && meet[std::size_t(w)] == kUnknown) {
      path.push_back(w);
      w = h.parent[std::size_t(w)];
    }
    const int x = w == -1 ? -1 : mark[std::size_t(w)] ? w : meet[std::size_t(w)];
    for (int p : path) {
      meet[std::size_t(p)] = x;
      touched.push_back(p);
    }
    // Once a member lies in another tree the answer stays -1, whatever later members meet.
    // Otherwise the shallowest meeting point wins, as all of them lie on the first member's way
    // up.
    if (x == -1) lca = -1;
    else if (lca != -1 && h.depth[std::size_t(x)] < h.depth[std::size_t(lca)]) lca = x;
  }
  // Clearing just the touched entries keeps the cost down when many small groups share the scratch
  // arrays.
  for (int t : touched) {
    mark[std::size_t(t)] = 0;
    meet[std::size_t(t)] = kUnknown;
  }
  return lca;
}

Skeletons find_skeletons(const GltfDocument& doc, const Hierarchy& h, const std::vector<int>& humanoid) {
  const std::size_t n = doc.nodes.size();
  UnionFind uf(n);
  Skeletons out;
  out.joint.assign(n, 0);
  // Joins all nodes of a list to its first. Skins with a joint in common therefore end in one
  // group, and an empty list does nothing.
  auto join = [&](const std::vector<int>& nodes) {
    for (int j : nodes) {
      out.joint[std::size_t(j)] = 1;
      uf.unite(nodes.front(), j);
    }
  };
  for (const GltfSkin& s : doc.skins) join(s.joints);
  if (!humanoid.empty()) join(humanoid);
  // Claims of the paths up to each group's ancestor; two groups claiming one
  // node are one skeleton, so merge and claim again.
  std::vector<char> mark(n, 0);
  std::vector<int> meet(n, -2);
  // Example: in the chain 0 > 1 > 2 > 3, one skin has joints 1 and 3 and another has joint 2. The
  // first claims 2 as a node on the way, so the second meets that claim and the two merge. A pass
  // that merges leaves fewer groups, so the loop ends; a pass without merging leaves claims that
  // do not overlap.
  for (;;) {
    std::map<int, std::vector<int>> groups;
    for (std::size_t i = 0; i < n; ++i)
      if (out.joint[i]) groups[uf.find(int(i))].push_back(int(i));
    // Claims and ancestors from the pass before are void after a merge, since the merged group may
    // have a higher common ancestor.
    out.set_of.assign(n, -1);
    out.lca.clear();
    std::vector<int> rep;
    bool merged = false;
    for (const auto& [root, members] : groups) {
      const int set = int(out.lca.size());
      const int lca = common_ancestor(h, members, mark, meet);
      out.lca.push_back(lca);
      rep.push_back(root);
      for (int m : members)
        for (int w = m; w != -1; w = h.parent[std::size_t(w)]) {
          int& claim = out.set_of[std::size_t(w)];
          if (claim == set) break;  // an earlier walk of this set went on from here
          if (claim >= 0) {
            uf.unite(rep[std::size_t(claim)], root);
            merged = true;
          }
          // Taken over even from another set, so that the walk can go on up. The mixed claims do
          // no harm because a merge forces another pass.
          claim = set;
          if (w == lca) break;
        }
    }
    out.count = int(out.lca.size());
    if (!merged) return out;
  }
}

// ---- The node plan -----------------------------------------------------------------

std::string usable_name(std::string name, const std::string& fallback) {
  // "/" and ":" would split node paths; "." and ".." mean other nodes.
  for (char& c : name)
    if (c == '/' || c == ':') c = '_';
  if (name.empty()) return fallback;
  if (name == "." || name == "..") return "_";
  return name;
}

// The first holder keeps the plain name and later ones count from 2: Arm, Arm2, Arm3. The chosen
// name is entered into `used` before it is returned.
std::string unique_in(std::set<std::string>& used, const std::string& base) {
  std::string name = base;
  for (int k = 2; used.count(name); ++k) name = base + std::to_string(k);
  used.insert(name);
  return name;
}

// Turns file nodes into plan nodes and bones. place handles nodes outside skeletons and the
// skeleton nodes, place_bone handles bones, and place_child decides between them at each step
// down. Skinned meshes wait in pending_ until the walk is over. The object keeps references to its
// arguments, so they must outlive it.
class Planner {
 public:
  Planner(const GltfDocument& doc, const Hierarchy& h, const Skeletons& sk,
          const std::map<int, std::string>& humanoid_names, ModelAsset& out)
      : doc_(doc), h_(h), sk_(sk), humanoid_(humanoid_names), out_(out) {
    const std::size_t n = doc.nodes.size();
    node_plan.assign(n, -1);
    mesh_plan.assign(n, -1);
    bone_of.assign(n, -1);
    bone_name.assign(n, "");
    bone_global_.assign(n, Transform3D());
    skeleton_plan.assign(std::size_t(sk.count), -1);
    skeleton_data.assign(std::size_t(sk.count), -1);
    bone_names_.resize(std::size_t(sk.count));
    // Humanoid names are taken first, so that no other bone can hold one.
    for (const auto& [node, name] : humanoid_names) {
      const int s = sk.set_of[std::size_t(node)];
      if (s >= 0) bone_names_[std::size_t(s)].insert(name);
    }
  }

  void run(bool reserve_player) {
    // Keeps that name free at the top level: a root node called AnimationPlayer becomes
    // AnimationPlayer2.
    if (reserve_player) used_[-1].insert("AnimationPlayer");
    for (int r : h_.roots) place_child(r, -1);
    // Comes last because a skinned mesh can precede its skeleton in the tree, and it needs the
    // skeleton's plan node as its parent.
    place_skinned();
  }

  // Returns an index and not a reference, because a later add can move the vector's storage. A
  // parent must be added before its children, and names are made unique among siblings only.
  int add(int parent, ModelAsset::NodeKind kind, const std::string& wanted, const Transform3D& t) {
    ModelAsset::ModelNode node;
    node.kind = kind;
    node.name = unique_in(used_[parent], usable_name(wanted, "Node"));
    node.transform = t;
    const int index = int(out_.nodes.size());
    out_.nodes.push_back(std::move(node));
    plan_parent.push_back(parent);
    if (parent < 0) out_.roots.push_back(index);
    else out_.nodes[std::size_t(parent)].children.push_back(index);
    return index;
  }

  // Usable once the node has been added, as names and parents do not change afterwards. Tracks and
  // expression binds store this text, so it has to match the final tree.
  std::string path(int plan) const {
    std::string p = out_.nodes[std::size_t(plan)].name;
    for (int w = plan_parent[std::size_t(plan)]; w != -1; w = plan_parent[std::size_t(w)])
      p = out_.nodes[std::size_t(w)].name + "/" + p;
    return p;
  }

  // What the importer's later steps look up, per file node.
  std::vector<int> node_plan, mesh_plan, bone_of;
  std::vector<std::string> bone_name;
  // The first two go by skeleton number and give its plan node and its index in out.skeletons, -1
  // until it is placed. plan_parent goes by plan number.
  std::vector<int> skeleton_plan, skeleton_data, plan_parent;

 private:
  std::string node_name(int n) const {
    const std::string& name = doc_.nodes[std::size_t(n)].name;
    return name.empty() ? "Node" + std::to_string(n) : name;
  }

  bool skinned(int n) const { return doc_.nodes[std::size_t(n)].mesh >= 0 && doc_.nodes[std::size_t(n)].skin >= 0; }
  bool plain_mesh(int n) const { return doc_.nodes[std::size_t(n)].mesh >= 0 && doc_.nodes[std::size_t(n)].skin < 0; }

  void set_mesh(int plan, int n) {
    out_.nodes[std::size_t(plan)].mesh = doc_.nodes[std::size_t(n)].mesh;
    out_.nodes[std::size_t(plan)].blend_weights = doc_.nodes[std::size_t(n)].weights;
    mesh_plan[std::size_t(n)] = plan;
  }

  // A child of a plain node: a topmost bone starts its skeleton there.
  void place_child(int c, int parent_plan) {
    const int s = sk_.set_of[std::size_t(c)];
    const int p = h_.parent[std::size_t(c)];
    // A bone is topmost when its parent is missing or belongs to another skeleton or to none.
    const bool top_bone = sk_.is_bone(c) && (p == -1 || sk_.set_of[std::size_t(p)] != s);
    if (!top_bone) return place(c, parent_plan);
    // Joints in several trees share one skeleton: the first topmost bone reached creates it and
    // the others join it as further parentless bones.
    if (skeleton_plan[std::size_t(s)] < 0) new_skeleton(s, parent_plan, "Skeleton3D", Transform3D());
    place_bone(c, s, -1);
  }

  void new_skeleton(int s, int parent_plan, const std::string& name, const Transform3D& t) {
    const int plan = add(parent_plan, ModelAsset::NodeKind::Skeleton, name, t);
    skeleton_plan[std::size_t(s)] = plan;
    skeleton_data[std::size_t(s)] = int(out_.skeletons.size());
    out_.nodes[std::size_t(plan)].skeleton = int(out_.skeletons.size());
    out_.skeletons.emplace_back();
  }

  void place(int n, int parent_plan) {
    const GltfNode& g = doc_.nodes[std::size_t(n)];
    // The common ancestor itself becomes the skeleton and keeps its own transform, so the bones
    // directly below it have no parent bone and their rests are relative to it.
    if (sk_.is_skeleton_node(n)) {
      const int s = sk_.set_of[std::size_t(n)];
      new_skeleton(s, parent_plan, node_name(n), g.transform);
      const int plan = skeleton_plan[std::size_t(s)];
      node_plan[std::size_t(n)] = plan;
      // The plan node is already of the Skeleton kind, so a mesh on the same file node moves to a
      // child with an identity transform, which leaves it in the same place.
      if (plain_mesh(n)) set_mesh(add(plan, ModelAsset::NodeKind::Mesh, node_name(n), Transform3D()), n);
      if (skinned(n)) pending_.push_back(n);
      for (int c : g.children) {
        if (sk_.set_of[std::size_t(c)] == s) place_bone(c, s, -1);
        else place_child(c, plan);
      }
      return;
    }
    if (skinned(n)) {
      pending_.push_back(n);
      // With children the node is still needed as an empty one, so that they keep its transform
      // and animation. Without them it gets no node_plan, and its transform channels are dropped.
      if (g.children.empty()) return;  // the skinned mesh itself goes below its skeleton
    }
    const auto kind = plain_mesh(n) ? ModelAsset::NodeKind::Mesh : ModelAsset::NodeKind::Node;
    const int plan = add(parent_plan, kind, node_name(n), g.transform);
    node_plan[std::size_t(n)] = plan;
    if (plain_mesh(n)) set_mesh(plan, n);
    for (int c : g.children) place_child(c, plan);
  }

  void place_bone(int n, int s, int parent_node) {
    const GltfNode& g = doc_.nodes[std::size_t(n)];
    // This reference is good only until the children are placed: place_child below may add a
    // skeleton and move the vector.
    ModelAsset::SkeletonData& data = out_.skeletons[std::size_t(skeleton_data[std::size_t(s)])];
    const auto humanoid = humanoid_.find(n);
    // A humanoid name was reserved in the constructor, so it is used as it is; passing it through
    // unique_in would turn Hips into Hips2.
    const std::string name =
        humanoid != humanoid_.end() ? humanoid->second : unique_in(bone_names_[std::size_t(s)], node_name(n));
    const int bone = int(data.bones.size());
    // A bone is stored before its children, so a parent's index is smaller than its child's.
    // rest_box relies on this order.
    data.bones.push_back({name, parent_node < 0 ? -1 : bone_of[std::size_t(parent_node)], g.transform});
    bone_of[std::size_t(n)] = bone;
    bone_name[std::size_t(n)] = name;
    // Rest transform in the skeleton's space. A bone at (0, 0.2, 0) below an unrotated, unscaled
    // one at (0, 1, 0) gets (0, 1.2, 0).
    bone_global_[std::size_t(n)] = parent_node < 0 ? g.transform : bone_global_[std::size_t(parent_node)] * g.transform;
    if (skinned(n)) pending_.push_back(n);
    std::vector<int> others;
    for (int c : g.children)
      if (sk_.set_of[std::size_t(c)] != s) others.push_back(c);
    if (plain_mesh(n) || !others.empty()) {
      // Bones are not plan nodes, so a mesh or foreign child hangs below an attachment.
      // Attachments sit directly under the skeleton, hence the accumulated transform in place of
      // the bone's own.
      const int at = add(skeleton_plan[std::size_t(s)], ModelAsset::NodeKind::BoneAttachment, name,
                         bone_global_[std::size_t(n)]);
      out_.nodes[std::size_t(at)].bone = name;
      if (plain_mesh(n)) set_mesh(add(at, ModelAsset::NodeKind::Mesh, node_name(n), Transform3D()), n);
      for (int c : others) place_child(c, at);
    }
    for (int c : g.children)
      if (sk_.set_of[std::size_t(c)] == s) place_bone(c, s, n);
  }

  void place_skinned() {
    for (int n : pending_) {
      const GltfNode& g = doc_.nodes[std::size_t(n)];
      const GltfSkin& skin = doc_.skins[std::size_t(g.skin)];
      const int s = sk_.set_of[std::size_t(skin.joints.front())];
      // One joint is enough to find the skeleton, since all joints of a skin are in one set. A
      // skeleton without a plan node means that the walk from the shown roots did not reach it.
      if (s < 0 || skeleton_plan[std::size_t(s)] < 0) refuse("a skin's joints are not in the shown scene");
      // Joint numbers count from 0, so a largest joint of 4 needs at least 5 joints.
      if (doc_.mesh_max_joint[std::size_t(g.mesh)] >= int(skin.joints.size()))
        refuse("a vertex names a joint its skin does not have");
      // The mesh gets an identity transform under its skeleton: the bones place its vertices, and
      // the file node's own transform plays no part.
      const int plan = add(skeleton_plan[std::size_t(s)], ModelAsset::NodeKind::Mesh, node_name(n), Transform3D());
      set_mesh(plan, n);
      out_.nodes[std::size_t(plan)].skin = g.skin;
    }
  }

  const GltfDocument& doc_;
  const Hierarchy& h_;
  const Skeletons& sk_;
  const std::map<int, std::string>& humanoid_;
  ModelAsset& out_;
  // By parent plan number, with -1 for the top level: the names its children hold.
  std::map<int, std::set<std::string>> used_;
  std::vector<std::set<std::string>> bone_names_;
  std::vector<Transform3D> bone_global_;
  std::vector<int> pending_;
};

// ---- Skins -------------------------------------------------------------------------

void build_skins(const GltfDocument& doc, const Planner& plan, ModelAsset& out) {
  // One skin is pushed per file skin, in file order, because plan nodes carry the file's skin
  // number.
  for (const GltfSkin& s : doc.skins) {
    auto skin = std::make_shared<Skin>();
    std::vector<Skin::Bind> binds;
    for (std::size_t j = 0; j < s.joints.size(); ++j) {
      const int node = s.joints[j];
      const std::string& name = plan.bone_name[std::size_t(node)];
      // A joint outside the shown scene has no bone, so its bind gets bone -1 and the node's own
      // name. An inverse bind is expected for each joint.
      binds.push_back({plan.bone_of[std::size_t(node)], name.empty() ? doc.nodes[std::size_t(node)].name : name,
                       s.inverse_binds[j]});
    }
    skin->set_binds(std::move(binds));
    out.skins.push_back(std::move(skin));
  }
}

// ---- Animations ----------------------------------------------------------------------

class Animations {
 public:
  Animations(const GltfDocument& doc, const Planner& plan, const Skeletons& sk) : doc_(doc), plan_(plan), sk_(sk) {}

  std::shared_ptr<Animation> build(const GltfAnimation& a) {
    // Targets are taken per animation: two clips may drive the same bone.
    taken_.clear();
    auto anim = std::make_shared<Animation>();
    anim->set_resource_name(a.name);
    double length = 0.0;
    for (const GltfChannel& ch : a.channels) {
      // The clip lasts until the latest final key of its channels, which takes each channel to
      // have at least one key and its times to ascend.
      length = std::max(length, ch.times.back());
      if (ch.path == ChannelPath::Weights) add_weights(*anim, ch);
      else add_transform(*anim, ch);
    }
    anim->set_length(length);
    return anim;
  }

 private:
  void add_weights(Animation& anim, const GltfChannel& ch) {
    const int p = plan_.mesh_plan[std::size_t(ch.node)];
    if (p < 0) return;
    const Mesh& mesh = *doc_.meshes[std::size_t(doc_.nodes[std::size_t(ch.node)].mesh)];
    const std::size_t width = std::size_t(mesh.blend_shape_count());
    const std::string base = plan_.path(p) + ":";
    for (std::size_t t = 0; t < width; ++t) {
      const std::string path = base + mesh.blend_shape_name(int(t));
      if (!take(path, TrackType::BlendShape)) continue;
      const int track = anim.add_track(TrackType::BlendShape, path);
      anim.set_track_interpolation(track, ch.interpolation);
      // Values lie key by key, with one weight per shape in each: with 3 shapes, key 2 of shape 1
      // is values[2 * 3 + 1], the eighth value.
      for (std::size_t k = 0; k < ch.times.size(); ++k) insert(anim, track, ch.times[k], ch.values[k * width + t]);
    }
  }

  void add_transform(Animation& anim, const GltfChannel& ch) {
    const int n = ch.node;
    std::string path;
    // Bones are addressed through their skeleton, as in Armature:Hips, and other nodes by path
    // alone. A node outside the shown scene is neither, so its channel is dropped as well.
    if (plan_.bone_of[std::size_t(n)] >= 0)
      path = plan_.path(plan_.skeleton_plan[std::size_t(sk_.set_of[std::size_t(n)])]) + ":" + plan_.bone_name[std::size_t(n)];
    else if (plan_.node_plan[std::size_t(n)] >= 0)
      path = plan_.path(plan_.node_plan[std::size_t(n)]);
    else
      return;  // a skinned mesh's own node: its transform is not used
    const TrackType type = ch.path == ChannelPath::Translation ? TrackType::Position3D
                           : ch.path == ChannelPath::Rotation  ? TrackType::Rotation3D
                                                               : TrackType::Scale3D;
    if (!take(path, type)) return;
    const int track = anim.add_track(type, path);
    anim.set_track_interpolation(track, ch.interpolation);
    const std::size_t width = type == TrackType::Rotation3D ? 4 : 3;
    for (std::size_t k = 0; k < ch.times.size(); ++k) {
      const float* v = &ch.values[k * width];
      if (type == TrackType::Rotation3D) insert(anim, track, ch.times[k], Quat(v[0], v[1], v[2], v[3]));
      else insert(anim, track, ch.times[k], Vec3(v[0], v[1], v[2]));
    }
  }

  // A target a channel of this animation already drives is left to the first.
  bool take(const std::string& path, TrackType type) { return taken_.insert({path, type}).second; }

  static void insert(Animation& anim, int track, double time, const AnimValue& value) {
    if (anim.insert_key(track, time, value) != Error::Ok) refuse("an animation key holds no usable value");
  }

  const GltfDocument& doc_;
  const Planner& plan_;
  const Skeletons& sk_;
  std::set<std::pair<std::string, TrackType>> taken_;
};

std::string unique_clip_name(const AnimationLibrary& lib, std::string name, int index) {
  std::replace(name.begin(), name.end(), '/', '_');
  if (name.empty()) name = "Animation" + std::to_string(index);
  std::string unique = name;
  for (int k = 2; lib.has_animation(unique); ++k) unique = name + std::to_string(k);
  return unique;
}

// Builds all clips first, then bakes, then names them, so the limit on baked keys is tested over
// the whole file before any clip is baked.
void build_animations(const GltfDocument& doc, const Planner& plan, const Skeletons& sk,
                      const GltfImportOptions& options, ModelAsset& out) {
  if (doc.animations.empty()) return;
  Animations builder(doc, plan, sk);
  std::vector<std::shared_ptr<Animation>> clips;
  double baked_keys = 0.0;
  for (const GltfAnimation& a : doc.animations) {
    clips.push_back(builder.build(a));
    if (options.remove_constant_tracks) clips.back()->remove_constant_tracks();
    // An estimate that leaves room for the end keys: 10 seconds at 30 per second with 50 tracks
    // count as (300 + 2) * 50 = 15100. Constant tracks are removed beforehand, so they do not
    // count when that option is on.
    baked_keys += (clips.back()->length() * options.bake_fps + 2.0) * clips.back()->track_count();
  }
  if (options.bake_fps > 0.0) {
    if (baked_keys > kMaxBakedKeys) refuse("the animations are too long to bake");
    for (const auto& c : clips)
      if (c->bake(options.bake_fps) != Error::Ok) refuse("an animation could not be baked");
  }
  // The library may already exist and hold the expression clips, which must stay in it.
  if (!out.animations) out.animations = std::make_shared<AnimationLibrary>();
  for (std::size_t i = 0; i < clips.size(); ++i) {
    // A unique name without "/": the library takes it.
    std::string name = unique_clip_name(*out.animations, doc.animations[i].name, int(i));
    (void)out.animations->add_animation(name, clips[i]);
    // Lists the file's own animations under their final names; expression clips are not entered
    // here.
    out.animation_names.push_back(std::move(name));
  }
}

// ---- Avatar --------------------------------------------------------------------------

void build_avatar(const GltfDocument& doc, const AvatarExtension& ext, const Planner& plan, const Skeletons& sk,
                  ModelAsset& out) {
  HumanoidAvatar avatar;
  avatar.version = ext.version;
  for (const AvatarExtension::Bone& b : ext.bones) {
    const int s = sk.set_of[std::size_t(b.node)];
    if (plan.bone_of[std::size_t(b.node)] < 0 || s < 0) continue;  // outside the shown scene
    avatar.bones.push_back({b.humanoid, doc.nodes[std::size_t(b.node)].name, plan.skeleton_data[std::size_t(s)],
                            plan.bone_of[std::size_t(b.node)]});
  }
  // Each expression is also a clip: a blend-shape track per bind, its one
  // key the weight at full expression.
  if (!ext.expressions.empty() && !out.animations) out.animations = std::make_shared<AnimationLibrary>();
  std::map<int, std::vector<int>> showing;  // mesh -> the nodes that show it
  for (std::size_t n = 0; n < doc.nodes.size(); ++n)
    if (doc.nodes[n].mesh >= 0) showing[doc.nodes[n].mesh].push_back(int(n));
  for (const AvatarExtension::Expression& e : ext.expressions) {
    HumanoidAvatar::Expression expr{e.name, {}};
    auto clip = std::make_shared<Animation>();
    clip->set_resource_name(e.name);
    for (const AvatarExtension::Bind& b : e.binds)
      for (int n : b.node >= 0 ? std::vector<int>{b.node} : showing[b.mesh]) {
        const int mesh_plan = plan.mesh_plan[std::size_t(n)];
        // The node is outside the shown scene, so there is no path to write.
        if (mesh_plan < 0) continue;
        const std::string path = plan.path(mesh_plan);
        expr.binds.push_back({path, b.shape, b.weight});
        const Mesh& mesh = *doc.meshes[std::size_t(doc.nodes[std::size_t(n)].mesh)];
        const std::string track_path = path + ":" + mesh.blend_shape_name(b.shape);
        // Two binds of one expression may name the same shape, and they then share a track.
        int track = clip->find_track(track_path, TrackType::BlendShape);
        if (track < 0) track = clip->add_track(TrackType::BlendShape, track_path);
        if (clip->insert_key(track, 0.0, b.weight) != Error::Ok) refuse("an expression weight is not usable");
      }
    // A name holding "/" cannot name a clip: that expression has none.
    if (!out.animations->has_animation(e.name)) (void)out.animations->add_animation(e.name, clip);
    // Kept even when it got no clip of its own, because of its name or because an earlier
    // expression holds it.
    avatar.expressions.push_back(std::move(expr));
  }
  out.avatar = std::move(avatar);
}

// ---- Bounds ----------------------------------------------------------------------------

Aabb box_of(const std::vector<Vec3>& points) {
  // Needs at least one point, as front() is read before the loop.
  Vec3 lo = points.front(), hi = points.front();
  for (const Vec3& p : points) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  return Aabb(lo, hi - lo);
}

// The rest pose of a skinned mesh, in its skeleton's space.
std::optional<Aabb> rest_box(const ModelAsset& out, const ModelAsset::ModelNode& n, int skeleton) {
  const Mesh& mesh = *out.meshes[std::size_t(n.mesh)];
  std::vector<Transform3D> binds;
  if (n.skin >= 0 && skeleton >= 0) {
    const auto& bones = out.skeletons[std::size_t(skeleton)].bones;
    std::vector<Transform3D> global(bones.size());
    // One forward pass is enough because parents are stored before their children.
    for (std::size_t b = 0; b < bones.size(); ++b)
      global[b] = bones[b].parent < 0 ? bones[b].rest : global[std::size_t(bones[b].parent)] * bones[b].rest;
    // A bind without a bone gets the identity, which keeps the list aligned with the joint numbers
    // in the vertices.
    for (const Skin::Bind& bind : out.skins[std::size_t(n.skin)]->binds())
      binds.push_back(bind.bone >= 0 ? global[std::size_t(bind.bone)] * bind.pose : Transform3D());
  }
  std::optional<Aabb> box;
  for (const Surface& s : mesh.surfaces()) {
    // Without binds the surface's stored box serves. A skinned surface has to be deformed first,
    // as its raw vertices need not lie where the rest pose puts them.
    const Aabb b = binds.empty() ? s.aabb : box_of(deform_surface(s.arrays, n.blend_weights, binds).positions);
    box = box ? box->merge(b) : b;
  }
  return box;
}

// Walks the finished plan and gathers one box in the model's space. The recursion depth is bounded
// because check_tree limits the file's hierarchy.
void measure(ModelAsset& out, int index, const Transform3D& parent, int skeleton, std::optional<Aabb>& box) {
  const ModelAsset::ModelNode& n = out.nodes[std::size_t(index)];
  const Transform3D global = parent * n.transform;
  if (n.kind == ModelAsset::NodeKind::Mesh)
    if (std::optional<Aabb> b = rest_box(out, n, skeleton)) {
      const Aabb placed = b->transformed(global);
      box = box ? box->merge(placed) : placed;
    }
  // Meshes below a skeleton use it for their skins until a deeper skeleton takes over.
  const int inner = n.kind == ModelAsset::NodeKind::Skeleton ? n.skeleton : skeleton;
  for (int c : n.children) measure(out, c, global, inner, box);
}

}  // namespace

// `doc` is taken by value because the turn rewrites its nodes and keys, but its meshes are reached
// through pointers and are turned in place.
void assemble_model(GltfDocument doc, const GltfImportOptions& options, ModelAsset& out) {
  const Hierarchy h = check_tree(doc);
  const std::optional<AvatarExtension> avatar = read_avatar(doc);
  // Must come before the plan, which copies node transforms and accumulates bone rests. The node
  // numbers and names read from the extension stay valid.
  if (avatar && avatar->version == 0) turn_half_about_y(doc);
  std::vector<int> humanoid;
  std::map<int, std::string> humanoid_names;
  if (avatar)
    for (const AvatarExtension::Bone& b : avatar->bones) {
      humanoid.push_back(b.node);
      humanoid_names[b.node] = b.humanoid;
    }
  // Humanoid bones count as joints here, so a rig without any skin still gets a skeleton.
  const Skeletons sk = find_skeletons(doc, h, humanoid);
  out.materials = doc.materials;
  out.meshes = doc.meshes;
  Planner plan(doc, h, sk, humanoid_names, out);
  plan.run(!doc.animations.empty() || (avatar && !avatar->expressions.empty()));
  build_skins(doc, plan, out);
  // Expression clips keep their names; a file animation of the same name is renamed.
  if (avatar) build_avatar(doc, *avatar, plan, sk, out);
  build_animations(doc, plan, sk, options, out);
  std::optional<Aabb> box;
  for (int r : out.roots) measure(out, r, Transform3D(), -1, box);
  // Stays false for a model whose shown nodes hold no mesh surface, and the bounds are then a
  // default box.
  out.has_geometry = box.has_value();
  out.bounds = box.value_or(Aabb());
}

}  // namespace orv::detail
