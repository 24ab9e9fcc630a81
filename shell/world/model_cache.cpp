#include "shell/world/model_cache.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <mutex>
#include <optional>

#include "engine/assets/gltf_importer.h"
#include "engine/assets/sha256.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/jobs/job_pool.h"
#include "engine/net/http_request.h"
#include "shell/world/glb_preflight.h"

namespace orv::shell {

namespace {

bool read_at_most(const std::string& path, std::uint64_t limit, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(static_cast<std::size_t>(limit), '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  if (in.bad()) return false;
  out.resize(static_cast<std::size_t>(in.gcount()));
  return true;
}

// Bytes of one surface's arrays as the geometry budget counts them.
std::uint64_t array_bytes(const SurfaceArrays& a) {
  std::uint64_t n = a.positions.size() * 12 + a.normals.size() * 12 + a.tangents.size() * 16 + a.colors.size() * 16 +
                    a.uvs.size() * 8 + a.uv2s.size() * 8 + a.bones.size() * 4 + a.weights.size() * 4 +
                    a.indices.size() * 4;
  for (const CustomChannel& c : a.custom) n += c.data.size() * 4;
  for (const BlendShapeArrays& b : a.blend_shapes) n += b.positions.size() * 12 + b.normals.size() * 12;
  return n;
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

// One model job, shared between the main thread and the worker task that
// runs its current step. The worker owns `bytes` (and, while collision is
// prepared, its copy of the parts) until its task has returned; everything
// else is the main thread's.
struct ModelCache::Cook {
  std::string bytes;
  std::string path;
  std::string url;
  std::int64_t deadline = 0;
  std::function<bool()> valid;
  bool disk = false;
  const Clock* clock = nullptr;
  std::optional<Job<std::string>> inspect;
  std::optional<Job<PreparedCollision>> collision;
  int phase = 0;
  // The importer's model between import and bake, and what collision gave.
  std::shared_ptr<ModelAsset> model;
  PreparedCollision prepared;
  bool done = false;
  Result result;

  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  // The worker's stop test: cancelled, or past the deadline.
  bool stopped() const {
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return true;
    }
    return clock && clock->monotonic_ms() >= deadline;
  }
  bool task_done() const { return phase == 0 ? inspect && inspect->done() : collision && collision->done(); }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
};

ModelCache::ModelCache() : Node("model_cache") { set_process(true); }

ModelCache::~ModelCache() = default;

int ModelCache::job_phase() const { return job_ ? job_->phase : -1; }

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

std::shared_ptr<const Asset> ModelCache::living(const std::string& url) const {
  auto it = assets_.find(url);
  return it == assets_.end() ? nullptr : it->second.lock();
}

std::string ModelCache::cache_file(const std::string& url) const {
  if (!tree() || tree()->paths().user_dir().empty()) return "";
  return fs::join(tree()->paths().user(CACHE_DIR), sha256::hex(url) + ".glb");
}

// ---- Loads -----------------------------------------------------------------------------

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
    if (!job_) break;
    co_await next_frame();
    if (!self) co_return Result{nullptr, CANCELLED};
  }
  auto cook = std::make_shared<Cook>();
  cook->url = url;
  cook->disk = bytes.empty();
  cook->bytes = std::move(bytes);
  cook->path = cache_file(url);
  cook->deadline = deadline;
  cook->valid = valid;
  cook->clock = &tree()->clock();
  job_ = cook;
  start_inspect(cook);
  for (;;) {
    // The caller hears at once; the job itself ends through the supervision.
    if (std::string stop = stop_reason(deadline, valid); !stop.empty()) {
      cook->cancel();
      co_return Result{nullptr, stop};
    }
    if (cook->done) co_return cook->result;
    co_await next_frame();
    if (!self) co_return Result{nullptr, CANCELLED};
  }
}

// ---- The job's steps -------------------------------------------------------------------

void ModelCache::start_inspect(const std::shared_ptr<Cook>& cook) {
  cook->inspect = JobPool::of(*tree()).submit<std::string>(INSPECT_TASK, [cook](const CancelFlag&) -> std::string {
    if (cook->stopped()) return "";
    if (cook->disk && !read_at_most(cook->path, DISK_READ_LIMIT, cook->bytes)) return "could not read cached model";
    return GlbPreflight::check(cook->bytes, [&cook] { return cook->stopped(); });
  });
}

ModelCache::Parts ModelCache::collision_parts(const ModelAsset& model) {
  Parts out;
  std::uint64_t total = 0;
  // Each mesh's triangle lists, in the file's order.
  std::vector<std::vector<CollisionPart::Surface>> triangles(model.meshes.size());
  for (std::size_t m = 0; m < model.meshes.size(); ++m) {
    if (!model.meshes[m]) continue;
    for (const Surface& s : model.meshes[m]->surfaces()) {
      total += array_bytes(s.arrays);
      if (total > GEOMETRY_BYTES) return Parts{{}, GlbPreflight::GEOMETRY_ERROR};
      if (s.primitive == PrimitiveType::Triangles) triangles[m].push_back({s.arrays.positions, s.arrays.indices});
    }
  }
  // Depth first from the roots: the last pushed is taken first.
  std::vector<std::pair<int, Transform3D>> stack;
  for (int r : model.roots) stack.emplace_back(r, Transform3D());
  std::vector<std::pair<int, Transform3D>> placed;
  while (!stack.empty()) {
    const auto [index, parent] = stack.back();
    stack.pop_back();
    if (index < 0 || std::size_t(index) >= model.nodes.size()) continue;
    const ModelAsset::ModelNode& node = model.nodes[std::size_t(index)];
    const Transform3D at = parent * node.transform;
    if (node.kind == ModelAsset::NodeKind::Mesh && node.mesh >= 0 && std::size_t(node.mesh) < triangles.size() &&
        !triangles[std::size_t(node.mesh)].empty()) {
      const bool repeat = std::any_of(placed.begin(), placed.end(),
                                      [&](const auto& p) { return p.first == node.mesh && p.second == at; });
      if (!repeat) {
        placed.emplace_back(node.mesh, at);
        out.parts.push_back(CollisionPart{at, triangles[std::size_t(node.mesh)]});
      }
    }
    for (int child : node.children) stack.emplace_back(child, at);
  }
  return out;
}

void ModelCache::import(const std::shared_ptr<Cook>& cook) {
  // The preflight made sure nothing lies outside the file, and no URI
  // loader is given: the importer reads nothing but these bytes.
  auto model = std::make_shared<ModelAsset>();
  std::string why;
  if (import_gltf(cook->bytes, *model, &why) != Error::Ok)
    return finish(cook, Result{nullptr, GlbPreflight::DECODE_ERROR, std::move(why)});
  if (std::string stop = stop_reason(cook->deadline, cook->valid); !stop.empty()) return finish(cook, Result{nullptr, stop});
  Parts parts = collision_parts(*model);
  if (!parts.error.empty()) return finish(cook, Result{nullptr, parts.error});
  cook->model = std::move(model);
  cook->phase = 1;
  cook->collision = JobPool::of(*tree()).submit<PreparedCollision>(
      COLLISION_TASK, [cook, parts = std::move(parts.parts)](const CancelFlag&) {
        return ModelGeometry::prepare_collision(parts, [&cook] { return cook->stopped(); });
      });
}

ModelCache::Result ModelCache::bake(Cook& cook) {
  // The node tree must come out of the model, as every thing will show it.
  if (!cook.model->instance("Scene")) return Result{nullptr, "could not generate model scene"};
  auto asset = std::make_shared<Asset>();
  asset->scene = cook.model;
  asset->normalization = cook.prepared.normalization;
  asset->bounds = cook.prepared.bounds;
  asset->hulls = std::move(cook.prepared.hulls);
  asset->materials = cook.model->materials;
  return Result{std::move(asset), ""};
}

void ModelCache::supervise() {
  if (!job_) return;
  std::shared_ptr<Cook> cook = job_;
  const std::string stop = stop_reason(cook->deadline, cook->valid);
  if (!stop.empty()) cook->cancel();
  if (!cook->task_done()) return;
  if (!stop.empty()) return finish(cook, Result{nullptr, stop});
  if (cook->phase == 0) {
    const std::string error = cook->inspect->result();
    cook->inspect.reset();
    if (!error.empty()) return finish(cook, Result{nullptr, error});
    return import(cook);
  }
  cook->prepared = cook->collision->result();
  cook->collision.reset();
  if (!cook->prepared.error.empty()) return finish(cook, Result{nullptr, cook->prepared.error});
  // A worker that stopped on its own reads the same clock as the stop
  // reason; without one now, it was told to stop.
  if (cook->prepared.stopped) return finish(cook, Result{nullptr, CANCELLED});
  finish(cook, bake(*cook));
}

void ModelCache::finish(const std::shared_ptr<Cook>& cook, Result result) {
  std::string stop = stop_reason(cook->deadline, cook->valid);
  if (stop.empty()) {
    if (result.asset && !cook->disk) {
      stop = write_cache_file(*cook);
      if (!stop.empty()) result = Result{nullptr, stop};
    }
    if (result.asset) {
      assets_[cook->url] = result.asset;
    } else if (cook->disk && !cook->path.empty()) {
      // A cached file that does not load is not kept; the load downloads again.
      (void)fs::remove(cook->path);
    }
  }
  cook->bytes.clear();
  cook->bytes.shrink_to_fit();
  cook->model.reset();
  cook->prepared = PreparedCollision();
  cook->result = stop.empty() ? std::move(result) : Result{nullptr, stop};
  cook->done = true;
  if (job_ == cook) job_.reset();
}

std::string ModelCache::write_cache_file(Cook& cook) {
  const std::string& file = cook.path;
  // A cached file is never rewritten; a write that fails only means the
  // model is used without being cached.
  if (file.empty() || fs::exists(file)) return "";
  const std::string dir = fs::parent_dir(file);
  if (fs::make_dirs(dir) != Error::Ok) {
    log::warn("could not create the model cache folder %s", log::escape(dir).c_str());
    return stop_reason(cook.deadline, cook.valid);
  }
  // The atomic write says itself what failed (opening, writing, renaming).
  if (fs::write_atomic(file, cook.bytes, "." + std::to_string(::getpid()) + ".part") != Error::Ok)
    return stop_reason(cook.deadline, cook.valid);
  // A load stopped during the write fails and leaves no file.
  std::string stop = stop_reason(cook.deadline, cook.valid);
  if (!stop.empty()) (void)fs::remove(file);
  else evict(fs::file_name(file));
  return stop;
}

// ---- The folder: stale parts and its size bound ----------------------------------------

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

// ---- Frames, quitting and leaving ------------------------------------------------------

void ModelCache::request_quit() {
  if (closing_) return;
  closing_ = true;
  if (job_) {
    job_->cancel();
    return;  // the supervision finishes the job, then the quit follows
  }
  if (tree()) tree()->quit();
}

void ModelCache::_enter_tree() { tidy_disk(); }

void ModelCache::_process(double delta) {
  supervise();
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
  // The worker task keeps its own reference to the job until it returns.
  if (!job_) return;
  job_->cancel();
  job_->valid = nullptr;
  job_->result = Result{nullptr, CANCELLED};
  job_->done = true;
  job_.reset();
}

}  // namespace orv::shell
