#include "shell/world/model_cache.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>

#include "engine/assets/gltf_importer.h"
#include "engine/core/file_io.h"
#include "engine/assets/sha256.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/jobs/job_pool.h"
#include "engine/net/http_request.h"
#include "shell/world/glb_preflight.h"

namespace orv::shell {

namespace {

struct Prepared {
  std::shared_ptr<ModelAsset> asset;
  std::string error;
};

bool read_at_most(const std::string& path, std::uint64_t limit, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(static_cast<std::size_t>(limit), '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  if (in.bad()) return false;
  out.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

// Whether the process that is writing a temporary download file still runs.
// The file is named "<hash>.glb.<pid>.part"; at start nothing of this
// process is being written, so its own id counts as gone (an earlier run
// that had the same id).
bool part_writer_alive(const std::string& name) {
  const std::string stem = name.substr(0, name.size() - std::string_view(".part").size());
  const std::size_t dot = stem.rfind('.');
  if (dot == std::string::npos || dot + 1 == stem.size()) return false;
  long pid = 0;
  for (std::size_t i = dot + 1; i < stem.size(); ++i) {
    if (stem[i] < '0' || stem[i] > '9' || pid > 4194304) return false;
    pid = pid * 10 + (stem[i] - '0');
  }
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

// One model job: the worker checks and imports the bytes it owns; the main
// thread only polls the handle and may raise its cancel flag.
struct ModelCache::Cook {
  orv::Job<Prepared> job;
  std::string url;
};

ModelCache::ModelCache() : Node("model_cache") { set_process(true); }

ModelCache::~ModelCache() = default;

bool ModelCache::job_running() const { return job_ && !job_->job.done(); }

int ModelCache::cached_count() const {
  int n = 0;
  for (const auto& [url, weak] : assets_) n += weak.expired() ? 0 : 1;
  return n;
}

std::string ModelCache::stop_reason(std::int64_t deadline, const std::function<bool()>& valid) const {
  if (closing_ || !valid || !valid()) return CANCELLED;
  if (tree() && tree()->now_ms() >= deadline) return TIMED_OUT;
  return "";
}

std::shared_ptr<const ModelAsset> ModelCache::living(const std::string& url) const {
  auto it = assets_.find(url);
  return it == assets_.end() ? nullptr : it->second.lock();
}

Task<ModelCache::Result> ModelCache::get_model(std::string url, std::int64_t deadline, std::function<bool()> valid) {
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    co_return Result{nullptr, "expected a /packs/ or HTTP(S) model URL"};
  // The caller's chain may outlive the cache (it belongs to whoever awaits),
  // so every wait is followed by a look at whether the cache still exists.
  Ref<ModelCache> self(this);
  bool disk_tried = false;
  for (;;) {
    if (std::string stop = stop_reason(deadline, valid); !stop.empty()) co_return Result{nullptr, stop};
    if (auto asset = living(url)) {
      mark_used(url);
      co_return Result{asset, ""};
    }
    if (const std::string file = cache_file(url); !disk_tried && !file.empty() && fs::exists(file)) {
      // A file that fails to load is deleted and the address downloaded again.
      disk_tried = true;
      Result from_disk = co_await prepare(url, "", deadline, valid);
      if (!self) co_return Result{nullptr, CANCELLED};
      if (from_disk.asset) mark_used(url);
      if (from_disk.asset || !stop_reason(deadline, valid).empty()) co_return from_disk;
      continue;
    }
    if (cold_loads_ < COLD_LOAD_SLOTS) break;
    co_await next_frame();
    if (!self) co_return Result{nullptr, CANCELLED};
  }
  // A cold load holds its slot through the download and the preparation.
  ++cold_loads_;
  std::string bytes;
  Result result = co_await download(url, deadline, valid, &bytes);
  if (!self) co_return Result{nullptr, CANCELLED};
  if (result.error.empty()) result = co_await prepare(url, std::move(bytes), deadline, valid);
  if (!self) co_return Result{nullptr, CANCELLED};
  --cold_loads_;
  co_return result;
}

Task<ModelCache::Result> ModelCache::download(std::string url, std::int64_t deadline, std::function<bool()> valid,
                                              std::string* bytes) {
  const std::int64_t left = deadline - tree()->now_ms();
  if (left <= 0) co_return Result{nullptr, TIMED_OUT};
  auto* request = make_child<HttpRequest>("ModelDownload");
  Ref<HttpRequest> req(request);
  request->set_timeout_ms(left);
  request->set_body_size_limit(BODY_LIMIT);
  request->set_read_chunk_bytes(READ_CHUNK);
  auto response = std::make_shared<std::optional<HttpResponse>>();
  request->completed.connect(this, [response](const HttpResponse& r) { *response = r; });
  if (request->request(url) != Error::Ok) {
    request->free_now();
    co_return Result{nullptr, "could not request model"};
  }
  // The caller's own deadline and test decide before the client's time-out:
  // both run on the same clock, and the caller asked for its own words.
  Ref<ModelCache> self(this);
  for (;;) {
    co_await next_frame();
    if (!self) co_return Result{nullptr, CANCELLED};
    if (std::string stop = stop_reason(deadline, valid); !stop.empty()) {
      if (req) req->free_now();
      co_return Result{nullptr, stop};
    }
    if (response->has_value() || !req) break;
  }
  if (req) req->free_now();
  if (!response->has_value()) co_return Result{nullptr, CANCELLED};
  const HttpResponse& r = **response;
  switch (r.result) {
    case HttpResult::Ok: break;
    case HttpResult::BodySizeLimitExceeded: co_return Result{nullptr, "model download exceeds the 32 MB limit"};
    case HttpResult::Timeout: co_return Result{nullptr, "model download timed out"};
    default: co_return Result{nullptr, "model download failed (" + std::to_string(static_cast<int>(r.result)) + ")"};
  }
  if (r.status != 200) co_return Result{nullptr, "model download failed (HTTP " + std::to_string(r.status) + ")"};
  *bytes = r.body;
  co_return Result{};
}

Task<ModelCache::Result> ModelCache::prepare(std::string url, std::string bytes, std::int64_t deadline,
                                             std::function<bool()> valid) {
  // One job at a time bounds the memory and worker time models take.
  Ref<ModelCache> self(this);
  for (;;) {
    if (std::string stop = stop_reason(deadline, valid); !stop.empty()) co_return Result{nullptr, stop};
    if (auto asset = living(url)) co_return Result{asset, ""};
    if (!job_running()) break;
    co_await next_frame();
    if (!self) co_return Result{nullptr, CANCELLED};
  }
  auto cook = std::make_shared<Cook>();
  cook->url = url;
  const bool disk = bytes.empty();
  const std::string file = disk ? cache_file(url) : "";
  auto data = std::make_shared<std::string>(std::move(bytes));
  cook->job = JobPool::of(*tree()).submit<Prepared>([data, file](const CancelFlag& cancel) {
    Prepared out;
    if (cancel.cancelled()) return out;
    if (!file.empty() && !read_at_most(file, DISK_READ_LIMIT, *data)) {
      out.error = "could not read cached model";
      return out;
    }
    std::string error = GlbPreflight::check(*data, [&cancel] { return cancel.cancelled(); });
    if (cancel.cancelled()) return out;
    if (!error.empty()) {
      out.error = error;
      return out;
    }
    auto asset = std::make_shared<ModelAsset>();
    std::string why;
    // The preflight has made sure nothing lies outside the file, and no URI
    // loader is given: the importer reads nothing but these bytes.
    if (import_gltf(*data, *asset, &why) != Error::Ok) {
      out.error = GlbPreflight::DECODE_ERROR;
      return out;
    }
    if (!asset->has_geometry) {
      out.error = "model has no geometry";
      return out;
    }
    out.asset = std::move(asset);
    return out;
  });
  job_ = cook;
  for (;;) {
    if (std::string stop = stop_reason(deadline, valid); !stop.empty()) {
      // The worker notices the flag at its next test; the job is forgotten
      // once it has returned (see _process).
      cook->job.cancel();
      co_return Result{nullptr, stop};
    }
    if (cook->job.done()) break;
    co_await next_frame();
    if (!self) {
      cook->job.cancel();
      co_return Result{nullptr, CANCELLED};
    }
  }
  if (job_ == cook) job_.reset();
  const Prepared& prepared = cook->job.result();
  if (!prepared.error.empty()) {
    if (disk) (void)fs::remove(file);  // a bad cached copy goes if it can
    co_return Result{nullptr, prepared.error};
  }
  if (!prepared.asset) co_return Result{nullptr, CANCELLED};
  // Another load of the same address may have finished first; share its asset.
  if (auto asset = living(url)) co_return Result{asset, ""};
  if (!disk) {
    write_cache_file(url, *data);
    // A load stopped during the write fails and leaves no file.
    if (std::string stop = stop_reason(deadline, valid); !stop.empty()) {
      (void)fs::remove(cache_file(url));  // best effort: the load fails either way
      co_return Result{nullptr, stop};
    }
  }
  std::shared_ptr<const ModelAsset> asset = prepared.asset;
  assets_[url] = asset;
  co_return Result{asset, ""};
}

std::string ModelCache::cache_file(const std::string& url) const {
  if (!tree() || tree()->paths().user_dir().empty()) return "";
  return fs::join(tree()->paths().user(CACHE_DIR), sha256::hex(url) + ".glb");
}

void ModelCache::write_cache_file(const std::string& url, const std::string& bytes) {
  const std::string file = cache_file(url);
  // A cached file is never rewritten; a write that fails only means the model
  // is used without being cached.
  if (file.empty() || fs::exists(file)) return;
  if (fs::make_dirs(fs::parent_dir(file)) != Error::Ok) return;
  if (fs::write_atomic(file, bytes, "." + std::to_string(::getpid()) + ".part") == Error::Ok) evict(fs::file_name(file));
}

void ModelCache::mark_used(const std::string& url) const {
  if (const std::string file = cache_file(url); !file.empty()) (void)fs::touch(file);
}

void ModelCache::tidy_disk() {
  if (disk_tidied_ || !tree() || tree()->paths().user_dir().empty()) return;
  disk_tidied_ = true;
  Settings s;
  if (s.load(tree()->paths().user(SETTINGS)) == Error::Ok) {
    const double mb = s.get_double(SETTINGS_SECTION, CACHE_LIMIT_KEY, DEFAULT_CACHE_MB);
    // A petabyte at most keeps the product inside an integer.
    if (mb > 0.0) cache_limit_bytes_ = static_cast<std::uint64_t>(std::min(mb, 1e9) * 1024 * 1024);
  }
  const std::string dir = tree()->paths().user(CACHE_DIR);
  for (const auto& entry : fs::dir_entries(dir))
    if (!entry.is_dir && entry.name.ends_with(".part") && !part_writer_alive(entry.name))
      (void)fs::remove(fs::join(dir, entry.name));
  evict("");
}

void ModelCache::evict(const std::string& keep) {
  if (!tree()) return;
  const std::string dir = tree()->paths().user(CACHE_DIR);
  std::vector<fs::DirEntry> files;
  std::uint64_t total = 0;
  for (auto& entry : fs::dir_entries(dir)) {
    if (entry.is_dir || !entry.name.ends_with(".glb")) continue;
    total += entry.size;
    files.push_back(std::move(entry));
  }
  if (total <= cache_limit_bytes_) return;
  std::sort(files.begin(), files.end(), [](const fs::DirEntry& a, const fs::DirEntry& b) {
    return a.modified_ns != b.modified_ns ? a.modified_ns < b.modified_ns : a.name < b.name;
  });
  for (const auto& f : files) {
    if (total <= cache_limit_bytes_) break;
    if (f.name == keep) continue;
    if (fs::remove(fs::join(dir, f.name)) == Error::Ok) total -= f.size;
  }
}

void ModelCache::request_quit() {
  if (closing_) return;
  closing_ = true;
  if (job_running()) {
    job_->job.cancel();
    return;  // _process quits once the job has ended
  }
  if (tree()) tree()->quit();
}

void ModelCache::_enter_tree() { tidy_disk(); }

void ModelCache::_process(double delta) {
  if (job_ && job_->job.done()) job_.reset();
  if (closing_ && !job_ && tree() && !tree()->quit_requested()) tree()->quit();
  since_sweep_ms_ += delta * 1000.0;
  if (since_sweep_ms_ >= SWEEP_MS) {
    since_sweep_ms_ = 0.0;
    sweep();
  }
}

void ModelCache::sweep() {
  std::erase_if(assets_, [](const auto& entry) { return entry.second.expired(); });
}

void ModelCache::_exit_tree() {
  if (job_) job_->job.cancel();
  job_.reset();
}

}  // namespace orv::shell
