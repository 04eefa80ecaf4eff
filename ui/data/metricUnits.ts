/**
 * The unit in which the store holds each catalogue metric, following the catalogue's conventions:
 * positions in decimal degrees, angles in degrees, speeds in knots, the time-to metrics in seconds,
 * the start-line distances in metres. Names whose unit the catalogue leaves open have none.
 */

const UNIT_GROUPS: readonly (readonly [string, readonly string[]])[] = [
  [
    'deg',
    [
      'Lat', 'Lon', 'LatBow', 'LonBow', 'LatCenter', 'LonCenter', 'LatStern', 'LonStern',
      'Portlat', 'Portlon', 'Stbdlat', 'Stbdlon', 'MkLat', 'MkLon',
      'Heading', 'Heading_Mag', 'Heading_True', 'COG', 'COG_Mag', 'COG_True', 'TWD', 'CurrentDirection',
      'AWA', 'AWA_Abs', 'TWA', 'TWA_Abs', 'TargetTWA', 'TargetTWADelta', 'MWA',
      'Heel', 'Heel_Abs', 'Heel_Lwd', 'TargetHeel', 'Trim', 'Trim_Abs', 'TargetTrim', 'TrimTab',
      'Rudder', 'Rudder_Abs', 'Rudder_Lwd', 'TargetRudder', 'RudderRakeAngle', 'Pitch', 'Yaw', 'Leeway',
    ],
  ],
  ['kt', ['BoatSpeed', 'TargetBoatSpeed', 'SOG', 'SOW', 'VMG', 'TargetVMG', 'VMC', 'AWS', 'TWS', 'MWS', 'CurrentSpeed']],
  ['%', ['BoatSpeedPercOfTarget', 'BoatSpeedPercOfPolar', 'VMGPercOfTarget']],
  ['s', ['TimeToGun', 'TimeToLine', 'TimeToBurn', 'TimeToGunCalc', 'TimeToLineReaching', 'TimeToLayline_Port', 'TimeToLayline_Stbd']],
  ['m', ['DistanceToLine', 'BelowLine', 'BelowLineCalc', 'DistanceToLineReaching']],
];

const UNIT_BY_METRIC: ReadonlyMap<string, string> = new Map(UNIT_GROUPS.flatMap(([unit, metrics]) => metrics.map((metric) => [metric, unit] as const)));

/** Metrics that hold a time in milliseconds since the Unix epoch (0 meaning no time). */
export const TIME_METRICS: ReadonlySet<string> = new Set(['TimeUTC', 'TimeLocal']);

/** The unit key of a metric as stored ("deg", "kt", "%", "s", "m"); undefined when the catalogue names none. */
export function unitForMetric(metric: string): string | undefined {
  return UNIT_BY_METRIC.get(metric);
}
