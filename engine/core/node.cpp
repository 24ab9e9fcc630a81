/*
 * Runs a tree in which each node owns its children through unique pointers and keeps plain
 * pointers up to its parent and to the scene tree. A child list gives the order, a name index
 * beside it gives fast lookup, and adding, removing, renaming and freeing must update the two
 * together. Joining a tree walks the subtree twice, first entering top down and then becoming
 * ready bottom up; leaving walks it bottom up. Signals and virtual hooks run in the middle of
 * these walks and may free or move nodes, so the code holds weak handles across them and tests
 * these before going on.
 */
#include "engine/core/node.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"

namespace orv {

Node::Node(std::string name) : name_(name.empty() ? "Node" : std::move(name)) {}

Node::~Node() {
  // Children go first (in reverse order, like their entry), each already dead.
  mark_dead();
  while (!children_.empty()) {
    // Done before the pop, because the lookup reads the child's name and so needs the child alive.
    forget_child_name(children_.back().get());
    children_.pop_back();
  }
}

void Node::set_name(std::string name) {
  if (name.empty() || name == name_) return;
  if (parent_) {
    // Passing this node as the exception lets it fall back on the name it already has: "Box2"
    // asking for "Box" beside a sibling "Box" tries "Box2", finds only itself there and keeps it.
    name = parent_->unique_child_name(name, this, true);
    // Must run while `name_` is still the old name, which is the key of the entry to drop.
    parent_->forget_child_name(this);
  }
  name_ = std::move(name);
  if (parent_) parent_->child_by_name_[name_] = this;
  renamed.emit();
}

// Returns `wanted` unchanged when it is free or belongs to `except`; otherwise it counts upward
// until a free name turns up.
std::string Node::unique_child_name(const std::string& wanted, const Node* except, bool readable) const {
  auto taken = [&](const std::string& n) {
    auto it = child_by_name_.find(n);
    return it != child_by_name_.end() && it->second != except;
  };
  if (!taken(wanted)) return wanted;
  if (readable) {
    // "Box" -> "Box2"; "Box2" -> "Box3".
    std::string base = wanted;
    int n = 2;
    std::size_t digits = base.find_last_not_of("0123456789");
    // Splits off a trailing number: "Box9" gives base "Box" and n = 10. A name made of digits
    // alone has no base to split from, so "42" stays whole and "422" is tried first.
    if (digits != std::string::npos && digits + 1 < base.size()) {
      n = std::stoi(base.substr(digits + 1)) + 1;
      base = base.substr(0, digits + 1);
    }
    while (taken(base + std::to_string(n))) ++n;
    return base + std::to_string(n);
  }
  // The counter belongs to this parent and moves on even though the method is const. It isn't
  // reset, so a second clash on "Box" goes straight from "@Box@1" to "@Box@2" without trying the
  // used numbers again.
  auto* self = const_cast<Node*>(this);
  std::string candidate;
  do {
    candidate = "@" + wanted + "@" + std::to_string(++self->auto_name_counter_);
  } while (taken(candidate));
  return candidate;
}

void Node::add_child_node(std::unique_ptr<Node> child, bool readable_name) {
  if (!child) return;
  if (child->parent_) {
    log::error("add_child: node '%s' already has a parent", log::escape(child->name_).c_str());
    return;
  }
  Node* raw = child.get();
  // Chosen before the child is put in the index, so any entry found under that name belongs to a
  // sibling.
  raw->name_ = unique_child_name(raw->name_, nullptr, readable_name);
  raw->parent_ = this;
  child_by_name_[raw->name_] = raw;
  children_.push_back(std::move(child));
  raw->_parent_changed();
  // Outside a tree the child is only linked; entering and readiness wait until an ancestor joins
  // one. Inside a tree the whole subtree enters before `child_entered` fires, and `_ready` comes
  // last.
  if (tree_) {
    raw->propagate_enter(tree_);
    Ref<Node> guard(raw);
    child_entered.emit(raw);
    if (guard) raw->propagate_ready();
    tree_->mark_processing_dirty();
  }
}

std::unique_ptr<Node> Node::remove_child(Node* child) {
  if (!child || child->parent_ != this) return nullptr;
  Ref<Node> guard(child);
  if (tree_) {
    child_exiting.emit(child);
    if (guard) child->propagate_exit();
    tree_->mark_processing_dirty();
  }
  if (!guard) return nullptr;  // freed by a listener meanwhile
  // Looked up only after the exit callbacks, since these may have added or removed siblings and an
  // earlier iterator would be stale.
  auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<Node> out = std::move(*it);
  children_.erase(it);
  forget_child_name(out.get());
  out->parent_ = nullptr;
  // An exit handler called `free_now` on the child, which could only leave this flag. The free is
  // completed here: the subtree is marked dead, `out` destroys it on return, and the caller gets
  // null.
  if (out->free_after_exit_) {
    out->mark_subtree_dead();
    return nullptr;
  }
  out->_parent_changed();
  return out;
}

void Node::reparent(Node* new_parent, KeepTransform keep) {
  // Moving a node under itself or one of its descendants would make a cycle of owners, so it is
  // refused, as is a move to the present parent.
  if (!new_parent || new_parent == parent_ || is_ancestor_of(new_parent) || new_parent == this) return;
  if (!parent_) {
    log::error("reparent: node '%s' has no parent", log::escape(name_).c_str());
    return;
  }
  // Read while the old parent still places the node.
  std::function<void(Node*)> keep_pose = keep == KeepTransform::Global ? _keep_global_pose() : nullptr;
  std::unique_ptr<Node> self = parent_->remove_child(this);
  // Null can mean that the node was freed while leaving, so no member may be touched past this
  // point.
  if (!self) return;
  // Set before joining, so that enter and ready callbacks under the new parent already see the
  // kept pose.
  if (keep_pose) keep_pose(new_parent);
  new_parent->add_child_node(std::move(self), true);
}

void Node::move_child(Node* child, int index) {
  auto it = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return;
  std::unique_ptr<Node> c = std::move(*it);
  children_.erase(it);
  // Indices count positions after the child has been taken out. With three children two remain, so
  // -1 becomes 2 + 1 - 1 = 2, the end, and -3 becomes 0. Anything beyond is clamped.
  if (index < 0) index = static_cast<int>(children_.size()) + 1 + index;
  index = std::clamp(index, 0, static_cast<int>(children_.size()));
  children_.insert(children_.begin() + index, std::move(c));
  // Nodes of equal priority run in tree order, which this move has changed.
  if (tree_) tree_->mark_processing_dirty();
}

Node* Node::child(int index) const {
  // Negative indices count from the end: of three children, -1 is index 2, while -4 gives -1 and
  // so null. Unlike `move_child`, nothing is clamped.
  if (index < 0) index += child_count();
  if (index < 0 || index >= child_count()) return nullptr;
  return children_[static_cast<std::size_t>(index)].get();
}

std::vector<Node*> Node::children() const {
  std::vector<Node*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) out.push_back(c.get());
  return out;
}

int Node::index() const {
  if (!parent_) return -1;
  for (std::size_t i = 0; i < parent_->children_.size(); ++i)
    if (parent_->children_[i].get() == this) return static_cast<int>(i);
  return -1;
}

Node* Node::find_child(std::string_view name) const {
  auto it = child_by_name_.find(name);
  return it == child_by_name_.end() ? nullptr : it->second;
}

void Node::forget_child_name(const Node* child) {
  auto it = child_by_name_.find(child->name_);
  // The pointer test keeps an entry that another child holds under the same name.
  if (it != child_by_name_.end() && it->second == child) child_by_name_.erase(it);
}

Node* Node::get_node(std::string_view path) const {
  const Node* at = this;
  if (path.starts_with('/')) {
    // Absolute: from the top ancestor, whose name comes first.
    while (at->parent_) at = at->parent_;
    path.remove_prefix(1);
    auto slash = path.find('/');
    std::string_view first = path.substr(0, slash);
    // The top ancestor must be named explicitly: under "root", "/root/A" finds A, but "/A" and "/"
    // find nothing.
    if (first != at->name_) return nullptr;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // Empty parts are skipped, so "A//B" and "A/B/" both reach B, and an empty path gives the
    // starting node itself.
    if (part.empty() || part == ".") continue;
    // Going above the top ancestor makes `at` null, which ends the search with null.
    if (part == "..") at = at->parent_;
    else at = at->find_child(part);
    if (!at) return nullptr;
  }
  return const_cast<Node*>(at);
}

void Node::walk_descendants(const std::function<bool(Node*)>& fn) const {
  // Depth first with an explicit stack: deep trees must not overflow it.
  std::vector<const Node*> stack;
  // Pushed in reverse so that the first child is popped first.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    // The stack holds plain pointers, and the children of `n` are read after this call, so `fn`
    // must not free `n` or any node still waiting.
    if (!fn(const_cast<Node*>(n))) return;
    for (auto it = n->children_.rbegin(); it != n->children_.rend(); ++it) stack.push_back(it->get());
  }
}

Node* Node::find_descendant(std::string_view name) const {
  Node* found = nullptr;
  walk_descendants([&](Node* n) {
    if (n->name_ == name) found = n;
    return found == nullptr;
  });
  return found;
}

bool Node::is_ancestor_of(const Node* other) const {
  // Starts at the parent, so a node is not its own ancestor; a null `other` gives false.
  for (const Node* p = other ? other->parent_ : nullptr; p; p = p->parent_)
    if (p == this) return true;
  return false;
}

std::string Node::path() const {
  std::vector<const Node*> chain;
  for (const Node* n = this; n; n = n->parent_) chain.push_back(n);
  std::string out;
  // The chain was gathered from the node upward and is read backwards. As long as no name contains
  // a slash, `get_node` on any node of the same tree resolves the result.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += '/';
    out += (*it)->name_;
  }
  return out;
}

void Node::add_to_group(std::string_view group) {
  if (groups_.count(group)) return;
  groups_.emplace(group);
  // Outside a tree only the set is filled; `propagate_enter` registers its groups later.
  if (tree_) tree_->group_add(this, group);
}

void Node::remove_from_group(std::string_view group) {
  auto it = groups_.find(group);
  if (it == groups_.end()) return;
  // Comes before the erase because `group` may be a view of the very string stored in the set.
  if (tree_) tree_->group_remove(this, group);
  groups_.erase(it);
}

bool Node::is_in_group(std::string_view group) const { return groups_.count(group) > 0; }

void Node::set_meta(std::string_view key, Record value) {
  ++meta_serial_;
  // Keeps the key in one map only; otherwise the old node or object would still be found beside
  // the new Record.
  if (auto it = held_.find(key); it != held_.end()) held_.erase(it);
  meta_[std::string(key)] = std::move(value);
}

Record Node::get_meta(std::string_view key, const Record& fallback) const {
  const Record* v = rec::find(meta_, key);
  return v ? *v : fallback;
}

const Node::Held* Node::find_held(std::string_view key) const {
  auto it = held_.find(key);
  return it == held_.end() ? nullptr : &it->second;
}

MetaKind Node::meta_kind(std::string_view key) const {
  if (rec::has(meta_, key)) return MetaKind::Record;
  const Held* held = find_held(key);
  if (!held) return MetaKind::None;
  // A freed node leaves its entry in `held_`, so the kind is decided by whether the handle still
  // reads a node.
  if (const auto* node = std::get_if<Ref<Node>>(held)) return node->valid() ? MetaKind::Node : MetaKind::None;
  return std::holds_alternative<ObjectList>(*held) ? MetaKind::ObjectList : MetaKind::Object;
}

bool Node::has_meta(std::string_view key) const { return meta_kind(key) != MetaKind::None; }

std::vector<std::string> Node::meta_keys() const {
  std::vector<std::string> keys;
  for (auto it = meta_.begin(); it != meta_.end(); ++it) keys.push_back(it.key());
  for (const auto& [key, held] : held_)
    if (has_meta(key)) keys.push_back(key);
  // Each map yields its own run of keys, so the joined list has to be sorted.
  std::sort(keys.begin(), keys.end());
  return keys;
}

void Node::remove_meta(std::string_view key) {
  ++meta_serial_;
  meta_.erase(std::string(key));
  if (auto it = held_.find(key); it != held_.end()) held_.erase(it);
}

void Node::set_meta_node(std::string_view key, Node* node) {
  // Clears both maps and raises the serial. The clearing is needed for the new value too, as
  // `emplace` would leave an existing entry unchanged.
  remove_meta(key);
  if (node) held_.emplace(std::string(key), Ref<Node>(node));
}

Node* Node::get_meta_node(std::string_view key) const {
  const Held* held = find_held(key);
  const auto* node = held ? std::get_if<Ref<Node>>(held) : nullptr;
  return node ? node->get() : nullptr;
}

void Node::set_meta_object(std::string_view key, std::shared_ptr<Object> object) {
  remove_meta(key);
  if (object) held_.emplace(std::string(key), std::move(object));
}

void Node::set_meta_objects(std::string_view key, std::vector<std::shared_ptr<Object>> objects) {
  remove_meta(key);
  // No emptiness test here: an empty list is stored and reported as `ObjectList`.
  held_.emplace(std::string(key), std::move(objects));
}

// Points held nodes at their copies. A node outside the duplicated subtree has no recorded copy,
// so the handle stays on the original.
void Node::remap_held_nodes(const DuplicateContext& copies) {
  for (auto& [key, held] : held_)
    if (auto* node = std::get_if<Ref<Node>>(&held))
      if (Node* copy = copies.copy_of(node->get())) *node = Ref<Node>(copy);
}

// ---- Pause -------------------------------------------------------------------

void Node::set_process_mode(ProcessMode mode) {
  if (process_mode_ == mode) return;
  process_mode_ = mode;
  processing_changed();
}

ProcessMode Node::effective_process_mode() const {
  for (const Node* n = this; n; n = n->parent_)
    if (n->process_mode_ != ProcessMode::Inherit) return n->process_mode_;
  // Reached when every node up to the top inherits.
  return ProcessMode::Pausable;
}

bool Node::can_process() const {
  return runs_in(effective_process_mode(), tree_ && tree_->is_paused());
}

// ---- Copies --------------------------------------------------------------------

std::unique_ptr<Node> Node::_copy(DuplicateContext& copies) const {
  auto copy = std::make_unique<Node>(name_);
  copy_into(*copy, copies);
  return copy;
}

void Node::copy_into(Node& copy, DuplicateContext& copies) const {
  copy.name_ = name_;
  copy.meta_ = meta_;
  for (const auto& [key, held] : held_) {
    if (const auto* list = std::get_if<ObjectList>(&held)) {
      ObjectList copied;
      copied.reserve(list->size());
      // Objects pass through the context, which settles whether the copy shares them.
      for (const auto& o : *list) copied.push_back(copies.object(o));
      copy.held_.emplace(key, std::move(copied));
    } else if (const auto* object = std::get_if<std::shared_ptr<Object>>(&held)) {
      copy.held_.emplace(key, copies.object(*object));
    } else {
      copy.held_.emplace(key, held);  // remapped once the whole subtree is copied
    }
  }
  // Group membership is carried over by deep copies only.
  if (copies.deep()) copy.groups_ = groups_;
  copy.process_ = process_;
  copy.physics_process_ = physics_process_;
  copy.process_priority_ = process_priority_;
  copy.physics_priority_ = physics_priority_;
  copy.process_mode_ = process_mode_;
}

std::unique_ptr<Node> Node::duplicate(DuplicateDepth depth) const {
  DuplicateContext copies(depth);
  std::unique_ptr<Node> top = _copy(copies);
  if (!top) return nullptr;
  copies.record_copy(this, top.get());
  // Depth first with an explicit stack: deep trees must not overflow it.
  std::vector<std::pair<const Node*, Node*>> stack{{this, top.get()}};
  while (!stack.empty()) {
    auto [original, copy] = stack.back();
    stack.pop_back();
    for (const auto& child : original->children_) {
      std::unique_ptr<Node> child_copy = child->_copy(copies);
      // The skipped child is never pushed on the stack, so its descendants are left out as well.
      if (!child_copy) continue;
      copies.record_copy(child.get(), child_copy.get());
      // All children of one node are attached in this single pass, so their order is kept even
      // though the stack visits the last subtree first. Sibling names are already unique and come
      // through unchanged.
      Node* added = copy->add_child(std::move(child_copy));
      stack.emplace_back(child.get(), added);
    }
  }
  // Waits until every copy exists, because a node may hold one that is copied later than itself.
  for (const auto& [original, copy] : copies.copied_nodes()) copy->remap_held_nodes(copies);
  return top;
}

void Node::processing_changed() {
  if (tree_) tree_->mark_processing_dirty();
}

void Node::set_process(bool on) {
  if (process_ == on) return;
  process_ = on;
  processing_changed();
}

void Node::set_process_priority(int priority) {
  process_priority_ = priority;
  processing_changed();
}

void Node::set_physics_process(bool on) {
  if (physics_process_ == on) return;
  physics_process_ = on;
  processing_changed();
}

void Node::set_physics_process_priority(int priority) {
  physics_priority_ = priority;
  processing_changed();
}

void Node::queue_free() {
  if (queued_free_ || !alive()) return;
  if (tree_) {
    // Makes repeated calls harmless: the node is queued once.
    queued_free_ = true;
    tree_->queue_delete(this);
  } else if (parent_) {
    // With no tree there is no end of frame to wait for, so the parent lets go of it at once.
    free_now();
  } else {
    log::warn("queue_free: node '%s' is in no tree and has no parent; its owner must free it",
              log::escape(name_).c_str());
  }
}

void Node::free_now() {
  if (!alive()) return;
  if (exiting_) {
    // Freed by one of its own exit handlers: finish leaving first.
    free_after_exit_ = true;
    return;
  }
  if (!parent_) {
    log::error("free_now: node '%s' has no parent; its owner must free it", log::escape(name_).c_str());
    return;
  }
  Node* parent = parent_;
  // The callbacks below may free the parent as well, so it too is watched through a handle.
  Ref<Node> parent_ref(parent);
  Ref<Node> self(this);
  if (tree_) {
    parent->child_exiting.emit(this);
    if (!self) return;  // a listener freed it already
    propagate_exit();
  }
  if (!self) return;
  mark_subtree_dead();
  if (!parent_ref || parent_ != parent) return;
  // Searched from both ends at once: a parent of many children loses them
  // oldest or newest first (a room cleared in order, a batch undone), and
  // either way finds each in a step or two instead of a walk over the rest.
  auto& kids = parent->children_;
  auto it = kids.end();
  // For five children with this one at index 3, the tests go 0, 4, 1, 3. `back` is lowered before
  // its test and `front` raised after, so no slot is tested twice.
  for (std::size_t front = 0, back = kids.size(); front < back;) {
    if (kids[front].get() == this) {
      it = kids.begin() + std::ptrdiff_t(front);
      break;
    }
    if (kids[--back].get() == this) {
      it = kids.begin() + std::ptrdiff_t(back);
      break;
    }
    ++front;
  }
  if (it == kids.end()) return;
  // Taken out of the list first, so the parent's list and name index no longer show the node when
  // its destructor runs.
  std::unique_ptr<Node> doomed = std::move(*it);
  parent->children_.erase(it);
  parent->forget_child_name(this);
  if (parent->tree_) parent->tree_->mark_processing_dirty();
  doomed.reset();
}

SpawnedTask Node::spawn(Task<> task) {
  if (!tree_) {
    log::error("spawn: node '%s' is not inside a tree", log::escape(name_).c_str());
    return SpawnedTask();
  }
  return tree_->spawn(this, std::move(task));
}

void Node::call_deferred(std::function<void()> fn) {
  if (!tree_) {
    log::error("call_deferred: node '%s' is not inside a tree", log::escape(name_).c_str());
    return;
  }
  tree_->call_deferred(this, std::move(fn));
}

void Node::propagate_enter(SceneTree* tree) {
  // Top down: a parent has entered before its children see the tree.
  tree_ = tree;
  // Registered before `_enter_tree`, so the node's own hook already finds it in its groups.
  for (const auto& g : groups_) tree->group_add(this, g);
  Ref<Node> self(this);
  _enter_tree();
  if (!self) return;
  tree_entered.emit();
  if (!self) return;
  tree->node_added.emit(this);
  if (!self) return;
  // A snapshot of handles, since entering a child may change `children_` and invalidate an
  // iterator over it.
  std::vector<Ref<Node>> kids;
  for (const auto& c : children_) kids.emplace_back(c.get());
  // A child added by one of the callbacks above has entered through `add_child_node` already; the
  // `tree_` test keeps it from entering twice.
  for (auto& k : kids)
    if (k && k->parent_ == this && !k->tree_) k->propagate_enter(tree);
}

void Node::propagate_ready() {
  // Bottom up: children are ready before their parent.
  std::vector<Ref<Node>> kids;
  for (const auto& c : children_) kids.emplace_back(c.get());
  for (auto& k : kids)
    if (k && k->parent_ == this && k->tree_) k->propagate_ready();
  if (!ready_ && tree_ && alive()) {
    // Set before the hook runs, so a nested pass can't call `_ready` again. It is not cleared on
    // exit, so a node that returns to a tree isn't readied twice, though new children below it
    // still are.
    ready_ = true;
    Ref<Node> self(this);
    _ready();
    if (self) ready.emit();
  }
}

void Node::propagate_exit() {
  // Bottom up, the reverse of entering: children leave before their parent.
  std::vector<Ref<Node>> kids;
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) kids.emplace_back(it->get());
  for (auto& k : kids) {
    if (!k || !k->tree_) continue;
    k->propagate_exit();
    if (k && k->free_after_exit_) {
      // It freed itself from one of its exit handlers.
      Node* dead = k.get();
      dead->mark_subtree_dead();
      std::erase_if(children_, [&](const auto& c) { return c.get() == dead; });
    }
  }
  if (!tree_) return;
  SceneTree* tree = tree_;
  // While this is set, `free_now` on this node only records the request, so the handlers below
  // don't destroy the node they run on.
  exiting_ = true;
  tree_exiting.emit();
  _exit_tree();
  tree->node_removed.emit(this);
  // Left until after the handlers, which can therefore still find the node through its groups and
  // its `tree_`.
  for (const auto& g : groups_) tree->group_remove(this, g);
  tree_ = nullptr;
  exiting_ = false;
}

void Node::mark_subtree_dead() {
  // Flags the whole subtree before anything is destroyed, so handles to deep descendants read null
  // from the same moment as those to the top.
  mark_dead();
  for (const auto& c : children_) c->mark_subtree_dead();
}

}  // namespace orv
