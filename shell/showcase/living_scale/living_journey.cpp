/*
 * Turns a frame number into a camera pose by passing it through three clocks. shot_frame() takes
 * the public frame and applies the CUES retimes, bio_frame() holds and then eases in the intro,
 * and sample() reads the keyed curves at the result. sample_shot() adds the intro glide and the
 * pore moves, and sample_headset() swaps in its own view direction for part of the flight. The
 * constructor converts the keys to one unit and derives the slopes that the sampling and pan-rate
 * methods share. The other functions are static ramps and geometry that need no instance.
 */
#include "shell/showcase/living_scale/living_journey.h"

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"

namespace orv::shell {
namespace {

constexpr double kDeg = kPi / 180.0;

int sign(double v) { return (v > 0) - (v < 0); }

// Slope at the first or last key, from the two nearest secants. It is zero when the estimate
// disagrees in sign with the near secant d0, and is capped at 3 * d0 when the secants oppose:
// equal spans with d0 = 1 and d1 = -5 estimate 4 and return 3.
double end_slope(double h0, double h1, double d0, double d1) {
  const double s = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
  if (sign(s) != sign(d0)) return 0.0;
  if (sign(d0) != sign(d1) && std::abs(s) > 3 * std::abs(d0)) return 3 * d0;
  return s;
}

template <std::size_t N, std::size_t C>
LivingJourney::Table to_table(const std::array<std::array<double, C>, N>& rows) {
  LivingJourney::Table out;
  for (const auto& r : rows) out.emplace_back(r.begin(), r.end());
  return out;
}

}  // namespace

// Frames must rise strictly, since _slopes divides by the gap between rows, and mag must stay
// positive, since its logarithm is interpolated. The unit changes between rows 480 and 492, so mag
// 3593.75 followed by 156 is still a zoom in. The last two rows are equal and hold the pose.
const std::array<LivingJourney::Key, 102> LivingJourney::CAMERA_KEYS{{
    {0, 0.0, 0.0, 3.6, 0.28, 0.0, 0.0},
    {1, 0.0001, -0.0001, 3.515, 0.295, -0.004, 0.004},
    {4, 0.0008, -0.0004, 3.29, 0.343, -0.018, 0.034},
    {11, 0.0024, -0.0012, 2.942, 0.42, -0.045, 0.088},
    {23, 0.0059, -0.0024, 2.65, 0.525, -0.107, 0.165},
    {42, 0.014, -0.004, 2.417, 0.684, -0.2, 0.3},
    {54, 0.02556, -0.00799, 2.258, 0.814, -0.45, 0.49},
    {66, 0.04004, -0.01262, 2.079, 0.945, -0.75, 0.64},
    {78, 0.05728, -0.01836, 1.906, 1.083, -1.08, 0.78},
    {88, 0.07752, -0.02405, 1.785, 1.204, -1.31, 0.86},
    {96, 0.09552, -0.03047, 1.725, 1.291, -1.47, 0.9},
    {102, 0.10675, -0.03537, 1.677, 1.359, -1.6, 0.92},
    {108, 0.11441, -0.03905, 1.635, 1.456, -1.77, 0.97},
    {111, 0.1164, -0.04, 1.61, 1.533, -1.91, 1.045},
    {113, 0.11741, -0.04045, 1.587, 1.62, -2.04, 1.11},
    {115, 0.11821, -0.04073, 1.551, 1.736, -2.19, 1.18},
    {120, 0.11998, -0.04106, 1.438, 2.123, -2.77, 1.45},
    {126, 0.1242, -0.0419, 1.319, 2.69, -3.81, 1.95},
    {132, 0.1314863, -0.0434018, 1.23968095, 3.3363, -5.202, 2.576},
    {138, 0.1380472, -0.0447298, 1.17863181, 4.0497, -6.728, 3.258},
    {144, 0.1435676, -0.0459206, 1.13293031, 5.1365, -8.517, 4.046},
    {150, 0.1495078, -0.0472287, 1.09697583, 6.8423, -10.641, 4.977},
    {155, 0.1542579, -0.0485605, 1.07272606, 8.6085, -12.39, 5.768},
    {161, 0.1593443, -0.0511017, 1.04712423, 10.8336, -14.253, 6.629},
    {166, 0.1631795, -0.0546752, 1.02478221, 12.4695, -15.652, 7.228},
    {170, 0.1638327, -0.0562617, 1.00956215, 13.6565, -16.529, 7.585},
    {175, 0.1595341, -0.0540723, 0.9978189, 15.0101, -17.149, 7.814},
    {180, 0.1525293, -0.0499162, 0.98697672, 15.9346, -17.331, 7.739},
    {184, 0.145258, -0.046454, 0.97568, 16.6065, -17.0, 7.461},
    {190, 0.129, -0.038, 0.953, 18.0, -16.8, 7.0},
    {198, 0.1, -0.021, 0.922, 20.5, -15.9, 6.5},
    {206, 0.073, -0.008, 0.887, 23.6, -14.5, 5.3},
    {214, 0.058, -0.0005, 0.852, 26.5, -16.0, 1.3},
    {221, 0.051, 0.001, 0.827, 29.0, -21.9, -3.6},
    {228, 0.047, -0.0011, 0.808, 31.5, -28.0, -7.5},
    {236, 0.043, -0.0047, 0.795, 34.3, -37.8, -8.1},
    {244, 0.0405, -0.0073, 0.787, 37.0, -47.5, -5.4},
    {252, 0.0397, -0.0075, 0.7838, 39.4, -55.0, -3.1},
    {260, 0.0385, -0.0074, 0.781, 41.0, -59.0, -4.0},
    {267, 0.0371, -0.0063, 0.7792, 42.4, -61.0, -4.3},
    {274, 0.035, -0.0056, 0.7765, 43.8, -60.0, -5.0},
    {280, 0.0317, -0.0043, 0.7709, 45.4, -54.2, -5.3},
    {287, 0.02, -0.0019, 0.749, 47.0, -44.0, -4.8},
    {295, 0.0072, 0.002, 0.713, 48.5, -32.5, -3.4},
    {303, -0.0012, 0.0062, 0.671, 50.7, -21.0, -1.7},
    {311, -0.0054, 0.007, 0.632, 53.1, -9.1, -0.9},
    {320, -0.0061, 0.0061, 0.598, 55.8, 0.7, -3.1},
    {328, -0.0044, 0.0059, 0.574, 58.0, 8.4, -6.6},
    {335, -0.0007, 0.007, 0.5572, 60.0, 13.8, -10.2},
    {344, 0.0045, 0.0091, 0.5439, 63.0, 11.8, -15.8},
    {352, 0.0084, 0.01, 0.5361, 66.0, 5.4, -20.0},
    {361, 0.0111, 0.0097, 0.5303, 69.0, -4.9, -23.6},
    {367, 0.0112, 0.0094, 0.5273, 71.4, -10.5, -24.0},
    {373, 0.0093, 0.0091, 0.5237, 74.0, -14.6, -20.2},
    {379, 0.0063, 0.0089, 0.5184, 77.0, -15.8, -13.7},
    {384, 0.0037, 0.0086, 0.5102, 79.5, -13.1, -7.1},
    {390, 0.0026, 0.0072, 0.495, 82.4, -7.1, -2.8},
    {398, 0.0058, 0.0058, 0.469, 86.4, -0.2, -0.2},
    {406, 0.0122, 0.0053, 0.44, 92.7, 1.9, 0.2},
    {415, 0.0169, 0.0046, 0.411, 105.0, -1.2, -0.5},
    {423, 0.0138, 0.002, 0.3934, 121.0, -7.6, -1.3},
    {430, 0.0075, -0.0007, 0.38, 138.5, -11.2, -1.5},
    {434, 0.0039, -0.0021, 0.374, 157.1, -11.9, -1.1},
    {436, 0.0025, -0.0024, 0.3715, 169.1, -11.7, -0.9},
    {438, 0.001465, -0.00245, 0.369083049, 182.615, -10.6, -0.217},
    {440, 0.00076, -0.00225, 0.366545522, 200.5339, -9.1, 0.075},
    {442, 0.000148, -0.00185, 0.363168472, 224.3262, -7.1, 0.494},
    {444, -0.00025, -0.00137, 0.359042212, 261.9742, -5.28, 0.954},
    {446, -0.00010841, -0.00093451, 0.355040269, 326.2029, -4.137, 1.307},
    {448, 0.00041081, -0.00059803, 0.351853283, 406.6498, -4.208, 1.629},
    {451, 0.00076919, -0.00027186, 0.348464143, 560.5807, -4.725, 1.821},
    {454, 0.00070646, -0.00006216, 0.346200951, 810.497, -5.336, 1.252},
    {457, 0.0004982, 0.00004324, 0.344655528, 1106.3602, -5.678, 0.357},
    {460, 0.00030055, 0.00004833, 0.343573581, 1408.063, -5.48, -0.519},
    {463, 0.00012564, 0.00003336, 0.342816473, 1760.64, -5.112, -1.162},
    {466, 0.00005996, 0.00002011, 0.342261722, 2177.014, -4.474, -1.102},
    {469, 0.00001767, 0.00000606, 0.341844124, 2667.406, -3.335, -0.782},
    {472, 0.00000191, 0.0, 0.341526467, 3048.428, -2.238, -0.486},
    {475, 0.00000107, 0.0, 0.341292898, 3269.164, -1.158, -0.31},
    {478, 0.0000006, 0.0, 0.341109054, 3449.696, -0.231, -0.145},
    {480, 0.0, 0.0, 0.341, 3593.75, 0.0, 0.0},
    {492, -0.0008, 0.0006, 0.326, 156, -2.0, 1.8},
    {516, 0.00084414, -0.00477349, 0.3146, 328, -6.0, 7.0},
    {530, 0.00117331, -0.00516732, 0.31141, 505, -11.5, 11.8},
    {544, 0.00063477, -0.00475172, 0.30955, 693, -13.1, 13.1},
    {558, -0.00025666, -0.00428284, 0.30841, 948, -10.9, 10.1},
    {570, -0.00126102, -0.00393441, 0.30764, 1340, -6.8, 6.3},
    {580, -0.00211217, -0.0035707, 0.30718, 1820, -2.3, 2.8},
    {590, -0.00280293, -0.0029655, 0.30679, 2480, 2.7, -1.3},
    {600, -0.00311416, -0.00227034, 0.306635, 3310, 7.7, -5.4},
    {612, -0.00309336, -0.001324, 0.306487, 4060, 13.8, -10.2},
    {624, -0.00291056, -0.00051222, 0.30604, 4960, 19.4, -13.7},
    {636, -0.00252581, 0.00006226, 0.305245, 6570, 22.7, -15.5},
    {646, -0.00205774, 0.00036296, 0.30478, 9470, 22.3, -14.6},
    {656, -0.00156622, 0.00044689, 0.304645, 13600, 19.6, -12.2},
    {667, -0.00104713, 0.00036461, 0.304519, 17000, 15.2, -8.2},
    {678, -0.00067292, 0.00018229, 0.3044, 19200, 10.5, -4.6},
    {687, -0.00047, 0.000002, 0.30414, 21600, 7.2, -1.93},
    {690, -0.00046, 0.000004, 0.30406, 22500, 6.1, -1.2},
    {705, -0.00042, 0.000001, 0.30381, 26600, 1.8, 0.0},
    {720, -0.0004, 0.0, 0.3036 + 2.02 / 28500.0, 28500, 0.0, 0.0},
    {960, -0.0004, 0.0, 0.3036 + 2.02 / 28500.0, 28500, 0.0, 0.0},
}};

// The first and last frames match the window tested in sample_headset(); move them together.
const std::array<std::array<double, 3>, 19> LivingJourney::XR_CYTOPLASM{{
    {197, -14.68, 6.79},
    {217, -15.5, 8.08},
    {237, -17.04, 3.36},
    {257, -27.61, -3.14},
    {278, -42.12, -5.17},
    {295, -51.43, -4.38},
    {312, -41.97, -4.59},
    {335, -25.6, -4.41},
    {352, -13.22, -4.83},
    {367, -3.43, -6.43},
    {384, 1.77, -3.64},
    {400, -6.73, -0.22},
    {415, -13.4, 4.82},
    {432, -4.8, 0.88},
    {446, 0.95, -0.44},
    {461, -5.64, -1.21},
    {475, -10.92, -0.82},
    {487, -7.9, 0.85},
    {501, -5.5, 4.79},
}};

// Sorted by rising z for _slopes, although rail_points() walks the table from its far end.
const std::array<std::array<double, 3>, 18> LivingJourney::RAIL_KEYS{{
    {0.3415, -0.02, -0.014},
    {0.346, -0.029, -0.016},
    {0.363, -0.03, -0.023},
    {0.372, -0.023, -0.02},
    {0.41, -0.009, -0.025},
    {0.45, 0.01, -0.024},
    {0.51, 0.014, -0.023},
    {0.552, 0.014, -0.023},
    {0.6, 0.019, -0.029},
    {0.66, 0.02, -0.02},
    {0.719, 0.014, -0.017},
    {0.759, 0.016, -0.009},
    {0.769, 0.018, -0.013},
    {0.785, 0.034, -0.013},
    {0.8, 0.036, -0.014},
    {0.835, 0.021, -0.019},
    {0.875, 0.013, -0.023},
    {0.889, 0.012, -0.03},
}};

// Windows must be in order and must not overlap. Each offset is the total in force after its
// window, not an increment: the second cue moves it from 6 to 15.6, and the third takes it back to
// 0.
const std::array<std::array<double, 3>, 5> LivingJourney::CUES{{
    {382, 454, 6.0},
    {454, 516, 15.6},
    {538, 620, 0.0},
    {677, 753, -6.0},
    {786, 906, 0.0},
}};

Vec3 LivingJourney::Sample::forward() const {
  return Vec3(static_cast<float>(std::sin(yaw) * std::cos(pitch)), static_cast<float>(std::sin(pitch)),
              static_cast<float>(-std::cos(yaw) * std::cos(pitch)));
}

LivingJourney::LivingJourney() {
  for (const Key& k : CAMERA_KEYS) {
    std::vector<double> row(k.begin(), k.end());
    // Past the pore the keys are authored in inner units; the camera is
    // sampled in macro units throughout.
    if (row[0] > 480.0) {
      // Lengths shrink about the pore plane while mag, a factor per unit of length, grows to
      // match: row 492 turns z 0.326 into 0.34052 and mag 156 into 4875. This has to precede
      // _slopes, which must see the values that are interpolated.
      row[1] *= INNER_UNIT;
      row[2] *= INNER_UNIT;
      row[3] = PORE_Z + (row[3] - PORE_Z) * INNER_UNIT;
      row[4] /= INNER_UNIT;
    }
    keys_.push_back(std::move(row));
  }
  for (int c = 1; c <= 6; ++c) slopes_[c] = _slopes(keys_, c);
  xr_ = to_table(XR_CYTOPLASM);
  for (int c = 1; c <= 2; ++c) xr_slopes_[c] = _slopes(xr_, c);
}

// Working in logarithms makes the zoom even in ratio: midway between 100 and 10000 lies 1000, not
// 5050. Whoever interpolates column 4 must apply exp to the result, as sample() does.
double LivingJourney::_value(const Table& keys, int row, int column) {
  const double v = keys[row][column];
  return column == 4 ? std::log(v) : v;
}

// Slopes are chosen so that the curve between two keys does not overshoot either of them. Two rows
// give a straight line; fewer give zeros.
std::vector<double> LivingJourney::_slopes(const Table& keys, int column) {
  const int n = static_cast<int>(keys.size());
  std::vector<double> m(n, 0.0);
  if (n < 2) return m;
  std::vector<double> h(n - 1), d(n - 1);
  for (int i = 0; i + 1 < n; ++i) {
    h[i] = keys[i + 1][0] - keys[i][0];
    d[i] = (_value(keys, i + 1, column) - _value(keys, i, column)) / h[i];
  }
  if (n == 2) {
    m[0] = m[1] = d[0];
    return m;
  }
  for (int i = 1; i + 1 < n; ++i) {
    // A key where the values turn back or run level gets slope zero, which keeps the extremum on
    // the key itself. It also keeps zero secants out of the divisions below.
    if (d[i - 1] * d[i] <= 0) continue;
    const double w1 = 2 * h[i] + h[i - 1];
    const double w2 = h[i] + 2 * h[i - 1];
    // Weighted harmonic mean, which leans to the gentler side: equal spans with secants 1 and 3
    // give 1.5 rather than 2.
    m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i]);
  }
  m[0] = end_slope(h[0], h[1], d[0], d[1]);
  m[n - 1] = end_slope(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
  return m;
}

// A position exactly on an inner key belongs to the segment that starts there. Positions outside
// the table get the first or last segment and are not clamped, so callers must limit the position
// themselves. With two or more rows, the returned index plus one is a valid row.
int LivingJourney::_segment(const Table& keys, double position) {
  const int n = static_cast<int>(keys.size());
  for (int i = 0; i <= n - 3; ++i)
    if (position < keys[i + 1][0]) return i;
  return std::max(n - 2, 0);
}

// Cubic Hermite curve through both keys with the given slopes per unit of column 0. For column 4
// the result is still a logarithm.
double LivingJourney::_interpolate(const Table& keys, const std::vector<double>& slopes, int column, int segment,
                                   double position) {
  const double a = _value(keys, segment, column);
  const double b = _value(keys, segment + 1, column);
  if (a == b) return a;
  const double span = keys[segment + 1][0] - keys[segment][0];
  const double t = (position - keys[segment][0]) / span;
  return a + (b - a) * t * t * (3 - 2 * t) +
         span * t * (1 - t) * ((1 - t) * slopes[segment] - t * slopes[segment + 1]);
}

LivingJourney::Sample LivingJourney::sample(double bio) const {
  const double f = std::clamp(bio, 0.0, keys_.back()[0]);
  const int i = _segment(keys_, f);
  const auto at = [&](int c) { return _interpolate(keys_, slopes_[c], c, i, f); };
  Sample s;
  s.x = at(1);
  s.y = at(2);
  s.z = at(3);
  s.mag = std::exp(at(4));
  s.yaw = at(5) * kDeg;
  s.pitch = at(6) * kDeg;
  return s;
}

double LivingJourney::smoothstep(double first, double last, double x) { return orv::smoothstep(first, last, x); }

double LivingJourney::quintic(double first, double last, double x) { return quintic_step(first, last, x); }

// Inside a window the offset eases from the previous total to the new one: at 485, halfway through
// the second cue, it is 6 + 9.6 * 0.5 = 10.8, giving 474.2. Between windows the last total stands.
double LivingJourney::shot_frame(double f) {
  double previous = 0.0;
  for (const auto& [start, end, offset] : CUES) {
    if (f <= start) return f - previous;
    if (f < end) return f - (previous + (offset - previous) * quintic(start, end, f));
    previous = offset;
  }
  return f - previous;
}

// Stays at 0 through frame 72, then catches up with the plain shift by frame 144. At 108 it gives
// (36 + 38.4) * 0.5 = 37.2; at 144 both branches give 110.4 with the same speed, so the join does
// not show.
double LivingJourney::bio_frame(double s) {
  if (s >= REMAP_END) return s - BIO_OFFSET;
  const double r = std::max(s - INTRO_END, 0.0);
  return (r + (INTRO_END - BIO_OFFSET)) * quintic(0.0, INTRO_END, r);
}

LivingJourney::Sample LivingJourney::sample_shot(double s) const {
  Sample pose = sample(bio_frame(s));
  const double r = std::max(s, 0.0) - INTRO_END;
  // Runs from -1 at frame 0 to 0 at frame 72, so the camera drifts in while the biology clock
  // stands still: z starts at 3.6 + 0.55 = 4.15 and mag near 0.24. The drift carries on past 72 at
  // the same speed and fades out by 144.
  const double glide = (r / INTRO_END) * (1 - quintic(0.0, INTRO_END, r));
  pose.z -= INTRO_Z_SPAN * glide;
  pose.mag *= std::exp(INTRO_LOG_MAG_SPAN * glide);
  // The authored moves of the pore approach, on the shot clock.
  const auto q = [s](double a, double b) { return quintic(a, b, s); };
  // Each difference of ramps rises to 1 and returns to 0, so these moves leave the keyed pose
  // unchanged before frame 348 and after 432.
  const double dip = q(348, 386) - q(399, 432);
  const double arc = q(357, 395) - q(395, 423);
  pose.x += 0.0073 * arc;
  pose.y -= 0.0026 * dip;
  pose.pitch += 25.3 * kDeg * (q(362, 405) - q(405, 430));
  pose.yaw -= 2.5 * kDeg * (q(349, 370) - q(374, 394));
  pose.yaw -= 6.15 * kDeg * (q(364, 386) - q(392, 411));
  return pose;
}

LivingJourney::Sample LivingJourney::sample_public(double p) const { return sample_shot(shot_frame(p)); }

LivingJourney::Sample LivingJourney::sample_headset(double p) const {
  Sample pose = sample_public(p);
  // Position and magnification stay those of the film. Both ends are excluded because the blend
  // weight is zero there, and the test keeps p within the table's frames.
  if (!(p > 197.0 && p < 501.0)) return pose;
  const double turn = smoothstep(197, 224, p) - smoothstep(482, 501, p);
  const int i = _segment(xr_, p);
  const double yaw = _interpolate(xr_, xr_slopes_[1], 1, i, p) * kDeg;
  const double pitch = _interpolate(xr_, xr_slopes_[2], 2, i, p) * kDeg;
  // Written as a weighted sum so a full turn lands on the curve exactly.
  pose.yaw = pose.yaw * (1 - turn) + yaw * turn;
  pose.pitch = pose.pitch * (1 - turn) + pitch * turn;
  return pose;
}

double LivingJourney::duplex_turn(double f) { return 133.0 * kDeg * (1 - quintic(504, 714, f)); }

// The outer gate has closed by frame 176, just as the inner one starts to open, so the two are not
// open together. The inner weights 0.38 and 0.62 add up to a full opening at 202.
double LivingJourney::iris_open(double f, bool inner_gate) {
  if (inner_gate)
    return (0.38 * std::pow(smoothstep(176, 186, f), 0.6) + 0.62 * quintic(185, 202, f)) * (1 - quintic(208, 215, f));
  return quintic(96, 132, f) * (1 - quintic(152, 176, f));
}

double LivingJourney::pore_open(double f) { return quintic(444, 468, f); }

Basis LivingJourney::oriented_y(const Vec3& y, const Vec3& radial) {
  // Measured before normalising, against the radial's own length: what
  // rounding leaves of a radial along y would normalise to y itself (a flat
  // basis), while a short radial in macro units is still a direction.
  Vec3 x = radial - y * dot(radial, y);
  // With y of unit length, what remains has squared length |radial|² sin² of the angle between
  // them, so the test does not depend on scale. A zero radial passes as 0 <= 0 and takes the
  // fallback too.
  if (dot(x, x) <= 0.01f * dot(radial, radial)) x = Vec3(1, 0, 0) - y * y.x;
  x = normalized(x);
  return Basis(x, y, cross(x, y));
}

// Each of the 17 segments gives 16 points evenly spaced in z and leaves out its inner key, which
// the next segment supplies. The last key is added at the end, making 273 points without repeats.
std::vector<Vec3> LivingJourney::rail_points() {
  const Table rail = to_table(RAIL_KEYS);
  const std::vector<double> mx = _slopes(rail, 1), my = _slopes(rail, 2);
  std::vector<Vec3> out;
  const auto point = [&](int i, double z) {
    out.emplace_back(static_cast<float>(_interpolate(rail, mx, 1, i, z)),
                     static_cast<float>(_interpolate(rail, my, 2, i, z)), static_cast<float>(z));
  };
  // From the rail's outer end inward to the pore.
  for (int i = static_cast<int>(rail.size()) - 2; i >= 0; --i)
    for (int j = 16; j >= 1; --j) point(i, rail[i][0] + (rail[i + 1][0] - rail[i][0]) * j / 16.0);
  out.emplace_back(static_cast<float>(rail[0][1]), static_cast<float>(rail[0][2]), static_cast<float>(rail[0][0]));
  return out;
}

// Subtracts in 64 bits and narrows afterwards. Near z = 0.34 a float steps by about 3e-8, which
// the final magnification of 890625 would turn into jumps of almost 3 cm.
Vec3 LivingJourney::relative(const Sample& pose, const Triple& anchor) {
  return Vec3(static_cast<float>((anchor.x - pose.x) * pose.mag), static_cast<float>((anchor.y - pose.y) * pose.mag),
              static_cast<float>((anchor.z - pose.z) * pose.mag));
}

// Macro position to inner units, with CORE_ANCHOR as the origin; no magnification is applied.
Vec3 LivingJourney::core_point(const Triple& p) {
  const Vec3 d(static_cast<float>(p.x - CORE_ANCHOR.x), static_cast<float>(p.y - CORE_ANCHOR.y),
               static_cast<float>(p.z - CORE_ANCHOR.z));
  return d / static_cast<float>(INNER_UNIT);
}

double LivingJourney::film_fov(double f, double base) {
  const auto q = [f](double a, double b) { return quintic(a, b, f); };
  const double fold = q(133, 222) - q(234, 291);
  const double motor = q(224, 293) - q(301, 340);
  const double rim = q(347, 394) - q(397, 437);
  const double field = q(407, 439) - q(440, 485);
  const double power =
      std::pow(1.155, fold) * std::pow(1.46, motor) * std::pow(0.885, rim) / std::pow(1.18, field);
  // power scales the image, so it divides the tangent of the half angle, not the angle. At frame
  // 297 only motor is up, and a base of 70° narrows to about 51.2°.
  return 2 * std::atan(std::tan(base * kDeg / 2) / power) / kDeg;
}

// Three tilts that overlap as one hands over to the next; from frame 395 to 399 only the last is
// in force, at its full -10.9°.
double LivingJourney::film_bank(double f) {
  const auto q = [f](double a, double b) { return quintic(a, b, f); };
  return (-5.1 * (q(191, 244) - q(244, 285)) + 6.1 * (q(284, 328) - q(328, 384)) -
          10.9 * (q(354, 395) - q(399, 456))) *
         kDeg;
}

double LivingJourney::film_shutter(double f) {
  const auto s = [f](double a, double b) { return smoothstep(a, b, f); };
  // Both branches are zero at 340: the first has faded by 322 and the second starts at 462, so the
  // switch makes no jump.
  if (f < 340)
    return 0.19 * s(139, 183) * (1 - s(211, 249)) + 0.16 * s(208, 248) * (1 - s(299, 322));
  return 0.113 * s(462, 481) * (1 - s(501, 526));
}

// Differentiates the curve of _interpolate for yaw and pitch. The keys hold degrees per frame of
// column 0, so the result is in degrees per second.
double LivingJourney::pan_rate(double bio) const {
  const double f = std::clamp(bio, 0.0, keys_.back()[0]);
  const int i = _segment(keys_, f);
  const double span = keys_[i + 1][0] - keys_[i][0];
  const double t = (f - keys_[i][0]) / span;
  double d[2];
  for (int c = 5; c <= 6; ++c) {
    const double a = _value(keys_, i, c), b = _value(keys_, i + 1, c);
    const std::vector<double>& m = slopes_[c];
    d[c - 5] = 6 * t * (1 - t) * (b - a) / span + (1 - t) * (1 - 3 * t) * m[i] + t * (3 * t - 2) * m[i + 1];
  }
  return std::hypot(d[0], d[1]) * FPS;
}

// Chain rule over the clocks: the keyed pan rate times the speed of each remap. Through frame 72
// the biology clock stands still, so nothing turns.
double LivingJourney::public_pan_rate(double p) const {
  if (p <= INTRO_END) return 0.0;
  double rate = 1.0, previous = 0.0;
  for (const auto& [start, end, offset] : CUES) {
    if (p <= start) break;
    if (p < end) {
      const double t = (p - start) / (end - start);
      // Speed of shot_frame() inside a window, from the quintic's derivative 30t²(1-t)². At 485 it
      // is 1 - 9.6 * 1.875 / 62, about 0.71.
      rate = 1 - (offset - previous) * 30 * t * t * (1 - t) * (1 - t) / (end - start);
      break;
    }
    previous = offset;
  }
  // The turning moves end at shot frame 430, which the first cue delays to just before public
  // frame 436.
  if (p > 349 && p < 436) {
    // The authored pore moves turn the view on top of the keys: measure it.
    const Sample a = sample_public(p - 0.001), b = sample_public(p + 0.001);
    return std::hypot((b.yaw - a.yaw) / kDeg, (b.pitch - a.pitch) / kDeg) * FPS / 0.002;
  }
  double r = pan_rate(bio_frame(shot_frame(p))) * rate;
  if (p < REMAP_END) {
    const double s = p - INTRO_END, u = s / INTRO_END;
    // Speed of bio_frame() by the product rule: at 108 it is 0.5 + 74.4 * 1.875 / 72, about 2.44.
    // No cue starts before 382, so p serves as the shot frame here.
    r *= quintic(0, INTRO_END, s) + (s + INTRO_END - BIO_OFFSET) * 30 * u * u * (1 - u) * (1 - u) / INTRO_END;
  }
  return r;
}

// Takes the peak yaw and pitch rates of each key segment separately and combines them, even if
// they fall at different times, so the result can exceed the keyed rate actually reached.
double LivingJourney::pan_rate_bound() const {
  double best = 0.0;
  const double k = (INTRO_END - BIO_OFFSET) / INTRO_END;
  // Where the intro remap runs fastest, as a fraction of its 72 frames: the positive root of 3u² -
  // 2(1 - k)u - k = 0, about 0.605.
  const double crest = ((1 - k) + std::sqrt((1 - k) * (1 - k) + 3 * k)) / 3;
  for (std::size_t i = 0; i + 1 < keys_.size(); ++i) {
    const double span = keys_[i + 1][0] - keys_[i][0];
    double bound[2];
    for (int c = 5; c <= 6; ++c) {
      const double m0 = slopes_[c][i], m1 = slopes_[c][i + 1];
      const double delta = (_value(keys_, i + 1, c) - _value(keys_, i, c)) / span;
      // The rate along a segment is the quadratic a * t² + b * t + m0, so its largest size lies at
      // an end or at the vertex.
      const double a = 3 * (m0 + m1 - 2 * delta), b = 6 * delta - 4 * m0 - 2 * m1;
      const double t = std::abs(a) <= 1e-12 ? 0.0 : std::clamp(-b / (2 * a), 0.0, 1.0);
      bound[c - 5] = std::max({std::abs(m0), std::abs(m1), std::abs(a * t * t + b * t + m0)});
    }
    double rate = FPS * std::hypot(bound[0], bound[1]);
    if (keys_[i][0] < REMAP_END - BIO_OFFSET) {
      // The remap reaches biology frame b no earlier than u = b / 72 - k, and past the crest its
      // speed only falls. The later of the two points therefore gives the segment's highest
      // factor: key 102 uses 0.883, while early keys use the crest.
      const double u = std::max(crest, keys_[i][0] / INTRO_END - k);
      rate *= quintic(0, 1, u) + (u + k) * 30 * u * u * (1 - u) * (1 - u);
    }
    best = std::max(best, rate);
  }
  return best;
}

}  // namespace orv::shell
