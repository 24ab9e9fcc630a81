#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/scene/node3d.h"
#include "shell/keyboard/keyboard.h"
#include "shell/ui/edit_card.h"

namespace orv::shell {

// The shell keyboard under the object edit card: the card's child, at the
// card's origin, and the keyboard's host. Its keys carry the card's target
// `ObjectEditor::KEYS` on the card's layer; it has no "Mic" key, and it
// hangs flat below the card (a session-local host), never tilting.
class EditCardKeyboard : public Node3D, public KeyboardHost, public CardKeyboard {
 public:
  EditCardKeyboard();

  // ---- KeyboardHost ----------------------------------------------------------
  const std::string& id() const override { return id_; }
  std::uint32_t hit_layer() const override { return ObjectEditor::CARD_LAYER; }
  bool session_local() const override { return true; }

  // ---- CardKeyboard ------------------------------------------------------------
  void set_handlers(std::function<void(const std::string&)> text_entered,
                    std::function<void(const std::string&)> special_key) override;
  // The keys laid out for a host `width` wide (at least the keyboard's
  // smallest width), their top edge `below` under the card's lower edge and
  // `forward` in front of the card.
  void activate(float width, float below, float forward) override;
  void deactivate() override;
  std::string key_at(const AimRay& aim) const override;
  void press(const std::string& key) override;

  Keyboard* keys() const { return keys_; }

 private:
  std::string id_ = ObjectEditor::KEYS;
  Keyboard* keys_ = nullptr;
  std::function<void(const std::string&)> text_entered_;
  std::function<void(const std::string&)> special_key_;
};

}  // namespace orv::shell
