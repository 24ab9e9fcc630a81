// Fun Mode's spoken commands as one table of the sentences people say: the
// ball phrases exactly (wake words, capitals and end marks aside), the yes
// phrases only while the guide's prompt waits, and free requests for the
// study outside the advert flavour, but not questions, negations or
// requests to close it.
#include "shell/showcase/matrix_voice.h"

#include <gtest/gtest.h>

namespace orv::shell {
namespace {

TEST(MatrixVoice, SentencesAskForTheBallTheHandOffOrNothing) {
  using V = VoiceCommand;
  struct Case {
    const char* text;
    bool reply_open;
    V ordinary;  // outside the advert flavour
    V advert;    // contextual phrases only
  };
  const Case cases[] = {
      {"Hey Orvane, make me a bouncy ball!", false, V::SphereBuild, V::SphereBuild},
      {"  MAKE A BOUNCING BALL?!. ", false, V::SphereBuild, V::SphereBuild},
      {"Make a bouncy ball please", false, V::None, V::None},
      {"Yes, please.", true, V::Handoff, V::Handoff},
      {"Yes, please.", false, V::None, V::None},
      {"Let\xE2\x80\x99s see it", true, V::Handoff, V::Handoff},
      {"hey orvane lead the way", true, V::Handoff, V::Handoff},
      {"Take me to the conservatory", false, V::Handoff, V::None},
      {"Don't open the conservatory", false, V::None, V::None},
      {"What is a conservatory?", false, V::None, V::None},
      {"Close the conservatory", false, V::None, V::None},
      {"Show me the scientist's lab", false, V::Handoff, V::None},
      {"The scientist is here", false, V::None, V::None},
      {"Your cell lesson is ready.", false, V::None, V::None},
      {"Start the cell lesson", false, V::Handoff, V::None},
      {"Study hard", false, V::None, V::None},
      {"I want to go to the study", false, V::Handoff, V::None},
      {"let`s see the study", false, V::Handoff, V::None},
      {"I am not going to the greenhouse", false, V::None, V::None},
      {"exiting the glasshouse", false, V::None, V::None},
      {"", true, V::None, V::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(voice_command_for(c.text, c.reply_open, false), c.ordinary);
    EXPECT_EQ(voice_command_for(c.text, c.reply_open, true), c.advert);
  }
}

TEST(MatrixVoice, ThePhraseIsTheSentenceWithoutWakeWordsAndEndMarks) {
  struct Case {
    const char* text;
    const char* phrase;
  };
  for (const Case& c : {Case{"Hey Orvane, , make a bouncy ball!?", "make a bouncy ball"}, Case{"  Yes. ", "yes"},
                        Case{"hey orvane", ""}, Case{"Heyorvane go", "heyorvane go"}, Case{"...", ""}}) {
    EXPECT_EQ(command_phrase(c.text), c.phrase) << c.text;
  }
}

}  // namespace
}  // namespace orv::shell
