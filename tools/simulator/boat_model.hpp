#pragma once

#include <cstdint>
#include <random>

namespace veyra::sim {

// True wind over the course: a mean direction and speed with two periodic oscillations and a
// random (mean-reverting) part each, the same for every boat on the water. Advanced in fixed steps.
class WindField {
 public:
  WindField(double mean_direction, double mean_speed, std::uint64_t seed);

  void advance_to(double t);
  double direction() const { return direction_; }  // degrees true, [0, 360)
  double speed() const { return speed_; }          // knots
  double mean_direction() const { return mean_direction_; }

 private:
  void step(double dt);

  double mean_direction_;
  double mean_speed_;
  std::mt19937_64 rng_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  double t_ = 0;
  double direction_noise_ = 0;
  double speed_noise_ = 0;
  double direction_;
  double speed_;
};

// Target speed through the water for a true wind angle (degrees, either sign) and speed (knots).
double polar_speed(double twa, double tws);
// Best upwind and downwind angles (positive degrees) and their speeds for a wind speed.
struct Targets {
  double upwind_twa, upwind_speed, downwind_twa, downwind_speed;
};
Targets polar_targets(double tws);

// The instruments' view of one boat at one moment. Units of the application: degrees, knots,
// metres; angles relative to the boat signed (positive: wind from starboard), bearings [0, 360).
struct BoatState {
  double lat, lon;
  double heading, heading_mag, magnetic_variation;
  double cog, sog;
  double boat_speed;
  double awa, aws;
  double twa, tws, twd;
  double heel, trim, rudder, leeway;
  double vmg, rot;  // rot: degrees per second, positive turning to starboard
  double target_twa, target_boat_speed, vmg_perc_of_target;
  double current_direction, current_speed;
  double depth;
};

// One boat sailing a windward-leeward course between a leeward mark at its start and a windward
// mark upwind of it: it sails the polar's target angles, tacks and gybes at the laylines and at the
// edges of a corridor around the wind axis, slows down through manoeuvres and feels the current.
class BoatModel {
 public:
  // speed_factor scales the polar speeds: below 1 the boat sails slower than its mates.
  BoatModel(double start_lat, double start_lon, double leg_nm, bool start_on_starboard,
            std::uint64_t seed, double speed_factor = 1.0);

  // Advances the boat to time t (seconds since start) under the given wind, in fixed steps.
  void advance_to(double t, WindField& wind);
  // The instrument values now, with a little sensor noise.
  BoatState sample();

  int tacks() const { return tacks_; }
  int gybes() const { return gybes_; }
  bool upwind() const { return upwind_; }

 private:
  void step(double dt, const WindField& wind);
  void start_manoeuvre(double new_twa);

  double lat0_, lon0_;           // leeward mark, the origin of the local frame
  double leg_m_;
  double speed_factor_;
  double x_ = 0, y_ = 0;         // metres east and north of the leeward mark
  double t_ = 0;
  bool upwind_ = true;
  double windward_x_ = 0, windward_y_ = 0;
  double twa_steer_;             // the angle the helm holds (signed)
  double twa_target_;            // where it is heading to (signed)
  bool manoeuvre_ = false;
  double last_manoeuvre_t_ = -1e9;
  double helm_noise_ = 0;
  double heading_ = 0, prev_heading_ = 0, rot_ = 0;
  double boat_speed_ = 0;
  double twd_ = 0, tws_ = 0;
  int tacks_ = 0, gybes_ = 0;
  std::mt19937_64 rng_;
  std::normal_distribution<double> normal_{0.0, 1.0};
};

// Angle helpers, degrees.
double wrap360(double a);
double wrap180(double a);  // (-180, 180]

}  // namespace veyra::sim
