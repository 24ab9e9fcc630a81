// The only translation unit that includes Beast on the client side: it takes
// half a minute to compile, so nothing else may include it.
#include "engine/net/websocket_peer.h"

#include <algorithm>
#include <deque>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "engine/net/url.h"

namespace orv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Bytes one client frame of `payload` bytes takes on the wire: the header
// (2, 4 or 10 bytes by payload length) and the 4-byte mask.
std::size_t wire_size(std::size_t payload) {
  // 125 bytes take 125 + 2 + 4 = 131 on the wire, 126 take 134, and 65536 take 65550.
  std::size_t header = payload < 126 ? 2 : (payload <= 0xffff ? 4 : 10);
  return payload + header + 4;
}

// The most a write's masking buffer grows to: larger messages go out in
// pieces of this size.
constexpr std::size_t kMaxWriteBuffer = std::size_t(1) << 20;

// Codes outside these ranges, and the three excluded ones, must not appear in a close frame;
// begin_close swaps them for 1000.
bool sendable_close_code(int code) {
  if (code >= 3000 && code <= 4999) return true;
  if (code < 1000 || code > 1014) return false;
  return code != 1004 && code != 1005 && code != 1006;
}

// A close reason fits in the 125-byte control frame after its 2-byte code;
// cut longer ones at a character boundary so the text stays valid UTF-8.
std::string fit_close_reason(std::string_view reason) {
  if (reason.size() <= 123) return std::string(reason);
  // reason[cut] is the first byte dropped. If it is a continuation byte, the cut falls inside a
  // character and moves back to that character's first byte: with a three-byte character at 122 to
  // 124, cut goes from 123 to 122 and the whole character is left out.
  std::size_t cut = 123;
  while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
  return std::string(reason.substr(0, cut));
}

}  // namespace

namespace net_detail {

// One connection attempt and its life. The peer starts a new one for every
// connect; handlers of an old one that finish late see `dead` and leave the
// peer alone.
class WsConnection {
 public:
  // The interface lets Impl hold a TLS or a plain session through one pointer type.
  virtual ~WsConnection() = default;
  virtual void start() = 0;
  virtual void pump_writes() = 0;
  virtual void set_read_limit(std::size_t bytes) = 0;
  // Closes the socket without a closing handshake.
  virtual void drop() = 0;
  // The socket's descriptor; -1 while there is none.
  virtual int native_handle() = 0;
  // Set before drop() wherever a connection is given up, so the handlers of the operations that
  // drop() aborts find it set and do not touch the peer.
  bool dead = false;
};

}  // namespace net_detail

using net_detail::WsConnection;

// The state that the public methods and the running session share. The session writes to it from
// handlers, which run inside poll() and the destructor, so there is no locking; the peer has to be
// used from one thread at a time.
struct WebSocketPeer::Impl {
  // Declared first, hence destroyed last: the sockets and resolver held through `connection` need
  // it while they are torn down.
  asio::io_context io{1};
  std::unique_ptr<RealClock> own_clock;
  // Points at own_clock or at the caller's clock, which then has to outlive the peer.
  const Clock* clock = nullptr;
  // PEM texts, loaded into the TLS context that each "wss" connect builds.
  std::vector<std::string> extra_roots;

  // inbound_max limits one message, while the two queue limits bound all messages waiting to be
  // popped. outbound_max counts wire bytes, headers and masks included.
  std::size_t inbound_max = kDefaultInboundBufferSize;
  std::size_t outbound_max = kDefaultOutboundBufferSize;
  std::size_t queue_max_messages = SIZE_MAX;
  std::size_t queue_max_bytes = SIZE_MAX;
  std::int64_t handshake_timeout_ms = kDefaultHandshakeTimeoutMs;
  std::int64_t close_timeout_ms = kDefaultCloseTimeoutMs;

  // Stays set after finish(), marked dead, until the next connect replaces it.
  std::shared_ptr<WsConnection> connection;
  State state = State::Closed;
  std::string url;
  // Outlives the connection: messages that arrived before the close can still be popped, until the
  // next connect clears them.
  std::deque<Packet> packets;
  std::size_t packet_bytes = 0;
  // The code the server sent, or -1 if it sent none.
  int close_code = -1;
  std::string close_reason;
  // Set when this side refuses what it received: 1007, 1008 or 1009. A plain close() leaves it at
  // -1.
  int local_close_code = -1;
  Error error = Error::Ok;
  std::string error_text;
  // Serves both handshakes; `state` tells which one it belongs to, and it means nothing in Open or
  // Closed.
  std::int64_t deadline_us = 0;

  // Outbound queue; one write is in flight at a time (the front message).
  std::deque<std::string> outbound;
  // Sum of wire_size over `outbound`, including the message being written.
  std::size_t queued_bytes = 0;
  bool writing = false;
  // Requested means a close waits behind the queue; started means the closing handshake was handed
  // to the stream, which must happen only once.
  bool close_requested = false;
  bool close_started = false;
  int close_send_code = 1000;
  std::string close_send_reason;

  std::int64_t now_us() const { return clock->monotonic_us(); }

  // The one way into Closed for a connection that was started. Only the first call counts, so a
  // late failure cannot overwrite the outcome.
  void finish(Error e, std::string text) {
    if (state == State::Closed) return;
    state = State::Closed;
    // An error already recorded wins: after refuse_backlog, a closing handshake that times out
    // still reports the backlog.
    if (e != Error::Ok && error == Error::Ok) {
      error = e;
      error_text = std::move(text);
    }
    outbound.clear();
    queued_bytes = 0;
    writing = false;
    if (connection) {
      connection->dead = true;
      connection->drop();
    }
  }

  // Starts the closing handshake once every queued message went out.
  void begin_close(int code, std::string_view reason) {
    // Leaving Open makes send_text refuse, so the queue can only shrink from here and the close
    // frame gets its turn.
    state = State::Closing;
    close_requested = true;
    close_send_code = sendable_close_code(code) ? code : 1000;
    close_send_reason = fit_close_reason(reason);
    // Milliseconds to microseconds: 3000 ms adds 3000000. The time covers sending the queued
    // messages as well as the handshake itself.
    deadline_us = now_us() + close_timeout_ms * 1000;
    connection->pump_writes();
  }

  // Whether one more message of `size` bytes stays within the queue bounds.
  bool queue_takes(std::size_t size) const {
    // The middle test guards the unsigned subtraction: with 150 bytes held and the limit lowered
    // to 100, 100 - 150 would wrap to a huge number and let everything in.
    return packets.size() < queue_max_messages && packet_bytes <= queue_max_bytes &&
           size <= queue_max_bytes - packet_bytes;
  }

  // Clears what the last connection left behind, its unread messages and its outcome included.
  // Limits, timeouts and extra roots are settings and stay.
  void reset_for_connect(std::string address) {
    if (connection) {
      connection->dead = true;
      connection->drop();
      connection.reset();
    }
    url = std::move(address);
    packets.clear();
    packet_bytes = 0;
    local_close_code = -1;
    close_code = -1;
    close_reason.clear();
    error = Error::Ok;
    error_text.clear();
    outbound.clear();
    queued_bytes = 0;
    writing = false;
    close_requested = false;
    close_started = false;
  }
};

namespace {

// One connection over TLS or plain TCP. Control runs start, on_connect, upgrade, then a read loop
// alongside the write pump. Each pending handler holds a shared pointer to the session, so it can
// outlive the peer's own pointer; that is why handlers test `dead` before they use peer_.
template <bool Secure>
class Session final : public WsConnection, public std::enable_shared_from_this<Session<Secure>> {
  using Next = std::conditional_t<Secure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  // tls_ is declared before ws_ and so is initialised first; make_stream must read the member, as
  // the parameter has been moved from.
  Session(WebSocketPeer::Impl* peer, Url url, std::shared_ptr<asio::ssl::context> tls)
      : peer_(peer), url_(std::move(url)), tls_(std::move(tls)), resolver_(peer->io), ws_(make_stream(peer->io, tls_)) {}

  void start() override {
    auto self = this->shared_from_this();
    boost::system::error_code ec;
    // Works for IPv6 too, since Url::parse has removed the brackets.
    auto address = asio::ip::make_address(url_.host, ec);
    // Cannot be -1: connect() admits only "ws" and "wss", which both have a default port.
    const auto port = static_cast<unsigned short>(url_.effective_port());
    if (!ec) {
      // A literal address needs no lookup.
      beast::get_lowest_layer(ws_).async_connect(tcp::endpoint(address, port),
                                                 [self](beast::error_code e) { self->on_connect(e); });
      return;
    }
    resolver_.async_resolve(url_.host, std::to_string(port), [self](beast::error_code e, tcp::resolver::results_type results) {
      if (self->dead) return;
      if (e) return self->fail(Error::ConnectionError, "cannot resolve " + self->url_.host + ": " + e.message());
      beast::get_lowest_layer(self->ws_).async_connect(results, [self](beast::error_code e2, const tcp::endpoint&) {
        self->on_connect(e2);
      });
    });
  }

  // Sends the front message, and its completion calls back here for the next, so the queue drains
  // in order. The stream allows one write at a time, which `writing` enforces; calling this at any
  // moment is harmless.
  void pump_writes() override {
    if (dead || peer_->writing) return;
    if (!peer_->outbound.empty()) {
      peer_->writing = true;
      auto self = this->shared_from_this();
      ws_.text(true);
      // A client masks what it sends through this buffer: one that holds the
      // whole message sends it in one write, not in 4 KiB pieces that each
      // wait for the last one's completion.
      ws_.write_buffer_bytes(std::clamp<std::size_t>(wire_size(peer_->outbound.front().size()), 4096, kMaxWriteBuffer));
      // The buffer only refers to the string, so the message has to stay at the front until the
      // handler pops it. Appending to a deque does not move its elements, so send_text may add
      // more meanwhile.
      ws_.async_write(asio::buffer(peer_->outbound.front()), [self](beast::error_code e, std::size_t) {
        if (self->dead) return;
        auto* p = self->peer_;
        p->writing = false;
        if (e) return self->fail(Error::ConnectionError, "send failed: " + e.message());
        // Takes off exactly what send_text added, which keeps queued_bytes at 0 when the queue is
        // empty.
        p->queued_bytes -= wire_size(p->outbound.front().size());
        p->outbound.pop_front();
        self->pump_writes();
      });
      return;
    }
    // Reached only with an empty queue, so the close frame follows the last message.
    if (peer_->close_requested && !peer_->close_started) {
      peer_->close_started = true;
      websocket::close_reason reason(static_cast<std::uint16_t>(peer_->close_send_code));
      reason.reason = peer_->close_send_reason;
      auto self = this->shared_from_this();
      ws_.async_close(reason, [self](beast::error_code e) { self->on_closed(e); });
    }
  }

  void set_read_limit(std::size_t bytes) override { ws_.read_message_max(bytes); }

  int native_handle() override {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    return socket.is_open() ? int(socket.native_handle()) : -1;
  }

  // Pending operations end with an error, and their handlers run in a later pass of the
  // io_context, not in here. The close error is ignored because the connection is given up anyway.
  void drop() override {
    beast::error_code ignored;
    resolver_.cancel();
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  static websocket::stream<Next> make_stream(asio::io_context& io, const std::shared_ptr<asio::ssl::context>& tls) {
    // The branch is chosen at compile time, so the plain session never dereferences its null
    // context.
    if constexpr (Secure) return websocket::stream<Next>(io, *tls);
    else return websocket::stream<Next>(io);
  }

  // Handlers may pass any error here; once the connection is dead, it belongs to the past and is
  // dropped.
  void fail(Error e, std::string text) {
    if (dead) return;
    peer_->finish(e, std::move(text));
  }

  void on_connect(beast::error_code e) {
    if (dead) return;
    if (e) return fail(Error::ConnectionError, "cannot connect to " + url_.host_port() + ": " + e.message());
    // Small frames (acks, events) go out at once: with Nagle's wait a
    // message written after an unacknowledged one sits out the peer's
    // delayed acknowledgement, some 40 ms.
    beast::error_code no_delay;
    // A failure is ignored: the connection works without the option, only with more delay.
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), no_delay);
    if constexpr (Secure) {
      // Everything in this block must be set before the TLS handshake starts, as the certificate
      // is checked during it.
      SSL* ssl = ws_.next_layer().native_handle();
      boost::system::error_code not_ip;
      asio::ip::make_address(url_.host, not_ip);
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      // A wildcard must stand for a whole label: "*.example.com" can match, "w*.example.com"
      // cannot.
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (not_ip) {
        // Server name indication is for names only, never for address literals.
        SSL_set_tlsext_host_name(ssl, url_.host.c_str());
        // A valid chain only shows that a known authority issued the certificate; this also
        // requires it to be issued for this host.
        X509_VERIFY_PARAM_set1_host(param, url_.host.c_str(), url_.host.size());
      } else {
        X509_VERIFY_PARAM_set1_ip_asc(param, url_.host.c_str());
      }
      SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
      auto self = this->shared_from_this();
      ws_.next_layer().async_handshake(asio::ssl::stream_base::client, [self](beast::error_code e2) {
        if (self->dead) return;
        if (e2) {
          std::string text = "TLS handshake failed: " + e2.message();
          // The handshake error alone is vague; the verify result adds the reason, such as an
          // expired certificate.
          long verify = SSL_get_verify_result(self->ws_.next_layer().native_handle());
          if (verify != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(verify);
          return self->fail(Error::ConnectionError, text);
        }
        self->upgrade();
      });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(http::field::user_agent, "orvane-reality"); }));
    // One frame per message keeps the queued byte count exact.
    ws_.auto_fragment(false);
    // Takes the limit current at this point; later changes arrive through set_read_limit.
    ws_.read_message_max(peer_->inbound_max);
    auto self = this->shared_from_this();
    // response_ is a member because the stream fills it in after this call returns; the handler
    // reads the HTTP status from it when the server declines.
    ws_.async_handshake(response_, url_.host_port(), url_.target(), [self](beast::error_code e) {
      if (self->dead) return;
      if (e) {
        std::string text = "WebSocket upgrade failed: " + e.message();
        if (e == websocket::error::upgrade_declined) text += " (HTTP " + std::to_string(self->response_.result_int()) + ")";
        return self->fail(Error::ConnectionError, text);
      }
      self->peer_->state = WebSocketPeer::State::Open;
      self->read();
      self->pump_writes();
    });
  }

  // Keeps one read outstanding: on_read starts the next only after it has taken the message out of
  // buffer_.
  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code e, std::size_t) { self->on_read(e); });
  }

  void on_read(beast::error_code e) {
    if (dead) return;
    auto* p = peer_;
    if (!e) {
      // The size is taken before consume() empties the buffer, and the queue bounds are tested
      // before the message is copied.
      const std::size_t size = buffer_.size();
      if (!p->queue_takes(size)) return refuse_backlog();
      p->packets.push_back({beast::buffers_to_string(buffer_.data()), ws_.got_text()});
      p->packet_bytes += size;
      buffer_.consume(size);
      // Reading goes on while a requested close waits for the queue, so messages can still arrive
      // in Closing.
      read();
      return;
    }
    // The server closed first, and the stream now holds its code and reason.
    if (e == websocket::error::closed) return closed_by_peer();
    if (p->close_started) return;  // our own closing handshake finishes in on_closed
    // Beast has closed with these codes already; the peer keeps them to say why.
    if (e == websocket::error::message_too_big) {
      p->local_close_code = 1009;
      return fail(Error::ConnectionError,
                  "inbound message exceeds the " + std::to_string(p->inbound_max) + "-byte inbound buffer");
    }
    if (e == websocket::error::bad_frame_payload) {
      p->local_close_code = 1007;
      return fail(Error::ConnectionError, "inbound text is not valid UTF-8");
    }
    fail(Error::ConnectionError, "connection lost: " + e.message());
  }

  // The server sends faster than the messages are taken: stop reading (the
  // closing handshake reads on, discarding) and close with a policy code.
  void refuse_backlog() {
    auto* p = peer_;
    // The message that did not fit is discarded; those queued earlier can still be popped.
    buffer_.consume(buffer_.size());
    p->local_close_code = 1008;
    // Written directly, not through fail(), which would drop the socket before the close frame
    // could go out. The later finish(Error::Ok) leaves this error in place.
    p->error = Error::ConnectionError;
    p->error_text = "inbound backlog exceeds " + std::to_string(p->queue_max_messages) + " messages or " +
                    std::to_string(p->queue_max_bytes) + " bytes";
    // If a close is already under way, it keeps its own code and deadline; only the reading stops.
    if (p->state == WebSocketPeer::State::Open) p->begin_close(1008, "inbound backlog full");
  }

  void on_closed(beast::error_code e) {
    if (dead) return;
    // error::closed is the normal end of a closing handshake, so it counts as success here.
    if (e && e != websocket::error::closed) return fail(Error::ConnectionError, "close failed: " + e.message());
    closed_by_peer();
  }

  // Reached from a read when the server closes first, and from on_closed when this side does. It
  // reports no error of its own.
  void closed_by_peer() {
    auto* p = peer_;
    const auto& reason = ws_.reason();
    // A close frame without a code (1005 "no status") carries nothing to report.
    if (reason.code != websocket::close_code::none && reason.code != websocket::close_code::no_status) {
      p->close_code = reason.code;
      p->close_reason = std::string(reason.reason.data(), reason.reason.size());
    }
    p->finish(Error::Ok, "");
  }

  // Not owned, and valid only while `dead` is false: the peer's destructor sets the flag before it
  // frees the Impl.
  WebSocketPeer::Impl* peer_;
  Url url_;
  std::shared_ptr<asio::ssl::context> tls_;
  tcp::resolver resolver_;
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
  websocket::response_type response_;
};

}  // namespace

WebSocketPeer::WebSocketPeer(const Clock* clock) : impl_(std::make_unique<Impl>()) {
  if (!clock) {
    impl_->own_clock = std::make_unique<RealClock>();
    clock = impl_->own_clock.get();
  }
  impl_->clock = clock;
}

WebSocketPeer::~WebSocketPeer() {
  if (impl_->connection) {
    impl_->connection->dead = true;
    impl_->connection->drop();
  }
  // Let the aborted operations finish now, while everything they touch lives.
  impl_->io.restart();
  impl_->io.poll();
}

// Ok means only that the attempt has begun; its result shows in state() and error() after later
// calls to poll().
Error WebSocketPeer::connect(std::string_view url) {
  if (impl_->state != State::Closed) return Error::Busy;
  auto parsed = Url::parse(url);
  // Tested before the reset, so a refused address leaves the last connection's messages and
  // outcome readable.
  if (!parsed || (parsed->scheme != "ws" && parsed->scheme != "wss")) return Error::InvalidParameter;
  impl_->reset_for_connect(std::string(url));

  std::shared_ptr<WsConnection> connection;
  if (parsed->scheme == "wss") {
    // A new context for each connect, so certificates added since the last one take effect.
    auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    boost::system::error_code ec;
    tls->set_default_verify_paths(ec);
    tls->set_verify_mode(asio::ssl::verify_peer);
    for (const auto& pem : impl_->extra_roots) tls->add_certificate_authority(asio::buffer(pem), ec);
    connection = std::make_shared<Session<true>>(impl_.get(), *parsed, std::move(tls));
  } else {
    connection = std::make_shared<Session<false>>(impl_.get(), *parsed, nullptr);
  }
  impl_->connection = connection;
  // Must leave Closed before any handler runs, since finish() ignores failures in that state.
  impl_->state = State::Connecting;
  impl_->deadline_us = impl_->now_us() + impl_->handshake_timeout_ms * 1000;
  connection->start();
  return Error::Ok;
}

// Drives everything: completions, reads and timeouts advance only when this is called, so it has
// to be called regularly.
void WebSocketPeer::poll() {
  auto& p = *impl_;
  if (p.io.stopped()) p.io.restart();
  p.io.poll();
  // Checked after the handlers ran, so a handshake that completes in this very call is already
  // Open and does not time out.
  if (p.state == State::Connecting && p.now_us() >= p.deadline_us) {
    p.finish(Error::Timeout, "opening handshake timed out after " + std::to_string(p.handshake_timeout_ms) + " ms");
  } else if (p.state == State::Closing && p.now_us() >= p.deadline_us) {
    p.finish(Error::Timeout, "closing handshake timed out after " + std::to_string(p.close_timeout_ms) + " ms");
  }
}

int WebSocketPeer::native_handle() const {
  // -1 as well once the connection has finished, though the pointer is still set.
  return impl_->connection && !impl_->connection->dead ? impl_->connection->native_handle() : -1;
}

bool WebSocketPeer::has_writes_pending() const {
  // A message counts until its write completes, because it stays at the front of the queue that
  // long.
  return !impl_->outbound.empty() || (impl_->close_requested && !impl_->close_started);
}

WebSocketPeer::State WebSocketPeer::state() const { return impl_->state; }
const std::string& WebSocketPeer::url() const { return impl_->url; }

Error WebSocketPeer::send_text(std::string_view text) {
  auto& p = *impl_;
  if (p.state != State::Open) return Error::Unavailable;
  const std::size_t size = wire_size(text.size());
  // The limit applies to wire bytes: with 100 allowed and an empty queue, 94 bytes of text (100 on
  // the wire) fit and 95 do not. A refusal leaves the connection open, so the caller can try again
  // after the queue drains.
  if (p.queued_bytes + size > p.outbound_max) return Error::OutOfMemory;
  // Keeps a copy, so the caller's text need not outlive the call.
  p.outbound.emplace_back(text);
  p.queued_bytes += size;
  p.connection->pump_writes();
  return Error::Ok;
}

int WebSocketPeer::available_packet_count() const { return static_cast<int>(impl_->packets.size()); }

std::optional<WebSocketPeer::Packet> WebSocketPeer::pop_packet() {
  if (impl_->packets.empty()) return std::nullopt;
  Packet packet = std::move(impl_->packets.front());
  impl_->packets.pop_front();
  // Reads the size from the moved-to packet; the queue's element is gone by now.
  impl_->packet_bytes -= packet.data.size();
  return packet;
}

std::size_t WebSocketPeer::available_packet_bytes() const { return impl_->packet_bytes; }

// Applies to the next message that arrives. Messages already queued stay, even if they exceed the
// new bounds.
void WebSocketPeer::set_inbound_queue_limit(std::size_t messages, std::size_t bytes) {
  impl_->queue_max_messages = messages;
  impl_->queue_max_bytes = bytes;
}

void WebSocketPeer::set_inbound_buffer_size(std::size_t bytes) {
  impl_->inbound_max = bytes;
  // A live connection gets the limit at once; later ones pick it up in upgrade().
  if (impl_->connection && !impl_->connection->dead) impl_->connection->set_read_limit(bytes);
}
std::size_t WebSocketPeer::inbound_buffer_size() const { return impl_->inbound_max; }
void WebSocketPeer::set_outbound_buffer_size(std::size_t bytes) { impl_->outbound_max = bytes; }
std::size_t WebSocketPeer::outbound_buffer_size() const { return impl_->outbound_max; }
std::size_t WebSocketPeer::queued_outbound_bytes() const { return impl_->queued_bytes; }

void WebSocketPeer::close(int code, std::string_view reason) {
  auto& p = *impl_;
  // No WebSocket exists yet to shake hands on, so the attempt is simply dropped and no error is
  // recorded.
  if (p.state == State::Connecting) {
    p.finish(Error::Ok, "");
    return;
  }
  // A second close() does nothing: the first one's code, reason and deadline stand.
  if (p.state != State::Open) return;
  p.begin_close(code, reason);
}

int WebSocketPeer::close_code() const { return impl_->close_code; }
int WebSocketPeer::local_close_code() const { return impl_->local_close_code; }
const std::string& WebSocketPeer::close_reason() const { return impl_->close_reason; }
Error WebSocketPeer::error() const { return impl_->error; }
const std::string& WebSocketPeer::error_text() const { return impl_->error_text; }

// Both timeouts are read when a deadline is set, so a change does not move the deadline of a
// handshake already running.
void WebSocketPeer::set_handshake_timeout_ms(std::int64_t ms) { impl_->handshake_timeout_ms = ms; }
std::int64_t WebSocketPeer::handshake_timeout_ms() const { return impl_->handshake_timeout_ms; }
void WebSocketPeer::set_close_timeout_ms(std::int64_t ms) { impl_->close_timeout_ms = ms; }
std::int64_t WebSocketPeer::close_timeout_ms() const { return impl_->close_timeout_ms; }

Error WebSocketPeer::add_trusted_certificate(std::string_view pem) {
  // Only looks for the marker; the certificate itself is parsed at the next "wss" connect.
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos) return Error::InvalidParameter;
  impl_->extra_roots.emplace_back(pem);
  return Error::Ok;
}

const char* websocket_state_name(WebSocketPeer::State state) {
  switch (state) {
    case WebSocketPeer::State::Connecting: return "connecting";
    case WebSocketPeer::State::Open: return "open";
    case WebSocketPeer::State::Closing: return "closing";
    case WebSocketPeer::State::Closed: return "closed";
  }
  // Reached only by a value outside the four enumerators, such as one cast from an integer.
  return "?";
}

}  // namespace orv
