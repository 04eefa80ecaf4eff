/** Geodetic helpers on a sphere: angles in degrees, distances in metres. */

export const EARTH_RADIUS = 6371008.7714;
export const EARTH_CIRCUMFERENCE = 2 * Math.PI * EARTH_RADIUS;
export const METERS_PER_NAUTICAL_MILE = 1852;

export interface LatLon {
  readonly lat: number;
  readonly lon: number;
}

export function degToRad(degrees: number): number {
  return (degrees * Math.PI) / 180;
}

export function radToDeg(radians: number): number {
  return (radians * 180) / Math.PI;
}

/** a − n · floor(a / n). */
export function modFloor(a: number, n: number): number {
  return a - n * Math.floor(a / n);
}

export function normalizeAbsoluteAngle(angle: number): number {
  return modFloor(angle, 360);
}

/** The haversine great-circle distance. */
export function getDistance(lat1: number, lon1: number, lat2: number, lon2: number): number {
  const dLat = degToRad(lat2 - lat1);
  const dLon = degToRad(lon2 - lon1);
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(degToRad(lat1)) * Math.cos(degToRad(lat2)) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_RADIUS * Math.atan2(Math.sqrt(a), Math.sqrt(1 - a));
}

/** The initial great-circle bearing from the first point to the second, in [0, 360). */
export function bearing(lat1: number, lon1: number, lat2: number, lon2: number): number {
  const phi1 = degToRad(lat1);
  const phi2 = degToRad(lat2);
  const dLambda = degToRad(lon2 - lon1);
  const theta = Math.atan2(
    Math.sin(dLambda) * Math.cos(phi2),
    Math.cos(phi1) * Math.sin(phi2) - Math.sin(phi1) * Math.cos(phi2) * Math.cos(dLambda),
  );
  return (radToDeg(theta) + 360) % 360;
}

/** The point reached after `distance` metres along the great circle that starts at `bearingDegrees`; longitude in [−180, 180). */
export function getLocationFromBearing(lat: number, lon: number, distance: number, bearingDegrees: number): LatLon {
  const delta = distance / EARTH_RADIUS;
  const theta = degToRad(bearingDegrees);
  const phi1 = degToRad(lat);
  const lambda1 = degToRad(lon);
  const sinPhi2 = Math.sin(phi1) * Math.cos(delta) + Math.cos(phi1) * Math.sin(delta) * Math.cos(theta);
  const phi2 = Math.asin(Math.min(1, Math.max(-1, sinPhi2)));
  const lambda2 =
    lambda1 + Math.atan2(Math.sin(theta) * Math.sin(delta) * Math.cos(phi1), Math.cos(delta) - Math.sin(phi1) * Math.sin(phi2));
  return { lat: radToDeg(phi2), lon: modFloor(radToDeg(lambda2) + 180, 360) - 180 };
}

/** The point half the distance from the first point to the second, along the initial bearing. */
export function getCenter(lat1: number, lon1: number, lat2: number, lon2: number): LatLon {
  return getLocationFromBearing(lat1, lon1, getDistance(lat1, lon1, lat2, lon2) / 2, bearing(lat1, lon1, lat2, lon2));
}

/** A course element: one point, or a line between two. */
export interface CourseElement {
  readonly coord1: LatLon;
  readonly coord2?: LatLon | null;
}

export function getElementCenter(element: CourseElement): LatLon {
  const { coord1, coord2 } = element;
  return coord2 ? getCenter(coord1.lat, coord1.lon, coord2.lat, coord2.lon) : coord1;
}

/** Both coordinates equal when written with 6 fraction digits. */
export function pointsAreEqual(lat1: number, lon1: number, lat2: number, lon2: number): boolean {
  return lat1.toFixed(6) === lat2.toFixed(6) && lon1.toFixed(6) === lon2.toFixed(6);
}

/** direction1 − direction2 brought into [−180, 180). */
export function calcAngleDiff(direction1: number, direction2: number): number {
  return ((((direction1 - direction2) % 360) + 540) % 360) - 180;
}

export function metersToNauticalMiles(metres: number): number {
  return metres / METERS_PER_NAUTICAL_MILE;
}
