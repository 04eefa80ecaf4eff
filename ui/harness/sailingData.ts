import type { TimestampRecords } from '../data/timeSeries';

/** A seeded pseudo-random source, so that runs can be repeated. */
export function makeRandom(seed: number): () => number {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 4294967296;
  };
}

const DEG = Math.PI / 180;
const KNOT = 1852 / 3600;
const METERS_PER_DEGREE_LAT = 111_195;

/**
 * One boat sailing upwind and downwind legs in a shifty breeze: wind with gusts and oscillating
 * shifts around north, tacks and gybes, speeds and angles consistent with each other, position
 * integrated along the track.
 */
export class SailingBoat {
  private readonly random: () => number;
  private time: number;
  private lat: number;
  private lon: number;
  private tack: 1 | -1 = 1;
  private nextManeuver: number;
  private gust = 0;
  private heading: number;
  private readonly phase: number;

  constructor(
    seed: number,
    start: number,
    private readonly skill = 1,
  ) {
    this.random = makeRandom(seed);
    this.time = start;
    this.lat = 54.33 + this.random() * 0.002;
    this.lon = 10.15 + this.random() * 0.002;
    // The fleet sails in one breeze: the same shifts, a little out of step from boat to boat.
    this.phase = this.random() * 0.3;
    this.nextManeuver = start + 60_000 + this.random() * 120_000;
    this.heading = this.windDirection(start) + 42 * this.tack;
  }

  /** True wind direction: a slow oscillation of ±12° around 355°, so it crosses north. */
  private windDirection(time: number): number {
    return 355 + 12 * Math.sin(time / 240_000 + this.phase) + 3 * Math.sin(time / 37_000);
  }

  /** Samples at a fixed rate up to `until`, as the records a UDP source would deliver. */
  advance(until: number, rateHz: number): TimestampRecords[] {
    const step = 1000 / rateHz;
    const records: TimestampRecords[] = [];
    while (this.time + step <= until) {
      this.time += step;
      records.push(this.sample(step / 1000));
    }
    return records;
  }

  private sample(dt: number): TimestampRecords {
    const t = this.time;
    this.gust += (-this.gust * 0.02 + (this.random() - 0.5) * 0.6) * Math.min(dt * 25, 1);
    const tws = 12 + 2.5 * Math.sin(t / 180_000 + this.phase) + this.gust;
    const twd = this.windDirection(t);
    if (t >= this.nextManeuver) {
      this.tack = this.tack === 1 ? -1 : 1;
      this.nextManeuver = t + 90_000 + this.random() * 150_000;
    }
    const targetTwa = 42 * this.tack;
    const desired = twd + targetTwa + 2.5 * Math.sin(t / 9_000 + this.phase * 20) + (this.random() - 0.5) * 1.5;
    // Turn towards the desired heading at up to 12°/s; the boat slows in a tack.
    let delta = ((desired - this.heading + 540) % 360) - 180;
    const maxTurn = 12 * dt;
    delta = Math.max(-maxTurn, Math.min(maxTurn, delta));
    this.heading = (this.heading + delta + 360) % 360;
    const twa = ((this.heading - twd + 540) % 360) - 180;
    const angleFactor = Math.max(0, Math.sin(Math.min(Math.abs(twa), 90) * DEG) * 1.25);
    const bsp = Math.max(0.5, this.skill * (4.2 + 0.22 * tws) * Math.min(1, angleFactor) + (this.random() - 0.5) * 0.08);
    const currentSet = 200 * DEG;
    const currentDrift = 0.4;
    const vx = bsp * Math.sin(this.heading * DEG) + currentDrift * Math.sin(currentSet);
    const vy = bsp * Math.cos(this.heading * DEG) + currentDrift * Math.cos(currentSet);
    const sog = Math.hypot(vx, vy);
    const cog = (Math.atan2(vx, vy) / DEG + 360) % 360;
    this.lat += (vy * KNOT * dt) / METERS_PER_DEGREE_LAT;
    this.lon += (vx * KNOT * dt) / (METERS_PER_DEGREE_LAT * Math.cos(this.lat * DEG));
    // Apparent wind from the true wind and the boat's motion through the water.
    const awx = tws * Math.sin(twa * DEG);
    const awy = tws * Math.cos(twa * DEG) + bsp;
    const aws = Math.hypot(awx, awy);
    const awa = Math.atan2(awx, awy) / DEG;
    const heel = Math.min(28, 0.09 * aws * aws * Math.abs(Math.sin(awa * DEG))) * -Math.sign(twa);
    const round = (v: number, d: number) => Math.round(v * 10 ** d) / 10 ** d;
    return {
      sourceTimestamp: Math.round(t),
      receivedTimestamp: Math.round(t),
      records: {
        Lat: this.lat,
        Lon: this.lon,
        Heading: round(this.heading, 1),
        COG: round(cog, 1),
        BoatSpeed: round(bsp, 2),
        SOG: round(sog, 2),
        TWS: round(tws, 2),
        TWD: round(((twd % 360) + 360) % 360, 1),
        TWA: round(twa, 1),
        AWS: round(aws, 2),
        AWA: round(awa, 1),
        VMG: round(bsp * Math.cos(twa * DEG), 2),
        Heel: round(heel, 1),
      },
    };
  }
}
