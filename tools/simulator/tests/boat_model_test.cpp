#include "boat_model.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace veyra::sim {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(Polar, TargetsAreCloseHauledAndBroadReachesWithSensibleSpeeds) {
  for (double tws : {6.0, 12.0, 20.0}) {
    Targets t = polar_targets(tws);
    EXPECT_GT(t.upwind_twa, 35) << tws;
    EXPECT_LT(t.upwind_twa, 55) << tws;
    EXPECT_GT(t.downwind_twa, 135) << tws;
    EXPECT_LT(t.downwind_twa, 170) << tws;
    EXPECT_GT(t.upwind_speed, 2) << tws;
    EXPECT_LT(t.downwind_speed, 10) << tws;
  }
  EXPECT_DOUBLE_EQ(polar_speed(10, 12), 0);  // no speed head to wind
  EXPECT_LT(polar_speed(45, 6), polar_speed(45, 16));
}

TEST(BoatModel, SailsTheCourseWithTacksAndGybesOverHalfAnHour) {
  WindField wind(225, 12, 1);
  BoatModel boat(54.43, 10.25, 0.6, true, 1);
  BoatState first = boat.sample();
  bool went_downwind = false;
  for (double t = 1; t <= 1800; t += 1) {
    boat.advance_to(t, wind);
    went_downwind |= !boat.upwind();
    BoatState s = boat.sample();
    ASSERT_TRUE(std::isfinite(s.lat) && std::isfinite(s.lon) && std::isfinite(s.boat_speed)) << t;
    ASSERT_GE(s.boat_speed, 0);
    ASSERT_LT(s.boat_speed, 12);
    ASSERT_LT(std::abs(s.heel), 35);
    ASSERT_GE(s.heading, 0);
    ASSERT_LT(s.heading, 360);
  }
  EXPECT_TRUE(went_downwind);
  EXPECT_GE(boat.tacks(), 2);
  EXPECT_GE(boat.gybes(), 1);
  BoatState last = boat.sample();
  EXPECT_NE(first.lat, last.lat);
}

TEST(BoatModel, AnglesAndSpeedsAreConsistentWithEachOther) {
  WindField wind(180, 14, 3);
  BoatModel boat(0, 0, 0.6, false, 3);
  for (double t = 5; t <= 600; t += 5) {
    boat.advance_to(t, wind);
    BoatState s = boat.sample();
    // True wind angle is the wind's direction off the bow.
    EXPECT_NEAR(wrap180(s.twd - s.heading), s.twa, 1e-9);
    // Apparent wind is the true wind plus the headwind of the boat's own motion.
    double tw = s.twa * kPi / 180, aw = s.awa * kPi / 180;
    EXPECT_NEAR(s.aws * std::cos(aw), s.tws * std::cos(tw) + s.boat_speed, 1e-9);
    EXPECT_NEAR(s.aws * std::sin(aw), s.tws * std::sin(tw), 1e-9);
    EXPECT_GT(std::abs(s.awa), 0.0);
    EXPECT_LE(std::abs(s.awa), std::abs(s.twa) + 1e-9);  // apparent wind comes from further ahead
    EXPECT_NEAR(s.vmg, s.boat_speed * std::cos(tw), 1e-9);
    EXPECT_NEAR(s.heading_mag, wrap360(s.heading - s.magnetic_variation), 1e-9);
    // Heel to leeward: away from the side the wind comes from.
    if (std::abs(s.heel) > 3) {
      EXPECT_LT(s.heel * s.awa, 0) << t;
    }
  }
}

TEST(BoatModel, TheSameSeedSailsTheSameCourse) {
  WindField wind_a(225, 12, 9), wind_b(225, 12, 9);
  BoatModel a(54, 10, 0.6, true, 9), b(54, 10, 0.6, true, 9);
  a.advance_to(300, wind_a);
  b.advance_to(300, wind_b);
  EXPECT_DOUBLE_EQ(a.sample().lat, b.sample().lat);
}

TEST(BoatModel, ASlowerBoatFallsBehindOnTheSameCourseByMetresAMinute) {
  WindField wind_a(225, 12, 4), wind_b(225, 12, 4);
  BoatModel fast(54, 10, 0.6, true, 4), slow(54, 10, 0.6, true, 4, 0.985);
  fast.advance_to(120, wind_a);
  slow.advance_to(120, wind_b);
  BoatState f = fast.sample(), s = slow.sample();
  double north = (f.lat - s.lat) * 111320.0;
  double east = (f.lon - s.lon) * 111320.0 * std::cos(54 * kPi / 180);
  // 1.5 % of about 6 knots over two minutes: some 5 m, along the course both still sail.
  EXPECT_GT(std::hypot(north, east), 2);
  EXPECT_LT(std::hypot(north, east), 15);
  EXPECT_NEAR(f.heading, s.heading, 10);
}

}  // namespace
}  // namespace veyra::sim
