#include "shell/voice/voice.h"

#include "engine/core/scene_tree.h"
#include "shell/core/scene.h"
#include "shell/input/pointer.h"
#include "shell/ui/voice_globe.h"

namespace orv::shell {

void Voice::globe_status(const std::string& utterance, const std::string& text, bool done, double seconds) {
  (void)seconds;
  if (utterance.empty() || utterance != utterance_ || !tree()) return;
  Scene* scene = tree()->singleton<Scene>();
  if (!scene) return;
  auto* globe = scene->find_descendant_of_type<VoiceGlobe>();
  if (!globe) return;
  globe->update_status(text);
  if (done) utterance_.clear();
}

void Voice::_ready() {
  // The room subscribed before this (it starts first), so its table capture
  // is already in the record when the copy is taken here.
  if (Pointer* pointer = tree()->singleton<Pointer>()) {
    pointer->talk_started.connect(this, [this](const std::string& target) { start(target); });
    pointer->talk_ended.connect(this, [this](const std::string& target) { _talk_ended(target); });
  }
}

void Voice::start(const std::string& /*target*/) {
  Pointer* pointer = tree() ? tree()->singleton<Pointer>() : nullptr;
  if (!pointer) return;
  const Record capture = pointer->talk_capture();
  if (recording_ || !capture.is_object() || capture.empty()) {
    pointer->finish_talk();
    return;
  }
  hand_ = pointer->talk_hand();
  aim_ = capture;
  if (!rec::get_bool(capture, "unmapped")) {
    Scene* scene = tree()->singleton<Scene>();
    aim_["focused"] = scene ? scene->focused_panel() : Record();
  }
  recording_ = true;
}

void Voice::_talk_ended(const std::string& /*target*/) {
  if (!recording_) return;
  Pointer* pointer = tree() ? tree()->singleton<Pointer>() : nullptr;
  const Record capture = pointer ? pointer->talk_capture() : Record::object();
  if (!capture.is_object() || capture.empty()) {
    cancel();
    return;
  }
  finished_ = aim_;
  recording_ = false;
  aim_ = Record::object();
}

void Voice::cancel_unmapped() {
  if (recording_ && rec::get_bool(aim_, "unmapped")) cancel();
}

void Voice::cancel() {
  const bool was_recording = recording_;
  recording_ = false;
  aim_ = Record::object();
  if (was_recording && tree()) {
    if (Pointer* pointer = tree()->singleton<Pointer>()) pointer->finish_talk();
  }
}

}  // namespace orv::shell
