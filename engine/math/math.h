#pragma once

// The whole math module in one include.
#include "engine/math/aabb.h"
#include "engine/math/basis.h"
#include "engine/math/bezier.h"
#include "engine/math/color.h"
#include "engine/math/interpolation.h"
#include "engine/math/kmeans.h"
#include "engine/math/noise.h"
#include "engine/math/plane.h"
#include "engine/math/polygon.h"
#include "engine/math/polyline.h"
#include "engine/math/quat.h"
#include "engine/math/rect2.h"
#include "engine/math/rng.h"
#include "engine/math/scalar.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
