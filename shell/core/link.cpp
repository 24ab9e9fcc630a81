#include "shell/core/link.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>

#include "engine/core/io_wait.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/net/url.h"
#include "engine/net/websocket_peer.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "shell/core/apps_view.h"
#include "shell/core/room_view.h"
#include "shell/core/showcase_stage.h"
#include "shell/core/user_settings.h"

namespace orv::shell {

namespace {

const char* yes_no(bool v) { return v ? "true" : "false"; }

bool caps_hold(const Record& caps, const char* cap) {
  if (!caps.is_array()) return false;
  for (const auto& c : caps)
    if (c.is_string() && c.get_ref<const std::string&>() == cap) return true;
  return false;
}

// Rounds of FRAMES_PER_TICK frames one socket wake may handle.
constexpr int WAKE_ROUNDS = 8;

Record fail(const std::string& msg) { return Record{{"ok", false}, {"msg", msg}}; }

// The op's name for a log line: its kind, or what it sent in "op".
std::string op_label(const OpRead& op) {
  if (op.op && is_showcase(op.op->kind)) return op.op->as<ShowcaseOp>().name;
  if (op.kind) return op_kind_name(*op.kind);
  if (const Record* name = rec::find(op.sent, "op"); name && name->is_string())
    return log::escape(name->get_ref<const std::string&>());
  return "?";
}

// A refusal's fixed text is what a hub compares; what the shell knows
// beyond it (its "detail", or the first bad field of an op that did not
// read) also goes on one line beside the ack, for whoever reads the log.
void report_refusal(std::int64_t seq, std::size_t index, const std::string& op, const Record& result,
                    const std::string& read_error) {
  if (rec::get_bool(result, "ok", false)) return;
  const std::string detail = rec::get_string(result, "detail");
  const std::string& reason = detail.empty() ? read_error : detail;
  if (reason.empty()) return;
  log::line("ORVANE_OP", "refused seq=%lld index=%zu op=%s why=%s", static_cast<long long>(seq), index, op.c_str(),
            log::escape(rec::get_string(result, "msg") + ": " + reason).c_str());
}

// A quoted, escaped text for a key=value pair of a line.
std::string quote_text(std::string_view text) { return "\"" + log::escape(text) + "\""; }

// Why an ops frame whose "ops" is no list applied nothing.
constexpr const char* OPS_NOT_A_LIST = "ops: expected a list";

// The most of a hub's text (a frame's "t") that a line quotes.
constexpr std::size_t kQuotedBytes = 32;

// 128 random bits as hex: nothing about the hub or the session can be read from it.
std::string opaque_id() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(rd()));
    out += part;
  }
  return out;
}

}  // namespace

Link::Link() : Node("Link") {}

Link::~Link() = default;

void Link::_enter_tree() {
  if (!socket_ && next_attempt_ms_ == 0) start();
}

void Link::start() {
  SceneTree& t = *tree();
  if (t.os().has_feature("vistel_preview")) {
    enabled_ = false;
    hub_url_.clear();
    set_process(false);
    return;
  }
  hub_url_ = DEFAULT_HUB_URL;
  std::string url_from = "the built-in default";
  std::string room_id = DEFAULT_ROOM;
  // The package's read-only file first, then the wearer's own; a later file
  // replaces what an earlier one said. A file that does not load is skipped.
  for (const std::string& path : {t.paths().package("config/local.cfg"), t.paths().user(USER_SETTINGS)}) {
    Settings s;
    if (s.load(path) != Error::Ok) continue;
    Record url = s.get("link", "hub_url");
    if (url.is_string()) {
      hub_url_ = url.get<std::string>();
      url_from = "[link] hub_url of " + path;
    }
    Record room = s.get("link", "room");
    if (room.is_string()) room_id = room.get<std::string>();
  }
  if (RoomView* r = RoomView::of(&t)) r->set_room_id(room_id);
  // An address the link can never dial is said once here; retrying it would
  // only ever report an unreachable hub.
  if (const std::optional<Url> url = Url::parse(hub_url_); !url || (url->scheme != "ws" && url->scheme != "wss")) {
    log::warn("hub address %s (%s) is not a ws:// or wss:// address with a host; the hub link stays off",
              log::url(hub_url_).c_str(), log::escape(url_from).c_str());
    enabled_ = false;
    set_process(false);
    return;
  }
  // The first attempt is due at once: the link connects on the first frame.
  next_attempt_ms_ = t.now_ms();
  set_process(true);
  watch_socket();
}

void Link::watch_socket() {
  if (socket_watched_) return;
  socket_watched_ = true;
  IoWait::of(*tree()).watch(
      this,
      [this] {
        if (!socket_ || !is_inside_tree()) return IoInterest{};
        return IoInterest{socket_->native_handle(), socket_->has_writes_pending()};
      },
      [this] {
        if (!is_inside_tree() || !is_processing()) return;
        // Between frames: what the hub sent is read, applied and answered
        // now, and the answer's write finishes without waiting for a frame.
        // The last read may bring in the hub's next message, which the
        // socket will not wake the loop for again, so handling goes on while
        // messages wait (a few rounds, so a flooding hub cannot starve the
        // frame).
        for (int round = 0; round < WAKE_ROUNDS; ++round) {
          step();
          if (!socket_) return;
          socket_->poll();
          if (socket_->available_packet_count() == 0) return;
        }
      });
}

bool Link::headset() const {
  const Viewport* vp = Viewport::of(this);
  return vp && vp->use_xr();
}

std::vector<std::string> Link::capabilities() const {
  std::vector<std::string> caps;
  if (headset()) caps = {"web", "native", "physics", "qr", "anchor"};
  else caps = {"web", "native", "physics", "text"};
  for (const char* c : {"companion", "room.context", "talk.query"}) caps.emplace_back(c);
  // Each stage this machine can show, in the order the shell added them.
  if (const StageRegistry* stages = StageRegistry::of(tree()))
    for (const ShowcaseStage* stage : stages->stages())
      if (stage->offered()) caps.push_back(stage->op_name());
  return caps;
}

void Link::_process(double) { step(); }

bool Link::socket_open() const { return socket_ && socket_->state() == WebSocketPeer::State::Open; }

void Link::step() {
  update_status_card();
  poll_closing();
  if (rejected_) return;
  SceneTree& t = *tree();
  const std::int64_t now = t.now_ms();
  if (!socket_) {
    if (now < next_attempt_ms_) return;
    socket_ = std::make_unique<WebSocketPeer>(&t.clock());
    ++socket_serial_;
    hello_sent_ = false;
    // A replay may be larger than any other frame: the socket takes it, and
    // the link refuses what else passes INBOUND_BUFFER_BYTES itself.
    socket_->set_inbound_buffer_size(SCENE_BUFFER_BYTES);
    for (const auto& pem : extra_roots_) (void)socket_->add_trusted_certificate(pem);
    welcome_deadline_ms_ = now + WELCOME_DEADLINE_MS;
    log::line("ORVANE_LINK", "connecting to %s", log::url(hub_url_).c_str());
    if (socket_->connect(hub_url_) != Error::Ok) {
      drop(DropCause::CannotConnect, "error=" + quote_text("the address does not start a connection"));
      return;
    }
  }
  bound_inbound();
  socket_->poll();
  const std::uint64_t serial = socket_serial_;
  if (socket_->state() == WebSocketPeer::State::Closing) {
    // Only the socket itself closes while the link holds it: the hub sent
    // more than the backlog bound.
    report_local_close();
    drop(DropCause::RefusedFrame, "code=" + std::to_string(socket_->local_close_code()) + " error=" +
                                      quote_text(socket_->error_text()));
    return;
  }
  if (socket_->state() == WebSocketPeer::State::Open) {
    if (!hello_sent_) {
      hello_sent_ = true;
      Record caps = Record::array();
      for (const auto& c : capabilities()) caps.push_back(c);
      Record hello{{"t", "hello"}, {"v", ZMP_VERSION}, {"shell", shell_id_}, {"device", headset() ? "headset" : "desktop"},
                   {"caps", caps}};
      if (!send_frame(hello)) {
        drop(DropCause::SendFailed, "frame=hello");
        return;
      }
      log::line("ORVANE_COMPANION", "hello_cap=true");
    }
    for (int i = 0; i < FRAMES_PER_TICK; ++i) {
      if (!socket_ || socket_serial_ != serial) return;  // handling a frame dropped the link
      auto packet = socket_->pop_packet();
      if (!packet) break;
      if (packet->text) handle_frame(packet->data);
      else note_ignored(Ignored::Binary, packet->data.size());
    }
    if (!socket_ || socket_serial_ != serial) return;
    if (!working_ && !queue_.empty() && work_) spawn(work());
  }
  if (!socket_ || socket_serial_ != serial) return;
  if (socket_->state() == WebSocketPeer::State::Closed) {
    // What arrived before the close still counts (a reject frame, an op).
    while (auto packet = socket_->pop_packet()) {
      if (packet->text) handle_frame(packet->data);
      else note_ignored(Ignored::Binary, packet->data.size());
      if (!socket_ || socket_serial_ != serial) return;
    }
    report_local_close();
    if (socket_->close_code() == ZMP_REJECT) reject(socket_->close_reason());
    else drop_closed();
    return;
  }
  if (session_.empty() && tree()->now_ms() >= welcome_deadline_ms_)
    drop(DropCause::NoWelcome, "after_ms=" + std::to_string(WELCOME_DEADLINE_MS));
}

std::string Link::asset_url(const std::string& url, const std::string& hub_url) {
  if (!url.starts_with("/packs/")) return url;
  const std::string scheme = hub_url.starts_with("wss://") ? "https://" : "http://";
  std::string authority;
  if (const std::size_t sep = hub_url.find("://"); sep != std::string::npos) {
    const std::size_t start = sep + 3;
    const std::size_t end = hub_url.find('/', start);
    authority = hub_url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return scheme + authority + url;
}

const char* Link::cause_name(DropCause cause) {
  switch (cause) {
    case DropCause::CannotConnect: return "cannot_connect";
    case DropCause::HubClosed: return "hub_closed";
    case DropCause::SocketFailed: return "socket_failed";
    case DropCause::RefusedFrame: return "refused_frame";
    case DropCause::Welcome: return "welcome";
    case DropCause::NoWelcome: return "no_welcome";
    case DropCause::SendFailed: return "send_failed";
    case DropCause::Rejected: return "rejected";
  }
  return "?";
}

const char* Link::ignored_name(Ignored kind) {
  switch (kind) {
    case Ignored::Binary: return "binary";
    case Ignored::NotJson: return "not_json";
    case Ignored::NotObject: return "not_object";
    case Ignored::UnknownType: return "unknown_type";
  }
  return "?";
}

void Link::drop_closed() {
  const WebSocketPeer& s = *socket_;
  if (s.local_close_code() != -1)
    drop(DropCause::RefusedFrame, "code=" + std::to_string(s.local_close_code()) + " error=" + quote_text(s.error_text()));
  else if (s.close_code() != -1)
    drop(DropCause::HubClosed, "code=" + std::to_string(s.close_code()) + " reason=" + quote_text(s.close_reason()));
  else if (!hello_sent_)
    drop(DropCause::CannotConnect, "error=" + quote_text(s.error_text()));
  else
    drop(DropCause::SocketFailed, "error=" + quote_text(s.error_text()));
}

namespace {
// The calling (main) thread's CPU time so far, in ms.
double main_thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
}  // namespace

void Link::handle_frame(const std::string& text) {
  const auto read_at = std::chrono::steady_clock::now();
  const double read_cpu_ms = main_thread_cpu_ms();
  auto parsed = rec::parse(text);
  // The socket takes frames up to the largest replay; anything else that
  // large is refused as the socket refuses a frame above its buffer.
  if (text.size() > INBOUND_BUFFER_BYTES && !(parsed && parsed->is_object() && rec::get_string(*parsed, "t") == "scene")) {
    refuse_oversized(text.size());
    return;
  }
  if (!parsed) return note_ignored(Ignored::NotJson, text.size());
  if (!parsed->is_object()) return note_ignored(Ignored::NotObject, text.size());
  Record& f = *parsed;
  const std::string t = rec::get_string(f, "t");
  if (t == "welcome") {
    on_welcome(f);
  } else if (t == "reject") {
    const Record* reason = rec::find(f, "reason");
    reject(reason && reason->is_string() ? reason->get<std::string>() : "no reason given");
  } else if (t == "ops") {
    if (session_.empty()) return;
    queue_ops(std::move(f), text.size(), read_cpu_ms);
  } else if (t == "scene") {
    if (session_.empty()) return;
    const RoomView* room = RoomView::of(tree());
    if (!room || !room->locked()) return;
    if (rec::get_string(f, "room", "\x01") != room->room_id() || !rec::is_string(f, "room")) return;
    const Record* things = rec::find(f, "things");
    const Record* apps = rec::find(f, "apps");
    if (!things || !things->is_array()) return;
    if (apps && !apps->is_array()) return;
    enqueue(Work{true, std::move(f), text.size(), read_at});
  } else if (t == "talk_reply") {
    if (!talk_query_supported_ || session_.empty()) return;
    talk_reply.emit(f);
  } else if (t == "companion") {
    if (session_.empty()) return;
    companion_message.emit(f);
  } else {
    const Record* type = rec::find(f, "t");
    const std::string shown = type && type->is_string() ? quote_text(t.substr(0, kQuotedBytes)) : "none";
    note_ignored(Ignored::UnknownType, text.size(), "t=" + shown);
  }
}

void Link::refuse_oversized(std::size_t bytes) {
  log::warn("Hub link closed with 1009: a frame of %zu bytes is above the %zu a frame other than a scene may have", bytes,
            INBOUND_BUFFER_BYTES);
  socket_->close(1009, "message too big");
  drop(DropCause::RefusedFrame, "code=1009 bytes=" + std::to_string(bytes));
}

void Link::note_ignored(Ignored kind, std::size_t bytes, const std::string& detail) {
  const std::optional<std::uint64_t> held = ignored_lines_.admit(tree()->now_ms());
  if (!held) return;
  std::string more = detail.empty() ? "" : " " + detail;
  if (*held > 0) more += " held=" + std::to_string(*held);
  log::line("ORVANE_LINK_FRAME", "ignored kind=%s bytes=%zu%s", ignored_name(kind), bytes, more.c_str());
}

void Link::on_welcome(const Record& f) {
  const Record* v = rec::find(f, "v");
  const Record* session = rec::find(f, "session");
  std::int64_t version = -1;
  const bool version_ok = v && rec::whole_int64(*v, version) && version == ZMP_VERSION;
  if (!session_.empty() || !version_ok || !session || !session->is_string()) {
    const char* why = !session_.empty() ? "a second welcome"
                    : !version_ok       ? "not of version 0"
                                        : "no session text";
    drop(DropCause::Welcome, std::string("why=") + quote_text(why));
    return;
  }
  session_ = session->get<std::string>();
  connection_id_ = opaque_id();
  Record caps = f.contains("caps") ? f["caps"] : Record();
  talk_query_supported_ = caps_hold(caps, TALK_QUERY_CAP);
  granted_.clear();
  if (const StageRegistry* stages = StageRegistry::of(tree()))
    for (const ShowcaseStage* stage : stages->stages())
      if (stage->offered() && caps_hold(caps, stage->op_name().c_str())) granted_.push_back(stage->op_name());
  status_message_.clear();
  const RoomView* r = RoomView::of(tree());
  room_ = r ? r->room_id() : "";
  backoff_ms_ = BACKOFF_START_MS;
  // The session token is a credential: the line names the connection by a
  // short piece of its opaque id instead.
  log::line("ORVANE_LINK", "connected to %s connection=%s room=%s", log::url(hub_url_).c_str(),
            connection_id_.substr(0, 8).c_str(), log::escape(room_).c_str());
  connected.emit(session_, room_);
}

void Link::queue_ops(Record f, std::size_t bytes, double read_cpu_ms) {
  const Record* seq = rec::find(f, "seq");
  const Record* ops = rec::find(f, "ops");
  // The seq is echoed as an integer, so only a whole number that an integer
  // can hold is taken; a frame without one cannot be answered and is
  // ignored with a line. One whose "ops" is no list applies nothing, but
  // its seq is answered in turn, so the hub waiting on it hears why.
  std::int64_t seq_value = 0;
  const auto note = [&](const std::string& detail) {
    const std::optional<std::uint64_t> held = ignored_lines_.admit(tree()->now_ms());
    if (!held) return;
    const std::string more = *held > 0 ? " held=" + std::to_string(*held) : "";
    log::line("ORVANE_LINK_FRAME", "ignored kind=ops bytes=%zu %s%s", bytes, detail.c_str(), more.c_str());
  };
  if (!seq || !rec::whole_int64(*seq, seq_value)) {
    note("why=" + quote_text("seq: expected a whole number"));
    return;
  }
  if (!ops || !ops->is_array()) {
    note("seq=" + std::to_string(seq_value) + " why=" + quote_text(OPS_NOT_A_LIST));
    f["ops"] = nullptr;
  }
  f["seq"] = seq_value;
  const std::int64_t now = tree()->now_ms();
  f["received_at"] = now;
  log::line("ORVANE_OP", "received seq=%lld ms=%lld", static_cast<long long>(seq_value), static_cast<long long>(now));
  enqueue(Work{false, std::move(f), bytes, {}, read_cpu_ms, tree()->process_frames()});
}

void Link::enqueue(Work w) {
  queued_bytes_ += w.bytes;
  queue_.push_back(std::move(w));
}

Link::Work Link::dequeue() {
  Work w = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= w.bytes;
  return w;
}

void Link::bound_inbound() {
  // The socket may hold what the work queue leaves of the backlog bound, so
  // neither a fast hub nor a slow batch lets the two grow without limit.
  const std::size_t frames = INBOUND_BACKLOG_FRAMES - std::min(queue_.size(), INBOUND_BACKLOG_FRAMES);
  const std::size_t bytes = INBOUND_BACKLOG_BYTES - std::min(queued_bytes_, INBOUND_BACKLOG_BYTES);
  socket_->set_inbound_queue_limit(frames, bytes);
}

void Link::report_local_close() const {
  // The socket closed on its own because of what the hub sent (text that is
  // not UTF-8, a frame above the inbound buffer, a backlog past its bound).
  if (const int code = socket_->local_close_code(); code != -1)
    log::warn("Hub link closed with %d: %s", code, log::escape(socket_->error_text()).c_str());
}

Task<> Link::work() {
  working_ = true;
  while (!queue_.empty()) {
    Work w = dequeue();
    if (w.scene) {
      const RoomView* room = RoomView::of(tree());
      if (!room || !room->locked()) continue;
      const std::uint64_t noted = socket_serial_;
      scene_ready_ = false;
      Record things = std::move(w.message["things"]);
      Record apps = w.message.contains("apps") ? std::move(w.message["apps"]) : Record::array();
      const std::size_t count = things.size();
      log::line("ORVANE_REPLAY", "begin things=%zu", count);
      replay_read_at_ = w.read_at;
      const std::int64_t start = tree()->now_ms();
      bool completed = false;
      if (work_) completed = co_await work_->load_scene(std::move(things), std::move(apps));
      room = RoomView::of(tree());
      // A replay cut short by a room change leaves the scene unready until
      // the hub replays again.
      scene_ready_ = completed && socket_ && socket_serial_ == noted && room && room->locked();
      log::line("ORVANE_REPLAY", "end things=%zu ms=%lld ready=%s", count,
                static_cast<long long>(tree()->now_ms() - start), yes_no(scene_ready_));
    } else {
      co_await apply_batch(std::move(w.message), w.read_frame == tree()->process_frames() ? w.read_cpu_ms : -1.0);
    }
  }
  working_ = false;
}

bool Link::showcase_granted(const std::string& op_name) const {
  return std::find(granted_.begin(), granted_.end(), op_name) != granted_.end();
}

std::optional<Record> Link::answer_now(const OpRead& op) const {
  // A showcase op is carried out here by its stage when the hub granted it,
  // and refused in that stage's words when not; every other op is the
  // work's, and so is a showcase op whose stage answers it later.
  if (!op.op || !is_showcase(op.op->kind)) return std::nullopt;
  const std::string& name = op.op->as<ShowcaseOp>().name;
  const StageRegistry* stages = StageRegistry::of(tree());
  ShowcaseStage* stage = stages ? stages->find(name) : nullptr;
  if (!stage) return fail(name + " is unavailable.");
  if (!showcase_granted(name)) return fail(stage->unavailable_text());
  const Record& record = op.op->as<ShowcaseOp>().record;
  if (stage->answers_later(record)) return std::nullopt;
  return stage->run(record);
}


Task<> Link::apply_batch(Record message, double read_cpu_ms) {
  in_batch_ = true;
  const std::uint64_t source = socket_serial_;
  const bool source_alive = socket_ != nullptr;
  const std::int64_t seq = message["seq"].get<std::int64_t>();
  const std::int64_t received_at = rec::get_int(message, "received_at", tree()->now_ms());
  // Each op is read once, here; what the batch plans and what the work
  // applies come from that one read.
  std::vector<OpRead> ops;
  const bool listed = message["ops"].is_array();
  if (listed)
    for (const auto& op : message["ops"]) ops.push_back(HubOp::read(op));

  // The app record of each load, by its place in the batch (the op itself
  // is handed on).
  std::vector<std::pair<std::size_t, Record>> loads;
  for (std::size_t i = 0; i < ops.size(); ++i)
    if (ops[i].kind == OpKind::AppLoad && ops[i].op) loads.emplace_back(i, ops[i].op->as<AppLoadOp>().app);
  bool app_batch = false;
  std::int64_t budget = OP_BUDGET_MS;
  for (const OpRead& op : ops) {
    if (op.kind == OpKind::AppUnload) app_batch = true;
    if (op.kind == OpKind::AppLoad) {
      app_batch = true;
      budget = LOAD_BUDGET_MS;
      break;
    }
  }
  const std::int64_t batch_deadline = tree()->now_ms() + budget;
  Record results = Record::array();
  bool ok = true;
  if (!listed) {
    Record refused = fail("invalid op shape");
    refused["detail"] = OPS_NOT_A_LIST;
    results.push_back(std::move(refused));
    ok = false;
  }
  bool lost = !source_alive;
  // The frames the batch gave up to stay within its budget do not count
  // against its ops' time.
  std::int64_t yielded_ms = 0;
  const double budget_ms = std::min(double(batch_budget_.count()) / 1000.0, 3600000.0);
  // The first slice began with the frame's parse, as a replay's does, so a
  // long batch's parse and read are not a slice of their own.
  const double first_slice_began = main_thread_cpu_ms();
  double slice_ends = (read_cpu_ms >= 0.0 ? std::min(read_cpu_ms, first_slice_began) : first_slice_began) + budget_ms;
  for (std::size_t index = 0; index < ops.size(); ++index) {
    OpRead& op = ops[index];
    if (lost) break;
    if (index > 0 && main_thread_cpu_ms() >= slice_ends) {
      const std::int64_t paused = tree()->now_ms();
      co_await next_frame();
      yielded_ms += tree()->now_ms() - paused;
      if (!socket_ || socket_serial_ != source) {
        lost = true;
        break;
      }
      slice_ends = main_thread_cpu_ms() + budget_ms;
    }
    const std::int64_t op_deadline = batch_deadline + yielded_ms;
    const std::int64_t deadline =
        op.kind == OpKind::AppLoad ? op_deadline : std::min(op_deadline, tree()->now_ms() + OP_BUDGET_MS);
    if (work_ && work_->ad_match_shown() && op.kind && is_showcase(*op.kind)) work_->clear_ad_match();
    const std::string label = op_label(op);
    const std::string read_error = op.error;
    Record result;
    if (!work_) result = fail("scene unavailable");
    else if (std::optional<Record> now = answer_now(op)) result = std::move(*now);
    else result = co_await work_->apply_op(std::move(op), deadline);
    // The link dropped or reconnected while the op ran: this op's result and
    // every later op are discarded; what already ran stays applied.
    if (!socket_ || socket_serial_ != source) {
      lost = true;
      break;
    }
    report_refusal(seq, index, label, result, read_error);
    ok = ok && rec::get_bool(result, "ok", false);
    results.push_back(std::move(result));
  }
  // The app host keeps what a batch loaded only once the scene is ready
  // (`finish_batch` below): a load it will drop is not answered as done.
  if (app_batch && !scene_ready_ && refuse_unkept_loads(loads, results)) ok = false;
  bool sent = false;
  if (!lost && socket_ && socket_serial_ == source) {
    sent = send_frame(Record{{"t", "ack"}, {"seq", seq}, {"results", std::move(results)}});
    if (!sent) drop(DropCause::SendFailed, "frame=ack");
  }
  log::line("ORVANE_OP", "ack seq=%lld ms=%lld sent=%s ok=%s", static_cast<long long>(seq),
            static_cast<long long>(tree()->now_ms() - received_at), yes_no(sent), yes_no(ok && sent));
  in_batch_ = false;
  if (app_batch) {
    if (AppsView* apps = AppsView::of(tree())) apps->finish_batch(sent && scene_ready_);
  }
  auto held = std::move(held_);
  held_.clear();
  if (sent) {
    for (const auto& e : held) {
      if (!send_frame(Record{{"t", "event"}, {"e", e}})) {
        drop(DropCause::SendFailed, "frame=event");
        break;
      }
    }
  }
  ops_applied.emit(seq, ok && sent);
}

bool Link::refuse_unkept_loads(const std::vector<std::pair<std::size_t, Record>>& loads, Record& results) {
  AppsView* apps = AppsView::of(tree());
  bool refused = false;
  for (const auto& [index, app] : loads) {
    if (index >= results.size() || !rec::get_bool(results[index], "ok", false)) continue;
    results[index] = apps ? apps->refuse_load(app, NOT_REPLAYED) : fail(NOT_REPLAYED);
    refused = true;
  }
  return refused;
}

bool Link::send_frame(const Record& frame) {
  if (!socket_open()) return false;
  const std::string text = rec::dump(frame);
  // Whatever the link builds goes out, however large (a long ack, a big
  // snapshot): the buffer grows to fit the frame, whatever earlier frames
  // of the connection did. The wire size is at most the text plus 14 bytes.
  const std::size_t queued = socket_->queued_outbound_bytes();
  if (queued > OUTBOUND_BACKLOG_BYTES) return false;
  const std::size_t need = queued + text.size() + 14;
  if (need > socket_->outbound_buffer_size()) socket_->set_outbound_buffer_size(need);
  return socket_->send_text(text) == Error::Ok;
}

void Link::send_event(const Record& e, bool best_effort) {
  const std::string ev = rec::get_string(e, "ev");
  if (ev == "say" && rec::get_bool(e, "final", false)) final_say.emit(Record(e));
  if (session_.empty() || !socket_open()) return;
  if (ev == "room" && rec::get_string(e, "state") != "locked") scene_ready_ = false;
  if (!scene_ready_ && (ev == "moved" || ev == "closed" || ev == "say")) return;
  if (ev == "state" && in_batch_) {
    held_.push_back(e);
    return;
  }
  const bool sent = send_frame(Record{{"t", "event"}, {"e", e}});
  if (!sent && !best_effort) drop(DropCause::SendFailed, "frame=event");
}

bool Link::send_talk_query(const Record& e) {
  if (!talk_query_supported_ || session_.empty() || !socket_open()) return false;
  if (!send_frame(Record{{"t", "event"}, {"e", e}})) {
    drop(DropCause::SendFailed, "frame=talk_query");
    return false;
  }
  return true;
}

bool Link::send_companion_media(const Record& e) {
  if (session_.empty() || !socket_open()) return false;
  const std::string text = rec::dump(Record{{"t", "event"}, {"e", e}});
  if (socket_->queued_outbound_bytes() + text.size() + 14 > MEDIA_BACKLOG_BYTES) return false;
  return socket_->send_text(text) == Error::Ok;
}

void Link::drop(DropCause cause, const std::string& detail) {
  // The rejection has its own lines.
  if (cause != DropCause::Rejected && !rejected_)
    log::line("ORVANE_LINK_DROP", "cause=%s%s%s", cause_name(cause), detail.empty() ? "" : " ",
              detail.c_str());
  if (!rejected_) status_message_ = UNREACHABLE;
  const bool answered = socket_ && hello_sent_;
  if (socket_) retire(std::move(socket_));
  const bool had_session = !session_.empty();
  if (!rejected_) {
    const char* what = had_session ? "lost" : answered ? "no welcome from" : "cannot reach";
    log::line("ORVANE_LINK", "%s %s; retrying in %g s", what, log::url(hub_url_).c_str(), double(backoff_ms_) / 1000.0);
  }
  session_.clear();
  connection_id_.clear();
  room_.clear();
  scene_ready_ = false;
  talk_query_supported_ = false;
  granted_.clear();
  queue_.clear();
  queued_bytes_ = 0;
  held_.clear();
  next_attempt_ms_ = tree()->now_ms() + backoff_ms_;
  backoff_ms_ = std::min(backoff_ms_ * 2, BACKOFF_MAX_MS);
  if (had_session) {
    if (AppsView* apps = AppsView::of(tree())) apps->cancel_pending();
    disconnected.emit();
  }
}

void Link::retire(std::unique_ptr<WebSocketPeer> socket) {
  // A dropped socket still closes cleanly: it sends its close frame and is
  // polled until the hub answers (or the close time runs out), apart from
  // the new connection.
  socket->close();
  if (socket->state() == WebSocketPeer::State::Closed) return;
  if (closing_.size() >= CLOSING_SOCKETS) closing_.erase(closing_.begin());
  closing_.push_back(std::move(socket));
}

void Link::poll_closing() {
  for (auto& s : closing_) s->poll();
  std::erase_if(closing_, [](const auto& s) { return s->state() == WebSocketPeer::State::Closed; });
}

void Link::reject(const std::string& reason) {
  rejected_ = true;
  status_message_ = "Hub rejected connection\n" + reason;
  log::warn("Hub rejected ZMP: %s", log::escape(reason).c_str());
  log::line("ORVANE_LINK", "rejected by %s; no more attempts until the program restarts", log::url(hub_url_).c_str());
  drop(DropCause::Rejected);
}

void Link::update_status_card() {
  // Only the headset shows the card; elsewhere the message is there to read.
  if (!tree() || !tree()->os().has_feature("android")) return;
  Node3D* card = status_card_.get();
  if (status_message_.empty()) {
    if (card) card->hide();
    return;
  }
  Viewport* vp = Viewport::of(this);
  Camera* camera = vp ? vp->camera() : nullptr;
  if (!camera) return;
  if (!card) {
    auto node = std::make_unique<Node3D>("HubStatusCard");
    node->set_position(Vec3(0.0f, 0.23f, -0.95f));
    auto label = std::make_unique<TextLabel>("Label");
    label->set_pixel_size(0.0007f);
    label->set_font_size(30);
    label->set_outline_size(12);
    label->set_no_depth_test(true);
    node->add_child(std::move(label));
    auto mat = std::make_shared<StandardMaterial>();
    mat->shading = ShadingMode::Unshaded;
    mat->albedo_color = *Color::from_hex("#172638");
    mat->no_depth_test = true;
    auto backing = std::make_unique<MeshInstance>(primitives::quad({.size = Vec2(0.62f, 0.09f)}, mat), "Backing");
    backing->set_position(Vec3(0.0f, 0.0f, -0.002f));
    backing->set_cast_shadow(ShadowCasting::Off);  // an overlay on the view, not a thing in the room
    node->add_child(std::move(backing));
    card = camera->add_child(std::move(node));
    status_card_ = Ref<Node3D>(card);
  } else if (card->parent() != camera) {
    // A new current camera: the card follows, keeping its local placement.
    const Transform3D local = card->transform();
    card->reparent(camera);
    card->set_transform(local);
  }
  card->show();
  if (auto* label = dynamic_cast<TextLabel*>(card->find_child("Label"))) label->set_text(status_message_);
}

}  // namespace orv::shell
