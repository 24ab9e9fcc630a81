#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/node.h"

namespace orv {
class AudioClip;
class SoundPlayer;
}  // namespace orv

namespace orv::shell {

// The recorded remote student of the advert cell lesson: a voice that
// joins while the rain builds, asks about the rain, answers the page the
// wearer reads, asks a question at the microscope and comments twice
// during the flight through the cell. Each line is one clip played at a
// fixed moment; a clip the package lacks leaves its line silent. Times are
// seconds; the node plays flat, wherever it is.
class Student : public Node {
 public:
  static constexpr double JOINED = 2.225;     // rain timeline point of "joined"
  static constexpr double RAIN_LINE = 4.825;  // of "rain"; from here a snap is taken
  static constexpr double PAGE_REPLY = 2.625; // "page" after the folio comes into view
  static constexpr double KEEP = 25.25;       // flight time of "keep"
  static constexpr double FLOWERS = 32.5;     // flight time of "flowers"
  // A flight line is started at most this late; a later step skips it.
  static constexpr double LATE_LIMIT = 0.3;
  static constexpr double FLIGHT_FPS = 24.0;
  static constexpr const char* FOLDER = "showcase/student_voice";
  static constexpr std::array<const char*, 6> CUES = {"joined", "rain", "page", "inside", "keep", "flowers"};

  Student();
  ~Student() override;

  // Plays the cue's clip from `offset` seconds, unless it is the line
  // playing now or has no clip.
  void say(std::string_view cue, double offset = 0.0);
  // The line last started, empty for none.
  const std::string& line() const { return line_; }
  bool has_clip(std::string_view cue) const { return clips_.count(std::string(cue)) > 0; }
  bool is_speaking() const;
  // The player the lines go through (a child).
  const SoundPlayer* voice() const { return voice_; }

  // The rain question: its timeline starts at 0 and runs until a snap.
  void start_rain() { rain_ = 0.0; }
  bool waiting() const { return rain_ >= 0.0; }
  double rain_time() const { return rain_; }
  void advance_rain(double delta);
  // 0..0.49, how much the question swells the doorway's rain sound.
  [[nodiscard]] double shower() const;
  // Taken (true, and the timeline stops) only from RAIN_LINE on.
  [[nodiscard]] bool snap();

  void on_page() { page_ = PAGE_REPLY; }
  void leave_page() { page_ = -1.0; }
  void advance_page(double delta);
  bool page_pending() const { return page_ >= 0.0; }

  // The dive into the cell keeps the microscope question playing and
  // silences anything else.
  void start_dive();
  void reset_voice();
  // The flight's frame (at FLIGHT_FPS): starts "keep" and "flowers" as the
  // flight passes their marks; a rewind resets the voice.
  void follow_flight(double frame);

 protected:
  void _enter_tree() override;

 private:
  void load_clips();

  std::map<std::string, std::shared_ptr<AudioClip>, std::less<>> clips_;
  SoundPlayer* voice_ = nullptr;
  bool loaded_ = false;
  std::string line_;
  double rain_ = -1.0;
  double page_ = -1.0;
  double last_flight_ = -1.0;
};

}  // namespace orv::shell
