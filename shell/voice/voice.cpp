#include "shell/voice/voice.h"

#include "engine/core/scene_tree.h"
#include "shell/core/scene.h"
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

}  // namespace orv::shell
