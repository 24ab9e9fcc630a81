// The program as its users start and stop it.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "engine/assets/sha256.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "shell/room/mesh/room_mesh_store.h"
#include "tests/shell/program/program_runs.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/child_process.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/openxr_test_runtime/core_validation.h"
#include "tests/support/openxr_test_runtime/test_runtime.h"
#include "tests/support/spoken_wav.h"
#include "tests/support/test_hub.h"
#include "tests/support/xvfb.h"

using orv::test::ChildProcess;
using orv::test::DesktopOnHub;
using orv::test::red_column;
using orv::test::start_in_empty_room;
using orv::test::start_in_qr_room;
using orv::test::wait_for_ack;
using orv::test::hub_ack;
using orv::test::hub_event;
using orv::test::welcome_and_replay;
using orv::test::write_hub_url;

namespace {

// A hub that welcomes every hello, and the program's user settings pointing
// at it, in the user folder under `home`.
void welcome_and_point_at(orv::test::TestHub& hub, const std::string& home) {
  // Replies go by the frame's text alone: a frame holding "hello" in quotes gets one welcome, and
  // the rest get an empty list, so no answer. Unlike welcome_and_replay, this handler sends no
  // scene after the room event.
  hub.set_frame_handler([](const std::string& text) -> std::vector<std::string> {
    if (text.find("\"hello\"") == std::string::npos) return {};
    return {R"({"t":"welcome","v":0,"session":"e2e","caps":[]})"};
  });
  orv::Settings s;
  EXPECT_EQ(s.set("link", "hub_url", hub.ws_url()), orv::Error::Ok);
  // The folder is made before the save because `home` is a fresh temporary folder in the tests
  // that call this.
  EXPECT_EQ(orv::fs::make_dirs(orv::fs::join(home, "orvane-reality")), orv::Error::Ok);
  // A failing ASSERT returns from this helper alone; the calling test carries on and would fail
  // later, at its first wait for the hub. Callers need a started hub, since its address is written
  // here, and must call this before the program starts and reads its settings.
  ASSERT_EQ(s.save(orv::fs::join(home, "orvane-reality/orvane-reality.cfg")), orv::Error::Ok);
}

// Waits (up to `cap`) for the hub to hear a room event of that state and
// method for the default room.
bool hub_hears_room(const orv::test::TestHub& hub, const char* state, const char* method, std::chrono::seconds cap) {
  // Each turn goes through the hub's whole list of received frames again, so an event that arrived
  // before this call counts as well. Between turns the thread yields rather than sleeps, which
  // keeps the wait short at the price of a busy core.
  return orv::test::poll_until(
      [&] {
        for (const auto& f : hub.received_frames()) {
          auto r = orv::rec::parse(f);
          // The "t" test comes first, so "e" is looked up in event frames alone. A missing field
          // reads as "" and so matches none of the wanted values.
          if (r && orv::rec::get_string(*r, "t") == "event" && (*r)["e"].value("ev", "") == "room" &&
              (*r)["e"].value("state", "") == state && (*r)["e"].value("method", "") == method &&
              (*r)["e"].value("room", "") == "orvane-room-1")
            return true;
        }
        return false;
      },
      [] { std::this_thread::yield(); }, cap);
}

}  // namespace

TEST(Program, HeadlessRunEndsCleanlyOnSigintAndSigterm) {
  // Each signal gets its own program and its own data folder, so the second run can't lean on what
  // the first one saved.
  for (int sig : {SIGINT, SIGTERM}) {
    std::string home = orv::fs::make_temp_dir("orvane-program");
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
    auto started = p.wait_for_line("ORVANE_START");
    ASSERT_TRUE(started) << "the program never reported its start";
    EXPECT_NE(started->find("headless=true"), std::string::npos);
    // The start line names the data folder in use. Finding `home` in it shows that XDG_DATA_HOME
    // was obeyed and the run stays out of the real user's folder.
    EXPECT_NE(started->find(home), std::string::npos);
    ASSERT_TRUE(p.send_signal(sig));
    auto status = p.wait_exit();
    ASSERT_TRUE(status) << "the program did not stop after signal " << sig;
    // Either signal kills a process by default. Status 0 therefore means that the program caught
    // it, left its main loop and returned by itself.
    EXPECT_EQ(*status, 0) << "signal " << sig;
    (void)orv::fs::remove_all(home);
  }
}

TEST(Program, WithoutASoundDeviceItPlaysToTheNullOutputAndSaysSoOnce) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  // No sound backend at all, as on a machine without a sound card.
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}, {"ALSOFT_DRIVERS", "none"}}));
  // Stopping waits for the ready line, so that the start-up messages counted below have had their
  // chance to be printed.
  ASSERT_TRUE(p.wait_for_line("ORVANE_DESKTOP_READY"));
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  // Counts every line with "audio:" in it, whatever its wording, so a second and different audio
  // message would break the count of one too. The exact text is matched separately, as a whole
  // line.
  const auto audio = std::count_if(p.lines().begin(), p.lines().end(),
                                   [](const std::string& l) { return l.find("audio:") != std::string::npos; });
  EXPECT_EQ(audio, 1);
  EXPECT_NE(std::find(p.lines().begin(), p.lines().end(),
                      "WARNING: audio: the default output device did not open; mixing to the null output"),
            p.lines().end());
  (void)orv::fs::remove_all(home);
}

TEST(Program, PcvrWithoutAnXrSessionExitsWithStatusOne) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  // XR_RUNTIME_JSON tells the OpenXR loader which runtime to use. A path to no file leaves it
  // without one, even on a machine that has a runtime installed.
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless", "--pcvr"}, {{"XDG_DATA_HOME", home}, {"XR_RUNTIME_JSON", "/nonexistent.json"}}));
  // No signal is sent: the program has to give up and exit on its own.
  auto status = p.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  bool said = false;
  for (const auto& l : p.lines())
    said = said || l.find("PCVR launch requires an initialized OpenXR session. Connect the headset to WiVRn and retry.") !=
                       std::string::npos;
  EXPECT_TRUE(said);
  (void)orv::fs::remove_all(home);
}

// The line of `lines` that holds `needle`, or "".
std::string line_with(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& l : lines)
    if (l.find(needle) != std::string::npos) return l;
  // The search takes the first match in the order of printing. Because "" means no match, the
  // tests compare with "" both to demand a line and to rule one out. Ruling one out says something
  // about the whole run only after the program has exited, as output may still come before that.
  return "";
}

TEST(Program, AHeadsetScriptWithAPositionPastItsRangeIsRefusedByFieldAndTheProgramExitsWithStatusOne) {
  // 1e39 is past the float range; 3e38 fits it, but the way between the
  // two keys (their difference) would not.
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  const std::string script = orv::fs::join(home, "far.json");
  // The largest float is about 3.4e38, so 3e38 can be stored, but the way from 3e38 to -3e38 is
  // 6e38 long and would overflow to infinity between the two keys. The script is otherwise meant
  // to be ordinary, so that the refusal can be pinned on the position.
  ASSERT_EQ(orv::fs::write_file(script, R"({"events": [{"at_ms": 0, "session": "focused"}],
      "head": {"keys": [{"at_ms": 0, "position": [3e38, 1.6, 0]}, {"at_ms": 500, "position": [-3e38, 1.6, 0]}]}})"),
            orv::Error::Ok);
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless", "--simulated-headset=" + script},
                      {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  // The program ends without a signal; -1 stands for no exit at all and so can't be mistaken for
  // the expected 1.
  EXPECT_EQ(p.wait_exit().value_or(-1), 1);
  const std::string refused = line_with(p.lines(), "simulated XR script refused: ");
  // The message gives the path of the first offending value, here x of the first head key, and the
  // accepted range. That range is far narrower than what a float holds, which keeps differences
  // between two keys finite.
  EXPECT_NE(refused.find("head.keys[0].position[0]: expected a number from -1e9 to 1e9"), std::string::npos) << refused;
  // A second line, apart from the parser's own, tells the user which file was at fault.
  EXPECT_NE(line_with(p.lines(), "the simulated headset's script " + script + " could not be used"), "");
  (void)orv::fs::remove_all(home);
}

TEST(Program, PcvrRunsItsFirstFramesOnTheOpenXRRuntimeUnderCoreValidation) {
  namespace xrtest = orv::xrtest;
  // The trailing space keeps the prefix apart from the word after it, so the needles built from it
  // below read as whole report lines.
  const std::string report = std::string(xrtest::kReportPrefix) + " ";
  // The fields are plain pointers. Those taken with c_str() from with_gaze and without_gaze stay
  // valid because both strings live until the end of the test, longer than the table.
  struct Case {
    const char* name;
    const char* without;  // what the runtime leaves out of its offer
    const char* extensions;
    const char* xr_line;  // the interface's choice of blend mode, hands and eyes
    const char* blend;
    const char* actions;  // the action sets attached and the profiles bound
  };
  // The default action map's controllers; its hand-interaction profile
  // needs an extension the test runtime does not offer.
  const std::string controllers =
      "/interaction_profiles/htc/vive_controller,/interaction_profiles/khr/simple_controller,"
      "/interaction_profiles/oculus/touch_controller,/interaction_profiles/valve/index_controller";
  // The attached-actions line is compared as a whole further down, so the order of sets and
  // profiles counts as much as their names. The profiles run alphabetically, which puts the ext
  // one before htc.
  const std::string with_gaze = "sets=orvane,orvane_eye_gaze profiles=/interaction_profiles/ext/eye_gaze_interaction," +
                                controllers;
  // Without the eye gaze extension both the gaze set and its profile must be gone; the four
  // controller profiles stay as they were.
  const std::string without_gaze = "sets=orvane profiles=" + controllers;
  // A runtime without the EGL binding, so that the headless program's
  // session is headless: the core validation layer installed here refuses
  // an EGL binding (see core_validation.h).
  const Case cases[] = {
      {"everything but the EGL binding", "XR_MNDX_egl_enable", "XR_MND_headless,XR_EXT_hand_tracking,XR_EXT_eye_gaze_interaction",
       "hands=true eyes=true", "alpha_blend", with_gaze.c_str()},
      {"no hand tracking", "XR_MNDX_egl_enable,XR_EXT_hand_tracking", "XR_MND_headless,XR_EXT_eye_gaze_interaction",
       "hands=false eyes=true", "alpha_blend", with_gaze.c_str()},
      {"no eye gaze", "XR_MNDX_egl_enable,XR_EXT_eye_gaze_interaction", "XR_MND_headless,XR_EXT_hand_tracking", "hands=true eyes=false",
       "alpha_blend", without_gaze.c_str()},
      {"no alpha blend", "XR_MNDX_egl_enable,XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND",
       "XR_MND_headless,XR_EXT_hand_tracking,XR_EXT_eye_gaze_interaction", "hands=true eyes=true", "opaque",
       with_gaze.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = orv::fs::make_temp_dir("orvane-program");
    // The validation messages go into this case's own folder, so one case's complaints can't be
    // read as another's.
    const std::string validation = orv::fs::join(home, "core_validation.txt");
    std::map<std::string, std::string> env = xrtest::core_validation_env(validation);
    // std::map::insert keeps a value that is already there. Whatever core_validation_env sets wins
    // over these entries, so a variable it already defines can't be changed here.
    env.insert({{"XDG_DATA_HOME", home},
                {"DISPLAY", ""},
                {"XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON},
                {xrtest::kReportVariable, "1"},
                {xrtest::kWithoutVariable, c.without}});
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless", "--pcvr"}, env));
    // The runtime reports its frames by number up to kReportedFrames. Waiting for the last of them
    // means that the session began, ran and submitted frames before the program is told to stop.
    const std::string last_frame = report + "frame=" + std::to_string(xrtest::kReportedFrames);
    const auto frame = p.wait_for_line(last_frame);
    ASSERT_TRUE(frame) << "the program never submitted its first frames";
    // wait_for_line hands back the matching line itself, so the blend mode is read from the very
    // frame that was waited for.
    EXPECT_NE(frame->find(std::string("blend=") + c.blend), std::string::npos) << *frame;
    ASSERT_TRUE(p.send_signal(SIGTERM));
    // Everything below reads the output after the exit, when it is complete. The checks that a
    // line is missing and the lines about destroyed objects depend on that.
    const auto status = p.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);

    const auto& lines = p.lines();
    // Equality rather than a search: an extension asked for beyond the expected list fails the
    // case, and so does one that is missing or in another place.
    EXPECT_EQ(line_with(lines, report + "instance extensions="), report + "instance extensions=" + c.extensions);
    EXPECT_NE(line_with(lines, "ORVANE_XR openxr").find(c.xr_line), std::string::npos)
        << line_with(lines, "ORVANE_XR openxr");
    EXPECT_NE(line_with(lines, "ORVANE_XR_READY"), "");
    // This is the message of a launch that found no session. It must not appear when the runtime
    // offers less than everything, since each of these cases is still a usable session.
    EXPECT_EQ(line_with(lines, "PCVR launch requires"), "");
    EXPECT_EQ(line_with(lines, "failed: XR_"), "") << "an OpenXR call failed";
    EXPECT_EQ(line_with(lines, report + "actions attached "), report + "actions attached " + c.actions);
    // Every case expects this refusal, as none of them makes the runtime offer the hand
    // interaction profile. It is a warning and not a failed call, so the program goes on with the
    // profiles that were accepted.
    EXPECT_EQ(line_with(lines, "WARNING: OpenXR refused"),
              "WARNING: OpenXR refused the interaction profile /interaction_profiles/ext/hand_interaction_ext "
              "(XR_ERROR_PATH_UNSUPPORTED)");
    // Leaving hands everything back to the runtime.
    EXPECT_NE(line_with(lines, report + "session destroyed"), "");
    EXPECT_NE(line_with(lines, report + "instance destroyed"), "");
    // The file lies under `home`, so it has to be read before the folder is removed. An empty text
    // means that the layer wrote no message.
    EXPECT_EQ(xrtest::core_validation_messages(validation), "") << "the core validation layer found invalid calls";
    (void)orv::fs::remove_all(home);
  }
}

TEST(Program, PcvrPrintsItsHealthLineAtStartAndEveryFiveSeconds) {
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless", "--pcvr"},
                      {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}, {"XR_RUNTIME_JSON", ORVANE_OPENXR_TEST_RUNTIME_JSON}}));
  // The start-up line comes before any frame has been timed, which is why its rate and frame time
  // must read exactly zero.
  const auto startup = p.wait_for_line("PCVR_SMOKE phase=startup");
  ASSERT_TRUE(startup) << "no start-up health line";
  EXPECT_NE(startup->find(" play_area="), std::string::npos) << *startup;
  EXPECT_NE(startup->find(" fps=0.0 ms=0.00 hand_occ="), std::string::npos) << *startup;
  // A live line is due after five seconds; the cap of 30 leaves room for a loaded machine.
  const auto live = p.wait_for_line("PCVR_SMOKE phase=live", std::chrono::seconds(30));
  ASSERT_TRUE(live) << "no live health line";
  // The spaces around the value make the needle match a rate of exactly 0.0. A rate such as 60.0
  // doesn't contain " fps=0.0 " and passes.
  EXPECT_EQ(live->find(" fps=0.0 "), std::string::npos) << *live;
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  const auto& lines = p.lines();
  // rfind with position 0 tests whether the line starts with the text. The start-up line has to be
  // printed once, however many live lines follow it.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("PCVR_SMOKE phase=startup", 0) == 0; }),
            1);
  // Outside the advert flavour there are no rehearsal statistics.
  EXPECT_EQ(line_with(lines, "ORVANE_AD_"), "");
  (void)orv::fs::remove_all(home);
}

TEST(Program, HeadlessDesktopConnectsToTheHubAndReportsItsLockedRoom) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  // The hub is started first because its address goes into the settings, and the settings are
  // written before the program starts because they tell it where to connect.
  welcome_and_point_at(hub, home);
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_DESKTOP_READY"));
  // Nobody sees a headless desktop's main view: its shaders wait for the
  // drawings that first need them.
  ASSERT_TRUE(p.wait_for_line("ORVANE_GLYPHS"));
  // The whole line is compared: nothing drawn, nothing failed, and the reason given. The headset
  // test below expects the opposite, shaders drawn and no reason.
  EXPECT_EQ(line_with(p.lines(), "ORVANE_PREWARM"), "ORVANE_PREWARM drawn=0 failed=0 reason=no_display");
  // So were the regular font's printable ASCII glyphs, all 95 of them.
  const std::string glyphs = line_with(p.lines(), "ORVANE_GLYPHS");
  // Printable ASCII runs from the space (32) to the tilde (126), and 126 - 32 + 1 = 95.
  EXPECT_NE(glyphs.find("prepared=95"), std::string::npos) << glyphs;
  // The room event answers the welcome: locked, by hand, for the default room.
  EXPECT_TRUE(hub_hears_room(hub, "locked", "manual", std::chrono::seconds(20)));
  // Taken after the room event was heard, so the list can't be empty unless something is wrong.
  // The first frame is the one that introduces the program, and its device field tells a desktop
  // from a headset.
  auto frames = hub.received_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames[0].find("\"device\":\"desktop\""), std::string::npos);
  // The program is stopped before the hub, so it doesn't see its link drop and start to reconnect
  // while it is closing.
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

TEST(Program, OnTheSimulatedHeadsetTheRoomLocksByItsQrCodeAndTellsTheHub) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  welcome_and_point_at(hub, home);
  ChildProcess p;
  // The last argument is a further piece of the headset script; other tests pass hands or planes
  // through these parameters. Here it is empty, so the room and its code are all the script adds.
  ASSERT_TRUE(start_in_qr_room(p, home, ""));
  EXPECT_TRUE(hub_hears_room(hub, "locked", "qr", std::chrono::seconds(30))) << "no room event said locked by QR";
  // The headset shows the main view: the shell's package shaders are built
  // in the frames after the ready line, none failing.
  ASSERT_TRUE(p.wait_for_line("ORVANE_GLYPHS"));
  const std::string prewarm = line_with(p.lines(), "ORVANE_PREWARM");
  // One copy serves both searches below. Iterators can be compared with each other only when they
  // come from the same vector, and the program is still running and may print more.
  const std::vector<std::string> said = p.lines();
  const auto at = [&](const char* needle) {
    // A text that isn't found gives end(), which orders after every real line.
    return std::find_if(said.begin(), said.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  };
  // If the shader line were missing, its place would be end() and this would still pass; the
  // failed=0 check that follows catches that case, because `prewarm` would then be empty.
  EXPECT_LT(at("ORVANE_XR_READY"), at("ORVANE_PREWARM")) << "the ready line does not wait for the shaders";
  EXPECT_NE(prewarm.find("failed=0"), std::string::npos) << prewarm;
  // At least one shader must have been built here. A headless desktop prints drawn=0 and a reason,
  // so seeing either would mean the headset was treated as a program nobody looks at.
  EXPECT_EQ(prewarm.find("drawn=0 "), std::string::npos) << prewarm;
  EXPECT_EQ(prewarm.find("reason="), std::string::npos) << prewarm;
  auto frames = hub.received_frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames[0].find("\"device\":\"headset\""), std::string::npos) << frames[0];
  // The two names are matched as neighbours, so their order in the first frame counts as well.
  EXPECT_NE(frames[0].find("\"qr\",\"anchor\""), std::string::npos) << frames[0];
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  // The frame was saved for the next start.
  orv::Settings record;
  // Read after the exit, so the record is what the next start will find. Its path is the data
  // folder, then "room", then the room's id.
  EXPECT_EQ(record.load(orv::fs::join(home, "orvane-reality/room/orvane-room-1.cfg")), orv::Error::Ok);
  EXPECT_TRUE(record.has_key("room", "room_from_qr"));
  hub.stop();
  (void)orv::fs::remove_all(home);
}

namespace {

std::string sim_plane(const char* id, const char* label, const char* position, const char* euler, const char* extents) {
  // The id and label are put between quotes as they are, without escaping, so they must hold no
  // quotes or backslashes. Position, angles and extents are pasted in as ready JSON arrays, such
  // as "[0, 0, -90]". The final pair of braces closes the pose and then the plane.
  return std::string(R"({"id": ")") + id + R"(", "label": ")" + label + R"(", "extents": )" + extents +
         R"(, "pose": {"position": )" + position + R"(, "euler_deg": )" + euler + "}}";
}

// The ids of the planes the room mesh file holds, by what each plane is,
// once it holds `count` of them.
std::map<std::string, int> saved_plane_ids(const std::string& user_dir, std::size_t count) {
  std::map<std::string, int> out;
  // The program writes these files while it runs, so a missing file or a wrong number of planes
  // means "not yet" and is tried again until the cap.
  orv::test::poll_until(
      [&] {
        orv::Settings record;
        if (record.load(orv::fs::join(user_dir, "room/orvane-room-1.cfg")) != orv::Error::Ok) return false;
        // The binding links the room's record to its mesh file. The store is asked for the planes
        // under that binding, so planes kept for another one aren't picked up.
        const std::string binding = record.get_string("room", "mesh_binding", "");
        const auto planes = orv::shell::RoomMeshStore(user_dir).registration("orvane-room-1", binding).planes;
        // The number must match exactly. Waiting for 4 in the second run keeps the three planes
        // left by the first from being taken for the new result.
        if (!planes || planes->size() != count) return false;
        out.clear();
        // Two of the planes are walls and would share one key, the later overwriting the earlier.
        // The suffix parts them by how the plane is turned: a wall rolled -90 degrees about z has
        // its y axis along +x, so x is near 1 and the key is "wall-side". The wall tipped 90
        // degrees about x has x near 0 there and stays "wall".
        for (const auto& p : *planes) out[p.kind + (p.room_from_plane.basis[1].x > 0.5f ? "-side" : "")] = p.id;
        return true;
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(40));
  // The map is filled just before the wait succeeds, so a timeout returns it empty and the
  // callers' size check fails. Two planes that fell on one key would show as a size below `count`
  // too.
  return out;
}

}  // namespace

TEST(Program, OnTheSimulatedHeadsetThePlanesAreSavedWithTheRoomAndKeepTheirIdsAtTheNextStart) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  const std::string user_dir = orv::fs::join(home, "orvane-reality");
  // The first wall stands across the room and the second along its side. The different turns
  // matter, since saved_plane_ids tells the walls apart by them.
  const std::string tv = sim_plane("tv", "wall", "[0.3, 1.3, -2.25]", "[90, 0, 0]", "[4, 2.6]");
  const std::string side = sim_plane("side", "wall", "[-1.7, 1.3, -0.5]", "[0, 0, -90]", "[2.6, 4]");
  const std::string floor = sim_plane("floor", "floor", "[0.3, 0, -1]", "[0, 0, 0]", "[5, 5]");
  // Declared outside the blocks because the second run is compared with it. Each block has its own
  // hub and program, so what passes from one to the other goes through the files under `home`.
  std::map<std::string, int> first;
  {
    orv::test::TestHub hub;
    ASSERT_TRUE(hub.start());
    welcome_and_point_at(hub, home);
    ChildProcess p;
    ASSERT_TRUE(start_in_qr_room(p, home, "", tv + "," + side + "," + floor));
    EXPECT_TRUE(hub_hears_room(hub, "locked", "qr", std::chrono::seconds(30)));
    // Read while the program still runs: the planes have to reach the disk soon after the lock and
    // not just at the exit.
    first = saved_plane_ids(user_dir, 3);
    ASSERT_EQ(first.size(), 3u) << "the room mesh file holds no three planes";
    p.send_signal(SIGTERM);
    EXPECT_EQ(p.wait_exit().value_or(-1), 0);
    hub.stop();
  }
  // The next start: the runtime lists its planes under other names, in
  // another order, with a table it never saw before them all.
  {
    orv::test::TestHub hub;
    ASSERT_TRUE(hub.start());
    // Writes the settings anew, since this second hub has an address of its own.
    welcome_and_point_at(hub, home);
    const std::string table = sim_plane("desk", "table", "[0.3, 0.75, -1]", "[0, 0, 0]", "[1, 0.6]");
    // The floor and both walls keep the pose and size they had in the first run; just their names
    // and their order differ. If ids came from the runtime's names or from the place in the list,
    // they would change here.
    const std::string renamed =
        table + "," + sim_plane("f2", "floor", "[0.3, 0, -1]", "[0, 0, 0]", "[5, 5]") + "," +
        sim_plane("s2", "wall", "[-1.7, 1.3, -0.5]", "[0, 0, -90]", "[2.6, 4]") + "," +
        sim_plane("w2", "wall", "[0.3, 1.3, -2.25]", "[90, 0, 0]", "[4, 2.6]");
    ChildProcess p;
    ASSERT_TRUE(start_in_qr_room(p, home, "", renamed));
    // The room has saved planes now: the code's frame waits for them to agree.
    ASSERT_TRUE(p.wait_for_line("result=accept reason=accepted", std::chrono::seconds(40)));
    // The cap is shorter than in the first run because the accepted frame has already been seen;
    // what is left is the trip to the hub.
    EXPECT_TRUE(hub_hears_room(hub, "locked", "qr", std::chrono::seconds(10)));
    const auto second = saved_plane_ids(user_dir, 4);
    ASSERT_EQ(second.size(), 4u);
    // The ids must follow the planes themselves. at() throws if a kind is missing, so a lost plane
    // ends the test rather than comparing as zero.
    for (const char* what : {"wall", "wall-side", "floor"}) EXPECT_EQ(second.at(what), first.at(what)) << what;
    // The table comes first in the runtime's list but is new to the room. It gets the next number
    // after the three saved ones instead of pushing them along.
    EXPECT_EQ(second.at("table"), 4);
    p.send_signal(SIGTERM);
    EXPECT_EQ(p.wait_exit().value_or(-1), 0);
    hub.stop();
  }
  (void)orv::fs::remove_all(home);
}

// In passthrough the wearer's tracked hands are cut out by the rig the
// program loads from its package, with its cut-out shader, without a word
// of complaint.
TEST(Program, OnTheSimulatedHeadsetTheHandCutOutsLoadFromThePackage) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  welcome_and_point_at(hub, home);
  ChildProcess p;
  // The text is a fragment of the script and not a whole object, hence the comma at its end. Each
  // hand has a single key at 0 ms, so both wrists hold still, 0.2 to either side and 0.4 in front.
  ASSERT_TRUE(start_in_qr_room(p, home, R"("hands": {
      "left": {"hz": 60, "keys": [{"at_ms": 0, "wrist": {"position": [-0.2, 1.2, -0.4]}}]},
      "right": {"hz": 60, "keys": [{"at_ms": 0, "wrist": {"position": [0.2, 1.2, -0.4]}}]}},)"));
  // Frames with tracked hands have run once the room has locked.
  EXPECT_TRUE(hub_hears_room(hub, "locked", "qr", std::chrono::seconds(30)));
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  // The program has already exited, so the line is either among those read or it isn't; one second
  // is plenty.
  ASSERT_TRUE(p.wait_for_line("ORVANE_XR_READY", std::chrono::seconds(1)).has_value());
  // Both sides' cut-outs exist, their meshes and shader read from the package.
  EXPECT_EQ(std::count(p.lines().begin(), p.lines().end(), "ORVANE_HAND_OCCLUSION backend=openxr_rig cutouts=2"), 1);
  for (const std::string& line : p.lines()) {
    // The search minds its case. The good line above spells HAND_OCCLUSION in capitals with an
    // underscore and so doesn't match; these three needles catch complaints that name the parts at
    // work.
    EXPECT_EQ(line.find("hand occlusion"), std::string::npos) << line;
    EXPECT_EQ(line.find("ArmIK"), std::string::npos) << line;
    EXPECT_EQ(line.find("OpenXRHandPose"), std::string::npos) << line;
  }
  hub.stop();
  (void)orv::fs::remove_all(home);
}

TEST(Program, TheDesktopWindowShowsTheGreyRoomUnderAnXServer) {
  orv::test::Xvfb x(1280, 720);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {}, {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}}));
  auto started = p.wait_for_line("ORVANE_START");
  ASSERT_TRUE(started);
  EXPECT_NE(started->find("headless=false"), std::string::npos) << *started;
  ASSERT_TRUE(p.wait_for_line("ORVANE_DESKTOP_READY"));

  // The program draws on its own clock: wait (capped) until the window shows
  // the room's shaded boxes rather than one flat clear colour.
  orv::Image shot;
  // Counts the different red levels on a grid of every fourth pixel each way. Red alone will do
  // because the room is grey. Adding 0.5 rounds to the nearest of 256 levels, so 0.5 becomes
  // int(128.0) = 128.
  auto shades = [](const orv::Image& img) {
    std::set<int> levels;
    for (int y = 0; y < img.height(); y += 4)
      for (int x = 0; x < img.width(); x += 4) levels.insert(int(img.get_pixel(x, y).r * 255.0f + 0.5f));
    return levels.size();
  };
  const bool drawn = orv::test::poll_until(
      [&] {
        // The shot is kept outside the lambda, so after the wait it holds the last picture taken,
        // whether the room showed or the time ran out.
        shot = x.screenshot();
        return !shot.is_empty() && shades(shot) >= 4;
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(20));
  // The picture is saved before `drawn` is judged, so a failing run leaves it behind to look at.
  EXPECT_EQ(orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), orv::Error::Ok);
  if (!shot.is_empty()) {
    EXPECT_EQ(shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "desktop-room.png")), orv::Error::Ok);
  }
  EXPECT_TRUE(drawn) << "the window never showed the room";
  // A grey room: every pixel is a neutral shade.
  int coloured = 0;
  for (int y = 0; y < shot.height(); y += 4)
    for (int x2 = 0; x2 < shot.width(); x2 += 4) {
      const orv::Color c = shot.get_pixel(x2, y);
      // A grey pixel has nearly equal channels. The slack of 0.08, about 20 of 255 levels, allows
      // for slight tints from shading.
      if (std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 0.08f) ++coloured;
    }
  // The limit is one twentieth of the sampled pixels: for a 1280 by 720 shot that is 320 * 180 /
  // 20 = 2880. An empty shot gives 0 < 0 and fails, so a missing picture can't count as a grey
  // one.
  EXPECT_LT(coloured, (shot.width() / 4) * (shot.height() / 4) / 20) << "more than a few coloured pixels";
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  (void)orv::fs::remove_all(home);
}

// ---- The command line ------------------------------------------------------------

TEST(Program, TheCommandLineAnswersHelpVersionAndUnknownArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // each must be printed, as a whole line or a line's start
  };
  // These are line starts, and the spaces at their ends matter: "--cef-web" followed by a space
  // can't be met by the line for --cef-web-headless, so each flag needs its own line.
  const std::vector<std::string> usage = {"usage: orvane-reality [--headless]", "  --headless  ", "  --pcvr      ",
                                          "  --cef-web   ", "  --cef-web-headless  ", "  --simulated-headset=FILE  ",
                                          "  --help      ", "  --version   "};
  // A refused argument is named first and the same usage follows. Its status is 2, which sets a
  // wrong command line apart from the 1 of a start that failed.
  std::vector<std::string> refused = {"orvane-reality: unknown argument --frobnicate"};
  refused.insert(refused.end(), usage.begin(), usage.end());
  const Case cases[] = {
      {"--help", {"--help"}, 0, usage},
      {"--help beside a flag it runs with", {"--headless", "--help"}, 0, usage},
      {"--version", {"--version"}, 0, {"orvane-reality 0.1.0"}},
      {"an unknown flag", {"--frobnicate"}, 2, refused},
      {"an unknown flag after a known one", {"--headless", "--frobnicate"}, 2, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = orv::fs::make_temp_dir("orvane-program");
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM, c.args, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
    // No signal is sent. A program that took the arguments as a normal start would run on, and the
    // wait would end without a status.
    const auto status = p.wait_exit();
    ASSERT_TRUE(status) << "it started the shell instead of answering";
    EXPECT_EQ(*status, c.status);
    for (const std::string& want : c.lines) {
      const bool found = std::any_of(p.lines().begin(), p.lines().end(),
                                     [&](const std::string& l) { return l.rfind(want, 0) == 0; });
      EXPECT_TRUE(found) << "no line starts with \"" << want << "\"";
    }
    // Answering must come before any of the start-up, even when --help stands after a flag that
    // would start the shell.
    EXPECT_EQ(line_with(p.lines(), "ORVANE_START"), "") << "nothing of the shell runs";
    (void)orv::fs::remove_all(home);
  }
}

// ---- What a new user is told at start ------------------------------------------------------

TEST(Program, ABrokenSettingsFileAWrongKeyAndAnUnreachableHubAreEachNamed) {
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  const std::string dir = orv::fs::join(home, "orvane-reality");
  ASSERT_EQ(orv::fs::make_dirs(dir), orv::Error::Ok);
  const std::string settings = orv::fs::join(dir, "orvane-reality.cfg");
  const std::string input = orv::fs::join(dir, "orvane-input.cfg");
  // This file parses, but one value has the wrong type: "yes" in quotes is a text. Just that key
  // is to be dropped, and the hub address in the same file must still be used, which the
  // connection lines below prove.
  ASSERT_EQ(orv::fs::write_file(settings, "[link]\nhub_url = \"ws://127.0.0.1:1/zmp\"\n[room]\nmapping_enabled = \"yes\"\n"),
            orv::Error::Ok);
  // The third line holds a word that is no value at all, so this file fails to parse as a whole.
  // That is the line number expected in the warning.
  ASSERT_EQ(orv::fs::write_file(input, "[input]\nmode = \"hands\"\nrays = tru\n"), orv::Error::Ok);
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  // Nothing is expected to listen on port 1 of the local machine, so the connection fails at once.
  // The message has to give the address and the wait before the next try.
  ASSERT_TRUE(p.wait_for_line("ORVANE_LINK cannot reach ws://127.0.0.1:1/zmp; retrying in 0.25 s"));
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  const auto& lines = p.lines();
  // The needle stops at the opening bracket because the parser's own words follow there; the line
  // number and the consequence are matched apart from them.
  const std::string broken = line_with(lines, "WARNING: settings file " + input + " does not parse (");
  EXPECT_NE(broken.find("at line 3); its settings are skipped"), std::string::npos) << broken;
  EXPECT_EQ(line_with(lines, "WARNING: settings file " + settings + ": [room] mapping_enabled"),
            "WARNING: settings file " + settings + ": [room] mapping_enabled should be true or false, not a text; it is ignored");
  EXPECT_NE(line_with(lines, "ORVANE_LINK connecting to ws://127.0.0.1:1/zmp"), "");
  // The opposite case to the next test: a folder that works must not be warned about, even when
  // the files in it are faulty.
  EXPECT_EQ(line_with(lines, "WARNING: user data folder"), "") << "the folder is fine";
  (void)orv::fs::remove_all(home);
}

TEST(Program, AUserDataFolderThatCannotBeMadeIsNamedOnceWithTheReason) {
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  // No folder can be made below a plain file, and the system answers "Not a directory". Unlike a
  // folder without write permission, this fails for the superuser as well.
  const std::string file = orv::fs::join(home, "plain-file");
  ASSERT_EQ(orv::fs::write_file(file, "x"), orv::Error::Ok);
  ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", file}, {"DISPLAY", ""}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_DESKTOP_READY")) << "it goes on without the folder";
  ASSERT_TRUE(p.send_signal(SIGTERM));
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  // Settings, rooms and traces all need this folder, yet the user is to be told once and not for
  // each of them.
  const auto warnings = std::count_if(p.lines().begin(), p.lines().end(), [](const std::string& l) {
    return l.find("WARNING: user data folder") != std::string::npos;
  });
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(line_with(p.lines(), "WARNING: user data folder"),
            "WARNING: user data folder " + orv::fs::join(file, "orvane-reality") +
                " cannot be written (Not a directory); settings, rooms and traces will not be saved");
  (void)orv::fs::remove_all(home);
}

// ---- The desktop mouse -------------------------------------------------------------------

// Every "moved" the hub heard for `id`.
static std::vector<orv::Record> moves_of(const orv::test::TestHub& hub, const std::string& id) {
  std::vector<orv::Record> out;
  for (const auto& f : hub.received_frames()) {
    auto r = orv::rec::parse(f);
    if (r && orv::rec::get_string(*r, "t") == "event" && (*r)["e"].value("ev", "") == "moved" &&
        (*r)["e"].value("id", "") == id)
      out.push_back((*r)["e"]);
  }
  // The events stay in the order of their arrival, so back() is the latest place the hub was told
  // of. An empty list means that it heard no move.
  return out;
}

TEST(Program, ALeftDragMovesAPictureAndTheWheelPushesItAwayWhileABoxStaysPutAndTheHubHearsOnlyThePicture) {
  DesktopOnHub desktop;
  const std::string packs = orv::fs::join(desktop.home, "packs");
  ASSERT_EQ(orv::fs::make_dirs(packs), orv::Error::Ok);
  // Plain red stands out from the grey room, so red_column can find the picture in a screenshot.
  // The box later in this test is red for the same reason.
  orv::Image red(32, 32, orv::ImageFormat::RGBA8);
  red.fill(orv::Color(1, 0, 0));
  ASSERT_EQ(orv::fs::write_file(orv::fs::join(packs, "red.png"), red.encode_png()), orv::Error::Ok);
  // Both the file and the hub's folder have to be in place before the start, as the picture is
  // fetched once the hub puts it.
  desktop.hub.set_static_root(packs);
  // start() gives "" when all went well, and otherwise a text that the failing assertion prints.
  ASSERT_EQ(desktop.start(), "");
  // References rather than a structured binding: clang 14 lets no lambda
  // capture a binding.
  auto& x = desktop.x;
  auto& hub = desktop.hub;
  auto& p = desktop.p;
  // Every ops frame gets a number of its own. Answers are looked up by number, so using one twice
  // could find the earlier answer and end a wait too soon.
  std::int64_t seq = 0;
  // An ops frame answered means the program ran frames after the mouse
  // events sent before it.
  auto round_trip = [&] {
    // The list of ops is empty, so the scene stays as it is and the answer is all that counts.
    hub.send_to_all(R"({"t":"ops","seq":)" + std::to_string(++seq) + R"(,"ops":[]})");
    return !wait_for_ack(hub, seq).is_null();
  };

  // A red picture 1.2 m in front of the wearer, in the middle of the window.
  hub.send_to_all(R"({"t":"ops","seq":)" + std::to_string(++seq) + R"(,"ops":[{"op":"put","thing":{"id":"poster","kind":"node",)"
                  R"("shape":{"type":"image","url":"/packs/red.png","width":0.3}},"place":{"at":"front"}}]})");
  const orv::Record put = wait_for_ack(hub, seq)["results"][0];
  ASSERT_EQ(put["ok"], true) << put;
  // The place the program chose for the picture, as it told the hub. The distances at the end of
  // the drag are worked out from here.
  const orv::Vec3 put_at(float(put["pose"]["p"][0].get<double>()), float(put["pose"]["p"][1].get<double>()),
                         float(put["pose"]["p"][2].get<double>()));
  int width = 0, height = 0;
  unsigned long window = 0;
  // shown_window gives 0 until the window is on the screen, and then fills in its size as well.
  // The middle of the window is taken from that size and not from a fixed number.
  ASSERT_TRUE(orv::test::poll_until([&] { return (window = x.shown_window(width, height)) != 0; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
  orv::Image shot;
  ASSERT_TRUE(orv::test::poll_until(
      [&] {
        shot = x.screenshot();
        // The picture may sit up to 40 pixels off the middle. red_column is negative when there is
        // no red, which lies far outside that and keeps the wait going.
        return std::abs(red_column(shot) - width / 2.0f) < 40.0f;
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(20)))
      << "the picture never showed in the middle of the window";

  // Press on it. A mouse held still on a thing for 0.6 s opens its editor
  // instead of dragging, so the hand keeps moving from the press on: its
  // own thread drifts the mouse to the right a pixel every 25 ms (slowly,
  // since a program slow to take the press starts the drag where the drift
  // is), while the test waits for a picture of it following (a picture
  // takes long on a loaded machine). A wiggle between two points would not
  // do: frames that keep time with it see the mouse at one of them only.
  // From then on the drag holds it.
  const int cx = width / 2, cy = height / 2;
  // The pointer is moved before the button goes down, so that the press lands on the picture.
  ASSERT_TRUE(x.send_motion(window, cx, cy));
  ASSERT_TRUE(x.send_button(window, true, 1, cx, cy));
  // Atomic because the drifting thread reads it while this one writes it.
  std::atomic<bool> drifting{true};
  std::thread hand([&] {
    // A hundred steps of 25 ms drift the mouse at most 100 pixels in about 2.5 s. The later moves
    // start again from cx + 10 and go on to cx + 250, past the end of the drift.
    for (int drift = 1; drifting && drift <= 100; ++drift) {
      (void)x.send_motion(window, cx + drift, cy);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  // The result is kept instead of asserted on the spot. A failing ASSERT would return while the
  // thread is still joinable, and destroying such a std::thread ends the whole test program.
  const bool taken = orv::test::poll_until(
      [&] {
        shot = x.screenshot();
        const float column = red_column(shot);
        // More than 4 pixels off the middle counts as following; less could be the rounding of the
        // measured column. The sign check rules out a shot without any red.
        return column >= 0.0f && std::abs(column - float(cx)) > 4.0f;
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(20));
  drifting = false;
  hand.join();
  EXPECT_EQ(orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), orv::Error::Ok);
  if (!taken) {
    std::string said;
    for (const std::string& l : p.lines()) said += l + "\n";
    if (!shot.is_empty()) (void)shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "mouse-drag-not-taken.png"));
    FAIL() << "the picture never followed the mouse (red column " << red_column(shot) << ", middle " << cx
           << "); the program said:\n" << said;
  }
  // Then to the right, and the window shows it there.
  for (int step = 1; step <= 25; ++step) ASSERT_TRUE(x.send_motion(window, cx + 10 * step, cy));
  // The mouse stops 250 pixels right of the middle, and the picture must pass 180. The gap leaves
  // room for where on the picture it was grabbed.
  const bool followed = orv::test::poll_until(
      [&] {
        shot = x.screenshot();
        return red_column(shot) > float(cx + 180);
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(20));
  if (!shot.is_empty()) {
    EXPECT_EQ(shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "mouse-drag.png")), orv::Error::Ok);
  }
  ASSERT_TRUE(followed) << "the picture did not follow the mouse";
  // Two notches up push it away; letting go leaves it there.
  for (int notch = 0; notch < 2; ++notch) {
    // X reports a turn of the wheel upwards as button 4, one press and release for each notch. The
    // left button is still down here, so the notches act on the picture being dragged.
    ASSERT_TRUE(x.send_button(window, true, 4, cx + 250, cy));
    ASSERT_TRUE(x.send_button(window, false, 4, cx + 250, cy));
  }
  ASSERT_TRUE(x.send_button(window, false, 1, cx + 250, cy));
  ASSERT_TRUE(orv::test::poll_until([&] { return !moves_of(hub, "poster").empty(); },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)))
      << "the hub never heard the move";
  // The last event is the one that counts, should the hub have been told of stops along the way.
  const orv::Record moved = moves_of(hub, "poster").back();
  const orv::Vec3 at(float(moved["pose"]["p"][0].get<double>()), float(moved["pose"]["p"][1].get<double>()),
                     float(moved["pose"]["p"][2].get<double>()));
  // The wearer looks straight ahead from 1.2 m behind where the picture was
  // put; it kept its distance along the mouse ray, a tenth more per notch.
  const orv::Vec3 eye = put_at + orv::Vec3(0.0f, 0.0f, 1.2f);
  EXPECT_GT(at.x, put_at.x + 0.2f) << "moved to the right";
  // Each notch multiplies the distance by 1.1: 1.2 * 1.1 * 1.1 = 1.452 m. A single notch would
  // give 1.32 m, well outside the tolerance of 0.02. The distance is measured from the eye because
  // the picture moves on an arc about it and not across a flat plane.
  EXPECT_NEAR(orv::length(at - eye), 1.2f * 1.1f * 1.1f, 0.02f)
      << "two notches farther away; at " << at.x << "," << at.y << "," << at.z << " put " << put_at.x << ","
      << put_at.y << "," << put_at.z;
  EXPECT_TRUE(hub_event(hub, "pinch").is_null()) << "a drag is no click";

  // The picture goes, and a red box takes its place.
  hub.send_to_all(R"({"t":"ops","seq":)" + std::to_string(++seq) + R"(,"ops":[{"op":"remove","id":"poster"}]})");
  // The removal is acknowledged before the box is put, so that the red found from now on can
  // belong to the box.
  ASSERT_EQ(wait_for_ack(hub, seq)["results"][0]["ok"], true);
  hub.send_to_all(R"({"t":"ops","seq":)" + std::to_string(++seq) + R"(,"ops":[{"op":"put","thing":{"id":"crate","kind":"node",)"
                  R"("shape":{"type":"box","size":[0.3,0.3,0.3]},"material":{"color":"ff0000"}},"place":{"at":"front"}}]})");
  ASSERT_EQ(wait_for_ack(hub, seq)["results"][0]["ok"], true);
  ASSERT_TRUE(orv::test::poll_until(
      [&] {
        shot = x.screenshot();
        return std::abs(red_column(shot) - float(cx)) < 40.0f;
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(20)))
      << "the box never showed in the middle of the window";
  // Measured rather than taken as cx, since the box may show slightly off the middle. The checks
  // below ask whether it moved from here.
  const float box_column = red_column(shot);

  // The same drag on the box: pressed in the middle, then to the right. It
  // stays where it is and the hub hears no move of it.
  ASSERT_TRUE(x.send_motion(window, cx, cy));
  ASSERT_TRUE(x.send_button(window, true, 1, cx, cy));
  // Unlike the picture's drag, the press is confirmed before the mouse moves, so it is known to
  // have landed on the box and not somewhere along the way.
  ASSERT_TRUE(round_trip()) << "the program took the press where it was";
  for (int step = 1; step <= 25; ++step) ASSERT_TRUE(x.send_motion(window, cx + 10 * step, cy));
  // Nothing should change here, so there is no picture to poll for; answered frames take the place
  // of a wait. The first shows that the program ran after the mouse moves, and the second gives it
  // one more turn before the screenshot.
  ASSERT_TRUE(round_trip());
  ASSERT_TRUE(round_trip());
  shot = x.screenshot();
  if (!shot.is_empty()) (void)shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "mouse-drag-box.png"));
  // A box that had vanished would fail here too, because red_column is negative without any red.
  EXPECT_NEAR(red_column(shot), box_column, 4.0f) << "the box followed the mouse";
  ASSERT_TRUE(x.send_button(window, false, 1, cx + 250, cy));
  // The release gets the same two turns, as a drop could also move the box or send the event.
  ASSERT_TRUE(round_trip());
  ASSERT_TRUE(round_trip());
  shot = x.screenshot();
  EXPECT_NEAR(red_column(shot), box_column, 4.0f) << "letting go moved the box";
  // Checked last, after the release, since that is when the picture's move would have been
  // reported at the latest.
  EXPECT_TRUE(moves_of(hub, "crate").empty()) << "the hub heard the box move";
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
}

TEST(Program, AModelPutByTheHubIsCachedAndTheWindowsCloseButtonEndsTheProgram) {
  DesktopOnHub run;
  const std::string packs = orv::fs::join(run.home, "packs");
  ASSERT_EQ(orv::fs::make_dirs(packs), orv::Error::Ok);
  const float lo[3] = {0, 0, 0}, hi[3] = {0.3f, 0.3f, 0.3f};
  // The bytes are kept because they are compared with the cached file below.
  const std::string glb = orv::test::GltfFixture::box(lo, hi).glb();
  ASSERT_EQ(orv::fs::write_file(orv::fs::join(packs, "crate.glb"), glb), orv::Error::Ok);
  run.hub.set_static_root(packs);
  ASSERT_EQ(run.start(), "");

  // The load has the op's deadline on the program's own clock, and a loaded
  // machine may draw the program's first frames slower than that: the hub
  // puts the model again for as long as its load only ran out of time.
  orv::Record put;
  std::int64_t seq = 0;
  ASSERT_TRUE(orv::test::poll_until(
      [&] {
        run.hub.send_to_all(R"({"t":"ops","seq":)" + std::to_string(++seq) +
                            R"(,"ops":[{"op":"put","thing":{"id":"crate","kind":"node",)"
                            R"("shape":{"type":"model","url":"/packs/crate.glb"}},"place":{"at":"front"}}]})");
        put = wait_for_ack(run.hub, seq)["results"][0];
        // The loop ends at the first answer that isn't a timeout, whether good or bad. Another
        // error therefore isn't tried again but shown by the check on "ok" that follows. Each try
        // has a new number, so an old timeout can't be read as its answer.
        return orv::rec::get_string(put, "msg") != "model load timed out";
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(120)))
      << "every load timed out";
  ASSERT_EQ(put["ok"], true) << put;
  EXPECT_EQ(put["model"], true);
  // Kept on disk under the SHA-256 of its address on the hub's HTTP side.
  const std::string file = orv::fs::join(orv::fs::join(run.home, "orvane-reality/models"),
                                         orv::sha256::hex(run.hub.http_base() + "/packs/crate.glb") + ".glb");
  // The stored file must be the same bytes as the one served. The name is worked out here from the
  // full address, host and port included, so equal paths on two hubs would get two files.
  EXPECT_EQ(orv::fs::read_file(file), glb);

  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(orv::test::poll_until([&] { return (window = run.x.shown_window(width, height)) != 0; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));
  // The window is asked to close and no signal is sent. Both the exit line and the status have to
  // show an ordinary end.
  ASSERT_TRUE(run.x.send_close(window));
  EXPECT_TRUE(run.p.wait_for_line("ORVANE_EXIT status=0")) << "the close button did not end it";
  EXPECT_EQ(run.p.wait_exit().value_or(-1), 0);
}

TEST(Program, TheHubReadsTheRoomContextAndPlacesAThingOnAPlaneItNamesThere) {
  std::string home = orv::fs::make_temp_dir("orvane-program");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  ChildProcess p;
  ASSERT_TRUE(start_in_empty_room(p, hub, home, {"--headless"}, ""));
  // Each frame in this test carries one op, so the first result is the whole answer.
  auto ack = [&](std::int64_t seq) { return wait_for_ack(hub, seq)["results"][0]; };

  hub.send_to_all(R"({"t":"ops","seq":1,"ops":[{"op":"room.context"}]})");
  const orv::Record context = ack(1);
  ASSERT_EQ(context["ok"], true) << context;
  EXPECT_EQ(context["context"]["room"], "orvane-room-1");
  // The grey room's table is one of the planes the hub may name.
  orv::Record table;
  // The plane is found by its kind because its id is the program's to choose. If there were
  // several tables, the last would be used.
  for (const orv::Record& plane : context["context"]["planes"])
    if (plane["kind"] == "table") table = plane;
  ASSERT_FALSE(table.is_null()) << context;
  // The height of the plane's own pose is the height of the table top, which the next check builds
  // on.
  const double top = table["pose"]["p"][1].get<double>();

  // A box stood on that table's middle rests on its top.
  hub.send_to_all(R"({"t":"ops","seq":2,"ops":[{"op":"put","thing":{"id":"cup","kind":"node",)"
                  R"("shape":{"type":"box","size":[0.1,0.1,0.1]}},"place":{"at":"placement","placement":)"
                  R"({"kind":"on_surface","plane":")" +
                  table["id"].get<std::string>() + R"(","uv":[0.5,0.5]}}}]})");
  const orv::Record put = ack(2);
  ASSERT_EQ(put["ok"], true) << put;
  const orv::Record& at = put["pose"]["p"];
  EXPECT_NEAR(at[0].get<double>(), table["pose"]["p"][0].get<double>(), 0.002);
  // A thing's position is its middle. The box is 0.1 high, so standing on the table puts its
  // middle half of that, 0.05, above the top. The uv of 0.5, 0.5 is the middle of the plane, hence
  // the same x and z as the table.
  EXPECT_NEAR(at[1].get<double>(), top + 0.05, 0.002) << "the box's bottom on the table top";
  EXPECT_NEAR(at[2].get<double>(), table["pose"]["p"][2].get<double>(), 0.002);

  // A plane the room does not know is refused with the hub's words.
  hub.send_to_all(R"({"t":"ops","seq":3,"ops":[{"op":"put","thing":{"id":"jug","kind":"node",)"
                  R"("shape":{"type":"box","size":[0.1,0.1,0.1]}},"place":{"at":"placement","placement":)"
                  R"({"kind":"on_surface","plane":"999"}}}]})");
  const orv::Record refused = ack(3);
  EXPECT_EQ(refused["ok"], false);
  // The reason is a fixed word for programs to act on and the message is for the reader; both are
  // part of what the hub relies on, so both are matched exactly.
  EXPECT_EQ(refused["reason"], "unknown_plane") << refused;
  EXPECT_EQ(refused["msg"], "Plane is not available; run ar context again");

  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

// ---- The test hub as a tool ------------------------------------------------------------------

namespace {

// "ws=..." of the hub tool's first line.
std::string listening_url(const std::string& line) {
  // In "# listening ws=abc x" the mark is at 12 and the next space at 18, so three characters are
  // taken from 15 on: "abc". When no space follows, the rest of the line is the address. A line
  // without the mark gives "".
  const std::size_t at = line.find("ws=");
  if (at == std::string::npos) return "";
  const std::size_t end = line.find(' ', at);
  return line.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

}  // namespace

TEST(Program, HeadlessTheHubOpensAWebWindowRefusesAnUnsafeAddressAndHearsTheSite) {
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ChildProcess p;
  ASSERT_TRUE(start_in_empty_room(p, hub, home, {"--headless"}, "")) << "the room never became ready";

  // A window in front of the wearer, and one whose address names two hosts.
  hub.send_to_all(R"({"t":"ops","seq":1,"ops":[)"
                  R"({"op":"put","thing":{"id":"docs","kind":"panel","title":"Docs","size":[0.8,0.5],)"
                  R"("content":{"type":"web","url":"https://me@docs.example:8443/guide"}},"place":{"at":"front"}},)"
                  R"({"op":"put","thing":{"id":"trick","kind":"panel","size":[0.8,0.5],)"
                  R"("content":{"type":"web","url":"https://good.example\\@evil.example/"}},"place":{"at":"front"}},)"
                  R"({"op":"patch","id":"docs","set":{"minimized":true}}]})");
  ASSERT_TRUE(orv::test::poll_until([&] { return !hub_ack(hub, 1).is_null(); }, [] { std::this_thread::yield(); },
                                    std::chrono::seconds(20)));
  const orv::Record results = hub_ack(hub, 1)["results"];
  // One frame with three ops gives one ack with three results, in the order of the ops. The
  // refused second op neither stops the third nor undoes the first.
  ASSERT_EQ(results.size(), 3u) << results;
  EXPECT_EQ(results[0]["ok"], true) << results[0];
  EXPECT_EQ(results[0]["pose"]["p"].size(), 3u);
  // Compared as a whole record, so the refusal must carry these two fields and nothing else; a
  // pose would mean that the window had been placed after all.
  EXPECT_EQ(results[1], (orv::Record{{"ok", false}, {"msg", "Web panels require an HTTPS URL with a host"}}));
  EXPECT_EQ(results[2]["ok"], true);
  // The program's own log gives the same words as the hub was sent, with the id of the window.
  EXPECT_TRUE(p.wait_for_line("ORVANE_PANEL bind fail id=trick reason=Web panels require an HTTPS URL with a host"));
  const orv::Record site = hub_event(hub, "app");
  ASSERT_FALSE(site.is_null()) << "the window reports its site";
  // The origin is the scheme, host and port. The user name before the host and the path behind it
  // must not be passed on, while the port stays because it isn't the usual one for HTTPS.
  EXPECT_EQ(site["data"], (orv::Record{{"id", "docs"}, {"origin", "https://docs.example:8443"}}));
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

TEST(Program, UnderAnXServerAPutWebWindowShowsItsFrameCloseDiscAndPreviewCard) {
  DesktopOnHub desktop;
  ASSERT_EQ(desktop.start(), "");
  // References rather than a structured binding: clang 14 lets no lambda
  // capture a binding.
  auto& x = desktop.x;
  auto& hub = desktop.hub;
  auto& p = desktop.p;

  hub.send_to_all(R"({"t":"ops","seq":1,"ops":[)"
                  R"({"op":"put","thing":{"id":"docs","kind":"panel","title":"Field Guide","size":[0.8,0.5],)"
                  R"("content":{"type":"web","url":"https://docs.example/guide"}},"place":{"at":"front"}}]})");
  const orv::Record ack = wait_for_ack(hub, 1);
  ASSERT_EQ(ack["results"][0]["ok"], true) << ack;

  // The close disc's red, and the preview card's near-white title ink.
  auto count = [](const orv::Image& img, auto&& test) {
    // Looks at every second pixel each way, so one in four. The numbers it is compared with below
    // are samples and not pixels.
    int n = 0;
    for (int y = 0; y < img.height(); y += 2)
      for (int x2 = 0; x2 < img.width(); x2 += 2) n += test(img.get_pixel(x2, y)) ? 1 : 0;
    return n;
  };
  // Red has to lead green and blue by a margin as well as be bright, so white and the greys of the
  // room don't count: for white, 1 > 1 + 0.2 is false.
  auto close_red = [](const orv::Color& c) { return c.r > 0.6f && c.r > c.g + 0.2f && c.r > c.b + 0.15f; };
  auto ink = [](const orv::Color& c) { return c.r > 0.85f && c.g > 0.85f && c.b > 0.85f; };
  orv::Image shot;
  const bool shown = orv::test::poll_until(
      [&] {
        shot = x.screenshot();
        // Both parts must be in the same shot. A few samples are enough for the small disc; the
        // text needs a hundred, so that stray bright spots don't pass for it.
        return !shot.is_empty() && count(shot, close_red) >= 4 && count(shot, ink) >= 100;
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(20));
  EXPECT_EQ(orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), orv::Error::Ok);
  if (!shot.is_empty()) {
    EXPECT_EQ(shot.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, "desktop-window.png")), orv::Error::Ok);
  }
  EXPECT_TRUE(shown) << "the window never showed its close disc and its card's text";
  // Upright: the card's title and address lie above the window's middle.
  int above = 0, below = 0;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x2 = 0; x2 < shot.width(); x2 += 2)
      if (ink(shot.get_pixel(x2, y))) (y < shot.height() / 2 ? above : below) += 1;
  // An upside-down card would put most of its text below the middle. With 90 samples above, fewer
  // than 30 may lie below; with none at all, 0 > 0 fails.
  EXPECT_GT(above, 3 * below) << above << " above, " << below << " below";
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
}

TEST(Program, TheTestHubWelcomesByItselfPrintsFramesAsJsonAndSendsTheOpsTypedIntoIt) {
  // Its own help carries the lines to try.
  ChildProcess help;
  ASSERT_TRUE(help.start(ORVANE_TEST_HUB, {"--help"}));
  ASSERT_EQ(help.wait_exit().value_or(-1), 0);
  // The lines to try are those indented by two spaces and starting with a brace; cutting off the
  // indent leaves the line as a user would type it. Taking them from the help keeps the printed
  // examples working.
  std::vector<std::string> examples;
  for (const auto& l : help.lines())
    if (l.rfind("  {", 0) == 0) examples.push_back(l.substr(2));
  ASSERT_GE(examples.size(), 3u) << "the help shows a few lines to try";

  ChildProcess hub;
  // Port 0 lets the system pick a free one, so runs side by side don't collide. The real address
  // is therefore known only from the line the tool prints.
  ASSERT_TRUE(hub.start(ORVANE_TEST_HUB, {"--port", "0"}));
  const auto listening = hub.wait_for_line("# listening ws=");
  ASSERT_TRUE(listening);
  const std::string url = listening_url(*listening);
  ASSERT_FALSE(url.empty()) << *listening;
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ASSERT_TRUE(write_hub_url(home, url));
  ChildProcess shell;
  ASSERT_TRUE(shell.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(hub.wait_for_line("# welcomed session by-hand-1")) << "it answers the hello by itself";
  // The examples are typed after the room has locked, so the program is ready to place things.
  ASSERT_TRUE(hub.wait_for_line("\"state\":\"locked\"")) << "the shell's room event is printed";

  hub.write_input("not json at all\n");
  // A line that isn't JSON is named and dropped, and the tool must go on reading: the examples
  // that follow depend on it.
  ASSERT_TRUE(hub.wait_for_line("# not sent (not JSON): not json at all"));
  for (const auto& line : examples) ASSERT_TRUE(hub.write_input(line + "\n"));
  // Lines that start with "t" are whole frames of another kind and get no ack. The rest are
  // batches of ops, which the tool numbers itself from 1, so the last number equals their count:
  // with three batches the wait is for "seq":3.
  const std::int64_t batches = std::count_if(examples.begin(), examples.end(),
                                             [](const std::string& l) { return l.rfind("{\"t\"", 0) != 0; });
  ASSERT_TRUE(hub.wait_for_line("\"seq\":" + std::to_string(batches)));
  // Every line the hub printed is JSON or a '#' note, and every batch was acknowledged as done.
  std::int64_t acked = 0;
  for (const auto& l : hub.lines()) {
    // Lines starting with '#' are the tool's own notes; the rest must parse as frames.
    if (l.rfind("#", 0) == 0) continue;
    const auto frame = orv::rec::parse(l);
    ASSERT_TRUE(frame) << l.substr(0, 200);
    if (orv::rec::get_string(*frame, "t") != "ack") continue;
    ++acked;
    for (const auto& r : (*frame)["results"]) EXPECT_EQ(r["ok"], true) << l.substr(0, 300);
  }
  // The waiting above ends at the last number. This count makes sure that no earlier batch went
  // without its ack and none had two.
  EXPECT_EQ(acked, batches);
  shell.send_signal(SIGTERM);
  EXPECT_EQ(shell.wait_exit().value_or(-1), 0);
  // The shell has exited by now, so closing the input is what ends the tool, and it must count
  // that as an ordinary end.
  hub.close_input();
  EXPECT_EQ(hub.wait_exit().value_or(-1), 0) << "end of input stops it";
  (void)orv::fs::remove_all(home);
}

TEST(Program, WithoutItsWelcomeTheTestHubSendsOnlyWhatIsTyped) {
  ChildProcess hub;
  ASSERT_TRUE(hub.start(ORVANE_TEST_HUB, {"--port", "0", "--no-welcome"}));
  const auto listening = hub.wait_for_line("# listening ws=");
  ASSERT_TRUE(listening);
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ASSERT_TRUE(write_hub_url(home, listening_url(*listening)));
  ChildProcess shell;
  ASSERT_TRUE(shell.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  // The welcome is typed after the hello has arrived, since it is the answer to it and needs a
  // connected shell to go to.
  ASSERT_TRUE(hub.wait_for_line("\"t\":\"hello\""));
  // The line break is a literal of its own because a raw string would send a backslash and an "n"
  // instead. The tool reads line by line and needs the break.
  ASSERT_TRUE(hub.write_input(R"({"t":"welcome","v":0,"session":"typed","caps":[]})" "\n"));
  ASSERT_TRUE(hub.wait_for_line("\"state\":\"locked\"")) << "the typed welcome connected the shell";
  // Without this the test could pass with the tool still answering by itself.
  EXPECT_EQ(line_with(hub.lines(), "# welcomed"), "");
  ASSERT_TRUE(shell.wait_for_line("ORVANE_LINK connected to " + listening_url(*listening) + " connection="));
  shell.send_signal(SIGTERM);
  EXPECT_EQ(shell.wait_exit().value_or(-1), 0);
  hub.close_input();
  EXPECT_EQ(hub.wait_exit().value_or(-1), 0);
  (void)orv::fs::remove_all(home);
}

// ---- Speech ----------------------------------------------------------------------------------

TEST(Program, ADesktopTalkOnAMicrophoneFileReachesTheHubAsASayEvent) {
  const std::string wav = orv::test::spoken_wav_file("hello");
  ASSERT_FALSE(wav.empty()) << "espeak-ng made no speech";
  orv::test::Xvfb x(640, 480);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  welcome_and_replay(hub);
  // The recogniser's answer has a space on either side of the word, and the event is expected to
  // carry the word without them.
  hub.set_speech_reply({200, {{"Content-Type", "application/json"}}, R"({"text":" hello "})", false});
  const std::string home = orv::fs::make_temp_dir("orvane-program");
  ASSERT_TRUE(write_hub_url(home, hub.ws_url()));

  ChildProcess p;
  // The microphone reads from the file instead of a device. OpenAL Soft's "null" driver gives an
  // output that opens but makes no sound, unlike "none" in the sound test above, which leaves no
  // device at all.
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {},
                      {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}, {"ALSOFT_DRIVERS", "null"}, {"ORVANE_MIC_FILE", wav}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_MIC file="));
  // Talking before the scene has been replayed would test the start-up and not the speech.
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0")) << "the room never became ready";
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(orv::test::poll_until([&] { return (window = x.shown_window(width, height)) != 0; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(20)));

  // The wearer points at the middle of the window and holds Space while the
  // microphone (the file) speaks, then lets go.
  ASSERT_TRUE(x.send_motion(window, width / 2, height / 2));
  ASSERT_TRUE(x.send_key(window, true, "space"));
  auto started = p.wait_for_line("ORVANE_MIC start");
  ASSERT_TRUE(started);
  EXPECT_NE(started->find("ok=true"), std::string::npos) << *started;
  // The key is held until the file has run out, so that the whole word is recorded. Letting go
  // earlier would cut it off.
  ASSERT_TRUE(p.wait_for_line("ORVANE_MIC file_end"));
  ASSERT_TRUE(x.send_key(window, false, "space"));

  ASSERT_TRUE(orv::test::poll_until([&] { return !hub_event(hub, "say").is_null(); }, [] { std::this_thread::yield(); },
                                    std::chrono::seconds(20)))
      << "no say event reached the hub";
  const orv::Record say = hub_event(hub, "say");
  EXPECT_EQ(say["text"], "hello");
  EXPECT_TRUE(say["ray"].is_object());
  // welcome_and_replay hands out the session "mouse"; the id of the utterance must not carry it.
  EXPECT_EQ(say["utterance"].get<std::string>().find("mouse"), std::string::npos) << "not the session token";
  std::string body;
  // The last speech request wins. If there was none, the body stays empty and the size check stops
  // the test before the header is read.
  for (const auto& r : hub.recorded_requests())
    if (r.path == "/speech") body = r.body;
  // A plain WAV header takes 44 bytes, so more than that means there are samples behind it. The
  // reads below also rely on that length.
  ASSERT_GT(body.size(), 44u);
  const auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Puts four bytes together with the lowest first. The step through uint8_t matters where char
    // is signed: 0x80 would otherwise turn negative and fill the upper bits. For the bytes 80 BB
    // 00 00 it gives 128 + 187 * 256 = 48000.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(body[at + i])) << (8 * i);
    return v;
  };
  // The sizes in the header have to fit what was sent: the first counts everything after its own
  // eight leading bytes, and the one at 40 counts the samples after the header. Sizes left from
  // before the recording ended would fail here.
  EXPECT_EQ(le32(4), body.size() - 8);
  EXPECT_EQ(le32(40), body.size() - 44);
  // The sample rate stands at byte 24.
  EXPECT_EQ(le32(24), 48000u);
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}
