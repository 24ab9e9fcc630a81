#include "shell/showcase/living_scale/living_scale_world.h"

namespace orv::shell {

void LivingScaleWorld::_crowd() {}

}  // namespace orv::shell
