#pragma once

#include <string>

#include "engine/core/object.h"
#include "engine/xr/xr_spatial.h"

namespace orv {
class XRInterface;
}

namespace orv::shell {

// The runtime's spatial context for QR codes and its search cadence: one
// entity search a second until one has succeeded, then an entity update on
// every scan so the watched code's pose keeps moving. Times are monotonic
// seconds.
class QrContext {
 public:
  static constexpr double CREATE_TIMEOUT = 10.0;
  static constexpr double SEARCH_INTERVAL = 1.0;
  static constexpr const char* UNSUPPORTED = "QR room tracking is not supported.";
  static constexpr const char* STARTING = "Starting room tracking\u2026";
  static constexpr const char* UNAVAILABLE = "Room tracking unavailable.\nReopen Orvane Vistel.";

  // The interface whose spatial entities are used (looked up at the first
  // readiness call after a reset; null: none).
  explicit QrContext(XRInterface* xr = nullptr);
  ~QrContext();
  void set_interface(XRInterface* xr);

  // "" when QR codes can be scanned, otherwise the prompt to show. The first
  // call starts the context.
  std::string readiness(double now);
  // Keeps the runtime searching and updating QR entities; once per scan.
  void update(double now);
  // Releases the context and every request; the next readiness starts again.
  void reset();

  SpatialContextId context() const { return context_; }
  bool started() const { return started_; }
  bool search_succeeded() const { return search_succeeded_; }

 private:
  XRSpatialEntities* entities() const;

  Ref<XRInterface> xr_;
  bool started_ = false;
  bool supported_ = false;
  SpatialContextId context_ = kNoSpatialHandle;
  SpatialRequestPtr creating_;
  double create_deadline_ = 0.0;
  SpatialRequestPtr searching_;
  double next_search_ = 0.0;
  bool search_succeeded_ = false;
};

}  // namespace orv::shell
