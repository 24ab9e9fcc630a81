/*
 * Shows a still image on a quad in front of the camera and decides, from the pinch gap of each
 * hand, when a sustained pinch dismisses it. prepare() returns before it touches the mesh when the
 * still cannot be used. held() then runs a small state machine per hand, whose state lasts between
 * calls until reset_hold() clears it.
 */
#include "shell/showcase/ad_frame_match.h"

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/render/texture.h"

namespace orv::shell {

bool AdFrameMatch::prepare(const std::string& user_dir, const std::string& package_dir) {
  const std::string path = fs::join(user_dir, STILL);
  if (!fs::exists(path)) return false;
  Image still;
  if (Image::load(path, still) != Error::Ok || still.is_empty()) return false;
  std::shared_ptr<Shader> shader;
  if (Shader::load(package_dir, SHADER, shader) != Error::Ok || !shader || !shader->ok()) {
    log::warn("frame match: shader %s could not be loaded", SHADER);
    // A shader that fails does not fail prepare(): the material is built with a null shader and
    // the overlay still counts as ready.
    shader.reset();
  }
  auto material = std::make_shared<ShaderMaterial>(shader);
  material->set_parameter("reference_frame", std::shared_ptr<Texture>(Texture2D::from_image(std::move(still))));
  // Over everything else the wearer sees.
  material->set_render_priority(127);
  set_mesh(primitives::quad(primitives::QuadShape{Vec2(WIDTH, HEIGHT)}));
  set_material_override(material);
  set_cast_shadow(ShadowCasting::Off);
  set_ignore_occlusion_culling(true);
  set_extra_cull_margin(1.0f);
  set_position(Vec3(0.0f, 0.0f, -DISTANCE));
  return true;
}

bool AdFrameMatch::held(Hand hand, float gap, std::int64_t now_ms) {
  HandHold& h = hands_[hand == Hand::Left ? 1 : 0];
  const bool late = h.last_sample >= 0 && now_ms - h.last_sample > GAP_MS;
  // A step of 180 ms keeps the hold going, one of 181 ms disarms the hand.
  if (!std::isfinite(gap) || late) {
    h.armed = false;
    h.held_since = -1;
  }
  h.last_sample = now_ms;
  if (!std::isfinite(gap)) return false;
  if (gap >= OPEN_GAP) {
    h.armed = true;
    h.held_since = -1;
    return false;
  }
  if (h.armed && gap < CLOSED_GAP) {
    // The first closed sample starts the clock: closed at 1000 ms, the hold returns true from 1400
    // ms, and on each later call while the pinch stays closed.
    if (h.held_since < 0) h.held_since = now_ms;
    return now_ms - h.held_since >= HOLD_MS;
  }
  // Between 0.023 and 0.03 the start time survives, so a pinch that wobbles to 0.025 resumes its
  // count. From 0.03 the count is lost but the arming stays.
  if (gap >= RELEASE_GAP) h.held_since = -1;
  return false;
}

void AdFrameMatch::reset_hold() { hands_ = {}; }

}  // namespace orv::shell
