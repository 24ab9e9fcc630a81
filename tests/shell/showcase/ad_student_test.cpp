// The remote student's lines on a loopback mix, from test tones in a
// package of the test's own: the rain question's two lines and its snap,
// the page reply and its cancel, the dive that keeps only the microscope
// question, and the flight lines that start on their marks or not at all.
#include "shell/showcase/ad_student.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/audio/audio_server.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "tests/support/tone_file.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// A student whose package holds a 2 s tone for every line but `missing`.
struct StudentScene {
  // Writes the clips, points the tree at the package and starts the loopback server before the
  // student joins the tree, so it finds them all in place.
  explicit StudentScene(const std::string& missing = "") {
    const std::string package = t.user_dir() + "/package";
    for (const char* cue : Student::CUES) {
      if (cue == missing) continue;
      const std::string path = fs::join(package, fs::join(Student::FOLDER, std::string(cue) + ".ogg"));
      EXPECT_EQ(fs::make_dirs(fs::parent_dir(path)), Error::Ok);
      EXPECT_TRUE(test::tone_file(path, 2.0)) << path;
    }
    t.tree().paths().set_package_dir(package);
    AudioServer::start(t.tree(), {.output = AudioOutputKind::Loopback});
    student = t.tree().root()->add_child(std::make_unique<Student>());
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The searched prefix is 23 characters long, so the name runs from index 23 to the next space:
    // "line=joined ms=40" gives "joined".
    for (const std::string& l : log.matching("ORVANE_AD_STUDENT line=")) out.push_back(l.substr(23, l.find(' ', 23) - 23));
    return out;
  }

  // Declared first so that it captures from before the tree is built until after it is torn down.
  log::Capture log{true};
  test::TempTree t;
  // The tree owns the student; this pointer is valid only as long as t.
  Student* student = nullptr;
};

TEST(Student, TheRainQuestionSaysOnlyTheLastLineItsStepCrosses) {
  struct Case {
    double from, step;
    std::vector<std::string> lines;
  };
  // Steps add up from start_rain(). From 2.0, a step of 0.3 crosses only the first mark, while a
  // step of 3.0 crosses both and says just "rain", so a long frame does not start a line that is
  // already out of date. From 4.825 both marks lie behind and nothing is said.
  for (const Case& c : {Case{2.0, 3.0, {"rain"}}, Case{2.0, 0.3, {"joined"}}, Case{4.0, 0.825, {"rain"}},
                        Case{4.825, 0.5, {}}, Case{0.0, 2.2, {}}}) {
    SCOPED_TRACE(testing::Message() << c.from << " + " << c.step);
    StudentScene s;
    s.student->start_rain();
    s.student->advance_rain(c.from);
    // Drops what was said on the way to the starting point; reaching 4.0, for instance, already
    // says "joined".
    s.log.clear();
    s.student->advance_rain(c.step);
    EXPECT_EQ(s.lines(), c.lines);
  }
  StudentScene s;
  s.student->start_rain();
  s.student->advance_rain(2.3);
  const std::string expected = "ORVANE_AD_STUDENT line=joined ms=" + std::to_string(s.t.tree().now_ms());
  EXPECT_TRUE(s.log.contains(expected)) << expected;
  EXPECT_TRUE(s.student->is_speaking());
}

TEST(Student, TheShowerSwellsAndTheSnapWaitsForTheRainLine) {
  struct Case {
    double at, shower;
    bool snap;
  };
  for (const Case& c : {Case{2.855, 0.0, false}, Case{3.47, 0.49, false}, Case{4.05, 0.49, false},
                        Case{4.824, 0.0, false}, Case{4.825, 0.0, true}}) {
    SCOPED_TRACE(c.at);
    StudentScene s;
    s.student->start_rain();
    s.student->advance_rain(c.at);
    // Just before the snap the shower has almost faded but is not exactly zero, hence the wider
    // tolerance at 4.824.
    EXPECT_NEAR(s.student->shower(), c.shower, c.at == 4.824 ? 1e-5 : 1e-9);
    // snap() uses up the event it reports, so each pass may call it only once before the checks
    // that follow.
    EXPECT_EQ(s.student->snap(), c.snap);
    EXPECT_EQ(s.student->waiting(), !c.snap);
    if (c.snap) {
      EXPECT_EQ(s.student->shower(), 0.0);
      EXPECT_FALSE(s.student->snap()) << "nothing runs after a snap";
    }
  }
  StudentScene idle;
  // Without start_rain() there is no question running that could end in a snap.
  EXPECT_FALSE(idle.student->snap());
}

TEST(Student, ThePageReplyFollowsTheFolioUnlessItIsLeft) {
  StudentScene s;
  s.student->on_page();
  s.student->advance_page(2.0);
  s.student->leave_page();
  // 2.0 + 1.0 would be past the reply's mark, so the silence shows that leaving cancelled it.
  s.student->advance_page(1.0);
  EXPECT_TRUE(s.lines().empty());
  // The wait starts again from zero. Had the earlier 2.0 s been kept, the 2.6 s step would already
  // speak; instead the reply comes between 2.6 and 2.625 s.
  s.student->on_page();
  s.student->advance_page(2.6);
  EXPECT_TRUE(s.lines().empty());
  s.student->advance_page(0.025);
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"page"}));
  EXPECT_FALSE(s.student->page_pending());
}

TEST(Student, TheDiveKeepsOnlyTheMicroscopeQuestionPlaying) {
  struct Case {
    const char* line;
    bool keeps;
  };
  for (const Case& c : {Case{"inside", true}, Case{"page", false}}) {
    SCOPED_TRACE(c.line);
    StudentScene s;
    s.student->say(c.line);
    // Leaves a reply pending while a line is playing, so the dive has both to deal with: it drops
    // the pending reply in either case, but stops the voice only for "page".
    s.student->on_page();
    ASSERT_TRUE(s.student->is_speaking());
    s.student->start_dive();
    EXPECT_EQ(s.student->is_speaking(), c.keeps);
    EXPECT_EQ(s.student->line(), c.keeps ? std::string(c.line) : std::string());
    EXPECT_FALSE(s.student->page_pending());
  }
}

TEST(Student, FlightLinesStartOnTheirMarkOrAreSkipped) {
  struct Case {
    std::vector<double> frames;
    std::vector<std::string> lines;
    double offset;  // where the last line started, seconds into its clip
  };
  // Frames run at 24 a second and "keep" is due at 606. Arriving at 607 is one frame late, so the
  // clip starts 7/24 - 6/24 = 0.0417 s in; arriving at 620 is 14 frames late and the line is
  // skipped. A lone 606 says nothing, because a first frame has no earlier one to cross from.
  for (const Case& c : {Case{{600, 606, 612}, {"keep"}, 0.0}, Case{{600, 607}, {"keep"}, 7.0 / 24.0 - 0.25},
                        Case{{600, 620}, {}, 0.0}, Case{{606}, {}, 0.0}, Case{{770, 780}, {"flowers"}, 0.0}}) {
    SCOPED_TRACE(testing::Message() << c.frames.back());
    StudentScene s;
    for (double f : c.frames) s.student->follow_flight(f);
    EXPECT_EQ(s.lines(), c.lines);
    if (!c.lines.empty()) {
      EXPECT_EQ(s.student->line(), c.lines.back());
      EXPECT_NEAR(s.student->voice()->playback_position(), c.offset, 1e-4);
    }
  }
  // Rewound, the flight resets the voice and the next frame only records.
  StudentScene s;
  s.student->follow_flight(600);
  s.student->follow_flight(606);
  ASSERT_TRUE(s.student->is_speaking());
  s.student->follow_flight(590);
  EXPECT_FALSE(s.student->is_speaking());
  EXPECT_TRUE(s.student->line().empty());
  // A jump of 16 frames still speaks, since it lands exactly on the mark: how late the frame is
  // matters, not how long the step was.
  s.student->follow_flight(606);
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"keep", "keep"}));
}

TEST(Student, AMissingClipIsSilentAndTheSameLineIsNotRestarted) {
  StudentScene s("rain");
  EXPECT_FALSE(s.student->has_clip("rain"));
  s.student->say("rain");
  // A line without a clip never becomes the current line, so callers see the same state as if
  // nothing had been asked.
  EXPECT_TRUE(s.student->line().empty());
  EXPECT_FALSE(s.student->is_speaking());
  s.student->say("joined");
  s.student->say("joined");
  // A single log entry for two calls shows that the second left the playing clip alone.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"joined"}));
  EXPECT_TRUE(s.log.matching("WARNING").empty());
}

}  // namespace
}  // namespace orv::shell
