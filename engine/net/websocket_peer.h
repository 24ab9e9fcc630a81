#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/clock.h"
#include "engine/core/error.h"

namespace orv {

// A WebSocket client driven by the frame loop. It has no thread of its own
// and nothing it does blocks: `connect` starts the work, and every `poll`
// advances it as far as the network allows without waiting. ws and wss; a
// wss peer verifies the server's certificate chain against the system's
// trust store and the certificate's name against the host it dialled, and
// refuses the connection when either check fails.
//
// Time limits (the opening handshake, the closing handshake) are measured
// on the clock given at construction, so a test on a manual clock decides
// when they run out.
class WebSocketPeer {
 public:
  enum class State { Connecting, Open, Closing, Closed };

  struct Packet {
    std::string data;
    bool text = true;
  };

  static constexpr std::size_t kDefaultInboundBufferSize = 65536;
  static constexpr std::size_t kDefaultOutboundBufferSize = 65536;
  static constexpr std::int64_t kDefaultHandshakeTimeoutMs = 10000;
  static constexpr std::int64_t kDefaultCloseTimeoutMs = 3000;

  // Without a clock the peer keeps its own real one.
  explicit WebSocketPeer(const Clock* clock = nullptr);
  // Drops the connection at once, without a closing handshake.
  ~WebSocketPeer();
  WebSocketPeer(const WebSocketPeer&) = delete;
  WebSocketPeer& operator=(const WebSocketPeer&) = delete;

  // Starts connecting to a ws:// or wss:// address. InvalidParameter for an
  // address that does not parse or has another scheme, Busy unless the peer
  // is closed. A peer that closed may connect again; what the last
  // connection left (packets, close code, error) is cleared.
  Error connect(std::string_view url);

  // Runs whatever the network has made ready: finished connects, received
  // messages, finished writes, and checks the time limits.
  void poll();

  State state() const;
  // The connection's socket, for waiting until it has work; -1 while there
  // is none. Only `poll` does the work.
  int native_handle() const;
  // True while messages or a close wait to be written.
  bool has_writes_pending() const;
  // The address of the current or last connection.
  const std::string& url() const;

  // Queues one text message. Unavailable unless open; OutOfMemory when the
  // queued outbound bytes plus this message would exceed the outbound
  // buffer size (nothing is queued then and the connection stays up).
  Error send_text(std::string_view text);

  // Received messages in arrival order. They stay readable after the
  // connection closed.
  int available_packet_count() const;
  std::optional<Packet> pop_packet();

  // The largest inbound message. A larger one fails the connection (it is
  // closed with 1009 "message too big" and reported as an error). May be
  // changed at any time; it applies from the next message on.
  void set_inbound_buffer_size(std::size_t bytes);
  std::size_t inbound_buffer_size() const;
  // The most received messages, and bytes of them, that may wait to be
  // popped; unbounded by default. A message that would pass either bound is
  // dropped, reading stops and the peer closes the connection with 1008
  // "policy violation" (state Closing, then Closed), reported as an error.
  // What waited before stays readable. May be changed at any time.
  void set_inbound_queue_limit(std::size_t messages, std::size_t bytes);
  // Bytes of the received messages that wait to be popped.
  std::size_t available_packet_bytes() const;
  // The most outbound bytes that may wait in the queue. May be changed on
  // an open connection; lowering it never drops what is already queued.
  void set_outbound_buffer_size(std::size_t bytes);
  std::size_t outbound_buffer_size() const;
  // Bytes accepted by `send_text` that the operating system has not taken
  // yet, counted as they go on the wire (frame headers included). It rises
  // while the server does not read and falls as it does.
  std::size_t queued_outbound_bytes() const;

  // Starts the closing handshake once every queued message went out. While
  // connecting it drops the attempt at once. Codes outside 1000-4999 (and
  // the reserved 1004-1006, 1015) are sent as 1000.
  void close(int code = 1000, std::string_view reason = "");
  // The close code and reason the server sent; -1 and "" when it sent none
  // (the connection failed, timed out or is still up).
  int close_code() const;
  const std::string& close_reason() const;
  // The code this peer closed with because of what the server sent: 1007
  // (text that is not UTF-8), 1008 (the inbound queue bound), 1009 (a
  // message above the inbound buffer); -1 when it did not.
  int local_close_code() const;

  // Why the last connection failed: Ok while it is fine or after a clean
  // close; ConnectionError (refused, declined upgrade, TLS refusal, dropped
  // connection, oversized message), Timeout (a handshake took too long).
  Error error() const;
  const std::string& error_text() const;

  void set_handshake_timeout_ms(std::int64_t ms);
  std::int64_t handshake_timeout_ms() const;
  void set_close_timeout_ms(std::int64_t ms);
  std::int64_t close_timeout_ms() const;

  // Trusts one more root certificate (PEM) for wss, on top of the system
  // store; verification of the chain and the host name still applies.
  // For tests that stand up their own TLS server. Applies to later
  // connects; InvalidParameter when the text holds no certificate.
  Error add_trusted_certificate(std::string_view pem);

  // Opaque; named here only so the implementation's helpers can reach it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

const char* websocket_state_name(WebSocketPeer::State state);

}  // namespace orv
