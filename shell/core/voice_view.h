#pragma once

#include <string>

#include "engine/core/scene_tree.h"

namespace orv {
class Node;
}

namespace orv::shell {

// What the pointer, the keyboard and the voice companion ask of the voice
// service: to drop its capture, to dictate into a window, whether the
// microphone records, and the companion's news of its mode. The voice
// service offers it as the tree's `VoiceView`: the pointer and the keyboard,
// which the voice builds on, reach it without including it.
class VoiceView {
 public:
  virtual ~VoiceView() = default;

  // The tree's voice service, or null (no tree, no voice, or it was freed).
  static VoiceView* of(const SceneTree* tree) { return tree ? tree->singleton<VoiceView>() : nullptr; }

  // ---- The pointer's calls --------------------------------------------------------
  // Cancels dictation, resets the capture, cancels a pending talk query and
  // clears the caption.
  virtual void cancel() = 0;
  // `cancel` only for an unmapped capture, a pending talk query or its
  // reply on show.
  virtual void cancel_unmapped() = 0;

  // ---- The keyboard's -------------------------------------------------------------
  // The Mic key of the keyboard that types into `window`: dictation into
  // that window starts, or stops when it runs there already. A node that is
  // no web or app window takes no dictation and is left alone.
  virtual void toggle_dictation(Node& window) = 0;

  // ---- The companion's ------------------------------------------------------------
  // The microphone records (a talk or dictation).
  virtual bool mic_capturing() const = 0;
  // The companion was switched on or off: an unmapped capture ends, and so
  // does any other capture that is not dictation.
  virtual void companion_mode_changed() = 0;
  // The companion's turn failed: as a mode change, while the capture
  // streams to it or a turn of it is open.
  virtual void companion_failed() = 0;

  // ---- The showcases' ---------------------------------------------------------------
  // Advert flavour: a status line of the rehearsal on the globe for `seconds`.
  virtual void hold_ad_globe(const std::string& /*text*/, double /*seconds*/) {}
};

}  // namespace orv::shell
