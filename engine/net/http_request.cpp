/*
 * Runs HTTP transfers on a libcurl multi handle without blocking the frame. A request checks its
 * input, builds a Transfer and hands it to the tree's client, which owns it from then on. Each
 * poll advances the transfers, takes out those that ended or ran late, and only then delivers
 * their responses. The request's transfer_ pointer ties the two sides together: it is set while a
 * transfer is in flight, cleared before the transfer is aborted or its result delivered, and
 * compared at delivery so that a stale result is dropped.
 */
#include "engine/net/http_request.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#include "engine/core/text.h"
#include "engine/net/url.h"

namespace orv {

namespace {

// The result is a view into the caller's buffer, so it must be copied to be kept. Line ends are
// cut only at the back, where a header line carries them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Both the client's constructor and request() call this, in either order; the once flag makes the
// repeat harmless.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A write error falls to the default here, because the code alone cannot tell a body limit from a
// failed file; poll() refines it with the transfer's flags.
HttpResult classify(CURLcode code) {
  switch (code) {
    case CURLE_OK: return HttpResult::Ok;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpResult::CantResolve;
    case CURLE_COULDNT_CONNECT: return HttpResult::CantConnect;
    case CURLE_OPERATION_TIMEDOUT: return HttpResult::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return HttpResult::TlsError;
    case CURLE_GOT_NOTHING: return HttpResult::NoResponse;
    case CURLE_FILESIZE_EXCEEDED: return HttpResult::BodySizeLimitExceeded;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return HttpResult::ConnectionError;
    default: return HttpResult::RequestFailed;
  }
}

// The proxy for an address of this scheme from the tree's environment:
// the upper-case name first, then the lower-case one; "" for none.
std::string proxy_for(const Os& os, const std::string& scheme) {
  const char* upper = scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY";
  const char* lower_name = scheme == "https" ? "https_proxy" : "http_proxy";
  for (const char* name : {upper, lower_name}) {
    auto value = os.env(name);
    // An empty variable counts as unset, so an empty HTTPS_PROXY still lets https_proxy be used.
    if (value && !value->empty()) return *value;
  }
  return "";
}

std::string no_proxy(const Os& os) {
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    auto value = os.env(name);
    if (value && !value->empty()) return *value;
  }
  return "";
}

}  // namespace

const char* http_result_name(HttpResult result) {
  switch (result) {
    case HttpResult::Ok: return "ok";
    case HttpResult::CantResolve: return "cant_resolve";
    case HttpResult::CantConnect: return "cant_connect";
    case HttpResult::TlsError: return "tls_error";
    case HttpResult::NoResponse: return "no_response";
    case HttpResult::ConnectionError: return "connection_error";
    case HttpResult::BodySizeLimitExceeded: return "body_size_limit_exceeded";
    case HttpResult::DownloadFileWriteError: return "download_file_write_error";
    case HttpResult::Timeout: return "timeout";
    case HttpResult::Cancelled: return "cancelled";
    case HttpResult::RequestFailed: return "request_failed";
  }
  return "?";
}

// A header sent several times, such as Set-Cookie, yields just its first value here; the rest are
// in `headers`.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (text::iequals_ascii(key, name)) return value;
  return std::nullopt;
}

// Everything one transfer owns while it runs.
struct HttpClient::Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Ref<HttpRequest> owner_ref;
  std::string url;
  std::string body_out;  // the request body; must outlive the transfer
  FILE* file = nullptr;
  std::int64_t limit = -1;
  // In microseconds on the tree's clock, the same clock poll() compares it with.
  std::int64_t deadline_us = 0;  // 0: none
  bool limit_hit = false;
  bool file_failed = false;
  int file_errno = 0;
  HttpRequest::DownloadWriter writer;
  HttpResponse response;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // The easy handle goes first because it still refers to the header list. It must already be out
  // of the multi handle by then. The file is closed here on abort and on a failed start; after
  // normal delivery poll() has closed it and set it to null.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
    if (file) std::fclose(file);
  }

  // Returning a number other than n makes libcurl end the transfer with CURLE_WRITE_ERROR; the
  // flag set just before tells poll() the real cause.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Tested before storing, so the piece that crosses the limit is dropped whole. With a limit of
    // 10 and 8 bytes received, 2 more pass and 3 more fail.
    if (t->limit >= 0 && t->response.body_bytes + static_cast<std::int64_t>(n) > t->limit) {
      t->limit_hit = true;
      return 0;
    }
    if (t->file) {
      int failed = 0;
      if (t->writer) {
        failed = t->writer(t->file, std::string_view(data, n));
      } else if (errno = 0; std::fwrite(data, 1, n, t->file) != n) {
        // A short write need not set errno, so EIO stands in and the failure never reads as 0,
        // which would mean success.
        failed = errno ? errno : EIO;
      }
      if (failed) {
        t->file_failed = true;
        t->file_errno = failed;
        return 0;
      }
    } else {
      t->response.body.append(data, n);
    }
    t->response.body_bytes += static_cast<std::int64_t>(n);
    return n;
  }

  // libcurl hands over one header line per call, without a terminating zero. The blank line that
  // closes the headers has no colon and is skipped.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
      // A new response begins (after a 100 Continue or a proxy's CONNECT
      // answer): only the final one's headers count.
      t->response.headers.clear();
      return n;
    }
    std::size_t colon = line.find(':');
    // The split is at the first colon, so "Host: a:80" gives the value "a:80".
    if (colon != std::string_view::npos && colon > 0)
      t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return n;
  }
};

HttpClient::HttpClient(SceneTree& tree) : tree_(tree) {
  global_init();
  multi_ = curl_multi_init();
  tree.process_frame.connect(this, [this] { poll(); });
}

// Handles must leave the multi handle before they are freed, and the transfers before the multi
// handle itself. Clearing each owner's pointer keeps a later cancel() from calling into a
// destroyed client.
HttpClient::~HttpClient() {
  for (auto& t : transfers_) {
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
    if (HttpRequest* owner = t->owner_ref.get()) owner->transfer_ = nullptr;
  }
  transfers_.clear();
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

HttpClient& HttpClient::of(SceneTree& tree) {
  if (auto* client = tree.service<HttpClient>()) return *client;
  return *tree.add_service(std::make_unique<HttpClient>(tree));
}

int HttpClient::active_transfers() const { return static_cast<int>(transfers_.size()); }

// The pointer is looked up before it is used, so a transfer no longer in the list is ignored.
// Erasing the entry destroys the Transfer, which closes its file and frees its handle.
void HttpClient::abort(Transfer* transfer) {
  auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) { return t.get() == transfer; });
  if (it == transfers_.end()) return;
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), transfer->easy);
  transfers_.erase(it);
}

void HttpClient::poll() {
  if (transfers_.empty()) return;
  auto* multi = static_cast<CURLM*>(multi_);
  int running = 0;
  curl_multi_perform(multi, &running);

  // Owns the finished transfers through delivery, so handlers can change transfers_ without
  // disturbing the loop below.
  std::vector<std::unique_ptr<Transfer>> ended;
  auto take = [&](Transfer* t) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& p) { return p.get() == t; });
    if (it == transfers_.end()) return;
    curl_multi_remove_handle(multi, t->easy);
    ended.push_back(std::move(*it));
    transfers_.erase(it);
  };

  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
    if (!t) continue;
    // Copied out now, because the message is no longer valid once take() removes the handle from
    // the multi handle.
    const CURLcode code = msg->data.result;
    HttpResponse& r = t->response;
    r.transport_code = static_cast<int>(code);
    r.result = classify(code);
    // A body whose declared length is too large arrives as CURLE_FILESIZE_EXCEEDED and is already
    // classified; this catches one that outgrew the limit while being received.
    if (code == CURLE_WRITE_ERROR && t->limit_hit) r.result = HttpResult::BodySizeLimitExceeded;
    if (code == CURLE_WRITE_ERROR && t->file_failed) r.result = HttpResult::DownloadFileWriteError;
    // The buffer holds the more specific text, but libcurl may leave it empty; then the general
    // text for the code is used.
    if (code != CURLE_OK) r.error_text = t->error_buffer[0] ? t->error_buffer : curl_easy_strerror(code);
    if (r.result == HttpResult::DownloadFileWriteError) {
      r.os_error = t->file_errno;
      r.error_text = std::strerror(t->file_errno);
    }
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    r.status = static_cast<int>(status);
    take(t);
  }

  // Finished transfers have already left the list, so one that completes in the same frame as its
  // deadline keeps its real result.
  const std::int64_t now = tree_.now_us();
  std::vector<Transfer*> late;
  for (auto& t : transfers_)
    if (t->deadline_us > 0 && now >= t->deadline_us) late.push_back(t.get());
  // Gathered first and taken afterwards, since take() erases from transfers_ and would invalidate
  // a loop over it.
  for (Transfer* t : late) {
    t->response.result = HttpResult::Timeout;
    t->response.transport_code = static_cast<int>(CURLE_OPERATION_TIMEDOUT);
    t->response.error_text = "request timed out";
    // Can be non-zero even on a time-out, when the headers arrived but the body did not finish.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = static_cast<int>(status);
    take(t);
  }

  // Deliver after the bookkeeping: a handler may start new requests, cancel
  // others or free nodes.
  for (auto& t : ended) {
    if (t->file) {
      // Bytes still buffered meet a full disk only here.
      errno = 0;
      // Only an Ok result is replaced, so an earlier and more telling error survives a failing
      // close. The stream is gone either way, hence the null below.
      if (std::fclose(t->file) != 0 && t->response.result == HttpResult::Ok) {
        t->response.result = HttpResult::DownloadFileWriteError;
        t->response.os_error = errno ? errno : EIO;
        t->response.error_text = std::strerror(t->response.os_error);
      }
      t->file = nullptr;
    }
    HttpRequest* owner = t->owner_ref.get();
    // A handler run earlier in this loop may have freed this owner, or cancelled it and started
    // another request; the result then belongs to nobody and is dropped.
    if (!owner || owner->transfer_ != t.get()) continue;
    // Cleared before finish(), so that the handler finds the node idle and can start its next
    // request at once.
    owner->transfer_ = nullptr;
    owner->finish(std::move(t->response));
  }
}

// ---- HttpRequest ------------------------------------------------------------

HttpRequest::HttpRequest(std::string name) : Node(std::move(name)) {}

HttpRequest::~HttpRequest() { cancel(); }

// Everything is built in a local Transfer, so each early return frees whatever was made so far.
// transfer_, client_ and pending_ change only after libcurl has accepted the handle. A failure
// after the download file was opened leaves that file behind, empty.
Error HttpRequest::request(std::string_view url, std::vector<std::string> headers, HttpMethod method, std::string body) {
  start_error_.clear();
  if (!tree()) {
    start_error_ = "the request is not inside a tree";
    return Error::Unavailable;
  }
  if (transfer_) {
    start_error_ = "a request is already in flight";
    return Error::Busy;
  }
  auto parsed = Url::parse(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    start_error_ = "not an http or https address";
    return Error::InvalidParameter;
  }
  bool has_expect = false;
  for (const auto& h : headers) {
    // A line break inside a header would let its text start headers of its
    // own (header values such as a session id come from outside).
    if (h.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      start_error_ = "a header holds a line break";
      return Error::InvalidParameter;
    }
    // Seven is the length of "expect:". A caller's own Expect header is remembered so that the
    // POST branch does not add a second one.
    if (text::iequals_ascii(std::string_view(h).substr(0, std::min<std::size_t>(h.size(), 7)), "expect:")) has_expect = true;
  }

  global_init();
  auto t = std::make_unique<HttpClient::Transfer>();
  t->owner_ref = Ref<HttpRequest>(this);
  t->url = parsed->to_string();
  t->limit = body_limit_;
  t->writer = download_writer_;
  // Milliseconds to microseconds: 2500 ms puts the deadline 2,500,000 us from now.
  if (timeout_ms_ > 0) t->deadline_us = tree()->now_us() + timeout_ms_ * 1000;
  if (!download_file_.empty()) {
    t->file = std::fopen(download_file_.c_str(), "wb");
    if (!t->file) {
      start_error_ = "cannot create " + download_file_;
      return Error::FileCantOpen;
    }
  }
  t->easy = curl_easy_init();
  if (!t->easy) {
    start_error_ = "the transfer library cannot make a request";
    return Error::Failed;
  }
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
  // The way back from the easy handle to its Transfer when poll() reads a completion message.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  // Keeps libcurl from using signals for its time-outs, which do not suit a process with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpClient::Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpClient::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "orvane-reality");
  if (read_chunk_ > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(read_chunk_));
  // Verification stays on (the library's default); extra roots only add trust.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!extra_roots_.empty()) {
    // The copy flag makes libcurl keep its own bytes, so extra_roots_ may grow while this transfer
    // runs.
    curl_blob roots{extra_roots_.data(), extra_roots_.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots);
  }
  // A declared length above the limit fails before any byte is read.
  if (body_limit_ >= 0) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body_limit_));
  // An explicit value (even "") stops libcurl from reading the process
  // environment itself, so the tree's environment is the only source.
  const Os& os = tree()->os();
  const std::string proxy = proxy_for(os, parsed->scheme);
  const std::string bypass = no_proxy(os);
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, bypass.c_str());

  for (const auto& h : headers) t->header_list = curl_slist_append(t->header_list, h.c_str());
  if (method == HttpMethod::Post) {
    // libcurl does not copy POSTFIELDS, so the body moves into the Transfer before its address is
    // taken. The explicit size lets it contain zero bytes.
    t->body_out = std::move(body);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body_out.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body_out.size()));
    // Without this libcurl holds large bodies back for a second waiting for
    // a "100 Continue" that many servers never send.
    if (!has_expect) t->header_list = curl_slist_append(t->header_list, "Expect:");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  // libcurl keeps only the pointer, so the list stays with the Transfer and must be complete by
  // now.
  if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  HttpClient& client = HttpClient::of(*tree());
  if (curl_multi_add_handle(static_cast<CURLM*>(client.multi_), e) != CURLM_OK) {
    start_error_ = "the transfer library refused the request";
    return Error::Failed;
  }
  transfer_ = t.get();
  client_ = &client;
  // A fresh Pending for each start, so a deferred Cancelled answer for the previous request cannot
  // reach those awaiting this one.
  pending_ = Pending<HttpResponse>();
  client.transfers_.push_back(std::move(t));
  return Error::Ok;
}

// Looks only for the opening marker and does not parse the certificate. The added line break makes
// the next certificate begin on a line of its own.
Error HttpRequest::add_trusted_certificate(std::string_view pem) {
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos) return Error::InvalidParameter;
  extra_roots_.append(pem);
  if (!extra_roots_.empty() && extra_roots_.back() != '\n') extra_roots_.push_back('\n');
  return Error::Ok;
}

// Does nothing when idle, so leaving the tree and then being destroyed may both call it. abort()
// destroys the Transfer, so t must not be used after that call.
void HttpRequest::cancel() {
  if (!transfer_) return;
  HttpClient::Transfer* t = transfer_;
  transfer_ = nullptr;
  client_->abort(t);
  // Awaiting coroutines get their answer later, never inside the caller.
  Pending<HttpResponse> pending = pending_;
  HttpResponse cancelled;
  cancelled.result = HttpResult::Cancelled;
  cancelled.error_text = "request cancelled";
  // Captured by value, so the answer does not depend on this node still existing when the call
  // runs. Outside a tree there is no queue and no answer is set.
  if (tree()) tree()->call_deferred([pending, cancelled]() mutable { pending.set(std::move(cancelled)); });
}

// A node can leave the tree and live on, so waiting for the destructor would let the transfer
// continue.
void HttpRequest::_exit_tree() { cancel(); }

void HttpRequest::finish(HttpResponse response) {
  // The handler may free this node: keep what comes after it off `this`.
  Pending<HttpResponse> pending = pending_;
  // The signal goes first because its handlers read the response by reference; the next line moves
  // it away.
  completed.emit(response);
  pending.set(std::move(response));
}

}  // namespace orv
