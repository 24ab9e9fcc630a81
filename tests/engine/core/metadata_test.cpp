// Node metadata beyond Records: nodes held weakly, shared objects and lists
// of them, one value per key whatever its kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "engine/core/scene_tree.h"

using namespace orv;

namespace {

// Two unrelated Object types, so that a lookup by type has something to refuse.
struct Paint : Object {
  std::string colour;
  explicit Paint(std::string c) : colour(std::move(c)) {}
};
struct Varnish : Object {};

std::unique_ptr<SceneTree> make_tree() { return std::make_unique<SceneTree>(std::make_unique<ManualClock>()); }

}  // namespace

TEST(NodeMetadata, ANodeHeldInMetadataReadsAsAbsentOnceFreed) {
  auto tree = make_tree();
  Node* room = tree->root()->make_child<Node>("Room");
  Node* microscope = room->make_child<Node>("Microscope");
  // The key does not keep the node alive; `room` only refers to it, and the tree still decides
  // when it goes.
  room->set_meta_node("microscope_node", microscope);
  EXPECT_EQ(room->get_meta_node("microscope_node"), microscope);
  EXPECT_TRUE(room->has_meta("microscope_node"));
  EXPECT_EQ(room->meta_kind("microscope_node"), MetaKind::Node);
  EXPECT_EQ(room->meta_keys(), std::vector<std::string>{"microscope_node"});
  // The value passed in is the fallback, returned because the key holds a node and not a Record.
  EXPECT_EQ(room->get_meta("microscope_node", 7), 7) << "no Record under a node key";

  microscope->queue_free();
  EXPECT_EQ(room->get_meta_node("microscope_node"), microscope) << "usable until the end of the frame";
  // The queued node is freed at the end of this step; from then on the key counts as absent
  // without anyone removing it.
  tree->step(16);
  EXPECT_EQ(room->get_meta_node("microscope_node"), nullptr);
  EXPECT_FALSE(room->has_meta("microscope_node"));
  EXPECT_EQ(room->meta_kind("microscope_node"), MetaKind::None);
  EXPECT_TRUE(room->meta_keys().empty());

  // A newer node is never taken for the freed one, and a null node clears the key.
  Node* other = room->make_child<Node>("Microscope");
  // The new node has the same name and parent as the freed one, so this fails if the key were
  // resolved by name.
  EXPECT_EQ(room->get_meta_node("microscope_node"), nullptr);
  room->set_meta_node("microscope_node", other);
  EXPECT_EQ(room->get_meta_node_as<Node>("microscope_node"), other);
  room->set_meta_node("microscope_node", nullptr);
  EXPECT_FALSE(room->has_meta("microscope_node"));
}

TEST(NodeMetadata, ObjectsAreTypedSharedAndListed) {
  // A plain node on the stack, in no tree: metadata needs none.
  Node node("Bench");
  auto red = std::make_shared<Paint>("red");
  node.set_meta_object("finish", red);
  EXPECT_EQ(node.get_meta_object<Paint>("finish"), red) << "the very object, shared";
  EXPECT_EQ(node.get_meta_object<Varnish>("finish"), nullptr) << "not a Varnish";
  EXPECT_EQ(node.get_meta_object<Paint>("missing"), nullptr);
  EXPECT_EQ(node.meta_kind("finish"), MetaKind::Object);

  auto blue = std::make_shared<Paint>("blue");
  auto gloss = std::make_shared<Varnish>();
  // A mixed list with a hole. Reading it as Paint keeps red and blue in their order and skips
  // gloss; reading it as Object gives red, gloss and blue, so 3 of the 4 entries.
  node.set_meta_objects("table_flame_materials", {red, nullptr, gloss, blue});
  EXPECT_EQ(node.meta_kind("table_flame_materials"), MetaKind::ObjectList);
  EXPECT_EQ(node.get_meta_objects<Paint>("table_flame_materials"), (std::vector<std::shared_ptr<Paint>>{red, blue}));
  EXPECT_EQ(node.get_meta_objects<Object>("table_flame_materials").size(), 3u) << "nulls are left out";
  EXPECT_TRUE(node.get_meta_objects<Paint>("finish").empty()) << "a single object is no list";
  EXPECT_EQ(node.get_meta_object<Paint>("table_flame_materials"), nullptr) << "a list is no single object";

  node.set_meta_objects("table_wick_lights", {});
  EXPECT_TRUE(node.has_meta("table_wick_lights")) << "an empty list is a value";
  EXPECT_EQ(node.meta_keys(), (std::vector<std::string>{"finish", "table_flame_materials", "table_wick_lights"}));
  // A null object clears its key, unlike the empty list above, which stays as a value.
  node.set_meta_object("finish", nullptr);
  EXPECT_FALSE(node.has_meta("finish"));
}

TEST(NodeMetadata, EachKeyHoldsOneValueOfAnyKind) {
  Node node("Room");
  Node target("Target");
  auto paint = std::make_shared<Paint>("green");
  // Every kind replaces every other under the same key, and removal takes any.
  node.set_meta("slot", 1.5);
  node.set_meta_object("slot", paint);
  EXPECT_EQ(node.meta_kind("slot"), MetaKind::Object);
  // meta() shows Records only, so a key that now holds an object must be missing from it even
  // though the key itself is still set.
  EXPECT_FALSE(node.meta().contains("slot")) << "the Record went";
  node.set_meta_node("slot", &target);
  EXPECT_EQ(node.get_meta_object<Paint>("slot"), nullptr);
  EXPECT_EQ(node.get_meta_node("slot"), &target);
  node.set_meta("slot", "text");
  // Replacement works in both directions: a Record also drives out the node that was there.
  EXPECT_EQ(node.get_meta_node("slot"), nullptr);
  EXPECT_EQ(node.get_meta("slot"), "text");
  EXPECT_EQ(node.meta_kind("slot"), MetaKind::Record);
  node.set_meta_objects("slot", {paint});
  EXPECT_FALSE(node.meta().contains("slot"));
  node.remove_meta("slot");
  EXPECT_FALSE(node.has_meta("slot"));
  EXPECT_EQ(node.meta_kind("slot"), MetaKind::None);
  // Only the local pointer is left. The object was stored twice, alone and then in a list, so a
  // copy kept by either the replacement or the removal would raise this count.
  EXPECT_EQ(paint.use_count(), 1) << "removal lets the object go";
}

// Whoever keeps what it read of a node's metadata reads it again only when
// the serial moved: every kind of change moves it, and no read does.
TEST(NodeMetadata, TheSerialMovesWithEveryChangeAndWithNoRead) {
  Node node("Room");
  Node target("Target");
  auto paint = std::make_shared<Paint>("green");
  // The order matters, as each change acts on what the one before left: "set again" overwrites a
  // Record with a Record, the next three switch the kind, and "removed" needs a value to take
  // away.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"set", [&] { node.set_meta("slot", true); }},
      {"set again", [&] { node.set_meta("slot", false); }},
      {"a node", [&] { node.set_meta_node("slot", &target); }},
      {"an object", [&] { node.set_meta_object("slot", paint); }},
      {"objects", [&] { node.set_meta_objects("slot", {paint}); }},
      {"removed", [&] { node.remove_meta("slot"); }},
  };
  for (const auto& [what, change] : changes) {
    // Adds the name of the change to a failure message, since all of them share the same checks.
    SCOPED_TRACE(what);
    const std::uint64_t before = node.meta_serial();
    change();
    // Asks only that the serial differs, not by how much, so one change may move it by more than
    // one.
    EXPECT_NE(node.meta_serial(), before);
    // Taken after the change, so that the three reads below are measured on their own.
    const std::uint64_t after = node.meta_serial();
    (void)node.has_meta("slot");
    (void)node.get_meta("slot");
    (void)node.meta_keys();
    EXPECT_EQ(node.meta_serial(), after) << "reads leave it";
  }
}
