#pragma once

#include "engine/xr/simulated_script.h"
#include "engine/xr/xr_types.h"

namespace orv {

class XRServer;

// What the simulated runtime's spatial part needs of the runtime that owns
// it. The runtime outlives its spatial part.
class SimSpatialHost {
 public:
  // The server the runtime is registered with (null before that).
  virtual XRServer* server() const = 0;
  virtual bool initialized() const = 0;
  virtual SessionState session_state() const = 0;
  // Milliseconds on the runtime's script clock.
  virtual double script_time_ms() const = 0;
  virtual const SimSpatialConfig& spatial_config() const = 0;

 protected:
  ~SimSpatialHost() = default;
};

}  // namespace orv
