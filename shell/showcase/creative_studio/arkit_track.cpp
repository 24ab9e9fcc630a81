/*
 * Turns a JSON face track into a table of weights and samples that table by time. parse() passes
 * one track through three readers and stops at the first fault, while load() adds the file access
 * and the warning. sample() relies on what the readers ensure: each row is as long as the channel
 * list and the rate is above 0.
 */
#include "shell/showcase/creative_studio/arkit_track.h"

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/record.h"

namespace orv::shell {
namespace {

// Returns false so that a reader can store its reason and give up in one statement; a null `why`
// drops the reason.
bool fail(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

// A missing key is no fault and leaves the default rate. The test is written as not above 0,
// rather than as 0 or less, so that NaN is refused too.
bool read_fps(const Record& doc, ArkitTrack& out, std::string* why) {
  const Record* fps = rec::find(doc, "fps");
  if (!fps) return true;
  // A rate of 0 or less would put every time at frame 0 or before it, and
  // one that is not finite at no frame at all: such a track cannot be read.
  if (!rec::is_number(*fps) || !(rec::to_double(*fps) > 0.0)) return fail(why, "fps: not a finite number above 0");
  out.fps = rec::to_double(*fps);
  return true;
}

bool read_channels(const Record& doc, ArkitTrack& out, std::string* why) {
  const Record* channels = rec::find(doc, "channels");
  if (!channels) return true;
  if (!channels->is_array()) return fail(why, "channels: not a list");
  out.has_channels = true;
  for (std::size_t k = 0; k < channels->size(); ++k) {
    if (!(*channels)[k].is_string()) return fail(why, "channels[" + std::to_string(k) + "]: not a text");
    out.channels.push_back((*channels)[k].get<std::string>());
  }
  return true;
}

bool read_frames(const Record& doc, ArkitTrack& out, std::string* why) {
  const Record* frames = rec::find(doc, "frames");
  if (!frames) return true;
  if (!frames->is_array()) return fail(why, "frames: not a list");
  out.has_frames = true;
  out.frames.reserve(frames->size());
  for (std::size_t i = 0; i < frames->size(); ++i) {
    const Record& row = (*frames)[i];
    const std::string where = "frames[" + std::to_string(i) + "]";
    if (!row.is_array()) return fail(why, where + ": not a list");
    // Sized by the channels, not by the row: with three channels the row [0.5] becomes 0.5, 0, 0.
    std::vector<float> weights(out.channels.size(), 0.0f);
    for (std::size_t k = 0; k < row.size(); ++k) {
      // A weight beyond the range of a float would read as infinite.
      const double w = rec::is_number(row[k]) ? rec::to_double(row[k]) : NAN;
      if (!std::isfinite(float(w))) return fail(why, where + "[" + std::to_string(k) + "]: not a finite number");
      // Weights past the last channel are dropped only after the check, so a bad one still refuses
      // the track.
      if (k < weights.size()) weights[k] = float(w);
    }
    out.frames.push_back(std::move(weights));
  }
  return true;
}

}  // namespace

std::optional<ArkitTrack> ArkitTrack::parse(std::string_view text, std::string* why) {
  const std::optional<Record> doc = rec::parse(text);
  if (!doc) {
    fail(why, "track: not JSON");
    return std::nullopt;
  }
  if (!doc->is_object()) {
    fail(why, "track: not an object");
    return std::nullopt;
  }
  ArkitTrack track;
  // Channels before frames: a frame is read against the channel count.
  if (!read_fps(*doc, track, why) || !read_channels(*doc, track, why) || !read_frames(*doc, track, why))
    return std::nullopt;
  return track;
}

std::optional<ArkitTrack> ArkitTrack::load(const std::string& path) {
  std::string text;
  if (!fs::exists(path) || fs::read_file(path, text) != Error::Ok) return std::nullopt;
  std::string why;
  std::optional<ArkitTrack> track = parse(text, &why);
  if (!track) log::warn("face track %s is refused: %s", path.c_str(), why.c_str());
  return track;
}

ArkitWeights ArkitTrack::sample(double seconds) const {
  ArkitWeights out;
  // The negated comparison also turns away a NaN time.
  if (empty() || !(seconds >= 0.0)) return out;
  const double p = seconds * fps;
  const double fi = std::floor(p);
  // Compared as a double before the cast, because converting a value too large for size_t is
  // undefined.
  if (!(fi < double(frames.size()))) return out;
  const std::size_t i = std::size_t(fi);
  // At 24 fps, 0.0625 s gives p = 1.5, so frames 1 and 2 are mixed half and half: 0.2 and 0.6 give
  // 0.4. On the last frame j equals i and the blend changes nothing.
  const std::size_t j = std::min(i + 1, frames.size() - 1);
  const double f = p - fi;
  for (std::size_t k = 0; k < channels.size(); ++k) {
    const double a = frames[i][k], b = frames[j][k];
    // If a channel name occurs twice, the later column wins.
    out[channels[k]] = float(a + f * (b - a));
  }
  return out;
}

}  // namespace orv::shell
