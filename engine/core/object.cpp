#include "engine/core/object.h"

#include <atomic>

namespace orv {

namespace {
// The only process-wide state of the engine: a counter that only grows.
std::atomic<ObjectId> g_next_id{1};
}  // namespace

Object::Object() : life_(std::make_shared<detail::Life>()) {
  life_->id = g_next_id.fetch_add(1, std::memory_order_relaxed);
}

Object::~Object() { life_->alive = false; }

}  // namespace orv
