#pragma once

#include <string>

namespace orv::shell {

// What the scene asks of the object edit card. The card registers itself
// with the scene's view when it enters the tree and withdraws when it
// leaves, so the scene never looks for it by name.
class ObjectEditorCard {
 public:
  virtual ~ObjectEditorCard() = default;
  // Opens the card for a thing; false when it will not (yet).
  virtual bool open_for(const std::string& id) = 0;
  // One back step: ends text editing, else closes; false when no thing is open.
  virtual bool back() { return false; }
  // Closes the card at once.
  virtual void close_card() {}
};

}  // namespace orv::shell
