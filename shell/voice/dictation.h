#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "shell/core/pointing.h"

namespace orv {
class Area;
class CollisionShape;
class TextField;
class TextLabel;
}  // namespace orv

namespace orv::shell {

class ARPanel;
class ARProducer;
class Voice;

// Types speech into the text field that has the focus in the focused
// window. It latches the field (a web page's field by its generation, a
// native window's editable single-line field of its view), listens through
// a dictation capture of the voice service, shows what it heard in a
// preview line just above the field, and then gives the wearer 22 s to say
// "insert" or "cancel"; a pinch on the preview inserts at any time. The
// text reaches a page through the window's content producer, a native
// field through the window's typing, at its caret over its selection.
//
// Anything that changes the latched edit (the page focusing another field,
// the window losing the focus or being hidden or freed, its keyboard being
// dismissed, the room leaving "locked") cancels at the next frame; a native
// field losing the focus cancels at once. A window whose keyboard is
// dismissed latches nothing, nor does a native window whose view has no
// focused field, or whose focused control is read-only or not a
// single-line field.
class Dictation : public Node {
 public:
  static constexpr float LINE_HEIGHT = 0.046f;
  static constexpr std::int64_t REVIEW_MS = 22000;
  static constexpr std::int64_t REVIEW_COMMAND_PAUSE_MS = 1200;
  static constexpr const char* PREFIX = "dictate";
  static constexpr const char* LISTENING = "Dictating\u2026";
  static constexpr const char* TRANSCRIBING = "Transcribing dictation\u2026";
  static constexpr const char* SPEAK_HINT = "  \u00b7  Pinch or say Insert / Cancel";
  static constexpr const char* PINCH_HINT = "  \u00b7  Pinch to insert";
  static constexpr const char* NO_FIELD = "Open a text field first";
  // Metres of preview width per character.
  static constexpr float LETTER_WIDTH = 0.012f;

  Dictation();
  ~Dictation() override;

  // The keyboard's Mic key with its window.
  void toggle(ARPanel* panel);
  // After a talk whose transcript began with the spoken prefix;
  // `desktop_field` is the native field remembered at a desktop talk's
  // start (`focused_desktop_field`), which gets the focus back when nothing
  // else in its view took it meanwhile.
  void start_spoken(const std::string& payload, TextField* desktop_field = nullptr);
  // The focused single-line field of the focused native window, or null.
  TextField* focused_desktop_field() const;
  // The editable single-line field that has the focus in a native
  // window's view, or null (also for producers that number page fields).
  static TextField* native_field(const ARProducer* producer);
  // A dictation capture's request went out.
  void transcribing();
  // Each dictation transcript ("" for a failed or silent capture).
  void received(const std::string& text);
  void cancel();

  // The text after the spoken prefix "dictate" (any letter case, at the very
  // start, followed by the end or by white space or ":,.!?-", which it takes
  // in); none without the prefix.
  static std::optional<std::string> spoken_payload(const std::string& text);
  // Trimmed, lower-cased, without trailing ".", "!" and "?".
  static std::string phrase(const std::string& text);
  // What the preview shows for a text on a line `width` metres wide.
  static std::string preview_line(const std::string& text, float width, bool recording);

  // ---- State ----------------------------------------------------------------------
  ARPanel* panel() const;
  bool latched() const { return panel() != nullptr; }
  const std::string& text() const { return text_; }
  std::int64_t generation() const { return generation_; }
  // The latched native field, or null.
  TextField* field() const;
  std::int64_t review_until() const { return review_until_; }
  TextLabel* preview() const;
  Area* area() const;

 protected:
  void _ready() override;
  void _process(double delta) override;

 private:
  bool selected(const ARPanel* window) const;
  bool latch(ARPanel* window);
  bool same_edit() const;
  void begin(const std::string& payload);
  void build_preview();
  void place_preview();
  void listen_for_review();
  void insert();
  void on_tap(const std::string& target, Hand hand);
  Voice* voice() const;

  Ref<ARPanel> panel_;
  ARProducer* producer_ = nullptr;
  std::int64_t generation_ = 0;
  Ref<TextField> field_;
  Connection field_lost_;
  std::string text_;
  std::int64_t review_until_ = 0;
  Ref<TextLabel> preview_;
  Area* area_ = nullptr;
  CollisionShape* box_ = nullptr;
};

}  // namespace orv::shell
