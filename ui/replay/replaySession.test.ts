import { describe, expect, it } from 'vitest';
import type { TimeSeries } from '../data/timeSeries';
import type { RecordedInput } from './recordedInput';
import { ReplayPipeline } from './replayPipeline';
import { memoryRecordSource, ReplaySession, type RecordSource, type ReplayTimer } from './replaySession';
import { recordedSession, SESSION_BOATS, SESSION_START } from './sessionFixture';

const HISTORY_MS = 3_600_000;
const SETUP = { boats: [], defaultPreferredSource: 'udp' as const };

/** A wall clock that moves only when told, running the timers that come due. */
class ManualTimer implements ReplayTimer {
  private wall = 0;
  private timers: { at: number; callback: () => void }[] = [];
  now = () => this.wall;
  schedule = (callback: () => void, delayMs: number) => {
    const timer = { at: this.wall + delayMs, callback };
    this.timers.push(timer);
    return () => {
      this.timers = this.timers.filter((t) => t !== timer);
    };
  };
  async advance(ms: number): Promise<void> {
    const until = this.wall + ms;
    for (;;) {
      const next = this.timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      this.timers = this.timers.filter((t) => t !== next);
      this.wall = next.at;
      next.callback();
      // Let reads started by the frame settle, as they would between frames.
      for (let i = 0; i < 5; i++) await Promise.resolve();
    }
    this.wall = until;
  }
}

function rows(seriesByKey: ReadonlyMap<string, TimeSeries>) {
  return Object.fromEntries([...seriesByKey].map(([key, series]) => [key, [...series].map((c) => [c.getIndexValue(), ...series.columns.map((name) => c.getColumnValue(name))])]));
}

/** The rows stored by feeding every input up to `time` straight, in time order. */
function expectedRows(inputs: readonly RecordedInput[], time: number) {
  const pipeline = new ReplayPipeline({ setup: SETUP, updateIntervalMs: 500, maximumHistoryMs: HISTORY_MS });
  for (const input of [...inputs].sort((a, b) => a.t - b.t)) if (input.t <= time) pipeline.feed(input);
  pipeline.advanceClock(time);
  return rows(pipeline.holder.getSnapshot().seriesByKey);
}

/** The recording as written: page inputs reach the host in batches, so they follow the datagrams of the same second. */
function asWritten(inputs: readonly RecordedInput[]): RecordedInput[] {
  const datagrams = inputs.filter((input) => input.kind === 'udp' || input.kind === 'config');
  const page = inputs.filter((input) => input.kind !== 'udp' && input.kind !== 'config');
  return [...datagrams, ...page].sort((a, b) => Math.floor(a.t / 500) - Math.floor(b.t / 500) || (a.kind === 'udp' ? 0 : 1) - (b.kind === 'udp' ? 0 : 1));
}

function session(inputs: readonly unknown[], options: { chunkSize?: number; damage?: string; source?: RecordSource; checkpointIntervalMs?: number } = {}) {
  const timer = new ManualTimer();
  const times = inputs.map((input) => (input as RecordedInput).t);
  const replay = new ReplaySession({
    source: options.source ?? memoryRecordSource(inputs, options.chunkSize ?? 300),
    firstAt: Math.min(...times),
    lastAt: Math.max(...times),
    damage: options.damage,
    setup: SETUP,
    updateIntervalMs: 500,
    maximumHistoryMs: HISTORY_MS,
    timer,
    checkpointIntervalMs: options.checkpointIntervalMs,
  });
  return { replay, timer };
}

describe('ReplaySession', () => {
  const inputs = recordedSession({ seconds: 180, rateHz: 10, silentFrom: 40, silentSeconds: 30 });
  const written = asWritten(inputs);

  it('plays at the chosen speed and stores what the live path stores up to the replayed time', async () => {
    const { replay, timer } = session(written);
    await replay.open();
    expect(replay.getSnapshot().state).toMatchObject({ time: SESSION_START, playing: false, busy: false });
    replay.setSpeed(10);
    replay.play();
    await timer.advance(5_000);
    replay.pause();
    const { state, seriesByKey, boatKeys } = replay.getSnapshot();
    // 5 s of wall time at 10×, in frames of 40 ms.
    expect(state.time).toBe(SESSION_START + 50_000);
    expect(boatKeys).toEqual(SESSION_BOATS.map((boat) => boat.boatKey));
    expect(rows(seriesByKey)).toEqual(expectedRows(inputs, state.time));
  });

  it('seeks back and forth, from checkpoints or the start, to the rows of a straight run', async () => {
    const { replay } = session(written, { checkpointIntervalMs: 30_000 });
    await replay.open();
    for (const offset of [150_000, 20_000, 95_000, 61_234, 179_000]) {
      await replay.seek(SESSION_START + offset);
      expect(replay.getSnapshot().state).toMatchObject({ time: SESSION_START + offset, busy: false });
      expect(rows(replay.getSnapshot().seriesByKey)).toEqual(expectedRows(inputs, SESSION_START + offset));
    }
  });

  it('lets the latest of two overlapping seeks win', async () => {
    const { replay } = session(written);
    await replay.open();
    const first = replay.seek(SESSION_START + 170_000);
    const second = replay.seek(SESSION_START + 30_000);
    await Promise.all([first, second]);
    expect(replay.getSnapshot().state.time).toBe(SESSION_START + 30_000);
    expect(rows(replay.getSnapshot().seriesByKey)).toEqual(expectedRows(inputs, SESSION_START + 30_000));
  });

  it('stops at the end of a damaged recording and says where', async () => {
    const damage = 'The recording is damaged after 12:00:20 UTC (byte 4711): checksum mismatch; it replays up to there.';
    const cut = written.filter((input) => input.t < SESSION_START + 20_000);
    const { replay, timer } = session(cut, { damage });
    await replay.open();
    replay.setSpeed(60);
    replay.play();
    await timer.advance(1_000);
    expect(replay.getSnapshot().state).toMatchObject({ playing: false, ended: true, stoppedAt: damage });
    expect(replay.getSnapshot().state.time).toBe(Math.max(...cut.map((input) => input.t)));
  });

  it('stops where reading found damage the recording did not know of when opened', async () => {
    const damage = 'The recording is damaged after 12:00:10 UTC (byte 2048): a frame does not decode; it replays up to there.';
    const cut = written.filter((input) => input.t < SESSION_START + 10_000);
    const whole = memoryRecordSource(cut, 100);
    const source: RecordSource = {
      read: async (from) => {
        const chunk = await whole.read(from);
        return chunk.next === null ? { ...chunk, damage } : chunk;
      },
    };
    const { replay, timer } = session(written, { source });
    await replay.open();
    replay.setSpeed(60);
    replay.play();
    await timer.advance(1_000);
    expect(replay.getSnapshot().state).toMatchObject({ ended: true, stoppedAt: damage, time: Math.max(...cut.map((input) => input.t)) });
  });

  it('pauses with the host’s message when a read fails, and skips inputs it cannot read', async () => {
    const good = memoryRecordSource([{ kind: 'nonsense', t: SESSION_START }, 42, ...written], 500);
    let reads = 0;
    const failing: RecordSource = { read: (from) => (++reads > 2 ? Promise.reject(new Error('The recording cannot be read: input/output error')) : good.read(from)) };
    const { replay, timer } = session(written, { source: failing });
    await replay.open();
    replay.setSpeed(60);
    replay.play();
    await timer.advance(2_000);
    expect(replay.getSnapshot().state).toMatchObject({ playing: false, error: 'The recording cannot be read: input/output error' });
  });

  it.each([[0, 1], [7, 7], [60, 60], [600, 60], [Number.NaN, 1]])('holds speed %s at %s', (speed, held) => {
    const { replay } = session(written.slice(0, 10));
    replay.setSpeed(speed);
    expect(replay.getSnapshot().state.speed).toBe(held);
  });
});
