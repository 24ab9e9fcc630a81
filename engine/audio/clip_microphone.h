#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_input.h"
#include "engine/audio/audio_stream.h"
#include "engine/core/error.h"
#include "engine/core/scene_tree.h"

namespace orv {

class AudioServer;

// A recorded sound in place of the microphone: every time the input opens,
// the clip plays into the server's input feed from its beginning, at the
// pace of the tree's clock, and silence follows it. For a machine without a
// microphone, and for runs of the whole program that must hear known
// speech. Stereo clips are mixed to mono; the clip is resampled to the mix
// rate once, when it is installed. Each time the clip has been fed to its
// end, "ORVANE_MIC file_end plays=N" is logged.
class ClipMicrophone : public TreeService {
 public:
  // Loads the clip (WAV or Ogg Vorbis) and makes it the tree's microphone;
  // the tree's audio server takes its feed. As AudioClip::load on failure,
  // with nothing installed.
  [[nodiscard]] static Error install(SceneTree& tree, const std::string& path, std::string* why = nullptr);

  ClipMicrophone(SceneTree& tree, AudioServer& server, const AudioClip& clip);

  const std::shared_ptr<AudioInputFeed>& feed() const { return feed_; }
  // Mono samples at the mix rate, as they are fed.
  const std::vector<float>& samples() const { return samples_; }
  // How often the input opened and the clip began again.
  int plays() const { return plays_; }

 private:
  void step();

  SceneTree& tree_;
  int rate_;
  std::shared_ptr<AudioInputFeed> feed_ = std::make_shared<AudioInputFeed>();
  std::vector<float> samples_;
  bool was_capturing_ = false;
  std::int64_t started_us_ = 0;
  std::size_t fed_ = 0;
  int plays_ = 0;
};

}  // namespace orv
