/*
 * Turns a line of text into a VoiceCommand by plain matching and keeps no state between calls.
 * voice_command_for first compares the stripped phrase with fixed lists, then lets the looser
 * keyword test judge the raw text. That test brings the text down to bare lowercase words and
 * checks its refusals before its keywords, so a negated or questioning sentence is turned down
 * even if it names the place.
 */
#include "shell/showcase/matrix_voice.h"

#include <algorithm>
#include <vector>

namespace orv::shell {

namespace {

// The typographic apostrophe in UTF-8.
constexpr std::string_view kCurly = "\xE2\x80\x99";

// Only ASCII letters and blanks are handled; bytes of longer UTF-8 characters pass through
// unchanged.
std::string lower_trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t a = 0;
  std::size_t b = text.size();
  while (a < b && space(text[a])) ++a;
  while (b > a && space(text[b - 1])) --b;
  std::string out(text.substr(a, b - a));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool has(std::string_view s, std::string_view piece) { return s.find(piece) != std::string_view::npos; }

// Matches pieces anywhere, even inside words: "close" is also found in "closed".
bool any_of(std::string_view s, std::initializer_list<std::string_view> pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [s](std::string_view p) { return has(s, p); });
}

template <std::size_t N>
bool listed(const std::string& phrase, const std::array<const char*, N>& list) {
  return std::any_of(list.begin(), list.end(), [&phrase](const char* p) { return phrase == p; });
}

// Letters a to z, digits and spaces kept, apostrophes dropped, anything
// else a word break; the words joined by single spaces.
std::string words_of(const std::string& text) {
  std::string cleaned;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') {
      cleaned += c;
    } else if (c == '\'') {
    } else if (std::string_view(text).substr(i, kCurly.size()) == kCurly) {
      // Steps over the rest of the apostrophe's bytes; the loop's own increment takes the last
      // one.
      i += kCurly.size() - 1;
    } else {
      cleaned += ' ';
    }
  }
  std::string sentence;
  std::size_t at = 0;
  while (at < cleaned.size()) {
    const std::size_t start = cleaned.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const std::size_t end = std::min(cleaned.find(' ', start), cleaned.size());
    if (!sentence.empty()) sentence += ' ';
    sentence += cleaned.substr(start, end - start);
    at = end;
  }
  return sentence;
}

// Compares whole words, so "not" is not found in "nothing".
bool has_word(const std::string& sentence, std::string_view word) {
  std::size_t at = 0;
  while (at <= sentence.size()) {
    const std::size_t end = std::min(sentence.find(' ', at), sentence.size());
    if (std::string_view(sentence).substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::string command_phrase(std::string_view text) {
  std::string phrase = lower_trimmed(text);
  while (!phrase.empty() && (phrase.back() == '.' || phrase.back() == '!' || phrase.back() == '?')) phrase.pop_back();
  // The phrase is lowercase by now, so the wake words match only if they are written in lowercase
  // too.
  if (starts_with(phrase, WAKE_WORDS)) phrase.erase(0, std::string_view(WAKE_WORDS).size());
  // Drops the comma and spaces left after the wake words; if nothing else remains, the result is
  // empty.
  const std::size_t start = phrase.find_first_not_of(", ");
  return start == std::string::npos ? std::string() : phrase.substr(start);
}

bool is_conservatory_voice_intent(std::string_view text) {
  const std::string lowered = lower_trimmed(text);
  if (lowered.empty()) return false;
  const std::string s = words_of(lowered);
  if (s.empty()) return false;
  const std::string prompt = words_of(lower_trimmed(CELL_PROMPT));
  // words_of removes apostrophes, so "don't" arrives as "dont". The prompt's own wording is
  // refused as well.
  if (s == prompt || has_word(s, "dont") || has_word(s, "not")) return false;
  if (starts_with(s, "what ") || starts_with(s, "who ") || starts_with(s, "why ") || starts_with(s, "how "))
    return false;
  if (any_of(s, {"turn off", "exit", "close", "normal mode"})) return false;
  if (any_of(s, {"conservatory", "greenhouse", "glasshouse"})) return true;
  // These words alone are not enough; a place or a verb such as "lab" or "go" must come with them.
  if (any_of(s, {"tessick", "orlemund", "scientist"})) return any_of(s, {"study", "lab", "see", "go", "open"});
  if (has(s, "cell lesson")) return true;
  // "let s see" covers an apostrophe-like character that words_of turned into a space.
  return has(s, "study") &&
         any_of(s, {"see it", "let s see", "lets see", "go to", "head to", "take me", "open the study"});
}

// Order decides: a ball phrase wins even while a reply is open, and a yes counts only then.
// contextual_only switches off just the keyword test.
VoiceCommand voice_command_for(std::string_view text, bool reply_open, bool contextual_only) {
  const std::string phrase = command_phrase(text);
  if (listed(phrase, BALL_PHRASES)) return VoiceCommand::SphereBuild;
  if (reply_open) {
    std::string yes;
    for (std::size_t i = 0; i < phrase.size(); ++i) {
      if (phrase[i] == ',') continue;
      if (std::string_view(phrase).substr(i, kCurly.size()) == kCurly) {
        yes += '\'';
        i += kCurly.size() - 1;
        continue;
      }
      yes += phrase[i];
    }
    // Commas are gone and curly apostrophes are straight here, so the list needs one spelling of
    // each answer.
    if (listed(yes, YES_PHRASES)) return VoiceCommand::Handoff;
  }
  if (!contextual_only && is_conservatory_voice_intent(text)) return VoiceCommand::Handoff;
  return VoiceCommand::None;
}

}  // namespace orv::shell
