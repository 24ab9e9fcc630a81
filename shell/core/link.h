#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/scene/node3d.h"
#include "shell/core/hub_op.h"
#include "shell/core/showcase_stage.h"
#include "shell/core/version.h"

namespace orv {
class WebSocketPeer;
}

namespace orv::shell {

// What the link hands its work to: the scene of things applies ops and
// replays. The showcase ops go to their stages (StageRegistry) instead. The
// link owns the wire; this owns what the ops mean.
class LinkWork {
 public:
  virtual ~LinkWork() = default;
  // An op carried out, answered by an op result. The link read it once:
  // `op` holds the typed op, or why it does not read (such an op is
  // answered "invalid op shape", and the link prints the why on an
  // "ORVANE_OP refused" line). A showcase op comes here only when its stage
  // answers it later (`ShowcaseStage::answers_later`).
  // `deadline` is absolute monotonic ms.
  virtual Task<Record> apply_op(OpRead op, std::int64_t deadline) = 0;
  // Makes the room's things match a replayed scene. False when it stopped
  // early because the room or the session changed meanwhile.
  virtual Task<bool> load_scene(Record things, Record apps) = 0;
  // The advert flavour's frame-match overlay, hidden before a showcase op.
  virtual bool ad_match_shown() const { return false; }
  virtual void clear_ad_match() {}
};

// The one WebSocket to the hub: hello and welcome, op batches answered by
// acks, scene replays, events, reconnection with backoff, and the permanent
// stop when the hub rejects the shell.
class Link : public Node {
 public:
  static constexpr int ZMP_VERSION = 0;
  static constexpr int ZMP_REJECT = 4000;
  static constexpr const char* TALK_QUERY_CAP = "talk.query";
  static constexpr int FRAMES_PER_TICK = 16;
  static constexpr std::size_t MEDIA_BACKLOG_BYTES = 16384;
  // The largest frame the hub may send, but for a scene replay; a larger
  // one closes the link with 1009.
  static constexpr std::size_t INBOUND_BUFFER_BYTES = 1048576;
  // The most the scene's things may hold, as the compact JSON of their
  // records: the scene refuses a put or patch that would pass it, so that
  // every scene the shell holds, and sends in a snapshot, can come back.
  static constexpr std::size_t MAX_SCENE_BYTES = 4 * INBOUND_BUFFER_BYTES;
  // The largest scene replay the link takes: the largest scene the shell
  // holds with room for the hub's own spacing and number forms and for its
  // app placements. A larger replay closes the link with 1009.
  static constexpr std::size_t SCENE_BUFFER_BYTES = 4 * MAX_SCENE_BYTES;
  // What the hub may have waiting in the shell at once: frames received but
  // not handled yet plus op batches and replays not applied yet. Past it the
  // link closes with 1008 and reconnects as after any drop. The frame bound
  // drains in a few dozen frames at FRAMES_PER_TICK; the byte bound holds
  // the largest replay beside a few of the largest other frames.
  static constexpr std::size_t INBOUND_BACKLOG_FRAMES = 512;
  static constexpr std::size_t INBOUND_BACKLOG_BYTES = SCENE_BUFFER_BYTES + 4 * INBOUND_BUFFER_BYTES;
  // At most one line a second for frames the link ignores (a flood of them
  // is counted in the next line).
  static constexpr std::int64_t IGNORED_LINE_MS = 1000;
  // Every frame the link builds is sent, however large; only a hub that has
  // left more than this many bytes unread makes a send fail (and the link
  // drop), so a hub that stops reading cannot grow the queue without bound.
  static constexpr std::size_t OUTBOUND_BACKLOG_BYTES = 8 * INBOUND_BUFFER_BYTES;
  // Sockets still finishing their closing handshake after a drop.
  static constexpr std::size_t CLOSING_SOCKETS = 4;
  static constexpr std::int64_t WELCOME_DEADLINE_MS = 5000;
  static constexpr std::int64_t BACKOFF_START_MS = 250;
  static constexpr std::int64_t BACKOFF_MAX_MS = 8000;
  static constexpr std::int64_t OP_BUDGET_MS = 3500;
  static constexpr std::int64_t LOAD_BUDGET_MS = 20000;
  // A batch of many ops (a room's worth of removes) goes on in the next
  // frame once it has used this much of the main thread's CPU time in one,
  // so no frame of it stalls the wearer's view; its ack still follows its
  // last op. CPU time, not the wall's: a loaded machine does not split a
  // batch that would fit.
  static constexpr std::chrono::microseconds BATCH_FRAME_BUDGET{4000};
  static constexpr const char* DEFAULT_HUB_URL = "ws://127.0.0.1:8770/zmp";
  static constexpr const char* DEFAULT_ROOM = "orvane-room-1";
  static constexpr const char* UNREACHABLE = "Hub unreachable\nRetrying\u2026";
  // Why an app load is refused while the room's scene has not been replayed
  // on this connection: the app host keeps no load until it has been.
  static constexpr const char* NOT_REPLAYED = "the room's scene is not replayed yet";

  Link();
  ~Link() override;

  // ---- Signals -------------------------------------------------------------
  Signal<std::string, std::string> connected;  // (session, room)
  Signal<> disconnected;
  Signal<std::int64_t, bool> ops_applied;  // (seq, ok and acked)
  Signal<Record> companion_message;
  Signal<Record> talk_reply;
  Signal<Record> final_say;

  // ---- State -------------------------------------------------------------
  const std::string& hub_url() const { return hub_url_; }
  // A "/packs/" path as an address on the HTTP side of the hub at `hub_url`
  // (https when the hub address is wss, else http; the hub's host and port;
  // the path as it is). Anything else is returned unchanged.
  static std::string asset_url(const std::string& url, const std::string& hub_url);
  const std::string& session() const { return session_; }
  // An opaque id of the current connection, made when its welcome is
  // accepted and dropped with it ("" while offline). Events that must name
  // their connection (utterances) use it: the session token is a credential
  // and never leaves the link.
  const std::string& connection_id() const { return connection_id_; }
  const std::string& room() const { return room_; }
  bool scene_ready() const { return scene_ready_; }
  void set_batch_frame_budget(std::chrono::microseconds budget) { batch_budget_ = budget; }
  // When the frame of the replay being applied began to be parsed: its
  // parse is the first work of the replay's first slice.
  std::chrono::steady_clock::time_point replay_read_at() const { return replay_read_at_; }
  bool talk_query_supported() const { return talk_query_supported_; }
  // Whether the welcome granted a stage's op: the hub listed it and the
  // hello offered it.
  bool showcase_granted(const std::string& op_name) const;
  bool wall_showcase_supported() const { return showcase_granted(stage_name::WALL); }
  bool sites_showcase_supported() const { return showcase_granted(stage_name::SITES); }
  bool matrix_showcase_supported() const { return showcase_granted(stage_name::MATRIX); }
  bool splat_showcase_supported() const { return showcase_granted(stage_name::SPLAT); }
  // Off for the whole run in the gallery preview flavour, and when the hub
  // address is not a ws:// or wss:// one (said once at start).
  bool enabled() const { return enabled_; }
  bool rejected() const { return rejected_; }
  // "" or the two lines the status card shows.
  const std::string& status_message() const { return status_message_; }
  // The card in front of the wearer on the headset (null elsewhere or before
  // it was first needed).
  Node3D* status_card() const { return status_card_.get(); }
  const std::string& shell_id() const { return shell_id_; }
  // Monotonic ms of the next connection attempt while waiting.
  std::int64_t next_attempt_ms() const { return next_attempt_ms_; }
  std::int64_t backoff_ms() const { return backoff_ms_; }
  // The socket while one exists (the look op raises its outbound buffer).
  WebSocketPeer* socket() const { return socket_.get(); }
  bool working() const { return working_; }

  // The scene registers itself here when it starts.
  void set_work(LinkWork* work) { work_ = work; }
  // Whether the main view renders to an XR device (the hello's "device").
  bool headset() const;
  // The hello's capability list for this device.
  std::vector<std::string> capabilities() const;
  // Trusts one more root certificate (PEM) for wss connections made after
  // this, on top of the system store (tests with their own TLS hub).
  void add_trusted_certificate(std::string pem) { extra_roots_.push_back(std::move(pem)); }

  // ---- Operations ----------------------------------------------------------
  // Sends a hub event record in an event frame. Dropped while offline; a
  // "say" event fires `final_say` first in any case.
  void send_event(const Record& e, bool best_effort = false);
  bool send_talk_query(const Record& e);
  // Refused while the queued outbound bytes plus this frame (and 14 bytes of
  // framing) would exceed MEDIA_BACKLOG_BYTES.
  bool send_companion_media(const Record& e);

 protected:
  void _enter_tree() override;
  void _process(double delta) override;

 private:
  struct Work {
    bool scene = false;
    Record message;
    std::size_t bytes = 0;  // of the frame it came in
    // When its frame began to be parsed, the main thread's CPU time then and
    // the tree's frame it was parsed in.
    std::chrono::steady_clock::time_point read_at{};
    double read_cpu_ms = -1.0;
    std::uint64_t read_frame = 0;
  };
  // Why the link dropped, as its line names it.
  enum class DropCause { CannotConnect, HubClosed, SocketFailed, RefusedFrame, Welcome, NoWelcome, SendFailed, Rejected };
  // Why a frame was ignored, as its line names it.
  enum class Ignored { Binary, NotJson, NotObject, UnknownType };
  static const char* cause_name(DropCause cause);
  static const char* ignored_name(Ignored kind);

  void start();
  void step();
  void watch_socket();
  void handle_frame(const std::string& text);
  // A frame the hub may not send: above INBOUND_BUFFER_BYTES and no scene.
  void refuse_oversized(std::size_t bytes);
  // One line for a frame the link ignores (rate-limited); `detail` is
  // ready for the line.
  void note_ignored(Ignored kind, std::size_t bytes, const std::string& detail = "");
  void on_welcome(const Record& f);
  void queue_ops(Record f, std::size_t bytes, double read_cpu_ms);
  void enqueue(Work w);
  Work dequeue();
  void bound_inbound();
  void report_local_close() const;
  // Drops after the socket closed, naming who closed it and why.
  void drop_closed();
  void retire(std::unique_ptr<WebSocketPeer> socket);
  void poll_closing();
  bool send_frame(const Record& frame);
  // `detail` (key=value pairs, escaped) follows the cause on the line.
  void drop(DropCause cause, const std::string& detail = "");
  void reject(const std::string& reason);
  void update_status_card();
  Ref<Node3D> status_card_;
  Task<> work();
  // `read_cpu_ms`: the main thread's CPU time when its frame began to be
  // parsed in this same frame (else negative); the parse and the ops' read
  // then count against the first slice.
  Task<> apply_batch(Record message, double read_cpu_ms);
  // Turns the ok answers of the batch's app loads (their index in the batch
  // and app record) into refusals; true when it refused any.
  bool refuse_unkept_loads(const std::vector<std::pair<std::size_t, Record>>& loads, Record& results);
  // A showcase op's answer, given at once; none for the ops the work applies.
  std::optional<Record> answer_now(const OpRead& op) const;
  bool socket_open() const;

  LinkWork* work_ = nullptr;
  std::string hub_url_;
  std::string session_;
  std::string connection_id_;
  std::vector<std::string> extra_roots_;
  std::string room_;
  // The program's version text: the hub learns which build it speaks to.
  std::string shell_id_ = version_text();
  bool enabled_ = true;
  bool scene_ready_ = false;
  bool talk_query_supported_ = false;
  // The stage ops the welcome granted.
  std::vector<std::string> granted_;

  std::unique_ptr<WebSocketPeer> socket_;
  // Counts sockets, so a batch can tell whether its socket is still the one.
  std::uint64_t socket_serial_ = 0;
  bool hello_sent_ = false;
  bool socket_watched_ = false;
  std::int64_t next_attempt_ms_ = 0;
  std::int64_t welcome_deadline_ms_ = 0;
  std::int64_t backoff_ms_ = BACKOFF_START_MS;
  bool rejected_ = false;

  std::vector<std::unique_ptr<WebSocketPeer>> closing_;
  std::deque<Work> queue_;
  std::size_t queued_bytes_ = 0;
  bool working_ = false;
  bool in_batch_ = false;
  std::chrono::microseconds batch_budget_ = BATCH_FRAME_BUDGET;
  std::chrono::steady_clock::time_point replay_read_at_{};
  std::vector<Record> held_;
  log::LineRate ignored_lines_{IGNORED_LINE_MS};
  std::string status_message_;
};

}  // namespace orv::shell
