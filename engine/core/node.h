#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/core/duplicate.h"
#include "engine/core/object.h"
#include "engine/core/process_mode.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"

namespace orv {

class SceneTree;

// What a reparent keeps: the local transform (the node moves with its new
// parent) or the global one (it stays where it is in the world).
enum class KeepTransform { Local, Global };

// What a metadata key holds.
enum class MetaKind { None, Record, Node, Object, ObjectList };

// An element of the scene tree: a name, ordered children that it owns,
// groups, metadata and per-frame callbacks.
//
// Lifetime: the parent owns its children. `queue_free` frees at the end of
// the frame (until then the node is fully usable); `free_now` frees at once.
// From the moment a node begins to be freed, every Ref to it reads null.
class Node : public Object {
 public:
  explicit Node(std::string name = "Node");
  ~Node() override;

  const std::string& name() const { return name_; }
  // Renames; inside a parent a clashing name is made unique.
  void set_name(std::string name);

  Node* parent() const { return parent_; }
  SceneTree* tree() const { return tree_; }
  bool is_inside_tree() const { return tree_ != nullptr; }
  // True once `_ready` has run (it runs once, the first time the node enters a tree).
  bool is_ready() const { return ready_; }

  // ---- Children ----------------------------------------------------------
  // Adds `child` as the last child and returns it. A name that a sibling
  // already has is made unique: "Name2", "Name3" ... with `readable_name`,
  // else "@Name@N".
  template <class T>
  T* add_child(std::unique_ptr<T> child, bool readable_name = false) {
    T* raw = child.get();
    add_child_node(std::unique_ptr<Node>(std::move(child)), readable_name);
    return raw;
  }
  // Constructs a T with `args` and adds it.
  template <class T, class... A>
  T* make_child(A&&... args) {
    return add_child(std::make_unique<T>(std::forward<A>(args)...));
  }
  // Detaches the child (leaving the tree if inside it) and hands it back.
  std::unique_ptr<Node> remove_child(Node* child);
  // Moves this node under `new_parent` (at the end of its children). With
  // KeepTransform::Global a node with a place in space keeps its world pose
  // (its local transform is set for the new parent before it joins it).
  void reparent(Node* new_parent, KeepTransform keep = KeepTransform::Local);
  void move_child(Node* child, int index);

  int child_count() const { return static_cast<int>(children_.size()); }
  Node* child(int index) const;
  std::vector<Node*> children() const;
  int index() const;

  // The direct child of that name.
  Node* find_child(std::string_view name) const;
  // A path of names relative to this node: "A/B", "..", "../Sibling/C", ".".
  Node* get_node(std::string_view path) const;
  template <class T>
  T* get_node_as(std::string_view path) const { return dynamic_cast<T*>(get_node(path)); }
  // The first node of that name below this one, in tree order (depth first,
  // children in order).
  Node* find_descendant(std::string_view name) const;
  template <class T>
  T* find_descendant_of_type() const {
    T* found = nullptr;
    walk_descendants([&](Node* n) {
      if (!found) found = dynamic_cast<T*>(n);
      return found == nullptr;
    });
    return found;
  }
  // Calls fn for every node below this one in tree order until it returns false.
  void walk_descendants(const std::function<bool(Node*)>& fn) const;
  bool is_ancestor_of(const Node* other) const;
  // "/root/A/B" inside a tree, else the names from the topmost ancestor.
  std::string path() const;

  // ---- Groups ------------------------------------------------------------
  void add_to_group(std::string_view group);
  void remove_from_group(std::string_view group);
  bool is_in_group(std::string_view group) const;
  const std::set<std::string, std::less<>>& groups() const { return groups_; }

  // ---- Metadata ----------------------------------------------------------
  // One value per key: a Record, a node (held weakly), a shared object (a
  // material, a texture, an image ...) or a list of shared objects. Setting
  // a key replaces whatever it held, of any kind.
  void set_meta(std::string_view key, Record value);
  // The Record under `key`; the fallback for a key that holds anything else.
  Record get_meta(std::string_view key, const Record& fallback = nullptr) const;
  // False for a key that holds a node that has been freed since.
  bool has_meta(std::string_view key) const;
  void remove_meta(std::string_view key);
  // The Record values only.
  const Record& meta() const { return meta_; }
  MetaKind meta_kind(std::string_view key) const;
  // Every key that has_meta answers for, in order.
  std::vector<std::string> meta_keys() const;
  // Changes with every key set or removed, of any kind (not when a node held
  // in metadata is freed), so whoever keeps what it read of a few keys can
  // tell when to read them again.
  std::uint64_t meta_serial() const { return meta_serial_; }

  // A node under `key`, held weakly: once it is freed the key reads as
  // absent. A null node removes the key.
  void set_meta_node(std::string_view key, Node* node);
  // Null when the key holds no node, or one that was freed.
  Node* get_meta_node(std::string_view key) const;
  template <class T>
  T* get_meta_node_as(std::string_view key) const { return dynamic_cast<T*>(get_meta_node(key)); }

  // A shared object under `key`. A null object removes the key.
  void set_meta_object(std::string_view key, std::shared_ptr<Object> object);
  // Null when the key holds no object, or one that is not a T.
  template <class T>
  std::shared_ptr<T> get_meta_object(std::string_view key) const {
    const auto* held = find_held(key);
    const auto* object = held ? std::get_if<std::shared_ptr<Object>>(held) : nullptr;
    return object ? std::dynamic_pointer_cast<T>(*object) : nullptr;
  }
  // A list of shared objects under `key` (an empty list is a value too).
  void set_meta_objects(std::string_view key, std::vector<std::shared_ptr<Object>> objects);
  // The entries of the list under `key` that are Ts, in order (null
  // entries are none); empty when the key holds no list.
  template <class T>
  std::vector<std::shared_ptr<T>> get_meta_objects(std::string_view key) const {
    std::vector<std::shared_ptr<T>> out;
    const auto* held = find_held(key);
    if (const auto* list = held ? std::get_if<ObjectList>(held) : nullptr)
      for (const auto& o : *list)
        if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
    return out;
  }

  // ---- Pause -------------------------------------------------------------
  // Inherit by default: a node runs while its parent does.
  ProcessMode process_mode() const { return process_mode_; }
  void set_process_mode(ProcessMode mode);
  // The mode Inherit resolves to, going up the parents (never Inherit).
  ProcessMode effective_process_mode() const;
  // Whether the per-frame callbacks run now, given the tree's pause (a node
  // outside a tree counts the tree as running).
  bool can_process() const;

  // ---- Per-frame callbacks -----------------------------------------------
  // Lower priorities run first; equal priorities in tree order.
  void set_process(bool on);
  bool is_processing() const { return process_; }
  void set_process_priority(int priority);
  int process_priority() const { return process_priority_; }
  void set_physics_process(bool on);
  bool is_physics_processing() const { return physics_process_; }
  void set_physics_process_priority(int priority);
  int physics_process_priority() const { return physics_priority_; }

  // ---- Freeing -----------------------------------------------------------
  void queue_free();
  bool is_queued_for_deletion() const { return queued_free_; }
  void free_now();

  // ---- Copies ------------------------------------------------------------
  // A copy of this node and its subtree, outside any tree, with the names,
  // transforms, visibility, process settings and metadata of the originals
  // (a node held in metadata that lies inside the subtree becomes its copy).
  // What is shared and which groups are joined: see DuplicateDepth. Each
  // node is copied as the nearest kind up its class chain that makes its
  // own copies (every engine kind does); a kind's own behaviour beyond that
  // is not carried. A kind whose copy hook answers null is left out, with
  // its subtree.
  [[nodiscard]] std::unique_ptr<Node> duplicate(DuplicateDepth depth) const;

  // ---- Conveniences bound to this node's tree ------------------------------
  // Starts a coroutine owned by this node (destroyed, never resumed, once the
  // node is freed). The node must be inside a tree.
  SpawnedTask spawn(Task<> task);
  void call_deferred(std::function<void()> fn);

  Signal<> tree_entered;
  Signal<> tree_exiting;
  Signal<> ready;
  Signal<> renamed;
  Signal<Node*> child_entered;
  Signal<Node*> child_exiting;

  // Called by SceneTree for the passes; not for general use.
  void run_process(double delta) { _process(delta); }
  void run_physics_process(double delta) { _physics_process(delta); }

 protected:
  virtual void _enter_tree() {}
  virtual void _exit_tree() {}
  virtual void _ready() {}
  virtual void _process(double /*delta*/) {}
  virtual void _physics_process(double /*delta*/) {}
  // The node got a new parent (or none); Node3D refreshes its global transform.
  virtual void _parent_changed() {}
  // Asked by a reparent that keeps the world pose, while the node still
  // hangs under its old parent: the step that, run once the node is
  // detached and before it joins `new_parent`, gives it the same world pose
  // there. Kinds without a place in space answer none.
  virtual std::function<void(Node* new_parent)> _keep_global_pose() { return {}; }
  // A new node of this kind with this node's own settings and none of its
  // children. A kind with settings of its own overrides it: it makes the
  // node and calls its `copy_into`, which calls its base's first.
  [[nodiscard]] virtual std::unique_ptr<Node> _copy(DuplicateContext& copies) const;
  void copy_into(Node& copy, DuplicateContext& copies) const;

 private:
  friend class SceneTree;
  void add_child_node(std::unique_ptr<Node> child, bool readable_name);
  std::string unique_child_name(const std::string& wanted, const Node* except, bool readable) const;
  void propagate_enter(SceneTree* tree);
  void propagate_ready();
  void propagate_exit();
  void mark_subtree_dead();
  void processing_changed();
  void forget_child_name(const Node* child);

  using ObjectList = std::vector<std::shared_ptr<Object>>;
  using Held = std::variant<Ref<Node>, std::shared_ptr<Object>, ObjectList>;
  const Held* find_held(std::string_view key) const;
  void remap_held_nodes(const DuplicateContext& copies);

  std::string name_;
  Node* parent_ = nullptr;
  SceneTree* tree_ = nullptr;
  std::vector<std::unique_ptr<Node>> children_;
  // The children by name (names are unique among siblings), so naming and
  // finding a child costs the same with a thousand siblings as with one.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Node*, NameHash, std::equal_to<>> child_by_name_;
  std::set<std::string, std::less<>> groups_;
  Record meta_ = Record::object();
  std::uint64_t meta_serial_ = 0;
  // Metadata that is not a Record; a key is in one of the two maps, never both.
  std::map<std::string, Held, std::less<>> held_;
  ProcessMode process_mode_ = ProcessMode::Inherit;
  bool ready_ = false;
  bool queued_free_ = false;
  bool exiting_ = false;
  bool free_after_exit_ = false;
  bool process_ = false;
  bool physics_process_ = false;
  int process_priority_ = 0;
  int physics_priority_ = 0;
  int auto_name_counter_ = 0;
};

}  // namespace orv
