/*
 * Runs a WebSocketPeer against a TestHub on loopback and checks its states, errors, close codes,
 * buffer limits and timeouts. The peer's connecting, sending and receiving move forward when a
 * test calls poll(), so waits are written as loops that poll until a condition holds. Timeouts are
 * measured on a ManualClock, which lets a test step to the last millisecond before a limit and
 * then onto it. Most tests use the fixture's hub and peer; tables of cases build a local peer per
 * row, so that one row's outcome cannot colour the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "engine/core/clock.h"
#include "engine/net/websocket_peer.h"
#include "tests/engine/net/net_test_util.h"
#include "tests/support/test_hub.h"

namespace orv {
namespace {

using test::poll_until;
using test::TestHub;
using State = WebSocketPeer::State;

// Bytes a client frame of this payload takes on the wire (header + mask).
std::size_t on_wire(std::size_t payload) { return payload + (payload < 126 ? 2 : payload <= 0xffff ? 4 : 10) + 4; }

class WebSocketPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hub.start()); }

  // Polls (without moving the clock) until the condition holds.
  bool pump(const std::function<bool()>& done) {
    // The condition is tested between polls of the fixture's peer, so a test with a local peer has
    // to call poll_until itself and poll that one.
    return poll_until(done, [&] { peer.poll(); });
  }
  bool open() {
    if (peer.connect(hub.ws_url()) != Error::Ok) return false;
    // Waits for the end of Connecting, not for Open: a failed attempt goes to Closed, which ends
    // the wait at once and makes the second check return false.
    return pump([&] { return peer.state() != State::Connecting; }) && peer.state() == State::Open;
  }

  // The clock is declared before the peer because the peer is given its address. Members are
  // destroyed in reverse order, so the peer goes first and never holds a pointer to a dead clock.
  ManualClock clock;
  TestHub hub;
  WebSocketPeer peer{&clock};
};

TEST_F(WebSocketPeerTest, ExchangesTextFramesDrivenOnlyByPoll) {
  // Sets 1 MiB so that the 100000-byte message sent later fits, whatever the default is.
  peer.set_inbound_buffer_size(1 << 20);
  ASSERT_EQ(peer.connect(hub.ws_url()), Error::Ok);
  // connect() has only begun the attempt; Open can be reached no earlier than the polls below.
  EXPECT_EQ(peer.state(), State::Connecting);
  EXPECT_EQ(peer.url(), hub.ws_url());
  ASSERT_TRUE(pump([&] { return peer.state() == State::Open; })) << peer.error_text();
  EXPECT_EQ(hub.open_connections(), 1);

  // The hub answers the hello on its own, the way a welcome comes back.
  hub.set_frame_handler([](const std::string& text) {
    return text.find("hello") != std::string::npos ? std::vector<std::string>{R"({"t":"welcome","v":0,"session":"s1"})"}
                                                   : std::vector<std::string>{};
  });
  EXPECT_EQ(peer.send_text(R"({"t":"hello","v":0})"), Error::Ok);
  EXPECT_EQ(peer.send_text("second \xe2\x9c\x93"), Error::Ok);
  // Both texts were queued without a poll in between, so the hub receives them through the polling
  // done here, in the order they were sent.
  ASSERT_TRUE(hub.wait_for_frames(2, [&] { peer.poll(); }));
  EXPECT_EQ(hub.received_frames(), (std::vector<std::string>{R"({"t":"hello","v":0})", "second \xe2\x9c\x93"}));
  EXPECT_TRUE(pump([&] { return peer.queued_outbound_bytes() == 0; }));

  // Waiting for the welcome before sending the large text fixes the order of the two packets. The
  // second frame holds no "hello", so the handler adds no reply for it.
  ASSERT_TRUE(pump([&] { return peer.available_packet_count() == 1; }));
  hub.send_to_all(std::string(100000, 'x'));
  // The count goes up by one for the whole 100000-byte message, however many reads it took to
  // arrive.
  ASSERT_TRUE(pump([&] { return peer.available_packet_count() == 2; }));
  auto first = peer.pop_packet();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->text);
  EXPECT_EQ(first->data, R"({"t":"welcome","v":0,"session":"s1"})");
  EXPECT_EQ(peer.pop_packet()->data, std::string(100000, 'x'));
  EXPECT_FALSE(peer.pop_packet().has_value());
  EXPECT_EQ(peer.state(), State::Open);
  EXPECT_EQ(peer.error(), Error::Ok);
}

// With Nagle's wait a small frame written while the last one is still
// unacknowledged waits for the peer's delayed acknowledgement: an ack to
// the hub would come some 40 ms late.
TEST_F(WebSocketPeerTest, TheSocketSendsSmallFramesWithoutNaglesWait) {
  ASSERT_TRUE(open()) << peer.error_text();
  const int fd = peer.native_handle();
  ASSERT_GE(fd, 0);
  // Starts at 0, so a non-zero value afterwards must have come from the socket.
  int on = 0;
  socklen_t size = sizeof(on);
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
  EXPECT_NE(on, 0);
}

TEST_F(WebSocketPeerTest, InboundMessageAboveTheInboundBufferFailsTheSocket) {
  peer.set_inbound_buffer_size(1024);
  ASSERT_TRUE(open());
  hub.send_to_all(std::string(1024, 'a'));  // exactly the limit: fine
  ASSERT_TRUE(pump([&] { return peer.available_packet_count() == 1; }));
  EXPECT_EQ(peer.state(), State::Open);

  // One byte over the 1024 limit, where the message before it was exactly on it.
  hub.send_to_all(std::string(1025, 'b'));
  ASSERT_TRUE(pump([&] { return peer.state() == State::Closed; }));
  EXPECT_EQ(peer.error(), Error::ConnectionError);
  EXPECT_NE(peer.error_text().find("inbound"), std::string::npos) << peer.error_text();
  // close_code() is the code received from the server, and -1 means none came. The code this side
  // chose is kept apart in local_close_code(); 1009 is the protocol's "message too big".
  EXPECT_EQ(peer.close_code(), -1);
  EXPECT_EQ(peer.local_close_code(), 1009);
  // What arrived before the failure stays readable.
  EXPECT_EQ(peer.pop_packet()->data, std::string(1024, 'a'));
  EXPECT_FALSE(peer.pop_packet().has_value());
  EXPECT_TRUE(poll_until([&] { return hub.open_connections() == 0; }, [&] { peer.poll(); }));
}

// Messages that wait to be popped are bounded in number and in bytes; one
// past either bound is dropped and the peer closes with a policy code.
TEST_F(WebSocketPeerTest, TheInboundQueueBoundClosesWithAPolicyCode) {
  // In the first row three messages fit and "d" is the one too many. In the second, 5 + 5 bytes
  // fill the limit of 10 exactly, which is allowed, and "x" would make 11. The unused bound in
  // each row is set far too high to matter.
  struct Case {
    const char* what;
    std::size_t messages, bytes;
    std::vector<std::string> sent;
    std::size_t kept;
  };
  const Case cases[] = {
      {"the message bound", 3, 1000, {"a", "b", "c", "d", "e"}, 3},
      {"the byte bound", 100, 10, {"12345", "67890", "x"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A hub per row, so that the list of close codes checked at the end holds this row's code
    // alone.
    TestHub h;
    ASSERT_TRUE(h.start());
    WebSocketPeer p(&clock);
    p.set_inbound_queue_limit(c.messages, c.bytes);
    ASSERT_EQ(p.connect(h.ws_url()), Error::Ok);
    ASSERT_TRUE(poll_until([&] { return p.state() == State::Open; }, [&] { p.poll(); }));
    for (const auto& m : c.sent) h.send_to_all(m);
    // Closing, or already closed when the hub answered within the same poll.
    ASSERT_TRUE(poll_until([&] { return p.state() != State::Open; }, [&] { p.poll(); }));
    EXPECT_EQ(p.local_close_code(), 1008);
    EXPECT_EQ(p.error(), Error::ConnectionError);
    EXPECT_NE(p.error_text().find("inbound backlog"), std::string::npos) << p.error_text();
    ASSERT_TRUE(poll_until([&] { return p.state() == State::Closed; }, [&] { p.poll(); }));
    EXPECT_EQ(p.available_packet_count(), int(c.kept));
    std::size_t bytes = 0;
    // Adds up the kept messages: 3 bytes in the first row and 10 in the second. Popping the first
    // must then lower the count to 2 and 5.
    for (std::size_t i = 0; i < c.kept; ++i) bytes += c.sent[i].size();
    EXPECT_EQ(p.available_packet_bytes(), bytes);
    EXPECT_EQ(p.pop_packet()->data, c.sent[0]);
    EXPECT_EQ(p.available_packet_bytes(), bytes - c.sent[0].size());
    // The peer being Closed does not mean the hub has recorded the code yet, so this is waited for
    // separately.
    ASSERT_TRUE(poll_until([&] { return !h.close_codes().empty(); }, [&] { p.poll(); }));
    EXPECT_EQ(h.close_codes(), std::vector<int>{1008});
  }
}

TEST_F(WebSocketPeerTest, TheServersCloseCodeAndReasonAreReadBackExactly) {
  struct Case {
    int code;
    std::string reason;
  };
  // A control frame carries at most 125 bytes and the code takes 2 of them, which leaves 123 for
  // the reason. The last row counts bytes too, since its accented letters take two each.
  const Case cases[] = {
      {4000, "hub shutting down"},
      {4001, ""},
      {1000, std::string(123, 'r')},  // the longest reason a close frame carries
      {4000, "rejected: \xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    WebSocketPeer p(&clock);
    ASSERT_EQ(p.connect(hub.ws_url()), Error::Ok);
    ASSERT_TRUE(poll_until([&] { return p.state() == State::Open; }, [&] { p.poll(); }));
    hub.close_all(c.code, c.reason);
    ASSERT_TRUE(poll_until([&] { return p.state() == State::Closed; }, [&] { p.poll(); }));
    EXPECT_EQ(p.close_code(), c.code);
    EXPECT_EQ(p.close_reason(), c.reason);
    // A close the server asked for is an orderly end, not an error, even with an application code
    // such as 4000.
    EXPECT_EQ(p.error(), Error::Ok) << p.error_text();
  }
}

TEST_F(WebSocketPeerTest, ClosingFlushesQueuedMessagesThenCompletesTheHandshake) {
  ASSERT_TRUE(open());
  // No poll runs between this send and close(), so the text is still queued when closing starts
  // and has to be flushed ahead of the close frame.
  ASSERT_EQ(peer.send_text("last words"), Error::Ok);
  peer.close(4002, "shell leaving");
  EXPECT_EQ(peer.state(), State::Closing);
  EXPECT_EQ(peer.send_text("too late"), Error::Unavailable);
  ASSERT_TRUE(pump([&] { return peer.state() == State::Closed; }));
  EXPECT_EQ(peer.error(), Error::Ok) << peer.error_text();
  // The hub echoes the code it was sent.
  EXPECT_EQ(peer.close_code(), 4002);
  EXPECT_EQ(hub.received_frames(), std::vector<std::string>{"last words"});
}

TEST_F(WebSocketPeerTest, RefusedConnectionsAreReportedNeverHung) {
  struct Case {
    const char* what;
    TestHub::Handshake mode;
    bool listening;
    const char* text;  // expected in error_text
  };
  const Case cases[] = {
      {"nothing listening", TestHub::Handshake::Accept, false, "refused"},
      {"upgrade answered 403", TestHub::Handshake::RefuseStatus, true, "403"},
      {"connection closed unanswered", TestHub::Handshake::RefuseClose, true, "upgrade failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hub.set_handshake(c.mode);
    WebSocketPeer p(&clock);
    std::string url = c.listening ? hub.ws_url() : "ws://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/zmp";
    // The URL is well formed in each row, so connect() reports Ok; the refusal shows up later,
    // through polling, as Closed with an error.
    ASSERT_EQ(p.connect(url), Error::Ok);
    ASSERT_TRUE(poll_until([&] { return p.state() == State::Closed; }, [&] { p.poll(); }));
    EXPECT_EQ(p.error(), Error::ConnectionError);
    EXPECT_NE(p.error_text().find(c.text), std::string::npos) << p.error_text();
    EXPECT_EQ(p.close_code(), -1);
  }

  // The same peer connects again once the hub accepts; nothing of the failed
  // attempt is left behind.
  hub.set_accept(true);
  ASSERT_TRUE(open()) << peer.error_text();
  hub.set_accept(false);
  WebSocketPeer refused(&clock);
  ASSERT_EQ(refused.connect(hub.ws_url()), Error::Ok);
  ASSERT_TRUE(poll_until([&] { return refused.state() == State::Closed; }, [&] { refused.poll(); }));
  hub.set_accept(true);
  ASSERT_EQ(refused.connect(hub.ws_url()), Error::Ok);
  // Checked before any poll: connect() itself has to clear the error and text of the failed
  // attempt.
  EXPECT_EQ(refused.error(), Error::Ok);
  EXPECT_EQ(refused.error_text(), "");
  ASSERT_TRUE(poll_until([&] { return refused.state() != State::Connecting; }, [&] { refused.poll(); }));
  EXPECT_EQ(refused.state(), State::Open) << refused.error_text();
}

TEST_F(WebSocketPeerTest, ASilentServerRunsOutTheHandshakeTimeOnTheClock) {
  hub.set_handshake(TestHub::Handshake::Silent);
  peer.set_handshake_timeout_ms(5000);
  ASSERT_EQ(peer.connect(hub.ws_url()), Error::Ok);
  // The server took the connection and the upgrade request, and says nothing.
  ASSERT_TRUE(pump([&] { return hub.recorded_request_count() == 1; }));
  // A hundred polls with the clock standing still must not count as time passing.
  for (int i = 0; i < 100; ++i) peer.poll();
  EXPECT_EQ(peer.state(), State::Connecting);

  clock.advance_ms(4999);
  peer.poll();
  EXPECT_EQ(peer.state(), State::Connecting);
  // 4999 + 1 ms reaches the limit of 5000 exactly, and reaching it is enough to time out.
  clock.advance_ms(1);
  peer.poll();
  EXPECT_EQ(peer.state(), State::Closed);
  EXPECT_EQ(peer.error(), Error::Timeout);
  EXPECT_EQ(peer.close_code(), -1);
}

TEST_F(WebSocketPeerTest, QueuedOutboundBytesRiseWhileTheHubDoesNotReadAndFallWhenItDoes) {
  hub.set_read_paused(true);
  ASSERT_TRUE(open());
  ASSERT_EQ(peer.send_text("hello"), Error::Ok);
  // Counts wire bytes, not payload: 5 of text, 2 of header and 4 of mask make 11. Nothing has been
  // written yet, as no poll followed the send.
  EXPECT_EQ(peer.queued_outbound_bytes(), on_wire(5));

  // Far more than the loopback socket buffers hold.
  constexpr int kFrames = 24;
  constexpr std::size_t kSize = 1 << 20;
  // The 24 frames of 1 MiB need a little over 24 MiB of queue, so the limit is raised to 64 MiB
  // before they are sent.
  peer.set_outbound_buffer_size(64u << 20);
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(peer.send_text(std::string(kSize, char('a' + i))), Error::Ok);
  const std::size_t all = on_wire(5) + kFrames * on_wire(kSize);
  EXPECT_EQ(peer.queued_outbound_bytes(), all);
  for (int i = 0; i < 2000; ++i) peer.poll();
  const std::size_t stalled = peer.queued_outbound_bytes();
  // Each frame takes 1048576 + 10 + 4 = 1048590 bytes on the wire. More than eight of them must
  // still be queued, which shows that the count includes what the kernel has not accepted.
  EXPECT_GT(stalled, 8 * on_wire(kSize)) << "the kernel took more than it can hold";
  EXPECT_LE(stalled, all);
  EXPECT_EQ(peer.state(), State::Open);

  hub.set_read_paused(false);
  ASSERT_TRUE(pump([&] { return peer.queued_outbound_bytes() == 0; }));
  ASSERT_TRUE(hub.wait_for_frames(kFrames + 1, [&] { peer.poll(); }));
  auto frames = hub.received_frames();
  EXPECT_EQ(frames[0], "hello");
  // Each frame is filled with its own letter, 'a' to 'x', so a lost, repeated or swapped frame is
  // noticed.
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(frames[i + 1], std::string(kSize, char('a' + i))) << i;
}

TEST_F(WebSocketPeerTest, TheOutboundBufferBoundsSendsAndCanBeRaisedWhileOpen) {
  ASSERT_TRUE(open());
  EXPECT_EQ(peer.outbound_buffer_size(), WebSocketPeer::kDefaultOutboundBufferSize);
  const std::string picture(100000, 'p');
  // The test depends on the default limit being smaller than this message. The send is refused as
  // a whole, so no part of a frame is left in the queue.
  EXPECT_EQ(peer.send_text(picture), Error::OutOfMemory);
  EXPECT_EQ(peer.queued_outbound_bytes(), 0u);
  EXPECT_EQ(peer.state(), State::Open);  // a refused send keeps the connection

  peer.set_outbound_buffer_size(2u << 20);
  ASSERT_EQ(peer.send_text(picture), Error::Ok);
  ASSERT_TRUE(hub.wait_for_frames(1, [&] { peer.poll(); }));
  EXPECT_EQ(hub.received_frames()[0], picture);
}

TEST_F(WebSocketPeerTest, AHubThatStopsReadingCannotHoldACloseOpen) {
  hub.set_read_paused(true);
  peer.set_close_timeout_ms(2000);
  ASSERT_TRUE(open());
  peer.close(1000, "bye");
  // The paused hub never reads the close frame and so never answers it; polling alone leaves the
  // peer waiting in Closing until the clock reaches 2000 ms.
  for (int i = 0; i < 100; ++i) peer.poll();
  EXPECT_EQ(peer.state(), State::Closing);
  clock.advance_ms(2000);
  peer.poll();
  EXPECT_EQ(peer.state(), State::Closed);
  EXPECT_EQ(peer.error(), Error::Timeout);
  EXPECT_EQ(peer.close_code(), -1);
}

TEST_F(WebSocketPeerTest, CallsThatCannotStartSayWhy) {
  EXPECT_EQ(peer.send_text("x"), Error::Unavailable);
  // In turn: a scheme that is not a WebSocket one, no scheme, an empty string, and a scheme
  // without a host. Each is turned down by connect() itself, and the peer stays Closed.
  for (const char* bad : {"http://127.0.0.1/zmp", "127.0.0.1:8770", "", "ws://"})
    EXPECT_EQ(peer.connect(bad), Error::InvalidParameter) << bad;
  EXPECT_EQ(peer.state(), State::Closed);
  ASSERT_EQ(peer.connect(hub.ws_url()), Error::Ok);
  EXPECT_EQ(peer.connect(hub.ws_url()), Error::Busy);
  // Closing while the attempt runs ends it at once.
  peer.close();
  // No handshake has finished, so there is no close frame to exchange and no poll is needed.
  // Giving up by choice leaves the error at Ok.
  EXPECT_EQ(peer.state(), State::Closed);
  EXPECT_EQ(peer.error(), Error::Ok);
}

}  // namespace
}  // namespace orv
