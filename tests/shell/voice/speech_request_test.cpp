// A talk recorded, posted to the hub's "/speech" and answered: the WAV body,
// the address, the headers, the reply and what it becomes.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/net/http_request.h"
#include "shell/voice/speech_request.h"
#include "tests/shell/voice/voice_rig.h"
#include "tests/support/test_hub_tls.h"

using namespace orv;
using orv::shell::SpeechRequest;
using orv::test::VoiceRig;

namespace {

TEST(SpeechRequest, TheAddressFollowsTheHubsSchemeAndAuthority) {
  struct Case {
    const char* hub;
    const char* speech;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:8770/zmp", "http://127.0.0.1:8770/speech"},
      {"wss://hub.example:9443/zmp?session=1#x", "https://hub.example:9443/speech"},
      {"WsS://Hub.Example/zmp", "https://Hub.Example/speech"},
      {"WS://hub.example:81?x=/y", "http://hub.example:81/speech"},
      {"wss://hub.example#frag/zmp", "https://hub.example/speech"},
      {"hub.example/zmp", "http:///speech"},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeechRequest::url(c.hub), c.speech) << c.hub;
}

TEST(SpeechRequest, TheWavHeaderCountsTheSampleBytes) {
  for (int rate : {16000, 48000}) {
    // One second of 16-bit mono: 32000 bytes at 16000 Hz and 96000 at 48000 Hz.
    const std::string samples(std::size_t(rate) * 2, '\x01');
    const std::string wav = SpeechRequest::wav(samples, rate);
    ASSERT_EQ(wav.size(), samples.size() + 44);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The size field leaves out its own four bytes and the four of "RIFF" before it, so it is the
    // file size less 8: at 16000 Hz the file has 32044 bytes and the field says 32036.
    EXPECT_EQ(test::le32(wav, 4), 36 + samples.size());
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(test::le32(wav, 16), 16u);
    EXPECT_EQ(test::le16(wav, 20), 1u) << "PCM";
    EXPECT_EQ(test::le16(wav, 22), 1u) << "mono";
    EXPECT_EQ(test::le32(wav, 24), std::uint32_t(rate));
    // Bytes per second are the rate times the 2 bytes of a mono sample, so 48000 Hz gives 96000.
    // This field, the 2 bytes per frame and the 16 bits below must agree.
    EXPECT_EQ(test::le32(wav, 28), std::uint32_t(rate) * 2);
    EXPECT_EQ(test::le16(wav, 32), 2u);
    EXPECT_EQ(test::le16(wav, 34), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(test::le32(wav, 40), samples.size());
    EXPECT_EQ(wav.substr(44), samples);
  }
}

TEST(SpeechRequest, OnlyATransferredOkJsonObjectWithAStringTextIsAReply) {
  struct Case {
    const char* what;
    HttpResult result;
    int status;
    std::string body;
    // Null means that the response is no reply at all. An empty string is a reply, and the
    // difference matters to the caller: a blank transcript ends in "No speech heard", a missing
    // one in "Speech unavailable".
    std::optional<std::string> text;
  };
  // read() keeps the spaces of " hello ", as trimming is left to the voice service. The row with
  // status 500 has a well-formed body, so the status alone must be enough to refuse it.
  const Case cases[] = {
      {"a transcript", HttpResult::Ok, 200, R"({"text":" hello "})", " hello "},
      {"an empty transcript", HttpResult::Ok, 200, R"({"text":""})", ""},
      {"another status", HttpResult::Ok, 500, R"({"text":"x"})", std::nullopt},
      {"a time-out", HttpResult::Timeout, 0, "", std::nullopt},
      {"not JSON", HttpResult::Ok, 200, "hello", std::nullopt},
      {"not an object", HttpResult::Ok, 200, R"(["hello"])", std::nullopt},
      {"text not a string", HttpResult::Ok, 200, R"({"text":3})", std::nullopt},
      {"no text", HttpResult::Ok, 200, R"({"words":"hello"})", std::nullopt},
  };
  for (const Case& c : cases) {
    HttpResponse r;
    r.result = c.result;
    r.status = c.status;
    r.body = c.body;
    const auto reply = SpeechRequest::read(r);
    // An ASSERT, so that the text of the row is read below only when both sides hold one.
    ASSERT_EQ(reply.has_value(), c.text.has_value()) << c.what;
    if (reply) {
      EXPECT_EQ(reply->text, *c.text) << c.what;
    }
  }
}

TEST(DesktopTalk, ASpokenTalkPostsAWavAtTheMixRateAndSaysTheTrimmedTranscript) {
  VoiceRig rig;
  // The crate is put where the pointer's aim meets it, so the say event has a real target, ray and
  // hit to compare.
  Record put = rig.f.run_ops(Record::array({Record{
      {"op", "put"},
      {"thing",
       {{"id", "crate"}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {0.6, 0.6, 0.6}}}}, {"pose", {{"p", {0.0, 1.6, -1.2}}}}}}}}));
  ASSERT_TRUE(rec::get_bool(put[0], "ok")) << rec::dump(put);
  rig.frames(2);
  Record at_start;
  // Keeps the aim as it was when the talk began. The say event is sent much later, after the
  // transcription, and must still carry this aim and not the one of that moment.
  rig.pointer->talk_started.connect([&](const std::string&) { at_start = rig.pointer->talk_capture(); });
  rig.transcribe_as(" hello ");

  rig.press_space();
  ASSERT_TRUE(rig.voice->recording());
  EXPECT_EQ(rig.desktop_caption(), "Listening\u2026");
  EXPECT_TRUE(rig.voice->desktop_caption()->field_visible()) << "the typed field shows during a desktop talk";
  const auto speech = test::spoken_samples("hello", 48000);
  rig.hear(speech);
  // Plays for as long as the word lasts, samples divided by rate, so that Space is not released in
  // the middle of it.
  rig.let_it_play(double(speech.size()) / 48000.0);
  rig.release_space();
  EXPECT_FALSE(rig.voice->recording());
  EXPECT_FALSE(rig.pointer->talking());
  EXPECT_FALSE(rig.voice->desktop_caption()->field_visible());
  // No frame has run since the release, so the end of recording, the hidden field and this caption
  // all come from the key release itself.
  EXPECT_EQ(rig.desktop_caption(), "Transcribing\u2026");
  ASSERT_TRUE(rig.spin_until([&] { return !rig.says().empty(); }));

  const auto requests = rig.speech_requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& wav = requests[0].body;
  ASSERT_GT(wav.size(), 44u);
  // Everything after the 44 header bytes is sample data, two bytes a sample, hence n / 2 below.
  // The recording may be longer than the word but not shorter.
  const std::size_t n = wav.size() - 44;
  EXPECT_EQ(test::le32(wav, 4), 36 + n);
  EXPECT_EQ(test::le32(wav, 40), n);
  EXPECT_EQ(test::le32(wav, 24), 48000u) << "sent at the mix rate, not resampled";
  EXPECT_GE(n / 2, speech.size()) << "the whole word was recorded";
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "audio/wav");
  EXPECT_FALSE(requests[0].header("X-Orvane-Speech-Mode")) << "a talk carries the content type only";

  const Record say = rig.says()[0];
  EXPECT_EQ(say["text"], "hello");
  EXPECT_EQ(say["final"], true);
  EXPECT_EQ(say["target"], "crate");
  EXPECT_EQ(say["target"], at_start["target"]);
  EXPECT_EQ(say["ray"], at_start["ray"]);
  EXPECT_EQ(say["hit"], at_start["hit"]);
  // The key must be present with a null value. contains() is asked first so that a missing key
  // fails the check without being indexed.
  EXPECT_TRUE(say.contains("focused") && say["focused"].is_null());
  EXPECT_FALSE(say.contains("voice_globe")) << "no globe on a flat window";
  const std::string utterance = say["utterance"].get<std::string>();
  EXPECT_EQ(utterance, rig.link().connection_id() + ":1");
  EXPECT_EQ(utterance.find(VoiceRig::kSession), std::string::npos) << "the session token never leaves the link";
  EXPECT_EQ(rig.desktop_caption(), "hello");
  rig.frames(int(6100 / VoiceRig::kFrameMs));
  EXPECT_EQ(rig.desktop_caption(), "") << "a final caption goes after 6 s";
}

TEST(DesktopTalk, ASecondTalkWhileTheFirstIsTranscribedIsRefusedAndTheFirstGoesOn) {
  VoiceRig rig;
  // Holds the hub's answer back until the test lets it go, which keeps the first talk in
  // transcription for as long as needed. It is atomic because the handler waits on it while the
  // test goes on running frames.
  std::atomic<bool> answer{false};
  rig.hub().set_speech_handler([&](const test::HubRequest&) -> std::optional<test::HubReply> {
    const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answer && std::chrono::steady_clock::now() < cap) std::this_thread::yield();
    return test::HubReply{200, {}, R"({"text":"first"})", false};
  });
  rig.press_space();
  rig.hear(test::spoken_samples("first", 48000));
  rig.let_it_play(0.8);
  rig.release_space();
  ASSERT_TRUE(rig.voice->transcribing());
  // The second talk starts once the hub has the first request, so it is certain to fall into the
  // transcription.
  ASSERT_TRUE(rig.spin_until([&] { return rig.speech_requests().size() == 1; }));

  rig.frames(3);
  rig.press_space();
  EXPECT_FALSE(rig.pointer->talking()) << "the refused talk ends the pointer's talk at once";
  EXPECT_FALSE(rig.voice->recording());
  EXPECT_EQ(rig.desktop_caption(), "Still working\u2026");
  EXPECT_TRUE(rig.voice->transcribing()) << "the first transcription continues";
  rig.release_space();

  // Released after the refused talk is over, so the first transcript has to outlive both the
  // refusal and its caption.
  answer = true;
  ASSERT_TRUE(rig.spin_until([&] { return !rig.says().empty(); }));
  EXPECT_EQ(rig.says()[0]["text"], "first");
  // The refused talk recorded nothing, so its key release posted nothing.
  EXPECT_EQ(rig.speech_requests().size(), 1u);
}

TEST(DesktopTalk, WhatIsNotATranscriptShowsSpeechUnavailable) {
  struct Case {
    const char* what;
    test::HubReply reply;
  };
  // All three rows get an HTTP response; they fail on the status, on the missing field and on the
  // parsing. The user sees the same caption for each.
  const Case cases[] = {
      {"a server error", {500, {}, "boom", false}},
      {"no text", {200, {}, R"({"words":"x"})", false}},
      {"not JSON", {200, {}, "hello", false}},
  };
  for (const Case& c : cases) {
    VoiceRig rig;
    rig.hub().set_speech_reply(c.reply);
    rig.press_space();
    rig.hear(test::spoken_samples("hello", 48000));
    rig.let_it_play(0.7);
    rig.release_space();
    // Waits for the end of the transcription, since there will be no say event to wait for.
    ASSERT_TRUE(rig.spin_until([&] { return !rig.voice->transcribing(); })) << c.what;
    EXPECT_EQ(rig.desktop_caption(), "Speech unavailable") << c.what;
    EXPECT_TRUE(rig.says().empty()) << c.what;
  }
}

TEST(DesktopTalk, TypedTextIsSentAtOnceAndBlankTextIsNot) {
  VoiceRig rig;
  rig.press_space();
  InputState& input = *InputState::of(rig.tree());
  input.type_text("   ");
  input.press_key(Key::Enter);
  input.release_key(Key::Enter);
  // Enter on blank text leaves the talk open and the three spaces in the field, which the next
  // steps build on.
  EXPECT_TRUE(rig.voice->capture_open()) << "blank text is not sent";
  // Backspace takes one of the three spaces and the two pieces are appended to the rest, giving "
  // light on". The leading spaces go when the text is sent, not in the field.
  input.press_key(Key::Backspace);
  input.release_key(Key::Backspace);
  input.type_text("ligh");
  input.type_text("t on");
  EXPECT_EQ(rig.voice->desktop_caption()->field_text(), "  light on");
  // Enter stays down during the checks below, so they show that the press submits and not the
  // release.
  input.press_key(Key::Enter);
  EXPECT_FALSE(rig.voice->capture_open()) << "a submitted text ends the capture";
  ASSERT_TRUE(rig.spin_until([&] { return !rig.says().empty(); }));
  EXPECT_EQ(rig.says()[0]["text"], "light on");
  EXPECT_TRUE(rig.speech_requests().empty()) << "typed text needs no transcription";
  input.release_key(Key::Enter);
  rig.release_space();
}

// The say events a hub received.
std::vector<Record> says_of(const test::TestHub& hub) {
  std::vector<Record> out;
  for (const auto& text : hub.received_frames()) {
    // A say event travels as the "e" member of a frame with "t" set to "event". Frames that do not
    // parse or are of another kind are passed over, and the inner record is what is returned.
    auto f = rec::parse(text);
    if (f && rec::get_string(*f, "t") == "event" && rec::get_string((*f)["e"], "ev") == "say") out.push_back((*f)["e"]);
  }
  return out;
}

TEST(SpeechOverTls, TheSpeechRequestVerifiesTheHubsCertificate) {
  // The link trusts the test hub's root in both cases; only the speech
  // client's trust differs, so a speech request that ignored certificates
  // would be answered in both.
  for (bool speech_trusts : {true, false}) {
    // The certificate is self-signed, so it is its own root: adding its PEM to a client is all the
    // trust that client needs.
    const auto cert = test::make_self_signed_certificate({"127.0.0.1"});
    test::TestHub hub;
    ASSERT_TRUE(hub.start_tls(cert.cert_pem, cert.key_pem));
    hub.set_speech_reply({200, {}, R"({"text":"secure hello"})", false});
    // Answers the link's hello with a welcome and any other frame with nothing. Without the
    // welcome the wait for the connection below would not succeed.
    hub.set_frame_handler([](const std::string& text) -> std::vector<std::string> {
      if (text.find("\"hello\"") == std::string::npos) return {};
      return {R"({"t":"welcome","v":0,"session":"tls","caps":[]})"};
    });
    test::LinkFixture f(false);
    AudioServer& audio = AudioServer::start(f.tree(), {.output = AudioOutputKind::Null});
    auto feed = std::make_shared<AudioInputFeed>();
    audio.set_input_feed(feed);
    // The hub's address is written before the link is installed and the link's trust added before
    // the connection is waited for, so both are in place by then.
    f.write_link_settings(hub.ws_url());
    f.install(true);
    f.link().add_trusted_certificate(cert.cert_pem);
    auto* voice = f.tree().singleton<shell::Voice>();
    if (speech_trusts) {
      ASSERT_EQ(voice->speech_client()->add_trusted_certificate(cert.cert_pem), Error::Ok);
    }
    // This test does without VoiceRig, so it sets up the camera, the desktop pointer and the
    // centred mouse by itself before Space can start a talk.
    auto* camera = f.tree().root()->make_child<Camera>("Camera");
    camera->set_position(Vec3(0, 1.6f, 0));
    camera->make_current();
    f.tree().singleton<shell::Pointer>()->set_mode(shell::PointerMode::Desktop);
    ASSERT_TRUE(f.wait_connected());
    // rfind from position 0 tests for a prefix: the link must really be on TLS, or the comparison
    // of the two trust settings would mean nothing.
    ASSERT_EQ(f.link().hub_url().rfind("wss://", 0), 0u);
    hub.send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
    ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
    InputState& input = *InputState::of(f.tree());
    input.move_mouse_to(Vec2(Viewport::of(f.tree().root())->size()) * 0.5f);
    f.tree().step_frames(2, 16);
    input.press_key(Key::Space);
    f.tree().step_frames(1, 16);
    ASSERT_TRUE(voice->recording()) << speech_trusts;
    feed->push(test::spoken_samples("hello", audio.mix_rate()));
    // 50 frames of 16 ms give the recording 0.8 s to take in the fed samples.
    f.tree().step_frames(50, 16);
    input.release_key(Key::Space);
    f.tree().step_frames(1, 16);
    ASSERT_TRUE(f.spin_until([&] { return !voice->transcribing(); })) << speech_trusts;
    if (speech_trusts) {
      ASSERT_TRUE(f.spin_until([&] { return !says_of(hub).empty(); }));
      EXPECT_EQ(says_of(hub)[0]["text"], "secure hello");
    } else {
      EXPECT_EQ(voice->desktop_caption()->caption_text(), "Speech unavailable");
      // A few more frames give a say event sent by mistake the chance to reach the hub.
      f.tree().step_frames(3, 0);
      EXPECT_TRUE(says_of(hub).empty());
      // The client gives up during the TLS handshake, before it sends a request line, so the hub
      // must not have seen the path at all.
      for (const auto& r : hub.recorded_requests()) EXPECT_NE(r.path, "/speech") << "refused before any request";
    }
    hub.stop();
  }
}

}  // namespace
