#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/clock.h"
#include "engine/net/websocket_peer.h"
#include "tests/support/test_hub.h"
#include "tests/support/test_hub_tls.h"

namespace orv {
namespace {

using test::poll_until;
using test::TestHub;
using State = WebSocketPeer::State;

// Each case stands up a TLS hub with a fresh self-signed certificate for
// `names`; the client trusts it only when the case says so. A certificate
// the system store does not vouch for, or one for another name, must never
// yield an open socket.
TEST(WebSocketTls, VerifiesTheChainAndTheHostNameAndFailsClosed) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool trusted;
    const char* host;
    bool opens;
    const char* server_name;  // what the hub saw in the client's hello (when it opens)
  };
  const Case cases[] = {
      {"self-signed, not trusted", {"127.0.0.1", "localhost"}, false, "127.0.0.1", false, ""},
      {"self-signed, not trusted, by name", {"localhost"}, false, "localhost", false, "localhost"},
      {"trusted, address matches", {"127.0.0.1"}, true, "127.0.0.1", true, ""},
      {"trusted, name matches", {"localhost"}, true, "localhost", true, "localhost"},
      {"trusted, issued for a name, dialled by address", {"localhost"}, true, "127.0.0.1", false, ""},
      {"trusted, issued for another name", {"elsewhere.test"}, true, "localhost", false, "localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cert = test::make_self_signed_certificate(c.names);
    ASSERT_FALSE(cert.cert_pem.empty());
    TestHub hub;
    ASSERT_TRUE(hub.start_tls(cert.cert_pem, cert.key_pem));
    EXPECT_EQ(hub.ws_url().substr(0, 6), "wss://");

    ManualClock clock;
    WebSocketPeer peer(&clock);
    if (c.trusted) {
      ASSERT_EQ(peer.add_trusted_certificate(cert.cert_pem), Error::Ok);
    }
    const std::string url = std::string("wss://") + c.host + ":" + std::to_string(hub.port()) + "/zmp";
    ASSERT_EQ(peer.connect(url), Error::Ok);
    ASSERT_TRUE(poll_until([&] { return peer.state() != State::Connecting; }, [&] { peer.poll(); }));

    if (c.opens) {
      ASSERT_EQ(peer.state(), State::Open) << peer.error_text();
      ASSERT_EQ(peer.send_text("secure hello"), Error::Ok);
      ASSERT_TRUE(hub.wait_for_frames(1, [&] { peer.poll(); }));
      EXPECT_EQ(hub.received_frames()[0], "secure hello");
      hub.send_to_all("secure reply");
      ASSERT_TRUE(poll_until([&] { return peer.available_packet_count() == 1; }, [&] { peer.poll(); }));
      EXPECT_EQ(peer.pop_packet()->data, "secure reply");
      // Names travel in the hello; address literals never do.
      EXPECT_EQ(hub.last_server_name(), c.server_name);
    } else {
      EXPECT_EQ(peer.state(), State::Closed);
      EXPECT_EQ(peer.error(), Error::ConnectionError);
      EXPECT_NE(peer.error_text().find("certificate verify failed"), std::string::npos) << peer.error_text();
      EXPECT_EQ(hub.recorded_request_count(), 0u);  // no upgrade request ever went out
      EXPECT_EQ(hub.open_connections(), 0);
    }
  }
}

TEST(WebSocketTls, TrustRootsMustBeCertificates) {
  WebSocketPeer peer;
  EXPECT_EQ(peer.add_trusted_certificate("not a certificate"), Error::InvalidParameter);
}

}  // namespace
}  // namespace orv
