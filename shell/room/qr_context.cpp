/*
 * Creates a runtime spatial context for QR markers and keeps entity searches going inside it.
 * Readiness starts the creation and picks up its result on later calls, so it must be polled:
 * update does nothing until the context handle is there. Requests are stepped along without
 * waiting on them. A reset gives everything back and lets the next readiness call begin anew.
 */
#include "shell/room/qr_context.h"

#include "engine/xr/xr_interface.h"

namespace orv::shell {

QrContext::QrContext(XRInterface* xr) : xr_(xr) {}

QrContext::~QrContext() { reset(); }

void QrContext::set_interface(XRInterface* xr) {
  if (xr_.get() == xr) return;
  reset();
  xr_ = Ref<XRInterface>(xr);
}

XRSpatialEntities* QrContext::entities() const {
  XRInterface* xr = xr_.get();
  return xr ? xr->spatial_entities() : nullptr;
}

std::string QrContext::readiness(double now) {
  XRSpatialEntities* e = entities();
  if (!started_) {
    started_ = true;
    supported_ = e && e->supports(SpatialCapability::QrCodeMarkers);
    if (!supported_) return UNSUPPORTED;
    creating_ = e->create_context({{SpatialCapability::QrCodeMarkers}, kNoSpatialHandle});
    create_deadline_ = now + CREATE_TIMEOUT;
  }
  if (creating_) {
    if (creating_->is_running() && now < create_deadline_) return STARTING;
    // Past the deadline or failed, the request leaves no handle behind. Since started_ remains
    // true, later calls answer UNAVAILABLE until a reset.
    if (creating_->is_finished()) context_ = creating_->result_handle();
    else creating_->cancel();
    creating_.reset();
  }
  if (!supported_ || !e) return UNSUPPORTED;
  if (context_ == kNoSpatialHandle || !e->is_context_ready(context_)) return UNAVAILABLE;
  return "";
}

void QrContext::update(double now) {
  XRSpatialEntities* e = entities();
  if (!e || context_ == kNoSpatialHandle) return;
  if (searching_ && !searching_->is_running()) {
    const SpatialSnapshotId snapshot = searching_->is_finished() ? searching_->result_handle() : kNoSpatialHandle;
    if (snapshot != kNoSpatialHandle) {
      search_succeeded_ = true;
      // The trackers are what the room reads; the snapshot itself is not needed.
      e->release_snapshot(snapshot);
    }
    searching_.reset();
  }
  if (!searching_ && now >= next_search_) {
    // The interval counts from the start of a search: one begun at 5.0 s lets the next begin at
    // 6.0 s, or later if it is still running.
    next_search_ = now + SEARCH_INTERVAL;
    searching_ = e->discover(context_, {SpatialComponent::Bounds2D, SpatialComponent::Marker});
  }
  if (search_succeeded_) (void)e->update_entities(context_, {SpatialComponent::Bounds2D});
}

void QrContext::reset() {
  XRSpatialEntities* e = entities();
  // A creation that finished after the last readiness call still owns a context; taking its handle
  // here lets the release below free it.
  if (creating_ && creating_->is_finished()) context_ = creating_->result_handle();
  if (creating_) creating_->cancel();
  if (searching_) searching_->cancel();
  creating_.reset();
  searching_.reset();
  if (e && context_ != kNoSpatialHandle) e->release_context(context_);
  context_ = kNoSpatialHandle;
  started_ = false;
  search_succeeded_ = false;
  next_search_ = 0.0;
}

}  // namespace orv::shell
