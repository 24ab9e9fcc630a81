/*
 * Runs HttpRequest nodes against a TestHub and compares what the node reports with what the hub
 * recorded. The fixture holds the scene tree, the hub and a temporary folder; a test makes a node
 * under the tree's root, starts a request and steps the tree until the node is no longer busy. The
 * completed signal copies each response into the shared `last` and counts it in `completions`,
 * which the checks then read. Time comes from a manual clock, so time-outs are reached by stepping
 * and not by waiting. The TLS tests build their own hub and tree, because their hub starts with a
 * certificate.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/net/http_request.h"
#include "tests/engine/net/net_test_util.h"
#include "tests/support/test_hub.h"
#include "tests/support/test_hub_tls.h"

namespace orv {
namespace {

using test::HubReply;
using test::HubRequest;
using test::poll_until;
using test::TestHub;

// Both spellings are listed because the lower-case name is read when the upper-case one is unset;
// clearing one alone would leave the other in force.
constexpr const char* kProxyVars[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"};

// A mono 16-bit WAV of a 440 Hz tone, as the speech request sends it.
std::string make_wav(int rate, int samples) {
  std::string out;
  // WAV numbers are little-endian, so the low byte goes first whatever the host's byte order: 16
  // becomes 10 00 00 00 in hex.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  const std::uint32_t bytes = static_cast<std::uint32_t>(samples) * 2;
  out += "RIFF";
  // The RIFF size counts all that follows this field: 4 bytes for "WAVE", 24 for the format chunk
  // and 8 for the data chunk's header make 36, plus the samples.
  u32(36 + bytes);
  out += "WAVEfmt ";
  // The format chunk is 16 bytes long: PCM (1), one channel, the sample rate, bytes per second, 2
  // bytes per frame and 16 bits per sample.
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate) * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(bytes);
  // Each sample goes through int16_t before uint16_t, which keeps the bit pattern of negative
  // values; converting a negative double straight to an unsigned type is undefined.
  for (int i = 0; i < samples; ++i)
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * i / rate))));
  return out;
}

// A xorshift generator with a fixed start value, so each run gets the same bytes. The state must
// not be zero, since shifts and xors would then give zero forever. The mix of byte values would
// show a transfer that handles the body as text.
std::string pseudo_random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

class HttpRequestTest : public ::testing::Test {
 protected:
  // The packs folder is made before the hub starts serving from it. A failed ASSERT in here makes
  // gtest skip the test body, so no test runs without a folder or a started hub.
  void SetUp() override {
    // The machine's own proxy settings must not leak into these requests.
    for (const char* name : kProxyVars) tree.os().set_env(name, std::nullopt);
    root = fs::make_temp_dir("orvane-net-test");
    ASSERT_FALSE(root.empty());
    hub.set_static_root(fs::join(root, "packs"));
    ASSERT_EQ(fs::make_dirs(fs::join(root, "packs")), Error::Ok);
    ASSERT_TRUE(hub.start());
  }
  // The hub stops before the folder it serves from is removed. A failed removal is ignored and
  // does not fail the test.
  void TearDown() override {
    hub.stop();
    (void)fs::remove_all(root);
  }

  // The node is a child of the root, so the tree owns it and a test need not delete it. All nodes
  // made here report into the same `completions` and `last`: a later response overwrites an
  // earlier one.
  HttpRequest* make_request() {
    auto* r = tree.root()->make_child<HttpRequest>();
    r->completed.connect([this](const HttpResponse& response) {
      ++completions;
      last = response;
    });
    return r;
  }
  // Steps the tree, without moving its clock, until the request ended.
  bool finish(HttpRequest* r) {
    // Stepping by 0 lets the transfer advance while the manual clock stands still, so a time-out
    // set on the request cannot run out in here, however long the real transfer takes.
    return poll_until([&] { return !r->busy(); }, [&] { tree.step(0); });
  }

  SceneTree tree{std::make_unique<ManualClock>()};
  TestHub hub;
  std::string root;
  int completions = 0;
  HttpResponse last;
};

TEST_F(HttpRequestTest, GetDownloadsStraightToAFile) {
  const std::string payload = pseudo_random_bytes(300000);
  ASSERT_EQ(fs::make_dirs(fs::join(root, "packs/models")), Error::Ok);
  // The name on disk has a plain space while the address below spells it %20, so the file is found
  // only if the hub receives and decodes the escape.
  ASSERT_EQ(fs::write_file(fs::join(root, "packs/models/red cube.glb"), payload), Error::Ok);

  struct Case {
    const char* path;
    int status;
  };
  // A 404 is still a completed exchange: the result is Ok, the status tells the failure, and the
  // error page's bytes go into the download file too.
  const Case cases[] = {{"/packs/models/red%20cube.glb", 200}, {"/packs/models/missing.glb", 404}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The counter belongs to the fixture and would otherwise carry over from the case before.
    completions = 0;
    auto* r = make_request();
    // Both cases write to the same path. The second checks the size only, which would still catch
    // leftovers of the first 300000 bytes if the file were not emptied.
    const std::string out = fs::join(root, "download.part");
    r->set_download_file(out);
    ASSERT_EQ(r->request(hub.http_base() + c.path), Error::Ok) << r->start_error_text();
    EXPECT_TRUE(r->busy());
    ASSERT_TRUE(finish(r));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(last.result, HttpResult::Ok) << last.error_text;
    EXPECT_EQ(last.status, c.status);
    EXPECT_TRUE(last.body.empty());
    auto written = fs::read_file(out);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(static_cast<std::size_t>(last.body_bytes), written->size());
    if (c.status == 200) {
      EXPECT_TRUE(*written == payload) << "downloaded bytes differ";
    }
    r->free_now();
  }
}

// A download that cannot be written says why, in the system's words: a full
// disk as a write that fails with ENOSPC (through the writer seam, and for
// real into /dev/full), a broken one with its own number.
TEST_F(HttpRequestTest, ADownloadThatCannotBeWrittenKeepsTheSystemsReason) {
  ASSERT_EQ(fs::write_file(fs::join(root, "packs/big.bin"), pseudo_random_bytes(200000)), Error::Ok);
  struct Case {
    const char* what;
    std::string file;
    int fails_with;  // what the writer answers; 0 for the real file writes
    int os_error;
  };
  const Case cases[] = {
      {"a full disk", fs::join(root, "full.part"), ENOSPC, ENOSPC},
      {"a broken disk", fs::join(root, "broken.part"), EIO, EIO},
      {"the real full device", "/dev/full", 0, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // GTEST_SKIP leaves the whole test, not just this case. The device is the last entry, so the
    // two simulated failures have run by then.
    if (c.fails_with == 0 && !fs::exists(c.file)) GTEST_SKIP() << "no " << c.file << " here";
    auto* r = make_request();
    r->set_download_file(c.file);
    int writes = 0;
    if (c.fails_with != 0) {
      // The writer answers 0 for success and an errno value for failure. The first write passes
      // and the second fails, so a final count of 2 shows that none was tried after the failure.
      // The body must be large enough to arrive in more than one piece.
      r->set_download_writer([&](std::FILE*, std::string_view) { return ++writes > 1 ? c.fails_with : 0; });
    }
    ASSERT_EQ(r->request(hub.http_base() + "/packs/big.bin"), Error::Ok) << r->start_error_text();
    ASSERT_TRUE(finish(r));
    EXPECT_EQ(last.result, HttpResult::DownloadFileWriteError);
    EXPECT_EQ(last.os_error, c.os_error);
    EXPECT_EQ(last.error_text, std::strerror(c.os_error));
    if (c.fails_with != 0) {
      EXPECT_EQ(writes, 2) << "the transfer ends at the failed write";
    }
    // The writer refers to `writes` and `c`, which end with this round of the loop, so the node
    // that holds it goes first.
    r->free_now();
  }
}

TEST_F(HttpRequestTest, PostCarriesHeadersAndAWavBodyAndCanBeAwaited) {
  const std::string wav = make_wav(48000, 48000 * 2);  // 2 s at the PC's mix rate
  hub.set_speech_reply(HubReply{200, {{"Content-Type", "application/json"}}, R"({"text":"open the window"})"});
  auto* r = make_request();
  r->set_timeout_ms(45000);

  std::optional<HttpResponse> awaited;
  // The request is started inside the coroutine, which then waits on completion(). If the start
  // fails, `awaited` stays empty and the poll below reports it. What the lambda captures by
  // reference has to outlive the wait, which the test's own scope provides.
  tree.spawn(r, task_from([&]() -> Task<> {
    Error e = r->request(hub.http_base() + "/speech",
                         {"Content-Type: audio/wav", "X-Orvane-Speech-Mode: free-form"}, HttpMethod::Post, wav);
    if (e != Error::Ok) co_return;
    awaited = co_await r->completion();
  }));
  ASSERT_TRUE(poll_until([&] { return awaited.has_value(); }, [&] { tree.step(0); }));
  EXPECT_EQ(awaited->result, HttpResult::Ok);
  EXPECT_EQ(awaited->status, 200);
  EXPECT_EQ(awaited->body, R"({"text":"open the window"})");
  EXPECT_EQ(awaited->header("content-type"), "application/json");
  EXPECT_EQ(completions, 1);  // the signal fired too

  auto requests = hub.recorded_requests();
  ASSERT_EQ(requests.size(), 1u);
  const HubRequest& got = requests[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/speech");
  EXPECT_EQ(got.header("Content-Type"), "audio/wav");
  EXPECT_EQ(got.header("x-orvane-speech-mode"), "free-form");
  // With an Expect header the client could hold the body back until the hub answers 100 Continue.
  EXPECT_FALSE(got.header("Expect").has_value());
  // The size is compared first because it gives readable numbers on failure: 44 header bytes plus
  // 96000 samples of 2 bytes, 192044 in all. The content check prints just its message, not the
  // binary data.
  EXPECT_EQ(got.body.size(), wav.size());
  EXPECT_TRUE(got.body == wav) << "the WAV body arrived changed";
}

TEST_F(HttpRequestTest, BearerHeaderReachesTheHubAndResponseHeadersComeBack) {
  // The handler sends the received authorization value back in a header of its own, so one
  // exchange proves both directions. A "-" would mean that the header never arrived.
  hub.set_http_handler([](const HubRequest& req) -> std::optional<HubReply> {
    return HubReply{200, {{"Content-Type", "application/json"}, {"X-Hub-Echo", req.header("authorization").value_or("-")}},
                    R"({"layouts":["a","b"]})"};
  });
  auto* r = make_request();
  ASSERT_EQ(r->request(hub.http_base() + "/zmp?home=layouts&room=living%20room", {"Authorization: Bearer s-42"}),
            Error::Ok);
  ASSERT_TRUE(finish(r));
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.body, R"({"layouts":["a","b"]})");
  // Looked up in capitals although the hub sent "X-Hub-Echo": header names match without regard to
  // case.
  EXPECT_EQ(last.header("X-HUB-ECHO"), "Bearer s-42");
  auto requests = hub.recorded_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The query arrives with %20 still in place, neither decoded nor encoded a second time.
  EXPECT_EQ(requests[0].query, "home=layouts&room=living%20room");
}

TEST_F(HttpRequestTest, ARedirectComesBackAsItIs) {
  // A client that followed the redirect would end with status 200 and the body "followed", which
  // the checks below would catch.
  hub.set_http_handler([](const HubRequest& req) -> std::optional<HubReply> {
    if (req.path == "/packs-moved/app.zip") return HubReply{302, {{"Location", "/elsewhere/app.zip"}}, ""};
    return HubReply{200, {}, "followed"};
  });
  auto* r = make_request();
  ASSERT_EQ(r->request(hub.http_base() + "/packs-moved/app.zip"), Error::Ok);
  ASSERT_TRUE(finish(r));
  EXPECT_EQ(last.result, HttpResult::Ok);
  EXPECT_EQ(last.status, 302);
  EXPECT_EQ(last.header("location"), "/elsewhere/app.zip");
  EXPECT_EQ(last.body, "");
  // Give a follow-up request every chance to appear: it must not.
  for (int i = 0; i < 50; ++i) tree.step(0);
  EXPECT_EQ(hub.recorded_request_count(), 1u);
}

TEST_F(HttpRequestTest, TheWholeRequestTimesOutOnTheTreeClock) {
  hub.set_http_handler([](const HubRequest&) -> std::optional<HubReply> { return std::nullopt; });  // never answers
  auto* r = make_request();
  r->set_timeout_ms(3000);
  ASSERT_EQ(r->request(hub.http_base() + "/slow"), Error::Ok);
  // Waits until the hub has the request before moving the clock, so that the time-out strikes a
  // transfer under way and not one still connecting.
  ASSERT_TRUE(poll_until([&] { return hub.recorded_request_count() == 1; }, [&] { tree.step(0); }));
  // The steps so far added no time, so 2999 ms leaves the request 1 ms short of its 3000 ms limit
  // and the next step of 1 reaches it exactly.
  tree.step(2999);
  EXPECT_TRUE(r->busy());
  EXPECT_EQ(completions, 0);
  tree.step(1);
  EXPECT_FALSE(r->busy());
  ASSERT_EQ(completions, 1);
  EXPECT_EQ(last.result, HttpResult::Timeout);
  // Status 0 stands for no response at all.
  EXPECT_EQ(last.status, 0);
}

TEST_F(HttpRequestTest, ACancelledRequestNeverCallsBack) {
  hub.set_http_handler([](const HubRequest& req) -> std::optional<HubReply> {
    if (req.path == "/hold") return std::nullopt;
    return HubReply{200, {}, "fresh"};
  });
  auto* r = make_request();
  r->set_timeout_ms(1000);
  ASSERT_EQ(r->request(hub.http_base() + "/hold"), Error::Ok);
  std::optional<HttpResponse> awaited;
  // The coroutine must be waiting before cancel() is called, as the test is about what a waiter
  // gets from it.
  tree.spawn(r, task_from([&]() -> Task<> { awaited = co_await r->completion(); }));
  ASSERT_TRUE(poll_until([&] { return hub.recorded_request_count() == 1; }, [&] { tree.step(0); }));

  r->cancel();
  EXPECT_FALSE(r->busy());
  // The client belonging to this tree must have dropped the transfer at once, without another
  // step.
  EXPECT_EQ(HttpClient::of(tree).active_transfers(), 0);
  // 100 times 50 is 5000 ms, against a time-out of 1000 ms; a timer left running would complete
  // the request here.
  tree.step_frames(100, 50);  // well past the time-out it had
  EXPECT_EQ(completions, 0);
  // A coroutine that waited is let go with the cancellation, not left hanging.
  ASSERT_TRUE(awaited.has_value());
  EXPECT_EQ(awaited->result, HttpResult::Cancelled);

  // The node serves a new request; nothing of the old one leaks into it.
  ASSERT_EQ(r->request(hub.http_base() + "/next"), Error::Ok);
  ASSERT_TRUE(finish(r));
  tree.step_frames(10, 0);
  EXPECT_EQ(completions, 1);
  // The held request got no answer, so "fresh" can come only from the second one.
  EXPECT_EQ(last.body, "fresh");

  // Freeing a request in flight (it lives under whoever needed it) cancels it.
  auto* doomed = make_request();
  ASSERT_EQ(doomed->request(hub.http_base() + "/hold"), Error::Ok);
  tree.step(0);
  // The node goes away during a later step, not in this call, hence the step before the transfers
  // are counted.
  doomed->queue_free();
  tree.step(0);
  EXPECT_EQ(HttpClient::of(tree).active_transfers(), 0);
  tree.step_frames(20, 100);
  // Still the 1 from "/next": neither the cancelled nor the freed request has signalled.
  EXPECT_EQ(completions, 1);
}

TEST_F(HttpRequestTest, TheBodySizeLimitHoldsWithAndWithoutADeclaredLength) {
  const std::string payload = pseudo_random_bytes(50000);
  ASSERT_EQ(fs::write_file(fs::join(root, "packs/blob.bin"), payload), Error::Ok);
  // The last argument makes the reply chunked, so the node learns the body's size only by
  // counting.
  hub.set_http_handler([&](const HubRequest&) -> std::optional<HubReply> { return HubReply{200, {}, payload, true}; });
  struct Case {
    const char* path;
    std::int64_t limit;
    HttpResult result;
  };
  // The limit is inclusive: 50000 bytes pass a limit of 50000 and fail one of 49999, whether or
  // not the length was announced.
  const Case cases[] = {
      {"/packs/blob.bin", 49999, HttpResult::BodySizeLimitExceeded},  // Content-Length known
      {"/packs/blob.bin", 50000, HttpResult::Ok},
      {"/chunked", 49999, HttpResult::BodySizeLimitExceeded},  // no length: counted as it streams
      {"/chunked", 50000, HttpResult::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
    auto* r = make_request();
    r->set_body_size_limit(c.limit);
    ASSERT_EQ(r->request(hub.http_base() + c.path), Error::Ok);
    ASSERT_TRUE(finish(r));
    EXPECT_EQ(last.result, c.result) << http_result_name(last.result) << " " << last.error_text;
    if (c.result == HttpResult::Ok) {
      EXPECT_TRUE(last.body == payload);
    } else {
      // Even a refused body never reports more bytes than the limit allows.
      EXPECT_LE(last.body_bytes, c.limit);
    }
    r->free_now();
  }
}

TEST_F(HttpRequestTest, RequestsThatCannotStartSayWhy) {
  // This node is in no tree, and a request can start only from within one.
  HttpRequest outside;
  EXPECT_EQ(outside.request(hub.http_base() + "/x"), Error::Unavailable);

  auto* r = make_request();
  // The scheme must be http or https, so a WebSocket address is refused as well, and a raw space
  // in the path is not quietly encoded.
  EXPECT_EQ(r->request("ftp://127.0.0.1/x"), Error::InvalidParameter);
  EXPECT_EQ(r->request("ws://127.0.0.1/zmp"), Error::InvalidParameter);
  EXPECT_EQ(r->request("http://127.0.0.1/a b"), Error::InvalidParameter);
  // A session id with a line break must not smuggle in a header of its own.
  EXPECT_EQ(r->request(hub.http_base() + "/x", {"Authorization: Bearer s\r\nX-Admin: 1"}), Error::InvalidParameter);
  // A bare line feed is refused just like the CR LF pair above.
  EXPECT_EQ(r->request(hub.http_base() + "/x", {"Authorization: Bearer s\nX-Admin: 1"}), Error::InvalidParameter);
  r->set_download_file(fs::join(root, "no-such-dir/file.part"));
  // The download file is opened when the request starts, so a missing folder shows in the return
  // value and not in a later response.
  EXPECT_EQ(r->request(hub.http_base() + "/x"), Error::FileCantOpen);
  EXPECT_FALSE(r->start_error_text().empty());
  // An empty name turns the download file off again; otherwise the next request would fail to open
  // the same path.
  r->set_download_file("");

  hub.set_http_handler([](const HubRequest&) -> std::optional<HubReply> { return std::nullopt; });
  ASSERT_EQ(r->request(hub.http_base() + "/x"), Error::Ok);
  // A second request on a busy node is refused and leaves the first one running.
  EXPECT_EQ(r->request(hub.http_base() + "/y"), Error::Busy);
  ASSERT_TRUE(poll_until([&] { return hub.recorded_request_count() == 1; }, [&] { tree.step(0); }));
  // A request that fails to start reports through its return value alone; the completed signal
  // stays silent.
  EXPECT_EQ(completions, 0);
  auto requests = hub.recorded_requests();
  EXPECT_EQ(requests[0].path, "/x");  // the refused ones never went out
}

TEST_F(HttpRequestTest, ProxiesComeFromTheTreesEnvironment) {
  // The hub doubles as the proxy: it answers plain requests itself and refuses CONNECT, the method
  // that asks a proxy for a tunnel.
  hub.set_http_handler([](const HubRequest& req) -> std::optional<HubReply> {
    if (req.method == "CONNECT") return HubReply{403, {}, ""};  // no tunnels here
    return HubReply{200, {}, "via hub"};
  });
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  const std::string hub_url = hub.http_base();
  // Nothing listens at this address either, so a request for it can succeed only if it goes
  // through the hub.
  const std::string far_host = "127.0.0.1:" + std::to_string(test::unused_loopback_port());

  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> env;
    std::string url;
    std::optional<HttpResult> result;  // nullopt: any failure
    std::string target;  // what the hub saw on the request line ("" = nothing reached it)
  };
  // The request line tells the route: a proxy for plain http sees the full address, a direct
  // request carries just "/direct", and a tunnel request names host and port. The dead proxy in
  // the other variables would make the request fail if the wrong one were used.
  const std::vector<Case> cases = {
      {"HTTP_PROXY carries http", {{"HTTP_PROXY", hub_url}}, "http://" + far_host + "/asset", HttpResult::Ok,
       "http://" + far_host + "/asset"},
      {"lower-case name when the upper one is unset", {{"http_proxy", hub_url}}, "http://" + far_host + "/asset",
       HttpResult::Ok, "http://" + far_host + "/asset"},
      {"NO_PROXY bypasses", {{"HTTP_PROXY", dead}, {"NO_PROXY", "127.0.0.1"}}, hub_url + "/direct", HttpResult::Ok,
       "/direct"},
      {"a dead proxy fails the request", {{"HTTP_PROXY", dead}}, hub_url + "/direct", HttpResult::CantConnect, ""},
      {"HTTPS_PROXY is not used for http", {{"HTTPS_PROXY", dead}}, hub_url + "/direct", HttpResult::Ok, "/direct"},
      {"HTTPS_PROXY tunnels https", {{"HTTPS_PROXY", hub_url}, {"HTTP_PROXY", dead}}, "https://" + far_host + "/x",
       std::nullopt, far_host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with all six names hidden, so the settings of the case before do not
    // linger.
    for (const char* name : kProxyVars) tree.os().set_env(name, std::nullopt);
    for (const auto& [name, value] : c.env) tree.os().set_env(name, value);
    hub.clear_records();
    auto* r = make_request();
    r->set_timeout_ms(20000);
    ASSERT_EQ(r->request(c.url), Error::Ok);
    ASSERT_TRUE(finish(r));
    if (c.result) {
      EXPECT_EQ(last.result, *c.result) << http_result_name(last.result) << " " << last.error_text;
    } else {
      // The hub refuses the tunnel, so which failure comes back is left open; what matters is the
      // CONNECT recorded below.
      EXPECT_NE(last.result, HttpResult::Ok);
    }
    auto seen = hub.recorded_requests();
    if (c.target.empty()) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].target, c.target);
    }
    r->free_now();
  }

  // The tree's override wins over the process environment: hiding a
  // variable the process has makes the request go direct.
  ::setenv("HTTP_PROXY", dead.c_str(), 1);
  ::setenv("http_proxy", dead.c_str(), 1);
  // Setting nullopt hides the process's value. If it fell through to the environment, the request
  // would go to the dead proxy and could not connect.
  for (const char* name : kProxyVars) tree.os().set_env(name, std::nullopt);
  auto* r = make_request();
  ASSERT_EQ(r->request(hub_url + "/direct"), Error::Ok);
  ASSERT_TRUE(finish(r));
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("http_proxy");
  EXPECT_EQ(last.result, HttpResult::Ok) << last.error_text;
  EXPECT_EQ(last.body, "via hub");
}

TEST(HttpRequestTls, AnUntrustedCertificateIsRefused) {
  auto cert = test::make_self_signed_certificate({"127.0.0.1"});
  TestHub hub;
  ASSERT_TRUE(hub.start_tls(cert.cert_pem, cert.key_pem));
  SceneTree tree(std::make_unique<ManualClock>());
  // These tests do without the fixture, so they hide the proxy settings themselves.
  for (const char* name : kProxyVars) tree.os().set_env(name, std::nullopt);
  auto* r = tree.root()->make_child<HttpRequest>();
  ASSERT_EQ(r->request(hub.http_base() + "/packs/x"), Error::Ok);
  ASSERT_TRUE(poll_until([&] { return !r->busy(); }, [&] { tree.step(0); }));
  std::optional<HttpResponse> got;
  // Asking for the completion after the request has ended gives the stored response at once: `got`
  // is checked right after the spawn, with no step between.
  tree.spawn(r, task_from([&]() -> Task<> { got = co_await r->completion(); }));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->result, HttpResult::TlsError) << got->error_text;
  EXPECT_EQ(got->status, 0);
  // The handshake fails before any HTTP is sent, so the hub has no request to record.
  EXPECT_EQ(hub.recorded_request_count(), 0u);
}

TEST(HttpRequestTls, AnAddedRootIsTrustedButTheHostNameIsStillChecked) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // in the hub's certificate
    bool trust;
    HttpResult result;
  };
  const Case cases[] = {
      {"a trusted root for this address", {"127.0.0.1"}, true, HttpResult::Ok},
      {"a trusted root for another name", {"hub.example"}, true, HttpResult::TlsError},
      {"an untrusted root", {"127.0.0.1"}, false, HttpResult::TlsError},
  };
  for (const Case& c : cases) {
    auto cert = test::make_self_signed_certificate(c.names);
    TestHub hub;
    ASSERT_TRUE(hub.start_tls(cert.cert_pem, cert.key_pem));
    hub.set_speech_reply({200, {}, "heard", false});
    SceneTree tree(std::make_unique<ManualClock>());
    for (const char* name : kProxyVars) tree.os().set_env(name, std::nullopt);
    auto* r = tree.root()->make_child<HttpRequest>();
    // Text that is no certificate is refused without spoiling the node, which goes on to make its
    // request in each case.
    EXPECT_EQ(r->add_trusted_certificate("not a certificate"), Error::InvalidParameter);
    if (c.trust) {
      ASSERT_EQ(r->add_trusted_certificate(cert.cert_pem), Error::Ok);
    }
    std::optional<HttpResponse> got;
    r->completed.connect([&](const HttpResponse& res) { got = res; });
    ASSERT_EQ(r->request(hub.http_base() + "/speech", {}, HttpMethod::Post, "x"), Error::Ok);
    ASSERT_TRUE(poll_until([&] { return got.has_value(); }, [&] { tree.step(0); })) << c.what;
    EXPECT_EQ(got->result, c.result) << c.what << ": " << got->error_text;
    // A refused connection must hand over no body, and the count below shows that the posted "x"
    // did not reach the hub as a request either.
    EXPECT_EQ(got->body, c.result == HttpResult::Ok ? "heard" : "") << c.what;
    EXPECT_EQ(hub.recorded_request_count(), c.result == HttpResult::Ok ? 1u : 0u) << c.what;
  }
}

}  // namespace
}  // namespace orv
