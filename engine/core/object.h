#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

namespace orv {

// Identifier of one object for the whole run. Ids come from a process-wide
// counter and are never handed out twice, so a stale id can never name a
// newer object.
using ObjectId = std::uint64_t;
inline constexpr ObjectId kNoObject = 0;

namespace detail {
// Shared between an object and every weak handle to it. The object clears
// `alive` the moment it starts to die; handles read that flag, never the
// object itself.
struct Life {
  bool alive = true;
  ObjectId id = kNoObject;
};
}  // namespace detail

class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ObjectId id() const { return life_->id; }
  // False from the moment the object began to be freed.
  bool alive() const { return life_->alive; }

  const std::shared_ptr<detail::Life>& life() const { return life_; }

 protected:
  // Called by owners that tear an object down in steps (nodes leave the tree
  // first): from here on every handle reads null.
  void mark_dead() { life_->alive = false; }

 private:
  std::shared_ptr<detail::Life> life_;
};

// A weak handle to an Object. `get()` is null once the object has begun to be
// freed. Anything kept across a wait (a coroutine suspension, a timer, a
// signal connection) holds one of these and checks it after resuming.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* object) {  // NOLINT: implicit by design, like a pointer
    if (object) {
      life_ = static_cast<const Object*>(object)->life();
      ptr_ = object;
    }
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& other) : Ref(other.get()) {}

  T* get() const { return (life_ && life_->alive) ? ptr_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool valid() const { return get() != nullptr; }

  // The id of the object this handle was made from, even after it died.
  ObjectId id() const { return life_ ? life_->id : kNoObject; }
  void reset() { life_.reset(); ptr_ = nullptr; }

  friend bool operator==(const Ref& a, const Ref& b) { return a.id() == b.id(); }
  friend bool operator==(const Ref& a, const T* b) { return a.get() == b; }

 private:
  std::shared_ptr<detail::Life> life_;
  T* ptr_ = nullptr;
};

template <class T>
Ref<T> ref(T* object) { return Ref<T>(object); }

// Cast a handle down a class hierarchy; null when the object is not a T.
template <class T, class U>
T* cast(U* object) { return dynamic_cast<T*>(object); }

}  // namespace orv
