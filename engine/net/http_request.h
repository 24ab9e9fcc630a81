#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"

namespace orv {

enum class HttpMethod { Get, Post };

// How a request ended, apart from the HTTP status the server answered.
enum class HttpResult {
  Ok,                     // a response arrived (any status, 3xx and 4xx included)
  CantResolve,            // the host (or the proxy's host) has no address
  CantConnect,            // nobody accepted the connection (host or proxy)
  TlsError,               // the TLS handshake failed or the certificate was refused
  NoResponse,             // the server closed without answering
  ConnectionError,        // the connection broke midway
  BodySizeLimitExceeded,  // the body grew past the limit
  DownloadFileWriteError, // the download file could not be written
  Timeout,                // the whole request took longer than its time-out
  Cancelled,              // only seen by coroutines awaiting a cancelled request
  RequestFailed,          // anything else the transfer library reports
};

const char* http_result_name(HttpResult result);

struct HttpResponse {
  HttpResult result = HttpResult::RequestFailed;
  // The transfer library's own result number (0 when it reported none), for
  // messages such as "request failed (%d)".
  int transport_code = 0;
  // The system's error number when the download file could not be written
  // (DownloadFileWriteError: ENOSPC for a full disk), else 0; `error_text`
  // then holds the system's text for it.
  int os_error = 0;
  std::string error_text;
  // 0 when no response arrived.
  int status = 0;
  // In arrival order, names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body, unless it went to a download file.
  std::string body;
  std::int64_t body_bytes = 0;

  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  bool transferred() const { return result == HttpResult::Ok; }
};

class HttpRequest;

// The tree's transfer engine: one libcurl multi handle, advanced once a
// frame at the start of the process pass. Completions are delivered there,
// on the main thread. Requests find it themselves (`of`).
class HttpClient : public TreeService {
 public:
  explicit HttpClient(SceneTree& tree);
  ~HttpClient() override;

  // The tree's client, made on first use.
  static HttpClient& of(SceneTree& tree);

  // Advances every transfer without waiting and completes those that ended
  // or ran out of time. The tree calls it every frame.
  void poll();
  int active_transfers() const;

  struct Transfer;

 private:
  friend class HttpRequest;
  void abort(Transfer* transfer);

  SceneTree& tree_;
  void* multi_ = nullptr;
  std::vector<std::unique_ptr<Transfer>> transfers_;
};

// One HTTP request at a time, as a node: it lives under whoever needs it and
// leaving the tree (being freed with its parent, too) cancels what is in
// flight. Redirects are never followed: a 3xx comes back as it is.
//
// The time-out covers the whole request and is measured on the tree's
// clock. Proxies come from the tree's environment (its test overrides
// first): HTTP_PROXY for http addresses, HTTPS_PROXY for https ones (the
// lower-case names when those are unset), and NO_PROXY for the hosts that
// bypass them. libcurl's own reading of the process environment is
// switched off, so only that environment counts.
class HttpRequest : public Node {
 public:
  explicit HttpRequest(std::string name = "HttpRequest");
  ~HttpRequest() override;

  // Starts a request. `headers` are "Name: value" lines; `body` is sent
  // with POST (and ignored for GET). The error when it
  // cannot start: Unavailable outside a tree, Busy while one is in flight,
  // InvalidParameter for an address that is not http or https or a header
  // holding a line break, FileCantOpen when the download file cannot be
  // created, Failed when the transfer library refuses.
  Error request(std::string_view url, std::vector<std::string> headers = {}, HttpMethod method = HttpMethod::Get,
                std::string body = {});
  // Why the last `request` could not start.
  const std::string& start_error_text() const { return start_error_; }

  // Ends the request in flight. `completed` is never emitted for it; a
  // coroutine awaiting `completion()` resumes at the end of the frame with
  // the result Cancelled, so it can let go of what it holds. A download
  // file is closed and left where it is for the caller to remove.
  void cancel();
  bool busy() const { return transfer_ != nullptr; }

  // Whole-request time-out in ms; 0 (the default) for none.
  void set_timeout_ms(std::int64_t ms) { timeout_ms_ = ms; }
  std::int64_t timeout_ms() const { return timeout_ms_; }
  // The largest body in bytes; -1 (the default) for no limit.
  void set_body_size_limit(std::int64_t bytes) { body_limit_ = bytes; }
  std::int64_t body_size_limit() const { return body_limit_; }
  // Writes the body into this file (created or truncated when the request
  // starts) instead of memory; "" for memory.
  void set_download_file(std::string path) { download_file_ = std::move(path); }
  const std::string& download_file() const { return download_file_; }
  // Writes one piece of a download into its file: 0, or the system's error
  // number when the write failed. Empty (the default) writes to the file;
  // tests put in one that fails as a full disk or a broken one would.
  using DownloadWriter = std::function<int(std::FILE* file, std::string_view bytes)>;
  void set_download_writer(DownloadWriter writer) { download_writer_ = std::move(writer); }
  // Trusts one more root certificate (PEM) for https, on top of the
  // system's certificate directory; the chain and the host name are still
  // verified. For tests that stand up their own TLS server. Applies to
  // later requests; InvalidParameter when the text holds no certificate.
  [[nodiscard]] Error add_trusted_certificate(std::string_view pem);

  // How much the transfer reads at a time, in bytes; 0 for the library's
  // default. The library keeps it within 1 KiB and 10 MiB.
  void set_read_chunk_bytes(int bytes) { read_chunk_ = bytes; }
  int read_chunk_bytes() const { return read_chunk_; }

  // Emitted on the main thread when a request ends (not when cancelled).
  // The handler may free this node.
  Signal<const HttpResponse&> completed;

  // `co_await request.completion()` resumes with the response of the
  // request started last.
  Pending<HttpResponse> completion() const { return pending_; }

 protected:
  void _exit_tree() override;

 private:
  friend class HttpClient;
  void finish(HttpResponse response);

  HttpClient::Transfer* transfer_ = nullptr;
  HttpClient* client_ = nullptr;
  Pending<HttpResponse> pending_;
  std::string start_error_;
  std::int64_t timeout_ms_ = 0;
  std::int64_t body_limit_ = -1;
  std::string download_file_;
  DownloadWriter download_writer_;
  int read_chunk_ = 0;
  std::string extra_roots_;
};

}  // namespace orv
