#include "boat_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace veyra::sim {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kStep = 0.05;              // seconds per model step
constexpr double kMetresPerNm = 1852.0;
constexpr double kKnotToMs = kMetresPerNm / 3600.0;
constexpr double kMetresPerDegLat = 111320.0;
constexpr double kCurrentDirection = 70;    // degrees true the current flows to
constexpr double kCurrentSpeed = 0.3;       // knots
constexpr double kMagneticVariation = 3.2;  // east positive
constexpr double kTurnRate = 7;             // degrees per second through a manoeuvre
constexpr double kSpeedLag = 5;             // seconds, boat speed follows the polar
constexpr double kCorridorM = 0.08 * kMetresPerNm;  // half width of the beat/run around the axis
constexpr double kMinLegTime = 40;          // seconds between manoeuvres

double rad(double deg) { return deg * kPi / 180.0; }
double deg(double r) { return r * 180.0 / kPi; }

// Fraction of the wind-speed maximum reached at a true wind angle.
constexpr std::array<std::pair<double, double>, 15> kPolarShape{{{0, 0},
                                                                {25, 0},
                                                                {32, 0.55},
                                                                {38, 0.78},
                                                                {45, 0.88},
                                                                {52, 0.93},
                                                                {60, 0.96},
                                                                {75, 1.0},
                                                                {90, 1.0},
                                                                {110, 0.98},
                                                                {120, 0.95},
                                                                {135, 0.88},
                                                                {150, 0.80},
                                                                {165, 0.66},
                                                                {180, 0.58}}};

double shape(double twa) {
  twa = std::min(180.0, std::abs(twa));
  for (std::size_t i = 1; i < kPolarShape.size(); ++i) {
    auto [a1, f1] = kPolarShape[i];
    if (twa <= a1) {
      auto [a0, f0] = kPolarShape[i - 1];
      return f0 + (f1 - f0) * (twa - a0) / (a1 - a0);
    }
  }
  return kPolarShape.back().second;
}

}  // namespace

double wrap360(double a) {
  a = std::fmod(a, 360.0);
  return a < 0 ? a + 360.0 : a;
}

double wrap180(double a) {
  a = wrap360(a);
  return a > 180.0 ? a - 360.0 : a;
}

double polar_speed(double twa, double tws) {
  double top = 8.2 * (1 - std::exp(-std::max(0.0, tws) / 6.5));
  return top * shape(twa);
}

Targets polar_targets(double tws) {
  Targets t{45, 0, 150, 0};
  double best_up = -1, best_down = -1;
  for (double a = 30; a <= 70; a += 0.5) {
    double vmg = polar_speed(a, tws) * std::cos(rad(a));
    if (vmg > best_up) best_up = vmg, t.upwind_twa = a, t.upwind_speed = polar_speed(a, tws);
  }
  for (double a = 120; a <= 180; a += 0.5) {
    double vmg = -polar_speed(a, tws) * std::cos(rad(a));
    if (vmg > best_down) best_down = vmg, t.downwind_twa = a, t.downwind_speed = polar_speed(a, tws);
  }
  return t;
}

WindField::WindField(double mean_direction, double mean_speed, std::uint64_t seed)
    : mean_direction_(mean_direction),
      mean_speed_(mean_speed),
      rng_(seed * 7919 + 17),
      direction_(mean_direction),
      speed_(mean_speed) {}

void WindField::advance_to(double t) {
  while (t_ + kStep <= t) step(kStep);
}

void WindField::step(double dt) {
  t_ += dt;
  // Ornstein-Uhlenbeck parts: direction sigma 2.5 degrees over a minute, gusts 0.8 kn over 20 s.
  direction_noise_ += -direction_noise_ * dt / 60 + 2.5 * std::sqrt(2 * dt / 60) * normal_(rng_);
  speed_noise_ += -speed_noise_ * dt / 20 + 0.8 * std::sqrt(2 * dt / 20) * normal_(rng_);
  direction_ = wrap360(mean_direction_ + 7 * std::sin(2 * kPi * t_ / 480) +
                       3 * std::sin(2 * kPi * t_ / 110 + 1.3) + direction_noise_);
  speed_ = std::max(2.0, mean_speed_ * (1 + 0.12 * std::sin(2 * kPi * t_ / 300 + 0.4)) + speed_noise_);
}

BoatModel::BoatModel(double start_lat, double start_lon, double leg_nm, bool start_on_starboard,
                     std::uint64_t seed, double speed_factor)
    : lat0_(start_lat),
      lon0_(start_lon),
      leg_m_(leg_nm * kMetresPerNm),
      speed_factor_(speed_factor),
      rng_(seed * 104729 + 3) {
  twa_steer_ = twa_target_ = start_on_starboard ? 45 : -45;
}

void BoatModel::advance_to(double t, WindField& wind) {
  // The first step sets the boat up already sailing, so that the first sample is meaningful.
  if (t_ == 0) {
    wind.advance_to(kStep);
    step(kStep, wind);
  }
  while (t_ + kStep <= t) {
    wind.advance_to(t_ + kStep);
    step(kStep, wind);
  }
}

void BoatModel::start_manoeuvre(double new_twa) {
  twa_target_ = new_twa;
  manoeuvre_ = true;
  last_manoeuvre_t_ = t_;
  (upwind_ ? tacks_ : gybes_) += 1;
}

void BoatModel::step(double dt, const WindField& wind) {
  t_ += dt;
  twd_ = wind.direction();
  tws_ = wind.speed();
  if (t_ <= dt) {
    // The windward mark lies upwind of the leeward mark along the mean wind.
    windward_x_ = leg_m_ * std::sin(rad(wind.mean_direction()));
    windward_y_ = leg_m_ * std::cos(rad(wind.mean_direction()));
    boat_speed_ = speed_factor_ * polar_speed(twa_steer_, tws_);
    heading_ = wrap360(twd_ - twa_steer_);
  }
  Targets targets = polar_targets(tws_);

  // Rounding a mark turns the boat onto the next leg: a bear-away or a round-up that keeps the tack.
  double mark_x = upwind_ ? windward_x_ : 0, mark_y = upwind_ ? windward_y_ : 0;
  double dx = mark_x - x_, dy = mark_y - y_;
  if (std::hypot(dx, dy) < 60 && !manoeuvre_) {
    upwind_ = !upwind_;
    double side = twa_steer_ >= 0 ? 1 : -1;
    twa_target_ = side * (upwind_ ? targets.upwind_twa : targets.downwind_twa);
    manoeuvre_ = true;
    last_manoeuvre_t_ = t_;
    mark_x = upwind_ ? windward_x_ : 0, mark_y = upwind_ ? windward_y_ : 0;
    dx = mark_x - x_, dy = mark_y - y_;
  }

  double target_abs = upwind_ ? targets.upwind_twa : targets.downwind_twa;
  if (!manoeuvre_) {
    double side = twa_steer_ >= 0 ? 1 : -1;
    twa_target_ = side * target_abs;
    // The angle off the wind at which the boat would point straight at the mark.
    double mark_bearing = deg(std::atan2(dx, dy));
    double mark_twa = wrap180(twd_ - mark_bearing);
    // Distance across the wind axis, positive to the right looking upwind.
    double axis = rad(wind.mean_direction());
    double across = x_ * std::cos(axis) - y_ * std::sin(axis);
    double heading_now = wrap360(twd_ - twa_steer_);
    double drift_across = std::sin(rad(heading_now)) * std::cos(axis) - std::cos(rad(heading_now)) * std::sin(axis);
    // Past the other tack's (gybe's) layline, with a little overstand: time to turn.
    bool laid = upwind_ ? (side > 0 ? mark_twa <= -(target_abs + 2) : mark_twa >= target_abs + 2)
                        : (side > 0 ? mark_twa < 0 && mark_twa >= -(target_abs - 2)
                                    : mark_twa > 0 && mark_twa <= target_abs - 2);
    bool off_axis = std::abs(across) > kCorridorM && across * drift_across > 0;
    // Once the mark can be fetched on this tack, point straight at it.
    bool fetching = std::signbit(mark_twa) == std::signbit(side) &&
                    (upwind_ ? std::abs(mark_twa) >= target_abs : std::abs(mark_twa) <= target_abs);
    if (fetching && !laid) twa_target_ = mark_twa;
    if ((laid || (off_axis && !fetching)) && t_ - last_manoeuvre_t_ > kMinLegTime) start_manoeuvre(-side * target_abs);
  }

  // The helm turns towards the target angle: through the wind when tacking, through dead downwind
  // when gybing, at a limited rate; out of manoeuvres it holds the angle with a little wander.
  double error = twa_target_ - twa_steer_;
  if (manoeuvre_) {
    double delta = std::clamp(error, -kTurnRate * dt, kTurnRate * dt);
    if (!upwind_ && std::abs(twa_steer_) > 100 && std::signbit(twa_target_) != std::signbit(twa_steer_)) {
      // Gybe: move the angle outwards through 180 and wrap to the other side.
      double next = twa_steer_ + (twa_steer_ > 0 ? kTurnRate * dt : -kTurnRate * dt);
      twa_steer_ = wrap180(next);
    } else {
      twa_steer_ += delta;
    }
    if (std::abs(twa_target_ - twa_steer_) < 0.5) twa_steer_ = twa_target_, manoeuvre_ = false;
  } else {
    helm_noise_ += -helm_noise_ * dt / 8 + 1.2 * std::sqrt(2 * dt / 8) * normal_(rng_);
    twa_steer_ = twa_target_ + helm_noise_;
  }

  prev_heading_ = heading_;
  heading_ = wrap360(twd_ - twa_steer_);
  rot_ = t_ <= dt ? 0 : wrap180(heading_ - prev_heading_) / dt;

  double polar = speed_factor_ * polar_speed(twa_steer_, tws_);
  boat_speed_ += (polar - boat_speed_) * std::min(1.0, dt / kSpeedLag);

  // Leeway: the hull slides to leeward when sailing close to the wind.
  double leeway = std::abs(twa_steer_) < 90 ? -std::copysign(1.0, twa_steer_) * 3.5 * std::cos(rad(twa_steer_)) * std::min(1.0, 4 / std::max(boat_speed_, 1.0))
                                            : 0;
  double course_through_water = heading_ + leeway;
  double vx = boat_speed_ * std::sin(rad(course_through_water)) + kCurrentSpeed * std::sin(rad(kCurrentDirection));
  double vy = boat_speed_ * std::cos(rad(course_through_water)) + kCurrentSpeed * std::cos(rad(kCurrentDirection));
  x_ += vx * kKnotToMs * dt;
  y_ += vy * kKnotToMs * dt;
}

BoatState BoatModel::sample() {
  auto noise = [&](double sigma) { return sigma * normal_(rng_); };
  BoatState s{};
  s.lat = lat0_ + y_ / kMetresPerDegLat;
  s.lon = lon0_ + x_ / (kMetresPerDegLat * std::cos(rad(lat0_)));
  s.twd = wrap360(twd_ + noise(0.5));
  s.tws = std::max(0.0, tws_ + noise(0.15));
  s.boat_speed = std::max(0.0, boat_speed_ + noise(0.03));
  s.heading = wrap360(heading_ + noise(0.3));
  s.magnetic_variation = kMagneticVariation;
  s.heading_mag = wrap360(s.heading - kMagneticVariation);
  s.twa = wrap180(s.twd - s.heading);
  // Apparent wind from the true wind and the boat's own motion.
  double tw = rad(s.twa);
  double ax = s.tws * std::cos(tw) + s.boat_speed, ay = s.tws * std::sin(tw);
  s.aws = std::hypot(ax, ay);
  s.awa = deg(std::atan2(ay, ax));
  s.leeway = std::abs(s.twa) < 90 ? -std::copysign(1.0, s.twa) * 3.5 * std::cos(tw) * std::min(1.0, 4 / std::max(s.boat_speed, 1.0)) : 0;
  double course = rad(s.heading + s.leeway);
  double vx = s.boat_speed * std::sin(course) + kCurrentSpeed * std::sin(rad(kCurrentDirection));
  double vy = s.boat_speed * std::cos(course) + kCurrentSpeed * std::cos(rad(kCurrentDirection));
  s.sog = std::hypot(vx, vy);
  s.cog = wrap360(deg(std::atan2(vx, vy)));
  // Heel to leeward grows with the sideways force of the apparent wind.
  s.heel = -std::copysign(1.0, s.awa) * std::min(28.0, 0.06 * s.aws * s.aws * std::abs(std::sin(rad(s.awa)))) + noise(0.4);
  s.trim = -0.4 - 0.05 * s.boat_speed + noise(0.1);
  s.rot = rot_;
  s.rudder = std::clamp(2.2 * rot_ + 0.15 * -s.heel, -35.0, 35.0) + noise(0.3);
  s.vmg = s.boat_speed * std::cos(tw);
  Targets targets = polar_targets(s.tws);
  bool up = std::abs(s.twa) < 90;
  s.target_twa = up ? targets.upwind_twa : targets.downwind_twa;
  s.target_boat_speed = up ? targets.upwind_speed : targets.downwind_speed;
  double target_vmg = std::abs(s.target_boat_speed * std::cos(rad(s.target_twa)));
  s.vmg_perc_of_target = target_vmg > 0 ? 100 * std::abs(s.vmg) / target_vmg : 0;
  s.current_direction = kCurrentDirection;
  s.current_speed = kCurrentSpeed;
  s.depth = 14 + 4 * std::sin(x_ / 300) * std::cos(y_ / 420) + noise(0.05);
  return s;
}

}  // namespace veyra::sim
