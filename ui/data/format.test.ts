import { afterEach, describe, expect, it } from 'vitest';
import { localStorageFallback } from '../storage/storage';
import { formatAngleRelative, formatBearing, formatMetricValue, moduloNegative, type FormatBoat, type FractionDigitsOption } from './format';
import { fractionDigitsForMetric, METRIC_CONFIG_KEY, resetMetricConfigCache, watchMetricConfigChanges } from './metricConfig';
import { ANGLE_RELATIVE_METRICS, BEARING_METRICS, findAvailableMetric, findAvailableMetrics, Metric, METRICS, titleForMetric } from './metrics';
import { formatDurationHms, formatDurationMs, formatTimeHm, formatTimeHms, formatTimestamp, parseISODate } from './time';
import { convertUnit, UNITS, UNITS_KEYED } from './units';

afterEach(() => {
  localStorageFallback.removeItem(METRIC_CONFIG_KEY);
  resetMetricConfigCache();
});

const boat: FormatBoat = {
  boatLength: 10,
  raceInfoConfig: { averageSecondsBeforeManeuver: 10, averageSecondsAfterManeuver: 12 },
  dataExclusionRules: { secondsBeforeManeuver: 3, secondsAfterManeuver: null },
};

describe('formatMetricValue', () => {
  it.each<[number | undefined, string, FormatBoat | number | undefined, FractionDigitsOption | undefined, string | undefined]>([
    [-10, 'Heading', undefined, undefined, '350'],
    [725.4, 'COG', undefined, undefined, '5'],
    [190, 'TWA', undefined, undefined, '-170.0'],
    [180, 'AWA_Abs', undefined, undefined, '-180.0'],
    [190, 'Heel', undefined, undefined, '190.0'],
    [370, 'Heading_Mag', undefined, undefined, '10.0'],
    [-10, 'COG_True', undefined, undefined, '350.0'],
    [359.6, 'Heading', undefined, undefined, '0'],
    [-0.2, 'TWD', undefined, undefined, '0'],
    [359.96, 'Heading_True', undefined, undefined, '0.0'],
    [719.96, 'CurrentDirection', undefined, undefined, '0.0'],
    [179.96, 'TWA', undefined, undefined, '-180.0'],
    [-180.04, 'AWA', undefined, undefined, '-180.0'],
    [179.96, 'Stripe2_Twist', undefined, undefined, '0.0'],
    [200, 'Stripe1_Twist', undefined, undefined, '20.0'],
    [1234.56, 'BoatSpeed', undefined, undefined, '1,234.6'],
    [-0.04, 'BoatSpeed', undefined, undefined, '0.0'],
    [0.25, 'BoatSpeed', undefined, undefined, '0.3'],
    [-0.25, 'BoatSpeed', undefined, undefined, '-0.3'],
    [54.1234567, 'Lat', undefined, undefined, '54.123457'],
    [12.34, 'BoatSpeed', undefined, 1, '12.34'],
    [12.34, 'BoatSpeed', undefined, { addFractionDigits: -1 }, '12'],
    [12.34, 'Lat', undefined, { fixedFractionDigits: 0 }, '12'],
    [12.34, 'BoatSpeed', undefined, { fixedFractionDigits: 500 }, '12.34000000000000000000'],
    [25, 'DistanceToLine', 10, undefined, '2.5 BL'],
    [25, 'DistanceToLine', boat, undefined, '2.5 BL'],
    [25, 'DistanceToLine', undefined, undefined, '25.0'],
    [25, 'BelowLine', { boatLength: 0 }, undefined, '25.0'],
    [75.25, 'TimeToGun', undefined, undefined, '01:15.3'],
    [-8, 'TimeToLine', undefined, undefined, '-00:08.0'],
    [-0.04, 'TimeToGun', undefined, undefined, '00:00.0'],
    [0.874, 'ConfidenceRelative', undefined, undefined, '87%'],
    [undefined, 'BoatSpeed', undefined, undefined, undefined],
    [Number.NaN, 'BoatSpeed', undefined, undefined, undefined],
    [0, 'TimeUTC', undefined, undefined, undefined],
    [5, 'TimeUTC', undefined, undefined, undefined],
    [1, 'SkipReason', boat, undefined, 'No Data'],
    [2, 'SkipReason', boat, undefined, 'Not enough data before (need 10 + 3 seconds)'],
    [3, 'SkipReason', boat, undefined, 'Not enough data after (need ? + 12 seconds)'],
    [4, 'SkipReason', boat, undefined, 'Not enough data before (due to leg start; need 10 + 3 seconds)'],
    [5, 'SkipReason', boat, undefined, 'Not enough data after (due to leg end; need ? + 12 seconds)'],
    [6, 'SkipReason', boat, undefined, 'Not enough data before (due to previous maneuver; need ?+ 10 + 3 seconds)'],
    [7, 'SkipReason', boat, undefined, 'Not enough data after (due to next maneuver; need ? + 12 + 3 seconds)'],
    [2, 'SkipReason', 12, undefined, 'Not enough data before (need ? + ? seconds)'],
    [0, 'SkipReason', boat, undefined, 'n/a'],
    [42, 'SkipReason', boat, undefined, '42'],
  ])('%d as %s', (value, metric, boatOrLength, digits, expected) => {
    expect(formatMetricValue(value, metric, boatOrLength, digits)).toBe(expected);
  });

  it('shows missing values as "n/a" when asked to', () => {
    expect(formatMetricValue(undefined, 'BoatSpeed', undefined, undefined, true)).toBe('n/a');
    expect(formatMetricValue(0, 'TimeUTC', undefined, undefined, true)).toBe('n/a');
  });

  it('shows clock times as the UTC time of day with one digit of the second, truncated', () => {
    const text = formatMetricValue(Date.UTC(2024, 0, 1, 14, 13, 20, 960), 'TimeLocal');
    expect(text).toMatch(/^(14|0?2):13:20\.9/);
  });
});

describe('metric configuration', () => {
  it('replaces the defaults with a stored list', () => {
    localStorageFallback.setItem(METRIC_CONFIG_KEY, JSON.stringify([{ metric: 'BoatSpeed', fractionDigits: 3 }]));
    resetMetricConfigCache();
    expect(formatMetricValue(12.34567, 'BoatSpeed')).toBe('12.346');
    expect(formatMetricValue(-10, 'Heading')).toBe('350.0');
    expect(formatMetricValue(25, 'DistanceToLine', 10)).toBe('25.0');
  });

  it('converts between units named in a record', () => {
    localStorageFallback.setItem(METRIC_CONFIG_KEY, JSON.stringify([{ metric: 'DistanceToLine', convertFromUnit: 'm', convertToUnit: 'nm' }]));
    resetMetricConfigCache();
    expect(formatMetricValue(1852, 'DistanceToLine')).toBe('1.0');
  });

  it.each([
    ['not JSON', '{oops'],
    ['not a list', '{"metric":"Heading"}'],
    ['records of the wrong shape', '[5, null, {"fractionDigits": 2}, {"metric": "Heading", "fractionDigits": -3}]'],
  ])('falls back sensibly on garbage: %s', (_name, text) => {
    localStorageFallback.setItem(METRIC_CONFIG_KEY, text);
    resetMetricConfigCache();
    expect(() => formatMetricValue(-10, 'Heading')).not.toThrow();
    expect([0, 1]).toContain(fractionDigitsForMetric('Heading'));
  });

  it('reads the configuration once and again after another page changed it', () => {
    const target = new EventTarget();
    const stop = watchMetricConfigChanges(target);
    expect(fractionDigitsForMetric('BoatSpeed')).toBe(1);
    localStorageFallback.setItem(METRIC_CONFIG_KEY, JSON.stringify([{ metric: 'BoatSpeed', fractionDigits: 2 }]));
    expect(fractionDigitsForMetric('BoatSpeed')).toBe(1);
    target.dispatchEvent(Object.assign(new Event('storage'), { key: METRIC_CONFIG_KEY }));
    expect(fractionDigitsForMetric('BoatSpeed')).toBe(2);
    stop();
  });
});

describe('angles', () => {
  it.each([
    [0, 0, 0],
    [359.5, 359.5, -0.5],
    [179.5, 179.5, 179.5],
    [360, 0, 0],
    [725, 5, 5],
    [-10, 350, -10],
    [-370, 350, -10],
    [-180, 180, -180],
    [180, 180, -180],
  ])('%d is bearing %d and relative %d', (angle, asBearing, asRelative) => {
    expect(formatBearing(angle)).toBe(asBearing);
    expect(formatAngleRelative(angle)).toBe(asRelative);
  });

  it('moduloNegative takes the sign of the divisor', () => {
    expect([moduloNegative(-10, 360), moduloNegative(10, -360)]).toEqual([350, -350]);
  });
});

describe('catalogue', () => {
  it('holds the 94 names, each its own value', () => {
    expect(METRICS).toHaveLength(94);
    expect(Metric.TWA_Abs).toBe('TWA_Abs');
    expect(BEARING_METRICS.has('COG_True')).toBe(true);
    expect(ANGLE_RELATIVE_METRICS.has('TrimTab')).toBe(true);
  });

  it.each([
    ['TWA_Abs', 'TWA'],
    ['Heel_Lwd', 'Heel Leeward'],
    ['Rudder_Lwd', 'Rudder Leeward'],
    ['Rudder_Wwd', 'Rudder Windward'],
    ['BoatSpeed_Abs', 'BSP'],
    ['BoatSpeed_Lwd_Abs', 'BSP Leeward'],
    ['BoatSpeedPercOfPolar', 'Polar%'],
    ['TIMETOKILLPIN', 'TTKP'],
    ['constructor', 'constructor'],
    ['Whatever', 'Whatever'],
  ])('titleForMetric(%s) is %s', (metric, title) => {
    expect(titleForMetric(metric)).toBe(title);
  });

  it('finds available metrics', () => {
    expect(findAvailableMetric(['SOW', 'BoatSpeed'], ['BoatSpeed', 'SOW'])).toBe('SOW');
    expect(findAvailableMetric('TWS', new Set(['AWS']))).toBeUndefined();
    expect(findAvailableMetric('TWS', undefined)).toBeUndefined();
    expect(findAvailableMetrics(['TWS', 'AWS', 'TWA'], new Set(['TWA', 'TWS']))).toEqual(['TWS', 'TWA']);
    expect(findAvailableMetrics('*', ['b', 'a'])).toEqual(['b', 'a']);
  });

  it('converts units through their factors', () => {
    expect(UNITS).toHaveLength(17);
    expect(UNITS_KEYED.get('lbf')?.label).toBe('Pound-force (lbf)');
    expect(convertUnit(10, 'kt', 'm/s')).toBeCloseTo(5.1444, 4);
    expect(convertUnit(Math.PI, 'rad', 'deg')).toBeCloseTo(180, 9);
    expect(convertUnit(20, 'm', 'bl', 10)).toBe(2);
    expect(convertUnit(20, 'm', 'bl')).toBeUndefined();
    expect(convertUnit(20, 'm', 'parsec')).toBeUndefined();
  });
});

describe('durations', () => {
  it.each<[number, Parameters<typeof formatDurationMs>[1], string, string]>([
    [75.25, { fractionalSecondDigits: 1 }, '01:15.3', '00:01:15.3'],
    [-8, { fractionalSecondDigits: 1 }, '-00:08.0', '-00:00:08.0'],
    [-0.04, { fractionalSecondDigits: 1 }, '00:00.0', '00:00:00.0'],
    [-0.05, { fractionalSecondDigits: 1 }, '00:00.0', '00:00:00.0'],
    [0.05, { fractionalSecondDigits: 1 }, '00:00.1', '00:00:00.1'],
    [59.96, { fractionalSecondDigits: 1 }, '01:00.0', '00:01:00.0'],
    [3725, {}, '62:05', '01:02:05'],
    [5, { forceSign: true }, '+00:05', '+00:00:05'],
    [5, { padLeft: false }, '0:05', '0:00:05'],
    [1.5, { fractionalSecondDigits: 2, locale: 'de-DE' }, '00:01,50', '00:00:01,50'],
  ])('%d s with %j', (seconds, options, ms, hms) => {
    expect(formatDurationMs(seconds, options)).toBe(ms);
    expect(formatDurationHms(seconds, options)).toBe(hms);
  });
});

describe('times', () => {
  const time = Date.UTC(2024, 2, 3, 4, 5, 6, 960);

  it.each<[unknown, number | undefined]>([
    [time, time],
    [Date.UTC(2000, 0, 1), Date.UTC(2000, 0, 1)],
    [Date.UTC(2200, 0, 1), Date.UTC(2200, 0, 1)],
    ['2024-03-03T04:05:06.960Z', time],
    ['2024-03-03T06:05:06.960+02:00', time],
    ['2024-03-03T04:05:06.960-00:00', time],
    [new Date(time), time],
    [Date.UTC(1999, 11, 31, 23, 59, 59, 999), undefined],
    [Date.UTC(2200, 0, 1) + 1, undefined],
    [0, undefined],
    ['2024-03-03T04:05:06', undefined],
    ['2024-03-03', undefined],
    ['03/03/2024Z', undefined],
    ['2024-13-45T00:00:00Z', undefined],
    ['1970-01-01T00:00:00Z', undefined],
    [new Date(Number.NaN), undefined],
    [Number.NaN, undefined],
    [null, undefined],
    [{ time }, undefined],
  ])('parseISODate(%j)', (value, expected) => {
    if (expected === undefined) expect(() => parseISODate(value)).toThrow(/^Not a valid timestamp: .* \(must be between years 2000\.\.2200 to be valid\)$/);
    else expect(parseISODate(value).getTime()).toBe(expected);
  });

  it('names the refused value in the message', () => {
    expect(() => parseISODate(0)).toThrow(
      'Not a valid timestamp: 0 (which would represent 1970-01-01T00:00:00.000Z) (must be between years 2000..2200 to be valid)',
    );
    expect(() => parseISODate('nope')).toThrow('Not a valid timestamp: "nope" (must be between years 2000..2200 to be valid)');
  });

  it.each<[string, string | undefined, Parameters<typeof formatTimeHms>[2], string]>([
    ['hms', 'UTC', { locale: 'en-GB' }, '04:05:06'],
    ['hms in a zone', 'Europe/Berlin', { locale: 'en-GB' }, '05:05:06'],
    ['hms with a truncated fraction', 'UTC', { locale: 'en-GB', fractionalSecondDigits: 1 }, '04:05:06.9'],
    ['hms on a 12-hour clock', 'UTC', { locale: 'en-US' }, '4:05:06 AM'],
    ['hms on a 12-hour clock, padded', 'UTC', { locale: 'en-US', hourFormatAuto: false }, '04:05:06 AM'],
  ])('%s', (_name, zone, options, expected) => {
    expect(formatTimeHms(time, zone, options).replace(/\u202f/g, ' ')).toBe(expected);
  });

  it('falls back to the system zone for an unknown zone name', () => {
    expect(formatTimeHms(time, 'Mars/Olympus_Mons', { locale: 'en-GB' })).toBe(formatTimeHms(time, undefined, { locale: 'en-GB' }));
  });

  it('formats hours and minutes, and times relative to a reference', () => {
    expect(formatTimeHm('2024-03-03T04:05:06.960Z', 'UTC', { locale: 'en-GB' })).toBe('04:05');
    expect(formatTimestamp(time, time - 75_250, undefined, 1)).toBe('+01:15.3');
    expect(formatTimestamp(time - 3_725_000, time, undefined, 0, true)).toBe('-1:02:05');
    expect(formatTimestamp(time, undefined, 'UTC', 0, false, 'en-GB')).toBe('04:05:06');
  });
});
