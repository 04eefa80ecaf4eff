// Recording and replay in the real host, signed in: the simulator's datagrams to the two
// pre-configured boats are recorded while shown live; the session's recording is opened from the
// recording indicator, played at 10×, sought by dragging the time bar, and left with "Back to
// live", which shows the live data again with nothing of it lost.
import type { ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { signIn, startLocalServices, type LocalServices } from './lib/services';
import { SIMULATOR, startSimulator, stopSimulator } from './lib/simulator';
import { startApp, type App } from './lib/webkitApp';

const BOAT = 'Boat_vesper';

/** Page-side helpers: clicks, React-compatible select changes, a drag of the time bar, and reads of the replay. */
const HELPERS = `
  window.__replayE2e = {
    button(text) {
      return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text || b.getAttribute('aria-label') === text);
    },
    click(text) {
      const b = window.__replayE2e.button(text);
      if (!b) throw new Error('no button ' + text);
      b.click();
    },
    select(label, value) {
      const select = document.querySelector('select[aria-label="' + label + '"]');
      const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
      setter.call(select, value);
      select.dispatchEvent(new Event('change', { bubbles: true }));
    },
    time() {
      const label = document.querySelector('.live-replay-time');
      return label ? label.textContent : null;
    },
    /** Drags the time bar's handle to a fraction of the track, as the mouse would. */
    drag(fraction) {
      const track = document.querySelector('.live-replay-position .bp6-slider-track') || document.querySelector('.live-replay-position');
      const handle = document.querySelector('.live-replay-position .bp6-slider-handle');
      const box = track.getBoundingClientRect();
      const from = handle.getBoundingClientRect();
      const y = from.top + from.height / 2;
      const at = (x) => ({ bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, buttons: 1, view: window });
      handle.dispatchEvent(new MouseEvent('mousedown', at(from.left + from.width / 2)));
      const target = box.left + box.width * fraction;
      for (let i = 1; i <= 5; i++) document.dispatchEvent(new MouseEvent('mousemove', at(from.left + ((target - from.left) * i) / 5)));
      document.dispatchEvent(new MouseEvent('mouseup', at(target)));
    },
  };
  return true;`;

type Rows = [number, number | null][];

/**
 * The replayed rows against the live rows of the same stretch (the replayed rows' time span):
 * replayed rows with no live row of the same time and value, and live rows of the span that the
 * replay did not store.
 */
function compareRows(live: Rows, replayed: Rows) {
  const first = replayed[0]![0];
  const last = replayed[replayed.length - 1]![0];
  const key = ([time, value]: [number, number | null]) => `${time} ${value}`;
  const liveInSpan = live.filter(([time]) => time >= first && time <= last);
  const liveKeys = new Set(liveInSpan.map(key));
  const replayedKeys = new Set(replayed.map(key));
  return {
    rows: replayed.length,
    notLive: replayed.filter((row) => !liveKeys.has(key(row))).slice(0, 5),
    notReplayed: liveInSpan.filter((row) => !replayedKeys.has(key(row))).slice(0, 5),
  };
}

/** Seconds of a "12:03:05 UTC" label. */
function seconds(label: string | null): number {
  const match = /^(\d\d):(\d\d):(\d\d) UTC$/.exec(label ?? '');
  if (!match) throw new Error(`not a replay time: ${label}`);
  return Number(match[1]) * 3600 + Number(match[2]) * 60 + Number(match[3]);
}

describe('recording and replay in the desktop host', () => {
  let app: App;
  let services: LocalServices | undefined;
  let simulator: ChildProcess | undefined;

  beforeAll(async () => {
    expect(existsSync(SIMULATOR), `simulator binary ${SIMULATOR}`).toBe(true);
    services = await startLocalServices();
    app = await startApp({ name: 'replay', env: services.appEnv });
    await signIn(app);
    await app.execute(HELPERS);
  });

  afterAll(async () => {
    await stopSimulator(simulator);
    await app?.close();
    await services?.stop();
  });

  it('records the session, replays it at 10×, seeks by dragging and goes back to live with nothing lost', async () => {
    simulator = startSimulator(['--rate', '5', '--boat', 'name=Vesper,format=nmea0183,udp=10101', '--boat', 'name=Halcyon,format=expedition,udp=10102']);
    // Thirty seconds of recording last three seconds at 10×: time enough to see it advance and pause it.
    await app.waitFor(async () => {
      const shown = (await app.execute<string>('return document.querySelector(".live-recording-indicator")?.textContent ?? ""')) ?? '';
      const duration = /^REC .* · (\d\d):(\d\d):(\d\d)$/.exec(shown);
      return duration && Number(duration[1]) * 3600 + Number(duration[2]) * 60 + Number(duration[3]) >= 30;
    }, {
      timeoutMs: 90_000,
      message: 'the recording indicator does not show a growing recording',
    });
    await app.waitFor(async () => (await app.execute<[number, number | null][]>(`return window.__veyraSeriesRows('live', '${BOAT}', 'BoatSpeed')`)).length > 50, {
      message: 'no live rows',
    });
    const liveRowsBefore = await app.execute<number>('return window.__veyraLiveStats().storedRows');

    // Open this session's recording from the indicator's recent list.
    await app.execute(`document.querySelector('.live-recording-indicator').click(); return true;`);
    await app.waitFor(() => app.execute<boolean>(`return [...document.querySelectorAll('.live-recording-menu [role="menuitem"]')].some((e) => e.textContent.includes('(this session)'))`), {
      message: 'the recent list does not show this session',
    });
    await app.execute(`[...document.querySelectorAll('.live-recording-menu [role="menuitem"]')].find((e) => e.textContent.includes('(this session)')).click(); return true;`);
    await app.waitFor(() => app.execute<boolean>(`return (document.querySelector('.live-replay-banner')?.textContent ?? '').startsWith('Replay of ')`), {
      message: 'no replay banner',
    });
    const start = seconds(await app.waitFor(() => app.execute<string | null>('return window.__replayE2e.time()')));
    await app.screenshot('replay-opened');

    // Play at 10×: ten replayed seconds pass in about one.
    await app.execute(`window.__replayE2e.select('Speed', '10'); window.__replayE2e.click('Play'); return true;`);
    const played = await app.waitFor(async () => {
      const now = seconds(await app.execute<string | null>('return window.__replayE2e.time()'));
      return now - start >= 8 ? now : undefined;
    }, { timeoutMs: 20_000, message: 'the replay does not advance at 10×' });
    // Paused, or, on a slow machine, already at the end of the recording (Play shown again).
    await app.execute(`window.__replayE2e.button('Pause')?.click(); return true;`);
    await app.waitFor(() => app.execute<boolean>(`return !!window.__replayE2e.button('Play')`), { message: 'the replay does not pause' });
    expect(played - start).toBeLessThan(60);
    await app.waitFor(async () => (await app.execute<[number, number | null][]>(`return window.__veyraSeriesRows('replay', '${BOAT}', 'BoatSpeed')`)).length > 10, {
      message: 'the replay stored no rows',
    });
    await app.screenshot('replay-played');

    // The replayed stretch stored the rows that live stored, to the millisecond, with the same
    // values: NMEA rows are dated by the receive time, Expedition rows by it and the clock offset.
    for (const boat of [BOAT, 'Boat_halcyon']) {
      const live = await app.execute<Rows>(`return window.__veyraSeriesRows('live', '${boat}', 'BoatSpeed')`);
      const replayed = await app.execute<Rows>(`return window.__veyraSeriesRows('replay', '${boat}', 'BoatSpeed')`);
      const comparison = compareRows(live, replayed);
      expect(comparison, boat).toEqual({ rows: replayed.length, notLive: [], notReplayed: [] });
    }

    // Drag to the last tenth, then back to a quarter: the replayed time follows.
    for (const fraction of [0.9, 0.25]) {
      await app.execute('window.__replayE2e.drag(arguments[0]); return true;', fraction);
      await app.waitFor(() => app.execute<boolean>('return !document.querySelector(".live-replay-timebar [aria-label=Loading]")'), { message: 'the seek does not finish' });
      const info = await app.execute<{ min: number; max: number }>(`
        const h = document.querySelector('.live-replay-position .bp6-slider-handle');
        return { min: Number(h.getAttribute('aria-valuemin')), max: Number(h.getAttribute('aria-valuemax')) };`);
      const expected = Math.floor((info.min + (info.max - info.min) * fraction) / 1000) % 86_400;
      const shown = seconds(await app.execute<string | null>('return window.__replayE2e.time()'));
      expect(Math.abs(shown - expected)).toBeLessThanOrEqual(2);
    }
    await app.screenshot('replay-sought');

    await app.execute(`window.__replayE2e.click('Back to live'); return true;`);
    await app.waitFor(() => app.execute<boolean>('return !document.querySelector(".live-replay-banner") && !!document.querySelector(".veyra-dashboard")'), {
      message: 'did not go back to live',
    });
    // Live data went on meanwhile: nothing lost, more stored.
    await app.waitFor(async () => (await app.execute<number>('return window.__veyraLiveStats().storedRows')) > liveRowsBefore, { message: 'live rows lost or stalled' });
    await app.screenshot('replay-back-to-live');
  });
});
