// The hub's server side. Beast stays in this one translation unit.
#include "tests/support/test_hub.h"

#include <array>
#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "engine/core/text.h"
#include "engine/core/file_io.h"
#include "engine/net/url.h"

namespace orv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Runs a loopback HTTP and WebSocket server on one background thread, so a test can script its
// answers and read what it received. An accepted socket, after a TLS handshake when a certificate
// is set, becomes an HttpSession; an upgrade on "/zmp" moves its stream into a WsSession, and
// other requests go through Impl::route. Sessions, held requests and floods belong to the hub's
// thread, and the public calls reach them by posting to the io context. Scripted settings and
// records cross between the threads under one mutex, plain counters through atomics. A hub has one
// run: configure, start, then stop, which joins the thread before Impl is destroyed.
constexpr std::size_t kMaxRequestBody = 64u << 20;
// Both limits come to 64 * 1,048,576 = 67,108,864 bytes. Going over one fails the pending read,
// which ends that connection.
constexpr std::size_t kMaxFrame = 64u << 20;

// The file under `root` that "/packs/<rest>" names, or "" when the path
// does not decode or tries to leave the root.
std::string static_file(const std::string& root, std::string_view rest) {
  if (root.empty()) return "";
  // Decoding comes before the checks, so an encoded "a/%2E%2E/b" is judged as "a/../b" and refused
  // by the segment loop below.
  auto decoded = percent_decode(rest);
  if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos)
    return "";
  std::stringstream parts(*decoded);
  std::string segment;
  while (std::getline(parts, segment, '/'))
    if (segment == ".." || segment == ".") return "";
  // "/packs//x" leaves "/x" here. Refusing a leading slash keeps the name relative to the root
  // when it is joined.
  if ((*decoded)[0] == '/') return "";
  return fs::join(root, *decoded);
}

}  // namespace

// Searches in arrival order. A field that is present but empty gives an empty string, while an
// absent one gives nullopt.
std::optional<std::string> HubRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (text::iequals_ascii(key, name)) return value;
  return std::nullopt;
}

// Hides the stream type, so that plain TCP and TLS sessions share one set. Apart from
// construction, sessions carry no locking of their own state: call these methods on the hub's
// thread.
class WsBase {
 public:
  virtual ~WsBase() = default;
  virtual void send(std::string text, bool binary = false) = 0;
  // Whether the client has sent a frame yet, and how many wait to go out.
  virtual bool heard() const = 0;
  virtual std::size_t queued() const = 0;
  virtual void close(int code, std::string reason) = 0;
  virtual void resume_reading() = 0;
  virtual void drop() = 0;
};

// The same type erasure for HTTP sessions: the hub needs nothing from them but the means to close
// their sockets.
class HeldBase {
 public:
  virtual ~HeldBase() = default;
  virtual void drop() = 0;
};

// State shared by the public calls, the accept loop and the sessions. Sessions keep a raw pointer
// back to it, so it has to outlive every handler that runs; stop() joining the thread ensures
// that.
struct TestHub::Impl {
  // Declared first and therefore destroyed last, because the acceptor, the timer and the sessions'
  // sockets all use it. The hint of 1 says that a single thread runs it.
  asio::io_context io{1};
  // Keeps io.run() from returning when no operation happens to be pending; stop() releases it.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<asio::ssl::context> tls;
  std::thread thread;
  int port = 0;
  // Set before the thread starts and cleared after it is joined. Calls that post work do nothing
  // outside that span, since nobody would run what they post.
  bool running = false;

  // Hub-thread state.
  std::set<std::shared_ptr<WsBase>> sockets;
  // Owns sessions that wait without an answer. In silent mode no pending operation holds a
  // reference to the session, so without this entry it would be destroyed and its connection
  // closed.
  std::set<std::shared_ptr<HeldBase>> held;
  // Every HTTP connection, so that stopping can close idle keep-alive ones.
  std::vector<std::weak_ptr<HeldBase>> http_sessions;
  bool started_once = false;

  // Shared with the test thread.
  mutable std::mutex mutex;
  Handshake handshake = Handshake::Accept;
  bool read_paused = false;
  std::string static_root;
  std::function<std::optional<HubReply>(const HubRequest&)> http_handler;
  std::function<std::optional<HubReply>(const HubRequest&)> packs_handler;
  std::function<std::optional<HubReply>(const HubRequest&)> speech_handler;
  HubReply speech_reply{200, {{"Content-Type", "application/json"}}, R"({"text":""})", false};
  std::function<std::vector<std::string>(const std::string&)> frame_handler;
  std::vector<std::string> frames;
  std::vector<HubRequest> requests;
  // Paths of held requests whose client closed the connection.
  std::vector<std::string> aborted;
  std::vector<int> close_codes;

  // The running flood (hub thread), counted for the test thread.
  struct Flood {
    std::string frame;
    double per_second = 0;
    std::chrono::steady_clock::time_point start, end;
    std::size_t max_queued = 0;
    // Frames the schedule has called for up to the last tick, whether or not a connection had room
    // for them.
    std::uint64_t due_sent = 0;
  };
  std::optional<Flood> flood;
  std::optional<asio::steady_timer> flood_timer;
  // Goes up with each new flood. A tick carrying an older number stops by itself.
  std::uint64_t flood_generation = 0;
  std::atomic<bool> flooding{false};
  std::atomic<std::size_t> flood_sent{0};
  void flood_tick(std::uint64_t generation);
  std::string server_name;
  std::atomic<int> open{0};
  std::atomic<int> accepts{0};

  bool paused() const {
    std::lock_guard lock(mutex);
    return read_paused;
  }

  void accept_next();
  template <class Stream>
  void serve(Stream stream);

  // Records the request, then chooses the answer by path. An empty result is not an error:
  // on_request takes it as an order to hold the connection open. The path has already lost its
  // query, so "/speech?x=1" still matches "/speech".
  std::optional<HubReply> route(const HubRequest& req) {
    std::string root;
    HubReply speech;
    std::function<std::optional<HubReply>(const HubRequest&)> handler;
    std::function<std::optional<HubReply>(const HubRequest&)> packs_answer;
    std::function<std::optional<HubReply>(const HubRequest&)> speech_answer;
    {
      // Copies the settings under the lock and lets go before any handler runs. The mutex is not
      // recursive, so a handler calling a setter or accessor of the hub would otherwise deadlock.
      // A setting changed meanwhile applies from the next request.
      std::lock_guard lock(mutex);
      requests.push_back(req);
      root = static_root;
      speech = speech_reply;
      handler = http_handler;
      packs_answer = packs_handler;
      speech_answer = speech_handler;
    }
    constexpr std::string_view packs = "/packs/";
    if (req.path.substr(0, packs.size()) == packs) {
      // The handler comes before the method check, so it may answer methods other than GET; the
      // static root below does not.
      if (packs_answer)
        if (std::optional<HubReply> answer = packs_answer(req)) return answer;
      std::string file = static_file(root, std::string_view(req.path).substr(packs.size()));
      if (req.method != "GET") return HubReply{405, {}, "method not allowed\n"};
      // An empty name covers a missing root, a path that does not decode and a refused one. They
      // all look like a missing file to the client.
      if (file.empty() || fs::is_dir(file)) return HubReply{404, {}, "not found\n"};
      auto bytes = fs::read_file(file);
      if (!bytes) return HubReply{404, {}, "not found\n"};
      return HubReply{200, {{"Content-Type", "application/octet-stream"}}, std::move(*bytes)};
    }
    if (req.path == "/speech") {
      if (req.method != "POST") return HubReply{405, {}, "method not allowed\n"};
      if (speech_answer) return speech_answer(req);
      return speech;
    }
    if (handler) return handler(req);
    return HubReply{404, {}, "not found\n"};
  }
};

namespace {

// One WebSocket connection. Each asynchronous operation captures a shared pointer to the session,
// so it lives until its last handler is done, even after finish() has taken it out of the hub's
// set.
template <class Stream>
class WsSession final : public WsBase, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(TestHub::Impl* hub, Stream stream) : hub_(hub), ws_(std::move(stream)) {}

  void accept(http::request<http::string_body> req) {
    ws_.read_message_max(kMaxFrame);
    // Counted from here: by the time the client reads the 101 answer, the
    // test sees the connection, and frames it sends now are queued.
    counted_ = true;
    hub_->open++;
    auto self = this->shared_from_this();
    // Frames handed to send() before this completes wait in out_, because pump() does nothing
    // until open_ is set. The pump() here starts them.
    ws_.async_accept(req, [self](beast::error_code e) {
      if (e) return self->finish();
      self->open_ = true;
      self->resume_reading();
      self->pump();
    });
  }

  // Frames offered after close() or after the end are dropped silently, so nothing can follow the
  // close frame.
  void send(std::string text, bool binary = false) override {
    if (finished_ || closing_) return;
    out_.push_back(Out{std::move(text), binary});
    pump();
  }

  bool heard() const override { return heard_; }
  // Includes the frame being written, since that one leaves the queue when its write completes.
  std::size_t queued() const override { return out_.size(); }

  // Only marks the close: pump() sends the frames already queued first, then the close frame. A
  // second call changes neither code nor reason.
  void close(int code, std::string reason) override {
    if (finished_ || closing_) return;
    closing_ = true;
    close_code_ = code;
    close_reason_ = std::move(reason);
    pump();
  }

  void resume_reading() override {
    // Keeps a single read outstanding, as Beast requires. Pausing does not cancel a read already
    // started, so one more frame may arrive after the pause; on_read then comes back here and
    // stops.
    if (!open_ || reading_ || hub_->paused()) return;
    reading_ = true;
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code e, std::size_t) { self->on_read(e); });
  }

  // Closes the TCP socket without a WebSocket or TLS goodbye. Pending operations then fail, and
  // their handlers do the clean-up through finish().
  void drop() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void on_read(beast::error_code e) {
    reading_ = false;
    if (e) {
      // Beast answers a client's close frame itself; its code is kept.
      record_close(e == websocket::error::closed ? int(ws_.reason().code) : -1);
      return finish();
    }
    heard_ = true;
    std::string text = beast::buffers_to_string(buffer_.data());
    // async_read appends to the buffer, so it has to be emptied or the next message would begin
    // with this one.
    buffer_.consume(buffer_.size());
    std::function<std::vector<std::string>(const std::string&)> handler;
    {
      // Text and binary frames are both recorded, but only text reaches the handler. It is called
      // after the lock is released, so it may use the hub's accessors.
      std::lock_guard lock(hub_->mutex);
      hub_->frames.push_back(text);
      handler = hub_->frame_handler;
    }
    if (handler && ws_.got_text())
      for (auto& reply : handler(text)) send(std::move(reply));
    resume_reading();
  }

  // Sends at most one thing at a time, since Beast allows one write in flight. Each completed
  // write calls it again, so the queue drains in order, and a requested close goes out once the
  // queue is empty.
  void pump() {
    if (!open_ || writing_) return;
    auto self = this->shared_from_this();
    if (!out_.empty()) {
      writing_ = true;
      ws_.text(!out_.front().binary);
      // The buffer points into the front element, which therefore stays in the deque until the
      // write is done. Appending to a deque at the end does not move its existing elements.
      ws_.async_write(asio::buffer(out_.front().data), [self](beast::error_code e, std::size_t) {
        self->writing_ = false;
        if (e) return self->finish();
        self->out_.pop_front();
        self->pump();
      });
      return;
    }
    if (closing_ && !close_sent_) {
      close_sent_ = true;
      websocket::close_reason reason(static_cast<std::uint16_t>(close_code_));
      reason.reason = close_reason_;
      ws_.async_close(reason, [self](beast::error_code e) {
        self->record_close(!e || e == websocket::error::closed ? int(self->ws_.reason().code) : -1);
        self->finish();
      });
    }
  }

  // The first code recorded wins. The read, the close and finish() may all report the same ending,
  // yet close_codes gets one entry for each connection.
  void record_close(int code) {
    if (close_recorded_ || !counted_) return;
    close_recorded_ = true;
    std::lock_guard lock(hub_->mutex);
    hub_->close_codes.push_back(code);
  }

  // May run more than once, for instance when a read and a write both fail. The flags let the
  // count drop and the code be recorded a single time. The code must be recorded before counted_
  // is cleared, because record_close ignores uncounted sessions.
  void finish() {
    record_close(-1);
    if (counted_) hub_->open--;
    counted_ = false;
    finished_ = true;
    open_ = false;
    drop();
    hub_->sockets.erase(this->shared_from_this());
  }

  TestHub::Impl* hub_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  struct Out {
    std::string data;
    bool binary = false;
  };
  std::deque<Out> out_;
  bool counted_ = false;
  bool finished_ = false;
  bool open_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  bool heard_ = false;
  bool close_recorded_ = false;
  int close_code_ = 1000;
  std::string close_reason_;
};

// One HTTP connection, which handles its requests one after another: read, on_request, respond,
// and read again while the connection is kept alive.
template <class Stream>
class HttpSession final : public HeldBase, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(TestHub::Impl* hub, Stream stream) : hub_(hub), stream_(std::move(stream)) {}

  void read() {
    // A parser serves a single message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    auto self = this->shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](beast::error_code e, std::size_t) { self->on_request(e); });
  }

  void drop() override {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

 private:
  void on_request(beast::error_code e) {
    // Also the normal end of a kept-alive connection, when the client closes it between requests.
    if (e) return drop();
    http::request<http::string_body> req = parser_->release();
    HubRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    std::string_view target = rec.target;
    if (!target.empty() && target[0] != '/') {
      // The absolute form a client uses towards a proxy.
      if (auto absolute = Url::parse(target)) {
        rec.path = absolute->path.empty() ? "/" : absolute->path;
        rec.query = absolute->query;
      } else {
        rec.path = rec.target;
      }
    } else {
      // "/speech?x=1" gives path "/speech" and query "x=1". Without a "?" q is npos, so substr
      // takes the whole target and the query stays empty.
      std::size_t q = target.find('?');
      rec.path = std::string(target.substr(0, q));
      if (q != std::string_view::npos) rec.query = std::string(target.substr(q + 1));
    }
    for (const auto& field : req) rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    rec.body = req.body();

    if (websocket::is_upgrade(req) && rec.path == "/zmp") {
      // Upgrade requests are recorded like any other, whatever the answer.
      {
        std::lock_guard lock(hub_->mutex);
        hub_->requests.push_back(rec);
      }
      return upgrade(std::move(req));
    }

    auto reply = hub_->route(rec);
    if (!reply) {
      // Hold the request: never answer, keep the connection until the hub
      // stops, and note when the client gives up on it.
      hub_->held.insert(this->shared_from_this());
      watch_close(rec.path);
      return;
    }
    respond(*reply, req.keep_alive(), req.version());
  }

  // The mode is read at this moment, so changing it affects later upgrades and leaves open
  // connections alone.
  void upgrade(http::request<http::string_body> req) {
    TestHub::Handshake mode;
    {
      std::lock_guard lock(hub_->mutex);
      mode = hub_->handshake;
    }
    switch (mode) {
      case TestHub::Handshake::Accept: {
        // Moves the stream out, so this session must not touch it afterwards. It is freed once the
        // current handler lets go of it.
        auto ws = std::make_shared<WsSession<Stream>>(hub_, std::move(stream_));
        hub_->sockets.insert(ws);
        ws->accept(std::move(req));
        return;
      }
      case TestHub::Handshake::RefuseStatus:
        respond(HubReply{403, {}, "refused\n"}, false, req.version());
        return;
      case TestHub::Handshake::RefuseClose:
        drop();
        return;
      case TestHub::Handshake::Silent:
        hub_->held.insert(this->shared_from_this());
        return;
    }
  }

  // The reply's headers replace the server name if they name it, and a repeated name keeps its
  // last value. The connection and length fields are set after them, from the arguments and the
  // body.
  void respond(const HubReply& reply, bool keep_alive, unsigned version) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), version);
    res->set(http::field::server, "orvane-test-hub");
    for (const auto& [name, value] : reply.headers) res->set(name, value);
    res->body() = reply.body;
    res->keep_alive(keep_alive);
    if (reply.chunked) res->chunked(true);
    else res->prepare_payload();
    auto self = this->shared_from_this();
    // The handler captures res because the write refers to the message until it completes.
    http::async_write(stream_, *res, [self, res, keep_alive](beast::error_code e, std::size_t) {
      if (e || !keep_alive) return self->drop();
      self->read();
    });
  }

  // Reading is how a closed connection shows itself. Bytes that do arrive are thrown away and the
  // watch goes on; the first error records the path and releases the held session.
  void watch_close(std::string path) {
    auto self = this->shared_from_this();
    stream_.async_read_some(asio::buffer(probe_), [self, path](beast::error_code e, std::size_t) {
      if (!e) return self->watch_close(path);
      {
        std::lock_guard lock(self->hub_->mutex);
        self->hub_->aborted.push_back(path);
      }
      self->hub_->held.erase(self);
    });
  }

  TestHub::Impl* hub_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::array<char, 64> probe_{};
};

}  // namespace

template <class Stream>
void TestHub::Impl::serve(Stream stream) {
  auto session = std::make_shared<HttpSession<Stream>>(this, std::move(stream));
  // Weak entries do not keep sessions alive, but the entries themselves remain. Clearing the
  // expired ones at each new connection keeps the list from growing throughout a long run.
  std::erase_if(http_sessions, [](const std::weak_ptr<HeldBase>& w) { return w.expired(); });
  http_sessions.push_back(session);
  session->read();
}

// Works out how many frames are due from the elapsed time, not from the number of ticks, so late
// ticks catch up. At 1000 a second, a tick 10 ms after the start has 10 due; if 4 were due before,
// the batch is 6.
void TestHub::Impl::flood_tick(std::uint64_t generation) {
  if (generation != flood_generation || !flood) return;
  const auto now = std::chrono::steady_clock::now();
  // Stops the schedule at the end time, so a late last tick cannot overshoot: 500 a second for 2 s
  // comes to 1000 frames due.
  const auto until = std::min(now, flood->end);
  const double elapsed = std::chrono::duration<double>(until - flood->start).count();
  const auto due = static_cast<std::uint64_t>(elapsed * flood->per_second);
  const std::uint64_t batch = due - flood->due_sent;
  flood->due_sent = due;
  for (auto& s : std::set(sockets)) {
    if (!s->heard()) continue;
    // With room for 100 and 97 queued, a batch of 6 queues 3. The other 3 are not made up later,
    // because due_sent has already moved on.
    for (std::uint64_t i = 0; i < batch && s->queued() < flood->max_queued; ++i) {
      s->send(flood->frame);
      flood_sent++;
    }
  }
  if (now >= flood->end) {
    flood.reset();
    flooding = false;
    return;
  }
  flood_timer->expires_after(std::chrono::milliseconds(1));
  flood_timer->async_wait([this, generation](beast::error_code e) {
    if (!e) flood_tick(generation);
  });
}

// Takes one connection and arms itself again at the end. The TLS handshake runs on its own, so a
// slow client does not hold up the next accept. A failed accept ends the loop.
void TestHub::Impl::accept_next() {
  acceptor->async_accept([this](beast::error_code e, tcp::socket socket) {
    if (e) return;  // the listener closed
    accepts++;
    beast::error_code no_delay;
    // Lets small frames leave at once instead of waiting to be merged; a failure to set this is
    // ignored.
    socket.set_option(tcp::no_delay(true), no_delay);
    if (tls) {
      auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *tls);
      stream->async_handshake(asio::ssl::stream_base::server, [this, stream](beast::error_code he) {
        if (he) return;
        const char* name = SSL_get_servername(stream->native_handle(), TLSEXT_NAMETYPE_host_name);
        {
          std::lock_guard lock(mutex);
          // OpenSSL returns null when the client named no server. A failed handshake returns
          // earlier and leaves the previous name in place.
          server_name = name ? name : "";
        }
        serve(std::move(*stream));
      });
    } else {
      serve(beast::tcp_stream(std::move(socket)));
    }
    accept_next();
  });
}

TestHub::TestHub() : impl_(std::make_unique<Impl>()) {}

TestHub::~TestHub() { stop(); }

bool TestHub::start(int port) {
  auto& h = *impl_;
  // One run per hub: handlers of a stopped run must never meet a new one.
  if (h.running || h.started_once) return false;
  // Set before the port is bound, so a start that fails there uses up the hub's one run as well.
  h.started_once = true;
  beast::error_code e;
  h.acceptor = std::make_unique<tcp::acceptor>(h.io);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  h.acceptor->open(endpoint.protocol(), e);
  if (!e) h.acceptor->set_option(asio::socket_base::reuse_address(true), e);
  if (!e) h.acceptor->bind(endpoint, e);
  if (!e) h.acceptor->listen(asio::socket_base::max_listen_connections, e);
  if (e) {
    h.acceptor.reset();
    return false;
  }
  // With port 0 the system has picked the number by now, so it is read back from the socket.
  h.port = h.acceptor->local_endpoint().port();
  h.running = true;
  h.work.emplace(h.io.get_executor());
  // The first accept is armed before the thread exists, so this set-up needs no lock.
  h.accept_next();
  h.thread = std::thread([&h] { h.io.run(); });
  return true;
}

// A certificate or key that does not load returns before start(), so the call can be repeated. The
// context must be stored first, because start() arms the accept loop that reads it.
bool TestHub::start_tls(std::string cert_pem, std::string key_pem, int port) {
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  beast::error_code e;
  tls->use_certificate_chain(asio::buffer(cert_pem), e);
  if (!e) tls->use_private_key(asio::buffer(key_pem), asio::ssl::context::pem, e);
  if (e) return false;
  impl_->tls = std::move(tls);
  return start(port);
}

void TestHub::stop() {
  auto& h = *impl_;
  if (!h.running) return;
  // The hub's thread owns the sessions, so closing them is posted to it. The io context is stopped
  // last, in the same handler, after which run() returns without calling the remaining handlers.
  asio::post(h.io, [&h] {
    beast::error_code ignored;
    h.acceptor->close(ignored);
    for (auto& s : std::set(h.sockets)) s->drop();
    for (auto& s : h.held) s->drop();
    h.held.clear();
    for (auto& w : h.http_sessions)
      if (auto s = w.lock()) s->drop();
    h.flood.reset();
    h.flood_timer.reset();
    h.flooding = false;
    // Whatever was still in flight is destroyed with the io context.
    h.io.stop();
  });
  h.work.reset();
  h.thread.join();
  // After the join nothing else uses the set, so this thread may clear it.
  h.sockets.clear();
  h.running = false;
}

int TestHub::port() const { return impl_->port; }
bool TestHub::secure() const { return impl_->tls != nullptr; }
std::string TestHub::ws_url() const {
  return std::string(secure() ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + "/zmp";
}
std::string TestHub::http_base() const {
  return std::string(secure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void TestHub::set_accept(bool accept) { set_handshake(accept ? Handshake::Accept : Handshake::RefuseStatus); }

void TestHub::set_handshake(Handshake mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->handshake = mode;
}

void TestHub::set_read_paused(bool paused) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->read_paused = paused;
  }
  if (!paused && impl_->running) {
    auto* h = impl_.get();
    // Sessions do not start reading again by themselves. Each one is prompted here, on the hub's
    // thread, and ignores the call if a read is already pending.
    asio::post(h->io, [h] {
      for (auto& s : std::set(h->sockets)) s->resume_reading();
    });
  }
}

void TestHub::set_static_root(std::string dir) {
  std::lock_guard lock(impl_->mutex);
  impl_->static_root = std::move(dir);
}

void TestHub::set_packs_handler(std::function<std::optional<HubReply>(const HubRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->packs_handler = std::move(handler);
}

void TestHub::set_http_handler(std::function<std::optional<HubReply>(const HubRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->http_handler = std::move(handler);
}

void TestHub::set_speech_handler(std::function<std::optional<HubReply>(const HubRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->speech_handler = std::move(handler);
}

void TestHub::set_speech_reply(HubReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->speech_reply = std::move(reply);
}

void TestHub::set_frame_handler(std::function<std::vector<std::string>(const std::string&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->frame_handler = std::move(handler);
}

void TestHub::send_to_all(std::string text, std::function<void()> sending) {
  if (!impl_->running) return;
  auto* h = impl_.get();
  // The loops over sockets walk a copy, so a session leaving the set cannot upset them.
  asio::post(h->io, [h, text = std::move(text), sending = std::move(sending)] {
    if (sending) sending();
    for (auto& s : std::set(h->sockets)) s->send(text);
  });
}

void TestHub::send_binary_to_all(std::string bytes) {
  if (!impl_->running) return;
  auto* h = impl_.get();
  asio::post(h->io, [h, bytes = std::move(bytes)] {
    for (auto& s : std::set(h->sockets)) s->send(bytes, true);
  });
}

void TestHub::close_all(int code, std::string reason) {
  if (!impl_->running) return;
  auto* h = impl_.get();
  asio::post(h->io, [h, code, reason = std::move(reason)] {
    for (auto& s : std::set(h->sockets)) s->close(code, reason);
  });
}

void TestHub::flood(std::string frame, int per_second, std::chrono::milliseconds duration, std::size_t max_queued) {
  if (!impl_->running) return;
  auto* h = impl_.get();
  // Set before posting, so that with no other flood running a caller that polls at once does not
  // take the flood for finished before the hub's thread has begun it.
  h->flooding = true;
  asio::post(h->io, [h, frame = std::move(frame), per_second, duration, max_queued] {
    const auto now = std::chrono::steady_clock::now();
    h->flood = Impl::Flood{frame, double(per_second), now, now + duration, max_queued, 0};
    if (!h->flood_timer) h->flood_timer.emplace(h->io);
    // Cancelling cannot recall a tick whose handler is already queued as successful. The new
    // generation number makes such a tick return without effect.
    h->flood_timer->cancel();
    h->flood_tick(++h->flood_generation);
  });
}

bool TestHub::flooding() const { return impl_->flooding.load(); }
std::size_t TestHub::flood_sent() const { return impl_->flood_sent.load(); }

std::vector<int> TestHub::close_codes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->close_codes;
}

std::vector<std::string> TestHub::received_frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames;
}

std::size_t TestHub::received_frame_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frames.size();
}

std::vector<HubRequest> TestHub::recorded_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t TestHub::recorded_request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

int TestHub::open_connections() const { return impl_->open.load(); }
int TestHub::tcp_accepts() const { return impl_->accepts.load(); }

std::string TestHub::last_server_name() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->server_name;
}

std::vector<std::string> TestHub::aborted_requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->aborted;
}

// Clears frames, requests and aborted paths. Close codes, the connection counters and flood_sent
// keep their values, so compare those with an earlier reading.
void TestHub::clear_records() {
  std::lock_guard lock(impl_->mutex);
  impl_->frames.clear();
  impl_->requests.clear();
  impl_->aborted.clear();
}

// Counts all frames recorded since the last clear_records(), not just new ones: with 2 already
// there, waiting for 3 returns after one more.
bool TestHub::wait_for_frames(std::size_t n, const std::function<void()>& step, std::chrono::milliseconds cap) const {
  return poll_until([&] { return received_frame_count() >= n; }, step, cap);
}

bool poll_until(const std::function<bool()>& done, const std::function<void()>& step, std::chrono::milliseconds cap) {
  // The condition is tested before the first step, so one that already holds never runs it. It is
  // tested once more at the deadline, so success during the last step still counts.
  const auto give_up = std::chrono::steady_clock::now() + cap;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return done();
    step();
    std::this_thread::yield();
  }
  return true;
}

}  // namespace orv::test
