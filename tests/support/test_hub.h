#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::test {

// One HTTP request as the hub received it.
struct HubRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as written on the request line (absolute when sent to a proxy)
  std::string path;    // the target's path, still percent-encoded
  std::string query;   // without the "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

// What the hub answers to an HTTP request.
struct HubReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sends the body in chunks, without a Content-Length.
  bool chunked = false;
};

// A hub for tests: one loopback server (127.0.0.1, an ephemeral port unless
// told otherwise) that speaks WebSocket on "/zmp" and HTTP on the same port.
// The shell's link talks to it exactly as to a real hub.
//
// HTTP routes: "/packs/<file>" serves <static root>/<file> (GET); "/speech"
// records a POST and answers the speech reply; every other path goes to the
// handler the test sets (404 without one). Every request is recorded (the WebSocket upgrades too),
// whatever its route.
//
// The server runs on a thread of its own, so a test drives its own tree and
// reads what the hub saw through the accessors below (all thread-safe).
// Waits on real I/O go through `poll_until`, which steps the test's loop
// until a condition holds or a generous real-time cap runs out. While
// waiting on real I/O, step a manual clock by 0 ms so no time limit of the
// code under test runs out merely because the loop spins fast.
class TestHub {
 public:
  enum class Handshake {
    Accept,        // upgrade WebSocket requests on "/zmp"
    RefuseStatus,  // answer the upgrade with 403 Forbidden
    RefuseClose,   // close the TCP connection without answering
    Silent,        // keep the connection open and never answer
  };

  TestHub();
  ~TestHub();
  TestHub(const TestHub&) = delete;
  TestHub& operator=(const TestHub&) = delete;

  // Starts listening on 127.0.0.1; port 0 picks a free one. False when the
  // port cannot be bound.
  bool start(int port = 0);
  // The same over TLS with this certificate chain and private key (PEM):
  // wss:// and https:// addresses.
  bool start_tls(std::string cert_pem, std::string key_pem, int port = 0);
  // Closes every connection and the listener, and joins the thread.
  void stop();

  int port() const;
  bool secure() const;
  // "ws://127.0.0.1:<port>/zmp" (wss with TLS).
  std::string ws_url() const;
  // "http://127.0.0.1:<port>" (https with TLS).
  std::string http_base() const;

  // ---- Scripting -----------------------------------------------------------
  // Accept (true) or refuse with 403 (false) later WebSocket upgrades.
  void set_accept(bool accept);
  void set_handshake(Handshake mode);
  // Stops reading from every WebSocket connection (and later ones), so a
  // client's outbound queue grows; false reads again.
  void set_read_paused(bool paused);
  void set_static_root(std::string dir);
  // For paths without a route of their own. Returning nothing holds the
  // request open without ever answering. Runs on the hub's thread.
  void set_http_handler(std::function<std::optional<HubReply>(const HubRequest&)> handler);
  // Answers "/packs/" paths before the static root while set; returning
  // nothing passes the request on to the static root. Runs on the hub's thread.
  void set_packs_handler(std::function<std::optional<HubReply>(const HubRequest&)> handler);
  // The answer to "/speech"; by default 200 with {"text":""}.
  void set_speech_reply(HubReply reply);
  // Answers "/speech" POSTs in place of the fixed reply while set (null
  // goes back to it); returning nothing holds the request open without
  // ever answering. Runs on the hub's thread.
  void set_speech_handler(std::function<std::optional<HubReply>(const HubRequest&)> handler);
  // Called for every text frame received; the texts it returns are sent
  // back on the same connection. Runs on the hub's thread.
  void set_frame_handler(std::function<std::vector<std::string>(const std::string&)> handler);

  // Sends a text frame on every open WebSocket connection (queued on one
  // whose upgrade is still being answered). `sending`, when given, is called
  // on the hub's thread just before the frame is handed to the sockets.
  void send_to_all(std::string text, std::function<void()> sending = nullptr);
  // The same as a binary frame.
  void send_binary_to_all(std::string bytes);
  // Sends a close frame with this code and reason on every open connection.
  void close_all(int code, std::string reason);
  // Sends `frame` at `per_second` frames a second for `duration`, from the
  // hub's thread, to every connection that has sent the hub a frame (so the
  // answer to a hello goes out before the flood). A connection that already
  // has `max_queued` frames waiting skips frames until it drains. Returns at
  // once; a new flood replaces a running one.
  void flood(std::string frame, int per_second, std::chrono::milliseconds duration, std::size_t max_queued = 65536);
  bool flooding() const;
  // Frames the floods have queued onto connections so far.
  std::size_t flood_sent() const;

  // ---- What the hub saw ------------------------------------------------------
  std::vector<std::string> received_frames() const;
  std::size_t received_frame_count() const;
  std::vector<HubRequest> recorded_requests() const;
  std::size_t recorded_request_count() const;
  // The paths of held requests (those no route answers) whose client
  // closed the connection (stopping the hub closes them too).
  std::vector<std::string> aborted_requests() const;
  // WebSocket connections open now (counted from the moment the hub
  // answers the upgrade, so a client that sees itself open is counted).
  int open_connections() const;
  // TCP connections accepted so far.
  int tcp_accepts() const;
  // One entry per WebSocket connection that ended, in order: the code of the
  // close frame the client sent (or answered with), -1 when it sent none (a
  // reset or a dropped connection).
  std::vector<int> close_codes() const;
  // The server name a TLS client asked for in its last handshake ("" none).
  std::string last_server_name() const;
  void clear_records();

  // Steps until `n` frames have arrived (see `poll_until`).
  bool wait_for_frames(std::size_t n, const std::function<void()>& step,
                       std::chrono::milliseconds cap = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Calls `step` until `done` holds; false when `cap` of real time ran out
// first. It never sleeps: the step is what makes progress.
bool poll_until(const std::function<bool()>& done, const std::function<void()>& step,
                std::chrono::milliseconds cap = std::chrono::seconds(10));

}  // namespace orv::test
