#pragma once

#include <string>
#include <vector>

namespace orv::test {

// Speech for the voice tests, spoken by espeak-ng: the WAV file for `text`,
// made once per text and run into a temporary folder ("" when espeak-ng
// could not make it).
std::string spoken_wav_file(const std::string& text);
// Its samples as mono floats at `rate` (empty when there is no file).
std::vector<float> spoken_samples(const std::string& text, int rate);
// Seconds of silence, then the text, then seconds of silence.
std::vector<float> padded_speech(const std::string& text, int rate, double before, double after);

}  // namespace orv::test
