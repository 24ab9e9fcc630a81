// A web window of the real program, headless with the browser, against the
// test hub and a page served over HTTPS whose authority the user trusts.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include <string>
#include <thread>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/browser_trust.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/test_hub_tls.h"

using orv::Record;

namespace {

int red_pixels(const orv::Image& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const orv::Color c = img.get_pixel(x, y);
      if (c.r > 0.8f && c.g < 0.15f && c.b < 0.15f) ++n;
    }
  return n;
}

// Processes of the group that have not ended (a dead one whose parent has
// not reaped it yet counts as ended).
int living_in_group(int pgid) {
  int n = 0;
  std::vector<std::string> names;
  if (orv::fs::list_dir("/proc", names) != orv::Error::Ok) return -1;
  for (const std::string& name : names) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file("/proc/" + name + "/stat");
    std::string text;
    if (!std::getline(file, text)) continue;
    const std::string* stat = &text;
    // pid (comm) state ppid pgrp ...; comm may hold blanks, so read after its ")".
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid && state != 'Z')
      ++n;
  }
  return n;
}

}  // namespace

TEST(ProgramBrowser, AWebWindowLoadsItsPageAndTheLookSeesItInsideTheFrame) {
  const std::string home = orv::fs::make_temp_dir("orvane-program-web");
  const orv::test::TestCertificate cert = orv::test::make_self_signed_certificate({"127.0.0.1"});
  ASSERT_TRUE(orv::test::trust_in_browser_store(home, cert.cert_pem)) << "certutil (libnss3-tools) is needed";
  orv::test::TestHub site;
  ASSERT_TRUE(site.start_tls(cert.cert_pem, cert.key_pem));
  site.set_http_handler([](const orv::test::HubRequest& r) -> std::optional<orv::test::HubReply> {
    if (r.path != "/red") return orv::test::HubReply{404, {}, "missing"};
    return orv::test::HubReply{200, {{"Content-Type", "text/html"}}, "<html><body style='background:#ff0000'></body></html>"};
  });

  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  orv::test::ChildProcess program;
  ASSERT_TRUE(program.start(ORVANE_PROGRAM, {"--headless", "--cef-web-headless"},
                            {{"XDG_DATA_HOME", home}, {"HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(program.wait_for_line("ORVANE_REPLAY end things=0").has_value()) << [&] {
    std::string all;
    for (const std::string& l : program.lines()) all += l + "\n";
    return all;
  }();

  std::int64_t seq = 0;
  const auto run = [&](Record ops) {
    const std::int64_t n = ++seq;
    hub.send_to_all(Record{{"t", "ops"}, {"seq", n}, {"ops", std::move(ops)}}.dump());
    const bool acked = orv::test::poll_until([&] { return !orv::test::hub_ack(hub, n).is_null(); },
                                             [] { std::this_thread::yield(); }, std::chrono::seconds(30));
    return acked ? orv::test::hub_ack(hub, n)["results"] : Record();
  };
  const Record results = run(Record::array(
      {Record{{"op", "put"},
              {"thing", {{"id", "eye"}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {0.05, 0.05, 0.05}}}},
                         {"pose", {{"p", {0.0, 1.5, 1.0}}}}}}},
       Record{{"op", "put"},
              {"thing", {{"id", "page"}, {"kind", "panel"}, {"content", {{"type", "web"}, {"url", site.http_base() + "/red"}}},
                         {"size", {0.6, 0.4}}, {"pose", {{"p", {0.0, 1.5, 0.2}}}}}}}}));
  ASSERT_EQ(results.size(), 2u) << results.dump();
  EXPECT_EQ(results[1]["ok"], true) << results.dump();

  // The page painted within the put's wait: the first look already sees red
  // fill the window's content, from 0.8 m in front, over a patch of about its size.
  orv::Image img;
  const Record look = run(Record::array({Record{{"op", "look"}, {"from", "eye"}, {"size", 256}}}));
  ASSERT_EQ(look[0]["ok"], true) << look.dump();
  const auto png = orv::base64::decode(look[0]["png"].get<std::string>());
  ASSERT_TRUE(png && orv::Image::decode(*png, img) == orv::Error::Ok);
  EXPECT_GT(red_pixels(img), 3000);

  // The browser's whole process group ends with the program.
  int browser_pid = 0;
  const std::optional<std::string> started = program.wait_for_line("ORVANE_WEB browser started pid=");
  ASSERT_TRUE(started) << "the program says which browser it started";
  ASSERT_EQ(std::sscanf(started->c_str(), "ORVANE_WEB browser started pid=%d", &browser_pid), 1) << *started;
  ASSERT_GT(living_in_group(browser_pid), 0) << "the browser's group runs";
  program.send_signal(SIGTERM);
  EXPECT_EQ(program.wait_exit().value_or(-1), 0);
  EXPECT_TRUE(orv::test::poll_until([&] { return living_in_group(browser_pid) == 0; }, [] { std::this_thread::yield(); },
                                     std::chrono::seconds(10)))
      << living_in_group(browser_pid) << " processes of the browser's group still run";
  hub.stop();
  site.stop();
  (void)orv::fs::remove_all(home);
}

// The real program tells a page whose certificate the browser does not
// trust from a host that does not answer: each window's failure card says
// which, and the program's line names it.
TEST(ProgramBrowser, AnUntrustedCertificateAndAClosedPortShowDifferentFailureCards) {
  const std::string home = orv::fs::make_temp_dir("orvane-program-web");
  // Served with a certificate that no store under this home holds.
  const orv::test::TestCertificate stranger = orv::test::make_self_signed_certificate({"127.0.0.1"});
  orv::test::TestHub site;
  ASSERT_TRUE(site.start_tls(stranger.cert_pem, stranger.key_pem));
  site.set_http_handler([](const orv::test::HubRequest&) -> std::optional<orv::test::HubReply> {
    return orv::test::HubReply{200, {{"Content-Type", "text/html"}}, "<p>hello</p>"};
  });
  orv::test::TestHub closed;
  ASSERT_TRUE(closed.start());
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed.port()) + "/";
  closed.stop();

  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::ChildProcess program;
  ASSERT_TRUE(orv::test::start_in_empty_room(program, hub, home, {"--headless", "--cef-web-headless"}, ""))
      << "the room never became ready";
  const auto window = [](const char* id, const std::string& url, double x) {
    return Record{{"op", "put"},
                  {"thing", {{"id", id}, {"kind", "panel"}, {"content", {{"type", "web"}, {"url", url}}},
                             {"size", {0.6, 0.4}}, {"pose", {{"p", {x, 1.5, -1.0}}}}}}};
  };
  hub.send_to_all(Record{{"t", "ops"},
                         {"seq", 1},
                         {"ops", Record::array({window("stranger", site.http_base() + "/", -0.4),
                                                window("refused", refused, 0.4)})}}
                      .dump());
  const Record results = orv::test::wait_for_ack(hub, 1).value("results", Record::array());
  ASSERT_EQ(results.size(), 2u) << results.dump();
  // A load that fails before the put's deadline is answered with its failure;
  // one still going then (a browser slow to start) is reported failed later.
  const char* ids[] = {"stranger", "refused"};
  for (std::size_t i = 0; i < 2; ++i) {
    if (results[i].contains("msg")) {
      EXPECT_EQ(results[i]["msg"], "The page did not load: 127.0.0.1") << results[i].dump();
      continue;
    }
    EXPECT_EQ(results[i]["ok"], true) << results[i].dump();
    const auto failed = [&] {
      for (const Record& e : orv::test::app_events(hub, "shell:browser", "page")) {
        const Record& d = e["data"];
        if (d.value("id", "") == ids[i] && d.value("state", "") == "failure")
          return d.value("msg", "") == "The page did not load: 127.0.0.1";
      }
      return false;
    };
    EXPECT_TRUE(orv::test::poll_until(failed, [] { std::this_thread::yield(); }, std::chrono::seconds(30)))
        << ids[i] << " was never reported failed";
  }
  EXPECT_TRUE(program.wait_for_line("ORVANE_PANEL failure card id=stranger host=127.0.0.1 why=untrusted"));
  bool plain = false;
  for (const std::string& l : program.lines())
    plain = plain || l == "ORVANE_PANEL failure card id=refused host=127.0.0.1 why=unreachable";
  EXPECT_TRUE(plain || program.wait_for_line("ORVANE_PANEL failure card id=refused host=127.0.0.1 why=unreachable"));
  program.send_signal(SIGTERM);
  EXPECT_EQ(program.wait_exit().value_or(-1), 0);
  hub.stop();
  site.stop();
  (void)orv::fs::remove_all(home);
}
