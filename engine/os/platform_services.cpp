/*
 * Finds or creates the per-tree holder of platform services and implements the two simulated ones.
 * Both act within the call itself: a permission request emits its answer before it returns, and
 * the keyboard counts as open once shown.
 */
#include "engine/os/platform_services.h"

namespace orv {

PlatformServices& PlatformServices::of(SceneTree& tree) {
  if (PlatformServices* s = tree.service<PlatformServices>()) return *s;
  return *tree.add_service(std::make_unique<PlatformServices>());
}

GrantingPermissions::GrantingPermissions(const std::map<std::string, bool>& settled) {
  // Only names settled as false enter the refused set, which `request` checks first.
  for (const auto& [name, granted] : settled) (granted ? held_ : refused_).insert(name);
}

void GrantingPermissions::request(const std::string& permission) {
  if (refused_.count(permission)) {
    permission_result.emit(permission, false);
    return;
  }
  held_.insert(permission);
  permission_result.emit(permission, true);
}

void SimulatedSystemKeyboard::show(const std::string& text, int max_length, int selection_from, int selection_to) {
  // A selection is cut to the text, counted in characters.
  int chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the two bytes C3
  // A9 count as one.
  for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  const auto cut = [chars](int v) { return v < 0 ? 0 : v > chars ? chars : v; };
  selection_from = cut(selection_from);
  shown_ = Shown{text, max_length, selection_from, selection_to < selection_from ? selection_from : cut(selection_to)};
  open_ = true;
  ++times_shown_;
}

}  // namespace orv
