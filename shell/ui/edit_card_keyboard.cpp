/*
 * Adapts the shell keyboard to the interface the edit card uses. The constructor connects the
 * keyboard's signals once and forwards them to whichever handlers set_handlers stored last, while
 * the card's calls go straight to the keyboard.
 */
#include "shell/ui/edit_card_keyboard.h"

#include <memory>

namespace orv::shell {

EditCardKeyboard::EditCardKeyboard() : Node3D("CardKeyboard") {
  auto keys = std::make_unique<Keyboard>();
  // Set before the keyboard joins this host: it decides the keys' target
  // and that no "Mic" key is made, since dictation needs a window.
  keys->text_target = ObjectEditor::KEYS;
  keys_ = add_child(std::move(keys));
  keys_->text_entered.connect(this, [this](const std::string& text) {
    // Typing before set_handlers has stored a function is ignored, since calling an empty
    // std::function throws.
    if (text_entered_) text_entered_(text);
  });
  keys_->special_key.connect(this, [this](const std::string& key) {
    if (special_key_) special_key_(key);
  });
}

void EditCardKeyboard::set_handlers(std::function<void(const std::string&)> text_entered,
                                    std::function<void(const std::string&)> special_key) {
  text_entered_ = std::move(text_entered);
  special_key_ = std::move(special_key);
}

void EditCardKeyboard::activate(float width, float below, float forward) {
  // The layout must come first, because the drop below uses the size it produces.
  keys_->layout(Vec2(width, ObjectEditor::HEIGHT));
  // Distance between the two centres. For keys 0.2 m high and a gap of 0.018, (0.14964 + 0.2) / 2
  // + 0.018 = 0.19282 m.
  const float drop = (ObjectEditor::HEIGHT + keys_->size().y) * 0.5f + below;
  keys_->set_transform(Transform3D(Basis(), Vec3(0.0f, -drop, forward)));
  keys_->set_active(true);
}

void EditCardKeyboard::deactivate() { keys_->set_active(false); }

std::string EditCardKeyboard::key_at(const AimRay& aim) const {
  const std::optional<Vec2> pixel = keys_->hit(aim);
  return pixel ? keys_->key_at(*pixel) : "";
}

void EditCardKeyboard::press(const std::string& key) { keys_->press(key); }

}  // namespace orv::shell
