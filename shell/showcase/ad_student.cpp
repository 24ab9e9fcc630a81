/*
 * Plays recorded lines through one child player, started by three clocks that callers advance: the
 * rain timeline, the page countdown and the flight position. Each clock holds -1 while stopped,
 * and all of them end in say(). The name in line_ stays after its clip has ended, so the same line
 * cannot start again until another line starts or reset_voice() clears it.
 */
#include "shell/showcase/ad_student.h"

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar.h"

namespace orv::shell {

Student::Student() : Node("RemoteStudent") {
  voice_ = add_child(std::make_unique<SoundPlayer>("Voice"));
}

Student::~Student() = default;

void Student::_enter_tree() {
  Node::_enter_tree();
  // Loading waits for the tree because the package path comes from it; entering the tree again
  // does not read the clips twice.
  if (!loaded_) load_clips();
}

void Student::load_clips() {
  loaded_ = true;
  for (const char* cue : CUES) {
    const std::string path = tree()->paths().package(fs::join(FOLDER, std::string(cue) + ".ogg"));
    if (!fs::exists(path)) continue;
    std::shared_ptr<AudioClip> clip;
    std::string why;
    if (AudioClip::load(path, clip, &why) != Error::Ok) {
      log::warn("student line %s cannot be played: %s", cue, log::escape(why).c_str());
      continue;
    }
    clips_[cue] = std::move(clip);
  }
}

bool Student::is_speaking() const { return voice_->is_playing(); }

void Student::say(std::string_view cue, double offset) {
  if (cue == line_) return;
  auto it = clips_.find(cue);
  // A cue without a clip leaves line_ and the player alone, so the earlier line plays on.
  if (it == clips_.end()) return;
  line_ = std::string(cue);
  voice_->set_stream(it->second);
  voice_->play(offset);
  log::line("ORVANE_AD_STUDENT", "line=%s ms=%lld", line_.c_str(),
            static_cast<long long>(tree() ? tree()->now_ms() : 0));
}

void Student::advance_rain(double delta) {
  if (!waiting()) return;
  const double previous = rain_;
  rain_ += delta;
  // Comparing the times before and after the step fires each mark once. A step from 2.0 to 5.0
  // crosses both marks and says only "rain".
  if (previous < RAIN_LINE && rain_ >= RAIN_LINE) {
    say("rain");
  } else if (previous < JOINED && rain_ >= JOINED) {
    say("joined");
  }
}

double Student::shower() const {
  if (!waiting()) return 0.0;
  // Swells from 2.855 to 3.47, holds at 0.49, then fades from 4.05 to reach 0 just as the "rain"
  // line starts.
  return 0.49 * (smoothstep(2.855, 3.47, rain_) - smoothstep(4.05, RAIN_LINE, rain_));
}

bool Student::snap() {
  // This also refuses a stopped timeline, whose -1 is below RAIN_LINE.
  if (rain_ < RAIN_LINE) return false;
  rain_ = -1.0;
  return true;
}

void Student::advance_page(double delta) {
  if (page_ < 0.0) return;
  page_ -= delta;
  if (page_ <= 0.0) {
    page_ = -1.0;
    say("page");
  }
}

void Student::start_dive() {
  if (line_ == "inside") {
    leave_page();
  } else {
    reset_voice();
  }
}

void Student::reset_voice() {
  voice_->stop();
  page_ = -1.0;
  line_.clear();
  last_flight_ = -1.0;
  rain_ = -1.0;
}

void Student::follow_flight(double frame) {
  const double t = frame / FLIGHT_FPS;
  // The reset puts last_flight_ back to -1, so no mark is tested in the call that rewinds, nor in
  // the very first one.
  if (last_flight_ >= 0.0 && t < last_flight_) reset_voice();
  if (last_flight_ >= 0.0) {
    // A step from 25.2 to 25.3 starts the clip 0.05 s in, in time with the flight. A step that
    // lands on 25.6 is 0.35 s late and skips the line.
    if (last_flight_ < KEEP && t >= KEEP && t < KEEP + LATE_LIMIT) say("keep", t - KEEP);
    if (last_flight_ < FLOWERS && t >= FLOWERS && t < FLOWERS + LATE_LIMIT) say("flowers", t - FLOWERS);
  }
  last_flight_ = t;
}

}  // namespace orv::shell
