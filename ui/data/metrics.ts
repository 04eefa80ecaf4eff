/**
 * The metric vocabulary: names of the measured quantities that views refer to, the angle
 * classes and the display titles. Sources may deliver any other name; the store keeps it as a
 * column like any other.
 */

const METRIC_NAMES = [
  'Lat', 'Lon', 'LatBow', 'LonBow', 'LatCenter', 'LonCenter', 'LatStern', 'LonStern',
  'Heading', 'COG', 'BoatSpeed', 'TargetBoatSpeed', 'BoatSpeedPercOfTarget', 'BoatSpeedPercOfPolar',
  'SOG', 'SOW', 'VMG', 'TargetVMG', 'VMGPercOfTarget', 'VMC',
  'AWA', 'AWA_Abs', 'AWS', 'TWA', 'TWA_Abs', 'TargetTWA', 'TWS', 'TWD', 'MWA', 'MWS', 'TargetTWADelta',
  'RudderFwd', 'Heel', 'Heel_Abs', 'Heel_Lwd', 'Trim', 'Trim_Abs', 'Rudder', 'Rudder_Abs', 'Rudder_Lwd',
  'Heave', 'Tab', 'Forestay', 'TargetForestay', 'ForestayPounds', 'Downhaul', 'Rake', 'RunnerStbd',
  'RunnerPort', 'BackStay', 'TargetTrim', 'TargetHeel', 'Boom', 'Twist', 'Deflector', 'DeflectorStbd',
  'Bobstay', 'Outhaul', 'TargetRake', 'TrimRate', 'HeelRate', 'DeflectorPort', 'TargetRudder', 'Pitch',
  'RideHeight', 'TargetRideHeight', 'Yaw', 'RudderRakeAngle', 'ClewLoad', 'V1_Lwd', 'ROT',
  'TimeToGun', 'TimeToLine', 'TimeToBurn', 'BelowLine', 'DistanceToLine', 'TimeToLineReaching',
  'DistanceToLineReaching', 'Leeway', 'CurrentDirection', 'CurrentSpeed', 'Foiling',
  'Portlat', 'Portlon', 'Stbdlat', 'Stbdlon', 'MkLat', 'MkLon', 'HeartRate',
  'TimeToGunCalc', 'BelowLineCalc', 'TimeUTC', 'TimeLocal', 'Log',
] as const;

/** The catalogue's metric names; each value is the name itself. */
export type Metric = (typeof METRIC_NAMES)[number];
export const Metric: { readonly [K in Metric]: K } = Object.freeze(
  Object.fromEntries(METRIC_NAMES.map((name) => [name, name])) as { [K in Metric]: K },
);

/** Every catalogue name, in catalogue order. */
export const METRICS: readonly Metric[] = METRIC_NAMES;

/** Absolute directions, 0 to 360; the store keeps them continuous. */
export const BEARING_METRICS: ReadonlySet<string> = new Set([
  'Heading', 'Heading_Mag', 'Heading_True', 'COG', 'COG_Mag', 'COG_True', 'TWD', 'CurrentDirection',
]);

/** Angles relative to the boat, −180 to 180. */
export const ANGLE_RELATIVE_METRICS: ReadonlySet<string> = new Set(['TWA', 'AWA', 'Heel', 'Rudder', 'Trim', 'TrimTab']);

export function isBearingMetric(metric: string): boolean {
  return BEARING_METRICS.has(metric);
}

export function isAngleRelativeMetric(metric: string): boolean {
  return ANGLE_RELATIVE_METRICS.has(metric);
}

const SPECIAL_TITLES: Readonly<Record<string, string>> = {
  BoatSpeed: 'BSP',
  BoatSpeedPercOfTarget: 'BSP%',
  BoatSpeedPercOfPolar: 'Polar%',
  VMGPercOfTarget: 'VMG%',
  RATIOTOLINETACKING: '%tack',
  TIMETOKILLRC: 'TTKRC',
  TIMETOKILLPIN: 'TTKP',
  TIMETOKILLLINE: 'TTKL',
};

/** The display title: "_Abs" drops, "_Lwd"/"_Wwd" become " Leeward"/" Windward", a few names are abbreviated. */
export function titleForMetric(metric: string): string {
  if (metric.endsWith('_Abs')) return titleForMetric(metric.slice(0, -4));
  if (metric.endsWith('_Lwd')) return `${titleForMetric(metric.slice(0, -4))} Leeward`;
  if (metric.endsWith('_Wwd')) return `${titleForMetric(metric.slice(0, -4))} Windward`;
  return Object.hasOwn(SPECIAL_TITLES, metric) ? (SPECIAL_TITLES[metric] as string) : metric;
}

type NameCollection = readonly string[] | ReadonlySet<string>;

function hasName(available: NameCollection, name: string): boolean {
  return available instanceof Set ? available.has(name) : (available as readonly string[]).includes(name);
}

/** The first of the desired names that is available, or undefined. */
export function findAvailableMetric(
  desired: string | readonly string[],
  available: NameCollection | undefined,
): string | undefined {
  if (!available) return undefined;
  const candidates = typeof desired === 'string' ? [desired] : desired;
  return candidates.find((name) => hasName(available, name));
}

/** "*" selects every available name; otherwise the desired names that are available, in desired order. */
export function findAvailableMetrics(desired: '*' | readonly string[], available: NameCollection | undefined): string[] {
  if (!available) return [];
  if (desired === '*') return [...available];
  return desired.filter((name) => hasName(available, name));
}
